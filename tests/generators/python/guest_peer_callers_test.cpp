/*
 * Checks the Python text that write_python_peer_callers and write_python_peer_callers_stub emit
 * for a bundle's guest-to-guest peer callers. Each test builds an Ir from the python_fixture
 * helpers, such as plugin contracts, a bundle with contract dependencies and enums. It passes that
 * Ir, with peer_contracts(ir), to a writer and matches exact prefixes, suffixes or substrings of
 * the result. section() cuts one class or one method out of the module, so that arena assertions
 * hold for that part alone. Together the tests fix which imports, arena helpers, revision checks
 * and dispatch lines appear, and show that arena code follows from a contract's result types.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "generators/python/python_generator.hpp"
#include "ir/naming.hpp"
#include "python_fixture.hpp"

namespace quill {
namespace {

using namespace python_test;

// A bundle depending on math.calc at major 2, and an api.toml whose math.calc
// has major 2 with add(a: i32, b: i32) -> i32.
Ir scalar_peer_model() {
    // The contract and the dependency share major 2. Both the contract id and resolve's default
    // min_version come from that major.
    Ir ir;
    ir.plugin_contracts.push_back(math_calc(2));
    ir.bundle = bundle({}, {contract_dependency("math.calc", 2)});
    return ir;
}

// Pins the whole module head and the whole add method for a contract whose only function takes and
// returns scalars.
TEST(PythonPeerCallers, ScalarPeerModule) {
    const Ir ir = scalar_peer_model();
    const std::string text = write_python_peer_callers(ir, peer_contracts(ir));
    // Built from the same name and major as the dependency, so the header comment and the
    // find_guest_contract call must both print this value as 0x followed by 16 hex digits.
    const std::uint64_t id = guest_contract_id("math.calc", 2);
    // Only the add argument record is imported by name from guest.types. The dispatch function
    // type takes four pointers: instance, args, out and the trailing error record.
    EXPECT_TRUE(text.starts_with(std::string(python_bundle_header) +
                                 "from __future__ import annotations\n"
                                 "import ctypes\n"
                                 "from typing import Any, Optional, Self\n\n"
                                 "from quillmar_abi import (\n"
                                 "    AbiError,\n"
                                 "    AbiErrorCode,\n"
                                 "    DispatchType,\n"
                                 "    GuestContractHandle,\n"
                                 "    GuestContractInstance,\n"
                                 "    GuestContractInterface,\n"
                                 "    HostApi,\n"
                                 "    StringView,\n"
                                 ")\n\n"
                                 "from guest.types import MathCalcContractAddArgs\n\n"
                                 "from guest.types import _quillmar_bool, _quillmar_bool_field, _quillmar_bytes, _quillmar_check, _quillmar_null_view, _quillmar_record, _quillmar_variant, _quillmar_views\n\n"
                                 "_DISPATCH_FN_CTYPE = ctypes.CFUNCTYPE(None, GuestContractInstance, ctypes.c_void_p, "
                                 "ctypes.c_void_p, ctypes.c_void_p)\n\n" +
                                 fmt::format("# Peer caller for guest contract `math.calc` (id=0x{:016x})\n", id) +
                                 "class MathCalcPeer:\n"
                                 "    \"\"\"Guest→guest peer caller dispatching directly through the cached peer "
                                 "interface.\n\n"));
    // add returns an i32, so no arena state or helper may appear anywhere in the module.
    EXPECT_FALSE(contains(text, "_arena"));
    // The default minimum version equals the dependency's major, 2.
    EXPECT_TRUE(contains(text, "    def resolve(cls, host_ptr: int, min_version: int = 2) -> Optional[Self]:\n"));
    EXPECT_TRUE(contains(text, "                (quillmar_create_<plugin>).\n"));
    EXPECT_TRUE(contains(text, fmt::format("        handle: GuestContractHandle = host.contents.find_guest_contract(host_ptr, "
                                           "0x{:016x}, min_version)\n",
                                           id)));
    // Destroying the instance must zero _interface right away, and is_valid must follow directly.
    EXPECT_TRUE(contains(text, "        host.contents.destroy_guest_instance(self._host_ptr, self._interface, self._instance)\n"
                               "        self._interface = 0\n"
                               "\n"
                               "    def is_valid(self) -> bool:\n"));
    // add is function index 0. The native path checks 0 against function_count and reads the table
    // slot at functions_ptr + 0 * 8, while the VM path passes index 0 with a None arena. A changed
    // revision that fails revalidation raises NotFound before any marshalling. A non-Ok err.code
    // raises with the code, and the i32 comes back from out_val.
    EXPECT_TRUE(text.ends_with(
        "    def add(self, a: int, b: int) -> int:\n"
        "        _quillmar_check(\"i\", \"MathCalcPeer.add: argument `a`\", a)\n"
        "        _quillmar_check(\"i\", \"MathCalcPeer.add: argument `b`\", b)\n"
        "        if self._live_revision() != self._cached_revision and not self._revalidate():\n"
        "            raise RuntimeError(f\"peer call failed (code {int(AbiErrorCode.NotFound)})\")\n"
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
        "        err: AbiError = AbiError()\n"
        "        if interface.dispatch_type == DispatchType.Native:\n"
        "            if 0 >= interface.dispatch.native.function_count:\n"
        "                raise RuntimeError(f\"peer call failed (code {int(AbiErrorCode.FunctionNotAvailable)})\")\n"
        "            functions_ptr: int = interface.dispatch.native.functions\n"
        "            fn_ptr: int = ctypes.cast(functions_ptr + 0 * 8, ctypes.POINTER(ctypes.c_void_p)).contents.value or 0\n"
        "            if fn_ptr == 0:\n"
        "                raise RuntimeError(f\"peer call failed (code {int(AbiErrorCode.FunctionNotAvailable)})\")\n"
        "            dispatch_fn: Any = ctypes.cast(fn_ptr, _DISPATCH_FN_CTYPE)\n"
        "            # SAFETY: instance is valid for the wrapper lifetime; args_ptr points\n"
        "            # at live ctypes memory and out_ptr at the result slot for the call.\n"
        "            dispatch_fn(self._instance, args_ptr, out_ptr, ctypes.byref(err))\n"
        "        elif interface.dispatch_type != DispatchType.VirtualMachine:\n"
        "            raise RuntimeError(\"peer call failed (code 1): unknown dispatch type\")\n"
        "        else:\n"
        "            if not interface.dispatch.vm.call:\n"
        "                raise RuntimeError(f\"peer call failed (code {int(AbiErrorCode.FunctionNotAvailable)})\")\n"
        "            # SAFETY: the union's vm variant is active per dispatch_type; args/out\n"
        "            # are valid per the ABI contract. The null arena selects the host->alloc fallback.\n"
        "            interface.dispatch.vm.call(interface.dispatch.vm.loader_data, self._instance, 0, args_ptr, out_ptr, "
        "None, ctypes.byref(err))\n"
        "        if err.code != AbiErrorCode.Ok:\n"
        "            raise RuntimeError(f\"peer call failed (code {err.code})\")\n"
        "        return out_val.value\n\n\n"));
}

// Adds a second contract with one variable-size result (name), one scalar result (count) and one
// void result (clear). This shows arena code is added per contract and per method, not per module.
TEST(PythonPeerCallers, ArenaOnlyWhereNeeded) {
    Ir ir = scalar_peer_model();
    ir.plugin_contracts.push_back(plugin_contract(
        "text.io", {1, 0, 0},
        {fn("name", {}, special(SpecialType::StringView)), fn("count", {}, prim(Primitive::U32)),
         fn("clear", {}, special(SpecialType::Void))}));
    // Without this dependency text.io would have no peer class, and the TextIoPeer sections below
    // would be empty.
    ir.bundle->dependencies.push_back(contract_dependency("text.io", 1));
    const std::string text = write_python_peer_callers(ir, peer_contracts(ir));
    // The arena types join the ABI import list in alphabetical order, between AbiErrorCode and
    // DispatchType.
    EXPECT_TRUE(contains(text, "    AbiErrorCode,\n    ArenaOverflowBlock,\n    CallArena,\n    DispatchType,\n"));
    // The module-level arena constants and helpers are written exactly once, not once per contract
    // that needs an arena.
    EXPECT_EQ(count_of(text, "CALL_ARENA_BUF_LEN: int = 512\n_OVERFLOW_BLOCK_ALIGN: int = ctypes.sizeof(ctypes.c_void_p)\n\n"
                             "def _quillmar_address(link: Any) -> int:\n"),
              1U);
    // _arena_reset keeps the overflow blocks it has for reuse, and is likewise emitted a single
    // time.
    EXPECT_EQ(count_of(text, "def _arena_reset(arena: CallArena) -> None:\n"
                             "    \"\"\"Rewind the arena for reuse: retain all overflow blocks.\"\"\"\n"),
              1U);

    // MathCalcPeer's section runs up to the start of TextIoPeer. TextIoPeer runs to the first
    // triple newline, which closes its last method.
    const std::string math = section(text, "class MathCalcPeer:", "class TextIoPeer:");
    const std::string io = section(text, "class TextIoPeer:", "\n\n\n");
    // math.calc keeps no arena even though a sibling contract in the same module has one.
    EXPECT_FALSE(contains(math, "_arena"));
    // A fresh arena starts empty: cur and base both point at buf_addr, and end lies
    // CALL_ARENA_BUF_LEN (512) bytes past it.
    EXPECT_TRUE(contains(io, "        self._arena: CallArena = CallArena(\n"
                             "            cur=buf_addr,\n"
                             "            end=buf_addr + CALL_ARENA_BUF_LEN,\n"
                             "            base=buf_addr,\n"
                             "            host=host_ptr,\n"
                             "            first_overflow=None,\n"
                             "        )\n\n"));
    // The overflow blocks are the host's: freed also when a reload or unload
    // of the peer leaves its instance to the runtime.
    EXPECT_TRUE(contains(io, "        \"\"\"Destroy the peer instance via host-mediated destroy_guest_instance.\"\"\"\n"
                             "        if getattr(self, \"_arena\", None) is not None:\n"
                             "            _arena_free_all(self._arena, self._host_ptr)\n"
                             "        if not getattr(self, \"_interface\", None):\n"));

    // The three methods are cut out in declaration order: name, count, clear.
    const std::string name = section(io, "    def name(self)", "    def count(self)");
    const std::string count = section(io, "    def count(self)", "    def clear(self)");
    const std::string clear = section(io, "    def clear(self)", "\n\n\n");
    EXPECT_TRUE(contains(name, "        # Rewind arena at call start; prior returned views are invalidated.\n"
                               "        _arena_reset(self._arena)\n"));
    // name is function index 0 and hands the VM its arena by reference.
    EXPECT_TRUE(contains(name, "self._instance, 0, args_ptr, out_ptr, ctypes.byref(self._arena), ctypes.byref(err))\n"));
    EXPECT_FALSE(contains(count, "_arena"));
    // count is index 1 with a fixed-size result, so it neither resets nor passes the arena.
    EXPECT_TRUE(contains(count, "self._instance, 1, args_ptr, out_ptr, None, ctypes.byref(err))\n"));
    EXPECT_TRUE(contains(clear, "    def clear(self) -> None:\n"));
    // A void function still ends with an explicit return None.
    EXPECT_TRUE(clear.ends_with("        return None"));
}

// A Buffer result alone is enough to pull in the arena types and the Buffer ABI type.
TEST(PythonPeerCallers, BufferResultImportsBuffer) {
    Ir ir;
    ir.plugin_contracts.push_back(plugin_contract("blob", {1, 0, 0}, {fn("get", {}, special(SpecialType::Buffer))}));
    ir.bundle = bundle({}, {contract_dependency("blob", 1)});
    const std::string text = write_python_peer_callers(ir, peer_contracts(ir));
    EXPECT_TRUE(contains(text, "    ArenaOverflowBlock,\n    Buffer,\n    CallArena,\n"));
    // The out slot for a Buffer result is a Buffer record, not a ctypes scalar.
    EXPECT_TRUE(contains(text, "        out_val: Buffer = Buffer()\n"));
}

// Checks the full stub text for two peers, one of which is reached through a bundle dependency on
// another plugin.
TEST(PythonPeerCallers, Stub) {
    Ir ir = scalar_peer_model();
    ir.enums.push_back(color_enum());
    ir.plugin_contracts.push_back(plugin_contract("paint", {1, 0, 0}, {fn("get", {{"c", named("Color")}}, named("Color"))}));
    // The dependency is built from "painter", "paint", fnv1a64("painter"), the paint contract id
    // at major 1, and 1. resolve's default min_version of 1 in the stub matches that last value.
    ir.bundle->dependencies.push_back(IrDependency{
        IrDependency::Bundle{"painter", "paint", fnv1a64("painter"), guest_contract_id("paint", 1), 1}});
    // The stub imports only what its signatures name, so no ctypes, AbiError or dispatch types
    // appear. Its members are declared with ellipsis bodies.
    EXPECT_EQ(write_python_peer_callers_stub(ir, peer_contracts(ir)),
              std::string(python_bundle_header) +
                  "from __future__ import annotations\n"
                  "from typing import Optional, Self\n\n"
                  "from quillmar_abi import GuestContractHandle, GuestContractInstance, StringView\n\n"
                  "from guest.types import Color\n\n"
                  // What the module defines, for paint's arena.
                  "CALL_ARENA_BUF_LEN: int\n\n"
                  "class MathCalcPeer:\n"
                  "    def __init__(self, host_ptr: int, handle: GuestContractHandle, interface: int, "
                  "instance: GuestContractInstance) -> None: ...\n"
                  "    @classmethod\n"
                  "    def resolve(cls, host_ptr: int, min_version: int = 2) -> Optional[Self]: ...\n"
                  "    def __del__(self) -> None: ...\n"
                  "    def is_valid(self) -> bool: ...\n"
                  "    def add(self, a: int, b: int) -> int: ...\n"
                  "\n"
                  "class PaintPeer:\n"
                  "    def __init__(self, host_ptr: int, handle: GuestContractHandle, interface: int, "
                  "instance: GuestContractInstance) -> None: ...\n"
                  "    @classmethod\n"
                  "    def resolve(cls, host_ptr: int, min_version: int = 1) -> Optional[Self]: ...\n"
                  "    def __del__(self) -> None: ...\n"
                  "    def is_valid(self) -> bool: ...\n"
                  "    def get(self, c: Color) -> Color: ...\n"
                  "\n");
    // The full module imports the enum and the add args record in one sorted line.
    const std::string text = write_python_peer_callers(ir, peer_contracts(ir));
    EXPECT_TRUE(contains(text, "from guest.types import Color, MathCalcContractAddArgs\n\n"));
    // An enum argument is passed as its integer value in Color's one-byte ctypes type.
    EXPECT_TRUE(contains(text, "        c_val: ctypes.c_uint8 = ctypes.c_uint8(int(c))\n"));
    // A value that no variant declares fails naming the method.
    EXPECT_TRUE(contains(text, "        return _quillmar_variant(Color, \"PaintPeer.get: result\", out_val.value)\n\n"));
}

// A peer with no revision counter reads the cached revision, or 0 if that attribute does not exist
// yet, instead of dereferencing a null address.
TEST(PythonPeerCallers, LiveRevisionWithoutCounter) {
    const Ir ir = scalar_peer_model();
    EXPECT_TRUE(contains(write_python_peer_callers(ir, peer_contracts(ir)),
                         "        if not self._revision_ptr:\n"
                         "            return getattr(self, \"_cached_revision\", 0)\n"));
}

}  // namespace
}  // namespace quill
