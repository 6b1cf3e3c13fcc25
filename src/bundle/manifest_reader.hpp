// Reads the manifest.toml of an assembled bundle directory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bundle/loader_error.hpp"
#include "parser/decode.hpp"
#include "platform/toml/toml.hpp"

namespace quill {

struct RawManifestDependency {
    std::string kind;
    std::string contract;
    std::string min_version;
    std::optional<std::string> bundle;
    std::uint64_t contract_id = 0;
    std::optional<std::uint64_t> bundle_id;
};

struct BundleManifest {
    std::string loader;
    std::string name;
    std::vector<RawManifestDependency> dependency;
    std::uint64_t id = 0;
    std::string version;
    std::string file;  // the entry artifact of the running platform
    std::vector<std::string> provides;
    std::map<std::string, std::uint32_t> function_count;
    bool needs_reinit_on_dep_reload = false;
    std::vector<std::string> bundle_dependencies;
    std::filesystem::path dir;  // the bundle directory as passed to load_manifest
};

// A `file` table: operating-system name, then architecture name, then path.
using PlatformTable = std::map<std::string, std::map<std::string, std::string>>;

// "{os}.{arch}" for every entry of the table.
std::vector<std::string> platform_entry_names(const PlatformTable& table);

// Decodes the document root; `dir` is left unset.
std::expected<BundleManifest, toml::Error> deserialize_manifest(const toml::Value& root);

// Reads, parses and decodes `dir`/manifest.toml. Every failure is ManifestParse
// naming the manifest file.
std::expected<BundleManifest, LoaderError> load_manifest(const std::filesystem::path& dir);

}  // namespace quill
