// Checks an assembled bundle directory the way the runtime's loader would
// before loading it: the manifest, its version text, and the entry artifact.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/codegen_error.hpp"

namespace quill {

std::expected<void, CodegenError> validate_bundle_dir(const std::filesystem::path& dir);

// "." followed by one extension.
std::string dot_extension(std::string_view extension);

}  // namespace quill
