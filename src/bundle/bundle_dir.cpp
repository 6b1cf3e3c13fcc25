#include "bundle/bundle_dir.hpp"

#include <array>
#include <sys/stat.h>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bundle/loader_error.hpp"
#include "bundle/manifest_checks.hpp"
#include "bundle/manifest_reader.hpp"
#include "bundle/version_strings.hpp"
#include "platform/fs/path_text.hpp"
#include "platform/text/display_text.hpp"

namespace quill {

namespace {

struct LoaderExtensions {
    std::string_view loader;
    std::vector<std::string_view> extensions;
};

const std::array<LoaderExtensions, 5>& loader_extensions() {
    static const std::array<LoaderExtensions, 5> table{{
        {"native", {"so", "dylib", "dll"}},
        {"lua", {"lua"}},
        {"python", {"py"}},
        {"js-quickjs", {"js"}},
        {"dotnet", {"dll"}},
    }};
    return table;
}

bool is_existing_directory(const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_existing_regular_file(const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The extension of the last component: the text after its last "."; none
// (empty) for "..", for a name whose only "." leads it, or for no dot.
std::string_view file_extension(std::string_view file) {
    while (!file.empty() && file.back() == '/') file.remove_suffix(1);
    std::string_view name = file.substr(file.rfind('/') + 1);
    if (name.empty() || name == "..") return {};
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// A `file` that is absolute or climbs with ".." names something outside the
// bundle, which the bundle's signature would then not cover.
bool escapes_lexically(const std::filesystem::path& file) {
    if (file.has_root_path()) return true;
    for (const auto& part : file)
        if (part == "..") return true;
    return false;
}

// After links are resolved, the artifact must still lie inside the bundle.
bool resolves_inside(const std::filesystem::path& artifact, const std::filesystem::path& dir) {
    std::error_code ec;
    auto real_dir = std::filesystem::canonical(dir, ec);
    if (ec) return false;
    auto real_artifact = std::filesystem::canonical(artifact, ec);
    if (ec) return false;
    auto a = real_artifact.begin();
    for (auto d = real_dir.begin(); d != real_dir.end(); ++d, ++a) {
        if (d->empty()) continue;
        if (a == real_artifact.end() || *a != *d) return false;
    }
    return a != real_artifact.end();
}

CodegenError manifest_failure(const LoaderError& e) {
    // A parse error's rendering ends its last line itself; the message is
    // printed with a line feed of its own.
    std::string message = format_loader_error(e);
    if (message.ends_with('\n')) message.pop_back();
    return validation_failed(fmt::format("manifest.toml: {}", message));
}

}  // namespace

std::string dot_extension(std::string_view extension) { return fmt::format(".{}", extension); }

std::expected<void, CodegenError> validate_bundle_dir(const std::filesystem::path& dir) {
    if (!is_existing_directory(dir))
        return std::unexpected(validation_failed(
            fmt::format("bundle dir `{}` does not exist or is not a directory", fs::display_path(dir))));

    auto manifest = load_manifest(dir);
    if (!manifest) return std::unexpected(manifest_failure(manifest.error()));
    if (auto checked = validate_manifest(*manifest); !checked) return std::unexpected(manifest_failure(checked.error()));

    if (!manifest->version.empty() && !parse_manifest_version(manifest->version))
        return std::unexpected(validation_failed(
            fmt::format("manifest.toml: field `version` = \"{}\" is not a valid version (expected major.minor[.patch])",
                        display_text(manifest->version))));

    const std::string& file = manifest->file;
    // A TOML string may hold a NUL, but no file name can: the system would
    // look for the name cut short at it while the extension check saw the
    // whole text, and pass an artifact that can never exist under that name.
    if (file.find('\0') != std::string::npos)
        return std::unexpected(validation_failed(
            "manifest.toml: field `file` for this platform holds a NUL byte, which no file name can hold"));
    const std::filesystem::path file_path(file);
    auto path_escape = [&] { return manifest_failure(lerr::PathEscape{manifest->name, file}); };
    if (escapes_lexically(file_path)) return std::unexpected(path_escape());
    std::filesystem::path artifact = dir / file_path;
    if (!is_existing_regular_file(artifact))
        return std::unexpected(validation_failed(fmt::format(
            "manifest.toml: field `file` resolves to \"{}\" for this platform, but `{}` does not exist in the "
            "bundle dir",
            display_text(file), fs::display_path(artifact))));
    if (!resolves_inside(artifact, dir)) return std::unexpected(path_escape());

    std::string_view extension = file_extension(file);
    const LoaderExtensions* entry = nullptr;
    for (const auto& candidate : loader_extensions())
        if (candidate.loader == manifest->loader) entry = &candidate;
    if (entry == nullptr) return std::unexpected(CodegenError(err::UnsupportedLanguage{manifest->loader}));
    for (auto allowed : entry->extensions)
        if (allowed == extension) return {};

    std::vector<std::string> expected;
    for (auto allowed : entry->extensions) expected.push_back(dot_extension(allowed));
    return std::unexpected(validation_failed(fmt::format(
        "manifest.toml: field `file` = \"{}\" has extension `.{}`, which is not valid for loader `{}` (expected one "
        "of: {})",
        display_text(file), display_text(extension), display_text(manifest->loader), fmt::join(expected, ", "))));
}

}  // namespace quill
