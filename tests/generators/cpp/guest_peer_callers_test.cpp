/*
 * Checks the guest-side peer-caller header, the C++ classes a guest plugin uses to call other
 * guest contracts it depends on. Each test builds the same model with peer_model, passes it to
 * write_cpp_peer_callers_header and searches the text for exact fragments. The fragments cover
 * which contracts get a class, how a method logs and returns a default value instead of throwing,
 * and which classes carry a call arena. The first test also runs the whole cpp_generate_guest to
 * show the header file is left out when no dependency matches a contract.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cpp_fixture.hpp"
#include "generators/cpp/cpp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {
namespace {

using namespace cpp_test;

// Builds three contracts: math.calc 2.0.0 with a fixed-size add and a Ptr-returning user,
// text.stats 1.0.0 whose name returns a StringView, and an empty unused 1.0.0. Only the
// dependencies on math.calc and text.stats name the major their contract has.
Ir peer_model() {
    Ir ir;
    ir.plugin_contracts.push_back(plugin_contract(
        "math.calc", {2, 0, 0},
        {fn("add", {{"a", prim(Primitive::I32)}, {"b", prim(Primitive::I32)}}, prim(Primitive::I32)),
         fn("user", {}, special(SpecialType::Ptr))}));
    ir.plugin_contracts.push_back(plugin_contract("text.stats", {1, 0, 0}, {fn("name", {}, special(SpecialType::StringView))}));
    ir.plugin_contracts.push_back(plugin_contract("unused", {1, 0, 0}, {}));
    // math.calc is wanted at 2.1, text.stats at 1.0; "unused" only at another major.
    ir.bundle = bundle({}, {contract_dependency("math.calc", 2), contract_dependency("text.stats", 1),
                            contract_dependency("unused", 3)});
    return ir;
}

TEST(CppPeerCallers, OnlyDependedContractsGetClasses) {
    const Ir ir = peer_model();
    // The header is written only for the contracts peer_contracts picks from the model, so the
    // class checks below also test that selection.
    const std::string text = write_cpp_peer_callers_header(ir, peer_contracts(ir));
    EXPECT_TRUE(contains(text, "class MathCalcContractPeer {\n"));
    EXPECT_TRUE(contains(text, "class TextStatsContractPeer {\n"));
    // The dependency on unused asks for major 3 while the contract is 1.0.0, so no class is
    // written for it.
    EXPECT_FALSE(contains(text, "UnusedContractPeer"));
    // The lookup embeds guest_contract_id("math.calc", 2) as a zero-padded 16-digit hex literal
    // with ULL, followed by the major as 2U, so the expected line is formatted the same way.
    EXPECT_TRUE(contains(text, fmt::format("        GuestContractHandle handle = host->find_guest_contract(host, 0x{:016x}ULL, 2U);\n",
                                           guest_contract_id("math.calc", 2))));
    // The header opens with the bundle banner, this exact include list and the namespace, then at
    // once the guard of the shared failure logger, so the logger comes before any class that calls
    // it.
    EXPECT_TRUE(text.starts_with(std::string(cpp_bundle_header) +
                                 "#include \"types.hpp\"\n"
                                 "#include \"quillmar/guest.hpp\"\n"
                                 "#include \"quillmar/abi.hpp\"\n"
                                 "#include <array>\n"
                                 "#include <atomic>\n"
                                 "#include <cstddef>\n"
                                 "#include <cstdint>\n"
                                 "#include <cstdio>\n"
                                 "#include <cstring>\n"
                                 "#include <memory>\n"
                                 "#include <optional>\n\n"
                                 "namespace quillmar_plugin {\n\n#ifndef QUILLMAR_GENERATED_LOG_CALL_FAILURE\n"));
    // Only text.stats needs an arena here, and the arena block is written once; a second copy in
    // one header would redefine the constant.
    EXPECT_EQ(count_of(text, "static constexpr size_t CALL_ARENA_BUF_LEN"), 1U);

    std::vector<GeneratedFile> files;
    // A copy of the model whose only dependency matches no contract, run through the full guest
    // generator.
    Ir without = ir;
    without.bundle->dependencies = {contract_dependency("unused", 3)};
    ASSERT_TRUE(cpp_generate_guest(without, files));
    // With no peer class to write, the generator emits no peer_callers.hpp at all rather than an
    // empty header.
    EXPECT_EQ(find_file(files, "guest/peer_callers.hpp"), nullptr);
}

TEST(CppPeerCallers, MethodsNeverThrow) {
    const Ir ir = peer_model();
    const std::string text = write_cpp_peer_callers_header(ir, peer_contracts(ir));
    // add has function_id 0, so the native branch checks that slot 0 exists and is non-null before
    // calling. The revision check calls revalidate() only when the runtime's revision differs from
    // cached_revision_; a failed revalidation logs NotFound.
    EXPECT_TRUE(contains(text,
                         "    /// Call peer function `add` (function_id=0) via direct interface dispatch.\n"
                         "    [[gnu::visibility(\"hidden\")]] int32_t add(int32_t a, int32_t b) {\n"
                         "        if (iface_ == nullptr) {\n"
                         "            return int32_t{};\n"
                         "        }\n"
                         "        if (quillmar_load_revision(revision_ptr_) != cached_revision_ && !revalidate()) {\n"
                         "            detail::log_call_failure(host_, \"guest.peer_caller\", \"MathCalcContractPeer.add\", "
                         "static_cast<uint32_t>(AbiErrorCode::NotFound));\n"
                         "            return int32_t{};\n"
                         "        }\n"
                         "        struct MathCalcContractPeerAddArgs { int32_t a; int32_t b; };\n"
                         "        MathCalcContractPeerAddArgs args_val{ a, b };\n"
                         "        const void* args_ptr = &args_val;\n"
                         "        int32_t out{};\n"
                         "        void* out_ptr = &out;\n"
                         "        AbiError err{};\n"
                         "        switch (iface_->dispatch_type) {\n"
                         "            case DispatchType::Native: {\n"
                         "                if (0U >= iface_->dispatch.native.function_count || iface_->dispatch.native.functions[0U] == nullptr) {\n"
                         "                    detail::log_call_failure(host_, \"guest.peer_caller\", \"MathCalcContractPeer.add\", "
                         "static_cast<uint32_t>(AbiErrorCode::FunctionNotAvailable));\n"
                         "                    return int32_t{};\n"
                         "                }\n"));
    // After dispatch, any code other than Ok is logged with the code itself, and the
    // value-initialized default is returned.
    EXPECT_TRUE(contains(text, "        if (err.code != static_cast<uint32_t>(AbiErrorCode::Ok)) {\n"
                               "            detail::log_call_failure(host_, \"guest.peer_caller\", \"MathCalcContractPeer.add\", err.code);\n"
                               "            return int32_t{};\n"
                               "        }\n"
                               "        return out;\n"
                               "    }\n\n"));
    // A pointer result defaults to null ("void*{}" is not C++).
    EXPECT_TRUE(contains(text, "    [[gnu::visibility(\"hidden\")]] void* user() {\n        if (iface_ == nullptr) {\n            return nullptr;\n"));
}

// Cuts the header into math.calc's part, from its doc line up to text.stats's doc line, and
// text.stats's part, running to the end.
TEST(CppPeerCallers, ArenaOnlyInClassesThatNeedIt) {
    const Ir ir = peer_model();
    const std::string text = write_cpp_peer_callers_header(ir, peer_contracts(ir));
    const std::size_t math = text.find("/// Peer caller for guest contract `math.calc`");
    const std::size_t stats = text.find("/// Peer caller for guest contract `text.stats`");
    // The slicing below needs math.calc's class first; with the order reversed, stats - math would
    // wrap around as an unsigned length.
    ASSERT_LT(math, stats);
    const std::string math_text = text.substr(math, stats - math);
    const std::string stats_text = text.substr(stats);
    EXPECT_TRUE(contains(stats_text, "/// # Call-arena lifetime\n"));
    // add and user take and return fixed-size values, so math.calc's class has no arena member, no
    // arena in its constructor and no arena cleanup.
    EXPECT_FALSE(contains(math_text, "arena"));
    EXPECT_TRUE(contains(math_text, "uint64_t cached_revision) noexcept\n"
                                    "        : iface_(iface), instance_(inst), host_(host), handle_(handle), revision_ptr_(revision_ptr), "
                                    "cached_revision_(cached_revision) {}\n"));
    // The StringView result of name is variable-size, so text.stats owns a heap buffer of
    // CALL_ARENA_BUF_LEN bytes for its arena.
    EXPECT_TRUE(contains(stats_text, "    std::unique_ptr<std::array<uint8_t, CALL_ARENA_BUF_LEN>> arena_buf_;\n"));
    // The destructor frees the arena's overflow blocks only when the buffer exists, so an object
    // without one skips quillmar_arena_free_all.
    EXPECT_TRUE(contains(stats_text, "    [[gnu::visibility(\"hidden\")]] ~TextStatsContractPeer() noexcept {\n"
                                     "        if (arena_buf_) {\n"
                                     "            quillmar_arena_free_all(&arena_);\n"
                                     "        }\n"));
    // The VM dispatch for function 0 hands &arena_ to the call, unlike the fixed-size methods of
    // math.calc.
    EXPECT_TRUE(contains(stats_text, "(iface_->dispatch.vm.call)(iface_->dispatch.vm.loader_data, instance_, 0U, args_ptr, out_ptr, &arena_, &err);\n"));
    // The class releases its guest instance through the host's destroy_guest_instance, passing the
    // interface and instance it holds.
    EXPECT_TRUE(contains(stats_text, "            host_->destroy_guest_instance(host_, iface_, instance_);\n"));
}

}  // namespace
}  // namespace quill
