// Reads a bundle.toml, and the api.toml it names, into a model with its
// bundle part. Steps run in a fixed order; the first failure ends the read.
#include <unordered_map>
#include <utility>

#include "ir/ids.hpp"
#include "ir/naming.hpp"
#include "ir/type_ref.hpp"
#include "parser/api_reader.hpp"
#include "parser/bundle_schema.hpp"
#include "parser/names.hpp"
#include "parser/readers.hpp"
#include "platform/fs/path_text.hpp"
#include "platform/text/display_text.hpp"
#include "platform/toml/toml.hpp"

#include <fmt/format.h>

namespace quill {

namespace {

CodegenError bundle_toml_error(const toml::Error& e, std::string_view file, std::string_view source) {
    std::optional<SourceLocation> location;
    if (e.span) location = source_location(file, source, e.span->start);
    return err::TomlParse{e.message, std::move(location)};
}

std::expected<IrDependency, CodegenError> build_dependency(const RawDependency& d) {
    // A minimum version that does not parse is an error: reading it as major 0
    // would give the dependency the id of a contract nobody provides.
    auto min = parse_version(d.min_version);
    if (!min) return std::unexpected(std::move(min.error()));
    const std::uint32_t min_major = min->major;
    const std::uint64_t contract_id = guest_contract_id(d.contract, min_major);
    if (d.kind == "bundle") {
        std::string bundle = d.bundle.value_or(std::string{});
        const std::uint64_t bundle_id = fnv1a64(bundle);
        return IrDependency{IrDependency::Bundle{std::move(bundle), d.contract, bundle_id, contract_id, min_major}};
    }
    return IrDependency{IrDependency::Contract{d.contract, contract_id, min_major}};
}

// A TOML string may hold a NUL, but no file name can: the artifact could
// never be built under the name the manifest gives it.
CodegenError nul_in_file_path() {
    return validation_failed("bundle.file path contains a NUL byte, which no file name can hold");
}

// The manifest names the artifact by this path inside the assembled bundle
// directory, where the loader refuses one that is absolute or climbs out with
// "..", and a path ending in "/", "." or ".." names no file to build; none of
// these can ever become a bundle that loads, so they are refused here.
std::expected<void, CodegenError> check_file_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected(nul_in_file_path());
    bool bad = path.starts_with('/');
    std::string_view last;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        last = path.substr(start, end - start);
        if (last == "..") bad = true;
        start = end + 1;
    }
    if (last.empty() || last == ".") bad = true;
    if (!bad) return {};
    return std::unexpected(validation_failed(
        fmt::format("bundle.file path `{}` must name a file inside the bundle directory (not absolute, no `..`, "
                    "ending in a file name)",
                    display_text(path))));
}

// Native loaders pick their artifact per platform; every other loader (a
// script runtime) loads one flat file.
// Fills `out` in place: g++ 12 reports a false maybe-uninitialized when a
// variant of a string and a map travels through std::expected.
std::expected<void, CodegenError> build_file(const RawBundleFile& file, std::string_view loader, IrBundleFile& out) {
    const std::string lowered = to_lower(loader);
    const bool platform_table = lowered == "rust" || lowered == "cpp" || lowered == "native";
    if (!file.is_flat()) {
        if (!platform_table)
            return std::unexpected(validation_failed(
                fmt::format("loader '{}' requires a flat file field (file = \"path\"), not [bundle.file] table",
                            display_text(lowered))));
        IrBundleFile::Platforms map;
        for (const auto& [os, arches] : file.platforms())
            for (const auto& [arch, path] : arches) {
                if (!path.empty())
                    if (auto checked = check_file_path(path); !checked) return std::unexpected(checked.error());
                map.emplace(std::pair{os, arch}, path);
            }
        out.value.emplace<IrBundleFile::Platforms>(std::move(map));
        return {};
    }
    if (platform_table)
        return std::unexpected(validation_failed(
            fmt::format("loader '{}' requires [bundle.file] table with platform entries, not a flat file field",
                        display_text(lowered))));
    if (file.flat().empty()) return std::unexpected(validation_failed("bundle.file field is required"));
    if (auto checked = check_file_path(file.flat()); !checked) return std::unexpected(checked.error());
    out.value.emplace<std::string>(file.flat());
    return {};
}

}  // namespace

std::expected<Ir, CodegenError> parse_bundle(const std::filesystem::path& path) {
    // 1. Read.
    auto text = fs::read_text(path);
    if (!text) return std::unexpected(CodegenError(err::ReadFailed{fs::display_path(path), std::move(text.error())}));
    return parse_bundle_text(*text, path);
}

std::expected<Ir, CodegenError> parse_bundle_text(std::string_view source, const std::filesystem::path& path) {
    return parse_bundle_text(source, path, [](const std::filesystem::path& p) { return fs::read_text(p); });
}

std::expected<Ir, CodegenError> parse_bundle_text(std::string_view source, const std::filesystem::path& path,
                                                  const ReadTextFn& read_api) {
    const std::string file = fs::display_path(path);

    // 2. Decode.
    RawBundleSchema raw;
    {
        auto doc = toml::parse(source);
        if (!doc) return std::unexpected(bundle_toml_error(doc.error(), file, source));
        auto schema = deserialize_bundle_schema(*doc);
        if (!schema) return std::unexpected(bundle_toml_error(schema.error(), file, source));
        raw = std::move(*schema);
    }
    const RawBundleMeta& meta = raw.bundle;

    // 3. The API part, from the api.toml beside the bundle file.
    Ir ir;
    if (meta.api) {
        const std::filesystem::path api_path = path.parent_path() / std::filesystem::path(*meta.api);
        // A TOML string may hold a NUL; the operating system would read the
        // path only up to it, which is a different file than the one named.
        if (meta.api->find('\0') != std::string::npos)
            return std::unexpected(CodegenError(err::ReadFailed{
                fs::display_path(api_path), IoError{"file name contained an unexpected NUL byte", std::nullopt}}));
        const std::string api_file = fs::display_path(api_path);
        auto api_text = read_api(api_path);
        if (!api_text) return std::unexpected(CodegenError(err::ReadFailed{api_file, std::move(api_text.error())}));
        auto api = parse_api(*api_text, api_file);
        if (!api) return std::unexpected(std::move(api.error()));
        ir = std::move(*api);
    }

    // 4. A bundle must not be named like a plug-in contract.
    for (const auto& c : ir.plugin_contracts)
        if (c.name == meta.name) return std::unexpected(CodegenError(err::BundleNameConflict{meta.name}));

    // 5. Version.
    auto version = parse_version_at(meta.version, file, source);
    if (!version) return std::unexpected(std::move(version.error()));

    IrBundle bundle;
    bundle.name = meta.name;
    bundle.loader = meta.loader;
    bundle.version = *version;
    bundle.needs_reinit_on_dep_reload = meta.needs_reinit_on_dep_reload;

    // 6. Plug-ins, as written. Each gets identifiers of its own in the
    // generated code, derived from its name by case changes and separator
    // replacement, so two names that derive the same identifiers would make
    // one plug-in's entry points stand for the other's.
    {
        std::unordered_map<std::string, std::string_view> owners;
        for (const auto& p : raw.plugin) {
            const auto [it, inserted] = owners.emplace(name_collision_key(p.name), p.name);
            if (inserted) continue;
            if (it->second == p.name)
                return std::unexpected(
                    validation_failed(fmt::format("duplicate plug-in name `{}`", display_text(p.name))));
            return std::unexpected(validation_failed(fmt::format(
                "plug-in names `{}` and `{}` give the same identifiers in generated code: rename one of them",
                display_text(it->second), display_text(p.name))));
        }
    }
    bundle.plugins.reserve(raw.plugin.size());
    for (auto& p : raw.plugin)
        bundle.plugins.push_back(IrPlugin{std::move(p.name), std::move(p.implements), std::move(p.optional)});

    // 7. Bundle id.
    bundle.id = fnv1a64(bundle.name);

    // 8. Dependencies.
    bundle.dependencies.reserve(raw.dependency.size());
    for (const auto& d : raw.dependency) {
        auto dep = build_dependency(d);
        if (!dep) return std::unexpected(std::move(dep.error()));
        bundle.dependencies.push_back(std::move(*dep));
    }

    // 9. Loader and entry artifact.
    if (auto ok = build_file(meta.file, meta.loader, bundle.file); !ok) return std::unexpected(std::move(ok.error()));

    ir.bundle = std::move(bundle);
    return ir;
}

}  // namespace quill
