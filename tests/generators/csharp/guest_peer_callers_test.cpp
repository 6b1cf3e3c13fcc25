/*
 * Checks write_csharp_peer_callers, which emits guest classes that call another plug-in's contract
 * directly, and checks whether csharp_generate_guest writes that file at all. peer_model declares
 * three plugin contracts and a bundle that depends on two of them; peer_contracts selects the ones
 * that get a caller class. The tests pin doc comment lengths, class order, a shared CallArenaOps
 * class that appears only when a caller needs it, the lookup by id and minimum major, and method
 * bodies that check disposal and reloads before dispatching.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "csharp_fixture.hpp"
#include "generators/csharp/csharp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {
namespace {

using namespace csharp_test;

// math.calc mixes a two-i32 record argument, a bool and a StringView result, so its class gets an
// arena. geo.shapes returns only a u32. unused.one has no dependency on it. Dependencies list
// geo.shapes first, each at its contract's major.
Ir peer_model() {
    Ir ir;
    ir.plugin_contracts.push_back(plugin_contract(
        "math.calc", {3, 1, 0},
        {fn("add_two", {{"a", prim(Primitive::I32)}, {"b", prim(Primitive::I32)}}, prim(Primitive::I32)),
         fn("flip", {{"on", prim(Primitive::Bool)}}),
         fn("name", {}, special(SpecialType::StringView))}));
    ir.plugin_contracts.push_back(plugin_contract("geo.shapes", {2, 0, 0}, {fn("count", {}, prim(Primitive::U32))}));
    ir.plugin_contracts.push_back(plugin_contract("unused.one", {1, 0, 0}, {}));
    ir.bundle = bundle({IrPlugin{"calc", {}, {}}},
                       {contract_dependency("geo.shapes", 2), contract_dependency("math.calc", 3)});
    return ir;
}

TEST(CSharpGuestPeerCallers, NoFileWithoutMatchingDependency) {
    Ir ir = peer_model();
    // Neither math.calc at major 2 nor an undeclared contract matches a declared contract, so no
    // peer file is written and manifest.toml stays the last file.
    ir.bundle->dependencies = {contract_dependency("math.calc", 2), contract_dependency("elsewhere", 1)};
    std::vector<GeneratedFile> files;
    ASSERT_TRUE(csharp_generate_guest(ir, files));
    EXPECT_EQ(files.back().path, "manifest.toml");
}

TEST(CSharpGuestPeerCallers, DocCommentLengths) {
    const Ir ir = peer_model();
    const std::string text = write_csharp_peer_callers(ir, peer_contracts(ir));
    // doc_lines_above counts the /// lines right above each line, which fixes the size of the doc
    // comments on Resolve, IsValid, LiveRevision and Revalidate.
    EXPECT_EQ(doc_lines_above(text, "public static MathCalcContractPeer? Resolve(IntPtr hostPtr) {"), 4U);
    EXPECT_EQ(doc_lines_above(text, "public bool IsValid =>"), 1U);
    EXPECT_EQ(doc_lines_above(text, "private ulong LiveRevision() {"), 3U);
    EXPECT_EQ(doc_lines_above(text, "private bool Revalidate() {"), 6U);
}

TEST(CSharpGuestPeerCallers, ClassesInContractOrderWithArenaOnlyWhereNeeded) {
    const Ir ir = peer_model();
    const std::string text = write_csharp_peer_callers(ir, peer_contracts(ir));
    EXPECT_EQ(count_of(text, "internal static unsafe class CallArenaOps {"), 1U);
    // Classes follow the order of plugin_contracts, not of the dependencies, which name geo.shapes
    // first.
    EXPECT_LT(text.find("class MathCalcContractPeer"), text.find("class GeoShapesContractPeer"));
    EXPECT_FALSE(contains(text, "UnusedOne"));
    EXPECT_TRUE(contains(text, fmt::format("/// <summary>\n/// Guest-side peer caller for contract `math.calc` (id=0x{:016x}).\n"
                                           "/// Dispatches directly through the cached interface (no host-mediated round-trip);\n"
                                           "/// the host pointer is passed explicitly to Resolve(hostPtr) by the caller.\n"
                                           "/// Returns raw ABI types — do not convert StringView/Buffer to managed strings.\n"
                                           "/// </summary>\npublic sealed unsafe class MathCalcContractPeer : IDisposable {{\n",
                                           ir.plugin_contracts[0].id)));
    EXPECT_TRUE(contains(text, fmt::format("        // FindGuestContract: find contract 0x{0:016x}UL, min major = 3u\n"
                                           "        var findFn = (delegate* unmanaged[Cdecl]<IntPtr, ulong, uint, GuestContractHandle>)host->FindGuestContract;\n"
                                           "        GuestContractHandle handle = findFn(hostPtr, 0x{0:016x}UL, 3u);\n",
                                           ir.plugin_contracts[0].id)));
    // The slice ends at the first brace in column zero followed by a blank line, which is taken as
    // the end of the class.
    const std::string_view shapes = slice(text, "class GeoShapesContractPeer", "\n}\n\n");
    EXPECT_FALSE(contains(shapes, "_arena"));
    // geo.shapes has only a scalar result, so its class holds no arena fields and its call passes
    // a null CallArena pointer.
    EXPECT_TRUE(contains(shapes, "(CallArena*)null, &err);\n"));
    EXPECT_TRUE(contains(shapes, "GuestContractHandle handle = findFn(hostPtr, "));
    const std::string_view calc = slice(text, "class MathCalcContractPeer", "\n}\n\n");
    // The arena buffer is allocated in native memory at CALL_ARENA_BUF_LEN bytes and freed with
    // NativeMemory.Free.
    EXPECT_TRUE(contains(calc, "        _arenaBuf = (byte*)NativeMemory.Alloc(CallArenaOps.CALL_ARENA_BUF_LEN);\n"));
    EXPECT_TRUE(contains(calc, "            NativeMemory.Free(_arenaBuf);\n"));

    // With only geo.shapes as a dependency, no caller needs an arena, so CallArenaOps is left out
    // entirely.
    Ir scalar_only = ir;
    scalar_only.bundle->dependencies = {contract_dependency("geo.shapes", 2)};
    EXPECT_FALSE(contains(write_csharp_peer_callers(scalar_only, peer_contracts(scalar_only)), "CallArenaOps"));
}

TEST(CSharpGuestPeerCallers, MethodArguments) {
    const Ir ir = peer_model();
    const std::string text = write_csharp_peer_callers(ir, peer_contracts(ir));
    // A function with several parameters takes its args record by ref and pins it. Before that,
    // each call throws if the peer is disposed, and calls Revalidate only when the live revision
    // differs from the cached one, throwing if the peer is gone after a reload.
    EXPECT_TRUE(contains(text, "    public int AddTwo(ref MathCalcContractAddTwoArgs args) {\n"
                               "        if (_disposed) {\n"
                               "            throw new ObjectDisposedException(nameof(MathCalcContractPeer));\n"
                               "        }\n\n"
                               "        if (LiveRevision() != _cachedRevision && !Revalidate()) {\n"
                               "            throw new InvalidOperationException(\"peer not found after reload\");\n"
                               "        }\n\n"
                               "        fixed (MathCalcContractAddTwoArgs* argsRef = &args) {\n"
                               "            nint argsPtr = (nint)argsRef;\n"));
    EXPECT_TRUE(contains(text, "    public void Flip(byte on) {\n"));
    // The bool parameter is taken as a byte and copied to a local so that its address can be
    // passed.
    EXPECT_TRUE(contains(text, "            byte on_arg = on;\n            nint argsPtr = (nint)(&on_arg);\n"));
    EXPECT_TRUE(contains(text, "                throw new InvalidOperationException($\"peer call failed: code={err.Code}\");\n"));
    EXPECT_TRUE(contains(text, "    /// <summary>Through a virtual machine the result borrows this peer's arena\n"
                               "    /// and stays valid until the next arena-backed call on this peer; natively\n"
                               "    /// it points at what the plug-in keeps.</summary>\n"
                               "    public Quillmar.Abi.StringView Name() {\n"));
    // name is third in the list, hence 2u. Unlike the host callers' VM call, the peer passes its
    // own _instance and an arena pointer.
    EXPECT_TRUE(contains(text, "                        vmFn(_interface->Dispatch.Vm.LoaderData, _instance, 2u, argsPtr, "
                               "outPtr, arenaPtr, &err);\n"));
}

}  // namespace
}  // namespace quill
