// Ed25519 key pairs and the 39-byte key files that hold them: "QMKEY\0", a
// type byte (1: secret seed, 2: public key), then the 32 key bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "bundle/file_io.hpp"
#include "bundle/sign_error.hpp"

namespace quill {

inline constexpr std::size_t kKeyFileSize = 39;
inline constexpr std::string_view kKeyMagic{"QMKEY\0", 6};
inline constexpr std::uint8_t kKeyTypeSecretSeed = 1;
inline constexpr std::uint8_t kKeyTypePublicKey = 2;

// The RFC 8032 encoding of an Ed25519 public key (the verifying key).
using PublicKey = std::array<std::uint8_t, 32>;

// The signing key: the secret seed and the public key derived from it. The
// seed is wiped from memory when the pair goes away and is never printed.
struct KeyPair {
    std::array<std::uint8_t, 32> seed{};
    PublicKey public_key{};

    KeyPair() = default;
    KeyPair(const KeyPair&) = default;
    KeyPair& operator=(const KeyPair&) = default;
    ~KeyPair();
};

// The pair of a given seed (every 32-byte value is a valid seed).
KeyPair keypair_from_seed(const std::array<std::uint8_t, 32>& seed);

// A new pair from the operating system's random source. When that source
// fails the program ends with a message: there is no safe fallback.
KeyPair generate_keypair();

// The type 1 file of the pair's seed, readable and writable by its owner only
// from its first byte. With ExistingFile::Refuse an existing file is kept.
std::expected<void, SignError> write_signing_key(const std::filesystem::path& path, const KeyPair& pair,
                                                 ExistingFile existing = ExistingFile::Replace);
// The type 2 file of a public key, with ordinary permissions.
std::expected<void, SignError> write_verifying_key(const std::filesystem::path& path, const PublicKey& key);

// Both files of a new pair, as a unit: afterwards both stand, or neither new
// file does (the signing key is removed again when the verifying key cannot
// be written, or a terminating signal ends the process between the two). An
// existing signing key is never replaced; an existing verifying key is.
std::expected<void, SignError> write_key_pair(const std::filesystem::path& signing_path,
                                             const std::filesystem::path& verifying_path, const KeyPair& pair);

// Kinds: Io, KeyMalformed, KeyBadMagic, KeyUnsupportedType (in that order).
std::expected<KeyPair, SignError> read_signing_key(const std::filesystem::path& path);

// A type 2 file, checked like a signing key; a key that is not a valid
// Ed25519 point fails with InvalidKeyData.
std::expected<PublicKey, SignError> read_verifying_key(const std::filesystem::path& path);

// The same checks over a key file's content already in memory.
std::expected<KeyPair, SignError> parse_signing_key(std::string_view bytes);
std::expected<PublicKey, SignError> parse_verifying_key(std::string_view bytes);

}  // namespace quill
