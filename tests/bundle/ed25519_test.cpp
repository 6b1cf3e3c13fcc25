/*
 * Checks the Ed25519 code against fixed vectors: deriving the key from a seed, deterministic
 * signing, strict verification, and the two encoding checks for curve points and scalars. Every
 * input is written as hex and turned into fixed-size byte arrays by the support helpers; the
 * outputs are compared as lowercase hex.
 */
#include "bundle/ed25519.hpp"

#include <gtest/gtest.h>

#include "bundle/keys.hpp"
#include "bundle_test_support.hpp"

namespace quill {
namespace {

using testing::from_hex;
using testing::hex_array;
using testing::to_hex;

// Each field is a hex string; the message may be empty, as in the first vector.
struct Rfc8032Vector {
    std::string_view seed, public_key, message, signature;
};

// RFC 8032, section 7.1, TEST 1 to TEST 3.
constexpr Rfc8032Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(BundleEd25519, Rfc8032Vectors) {
    for (const auto& v : kVectors) {
        auto seed = hex_array<32>(v.seed);
        // The public key is derived only from the 32-byte seed, so it must match the vector byte
        // for byte.
        KeyPair pair = keypair_from_seed(seed);
        EXPECT_EQ(to_hex(pair.public_key), v.public_key);
        auto message = from_hex(v.message);
        // Signing is deterministic, so the exact signature bytes can be compared with the vector.
        auto signature = ed25519::sign(seed, message);
        EXPECT_EQ(to_hex(signature), v.signature);
        // Strict verification has to accept each genuine vector signature, and the derived public
        // key has to decode as a point.
        EXPECT_TRUE(ed25519::verify_strict(pair.public_key, message, signature).has_value());
        EXPECT_TRUE(ed25519::point_decodes(pair.public_key));
    }
}

TEST(BundleEd25519, PointDecoding) {
    const std::pair<std::string_view, bool> cases[] = {
        // small-order points decode; strict verification rejects them later
        {"0100000000000000000000000000000000000000000000000000000000000000", true},
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
        {"0000000000000000000000000000000000000000000000000000000000000000", true},
        {"0000000000000000000000000000000000000000000000000000000000000080", true},
        {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", true},
        {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", true},
        // y = 2: no x with x^2 = (y^2 - 1) / (d y^2 + 1)
        {"0200000000000000000000000000000000000000000000000000000000000000", false},
        // y = 1 gives x = 0, which has no negative: the sign bit is invalid
        {"0100000000000000000000000000000000000000000000000000000000000080", false},
        // y = p and y = p + 1: not below the field prime
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
    };
    // Decoding only checks that the encoding names a curve point; a small-order point still
    // returns true.
    for (auto [hex, decodes] : cases) EXPECT_EQ(ed25519::point_decodes(hex_array<32>(hex)), decodes) << hex;
}

TEST(BundleEd25519, CanonicalScalar) {
    const std::pair<std::string_view, bool> cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", true},
        {"ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", true},   // L - 1
        {"edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", false},  // L
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0f", true},   // 2^252 - 1
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff1f", false},
    };
    for (auto [hex, canonical] : cases) {
        auto s = hex_array<32>(hex);
        // The explicit span picks the fixed-extent 32-byte overload; the L - 1 and L pair pins the
        // exact cutoff.
        EXPECT_EQ(ed25519::scalar_is_canonical(std::span<const std::uint8_t, 32>(s)), canonical) << hex;
    }
}

}  // namespace
}  // namespace quill
