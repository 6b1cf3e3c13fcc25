// bundle.sig: a detached Ed25519 signature over the bundle digest, 103 bytes:
// "QMSIG\0", format version 1, the signer's public key, the signature (R, S).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "bundle/keys.hpp"
#include "bundle/sign_error.hpp"

namespace quill {

inline constexpr std::size_t kBundleSigSize = 103;
inline constexpr std::string_view kBundleSigMagic{"QMSIG\0", 6};
inline constexpr std::uint8_t kBundleSigVersion = 1;

struct VerifiedBundle {
    std::filesystem::path dir;  // as the caller passed it
    PublicKey public_key;       // the signer's key, read from bundle.sig
};

struct BundleSig {
    PublicKey public_key;
    std::array<std::uint8_t, 64> signature;
};

// Writes the directory's bundle.sig (atomically: never a partial file).
std::expected<void, SignError> sign_bundle(const std::filesystem::path& dir, const KeyPair& pair);

// Checks size, magic, version and that the key decodes, in that order.
std::expected<BundleSig, SignError> parse_bundle_sig(std::string_view bytes, std::string_view bundle);

// Verifies bundle.sig against the public key that it holds itself.
std::expected<VerifiedBundle, SignError> check_bundle_signature(const std::filesystem::path& dir);

// check_bundle_signature; when `trusted` is given, a valid signature by any
// other key fails with KeyNotTrusted, since anyone can re-sign a bundle.
std::expected<VerifiedBundle, SignError> verify_bundle(const std::filesystem::path& dir,
                                                       const std::optional<PublicKey>& trusted = std::nullopt);

}  // namespace quill
