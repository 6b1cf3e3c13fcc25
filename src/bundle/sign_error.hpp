// The error value of the key-file, digest and signature layer. The layer never
// prints; the commands turn these into output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "error/codegen_error.hpp"

namespace quill {

// `bundle` is always the display text of the bundle directory as the caller
// passed it; `path` the display text of a file-system path.
namespace serr {
struct SigMissing { std::string bundle; };
struct SigBadMagic { std::string bundle; };
struct SigUnsupportedVersion { std::uint8_t version = 0; std::string bundle; };
struct SigMalformed { std::size_t expected = 0, found = 0; std::string bundle; };
struct VerificationFailed { std::string bundle, detail; };
struct KeyNotTrusted { std::string bundle; };
struct KeyBadMagic {};
struct KeyUnsupportedType { std::uint8_t key_type = 0; };
struct KeyMalformed { std::size_t expected = 0, found = 0; };
struct InvalidKeyData { std::string detail; };
struct Io { IoError error; std::string path; };
struct NotADirectory { std::string bundle; };
struct NonUtf8Path { std::string bundle, path; };
struct SymlinkNotAllowed { std::string bundle, path; };
struct IrregularFile { std::string bundle, path; };
struct OutsideRoot { std::string bundle, path; };
struct NoSignableFiles { std::string bundle; };
}  // namespace serr

// Alternatives stand in the order of the kinds (index 0 to 16).
using SignErrorKind = std::variant<
    serr::SigMissing, serr::SigBadMagic, serr::SigUnsupportedVersion, serr::SigMalformed,
    serr::VerificationFailed, serr::KeyNotTrusted, serr::KeyBadMagic, serr::KeyUnsupportedType,
    serr::KeyMalformed, serr::InvalidKeyData, serr::Io, serr::NotADirectory, serr::NonUtf8Path,
    serr::SymlinkNotAllowed, serr::IrregularFile, serr::OutsideRoot, serr::NoSignableFiles>;

struct SignError {
    SignErrorKind kind;

    // Constrained to the kinds: unconstrained, the template also matches
    // std::expected<T, SignError> itself, and clang's check of expected's own
    // constructors then recurses into this one and fails to compile.
    template <class K>
        requires std::is_constructible_v<SignErrorKind, K>
    SignError(K k) : kind(std::move(k)) {}

    template <class K>
    bool is() const { return std::holds_alternative<K>(kind); }
    template <class K>
    const K& as() const { return std::get<K>(kind); }
};

// The message text; the only way a SignError becomes text.
std::string format_sign_error(const SignError& e);

}  // namespace quill
