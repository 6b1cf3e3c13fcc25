/*
 * Builds, writes and reads the 39-byte key files. key_file_image lays out magic, type byte and
 * key; key_from_bytes checks them in reverse, both for file reads (through read_small_file) and
 * for content already in memory. Signing-key paths end in pair_from_seed, which derives the public
 * key, and verifying-key paths end in checked_public_key, which requires a decodable curve point.
 * Every local buffer that held a seed is wiped with sodium_memzero once it is no longer needed.
 * write_key_pair stages both files before either takes its name, so a write error leaves nothing
 * behind.
 */
#include "bundle/keys.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sodium.h>

#include "bundle/ed25519.hpp"
#include "platform/fs/path_text.hpp"

namespace quill {

namespace {

// Layout by offset: bytes 0 to 5 are the magic, byte 6 the type, bytes 7 to 38 the key, so 6 + 1 +
// 32 fills all kKeyFileSize bytes.
std::array<std::uint8_t, kKeyFileSize> key_file_image(std::uint8_t type, const std::array<std::uint8_t, 32>& key) {
    std::array<std::uint8_t, kKeyFileSize> image{};
    std::memcpy(image.data(), kKeyMagic.data(), kKeyMagic.size());
    image[6] = type;
    std::memcpy(image.data() + 7, key.data(), key.size());
    return image;
}

// The 32 key bytes of a key file's content, checked in the order: size,
// magic, type.
std::expected<std::array<std::uint8_t, 32>, SignError> key_from_bytes(std::string_view bytes, std::uint64_t size,
                                                                       std::uint8_t type) {
    // The size is checked before any byte is read. A file over the limit comes back from
    // read_small_file with its size but empty bytes, so a 40-byte file fails here as
    // KeyMalformed{39, 40} and the indexing below is never reached.
    if (size != kKeyFileSize) return std::unexpected(serr::KeyMalformed{kKeyFileSize, static_cast<std::size_t>(size)});
    if (bytes.substr(0, kKeyMagic.size()) != kKeyMagic) return std::unexpected(serr::KeyBadMagic{});
    // Reading index 6 is within range because size is exactly 39 here, and for both callers size
    // equals the length of the bytes.
    auto found_type = static_cast<std::uint8_t>(bytes[6]);
    if (found_type != type) return std::unexpected(serr::KeyUnsupportedType{found_type});
    std::array<std::uint8_t, 32> key{};
    std::memcpy(key.data(), bytes.data() + 7, key.size());
    return key;
}

// The same for a file, which must first be readable.
std::expected<std::array<std::uint8_t, 32>, SignError> read_key_file(const std::filesystem::path& path,
                                                                      std::uint8_t type) {
    // With the limit at the key size, a larger file is measured but never loaded.
    auto file = read_small_file(path, kKeyFileSize);
    if (!file) return std::unexpected(serr::Io{std::move(file.error()), fs::display_path(path)});
    auto key = key_from_bytes(file->bytes, file->size, type);
    // The file may hold a secret seed whatever its type byte says.
    sodium_memzero(file->bytes.data(), file->bytes.size());
    return key;
}

// The seed is taken by value, so the copy wiped here is this function's own; the caller's
// temporary holds the only other copy.
std::expected<KeyPair, SignError> pair_from_seed(std::expected<std::array<std::uint8_t, 32>, SignError> seed) {
    if (!seed) return std::unexpected(std::move(seed.error()));
    KeyPair pair = keypair_from_seed(*seed);
    sodium_memzero(seed->data(), seed->size());
    return pair;
}

std::expected<PublicKey, SignError> checked_public_key(std::expected<std::array<std::uint8_t, 32>, SignError> key) {
    if (!key) return std::unexpected(std::move(key.error()));
    // Any 32 bytes form a seed, but a public key must decode to a curve point, so a type 2 file
    // can pass the format checks and still fail here.
    if (!ed25519::point_decodes(*key))
        return std::unexpected(serr::InvalidKeyData{std::string(ed25519::kErrorDecompress)});
    return *key;
}

// Writes the message straight to stderr and exits with status 1.
[[noreturn]] void random_source_failed(int err) {
    std::fputs(fmt::format("error: the operating system's random source failed: {}\n",
                           IoError::from_errno(err).display())
                   .c_str(),
               stderr);
    std::exit(1);
}

}  // namespace

// Copies of a KeyPair are allowed, and each copy wipes its own seed when it is destroyed.
KeyPair::~KeyPair() { sodium_memzero(seed.data(), seed.size()); }

KeyPair keypair_from_seed(const std::array<std::uint8_t, 32>& seed) {
    KeyPair pair;
    pair.seed = seed;
    pair.public_key = ed25519::public_key_from_seed(seed);
    return pair;
}

KeyPair generate_keypair() {
    std::array<std::uint8_t, 32> seed{};
    std::size_t filled = 0;
    while (filled < seed.size()) {
        // With flags 0 the call blocks instead of failing when the pool is not yet ready. A short
        // read only advances `filled`, and EINTR retries the call.
        ssize_t n = ::getrandom(seed.data() + filled, seed.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            random_source_failed(errno);
        }
        filled += static_cast<std::size_t>(n);
    }
    KeyPair pair = keypair_from_seed(seed);
    sodium_memzero(seed.data(), seed.size());
    return pair;
}

std::expected<void, SignError> write_signing_key(const std::filesystem::path& path, const KeyPair& pair,
                                                 ExistingFile existing) {
    auto image = key_file_image(kKeyTypeSecretSeed, pair.seed);
    // Fixed always gives 0600, even when an earlier file at this path had wider permission bits.
    auto written = write_file_atomically(path, image, 0600, ReplacedMode::Fixed, existing);
    sodium_memzero(image.data(), image.size());
    if (!written) return std::unexpected(serr::Io{std::move(written.error()), fs::display_path(path)});
    return {};
}

std::expected<void, SignError> write_verifying_key(const std::filesystem::path& path, const PublicKey& key) {
    auto image = key_file_image(kKeyTypePublicKey, key);
    // 0666 is narrowed by the umask, and Keep carries over the bits of a verifying key being
    // replaced.
    auto written = write_file_atomically(path, image, 0666, ReplacedMode::Keep, ExistingFile::Replace);
    if (!written) return std::unexpected(serr::Io{std::move(written.error()), fs::display_path(path)});
    return {};
}

std::expected<void, SignError> write_key_pair(const std::filesystem::path& signing_path,
                                             const std::filesystem::path& verifying_path, const KeyPair& pair) {
    // Both files are staged before either is placed. An early return leaves the temporaries to the
    // StagedFile destructors, which remove them.
    StagedFile signing, verifying;
    auto secret = key_file_image(kKeyTypeSecretSeed, pair.seed);
    auto staged = signing.stage(signing_path, secret, 0600, ReplacedMode::Fixed, ExistingFile::Refuse);
    sodium_memzero(secret.data(), secret.size());
    if (!staged) return std::unexpected(serr::Io{std::move(staged.error()), fs::display_path(signing_path)});
    auto public_image = key_file_image(kKeyTypePublicKey, pair.public_key);
    staged = verifying.stage(verifying_path, public_image, 0666, ReplacedMode::Keep, ExistingFile::Replace);
    if (!staged) return std::unexpected(serr::Io{std::move(staged.error()), fs::display_path(verifying_path)});

    // Both files are complete; now they take their names. The signing key
    // goes first, since it is the one that refuses an existing file, and it
    // stays only once the verifying key stands beside it: a failure or a
    // terminating signal in between removes it again, so no run leaves a
    // secret key without its verifying key (which keygen, refusing to
    // overwrite a secret key, could then never complete).
    fs::RemovedOnInterrupt lone_signing_key;
    {
        // Signals are held so that placing the signing key and arming its removal happen as one
        // step.
        fs::TerminatingSignalsHeld held;
        auto placed = signing.place();
        if (!placed) return std::unexpected(serr::Io{std::move(placed.error()), fs::display_path(signing_path)});
        lone_signing_key.arm(signing_path);
    }
    // This hold lasts until the function returns, covering the verifying key's rename and any
    // undo.
    fs::TerminatingSignalsHeld held;
    auto placed = verifying.place();
    if (!placed) {
        // The undo unlinks only when the path still names the inode written here, so it never
        // removes a file put there by someone else.
        if (signing.still_placed()) ::unlink(signing_path.c_str());
        lone_signing_key.disarm();
        return std::unexpected(serr::Io{std::move(placed.error()), fs::display_path(verifying_path)});
    }
    // Both files stand, so the signing key is no longer alone and must not be removed.
    lone_signing_key.disarm();
    return {};
}

std::expected<KeyPair, SignError> read_signing_key(const std::filesystem::path& path) {
    return pair_from_seed(read_key_file(path, kKeyTypeSecretSeed));
}

std::expected<KeyPair, SignError> parse_signing_key(std::string_view bytes) {
    return pair_from_seed(key_from_bytes(bytes, bytes.size(), kKeyTypeSecretSeed));
}

std::expected<PublicKey, SignError> read_verifying_key(const std::filesystem::path& path) {
    return checked_public_key(read_key_file(path, kKeyTypePublicKey));
}

std::expected<PublicKey, SignError> parse_verifying_key(std::string_view bytes) {
    return checked_public_key(key_from_bytes(bytes, bytes.size(), kKeyTypePublicKey));
}

}  // namespace quill
