// The canonical digest of a bundle directory: one SHA-256 over the sorted
// relative paths and content hashes of every file but the root bundle.sig.
// It ignores listing order, timestamps, permissions and empty directories,
// and refuses links, special files and names that are not UTF-8.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/sha256.hpp"
#include "bundle/sign_error.hpp"

namespace quill {

// 19 ASCII characters and a zero byte, the same in signer and verifier; it
// keeps a bundle digest from ever equalling a hash made for another purpose.
inline constexpr char kDigestDomainTag[20] = "QUILLMAR-BUNDLE-SIG";
static_assert(sizeof kDigestDomainTag == 20);
inline constexpr std::uint8_t kDigestFormatVersion = 0x01;

struct SignableFile {
    std::string relative_path;  // components joined with "/", valid UTF-8
    std::filesystem::path path; // the root joined with the relative path
};

// The files of `dir` and of every directory below it, in listing order.
std::expected<std::vector<SignableFile>, SignError> collect_signable_files(const std::filesystem::path& dir,
                                                                           const std::filesystem::path& root,
                                                                           std::string_view bundle);

// One relative-path component as text; NonUtf8Path (naming `full_path`) when
// it is not valid UTF-8.
std::expected<std::string, SignError> relative_path_string(const std::filesystem::path& component,
                                                           std::string_view bundle,
                                                           const std::filesystem::path& full_path);

std::expected<Sha256Digest, SignError> bundle_digest(const std::filesystem::path& dir);

}  // namespace quill
