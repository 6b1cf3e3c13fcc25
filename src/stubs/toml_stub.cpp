/*
 * The TOML layer parses nothing: parse always fails with a message and no position, and no integer
 * fits any width.
 */
#include "platform/toml/toml.hpp"
namespace quill::toml {
bool Integer::fits_i64() const { return false; }
bool Integer::fits_u64() const { return false; }
bool Integer::fits_i128() const { return false; }
std::int64_t Integer::as_i64() const { return 0; }
std::uint64_t Integer::as_u64() const { return 0; }
std::string Integer::to_string() const { return {}; }
const Value* Value::find(std::string_view) const { return nullptr; }
std::expected<Value, Error> parse(std::string_view) { return std::unexpected(Error{"toml reader not built yet", std::nullopt, {}}); }
// The source text is ignored; the rendered error is the message plus a newline.
std::string render_error(const Error& e, std::string_view) { return e.message + "\n"; }
}
