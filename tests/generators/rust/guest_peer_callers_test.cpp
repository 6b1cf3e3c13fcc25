// guest/peer_callers.rs: callers of the plug-in contracts a bundle depends on.
#include <gtest/gtest.h>

#include "guest_fixture.hpp"

namespace quill::rust_guest_test {
namespace {

// Builds a contract whose one function, bump, takes and returns a u32, so a peer for it needs no
// arena; its id and major 2 are what the bundle dependency in the first test names.
IrContract stats_contract() {
    IrContract c;
    c.name = "stats.tally";
    c.id = 0x069C28A49287ED35ULL;
    c.version = {2, 1, 0};
    c.functions = {fn("bump", {{"by", prim(Primitive::U32)}}, prim(Primitive::U32), 0)};
    return c;
}

Ir bundle_ir(std::vector<IrDependency> deps) {
    Ir ir = api_ir();
    ir.plugin_contracts.push_back(stats_contract());
    ir.bundle = bundle({IrPlugin{"calc", {"math.calc@1.2"}, {}}});
    ir.bundle->dependencies = std::move(deps);
    return ir;
}

// The result of find_file is dereferenced without a check, so generate_guest must emit
// guest/peer_callers.rs for this IR.
std::string peers_text(const Ir& ir) { return find_file(generate_guest(ir), "guest/peer_callers.rs")->content; }

TEST(RustGuestPeerCallers, PeerWithoutVariableResultsHasNoArena) {
    // A dependency on the stats contract by bundle; its last field, 2, is the major that reaches
    // find_guest_contract as 2_u32.
    const IrDependency by_bundle{IrDependency::Bundle{"stats-core", "stats.tally", 9, 0x069C28A49287ED35ULL, 2}};
    const std::string text = peers_text(bundle_ir({by_bundle}));
    EXPECT_TRUE(contains(text, "use quillmar_abi::StringView;\nuse quillmar_abi::Buffer;\n"));
    // With only a scalar-result peer, no arena type or buffer constant is emitted, and math.calc
    // gets no peer without a dependency, even though the bundle's plug-in lists it.
    EXPECT_FALSE(contains(text, "CallArena"));
    EXPECT_FALSE(contains(text, "CALL_ARENA_BUF_LEN"));
    EXPECT_FALSE(contains(text, "MathCalcContractPeer"));
    EXPECT_TRUE(contains(text, "pub struct StatsTallyContractPeer {\n"));
    EXPECT_TRUE(contains(text, "            (iface_api.find_guest_contract)(host, 0x069C28A49287ED35_u64, 2_u32)\n"));
    EXPECT_TRUE(contains(text, "        Some(StatsTallyContractPeer { interface, instance, host, handle, revision_ptr, cached_revision })\n"));
    EXPECT_TRUE(contains(text, "    pub fn bump(&mut self, by: u32) -> Result<u32, PeerCallError> {\n"));
    EXPECT_TRUE(contains(text, "        // SAFETY: args_ptr points to a valid u32 and out_ptr to a valid u32.\n"));
    EXPECT_TRUE(contains(text, "    fn drop(&mut self) {\n        // Route destruction through the host"));
}

TEST(RustGuestPeerCallers, OnePeerPerContractWithTheFirstMinimumMajor) {
    // Two dependencies on one contract, majors 3 then 1: a single peer is emitted, and it asks for
    // 3, the first one listed, not the smaller one.
    const std::string text = peers_text(bundle_ir({contract_dependency("math.calc", 0xDEADBEEF, 3),
                                                   contract_dependency("math.calc", 0xDEADBEEF, 1)}));
    // find and rfind agree only when the declaration occurs once; the next check shows that it
    // occurs at all.
    EXPECT_EQ(text.find("pub struct MathCalcContractPeer {"), text.rfind("pub struct MathCalcContractPeer {"));
    EXPECT_TRUE(contains(text, "            (iface_api.find_guest_contract)(host, 0x00000000DEADBEEF_u64, 3_u32)\n"));
}

TEST(RustGuestPeerCallers, VariableResultsUseTheArenaAndPacksKeepTheContractPrefix) {
    const std::string text = peers_text(bundle_ir({contract_dependency("math.calc", 0xDEADBEEF, 1)}));
    EXPECT_TRUE(contains(text, "use quillmar_abi::CallArena;\nuse super::types::*;\n\nconst CALL_ARENA_BUF_LEN: usize = 512;\n\n"));
    EXPECT_TRUE(contains(text, "        Some(MathCalcContractPeer { interface, instance, host, handle, revision_ptr, cached_revision, arena_buf, arena })\n"));
    EXPECT_TRUE(contains(text, "    /// Through a virtual machine the result borrows this caller's arena and\n"
                               "    /// stays valid until the next arena-backed call on this caller; natively\n"
                               "    /// it points at what the plug-in keeps.\n"
                               "    ///\n"
                               "    /// # Safety\n"
                               "    /// Every `StringView` and `Buffer` argument, also inside a record, must point at\n"));
    // name takes a Buffer, so it is unsafe, while negate, which takes only a record, stays safe
    // even in a peer that has an arena.
    EXPECT_TRUE(contains(text, "    pub unsafe fn name(&mut self, data: Buffer) -> Result<StringView, PeerCallError> {\n"));
    EXPECT_TRUE(contains(text, "    pub fn negate(&mut self, p: &Point) -> Result<Point, PeerCallError> {\n"));
    // Argument packs are named after the peer type, then the method name in PascalCase, then Args;
    // here the method is add.
    EXPECT_TRUE(contains(text, "        let args_val: MathCalcContractAddArgs = MathCalcContractAddArgs {\n"));
    EXPECT_TRUE(contains(text, "    fn drop(&mut self) {\n"
                               "        // Free any overflow blocks the arena still holds before dropping.\n"
                               "        self.arena.reset();\n"));
    // A method without a variable-size result passes no arena.
    const std::size_t twice = text.find("    pub fn twice(");
    ASSERT_NE(twice, std::string::npos);
    // The body runs from the method's first line up to the first method-closing brace at
    // four-space indent.
    const std::string twice_body = text.substr(twice, text.find("\n    }\n", twice) - twice);
    EXPECT_FALSE(contains(twice_body, "self.arena"));
    // The null pointer fills the VM call's arena slot.
    EXPECT_TRUE(contains(twice_body, "                        core::ptr::null_mut(),\n"));
}

}  // namespace
}  // namespace quill::rust_guest_test
