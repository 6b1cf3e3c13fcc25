/*
 * Tests for the Python guest-side host callers and their stub: each test builds an Ir of host
 * contracts, enums and records, runs write_python_guest_host_callers or
 * write_python_guest_host_callers_stub on it, and checks the returned text. The expected text
 * shows one class per host contract. Its from_host resolves the contract interface and instance
 * through the host. Each function becomes a method that checks and packs its arguments, dispatches
 * through the native function table or the VM call, records a failure in last_error and converts
 * the result. The stub test pins the declaration-only form of the same classes.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "generators/python/python_generator.hpp"
#include "python_fixture.hpp"

namespace quill {
namespace {

using namespace python_test;

// The module is checked at both ends and at two lines in the middle, for one contract with a
// single function that returns nothing.
TEST(PythonGuestHostCallers, LoggerModule) {
    Ir ir;
    ir.host_contracts.push_back(host_logger());
    // The same number must appear in the resolve call, the get call, the class comment and the ID
    // constant. Each is formatted as 16 zero-padded hex digits, so an id of 0x2a is written
    // 0x000000000000002a.
    const std::uint64_t id = host_contract_id("host.logger", 1);
    const std::string text = write_python_guest_host_callers(ir);
    // The expected prefix is the API header, then the imports, with the guest.types helper line
    // after the quillmar_abi line. The HostCallError class opens the module body.
    EXPECT_TRUE(text.starts_with(std::string(python_guest_api_header) +
                                 "from __future__ import annotations\n"
                                 "import ctypes\n"
                                 "from typing import Any, Self\n"
                                 "from quillmar_abi import AbiErrorCode, AbiError, Buffer, DispatchType, "
                                 "GuestContractInstance, HostContractInstance, HostContractInterface, HostApi, StringView\n\n"
                                 "from guest.types import _quillmar_bool, _quillmar_bool_field, _quillmar_bytes, _quillmar_check, _quillmar_null_view, _quillmar_record, _quillmar_variant, _quillmar_views\n\n"
                                 "class HostCallError:\n"));
    // A failure is logged through the host as every plug-in side logs it.
    EXPECT_TRUE(contains(text, "        line = f\"{what} failed: code={code}\".encode(\"utf-8\")\n"));
    // The scope bytes and the line above are what the generated failure helper sends to the host's
    // log.
    EXPECT_TRUE(contains(text, "        scope = b\"guest.host_caller\"\n"));
    // The tail runs from the dispatch function ctype to the ID constant, so the logger class is
    // the last class and the constants follow all classes. In the expected log method, an absent
    // interface fails with code 8. A short native table or a null slot fails with 6, as does a
    // missing VM call, and an unknown dispatch type fails with 1. Each failure returns before any
    // further step.
    EXPECT_TRUE(text.ends_with(
                  "_DISPATCH_FN_CTYPE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, "
                  "ctypes.c_void_p)\n\n" +
                  fmt::format("# Guest caller for host contract `host.logger` (id=0x{:016x})\n", id) +
                  "class HostLoggerContract:\n"
                  "    def __init__(self, interface: int, instance: HostContractInstance, host_ptr: int = 0) -> None:\n"
                  "        self._interface: int = interface\n"
                  "        self._instance: HostContractInstance = instance\n"
                  "        # The host that failures are logged through (none without it).\n"
                  "        self._host_ptr: int = host_ptr\n"
                  "        # Why the last call failed; None after a call that succeeded.\n"
                  "        self.last_error: HostCallError | None = None\n\n"
                  "    @classmethod\n"
                  "    def from_host(cls, host_ptr: int, min_version: int = 0) -> Self | None:\n"
                  "        if host_ptr == 0:\n"
                  "            return None\n"
                  "        host: Any = ctypes.cast(host_ptr, ctypes.POINTER(HostApi))\n"
                  "        # Resolve the contract vtable — the source of dispatch metadata, NOT the instance.\n" +
                  fmt::format("        interface: int | None = host.contents.resolve_host_contract_interface(host_ptr, "
                              "0x{:016x}, min_version)\n",
                              id) +
                  "        if not interface:\n"
                  "            return None\n"
                  "        # Per-instance state; native dispatch functions receive instance.data first.\n" +
                  fmt::format("        instance: HostContractInstance = host.contents.get_host_contract(host_ptr, 0x{:016x}, "
                              "min_version)\n",
                              id) +
                  "        return cls(interface, instance, host_ptr)\n\n"
                  "    def is_valid(self) -> bool:\n"
                  "        return self._interface != 0\n\n"
                  "    def log(self, msg: str) -> None:\n"
                  "        _quillmar_check(\"s\", \"HostLoggerContract.log: argument `msg`\", msg)\n"
                  "        self.last_error = None\n"
                  "        if self._interface == 0:\n"
                  "            self.last_error = _quillmar_call_failed(self._host_ptr, \"HostLoggerContract.log\", 8, "
                  "\"no host contract\")\n"
                  "            return\n"
                  "        iface: Any = ctypes.cast(self._interface, ctypes.POINTER(HostContractInterface)).contents\n"
                  "        dispatch_type: int = iface.dispatch_type\n"
                  "        msg_bytes: bytes = msg.encode('utf-8')\n"
                  "        msg_view: StringView = StringView(ptr=ctypes.cast(ctypes.c_char_p(msg_bytes), ctypes.c_void_p), "
                  "len=len(msg_bytes))\n"
                  "        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(msg_view), ctypes.c_void_p)\n"
                  "        out_ptr: ctypes.c_void_p = ctypes.c_void_p()\n"
                  "        err: AbiError = AbiError()\n"
                  "        if dispatch_type == DispatchType.Native:\n"
                  "            if 0 >= iface.dispatch.native.function_count:\n"
                  "                self.last_error = _quillmar_call_failed(self._host_ptr, \"HostLoggerContract.log\", 6, "
                  "\"function not available\")\n"
                  "                return\n"
                  "            fn_ptr: int = ctypes.cast(iface.dispatch.native.functions + 0 * 8, "
                  "ctypes.POINTER(ctypes.c_void_p)).contents.value or 0\n"
                  "            if fn_ptr == 0:\n"
                  "                self.last_error = _quillmar_call_failed(self._host_ptr, \"HostLoggerContract.log\", 6, "
                  "\"function not available\")\n"
                  "                return\n"
                  "            dispatch_fn: Any = ctypes.cast(fn_ptr, _DISPATCH_FN_CTYPE)\n"
                  "            dispatch_fn(self._instance.data, args_ptr, out_ptr, ctypes.byref(err))\n"
                  "        elif dispatch_type == DispatchType.VirtualMachine:\n"
                  "            if not iface.dispatch.vm.call:\n"
                  "                self.last_error = _quillmar_call_failed(self._host_ptr, \"HostLoggerContract.log\", 6, "
                  "\"function not available\")\n"
                  "                return\n"
                  "            iface.dispatch.vm.call(iface.dispatch.vm.loader_data, GuestContractInstance(), 0, args_ptr, "
                  "out_ptr, None, ctypes.byref(err))\n"
                  "        else:\n"
                  "            self.last_error = _quillmar_call_failed(self._host_ptr, \"HostLoggerContract.log\", 1, "
                  "\"unknown dispatch type\")\n"
                  "            return\n"
                  "        if err.code != AbiErrorCode.Ok:\n"
                  "            self.last_error = _quillmar_call_failed(self._host_ptr, \"HostLoggerContract.log\", "
                  "err.code, _quillmar_message(err))\n"
                  "            return\n"
                  "\n"
                  "\n"
                  "# Contract ID constants\n" +
                  fmt::format("HOSTLOGGERCONTRACT_ID: int = 0x{:016x}\n", id)));
}

// There is one function per result kind: primitive, Buffer, enum and record. There are also enum
// and record arguments.
TEST(PythonGuestHostCallers, ResultForms) {
    Ir ir;
    ir.enums.push_back(color_enum());
    // Point has no fields. It is declared only so the import line and the record argument and
    // result can name it.
    ir.types.push_back(IrTypeDef{"Point", {}});
    ir.host_contracts.push_back(host_contract(
        "host.file_system", {1, 0, 0},
        {fn("now", {}, prim(Primitive::U64)), fn("read", {}, special(SpecialType::Buffer)),
         fn("colour", {{"c", named("Color")}}, named("Color")), fn("locate", {{"p", named("Point")}}, named("Point"))}));
    const std::string text = write_python_guest_host_callers(ir);
    // User types are imported on their own line, Color before Point, ahead of the helper import.
    EXPECT_TRUE(contains(text, "from guest.types import Color, Point\n\nfrom guest.types import _quillmar_bool, _quillmar_bool_field, _quillmar_bytes, _quillmar_check"));
    EXPECT_TRUE(contains(text, "class HostFile_systemContract:\n"));
    EXPECT_TRUE(contains(text, "HOSTFILE_SYSTEMCONTRACT_ID: int = 0x"));
    // A function with a result returns its value or None. last_error is cleared before the
    // interface check, so it always describes the latest call.
    EXPECT_TRUE(contains(text, "    def now(self) -> int | None:\n        self.last_error = None\n        if self._interface == 0:\n"));
    // A primitive result is a ctypes scalar whose address becomes the out pointer that the
    // dispatch writes through.
    EXPECT_TRUE(contains(text, "        result: ctypes.c_uint64 = ctypes.c_uint64()\n"
                               "        out_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(result), ctypes.c_void_p)\n"));
    // With a result, every failure path returns None instead of a bare return.
    EXPECT_TRUE(contains(text, "\"HostFile_systemContract.now\", 6, \"function not available\")\n                return None\n"));
    // On success, a primitive result is returned as its plain value.
    EXPECT_TRUE(contains(text, "\"HostFile_systemContract.now\", err.code, _quillmar_message(err))\n"
                               "            return None\n        return result.value\n\n"));
    // The host keeps a byte result only until its next call of the function,
    // which another caller may make: the caller copies it into bytes.
    EXPECT_TRUE(contains(text, "    def read(self) -> bytes | None:\n"));
    // A Buffer result starts as an empty Buffer for the host to fill.
    EXPECT_TRUE(contains(text, "        result: Buffer = Buffer()\n"));
    // A null address or zero length gives b"" rather than None, so None still means only a failed
    // call.
    EXPECT_TRUE(contains(text, "        _addr: int = result.ptr or 0\n"
                               "        _len: int = result.len\n"
                               "        if not _addr or _len == 0:\n"
                               "            return b\"\"\n"
                               "        return ctypes.string_at(_addr, _len)\n\n"));
    // The check covers the whole module, so no method in it returns a view over host memory.
    EXPECT_FALSE(contains(text, "memoryview"));
    // An enum argument is passed as its repr integer, uint8 for this Color, through int(c).
    EXPECT_TRUE(contains(text, "        c_val: ctypes.c_uint8 = ctypes.c_uint8(int(c))\n"));
    // An enum result is read as the raw repr integer and turned into Color only afterwards.
    EXPECT_TRUE(contains(text, "        result: ctypes.c_uint8 = ctypes.c_uint8()\n"));
    // A value that no variant declares fails the call as any other failure
    // does (None, a Generic last error), rather than raise out of it.
    EXPECT_TRUE(contains(text, "        try:\n"
                               "            _quillmar_value = Color(result.value)\n"
                               "        except ValueError:\n"
                               "            self.last_error = _quillmar_call_failed(self._host_ptr, "
                               "\"HostFile_systemContract.colour\", 1, f\"HostFile_systemContract.colour: result holds "
                               "{result.value}, which no variant of enum `Color` declares\")\n"
                               "            return None\n"
                               "        return _quillmar_value\n"));
    // A record argument is passed by the address of the caller's own object. A record result is a
    // fresh Point that the host writes into.
    EXPECT_TRUE(contains(text, "        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(p), ctypes.c_void_p)\n"
                               "        result: Point = Point()\n"));
    // A record result is returned as the ctypes object itself, with no conversion.
    EXPECT_TRUE(contains(text, "        return result\n\n"));
}

// With more than one argument, the arguments go into a ctypes Structure defined inside the method,
// with fields in declaration order. A single argument is passed by its own address instead, as
// msg_view is in the logger test.
TEST(PythonGuestHostCallers, PackedArgumentsUseALocalRecord) {
    Ir ir;
    ir.enums.push_back(color_enum());
    ir.host_contracts.push_back(host_contract(
        "host.x", {1, 0, 0},
        {fn("put", {{"c", named("Color")}, {"s", special(SpecialType::StringView)}, {"n", prim(Primitive::I16)}})}));
    // The enum field gets int(c), and the primitive is assigned as is. The string is encoded into
    // s_bytes, a local that keeps the bytes behind the StringView alive until the dispatch
    // returns.
    EXPECT_TRUE(contains(write_python_guest_host_callers(ir),
                         "        class _ArgsPack(ctypes.Structure):\n"
                         "            _fields_ = [\n"
                         "                (\"c\", ctypes.c_uint8),\n"
                         "                (\"s\", StringView),\n"
                         "                (\"n\", ctypes.c_int16),\n"
                         "            ]\n"
                         "        args_val: _ArgsPack = _ArgsPack()\n"
                         "        args_val.c = int(c)\n"
                         "        s_bytes: bytes = s.encode('utf-8')\n"
                         "        args_val.s = StringView(ptr=ctypes.cast(ctypes.c_char_p(s_bytes), ctypes.c_void_p), "
                         "len=len(s_bytes))\n"
                         "        args_val.n = n\n"
                         "        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(args_val), ctypes.c_void_p)\n"));
}

// ctypes.addressof() accepts no bytes object, so a Buffer argument (annotated
// bytes) is copied into bytes whose buffer stays alive for the call.
TEST(PythonGuestHostCallers, BufferArgumentsFromBytes) {
    Ir ir;
    // one covers the single-argument form and two the packed form, so both Buffer paths are
    // checked.
    ir.host_contracts.push_back(host_contract(
        "host.x", {1, 0, 0},
        {fn("one", {{"d", special(SpecialType::Buffer)}}),
         fn("two", {{"n", prim(Primitive::U8)}, {"d", special(SpecialType::Buffer)}})}));
    const std::string text = write_python_guest_host_callers(ir);
    // A Buffer argument is annotated bytes in the method signature.
    EXPECT_TRUE(contains(text, "    def one(self, d: bytes) -> None:\n"));
    // bytes(d) makes a copy, and the Buffer points at that copy through c_char_p. The copy lives
    // in d_bytes for the rest of the method.
    EXPECT_TRUE(contains(text, "        d_bytes: bytes = bytes(d)\n"
                               "        d_buf: Buffer = Buffer(ptr=ctypes.cast(ctypes.c_char_p(d_bytes), ctypes.c_void_p), "
                               "len=len(d_bytes))\n"
                               "        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(d_buf), ctypes.c_void_p)\n"));
    // The packed form builds the same Buffer but stores it in the args_val field instead of a
    // separate local.
    EXPECT_TRUE(contains(text, "        d_bytes: bytes = bytes(d)\n"
                               "        args_val.d = Buffer(ptr=ctypes.cast(ctypes.c_char_p(d_bytes), ctypes.c_void_p), "
                               "len=len(d_bytes))\n"));
    // The check covers the whole module, not only the Buffer methods.
    EXPECT_FALSE(contains(text, "addressof"));
}

// The stub must match exactly, so the order and spacing of every declaration are pinned.
TEST(PythonGuestHostCallers, Stub) {
    Ir ir;
    ir.types.push_back(IrTypeDef{"Point", {}});
    // The logger is paired with a second contract whose function returns a record, so the stub
    // must import that record.
    ir.host_contracts.push_back(host_logger());
    ir.host_contracts.push_back(host_contract("host.geo", {1, 0, 0}, {fn("at", {}, named("Point"))}));
    // HostCallError is declared once, before the user type import. The default host_ptr becomes
    // ..., while min_version keeps 0. A record result is written Point | None. The ID constants
    // come last, untyped by value, in contract order.
    EXPECT_EQ(write_python_guest_host_callers_stub(ir),
              std::string(python_guest_api_header) +
                  "from __future__ import annotations\n"
                  "from typing import Any, Self\n"
                  "from quillmar_abi import HostContractInstance\n"
                  "\n"
                  "class HostCallError:\n"
                  "    code: int\n"
                  "    message: str\n"
                  "    def __init__(self, code: int, message: str) -> None: ...\n\n"
                  "from guest.types import Point\n\n"
                  "class HostLoggerContract:\n"
                  "    last_error: HostCallError | None\n"
                  "    def __init__(self, interface: int, instance: HostContractInstance, host_ptr: int = ...) -> None: ...\n"
                  "    @classmethod\n"
                  "    def from_host(cls, host_ptr: int, min_version: int = 0) -> Self | None: ...\n"
                  "    def is_valid(self) -> bool: ...\n"
                  "    def log(self, msg: str) -> None: ...\n"
                  "\n"
                  "class HostGeoContract:\n"
                  "    last_error: HostCallError | None\n"
                  "    def __init__(self, interface: int, instance: HostContractInstance, host_ptr: int = ...) -> None: ...\n"
                  "    @classmethod\n"
                  "    def from_host(cls, host_ptr: int, min_version: int = 0) -> Self | None: ...\n"
                  "    def is_valid(self) -> bool: ...\n"
                  "    def at(self) -> Point | None: ...\n"
                  "\n"
                  "HOSTLOGGERCONTRACT_ID: int\n"
                  "HOSTGEOCONTRACT_ID: int\n");
}

}  // namespace
}  // namespace quill
