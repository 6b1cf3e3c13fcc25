// The two schema readers. Each returns the validated model or the first
// error; the *_file/path forms read the file themselves.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error/codegen_error.hpp"
#include "ir/ir.hpp"

namespace quill {

std::expected<Ir, CodegenError> parse_api_file(const std::filesystem::path& path);
// `file` is the path text used in locations.
std::expected<Ir, CodegenError> parse_api(std::string_view text, std::string_view file);
std::expected<Ir, CodegenError> parse_bundle(const std::filesystem::path& path);
// A bundle.toml already read: `path` names it in locations and is where the
// `api` key is resolved from.
std::expected<Ir, CodegenError> parse_bundle_text(std::string_view text, const std::filesystem::path& path);
// Where the bundle's `api` file is read from: by default the file system; a
// caller that holds the texts in memory hands its own.
using ReadTextFn = std::function<std::expected<std::string, IoError>(const std::filesystem::path&)>;
std::expected<Ir, CodegenError> parse_bundle_text(std::string_view text, const std::filesystem::path& path,
                                                  const ReadTextFn& read_api);

}  // namespace quill
