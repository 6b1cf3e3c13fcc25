// The checks the runtime's loader makes on a decoded manifest before it loads
// a bundle.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "bundle/loader_error.hpp"
#include "bundle/manifest_reader.hpp"

namespace quill {

// Required fields, the bundle id, the provides and bundle_dependencies
// entries, and the declared dependency ids; the first failure wins.
std::expected<void, LoaderError> validate_manifest(const BundleManifest& manifest);

// One "name" or "name@version" entry of `key` ("provides" or
// "bundle_dependencies"); failures name the bundle directory `dir`.
std::expected<void, LoaderError> check_entry_spec(std::string_view entry, std::string_view key,
                                                  const std::filesystem::path& dir);

}  // namespace quill
