// The error value of the manifest layer. It is shared with the plug-in
// runtime's loader, so it lists the loader's kinds too; this tool raises only
// ManifestParse, EmptyFile, BundleIdTampered and PathEscape.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>

#include "error/codegen_error.hpp"
#include "ir/ir.hpp"

namespace quill {

namespace lerr {
struct InitFailed { std::string bundle, message; };
struct ManifestParse { std::string path, message; };
struct DuplicateLoader { std::string loader; };
struct LoaderNotRegistered { std::string bundle, loader; };
struct InitSymbolMissing { std::string assembly; };
struct BundleReadFailed { std::string path; IoError error; };
struct VersionMismatch { std::string contract; Version required, found; };
struct FunctionCountMismatch { std::string contract; std::uint32_t expected = 0, found = 0; };
struct BundleNotADirectory { std::filesystem::path path; };
struct EmptyFile { std::string bundle; };
struct UnsupportedSourceKind { std::string loader, source_kind, bundle; };
struct NonUtf8Source { std::string loader, bundle, language; };
struct BundleIdTampered { std::string bundle; std::uint64_t expected = 0, found = 0; };
struct HotReloadUnsupported { std::string loader; };
struct PathEscape { std::string bundle, artifact; };
struct Unsigned { std::string bundle; };
struct SignatureInvalid { std::string bundle, message; };
struct UntrustedKey { std::string bundle; };
struct MalformedTrustedKey { std::string bundle, message; };
}  // namespace lerr

// Alternatives stand in the order of the kinds (index 0 to 18).
using LoaderErrorKind = std::variant<
    lerr::InitFailed, lerr::ManifestParse, lerr::DuplicateLoader, lerr::LoaderNotRegistered,
    lerr::InitSymbolMissing, lerr::BundleReadFailed, lerr::VersionMismatch, lerr::FunctionCountMismatch,
    lerr::BundleNotADirectory, lerr::EmptyFile, lerr::UnsupportedSourceKind, lerr::NonUtf8Source,
    lerr::BundleIdTampered, lerr::HotReloadUnsupported, lerr::PathEscape, lerr::Unsigned,
    lerr::SignatureInvalid, lerr::UntrustedKey, lerr::MalformedTrustedKey>;

struct LoaderError {
    LoaderErrorKind kind;

    // Constrained to the kinds: unconstrained, the template also matches
    // std::expected<T, LoaderError> itself, and clang's check of expected's own
    // constructors then recurses into this one and fails to compile.
    template <class K>
        requires std::is_constructible_v<LoaderErrorKind, K>
    LoaderError(K k) : kind(std::move(k)) {}

    template <class K>
    bool is() const { return std::holds_alternative<K>(kind); }
    template <class K>
    const K& as() const { return std::get<K>(kind); }
};

// The message text (the error's display form).
std::string format_loader_error(const LoaderError& e);

}  // namespace quill
