/*
 * Checks the host half of the Python generator. generate_host appends the types, callers and, when
 * host contracts exist, contracts and interface_factories modules. write_python_host_contracts
 * turns each host contract into an ABC with abstract methods and id constants.
 * write_python_interface_factories builds a HostContractInterface for each host contract,
 * dispatching through one ctypes callback per contract that unpacks arguments, calls the
 * implementation and writes the result to the out pointer. The tests pin exact text and show how
 * dispatcher locals are named and converted. A final test runs both generate_host and
 * generate_guest on a large parsed schema and bounds the time they take.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "generators/python/python_generator.hpp"
#include "parser/readers.hpp"
#include "python_fixture.hpp"

namespace quill {
namespace {

using namespace python_test;

// generate_host appends to the vector it is given and keeps the entry already there in first
// place.
TEST(PythonHostGenerator, FileSetWithoutHostContracts) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    std::vector<GeneratedFile> files{{"already/there.txt", "x", false}};
    // Only a plugin contract is present, so just the types and callers modules and their stubs are
    // emitted.
    ASSERT_TRUE(PythonGenerator{}.generate_host(ir, files));
    EXPECT_EQ(paths_and_flags(files), (PathsAndFlags{{"already/there.txt", false},
                                                     {"host/types.py", false},
                                                     {"host/types.pyi", false},
                                                     {"host/callers.py", false},
                                                     {"host/callers.pyi", false}}));
    // Starting at 1 skips the entry that was already there. Every generated file must begin with
    // the API header.
    for (std::size_t i = 1; i < files.size(); ++i) EXPECT_TRUE(files[i].content.starts_with(python_api_header));
}

// Host contracts add the contracts module, its stub and the interface factories. A bundle must
// leave every one of those files unchanged.
TEST(PythonHostGenerator, FileSetWithHostContractsIgnoresBundlePart) {
    Ir ir;
    ir.host_contracts.push_back(host_logger());
    std::vector<GeneratedFile> plain;
    ASSERT_TRUE(python_generate_host(ir, plain));
    EXPECT_EQ(paths_and_flags(plain), (PathsAndFlags{{"host/types.py", false},
                                                     {"host/types.pyi", false},
                                                     {"host/callers.py", false},
                                                     {"host/callers.pyi", false},
                                                     {"host/contracts.py", false},
                                                     {"host/contracts.pyi", false},
                                                     {"host/interface_factories.py", false}}));
    ir.bundle = bundle({IrPlugin{"p", {"host.logger@1.0"}, {}}});
    std::vector<GeneratedFile> with_bundle;
    ASSERT_TRUE(python_generate_host(ir, with_bundle));
    // Contents are compared pairwise, so the file order must also be the same with and without the
    // bundle.
    ASSERT_EQ(with_bundle.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(with_bundle[i].content, plain[i].content);
}

// Holds one record and one enum so that both kinds of import and argument conversion show up.
Ir host_model() {
    Ir ir;
    ir.enums.push_back(color_enum());
    ir.types.push_back(IrTypeDef{"Point", {{"x", prim(Primitive::F64)}}});
    // The trailing true is what gives the logger's interface singleton = True in the factory test;
    // file_system keeps the default and gets False.
    ir.host_contracts.push_back(host_contract(
        "host.logger", {1, 4, 9},
        {fn("log_message", {{"level", named("Color")}, {"msg", special(SpecialType::StringView)}}),
         fn("count", {}, prim(Primitive::U32))},
        true));
    ir.host_contracts.push_back(host_contract(
        "host.file_system", {2, 0, 0},
        {fn("read", {{"p", named("Point")}}, special(SpecialType::Buffer)), fn("at", {{"p", named("Point")}}, named("Point"))}));
    return ir;
}

// Pins the whole contracts module and its stub for two host contracts.
TEST(PythonHostGenerator, ContractsModuleAndStub) {
    const Ir ir = host_model();
    // Both ids are derived from a contract name and its major, matching the id comments and the
    // constants.
    const std::uint64_t logger = host_contract_id("host.logger", 1);
    const std::uint64_t fs = host_contract_id("host.file_system", 2);
    // Each class gets an id comment and abstract methods with pass bodies. The id constants come
    // last, after every class.
    EXPECT_EQ(write_python_host_contracts(ir),
              std::string(python_api_header) +
                  "from __future__ import annotations\n"
                  "from abc import ABC, abstractmethod\n\n"
                  // The annotations name records and enums: the module imports them.
                  "from host.types import Color, Point\n\n" +
                  fmt::format("# Host contract `host.logger` (id=0x{:016x})\n", logger) +
                  "class HostLogger(ABC):\n"
                  "    @abstractmethod\n"
                  "    def log_message(self, level: Color, msg: str) -> None:\n"
                  "        pass\n\n"
                  "    @abstractmethod\n"
                  "    def count(self) -> int:\n"
                  "        pass\n\n"
                  "\n" +
                  fmt::format("# Host contract `host.file_system` (id=0x{:016x})\n", fs) +
                  "class HostFile_system(ABC):\n"
                  "    @abstractmethod\n"
                  "    def read(self, p: Point) -> bytes:\n"
                  "        pass\n\n"
                  "    @abstractmethod\n"
                  "    def at(self, p: Point) -> Point:\n"
                  "        pass\n\n"
                  "\n"
                  "# Contract ID constants\n" +
                  fmt::format("HOSTLOGGER_CONTRACT_ID: int = 0x{:016x}\nHOSTFILE_SYSTEM_CONTRACT_ID: int = 0x{:016x}\n",
                              logger, fs));
    // The stub drops the id comments and the pass bodies, and declares the constants without
    // values.
    EXPECT_EQ(write_python_host_contracts_stub(ir),
              std::string(python_api_header) +
                  "from __future__ import annotations\n"
                  "from abc import ABC, abstractmethod\n\n"
                  "from host.types import Color, Point\n\n"
                  "class HostLogger(ABC):\n"
                  "    @abstractmethod\n"
                  "    def log_message(self, level: Color, msg: str) -> None: ...\n"
                  "    @abstractmethod\n"
                  "    def count(self) -> int: ...\n"
                  "\n"
                  "class HostFile_system(ABC):\n"
                  "    @abstractmethod\n"
                  "    def read(self, p: Point) -> bytes: ...\n"
                  "    @abstractmethod\n"
                  "    def at(self, p: Point) -> Point: ...\n"
                  "\n"
                  "HOSTLOGGER_CONTRACT_ID: int\n"
                  "HOSTFILE_SYSTEM_CONTRACT_ID: int\n");
}

// A contract with no functions still needs a body, or the class would not parse: pass in the
// module and ... in the stub.
TEST(PythonHostGenerator, ContractWithoutFunctionsHasABody) {
    Ir ir;
    ir.host_contracts.push_back(host_contract("host.silent", {1, 0, 0}, {}));
    EXPECT_TRUE(contains(write_python_host_contracts(ir), "class HostSilent(ABC):\n    pass\n\n# Contract ID constants\n"));
    EXPECT_TRUE(contains(write_python_host_contracts_stub(ir), "class HostSilent(ABC):\n    ...\n\n"));
}

// Checks the interface factory module against the two-contract host model.
TEST(PythonHostGenerator, InterfaceFactories) {
    const Ir ir = host_model();
    const std::string text = write_python_interface_factories(ir);
    // Imports cover the ABI types that the dispatchers use, every contract ABC, and the record and
    // enum types from host.types.
    EXPECT_TRUE(text.starts_with(std::string(python_api_header) +
                                 "from __future__ import annotations\n"
                                 "import ctypes\n"
                                 "import threading as _threading\n"
                                 "from quillmar_abi import (\n"
                                 "    AbiErrorCode,\n"
                                 "    Buffer,\n"
                                 "    DispatchType,\n"
                                 "    HostContractInterface,\n"
                                 "    StringView,\n"
                                 "    Version,\n"
                                 ")\n"
                                 "from host.contracts import HostLogger, HostFile_system\n"
                                 "from host.types import Color, Point\n"
                                 "from host.types import _quillmar_bool, _quillmar_bool_field, _quillmar_bytes, _quillmar_check, _quillmar_null_view, _quillmar_record, _quillmar_variant, _quillmar_views\n"
                                 "\n"));
    // The callback returns a u32 error code and takes the function id and the args and out
    // addresses.
    EXPECT_TRUE(contains(text, "_HOST_DISPATCH_CALLBACK_CTYPE = ctypes.CFUNCTYPE(\n"
                               "    ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_void_p\n"
                               ")\n\n\n"));
    // A function with more than one argument reads them through a packed ctypes record named after
    // its contract and function.
    EXPECT_TRUE(contains(text, "    _fields_ = [(\"callback\", _HOST_DISPATCH_CALLBACK_CTYPE)]\n\n\n"
                               "class _HostLoggerLogMessageArgs(ctypes.Structure):\n"
                               "    _fields_ = [\n"
                               "        (\"level\", ctypes.c_uint8),\n"
                               "        (\"msg\", StringView),\n"
                               "    ]\n\n\n"
                               "# Create a host contract interface for `host.logger` (VM dispatch via the python\n"));
    // Ids follow declaration order. Arguments are checked and converted before the implementation
    // runs, and an unknown id returns FunctionNotAvailable. Any exception, BaseException included,
    // becomes Panic, so no Python exception crosses the C callback. The interface's version takes
    // major 1 and minor 4 from the contract's 1.4.9, with patch 0.
    EXPECT_TRUE(contains(text, "def create_host_logger_interface(impl: HostLogger, python_bridge_lib: ctypes.CDLL) -> "
                               "HostContractInterface:\n"
                               "    @_HOST_DISPATCH_CALLBACK_CTYPE\n"
                               "    def _dispatch(fn_id: int, args: int, out: int) -> int:\n"
                               "        try:\n"
                               "            if fn_id == 0:\n"
                               "                packed = ctypes.cast(args, ctypes.POINTER(_HostLoggerLogMessageArgs)).contents\n"
                               "                level = _quillmar_variant(Color, \"HostLogger.log_message: argument `level`\", packed.level)\n"
                               "                msg = _quillmar_bytes(\"HostLogger.log_message: argument `msg`\", packed.msg)"
                               ".decode('utf-8')\n"
                               "                impl.log_message(level, msg)\n"
                               "                return AbiErrorCode.Ok\n"
                               "            if fn_id == 1:\n"
                               "                result = impl.count()\n"
                               "                _quillmar_check(\"I\", \"HostLogger.count: result\", result)\n"
                               "                result_c = ctypes.c_uint32(result)\n"
                               "                ctypes.memmove(out, ctypes.byref(result_c), ctypes.sizeof(result_c))\n"
                               "                return AbiErrorCode.Ok\n"
                               "            return AbiErrorCode.FunctionNotAvailable\n"
                               "        except BaseException:\n"
                               "            return AbiErrorCode.Panic\n\n"
                               "    bridge = _QuillmarPythonHostDispatchBridge(callback=_dispatch)\n\n"
                               "    interface = HostContractInterface()\n" +
                               fmt::format("    interface.contract_id = 0x{:016x}\n", host_contract_id("host.logger", 1)) +
                               "    interface.contract_version = Version(major=1, minor=4, patch=0)\n"
                               "    interface.singleton = True\n"
                               "    interface.dispatch_type = DispatchType.VirtualMachine\n"
                               "    interface.runtime = 0  # Set by runtime during registration\n"));
    // file_system did not ask for a singleton, so its interface gets False.
    EXPECT_TRUE(contains(text, "    interface.singleton = False\n"));
    // A bytes result is handed over as a Buffer of bytes kept until the next
    // call of the same function on the same thread; a record result is copied
    // as it is.
    EXPECT_TRUE(contains(text, "    retained = _threading.local()\n\n    @_HOST_DISPATCH_CALLBACK_CTYPE\n"));
    // A record argument is the implementation's own copy.
    EXPECT_TRUE(contains(text, "                p = Point.from_buffer_copy(ctypes.cast(args, ctypes.POINTER(Point)).contents)\n"
                               "                result = impl.read(p)\n"
                               "                _quillmar_check(\"y\", \"HostFile_system.read: result\", result)\n"
                               "                result_bytes = bytes(result)\n"
                               "                setattr(retained, f\"fn{fn_id}\", result_bytes)\n"
                               "                result_c = Buffer(ptr=ctypes.cast(ctypes.c_char_p(result_bytes), ctypes.c_void_p), "
                               "len=len(result_bytes), cap=len(result_bytes))\n"
                               "                ctypes.memmove(out, ctypes.byref(result_c), ctypes.sizeof(result_c))\n"));
    // The dispatcher's branches share one scope, and a type checker types a
    // local by its first assignment: `result` (bytes above) is renamed where
    // it holds a Point; `p` holds a Point in both branches and keeps its name.
    EXPECT_TRUE(contains(text, "            if fn_id == 1:\n"
                               "                # The implementation gets its own copy of the record; its string and byte\n"
                               "                # views still point at the caller's memory, valid for this call only.\n"
                               "                p = Point.from_buffer_copy(ctypes.cast(args, ctypes.POINTER(Point)).contents)\n"
                               "                result_at = impl.at(p)\n"
                               "                _quillmar_record(Point, \"HostFile_system.at: result\", result_at)\n"
                               "                ctypes.memmove(out, ctypes.byref(result_at), ctypes.sizeof(Point))\n"));
    // Keeping the bridge, the callback and the implementation on the interface holds them alive
    // for as long as the interface object exists.
    EXPECT_TRUE(text.ends_with("    interface._keepalive = (bridge, _dispatch, impl)\n\n    return interface\n\n"));
}

// A function with one argument reads it straight from the args address as that argument's type,
// with no packed record.
TEST(PythonHostGenerator, DispatcherSingleArguments) {
    Ir ir;
    ir.enums.push_back(color_enum());
    ir.host_contracts.push_back(host_contract(
        "host.one", {1, 0, 0},
        {fn("a", {{"s", special(SpecialType::StringView)}}), fn("b", {{"d", special(SpecialType::Buffer)}}),
         fn("c", {{"k", named("Color")}}), fn("d", {{"n", prim(Primitive::I64)}}), fn("e", {{"p", special(SpecialType::Ptr)}})}));
    const std::string text = write_python_interface_factories(ir);
    // The branches of one dispatcher declare their locals without
    // annotations: the same name may hold different types in two branches.
    EXPECT_TRUE(contains(text, "                s_sv = ctypes.cast(args, ctypes.POINTER(StringView)).contents\n"
                               "                s = _quillmar_bytes(\"HostOne.a: argument `s`\", s_sv).decode('utf-8')\n"
                               "                impl.a(s)\n"));
    EXPECT_TRUE(contains(text, "                d_buf = ctypes.cast(args, ctypes.POINTER(Buffer)).contents\n"
                               "                d = _quillmar_bytes(\"HostOne.b: argument `d`\", d_buf)\n"));
    EXPECT_TRUE(contains(text, "                k_raw = ctypes.cast(args, ctypes.POINTER(ctypes.c_uint8)).contents.value\n"
                               "                k = _quillmar_variant(Color, \"HostOne.c: argument `k`\", k_raw)\n"));
    // A plain integer is read directly with no range check.
    EXPECT_TRUE(contains(text, "                n = ctypes.cast(args, ctypes.POINTER(ctypes.c_int64)).contents.value\n"));
    // A null pointer argument reaches the implementation as 0.
    EXPECT_TRUE(contains(text, "                p = ctypes.cast(args, ctypes.POINTER(ctypes.c_void_p)).contents.value or 0\n"));
    // Only the enum is imported by name, since no record appears in these signatures.
    EXPECT_TRUE(contains(text, "from host.types import Color\nfrom host.types import _quillmar_bool, _quillmar_bool_field, _quillmar_bytes, _quillmar_check, _quillmar_null_view, _quillmar_record, _quillmar_variant, _quillmar_views\n\n"
                               "# ctypes callbacks"));
}

// A scalar read from a packed argument block takes its type too: a name that
// held a string in an earlier branch is renamed where it holds a bool, or
// mypy reads the later call as passing a str.
TEST(PythonHostGenerator, PackedScalarsKeepOneTypePerLocal) {
    // Both functions use the name x, first for a string and then for a bool read from a packed
    // record.
    Ir ir;
    ir.host_contracts.push_back(host_contract(
        "host.one", {1, 0, 0},
        {fn("a", {{"x", special(SpecialType::StringView)}}),
         fn("b", {{"n", prim(Primitive::U32)}, {"x", prim(Primitive::Bool)}})}));
    const std::string text = write_python_interface_factories(ir);
    // The bool is checked and read by its field name, then passed under the renamed local.
    EXPECT_TRUE(contains(text, "                x_b = _quillmar_bool_field(\"HostOne.b: argument `x`\", packed, \"x\")\n"
                               "                impl.b(n, x_b)\n"));
}

// The abstract methods promise an enum member or an int (Ptr); both are
// scalars and go out through their ctypes type, or every call would panic.
TEST(PythonHostGenerator, EnumAndPtrResultsAreConverted) {
    Ir ir;
    // Level is a U16 enum, so its result is checked with the "H" code and written as a c_uint16.
    ir.enums.push_back(IrEnum{"Level", {{"Low", "1"}}, false, EnumRepr::U16});
    ir.host_contracts.push_back(host_contract(
        "host.x", {1, 0, 0}, {fn("level", {}, named("Level")), fn("addr", {}, special(SpecialType::Ptr))}));
    const std::string text = write_python_interface_factories(ir);
    // The result is checked as a scalar, mapped back to a declared variant, and then written as an
    // integer.
    EXPECT_TRUE(contains(text, "                result = impl.level()\n"
                               "                _quillmar_check(\"H\", \"HostX.level: result\", result)\n"
                               "                result_c = ctypes.c_uint16(int(_quillmar_variant(Level, \"HostX.level: result\", result)))\n"
                               "                ctypes.memmove(out, ctypes.byref(result_c), ctypes.sizeof(result_c))\n"));
    // The Ptr result uses renamed locals because result and result_c already hold Level values in
    // the earlier branch.
    EXPECT_TRUE(contains(text, "                result_addr = impl.addr()\n"
                               "                _quillmar_check(\"P\", \"HostX.addr: result\", result_addr)\n"
                               "                result_c_addr = ctypes.c_void_p(result_addr)\n"
                               "                ctypes.memmove(out, ctypes.byref(result_c_addr), ctypes.sizeof(result_c_addr))\n"));
}

TEST(PythonHostGenerator, ManyContractsStayFast) {
    // Each function's parameter names are checked against names reserved for
    // the whole schema; copying that set per function once made a schema of
    // a thousand contracts take minutes.
    std::string text;
    // 1000 records and 1000 contracts of 20 functions each give 20000 functions, each with a
    // record parameter.
    constexpr int kCount = 1000;
    for (int i = 0; i < kCount; ++i)
        text += fmt::format("[[types]]\nname = \"T{0}\"\nfields = [{{ name = \"x\", type = \"u32\" }}]\n", i);
    for (int i = 0; i < kCount; ++i) {
        text += fmt::format("[[plugin_contract]]\nname = \"c{}\"\nversion = \"1.0\"\n", i);
        for (int j = 0; j < 20; ++j)
            text += fmt::format(
                "[[plugin_contract.functions]]\nname = \"f{}\"\nparams = [{{ name = \"a\", type = \"T{}\" }}]\n", j,
                i);
    }
    // Parsing comes before the timer starts, so only generation is measured.
    auto ir = parse_api(text, "api.toml");
    ASSERT_TRUE(ir.has_value());
    auto start = std::chrono::steady_clock::now();
    std::vector<GeneratedFile> files;
    ASSERT_TRUE(PythonGenerator{}.generate_host(*ir, files));
    // Host and guest generation append into the same vector and are timed together.
    ASSERT_TRUE(PythonGenerator{}.generate_guest(*ir, files));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The bound is whole elapsed seconds of wall-clock time, and the test fails at 30 or more.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 30);
}

}  // namespace
}  // namespace quill
