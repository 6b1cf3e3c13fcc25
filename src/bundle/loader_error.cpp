/*
 * Turns a LoaderError into its message text. Formatter has one call operator for each alternative
 * of LoaderErrorKind, and format_loader_error picks one with std::visit. Strings that come from
 * manifests or loaders go through display_text, and filesystem paths through fs::display_path,
 * before they reach the message.
 */
#include "bundle/loader_error.hpp"

#include <fmt/format.h>

#include "bundle/version_strings.hpp"
#include "platform/fs/path_text.hpp"
#include "platform/text/display_text.hpp"

namespace quill {

namespace {

// std::visit needs an overload for every alternative, so a new kind in LoaderErrorKind fails to
// compile until an operator is added here.
struct Formatter {
    std::string operator()(const lerr::InitFailed& e) const {
        return fmt::format("init failed for bundle `{}`: {}", display_text(e.bundle), e.message);
    }
    std::string operator()(const lerr::ManifestParse& e) const {
        return fmt::format("manifest parse error for `{}`: {}", display_text(e.path), e.message);
    }
    std::string operator()(const lerr::DuplicateLoader& e) const {
        return fmt::format("duplicate loader \"{}\": a loader with this name is already registered",
                           display_text(e.loader));
    }
    std::string operator()(const lerr::LoaderNotRegistered& e) const {
        // Positional arguments let {1} appear twice. For bundle "app" and loader "lua", the hint
        // reads "Add quillmar_lua as a dependency".
        return fmt::format(
            "bundle \"{0}\" declares loader \"{1}\" but no loader is registered for \"{1}\".\n"
            "Add quillmar_{1} as a dependency and register the loader at init.",
            display_text(e.bundle), display_text(e.loader));
    }
    std::string operator()(const lerr::InitSymbolMissing& e) const {
        return fmt::format("init symbol missing in assembly `{}`: expected `[UnmanagedCallersOnly] quillmar_init`",
                           display_text(e.assembly));
    }
    std::string operator()(const lerr::BundleReadFailed& e) const {
        // The nested IoError provides its own display text, which is appended unchanged.
        return fmt::format("failed to read bundle at `{}`: {}", display_text(e.path), e.error.display());
    }
    std::string operator()(const lerr::VersionMismatch& e) const {
        // Versions are printed through format_version, so required and found use the same
        // notation.
        return fmt::format("version mismatch for contract `{}`: required={}, found={}", display_text(e.contract),
                           format_version(e.required), format_version(e.found));
    }
    std::string operator()(const lerr::FunctionCountMismatch& e) const {
        return fmt::format("function count mismatch for contract `{}`: expected={}, found={}", display_text(e.contract),
                           e.expected, e.found);
    }
    std::string operator()(const lerr::BundleNotADirectory& e) const {
        // This kind holds a std::filesystem::path, not a string, so it uses fs::display_path
        // rather than display_text.
        return fmt::format("bundle path is not a directory: `{}`", fs::display_path(e.path));
    }
    std::string operator()(const lerr::EmptyFile& e) const {
        return fmt::format("bundle \"{}\" manifest.toml has an empty or missing `file` field", display_text(e.bundle));
    }
    std::string operator()(const lerr::UnsupportedSourceKind& e) const {
        return fmt::format("loader `{}` does not support bundle source kind `{}` (bundle `{}`)", display_text(e.loader),
                           display_text(e.source_kind), display_text(e.bundle));
    }
    std::string operator()(const lerr::NonUtf8Source& e) const {
        return fmt::format(
            "loader `{}` received non-UTF-8 source bytes for bundle `{}`: {} sources must be valid UTF-8 text",
            display_text(e.loader), display_text(e.bundle), display_text(e.language));
    }
    std::string operator()(const lerr::BundleIdTampered& e) const {
        // {:#x} prints hex with a 0x prefix; for example, an id of 255 shows as 0xff.
        return fmt::format("bundle \"{}\" tampered with bundle_id: expected={:#x}, found={:#x}", display_text(e.bundle),
                           e.expected, e.found);
    }
    std::string operator()(const lerr::HotReloadUnsupported& e) const {
        return fmt::format("loader `{}` does not support hot-reload", display_text(e.loader));
    }
    std::string operator()(const lerr::PathEscape& e) const {
        return fmt::format(
            "bundle `{}` artifact `{}` resolves outside the bundle directory (path traversal or symlink escape)",
            display_text(e.bundle), display_text(e.artifact));
    }
    std::string operator()(const lerr::Unsigned& e) const {
        return fmt::format("bundle `{}` is not signed and signature_policy is Required", display_text(e.bundle));
    }
    std::string operator()(const lerr::SignatureInvalid& e) const {
        // e.message is inserted as it stands, without display_text.
        return fmt::format("signature verification failed for bundle `{}`: {}", display_text(e.bundle), e.message);
    }
    std::string operator()(const lerr::UntrustedKey& e) const {
        return fmt::format(
            "bundle `{}` is signed by a key that is not in the host's trusted-key allowlist "
            "(signature_policy=Required with key pinning)",
            display_text(e.bundle));
    }
    std::string operator()(const lerr::MalformedTrustedKey& e) const {
        return fmt::format("host trusted-key allowlist contains a malformed Ed25519 key for bundle `{}`: {}",
                           display_text(e.bundle), e.message);
    }
};

}  // namespace

// The variant is visited directly, so the result depends only on which alternative `kind` holds.
std::string format_loader_error(const LoaderError& e) { return std::visit(Formatter{}, e.kind); }

}  // namespace quill
