/*
 * Turns a bundle directory's manifest.toml into a BundleManifest. load_manifest reads the file
 * from inside the directory, parses it as TOML and passes the root to deserialize_manifest. That
 * function decodes each key through decode::record, with one decoder per field. The helpers below
 * adapt the decode primitives to optional fields, maps, and the per-platform `file` value, where
 * the names of the running platform select one path. Every failure comes back as ManifestParse
 * naming the manifest's display path.
 */
#include "bundle/manifest_reader.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bundle/platform_names.hpp"
#include "platform/fs/path_text.hpp"

namespace quill {

namespace {

using decode::Failure;
using decode::Result;

// A text between double quotes, escaped the way value descriptions escape it.
std::string quoted_like_description(const std::string& text) {
    // Builds a string value so decode::describe quotes and escapes exactly as other decode
    // messages do; cutting the leading "string " leaves only the quoted text.
    toml::Value v(toml::Kind::String);
    v.string = toml::Text::view_of(text);
    std::string described = decode::describe(v);  // "string \"...\""
    return described.substr(std::string_view("string ").size());
}

// Lets a std::optional field be assigned; a value of the wrong type still fails with
// decode::text's error instead of becoming empty.
Result<std::optional<std::string>> optional_text(const toml::Value& v) {
    auto r = decode::text(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<std::string>(std::move(*r));
}

// Same wrapping for the optional bundle_id.
Result<std::optional<std::uint64_t>> optional_u64(const toml::Value& v) {
    auto r = decode::u64(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<std::uint64_t>(*r);
}

// The entries of a value that stands where a table is expected, or nothing
// when it is no table. A datetime counts as a one-entry table holding its
// text under a key that nothing declares (`scratch` holds that text).
using TableView = std::vector<std::pair<std::string_view, const toml::Value*>>;
// The view's pointers refer into `v` or into `scratch`, so it is valid only while both live; each
// caller keeps its scratch as a local beside the view.
std::optional<TableView> as_table(const toml::Value& v, toml::Value& scratch) {
    TableView out;
    if (v.kind == toml::Kind::Table) {
        for (const auto& entry : v.table) out.emplace_back(entry.key, entry.value.get());
        return out;
    }
    if (v.kind == toml::Kind::Datetime) {
        scratch = toml::Value(toml::Kind::String);
        // Copying the span keeps errors about this entry pointing at the datetime's place in the
        // file.
        scratch.span = v.span;
        scratch.string = v.string;
        out.emplace_back(toml::kDatetimeKey, &scratch);
        return out;
    }
    return std::nullopt;
}

// Every value must decode as u32, and the first failing value aborts the whole map; emplace keeps
// the first entry if a key repeats.
Result<std::map<std::string, std::uint32_t>> u32_map(const toml::Value& v) {
    toml::Value scratch;
    auto entries = as_table(v, scratch);
    if (!entries) return std::unexpected(decode::invalid_type(v, "a map"));
    std::map<std::string, std::uint32_t> out;
    for (const auto& [key, value] : *entries) {
        auto r = decode::u32(*value);
        if (!r) return std::unexpected(std::move(r.error()));
        out.emplace(key, *r);
    }
    return out;
}

// The inner level of a `file` table: `linux = { x86_64 = "lib/a.so" }` yields {"x86_64":
// "lib/a.so"} for the os key linux.
Result<std::map<std::string, std::string>> arch_table(const toml::Value& v) {
    toml::Value scratch;
    auto entries = as_table(v, scratch);
    if (!entries) return std::unexpected(decode::invalid_type(v, "a map"));
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : *entries) {
        auto path = decode::text(*value);
        if (!path) return std::unexpected(std::move(path.error()));
        out.emplace(key, std::move(*path));
    }
    return out;
}

// The `file` value: a path for every platform, or a table of platforms from
// which the running platform's entry is taken.
Result<std::string> platform_file(const toml::Value& v) {
    if (v.kind == toml::Kind::String) return v.string;
    toml::Value scratch;
    auto entries = as_table(v, scratch);
    if (!entries) return std::unexpected(decode::invalid_type(v, "a string or a table with platform keys"));
    PlatformTable table;
    // Every os entry must be a valid arch table, so a malformed entry for some other platform
    // still fails the whole value.
    for (const auto& [key, value] : *entries) {
        auto arches = arch_table(*value);
        if (!arches) return std::unexpected(std::move(arches.error()));
        table.emplace(key, std::move(*arches));
    }

    // On linux x86_64 this takes file.linux.x86_64; an os present without that arch falls through
    // to the error below.
    if (auto os = table.find(std::string(kPlatformOs)); os != table.end())
        if (auto arch = os->second.find(std::string(kPlatformArch)); arch != os->second.end()) return arch->second;

    // The list comes from the sorted maps, so on windows x86_64 a table holding linux.x86_64 and
    // macos.aarch64 reports: no file entry for platform windows.x86_64, available:
    // ["linux.x86_64", "macos.aarch64"], pointing at the whole `file` value.
    std::vector<std::string> available;
    for (const auto& name : platform_entry_names(table)) available.push_back(quoted_like_description(name));
    return std::unexpected(Failure{fmt::format("no file entry for platform {}.{}, available: [{}]", kPlatformOs,
                                               kPlatformArch, fmt::join(available, ", ")),
                                   v.span,
                                   {}});
}

// Only kind, contract and min_version are marked required; the decoders write into `dep`, which is
// returned only once record succeeds.
Result<RawManifestDependency> manifest_dependency(const toml::Value& v) {
    RawManifestDependency dep;
    const std::array fields{
        decode::Field{"kind", {}, true, decode::assign(dep.kind, decode::text)},
        decode::Field{"contract", {}, true, decode::assign(dep.contract, decode::text)},
        decode::Field{"min_version", {}, true, decode::assign(dep.min_version, decode::text)},
        decode::Field{"bundle", {}, false, decode::assign(dep.bundle, optional_text)},
        decode::Field{"contract_id", {}, false, decode::assign(dep.contract_id, decode::u64)},
        decode::Field{"bundle_id", {}, false, decode::assign(dep.bundle_id, optional_u64)},
    };
    // The second text's count matches the six fields listed above and must change with them.
    auto r = decode::record(v, "struct RawManifestDependency", "struct RawManifestDependency with 6 elements", fields);
    if (!r) return std::unexpected(std::move(r.error()));
    return dep;
}

}  // namespace

// The nested maps are walked in order, so names come out sorted by os, then arch; an os with an
// empty arch table contributes nothing.
std::vector<std::string> platform_entry_names(const PlatformTable& table) {
    std::vector<std::string> names;
    for (const auto& [os, arches] : table)
        for (const auto& [arch, path] : arches) names.push_back(fmt::format("{}.{}", os, arch));
    return names;
}

// Only `loader` is marked required; the dependency list decodes each element with
// manifest_dependency.
std::expected<BundleManifest, toml::Error> deserialize_manifest(const toml::Value& root) {
    BundleManifest m;
    const std::array fields{
        decode::Field{"loader", {}, true, decode::assign(m.loader, decode::text)},
        decode::Field{"name", {}, false, decode::assign(m.name, decode::text)},
        decode::Field{"dependency", {}, false,
                      decode::assign(m.dependency, decode::list_of<RawManifestDependency>(manifest_dependency))},
        decode::Field{"id", {}, false, decode::assign(m.id, decode::u64)},
        decode::Field{"version", {}, false, decode::assign(m.version, decode::text)},
        decode::Field{"file", {}, false, decode::assign(m.file, platform_file)},
        decode::Field{"provides", {}, false, decode::assign(m.provides, decode::list_of<std::string>(decode::text))},
        decode::Field{"function_count", {}, false, decode::assign(m.function_count, u32_map)},
        decode::Field{"needs_reinit_on_dep_reload", {}, false,
                      decode::assign(m.needs_reinit_on_dep_reload, decode::boolean)},
        decode::Field{"bundle_dependencies", {}, false,
                      decode::assign(m.bundle_dependencies, decode::list_of<std::string>(decode::text))},
    };
    // The ten in the shape text matches the ten fields above.
    auto r = decode::record(root, "struct BundleManifest", "struct BundleManifest with 10 elements", fields);
    if (!r) return std::unexpected(std::move(r.error()));
    return m;
}

std::expected<BundleManifest, LoaderError> load_manifest(const std::filesystem::path& dir) {
    std::filesystem::path manifest_path = dir / "manifest.toml";
    // Computed once, so the read, parse and decode failures all name the file the same way.
    std::string path_text = fs::display_path(manifest_path);
    // Only a regular file of the bundle itself: a manifest.toml that links
    // elsewhere would have the tool read, and quote in its errors, a file
    // outside the bundle that the bundle's signature does not cover.
    auto text = fs::read_text_inside(dir, "manifest.toml");
    if (!text)
        return std::unexpected(
            lerr::ManifestParse{path_text, fmt::format("failed to read: {}", text.error().display())});
    auto doc = toml::parse(*text);
    // Both TOML failures are rendered together with the file text, so the message can refer back
    // to the source.
    if (!doc) return std::unexpected(lerr::ManifestParse{path_text, toml::render_error(doc.error(), *text)});
    auto manifest = deserialize_manifest(*doc);
    if (!manifest)
        return std::unexpected(lerr::ManifestParse{path_text, toml::render_error(manifest.error(), *text)});
    // Filled only after decoding succeeds, since deserialize_manifest leaves it unset.
    manifest->dir = dir;
    return std::move(*manifest);
}

}  // namespace quill
