// Scratch directories and small file helpers for the bundle tests.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quill::testing {

// A fresh directory under the system temp dir, removed with its content.
class ScratchDir {
public:
    // The name joins two random_device draws, so concurrent tests get distinct directories;
    // create_directories raises an exception if the directory cannot be made.
    ScratchDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("quillmarc-bundle-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    // The error_code overload keeps remove_all from throwing inside a destructor; a failed cleanup
    // is ignored.
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted so two objects can never both remove the same directory.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Joins a relative path under the scratch root, which lets tests write dir / "lib/x.so".
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Creates missing parent directories first, then truncates any existing file; binary mode writes
// bytes such as NUL unchanged.
inline void write_file(const std::filesystem::path& p, std::string_view content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file; a missing file yields an empty string rather than an error.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parses two hex digits per byte; a trailing odd digit is dropped, e.g. "abc" gives the single
// byte 0xab.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Records a test failure when the hex does not decode to exactly N bytes, then copies what fits
// and leaves the rest zeroed, so a bad vector fails loudly instead of reading past the end.
template <std::size_t N>
std::array<std::uint8_t, N> hex_array(std::string_view hex) {
    auto bytes = from_hex(hex);
    std::array<std::uint8_t, N> out{};
    EXPECT_EQ(bytes.size(), N) << hex;
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

// Writes the high nibble first, in lowercase, e.g. byte 0xa5 becomes "a5", matching the form of
// the vectors.
inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace quill::testing
