// The typed image of a bundle.toml document, exactly as decoded. The bundle
// reader does every check beyond the shape of the document.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "parser/decode.hpp"
#include "platform/toml/toml.hpp"

namespace quill {

// The `file` value: one flat path, or a [bundle.file] table with one
// sub-table per operating system mapping architectures to paths.
struct RawBundleFile {
    using Flat = std::string;
    using Platforms = std::map<std::string, std::map<std::string, std::string>>;
    std::variant<Flat, Platforms> value;

    bool is_flat() const { return std::holds_alternative<Flat>(value); }
    const Flat& flat() const { return std::get<Flat>(value); }
    const Platforms& platforms() const { return std::get<Platforms>(value); }
};

struct RawBundleMeta {
    std::string name;
    SpannedText version;
    std::optional<std::string> api;
    std::string loader;
    RawBundleFile file;
    bool needs_reinit_on_dep_reload = false;
};

struct RawBundlePlugin {
    std::string name;
    std::vector<std::string> implements;
    std::vector<std::string> optional;
};

struct RawDependency {
    std::string kind;
    std::string contract;
    std::string min_version;
    std::optional<std::string> bundle;
};

struct RawBundleSchema {
    RawBundleMeta bundle;
    std::vector<RawBundlePlugin> plugin;
    std::vector<RawDependency> dependency;
};

decode::Result<RawBundleSchema> deserialize_bundle_schema(const toml::Value& root);
decode::Result<RawBundleFile> deserialize_bundle_file(const toml::Value& value);

}  // namespace quill
