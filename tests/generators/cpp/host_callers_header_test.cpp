/*
 * Checks the host-side caller header from write_cpp_host_callers_header. The header has one C++
 * class per plugin contract, through which the host application calls into a guest. callers turns
 * the optional result into text, and class_text cuts out one class so that a check cannot match
 * another class's lines. The tests cover the bare frame of an empty model, the bundle id constant,
 * which classes get a call arena, and the exact body of a method. Unlike the guest peer callers,
 * these methods report failures through quillmar::check_abi_error.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cpp_fixture.hpp"
#include "generators/cpp/cpp_generator.hpp"

namespace quill {
namespace {

using namespace cpp_test;

// Records a failure when the generator returns no value, then goes on with an empty string so
// later checks fail instead of the test crashing on a dereference.
std::string callers(const Ir& ir) {
    auto text = write_cpp_host_callers_header(ir);
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string();
}

// The text of one class, from its documentation to its closing "};".
std::string class_text(const std::string& header, std::string_view contract) {
    // Each class starts with its doc line naming the contract, so that line marks the start of the
    // cut.
    const std::size_t start = header.find(fmt::format("/// Host caller for contract `{}`", contract));
    // An empty result makes every positive contains check on it fail.
    if (start == std::string::npos) return {};
    // The cut ends at the first "\n};\n" after the start; the + 1 keeps the newline before "};"
    // but leaves "};" out. If no closing is found, npos + 1 wraps to 0 and the length becomes
    // huge, so substr returns the rest of the header.
    return header.substr(start, header.find("\n};\n", start) + 1 - start);
}

// With an empty model the header is only the banner, the includes, the namespace and the revision
// helper; no arena, logger or class text is written.
TEST(CppHostCallers, WithoutContractsOnlyFrameAndRevisionBlock) {
    std::string revision;
    // The expected text reuses the generator's own revision block, so this test checks only the
    // frame around it.
    write_cpp_load_revision(revision);
    EXPECT_EQ(callers(Ir{}), std::string(cpp_api_header) +
                                 "#include \"types.hpp\"\n"
                                 "#include \"quillmar/error.hpp\"\n"
                                 "#include \"quillmar/abi.hpp\"\n"
                                 "#include \"quillmar/runtime.hpp\"\n"
                                 "#include <array>\n"
                                 "#include <atomic>\n"
                                 "#include <cstddef>\n"
                                 "#include <cstdint>\n"
                                 "#include <memory>\n"
                                 "#include <optional>\n\n"
                                 "namespace quillmar_generated {\n\n" +
                                 revision + "}  // namespace quillmar_generated\n");
}

TEST(CppHostCallers, BundleIdOnlyWithBundlePart) {
    Ir ir;
    // MY_BUNDLE_ID is written only when the model has a bundle.
    EXPECT_FALSE(contains(callers(ir), "MY_BUNDLE_ID"));
    ir.bundle = bundle({});
    // The value is fnv1a64 of "calc.bundle", printed in decimal with a ULL suffix.
    EXPECT_TRUE(contains(callers(ir), fmt::format("static constexpr uint64_t MY_BUNDLE_ID = {}ULL;\n\n", fnv1a64("calc.bundle"))));
}

TEST(CppHostCallers, ArenaOnlyForContractsThatNeedIt) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());  // name() returns StringView
    ir.plugin_contracts.push_back(plugin_contract(
        "text.stats", {1, 0, 0}, {fn("count", {{"p", special(SpecialType::Ptr)}}, special(SpecialType::Ptr))}));
    const std::string text = callers(ir);
    // One CALL_ARENA_BUF_LEN of 512 is defined for the whole header, however many classes use it.
    EXPECT_EQ(count_of(text, "static constexpr size_t CALL_ARENA_BUF_LEN = 512;"), 1U);

    const std::string with_arena = class_text(text, "math.calc");
    EXPECT_TRUE(contains(with_arena, "    std::unique_ptr<std::array<uint8_t, CALL_ARENA_BUF_LEN>> arena_buf_;\n"));
    // The move transfers the buffer and copies the arena struct as it is. Moving the unique_ptr
    // leaves the heap array at its address, so the copied arena still points into it.
    EXPECT_TRUE(contains(with_arena, "          arena_buf_(std::move(other.arena_buf_)),\n          arena_(other.arena_) {\n"));
    EXPECT_TRUE(contains(with_arena,
                         "          arena_(quillmar_arena_new(arena_buf_->data(), CALL_ARENA_BUF_LEN, host)) {}\n"));
    EXPECT_TRUE(contains(with_arena, "/// # Call-arena lifetime\n"));
    // Only the variable-size call resets the arena and hands it to the VM.
    EXPECT_TRUE(contains(with_arena, "interface_->dispatch.vm.loader_data, instance_, 1U, args_ptr, out_ptr, &arena_, &err);\n"));
    // The fixed-size call, function 0, passes nullptr for the arena.
    EXPECT_TRUE(contains(with_arena, "interface_->dispatch.vm.loader_data, instance_, 0U, args_ptr, out_ptr, nullptr, &err);\n"));
    // The reset is emitted only before the variable-size call, so each such call starts from an
    // empty arena.
    EXPECT_EQ(count_of(with_arena, "        quillmar_arena_reset(&arena_);\n"), 1U);

    const std::string without = class_text(text, "text.stats");
    EXPECT_FALSE(contains(without, "arena"));
    // Without an arena the constructor takes six arguments and sets just those six members.
    EXPECT_TRUE(contains(without,
                         "    explicit TextStatsContract(const GuestContractInterface* iface, GuestContractInstance inst, const HostApi* host, "
                         "GuestContractHandle handle, const uint64_t* revision_ptr, uint64_t cached_revision) noexcept\n"
                         "        : interface_(iface), instance_(inst), host_(host), handle_(handle), revision_ptr_(revision_ptr), "
                         "cached_revision_(cached_revision) {}\n"));
    // Ptr is not variable-size.
    EXPECT_TRUE(contains(without, "interface_->dispatch.vm.loader_data, instance_, 0U, args_ptr, out_ptr, nullptr, &err);\n"));
}

TEST(CppHostCallers, MethodBody) {
    Ir ir;
    ir.plugin_contracts.push_back(
        plugin_contract("math.calc", {1, 0, 0},
                        {fn("noop", {}), fn("centre", {{"shape", named("Shape")}}, named("Point"))}));
    const std::string text = callers(ir);
    // The doc line shows the id for major 1, since the contract is 1.0.0.
    EXPECT_TRUE(contains(text, fmt::format("/// Host caller for contract `math.calc` (id=0x{:016x})\n", guest_contract_id("math.calc", 1))));
    // create is noexcept and returns std::optional, so a failed lookup can only show as an empty
    // optional.
    EXPECT_TRUE(contains(text,
                         "    static std::optional<MathCalcContract> create(GuestContractHandle handle, const HostApi* host) noexcept {\n"));
    EXPECT_TRUE(contains(text, "        return MathCalcContract(iface, instance, host, handle, revision_ptr, cached_revision);\n"));
    // function_id follows the order of the functions: noop is 0 and centre is 1.
    EXPECT_TRUE(contains(text,
                         "    /// Call `centre` (function_id=1)\n"
                         "    quillmar_generated::Point centre(quillmar_generated::Shape shape) {\n"));
    // The literal length 18 is the byte count of "contract not found"; the StringView takes the
    // length explicitly, so each message's length must match its text.
    EXPECT_TRUE(contains(text,
                         "        if (quillmar_load_revision(revision_ptr_) != cached_revision_ && !revalidate()) {\n"
                         "            static constexpr const char* err_msg = \"contract not found\";\n"
                         "            quillmar::check_abi_error(AbiError{static_cast<uint32_t>(AbiErrorCode::NotFound), "
                         "StringView{reinterpret_cast<const uint8_t*>(err_msg), 18}});\n"
                         "        }\n"));
    // A single named-type parameter is passed by its own address, with no args struct. The native
    // slot 1 is bounds-checked before its pointer is cast to the common (instance, args, out,
    // error) signature. The lengths 17 and 35 count the bytes of "interface is null" and "function
    // not available in interface".
    EXPECT_TRUE(contains(text,
                         "        const void* args_ptr = &shape;\n"
                         "        // SAFETY: interface_ is valid for the lifetime of this wrapper.\n"
                         "        if (!interface_) {\n"
                         "            static constexpr const char* err_msg = \"interface is null\";\n"
                         "            quillmar::check_abi_error(AbiError{static_cast<uint32_t>(AbiErrorCode::InvalidPointer), "
                         "StringView{reinterpret_cast<const uint8_t*>(err_msg), 17}});\n"
                         "        }\n"
                         "        quillmar_generated::Point out{};\n"
                         "        void* out_ptr = &out;\n"
                         "        AbiError err{};\n"
                         "        switch (interface_->dispatch_type) {\n"
                         "            case DispatchType::Native: {\n"
                         "                if (1U >= interface_->dispatch.native.function_count || interface_->dispatch.native.functions[1U] == nullptr) {\n"
                         "                    static constexpr const char* err_msg = \"function not available in interface\";\n"
                         "                    quillmar::check_abi_error(AbiError{static_cast<uint32_t>(AbiErrorCode::FunctionNotAvailable), "
                         "StringView{reinterpret_cast<const uint8_t*>(err_msg), 35}});\n"
                         "                }\n"
                         "                auto fn_ = reinterpret_cast<void(*)(GuestContractInstance, const void*, void*, AbiError*)>"
                         "(const_cast<void*>(interface_->dispatch.native.functions[1U]));\n"));
    // A value result is returned only after the error check; for noop, out_ptr is nullptr and the
    // method ends after check_abi_error.
    EXPECT_TRUE(contains(text, "        quillmar::check_abi_error(err);\n        return out;\n    }\n\n"));
    EXPECT_TRUE(contains(text, "    void noop() {\n"));
    EXPECT_TRUE(contains(text, "        void* out_ptr = nullptr;\n"));
    EXPECT_TRUE(contains(text, "        quillmar::check_abi_error(err);\n    }\n\n"));
    EXPECT_TRUE(contains(text, "    MathCalcContract(const MathCalcContract&) = delete;\n"
                               "    MathCalcContract& operator=(const MathCalcContract&) = delete;\n\n"));
    // The header ends with the last class and the namespace close, with nothing after them.
    EXPECT_TRUE(text.ends_with("};\n\n}  // namespace quillmar_generated\n"));
}

}  // namespace
}  // namespace quill
