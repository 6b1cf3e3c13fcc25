/*
 * Renders each SignError kind as a one-line message. format_sign_error visits the kind variant
 * with SignFormatter, which has one overload per alternative. Bundle and path texts pass through
 * display_text before being placed in backquotes, and messages about a key file name no file.
 */
#include "bundle/sign_error.hpp"

#include <fmt/format.h>

#include "platform/text/display_text.hpp"

namespace quill {

namespace {

// std::visit needs an overload for every SignErrorKind alternative; a new kind without a matching
// operator() here fails to compile.
struct SignFormatter {
    std::string operator()(const serr::SigMissing& e) const {
        return fmt::format("bundle.sig is missing in bundle `{}`", display_text(e.bundle));
    }
    std::string operator()(const serr::SigBadMagic& e) const {
        return fmt::format("bundle.sig has invalid magic bytes in bundle `{}`", display_text(e.bundle));
    }
    std::string operator()(const serr::SigUnsupportedVersion& e) const {
        // The version is a uint8_t, which fmt prints as a decimal number, so a version byte of 2
        // reads as "format version 2".
        return fmt::format("bundle.sig has unsupported format version {} in bundle `{}`", e.version,
                           display_text(e.bundle));
    }
    std::string operator()(const serr::SigMalformed& e) const {
        // Both sizes come from the error itself, so the message shows the expected size next to
        // the size actually found.
        return fmt::format("bundle.sig is malformed (expected {} bytes, found {}) in bundle `{}`", e.expected, e.found,
                           display_text(e.bundle));
    }
    std::string operator()(const serr::VerificationFailed& e) const {
        return fmt::format("signature verification failed for bundle `{}`: {}", display_text(e.bundle), e.detail);
    }
    std::string operator()(const serr::KeyNotTrusted& e) const {
        return fmt::format(
            "bundle `{}` is signed by a key that is not in the host's trusted-key allowlist (key pinning rejected it)",
            display_text(e.bundle));
    }
    // This kind carries no data, so the message is fixed text.
    std::string operator()(const serr::KeyBadMagic&) const { return "key file has invalid magic bytes"; }
    std::string operator()(const serr::KeyUnsupportedType& e) const {
        // Also a uint8_t, printed as a decimal number rather than a character.
        return fmt::format("key file has unsupported key type byte {}", e.key_type);
    }
    std::string operator()(const serr::KeyMalformed& e) const {
        return fmt::format("key file is malformed (expected {} bytes, found {})", e.expected, e.found);
    }
    std::string operator()(const serr::InvalidKeyData& e) const {
        return fmt::format("invalid Ed25519 key data: {}", e.detail);
    }
    std::string operator()(const serr::Io& e) const {
        // The path comes first, followed by the IoError's own display text.
        return fmt::format("I/O error on `{}`: {}", display_text(e.path), e.error.display());
    }
    std::string operator()(const serr::NotADirectory& e) const {
        return fmt::format("bundle path `{}` is not a directory", display_text(e.bundle));
    }
    std::string operator()(const serr::NonUtf8Path& e) const {
        return fmt::format("non-UTF-8 file path in bundle `{}`: {}", display_text(e.bundle), display_text(e.path));
    }
    std::string operator()(const serr::SymlinkNotAllowed& e) const {
        return fmt::format("symlinks are not allowed in a signable bundle `{}`: {}", display_text(e.bundle),
                           display_text(e.path));
    }
    std::string operator()(const serr::IrregularFile& e) const {
        return fmt::format(
            "irregular file (not a regular file or directory) is not allowed in a signable bundle `{}`: {}",
            display_text(e.bundle), display_text(e.path));
    }
    std::string operator()(const serr::OutsideRoot& e) const {
        // Unlike the other kinds, the offending path precedes the bundle in this message.
        return fmt::format("file path `{}` is outside bundle root in bundle `{}`", display_text(e.path),
                           display_text(e.bundle));
    }
    std::string operator()(const serr::NoSignableFiles& e) const {
        return fmt::format("bundle `{}` contains no signable files", display_text(e.bundle));
    }
};

}  // namespace

// The only place where a SignError becomes text; the kinds share no common message.
std::string format_sign_error(const SignError& e) { return std::visit(SignFormatter{}, e.kind); }

}  // namespace quill
