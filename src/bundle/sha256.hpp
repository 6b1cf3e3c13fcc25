// SHA-256 (FIPS 180-4) over OpenSSL's EVP interface. One hasher fetches the
// algorithm once and reuses its context for every hash of a run.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "error/codegen_error.hpp"

struct evp_md_st;
struct evp_md_ctx_st;

namespace quill {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False when the library could not provide SHA-256; every other call
    // then fails.
    bool ready() const { return md_ != nullptr && ctx_ != nullptr; }

    bool begin();
    bool update(std::span<const std::uint8_t> bytes);
    std::expected<Sha256Digest, IoError> finish();

    // The hash of a whole file, read in fixed-size chunks so that a file of
    // any size takes the same small amount of memory.
    std::expected<Sha256Digest, IoError> hash_file(const std::filesystem::path& path);

    // The hash of bytes in memory.
    std::expected<Sha256Digest, IoError> hash(std::span<const std::uint8_t> bytes);

private:
    evp_md_st* md_ = nullptr;
    evp_md_ctx_st* ctx_ = nullptr;
};

}  // namespace quill
