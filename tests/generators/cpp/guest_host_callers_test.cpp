/*
 * Tests for the writer that produces guest-side caller classes for host contracts. One class is
 * written per host contract. Each method checks its interface pointer, packs its arguments, and
 * calls through the native or VM dispatch of the interface. Failures are reported through a shared
 * `log_call_failure` helper, which is written once at the top with the guest-local prefix. On
 * failure, a method returns an empty value of its result type.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cpp_fixture.hpp"
#include "generators/cpp/cpp_generator.hpp"

namespace quill {
namespace {

using namespace cpp_test;

TEST(CppGuestHostCallers, HeaderFrameAndIdConstant) {
    Ir ir;
    ir.host_contracts.push_back(host_logger());
    const std::string text = write_cpp_guest_host_callers_header(ir);
    std::string logger;
    // The expected helper text is built by the same writer, with the same hidden prefix as the
    // generated header.
    write_cpp_log_call_failure(logger, cpp_guest_local);
    EXPECT_EQ(text.rfind(std::string(cpp_bundle_header) +
                             "#include \"types.hpp\"\n"
                             "#include \"quillmar/abi.hpp\"\n"
                             "#include \"quillmar/guest.hpp\"\n"
                             "#include <cstddef>\n"
                             "#include <cstdint>\n"
                             "#include <cstdio>\n"
                             "#include <cstring>\n"
                             "#include <optional>\n"
                             "#include <string_view>\n\n"
                             "namespace quillmar_plugin {\n\n" +
                             logger + fmt::format("/// Guest caller for host contract `host.logger` (id=0x{:016x})\n",
                                                  host_contract_id("host.logger", 1)),
                         0),
              0U);
    // The id constant closes the header, just before the namespace ends. Its name joins the
    // contract's class stem without underscores.
    EXPECT_TRUE(text.ends_with("/// Contract ID constant for `host.logger` (FNV-1a of \"host_contract:host.logger@1\")\n" +
                               fmt::format("constexpr uint64_t HOSTLOGGERCONTRACT_ID = 0x{:016x}ULL;\n\n", host_contract_id("host.logger", 1)) +
                               "}  // namespace quillmar_plugin\n"));
    // The caller looks up its interface by the same id and by a minimum version.
    EXPECT_TRUE(contains(text, fmt::format("        HostContractInstance instance = host->get_host_contract(host, 0x{:016x}ULL, min_version);\n",
                                           host_contract_id("host.logger", 1))));
}

TEST(CppGuestHostCallers, MethodPacksStringViewArguments) {
    Ir ir;
    ir.host_contracts.push_back(host_logger());
    const std::string text = write_cpp_guest_host_callers_header(ir);
    // A null interface is reported as InvalidPointer and the method returns. With two arguments, a
    // struct is packed, and `std::string_view` is converted to the ABI `StringView` by pointer and
    // size. A void result passes a null `out`.
    EXPECT_TRUE(contains(text,
                         "    /// Call host contract function `log` (function_id=0)\n"
                         "    [[gnu::visibility(\"hidden\")]] void log(uint32_t level, std::string_view msg) noexcept {\n"
                         "        if (interface_ == nullptr) {\n"
                         "            detail::log_call_failure(host_, \"guest.host_caller\", \"HostLoggerContract.log\", "
                         "static_cast<uint32_t>(AbiErrorCode::InvalidPointer));\n"
                         "            return;\n"
                         "        }\n\n"
                         "        struct HostLoggerContractLogArgs { uint32_t level; StringView msg; };\n"
                         "        HostLoggerContractLogArgs args_val{ level, StringView{ reinterpret_cast<const uint8_t*>(msg.data()), msg.size() } };\n"
                         "        const void* args_ptr = &args_val;\n"
                         "        void* out_ptr = nullptr;\n"));
    // Under VM dispatch, function 0 is called with an empty guest instance, using the interface's
    // loader data.
    EXPECT_TRUE(contains(text,
                         "                (interface_->dispatch.vm.call)(interface_->dispatch.vm.loader_data, GuestContractInstance{}, 0U, "
                         "args_ptr, out_ptr, nullptr, &err);\n"));
    // Any error code other than Ok is logged with the method's qualified name, and the method
    // returns.
    EXPECT_TRUE(contains(text,
                         "        if (err.code != static_cast<uint32_t>(AbiErrorCode::Ok)) {\n"
                         "            detail::log_call_failure(host_, \"guest.host_caller\", \"HostLoggerContract.log\", err.code);\n"
                         "            return;\n"
                         "        }\n\n"
                         "    }\n\n"));
}

TEST(CppGuestHostCallers, SingleArgumentsAndResults) {
    Ir ir;
    ir.host_contracts.push_back(host_contract(
        "host.io", {1, 0, 0},
        {fn("name", {{"key", special(SpecialType::StringView)}}, special(SpecialType::StringView)),
         fn("blob", {{"data", special(SpecialType::Buffer)}}, special(SpecialType::Buffer)),
         fn("user", {{"p", special(SpecialType::Ptr)}}, special(SpecialType::Ptr)),
         fn("origin", {{"shape", named("Shape")}}, named("Point"))}));
    // A single argument is not packed: `args_ptr` points to that one value.
    const std::string text = write_cpp_guest_host_callers_header(ir);
    EXPECT_TRUE(contains(text, "    [[gnu::visibility(\"hidden\")]] std::string_view name(std::string_view key) noexcept {\n"));
    EXPECT_TRUE(contains(text, "        StringView key_view{ reinterpret_cast<const uint8_t*>(key.data()), key.size() };\n"
                               "        const void* args_ptr = &key_view;\n"
                               "        StringView out{};\n"));
    // Each failure path returns the empty value of the result type.
    EXPECT_TRUE(contains(text, "            return std::string_view{};\n"));
    EXPECT_TRUE(contains(text, "        return quillmar::to_string_view(out);\n"));

    EXPECT_TRUE(contains(text, "    [[gnu::visibility(\"hidden\")]] std::span<const std::uint8_t> blob(Buffer data) noexcept {\n"));
    // A `Buffer` argument is copied to a const local, and `args_ptr` points to that copy.
    EXPECT_TRUE(contains(text, "        const Buffer local_data = data;\n        const void* args_ptr = &local_data;\n        Buffer out{};\n"));
    // A null buffer pointer from the host becomes an empty span instead of a span over null.
    EXPECT_TRUE(contains(text, "        return out.ptr ? std::span<const std::uint8_t>(out.ptr, out.len) : std::span<const std::uint8_t>{};\n"));
    // std::span has a header of its own.
    EXPECT_TRUE(contains(text, "#include <optional>\n#include <span>\n#include <string_view>\n"));

    // A pointer result defaults to null ("void*{}" is not C++).
    EXPECT_TRUE(contains(text, "    [[gnu::visibility(\"hidden\")]] void* user(void* p) noexcept {\n"));
    EXPECT_TRUE(contains(text, "            return nullptr;\n"));
    EXPECT_FALSE(contains(text, "void*{}"));

    EXPECT_TRUE(contains(text, "    [[gnu::visibility(\"hidden\")]] quillmar_generated::Point origin(const quillmar_generated::Shape& shape) noexcept {\n"));
    // A named argument is passed by its own address without a copy. The result is
    // value-initialised before the call.
    EXPECT_TRUE(contains(text, "        const void* args_ptr = &shape;\n        quillmar_generated::Point out{};\n"));
    EXPECT_TRUE(contains(text, "            return quillmar_generated::Point{};\n"));
}

// The native table's entries reach the function pointer through const_cast,
// so the cast compiles whether the runtime declares them `void*` or
// `const void*`; a contract without functions never reads host_, which is
// marked so for clang's unused-field warning.
TEST(CppGuestHostCallers, NativeEntryCastAndUnreadHost) {
    Ir ir;
    ir.host_contracts.push_back(host_logger());
    // `host.empty` has no functions, so its class never uses `host_`.
    ir.host_contracts.push_back(host_contract("host.empty", {1, 0, 0}, {}));
    const std::string text = write_cpp_guest_host_callers_header(ir);
    EXPECT_TRUE(contains(text,
                         "                auto fn_ = reinterpret_cast<void(*)(HostContractInstance, const void*, void*, AbiError*)>"
                         "(const_cast<void*>(interface_->dispatch.native.functions[0U]));\n"));
    const std::size_t empty = text.find("class HostEmptyContract {");
    ASSERT_NE(empty, std::string::npos);
    // `find` equalling `rfind` shows the plain member appears exactly once. The next check shows
    // it exists, and that it belongs to the logger class before `HostEmptyContract`.
    EXPECT_EQ(text.find("    const HostApi* host_;\n"), text.rfind("    const HostApi* host_;\n"));
    EXPECT_LT(text.find("    const HostApi* host_;\n"), empty);
    // After the empty class starts, `host_` appears with `[[maybe_unused]]`.
    EXPECT_NE(text.find("    [[maybe_unused]] const HostApi* host_;\n", empty), std::string::npos);
}

}  // namespace
}  // namespace quill
