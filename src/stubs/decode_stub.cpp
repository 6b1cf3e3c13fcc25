/*
 * Every decoder here rejects its value with an empty Failure, and describe returns an empty
 * string, so any record or field read through these functions fails.
 */
#include "parser/decode.hpp"
namespace quill::decode {
std::string describe(const toml::Value&) { return {}; }
Failure invalid_type(const toml::Value&, std::string_view) { return {}; }
Failure invalid_value(const toml::Value&, std::string_view) { return {}; }
Result<std::string> text(const toml::Value&) { return std::unexpected(Failure{}); }
Result<SpannedText> spanned_text(const toml::Value&) { return std::unexpected(Failure{}); }
Result<bool> boolean(const toml::Value&) { return std::unexpected(Failure{}); }
Result<std::uint64_t> u64(const toml::Value&) { return std::unexpected(Failure{}); }
Result<std::uint32_t> u32(const toml::Value&) { return std::unexpected(Failure{}); }
// record fails before looking at any of its fields.
std::expected<void, Failure> record(const toml::Value&, std::string_view, std::string_view, std::span<const Field>) { return std::unexpected(Failure{}); }
}
