/*
 * Every reader fails with a validation error naming the api or bundle reader, for a path and for
 * in-memory text alike.
 */
#include "parser/readers.hpp"
namespace quill {
std::expected<Ir, CodegenError> parse_api_file(const std::filesystem::path&) { return std::unexpected(validation_failed("api reader not built yet")); }
std::expected<Ir, CodegenError> parse_api(std::string_view, std::string_view) { return std::unexpected(validation_failed("api reader not built yet")); }
std::expected<Ir, CodegenError> parse_bundle(const std::filesystem::path&) { return std::unexpected(validation_failed("bundle reader not built yet")); }
}
