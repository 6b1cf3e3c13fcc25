/*
 * Each bundle command returns an error at once and never reads the given paths: three as a
 * CodegenError from validation_failed, run_verify as a bare string, which is its declared error
 * type.
 */
#include "driver/bundle_commands.hpp"
namespace quill {
std::expected<void, CodegenError> run_validate_bundle_dir(const std::filesystem::path&) { return std::unexpected(validation_failed("not built yet")); }
std::expected<void, CodegenError> run_keygen(const std::filesystem::path&) { return std::unexpected(validation_failed("not built yet")); }
std::expected<void, CodegenError> run_sign(const std::filesystem::path&, const std::filesystem::path&) { return std::unexpected(validation_failed("not built yet")); }
std::expected<void, std::string> run_verify(const std::filesystem::path&, const std::optional<std::filesystem::path>&) { return std::unexpected(std::string("not built yet")); }
}
