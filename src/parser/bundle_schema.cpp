/*
 * Decodes a parsed TOML tree into the raw bundle records, checking only the document's shape.
 * deserialize_bundle_schema hands [bundle] to decode_meta and each plugin and dependency element
 * to decode_plugin and decode_dependency, all through record_of. The `file` value goes to
 * deserialize_bundle_file. Each assign lambda writes straight into the record being built, so that
 * record must live until record_of returns. Fields that are not required keep the record's
 * defaults; the first failure ends decoding.
 */
#include "parser/bundle_schema.hpp"

#include <array>

namespace quill {

namespace {

using decode::assign;
using decode::Field;
using decode::list_of;
using decode::record_of;
using decode::Result;

// Field order matters: in array form, element i fills field i, and the six entries give the text
// "struct RawBundleMeta with 6 elements".
Result<RawBundleMeta> decode_meta(const toml::Value& v) {
    return record_of<RawBundleMeta>(v, "RawBundleMeta", [](auto& r) {
        return std::array{
            Field{"name", {}, true, assign(r.name, decode::text)},
            Field{"version", {}, true, assign(r.version, decode::spanned_text)},
            Field{"api", {}, false, assign(r.api, decode::text)},
            Field{"loader", {}, false, assign(r.loader, decode::text)},
            Field{"file", {}, true, assign(r.file, deserialize_bundle_file)},
            Field{"needs_reinit_on_dep_reload", {}, false, assign(r.needs_reinit_on_dep_reload, decode::boolean)},
        };
    });
}

Result<RawBundlePlugin> decode_plugin(const toml::Value& v) {
    return record_of<RawBundlePlugin>(v, "RawBundlePlugin", [](auto& r) {
        return std::array{
            Field{"name", {}, true, assign(r.name, decode::text)},
            Field{"implements", {}, false, assign(r.implements, list_of<std::string>(decode::text))},
            Field{"optional", {}, false, assign(r.optional, list_of<std::string>(decode::text))},
        };
    });
}

// kind and bundle are not checked against each other here; the bundle reader uses bundle only when
// kind is "bundle".
Result<RawDependency> decode_dependency(const toml::Value& v) {
    return record_of<RawDependency>(v, "RawDependency", [](auto& r) {
        return std::array{
            Field{"kind", {}, true, assign(r.kind, decode::text)},
            Field{"contract", {}, true, assign(r.contract, decode::text)},
            Field{"min_version", {}, true, assign(r.min_version, decode::text)},
            Field{"bundle", {}, false, assign(r.bundle, decode::text)},
        };
    });
}

// A table whose every value is a table of strings; a datetime (offered as a
// one-entry table holding no table) never fits.
std::optional<RawBundleFile::Platforms> as_platforms(const toml::Value& v) {
    if (v.kind != toml::Kind::Table) return std::nullopt;
    RawBundleFile::Platforms out;
    for (const auto& os : v.table) {
        if (os.value->kind != toml::Kind::Table) return std::nullopt;
        // The operating-system entry is created before its architectures are read, so an empty
        // sub-table still yields an empty architecture map.
        auto& arches = out[os.key];
        for (const auto& arch : os.value->table) {
            // One non-string architecture value rejects the whole table, not just that entry.
            if (arch.value->kind != toml::Kind::String) return std::nullopt;
            arches.emplace(arch.key, arch.value->string);
        }
    }
    return out;
}

}  // namespace

// A string is tried first; anything else must be a table of string tables.
decode::Result<RawBundleFile> deserialize_bundle_file(const toml::Value& value) {
    RawBundleFile out;
    if (value.kind == toml::Kind::String) {
        out.value.emplace<RawBundleFile::Flat>(value.string);
        return out;
    }
    if (auto platforms = as_platforms(value)) {
        out.value.emplace<RawBundleFile::Platforms>(std::move(*platforms));
        return out;
    }
    // No range of its own: the record points it at the `file` value.
    return std::unexpected(
        decode::Failure{"data did not match any variant of untagged enum RawBundleFile", std::nullopt, {}});
}

// Only `bundle` is required; a missing plugin or dependency array leaves an empty vector.
decode::Result<RawBundleSchema> deserialize_bundle_schema(const toml::Value& root) {
    return record_of<RawBundleSchema>(root, "RawBundleSchema", [](auto& r) {
        return std::array{
            Field{"bundle", {}, true, assign(r.bundle, decode_meta)},
            Field{"plugin", {}, false, assign(r.plugin, list_of<RawBundlePlugin>(decode_plugin))},
            Field{"dependency", {}, false, assign(r.dependency, list_of<RawDependency>(decode_dependency))},
        };
    });
}

}  // namespace quill
