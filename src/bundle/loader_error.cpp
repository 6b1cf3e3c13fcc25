#include "bundle/loader_error.hpp"

#include <fmt/format.h>

#include "bundle/version_strings.hpp"
#include "platform/fs/path_text.hpp"

namespace quill {

namespace {

struct Formatter {
    std::string operator()(const lerr::InitFailed& e) const {
        return fmt::format("init failed for bundle `{}`: {}", e.bundle, e.message);
    }
    std::string operator()(const lerr::ManifestParse& e) const {
        return fmt::format("manifest parse error for `{}`: {}", e.path, e.message);
    }
    std::string operator()(const lerr::DuplicateLoader& e) const {
        return fmt::format("duplicate loader \"{}\": a loader with this name is already registered", e.loader);
    }
    std::string operator()(const lerr::LoaderNotRegistered& e) const {
        return fmt::format(
            "bundle \"{0}\" declares loader \"{1}\" but no loader is registered for \"{1}\".\n"
            "Add quillmar_{1} as a dependency and register the loader at init.",
            e.bundle, e.loader);
    }
    std::string operator()(const lerr::InitSymbolMissing& e) const {
        return fmt::format("init symbol missing in assembly `{}`: expected `[UnmanagedCallersOnly] quillmar_init`",
                           e.assembly);
    }
    std::string operator()(const lerr::BundleReadFailed& e) const {
        return fmt::format("failed to read bundle at `{}`: {}", e.path, e.error.display());
    }
    std::string operator()(const lerr::VersionMismatch& e) const {
        return fmt::format("version mismatch for contract `{}`: required={}, found={}", e.contract,
                           format_version(e.required), format_version(e.found));
    }
    std::string operator()(const lerr::FunctionCountMismatch& e) const {
        return fmt::format("function count mismatch for contract `{}`: expected={}, found={}", e.contract,
                           e.expected, e.found);
    }
    std::string operator()(const lerr::BundleNotADirectory& e) const {
        return fmt::format("bundle path is not a directory: `{}`", fs::display_path(e.path));
    }
    std::string operator()(const lerr::EmptyFile& e) const {
        return fmt::format("bundle \"{}\" manifest.toml has an empty or missing `file` field", e.bundle);
    }
    std::string operator()(const lerr::UnsupportedSourceKind& e) const {
        return fmt::format("loader `{}` does not support bundle source kind `{}` (bundle `{}`)", e.loader,
                           e.source_kind, e.bundle);
    }
    std::string operator()(const lerr::NonUtf8Source& e) const {
        return fmt::format(
            "loader `{}` received non-UTF-8 source bytes for bundle `{}`: {} sources must be valid UTF-8 text",
            e.loader, e.bundle, e.language);
    }
    std::string operator()(const lerr::BundleIdTampered& e) const {
        return fmt::format("bundle \"{}\" tampered with bundle_id: expected={:#x}, found={:#x}", e.bundle,
                           e.expected, e.found);
    }
    std::string operator()(const lerr::HotReloadUnsupported& e) const {
        return fmt::format("loader `{}` does not support hot-reload", e.loader);
    }
    std::string operator()(const lerr::PathEscape& e) const {
        return fmt::format(
            "bundle `{}` artifact `{}` resolves outside the bundle directory (path traversal or symlink escape)",
            e.bundle, e.artifact);
    }
    std::string operator()(const lerr::Unsigned& e) const {
        return fmt::format("bundle `{}` is not signed and signature_policy is Required", e.bundle);
    }
    std::string operator()(const lerr::SignatureInvalid& e) const {
        return fmt::format("signature verification failed for bundle `{}`: {}", e.bundle, e.message);
    }
    std::string operator()(const lerr::UntrustedKey& e) const {
        return fmt::format(
            "bundle `{}` is signed by a key that is not in the host's trusted-key allowlist "
            "(signature_policy=Required with key pinning)",
            e.bundle);
    }
    std::string operator()(const lerr::MalformedTrustedKey& e) const {
        return fmt::format("host trusted-key allowlist contains a malformed Ed25519 key for bundle `{}`: {}",
                           e.bundle, e.message);
    }
};

}  // namespace

std::string format_loader_error(const LoaderError& e) { return std::visit(Formatter{}, e.kind); }

}  // namespace quill
