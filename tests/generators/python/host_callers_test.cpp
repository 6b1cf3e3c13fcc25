/*
 * Checks the host side of the Python generator: write_python_host_callers, its stub writer, and
 * the python_args_marshal and python_out_slot helpers that build each caller's argument and result
 * lines. Host callers differ from peer callers: they define ContractError and a local _AbiError
 * record, and they raise ContractError with the call's code and the plug-in's message. Each test
 * builds an Ir from fixture contracts, renders it, and matches exact text or counts of fragments.
 * Arena helpers and CALL_ARENA_BUF_LEN must appear only when some function returns a variable-size
 * value, and then only in the caller that needs them.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "generators/python/python_generator.hpp"
#include "python_fixture.hpp"

namespace quill {
namespace {

using namespace python_test;

// With one scalar contract at the fixture's default major, the head must match exactly, from the
// header through the first caller's docstring.
TEST(PythonHostCallers, ScalarOnlyModuleHead) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    const std::string text = write_python_host_callers(ir);
    // _quillmar_message returns "" for a null pointer or a length outside 1 to 2^31 - 1; for
    // example, a length of 0 yields "". Otherwise it decodes exactly message_len bytes, putting
    // U+FFFD in place of bytes that are not valid UTF-8.
    EXPECT_TRUE(text.starts_with(std::string(python_api_header) +
                                 "from __future__ import annotations\n"
                                 "import ctypes\n"
                                 "from typing import Any, Callable, Optional, Self, TypeAlias\n\n"
                                 "from quillmar_abi import AbiErrorCode, DispatchType, GuestContractHandle, "
                                 "GuestContractInstance, GuestContractInterface, HostApi, StringView\n\n"
                                 "class ContractError(Exception):\n"
                                 "    def __init__(self, message: str, code: int = AbiErrorCode.Generic, "
                                 "plugin_message: str = \"\") -> None:\n"
                                 "        super().__init__(message)\n"
                                 "        self.code: int = code\n"
                                 "        # The text the plug-in sent with a failed call's code; empty when none.\n"
                                 "        self.plugin_message: str = plugin_message\n\n"
                                 "# Contract ID constants\n" +
                                 fmt::format("MATH_CALC_CONTRACT_ID: int = 0x{:016x}\n\n", guest_contract_id("math.calc", 1)) +
                                 "from host.types import MathCalcContractAddArgs\n\n"
                                 "from host.types import _quillmar_bool, _quillmar_bool_field, _quillmar_bytes, _quillmar_check, _quillmar_null_view, _quillmar_record, _quillmar_variant, _quillmar_views\n\n"
                                 "QUILLMAR_ABI_VERSION: int = 1\n"
                                 "class _AbiError(ctypes.Structure):\n"
                                 "    _fields_ = [\n"
                                 "        ('code', ctypes.c_uint32),\n"
                                 "        ('_pad', ctypes.c_uint32),\n"
                                 "        ('message_ptr', ctypes.c_void_p),\n"
                                 "        ('message_len', ctypes.c_size_t),\n"
                                 "    ]\n\n"
                                 "def _quillmar_message(err: _AbiError) -> str:\n"
                                 "    \"\"\"The text a failed call's error record carries: the plug-in's bytes with\n"
                                 "    U+FFFD in place of what is not UTF-8; empty for none or a length no\n"
                                 "    message has.\"\"\"\n"
                                 "    if not err.message_ptr or not 0 < err.message_len < 1 << 31:\n"
                                 "        return \"\"\n"
                                 "    return ctypes.string_at(err.message_ptr, err.message_len).decode(\"utf-8\", \"replace\")\n\n"
                                 "_DISPATCH_FN_CTYPE = ctypes.CFUNCTYPE(None, GuestContractInstance, ctypes.c_void_p, "
                                 "ctypes.c_void_p, ctypes.c_void_p)\n"
                                 "_DISPATCH_FN_TYPE: TypeAlias = Callable[[GuestContractInstance, ctypes.c_void_p, "
                                 "ctypes.c_void_p, ctypes.c_void_p], None]\n\n"
                                 "class MathCalcContractCaller:\n"
                                 "    \"\"\"Host caller for contract `math.calc` with instance lifecycle management.\n\n"));
    // With scalar results only, the module defines no arena state and no arena buffer size.
    EXPECT_FALSE(contains(text, "_arena"));
    EXPECT_FALSE(contains(text, "CALL_ARENA_BUF_LEN"));
}

// Pins the host caller's add method, which has the same dispatch shape as the peer caller but
// different errors.
TEST(PythonHostCallers, ScalarMethodText) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    const std::string text = write_python_host_callers(ir);
    // A stale revision that fails revalidation raises ContractError with NotFound. Missing
    // functions raise FunctionNotAvailable, an unknown dispatch type raises Generic, and a failed
    // call carries err.code plus the decoded plug-in text.
    EXPECT_TRUE(text.ends_with(
        "    def add(self, a: int, b: int) -> int:\n"
        "        _quillmar_check(\"i\", \"MathCalcContractCaller.add: argument `a`\", a)\n"
        "        _quillmar_check(\"i\", \"MathCalcContractCaller.add: argument `b`\", b)\n"
        "        if self._live_revision() != self._cached_revision and not self._revalidate():\n"
        "            raise ContractError(\"contract not found\", AbiErrorCode.NotFound)\n"
        "        args_val: MathCalcContractAddArgs = MathCalcContractAddArgs()\n"
        "        args_val.a = a\n"
        "        args_val.b = b\n"
        "        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(args_val), ctypes.c_void_p)\n"
        "        out_val: ctypes.c_int32 = ctypes.c_int32()\n"
        "        out_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(out_val), ctypes.c_void_p)\n"
        "        # SAFETY: the interface pointer is valid for the wrapper lifetime.\n"
        "        iface_ptr: Any = ctypes.cast(self._interface or 0, ctypes.POINTER(GuestContractInterface))\n"
        "        interface: GuestContractInterface = iface_ptr.contents\n"
        "        # Out-param ABI: dispatch writes the AbiError through a trailing pointer.\n"
        "        err: _AbiError = _AbiError()\n"
        "        if interface.dispatch_type == DispatchType.Native:\n"
        "            if 0 >= interface.dispatch.native.function_count:\n"
        "                raise ContractError(\"function not available in interface\", AbiErrorCode.FunctionNotAvailable)\n"
        "            functions_ptr: int = interface.dispatch.native.functions\n"
        "            fn_ptr: int = ctypes.cast(functions_ptr + 0 * 8, ctypes.POINTER(ctypes.c_void_p)).contents.value or 0\n"
        "            if fn_ptr == 0:\n"
        "                raise ContractError(\"function not available in interface\", AbiErrorCode.FunctionNotAvailable)\n"
        "            dispatch_fn: Any = ctypes.cast(fn_ptr, _DISPATCH_FN_CTYPE)\n"
        "            # SAFETY: the instance is valid for the wrapper lifetime; args_ptr and\n"
        "            # out_ptr point at live ctypes objects for the duration of the call.\n"
        "            dispatch_fn(self._instance, args_ptr, out_ptr, ctypes.byref(err))\n"
        "        elif interface.dispatch_type != DispatchType.VirtualMachine:\n"
        "            raise ContractError(\"unknown dispatch type\", AbiErrorCode.Generic)\n"
        "        else:\n"
        "            if not interface.dispatch.vm.call:\n"
        "                raise ContractError(\"function not available in interface\", AbiErrorCode.FunctionNotAvailable)\n"
        "            # SAFETY: the union's vm variant is active per dispatch_type; args/out\n"
        "            # are valid per the ABI contract. The null arena selects the host->alloc fallback.\n"
        "            interface.dispatch.vm.call(interface.dispatch.vm.loader_data, self._instance, 0, args_ptr, out_ptr, "
        "None, ctypes.byref(err))\n"
        "        if err.code != AbiErrorCode.Ok:\n"
        "            raise ContractError(f\"quillmar call failed (code {err.code})\", err.code, _quillmar_message(err))\n"
        "        return out_val.value\n\n\n"));
}

// text.io declares count, name and blob as function indices 0, 1 and 2. Only name and blob have
// variable-size results.
TEST(PythonHostCallers, ArenaOnlyForVariableSizeResults) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    ir.plugin_contracts.push_back(plugin_contract(
        "text.io", {1, 0, 0},
        {fn("count", {}, prim(Primitive::U32)), fn("name", {}, special(SpecialType::StringView)),
         fn("blob", {}, special(SpecialType::Buffer))}));
    // Only plugin contracts are present, so the module holds just the two caller classes.
    const std::string text = write_python_host_callers(ir);
    // Buffer is imported because blob returns one. The arena buffer length and the pointer-size
    // alignment for overflow blocks follow the import line.
    EXPECT_TRUE(contains(text, "from quillmar_abi import AbiErrorCode, ArenaOverflowBlock, Buffer, CallArena, DispatchType, "
                               "GuestContractHandle, GuestContractInstance, GuestContractInterface, HostApi, StringView\n\n"
                               "# Size of each caller's inline call-arena buffer.\n"
                               "CALL_ARENA_BUF_LEN: int = 512\n"
                               "_OVERFLOW_BLOCK_ALIGN: int = ctypes.sizeof(ctypes.c_void_p)\n\n"
                               "def _quillmar_address(link: Any) -> int:\n"));
    // The chain's links are read as addresses whether the ABI module
    // declares them as addresses or as pointers to the block record.
    EXPECT_EQ(count_of(text, "_quillmar_address(hdr.next)"), 2U);
    // The chain is never followed by treating hdr.next as a plain integer.
    EXPECT_EQ(count_of(text, "hdr.next or 0"), 0U);
    // The free-all helper is defined once and shared by every caller that owns an arena.
    EXPECT_EQ(count_of(text, "def _arena_free_all(arena: CallArena, host: int) -> None:\n"), 1U);

    // Only the caller of the contract that needs it owns an arena.
    const std::string math = section(text, "class MathCalcContractCaller:", "class TextIoContractCaller:");
    // The io section runs from the class line to the triple newline that ends the module's last
    // method.
    const std::string io = section(text, "class TextIoContractCaller:", "\n\n\n");
    EXPECT_FALSE(contains(math, "_arena"));
    // The arena stores the host as an integer address, with 0 for a null host.
    EXPECT_TRUE(contains(io, "            host=ctypes.cast(host, ctypes.c_void_p).value or 0,\n"));
    // The caller's finaliser frees the arena's overflow blocks through its stored host before
    // dropping its owner reference.
    EXPECT_TRUE(contains(io, "        if getattr(self, \"_arena\", None) is not None:\n"
                             "            _arena_free_all(self._arena, self._host)\n"
                             "        self._owner = None\n\n"));

    // Only variable-size results reset the arena and pass it on the VM path.
    const std::string count = section(text, "    def count(self)", "    def name(self)");
    const std::string name = section(text, "    def name(self)", "    def blob(self)");
    // count returns a u32, so it neither resets nor passes the arena.
    EXPECT_FALSE(contains(count, "_arena_reset"));
    // Index 0 with a None arena makes the VM fall back to host allocation.
    EXPECT_TRUE(contains(count, "self._instance, 0, args_ptr, out_ptr, None, ctypes.byref(err))\n"));
    EXPECT_TRUE(contains(name, "        _arena_reset(self._arena)\n"));
    // name is index 1 and passes the caller's arena by reference.
    EXPECT_TRUE(contains(name, "self._instance, 1, args_ptr, out_ptr, ctypes.byref(self._arena), ctypes.byref(err))\n"));
    // A string result is read back through a StringView out slot.
    EXPECT_TRUE(contains(name, "        out_val: StringView = StringView()\n"));
    // blob is index 2, so its native table slot is read 2 * 8 = 16 bytes past the start of the
    // function table.
    EXPECT_TRUE(contains(text, "            fn_ptr: int = ctypes.cast(functions_ptr + 2 * 8, "));
}

// Runs python_args_marshal and then python_out_slot on single functions, showing how each argument
// shape and each return type is laid out in memory.
TEST(PythonHostCallers, ArgumentAndOutLines) {
    const std::vector<IrEnum> enums{color_enum()};
    struct Case { IrFunction f; std::string expected; };
    // A single argument is passed by reference on its own, with no args record. Two or more
    // arguments fill a record named from the prefix, the function name and "Args". A void or
    // missing result leaves out_ptr null.
    const std::vector<Case> cases{
        {fn("none", {}), "        args_ptr: ctypes.c_void_p = ctypes.c_void_p()\n"
                         "        out_ptr: ctypes.c_void_p = ctypes.c_void_p()\n"},
        {fn("scalar", {{"x", prim(Primitive::F32)}}, special(SpecialType::Void)),
         "        x_val: ctypes.c_float = ctypes.c_float(x)\n"
         "        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(x_val), ctypes.c_void_p)\n"
         "        out_ptr: ctypes.c_void_p = ctypes.c_void_p()\n"},
        {fn("colour", {{"c", named("Color")}}, named("Color")),
         "        c_val: ctypes.c_uint8 = ctypes.c_uint8(int(c))\n"
         "        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(c_val), ctypes.c_void_p)\n"
         "        out_val: ctypes.c_uint8 = ctypes.c_uint8()\n"
         "        out_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(out_val), ctypes.c_void_p)\n"},
        // A str or bytes argument is encoded into bytes that the local keeps
        // alive for the call, and passed as a view of them.
        {fn("view", {{"s", special(SpecialType::StringView)}}, named("Point")),
         "        s_bytes: bytes = s.encode('utf-8')\n"
         "        s_view: StringView = StringView(ptr=ctypes.cast(ctypes.c_char_p(s_bytes), ctypes.c_void_p), "
         "len=len(s_bytes))\n"
         "        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(s_view), ctypes.c_void_p)\n"
         "        out_val: Point = Point()\n"
         "        out_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(out_val), ctypes.c_void_p)\n"},
        {fn("blob", {{"d", special(SpecialType::Buffer)}}),
         "        d_bytes: bytes = bytes(d)\n"
         "        d_view: Buffer = Buffer(ptr=ctypes.cast(ctypes.c_char_p(d_bytes), ctypes.c_void_p), len=len(d_bytes))\n"
         "        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(d_view), ctypes.c_void_p)\n"
         "        out_ptr: ctypes.c_void_p = ctypes.c_void_p()\n"},
        {fn("pt", {{"p", named("Point")}}),
         "        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(p), ctypes.c_void_p)\n"
         "        out_ptr: ctypes.c_void_p = ctypes.c_void_p()\n"},
        {fn("two", {{"n", prim(Primitive::U8)}, {"s", special(SpecialType::StringView)}}),
         "        args_val: XContractTwoArgs = XContractTwoArgs()\n"
         "        args_val.n = n\n"
         "        s_bytes: bytes = s.encode('utf-8')\n"
         "        args_val.s = StringView(ptr=ctypes.cast(ctypes.c_char_p(s_bytes), ctypes.c_void_p), len=len(s_bytes))\n"
         "        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(args_val), ctypes.c_void_p)\n"
         "        out_ptr: ctypes.c_void_p = ctypes.c_void_p()\n"},
    };
    // Each case starts from an empty string, so a case's expected text is exactly the lines that
    // case emits.
    for (const Case& c : cases) {
        std::string out;
        // "XContract" is the record-name prefix that the "two" case's XContractTwoArgs is built
        // from.
        python_args_marshal(out, c.f, "XContract", enums);
        python_out_slot(out, c.f.ret, enums);
        // Printing the function name on a mismatch shows which case failed.
        EXPECT_EQ(out, c.expected) << c.f.name;
    }
}

// An enum result and a void result must each produce the right signature and return line.
TEST(PythonHostCallers, EnumResultAndNoValue) {
    Ir ir;
    ir.enums.push_back(color_enum());
    ir.plugin_contracts.push_back(plugin_contract(
        "paint", {1, 0, 0}, {fn("get", {}, named("Color")), fn("clear", {}, special(SpecialType::Void))}));
    const std::string text = write_python_host_callers(ir);
    EXPECT_TRUE(contains(text, "    def get(self) -> Color:\n"));
    // A value that no variant declares fails naming the method.
    EXPECT_TRUE(contains(text, "        return _quillmar_variant(Color, \"PaintContractCaller.get: result\", out_val.value)\n\n"));
    EXPECT_TRUE(contains(text, "    def clear(self) -> None:\n"));
    // clear is the last function, so the module ends with its return None followed by two blank
    // lines.
    EXPECT_TRUE(text.ends_with("        return None\n\n\n"));
}

// Without a revision counter the constructor asks _live_revision before
// _cached_revision exists; the read must not fail there.
TEST(PythonHostCallers, LiveRevisionWithoutCounter) {
    // The generated getter must use getattr with a default of 0, because _cached_revision may not
    // exist yet when the constructor first calls it.
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    EXPECT_TRUE(contains(write_python_host_callers(ir),
                         "        if not self._revision_ptr:\n"
                         "            return getattr(self, \"_cached_revision\", 0)\n"
                         "        return ctypes.c_uint64.from_address(self._revision_ptr).value\n\n"));
}

// An empty Ir keeps the constants heading with nothing under it and defines no caller classes.
TEST(PythonHostCallers, WithoutContracts) {
    const std::string text = write_python_host_callers(Ir{});
    EXPECT_TRUE(contains(text, "# Contract ID constants\n\nfrom host.types import _quillmar_bool, _quillmar_bool_field, _quillmar_bytes, _quillmar_check, _quillmar_null_view, _quillmar_record, _quillmar_variant, _quillmar_views\n\n"
                               "QUILLMAR_ABI_VERSION: int = 1\n"));
    // With no contracts the module ends right after the dispatch function type alias.
    EXPECT_TRUE(text.ends_with("ctypes.c_void_p, ctypes.c_void_p], None]\n\n"));
}

// The host stub declares ContractError's fields, bare constants and the caller's members with
// ellipsis bodies, and lists the args record among its imports.
TEST(PythonHostCallers, StubText) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    EXPECT_EQ(write_python_host_callers_stub(ir),
              std::string(python_api_header) +
                  "from __future__ import annotations\n"
                  "import ctypes\n"
                  "from typing import Callable, Optional, Self\n\n"
                  "from quillmar_abi import AbiErrorCode, GuestContractHandle, GuestContractInstance, GuestContractInterface, "
                  "HostApi, StringView\n\n"
                  "class ContractError(Exception):\n"
                  "    code: int\n"
                  "    plugin_message: str\n"
                  "    def __init__(self, message: str, code: int = ..., plugin_message: str = ...) -> None: ...\n\n"
                  "MATH_CALC_CONTRACT_ID: int\n\n"
                  "from host.types import MathCalcContractAddArgs\n\n"
                  "QUILLMAR_ABI_VERSION: int\n"
                  "_DISPATCH_FN_TYPE = Callable[[GuestContractInstance, ctypes.c_void_p, ctypes.c_void_p], int]\n\n"
                  "class MathCalcContractCaller:\n"
                  "    def __init__(self, handle: GuestContractHandle, host: int, owner: object | None = None) -> None: ...\n"
                  "    def __del__(self) -> None: ...\n"
                  "    @classmethod\n"
                  "    def create(cls, runtime, min_version: int = ..., owner: object | None = ...) -> Optional[Self]: ...\n"
                  "    def is_valid(self) -> bool: ...\n"
                  "    def reset(self) -> None: ...\n"
                  "    def __bool__(self) -> bool: ...\n"
                  "    def add(self, a: int, b: int) -> int: ...\n\n");
}

}  // namespace
}  // namespace quill
