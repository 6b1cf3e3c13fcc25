/*
 * Signs and verifies with libsodium, and checks point encodings with OpenSSL big-number
 * arithmetic. sign and public_key_from_seed each expand the seed into a full libsodium secret key,
 * use it once and wipe it. verify_strict checks the S half of the signature against the group
 * order, byte by byte, before handing the rest to libsodium. Every function that calls libsodium
 * runs ensure_ready first. point_decodes uses only OpenSSL and does not.
 */
#include "bundle/ed25519.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/bn.h>
#include <sodium.h>

namespace quill::ed25519 {

namespace {

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// One deleter overloads for both BIGNUM and BN_CTX, so Bn and the context pointer share it.
struct BnDeleter {
    void operator()(BIGNUM* b) const { BN_free(b); }
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Bn bn() { return Bn(BN_new()); }

// Bytes are read little-endian; a null Bn means allocation failed, and every caller tests each Bn
// before using it.
Bn bn_from_le(std::span<const std::uint8_t> bytes) { return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)); }

Bn bn_word(BN_ULONG w) {
    Bn b = bn();
    if (b) BN_set_word(b.get(), w);
    return b;
}

// x^2 * v == target (mod p)?
bool square_times_equals(const BIGNUM* x, const BIGNUM* v, const BIGNUM* target, const BIGNUM* p, BN_CTX* ctx) {
    // Both steps reduce mod p, so the comparison only holds when `target` is already in [0, p); u
    // and minus_u come from BN_mod_sub, so they are.
    Bn t = bn();
    if (!t || !BN_mod_sqr(t.get(), x, p, ctx) || !BN_mod_mul(t.get(), t.get(), v, p, ctx)) return false;
    return BN_cmp(t.get(), target) == 0;
}

// The decoding itself; false also when the arithmetic library fails, which
// then reads as a key that does not decode rather than as a valid one.
bool decode_point(const PublicKeyBytes& encoded) {
    std::unique_ptr<BN_CTX, BnDeleter> ctx(BN_CTX_new());
    if (!ctx) return false;
    // The top bit of byte 31 is the sign of x, and the other 255 bits are y; for example, 0x85
    // there gives x_sign true and a y top byte of 0x05.
    const bool x_sign = (encoded[31] & 0x80) != 0;
    PublicKeyBytes y_bytes = encoded;
    y_bytes[31] &= 0x7F;

    // p = 2^255 - 19
    Bn p = bn_word(1), nineteen = bn_word(19);
    if (!p || !nineteen || !BN_lshift(p.get(), p.get(), 255) || !BN_sub(p.get(), p.get(), nineteen.get())) return false;

    Bn y = bn_from_le(y_bytes);
    // A y at or above p is a non-canonical encoding and is refused.
    if (!y || BN_cmp(y.get(), p.get()) >= 0) return false;

    // d = -121665 / 121666 (mod p)
    Bn d = bn(), num = bn_word(121665), den = bn_word(121666);
    // den is replaced in place by its inverse mod p, and num then becomes p - 121665, which is
    // -121665 mod p.
    if (!d || !num || !den || !BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get())) return false;
    if (!BN_sub(num.get(), p.get(), num.get()) || !BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get()))
        return false;

    // u = y^2 - 1, v = d*y^2 + 1
    Bn one = bn_word(1), y2 = bn(), u = bn(), v = bn();
    if (!one || !y2 || !u || !v || !BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) ||
        !BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()))
        return false;

    // Candidate root x = u * v^3 * (u * v^7)^((p-5)/8)
    Bn v3 = bn(), v7 = bn(), t = bn(), e = bn(), x = bn(), three = bn_word(3), seven = bn_word(7), five = bn_word(5);
    if (!v3 || !v7 || !t || !e || !x || !three || !seven || !five) return false;
    // e is (p-5)/8, formed by subtraction and a right shift of 3.
    if (!BN_mod_exp(v3.get(), v.get(), three.get(), p.get(), ctx.get()) ||
        !BN_mod_exp(v7.get(), v.get(), seven.get(), p.get(), ctx.get()) ||
        !BN_mod_mul(t.get(), u.get(), v7.get(), p.get(), ctx.get()) || !BN_sub(e.get(), p.get(), five.get()) ||
        !BN_rshift(e.get(), e.get(), 3) || !BN_mod_exp(t.get(), t.get(), e.get(), p.get(), ctx.get()) ||
        !BN_mod_mul(x.get(), u.get(), v3.get(), p.get(), ctx.get()) ||
        !BN_mod_mul(x.get(), x.get(), t.get(), p.get(), ctx.get()))
        return false;

    Bn minus_u = bn();
    if (!minus_u || !BN_mod_sub(minus_u.get(), p.get(), u.get(), p.get(), ctx.get())) return false;
    // If x^2·v equals u, x is a root. If it equals -u, multiplying by a square root of -1 repairs
    // it. If it equals neither, y has no x and the key does not decode.
    if (!square_times_equals(x.get(), v.get(), u.get(), p.get(), ctx.get())) {
        if (!square_times_equals(x.get(), v.get(), minus_u.get(), p.get(), ctx.get())) return false;
        // x *= 2^((p-1)/4), a square root of -1
        Bn two = bn_word(2), sqrt_m1 = bn();
        // e is reused here, now holding (p-1)/4.
        if (!two || !sqrt_m1 || !BN_sub(e.get(), p.get(), one.get()) || !BN_rshift(e.get(), e.get(), 2) ||
            !BN_mod_exp(sqrt_m1.get(), two.get(), e.get(), p.get(), ctx.get()) ||
            !BN_mod_mul(x.get(), x.get(), sqrt_m1.get(), p.get(), ctx.get()))
            return false;
    }
    // x = 0 has no negative, so a sign bit there is not a valid encoding.
    return !(BN_is_zero(x.get()) && x_sign);
}

}  // namespace

// The function-local static runs sodium_init once even with concurrent callers; on failure the
// process exits with status 1.
void ensure_ready() {
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::fputs("error: the Ed25519 library (libsodium) could not be initialised\n", stderr);
            std::exit(1);
        }
        return true;
    }();
    (void)ready;
}

PublicKeyBytes public_key_from_seed(const Seed& seed) {
    ensure_ready();
    PublicKeyBytes pk{};
    // The expanded secret key lives only on the stack and is wiped with sodium_memzero before
    // returning.
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    sodium_memzero(sk.data(), sk.size());
    return pk;
}

SignatureBytes sign(const Seed& seed, std::span<const std::uint8_t> message) {
    ensure_ready();
    PublicKeyBytes pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    SignatureBytes sig{};
    // No signature length is asked for, as a detached signature always fills all 64 bytes.
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
    sodium_memzero(sk.data(), sk.size());
    return sig;
}

// ensure_ready is not called here, since this check uses only OpenSSL.
bool point_decodes(const PublicKeyBytes& encoded) { return decode_point(encoded); }

bool scalar_is_canonical(std::span<const std::uint8_t, 32> s) {
    // The bytes are compared from the most significant one (index 31) downward, and the first
    // difference decides; for example, s[31] = 0x11 is above kGroupOrder[31] = 0x10, so the result
    // is false at once.
    for (std::size_t i = 32; i-- > 0;) {
        if (s[i] < kGroupOrder[i]) return true;
        if (s[i] > kGroupOrder[i]) return false;
    }
    return false;  // equal to L
}

std::expected<void, std::string_view> verify_strict(const PublicKeyBytes& public_key,
                                                    std::span<const std::uint8_t> message,
                                                    const SignatureBytes& signature) {
    ensure_ready();
    // S is bytes 32 to 63 of the signature. Checking it here makes an S at or above L report
    // kErrorScalar rather than the equation text.
    if (!scalar_is_canonical(std::span<const std::uint8_t, 32>(signature.data() + 32, 32)))
        return std::unexpected(kErrorScalar);
    // libsodium's check is the strict one: it rejects small-order R and public
    // keys and R that does not decode; all of those read as a failed equation.
    if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) != 0)
        return std::unexpected(kErrorEquation);
    return {};
}

}  // namespace quill::ed25519
