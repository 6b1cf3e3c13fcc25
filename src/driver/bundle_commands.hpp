// The commands that work on assembled bundle directories and key files.
// Each prints its own result lines on standard output when it succeeds.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "bundle/sign_error.hpp"
#include "error/codegen_error.hpp"

namespace quill {

std::expected<void, CodegenError> run_validate_bundle_dir(const std::filesystem::path& bundle_dir);
std::expected<void, CodegenError> run_keygen(const std::filesystem::path& out);
std::expected<void, CodegenError> run_sign(const std::filesystem::path& bundle_dir, const std::filesystem::path& key);
// On failure returns the signature error's message, which main prints after "FAIL: ".
// `trusted_key`: a verifying.key file; when given, a bundle signed by any other key fails.
std::expected<void, std::string> run_verify(const std::filesystem::path& bundle_dir,
                                            const std::optional<std::filesystem::path>& trusted_key);

// keygen and sign report a SignError as ValidationFailed carrying its message.
CodegenError codegen_error_from_sign_error(SignError error);
std::expected<void, CodegenError> map_sign_result(std::expected<void, SignError> result);

}  // namespace quill
