/*
 * Checks sign_bundle and verify_bundle on a small bundle directory. The fixture signs it with a
 * key made from a fixed seed, so the signature bytes are repeatable and can be compared.
 * bundle.sig is 103 bytes: a 7-byte header (magic, then a version byte at offset 6), the 32-byte
 * public key at 7, R at 39 and S at 71. The tests alter files or single bytes and match the
 * rendered error text. Verification is shown to check the file's length, magic and version first,
 * and to decode the key before it reads any bundle file.
 */
#include "bundle/signature.hpp"

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bundle_test_support.hpp"

namespace quill {
namespace {

using testing::ScratchDir;
using testing::from_hex;
using testing::hex_array;
using testing::read_file;
using testing::write_file;

// A fixed seed makes each signing with this key byte-for-byte the same, which the determinism
// check relies on.
KeyPair rfc_key() {
    return keypair_from_seed(hex_array<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
}

class BundleSignature : public ::testing::Test {
protected:
    // Every test starts from a two-file bundle signed by rfc_key; a failed ASSERT here stops the
    // test before its body runs.
    void SetUp() override {
        write_file(dir / "manifest.toml", "name = \"demo\"\n");
        write_file(dir / "lib/plugin.so", "\x7f" "ELF...");
        ASSERT_TRUE(sign_bundle(dir.path(), rfc_key()));
    }

    std::string bundle() const { return dir.path().string(); }
    std::string sig() const { return read_file(dir / "bundle.sig"); }
    void set_sig(const std::string& bytes) { write_file(dir / "bundle.sig", bytes); }

    // Records a failure and returns "" when verification unexpectedly succeeds, so the caller's
    // string comparison fails as well.
    std::string verify_error() {
        auto r = verify_bundle(dir.path());
        EXPECT_FALSE(r);
        return r ? "" : format_sign_error(r.error());
    }
    // The prefix verify_bundle puts on the cryptographic failures; detail is the underlying
    // message.
    std::string failed(std::string_view detail) {
        return "signature verification failed for bundle `" + bundle() + "`: " + std::string(detail);
    }

    ScratchDir dir;
};

TEST_F(BundleSignature, SignatureFileLayoutAndVerification) {
    std::string bytes = sig();
    // 103 = 7 header bytes + 32 key bytes + 64 signature bytes.
    ASSERT_EQ(bytes.size(), 103u);
    EXPECT_EQ(bytes.substr(0, 7), std::string("QMSIG\0\x01", 7));
    KeyPair key = rfc_key();
    // The embedded key is the signer's public key, copied byte for byte.
    EXPECT_EQ(bytes.substr(7, 32), std::string(reinterpret_cast<const char*>(key.public_key.data()), 32));

    auto verified = verify_bundle(dir.path());
    ASSERT_TRUE(verified) << format_sign_error(verified.error());
    EXPECT_EQ(verified->dir, dir.path());
    EXPECT_EQ(verified->public_key, key.public_key);

    // Deterministic: signing again rewrites the same bytes, and leaves no temporary file behind.
    ASSERT_TRUE(sign_bundle(dir.path(), rfc_key()));
    EXPECT_EQ(sig(), bytes);
    // Three entries: manifest.toml, lib and bundle.sig. A leftover temporary file from the rewrite
    // would make four.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);

    // Empty directories and the root signature are not part of what is signed.
    std::filesystem::create_directories(dir / "empty");
    EXPECT_TRUE(verify_bundle(dir.path()));
}

TEST_F(BundleSignature, ChangedFilesFailVerification) {
    // One change per entry: edited content, an added file, a removed file, a renamed file, and a
    // bundle.sig below the root, which is hashed like any other file.
    const std::function<void()> changes[] = {
        [&] { write_file(dir / "lib/plugin.so", "\x7f" "ELF..!"); },
        [&] { write_file(dir / "extra.txt", ""); },
        [&] { std::filesystem::remove(dir / "manifest.toml"); },
        [&] { std::filesystem::rename(dir / "lib/plugin.so", dir / "lib/plugin2.so"); },
        [&] { write_file(dir / "lib/bundle.sig", "nested signature files are ordinary files"); },
    };
    const std::string original_manifest = read_file(dir / "manifest.toml");
    // The directory is rebuilt and re-signed before each change, so every change is tested alone
    // against a valid signature.
    for (const auto& change : changes) {
        std::filesystem::remove_all(dir.path());
        write_file(dir / "manifest.toml", original_manifest);
        write_file(dir / "lib/plugin.so", "\x7f" "ELF...");
        ASSERT_TRUE(sign_bundle(dir.path(), rfc_key()));
        change();
        EXPECT_EQ(verify_error(), failed("signature error: Verification equation was not satisfied"));
    }
}

// Without a pinned key, any key embedded in bundle.sig is accepted, even after tampering and
// re-signing. Passing an expected public key rejects the others.
TEST_F(BundleSignature, ResignedByAnotherKeyVerifiesUnlessPinned) {
    KeyPair other = generate_keypair();
    write_file(dir / "lib/plugin.so", "tampered");
    ASSERT_TRUE(sign_bundle(dir.path(), other));
    auto verified = verify_bundle(dir.path());
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->public_key, other.public_key);

    auto pinned = verify_bundle(dir.path(), rfc_key().public_key);
    ASSERT_FALSE(pinned);
    EXPECT_EQ(format_sign_error(pinned.error()),
              "bundle `" + bundle() +
                  "` is signed by a key that is not in the host's trusted-key allowlist (key pinning rejected it)");
    EXPECT_TRUE(verify_bundle(dir.path(), other.public_key));
}

// Little-endian addition of the group order L to S (bytes 32..63 of the signature).
std::string with_s_plus_l(std::string sig) {
    // L in little-endian order, least significant byte first, to match how S is stored.
    auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    // 32-byte add with carry into S at offset 71 (39 + 32); any carry out of the top byte is
    // dropped.
    for (std::size_t i = 0; i < 32; ++i) {
        unsigned sum = static_cast<unsigned char>(sig[39 + 32 + i]) + order[i] + carry;
        sig[39 + 32 + i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    return sig;
}

std::string replaced(std::string sig, std::size_t offset, std::string_view hex) {
    auto bytes = from_hex(hex);
    for (std::size_t i = 0; i < bytes.size(); ++i) sig[offset + i] = static_cast<char>(bytes[i]);
    return sig;
}

TEST_F(BundleSignature, TamperedSignaturesGetTheirReason) {
    // Offsets of the public key, R and S within bundle.sig.
    constexpr std::size_t kKey = 7, kR = 39, kS = 71;
    constexpr std::string_view identity = "0100000000000000000000000000000000000000000000000000000000000000";
    constexpr std::string_view order8 = "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05";
    constexpr std::string_view zero = "0000000000000000000000000000000000000000000000000000000000000000";
    const std::string scalar = "signature error: Cannot use scalar with high-bit set";
    const std::string equation = "signature error: Verification equation was not satisfied";
    const std::string undecodable = "invalid verifying key: signature error: Cannot decompress Edwards point";

    const std::string good = sig();
    std::string flipped_r = good;
    flipped_r[kR + 5] ^= 0x10;
    std::string flipped_s = good;
    flipped_s[kS] ^= 0x01;
    std::string flipped_key = good;
    flipped_key[kKey + 3] ^= 0x01;

    // Each altered signature and the detail expected: an S at or above L, or with its top bits
    // set, hits the scalar check; altered R, S or key values that still decode hit the equation;
    // key encodings that cannot be decompressed fail as an invalid key.
    const std::pair<std::string, std::string> cases[] = {
        {with_s_plus_l(good), scalar},
        {replaced(good, kS, "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"), scalar},  // S = L
        {replaced(good, kS, std::string(64, 'f')), scalar},
        {flipped_r, equation},
        {flipped_s, equation},
        {replaced(good, kR, order8), equation},
        {replaced(good, kR, "0200000000000000000000000000000000000000000000000000000000000000"), equation},
        {replaced(good, kKey, order8), equation},
        // The classic forgery with small-order key and R and S = 0 satisfies the
        // plain equation; strict verification rejects it.
        {replaced(replaced(replaced(good, kKey, identity), kR, identity), kS, zero), equation},
        {replaced(good, kKey, "0200000000000000000000000000000000000000000000000000000000000000"), undecodable},
        {replaced(good, kKey, "0100000000000000000000000000000000000000000000000000000000000080"), undecodable},
        {replaced(good, kKey, "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), undecodable},
    };
    // The altered bytes are written over the fixture's bundle.sig, and the bundle files stay as
    // they were signed.
    for (const auto& [bytes, detail] : cases) {
        set_sig(bytes);
        EXPECT_EQ(verify_error(), failed(detail));
    }
    // A flipped key bit gives either a key that does not decode or another
    // key under which the signature does not verify.
    set_sig(flipped_key);
    std::string error = verify_error();
    // Either outcome is allowed, because the test does not fix which one a flipped bit at offset
    // 10 produces.
    EXPECT_TRUE(error == failed(equation) || error == failed(undecodable)) << error;
}

TEST_F(BundleSignature, SignatureFileErrorsInOrder) {
    // The checks run in order: length, then magic, then version. An all-'X' file of the wrong size
    // is reported by length even though its magic is also wrong.
    const std::string good = sig();
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    std::string version2 = good;
    // Offset 6 is the format version byte; the magic occupies offsets 0 to 5.
    version2[6] = 2;
    const std::pair<std::string, std::string> cases[] = {
        {std::string(102, 'X'), "bundle.sig is malformed (expected 103 bytes, found 102) in bundle `" + bundle() + "`"},
        {std::string(104, 'X'), "bundle.sig is malformed (expected 103 bytes, found 104) in bundle `" + bundle() + "`"},
        {"", "bundle.sig is malformed (expected 103 bytes, found 0) in bundle `" + bundle() + "`"},
        {bad_magic, "bundle.sig has invalid magic bytes in bundle `" + bundle() + "`"},
        {version2, "bundle.sig has unsupported format version 2 in bundle `" + bundle() + "`"},
    };
    for (const auto& [bytes, message] : cases) {
        set_sig(bytes);
        EXPECT_EQ(verify_error(), message);
    }
}

TEST_F(BundleSignature, UndecodableKeyFailsBeforeFilesAreRead) {
    // 0x02 followed by zeros at the key offset is a key that cannot be decompressed.
    set_sig(replaced(sig(), 7, "0200000000000000000000000000000000000000000000000000000000000000"));
    // If the files were hashed first, this symlink would produce a digest error instead; getting
    // the key error shows the key is decoded before any file is read.
    std::filesystem::create_symlink("/", dir / "link");  // the digest would refuse this
    EXPECT_EQ(verify_error(),
              failed("invalid verifying key: signature error: Cannot decompress Edwards point"));
}

TEST_F(BundleSignature, MissingOrUnreadableSignature) {
    // A bundle directory that does not exist is reported as a missing bundle.sig, with the joined
    // path in the message.
    EXPECT_EQ(format_sign_error(verify_bundle(dir / "nope").error()),
              "bundle.sig is missing in bundle `" + bundle() + "/nope`");
    std::filesystem::remove(dir / "bundle.sig");
    EXPECT_EQ(verify_error(), "bundle.sig is missing in bundle `" + bundle() + "`");
    std::filesystem::create_directory(dir / "bundle.sig");
    EXPECT_EQ(verify_error(),
              "I/O error on `" + bundle() + "/bundle.sig`: Is a directory (os error 21)");
    std::filesystem::remove(dir / "bundle.sig");
    // Opening a FIFO for reading blocks until a writer appears, so the test would hang if
    // verification opened it instead of checking its type first.
    ASSERT_EQ(::mkfifo((dir / "bundle.sig").c_str(), 0600), 0);
    // A pipe is refused without being opened for reading, let alone waited on.
    EXPECT_EQ(verify_error(), "irregular file (not a regular file or directory) is not allowed in a signable bundle `" +
                                  bundle() + "`: " + bundle() + "/bundle.sig");
}

// Signers racing on one bundle: each must either fail or leave a signature
// that verifies; none may count another's temporary file into its digest.
TEST_F(BundleSignature, ConcurrentSignersLeaveAVerifyingSignature) {
    // Five rounds of eight threads each, all signing the same bundle at the same time with keys
    // from eight different seeds.
    for (int round = 0; round < 5; ++round) {
        std::vector<std::thread> signers;
        std::atomic<int> failures = 0;
        for (int i = 0; i < 8; ++i)
            signers.emplace_back([&, i] {
                std::array<std::uint8_t, 32> seed{};
                // Seeds 1 to 8 in byte 0 give each thread its own key.
                seed[0] = static_cast<std::uint8_t>(i + 1);
                if (!sign_bundle(dir.path(), keypair_from_seed(seed))) ++failures;
            });
        for (auto& t : signers) t.join();
        // No signer may fail, and whichever signature was written last must verify against the
        // bundle.
        EXPECT_EQ(failures.load(), 0);
        auto verified = verify_bundle(dir.path());
        ASSERT_TRUE(verified) << format_sign_error(verified.error());
    }
}

TEST_F(BundleSignature, SignFailsOnUnwritableSignature) {
    std::filesystem::remove(dir / "bundle.sig");
    // Replacing bundle.sig cannot succeed over a non-empty directory, so signing has to report an
    // Io error naming that path.
    std::filesystem::create_directories(dir / "bundle.sig/inner");  // a non-empty directory cannot be replaced
    write_file(dir / "bundle.sig/inner/f", "x");
    auto r = sign_bundle(dir.path(), rfc_key());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<serr::Io>());
    EXPECT_TRUE(format_sign_error(r.error()).starts_with("I/O error on `" + bundle() + "/bundle.sig`: "));
}

}  // namespace
}  // namespace quill
