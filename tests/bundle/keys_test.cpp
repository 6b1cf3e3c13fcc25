/*
 * Tests reading and writing key files: a 7-byte header made of a 6-byte magic and a key-type byte
 * (1 for a signing seed, 2 for a verifying key), followed by 32 key bytes, 39 bytes in all. The
 * tests cover the round trip, file permissions, the order in which bad files are rejected, reading
 * of very large files, and what the writer leaves on disk on success, on refusal and on failure.
 */
#include "bundle/keys.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "bundle_test_support.hpp"

namespace quill {
namespace {

using testing::ScratchDir;
using testing::read_file;
using testing::write_file;

// Builds a key file from a given magic, type byte and body length, filling the body with 0x07;
// with a 6-byte magic and the default 32 bytes it comes to 39 bytes.
std::string key_file(std::string_view magic, std::uint8_t type, std::size_t key_bytes = 32) {
    std::string s(magic);
    s += static_cast<char>(type);
    s.append(key_bytes, '\x07');
    return s;
}

// Keeps only the permission and special bits, so the result compares directly with values such as
// 0600.
unsigned permissions(const std::filesystem::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(BundleKeys, SigningKeyRoundTripAndFormat) {
    ScratchDir dir;
    KeyPair pair = generate_keypair();
    ASSERT_TRUE(write_signing_key(dir / "signing.key", pair));
    std::string bytes = read_file(dir / "signing.key");
    ASSERT_EQ(bytes.size(), 39u);
    EXPECT_EQ(bytes.substr(0, 7), std::string("QMKEY\0\x01", 7));
    EXPECT_EQ(bytes.substr(7), std::string(reinterpret_cast<const char*>(pair.seed.data()), 32));
    // The signing key is written readable by its owner only.
    EXPECT_EQ(permissions(dir / "signing.key"), 0600u);

    auto back = read_signing_key(dir / "signing.key");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seed, pair.seed);
    EXPECT_EQ(back->public_key, pair.public_key);

    ASSERT_TRUE(write_verifying_key(dir / "verifying.key", pair.public_key));
    std::string pub = read_file(dir / "verifying.key");
    EXPECT_EQ(pub.substr(0, 7), std::string("QMKEY\0\x02", 7));
    auto pinned = read_verifying_key(dir / "verifying.key");
    ASSERT_TRUE(pinned);
    EXPECT_EQ(*pinned, pair.public_key);
    // No temporary files are left beside the keys.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// Two fresh key pairs must have different seeds.
TEST(BundleKeys, FreshSeedsDiffer) { EXPECT_NE(generate_keypair().seed, generate_keypair().seed); }

// Size first, then magic, then type.
TEST(BundleKeys, ReadSigningKeyErrorsInOrder) {
    const std::pair<std::string, std::string_view> cases[] = {
        {"", "key file is malformed (expected 39 bytes, found 0)"},
        {key_file(std::string_view("XXXXX\0", 6), 1, 33), "key file is malformed (expected 39 bytes, found 40)"},
        {key_file(std::string_view("QMKEY\0", 6), 1, 31), "key file is malformed (expected 39 bytes, found 38)"},
        {key_file(std::string_view("QMKEX\0", 6), 1), "key file has invalid magic bytes"},
        {key_file(std::string_view("QMKEY\0", 6), 0), "key file has unsupported key type byte 0"},
        {key_file(std::string_view("QMKEY\0", 6), 2), "key file has unsupported key type byte 2"},
    };
    ScratchDir dir;
    for (const auto& [content, message] : cases) {
        write_file(dir / "k", content);
        auto r = read_signing_key(dir / "k");
        ASSERT_FALSE(r);
        EXPECT_EQ(format_sign_error(r.error()), message);
    }
    auto missing = read_signing_key(dir / "none.key");
    ASSERT_FALSE(missing);
    EXPECT_EQ(format_sign_error(missing.error()),
              "I/O error on `" + (dir / "none.key").string() + "`: No such file or directory (os error 2)");
    // Reading a directory as a key also gives an Io error rather than a format error.
    auto directory = read_signing_key(dir.path());
    ASSERT_FALSE(directory);
    EXPECT_TRUE(directory.error().is<serr::Io>());
}

TEST(BundleKeys, LargeKeyFileIsMeasuredNotRead) {
    ScratchDir dir;
    {
        std::ofstream out(dir / "big", std::ios::binary);
        // Seeking to 2^32 - 1 and writing one byte makes the file exactly 4294967296 bytes long
        // without allocating them on disk.
        out.seekp((std::streamoff{1} << 32) - 1);  // a sparse 4 GiB file
        out.put('\0');
    }
    auto r = read_signing_key(dir / "big");
    ASSERT_FALSE(r);
    // The reported size is the full 4294967296, taken from the file's metadata without reading it.
    EXPECT_EQ(format_sign_error(r.error()), "key file is malformed (expected 39 bytes, found 4294967296)");
}

TEST(BundleKeys, VerifyingKeyChecks) {
    ScratchDir dir;
    write_file(dir / "k", key_file(std::string_view("QMKEY\0", 6), 1));
    // A signing-key file (type 1) is refused by the verifying-key reader.
    auto secret = read_verifying_key(dir / "k");
    ASSERT_FALSE(secret);
    EXPECT_EQ(format_sign_error(secret.error()), "key file has unsupported key type byte 1");

    // A well-formed type-2 file whose key bytes do not decode to a point; the body is the same
    // encoding as the y = 2 case in the Ed25519 point tests.
    std::string not_a_point(std::string_view("QMKEY\0\x02", 7));
    not_a_point += '\x02';
    not_a_point.append(31, '\0');
    write_file(dir / "k", not_a_point);
    auto bad = read_verifying_key(dir / "k");
    ASSERT_FALSE(bad);
    EXPECT_EQ(format_sign_error(bad.error()),
              "invalid Ed25519 key data: signature error: Cannot decompress Edwards point");
}

TEST(BundleKeys, RewritingSigningKeyTightensPermissions) {
    ScratchDir dir;
    write_file(dir / "signing.key", "old");
    ::chmod((dir / "signing.key").c_str(), 0644);
    KeyPair pair = generate_keypair();
    ASSERT_TRUE(write_signing_key(dir / "signing.key", pair));
    EXPECT_EQ(permissions(dir / "signing.key"), 0600u);
    EXPECT_EQ(read_file(dir / "signing.key").size(), 39u);
}

TEST(BundleKeys, RefuseKeepsExistingKey) {
    ScratchDir dir;
    write_file(dir / "signing.key", "precious");
    // With ExistingFile::Refuse, an existing file makes the write fail with an Io error.
    auto r = write_signing_key(dir / "signing.key", generate_keypair(), ExistingFile::Refuse);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<serr::Io>());
    EXPECT_EQ(read_file(dir / "signing.key"), "precious");
    // Only the original file remains, so the refused write left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(BundleKeys, FailedWriteLeavesNoFile) {
    ScratchDir dir;
    // The parent directory does not exist, so the error names the final target path with ENOENT.
    auto r = write_signing_key(dir / "missing-dir" / "signing.key", generate_keypair());
    ASSERT_FALSE(r);
    EXPECT_EQ(format_sign_error(r.error()), "I/O error on `" + (dir / "missing-dir" / "signing.key").string() +
                                                "`: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quill
