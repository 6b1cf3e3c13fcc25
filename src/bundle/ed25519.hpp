// Ed25519 (RFC 8032) as bundles use it: keys from a 32-byte seed,
// deterministic signing, and strict verification whose failures carry the
// fixed reason texts that bundle.sig messages show.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quill::ed25519 {

using Seed = std::array<std::uint8_t, 32>;
using PublicKeyBytes = std::array<std::uint8_t, 32>;
using SignatureBytes = std::array<std::uint8_t, 64>;

inline constexpr std::string_view kErrorDecompress = "signature error: Cannot decompress Edwards point";
inline constexpr std::string_view kErrorScalar = "signature error: Cannot use scalar with high-bit set";
inline constexpr std::string_view kErrorEquation = "signature error: Verification equation was not satisfied";

// Readies libsodium once per process; a library that cannot start ends the
// program, as no key can be made or checked without it.
void ensure_ready();

PublicKeyBytes public_key_from_seed(const Seed& seed);
SignatureBytes sign(const Seed& seed, std::span<const std::uint8_t> message);

// RFC 8032 section 5.1.3 point decoding: y below p, x recoverable from y, and
// no sign bit on x = 0.
bool point_decodes(const PublicKeyBytes& encoded);

// S (the second half of a signature) below the group order L.
bool scalar_is_canonical(std::span<const std::uint8_t, 32> s);

// Strict verification: S canonical, then the RFC 8032 equation with R and the
// public key decoded and neither of small order. The failure is one of the
// reason texts above (the key is expected to have passed point_decodes).
std::expected<void, std::string_view> verify_strict(const PublicKeyBytes& public_key,
                                                    std::span<const std::uint8_t> message,
                                                    const SignatureBytes& signature);

}  // namespace quill::ed25519
