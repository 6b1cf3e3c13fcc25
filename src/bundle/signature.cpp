#include "bundle/signature.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "bundle/bundle_digest.hpp"
#include "bundle/ed25519.hpp"
#include "bundle/file_io.hpp"
#include "platform/fs/path_text.hpp"

namespace quill {

namespace {

// An advisory lock on the bundle directory itself: a signer holds it
// exclusively from the digest walk until bundle.sig has its final name, a
// verifier shares it. Without it a second signer's digest would take in
// the first one's temporary file beside bundle.sig, and both would report
// success with one of them holding a signature that no longer verifies.
// Where the directory cannot be opened or locks are unsupported, the work
// goes on unlocked and the digest walk reports what is wrong with the path.
class BundleLock {
public:
    BundleLock(const std::filesystem::path& dir, int operation)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd_ < 0) return;
        while (::flock(fd_, operation) != 0 && errno == EINTR) {
        }
    }
    ~BundleLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    BundleLock(const BundleLock&) = delete;
    BundleLock& operator=(const BundleLock&) = delete;

private:
    int fd_;
};

}  // namespace

std::expected<void, SignError> sign_bundle(const std::filesystem::path& dir, const KeyPair& pair) {
    BundleLock lock(dir, LOCK_EX);
    auto digest = bundle_digest(dir);
    if (!digest) return std::unexpected(std::move(digest.error()));
    auto signature = ed25519::sign(pair.seed, *digest);

    std::array<std::uint8_t, kBundleSigSize> image{};
    std::memcpy(image.data(), kBundleSigMagic.data(), kBundleSigMagic.size());
    image[6] = kBundleSigVersion;
    std::memcpy(image.data() + 7, pair.public_key.data(), pair.public_key.size());
    std::memcpy(image.data() + 39, signature.data(), signature.size());

    std::filesystem::path sig_path = dir / "bundle.sig";
    auto written = write_file_atomically(sig_path, image, 0666, ReplacedMode::Keep, ExistingFile::Replace);
    if (!written) return std::unexpected(serr::Io{std::move(written.error()), fs::display_path(sig_path)});
    return {};
}

std::expected<BundleSig, SignError> parse_bundle_sig(std::string_view bytes, std::string_view bundle) {
    if (bytes.size() != kBundleSigSize)
        return std::unexpected(serr::SigMalformed{kBundleSigSize, bytes.size(), std::string(bundle)});
    if (bytes.substr(0, kBundleSigMagic.size()) != kBundleSigMagic)
        return std::unexpected(serr::SigBadMagic{std::string(bundle)});
    auto version = static_cast<std::uint8_t>(bytes[6]);
    if (version != kBundleSigVersion) return std::unexpected(serr::SigUnsupportedVersion{version, std::string(bundle)});
    BundleSig sig{};
    std::memcpy(sig.public_key.data(), bytes.data() + 7, sig.public_key.size());
    std::memcpy(sig.signature.data(), bytes.data() + 39, sig.signature.size());
    if (!ed25519::point_decodes(sig.public_key))
        return std::unexpected(serr::VerificationFailed{
            std::string(bundle), fmt::format("invalid verifying key: {}", ed25519::kErrorDecompress)});
    return sig;
}

std::expected<VerifiedBundle, SignError> check_bundle_signature(const std::filesystem::path& dir) {
    std::string bundle = fs::display_path(dir);
    BundleLock lock(dir, LOCK_SH);
    std::filesystem::path sig_path = dir / "bundle.sig";
    // bundle.sig is read only as a file of the bundle itself: a symbolic link
    // could name any file or device on the system, and a FIFO or device has
    // no signature to give. Opened relative to the directory and without
    // following a link, so a swap after the look cannot redirect the read.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return std::unexpected(serr::SigMissing{bundle});
    struct stat st{};
    const bool listed = ::fstatat(dir_fd, "bundle.sig", &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int fd = listed && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
                       ? ::openat(dir_fd, "bundle.sig", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                       : -1;
    const int open_error = errno;
    ::close(dir_fd);
    if (!listed) return std::unexpected(serr::SigMissing{bundle});
    if (S_ISLNK(st.st_mode)) return std::unexpected(serr::SymlinkNotAllowed{bundle, fs::display_path(sig_path)});
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return std::unexpected(serr::IrregularFile{bundle, fs::display_path(sig_path)});
    if (fd < 0 && open_error == ELOOP)  // made a link since the look
        return std::unexpected(serr::SymlinkNotAllowed{bundle, fs::display_path(sig_path)});
    if (fd < 0) return std::unexpected(serr::Io{IoError::from_errno(open_error), fs::display_path(sig_path)});
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(serr::IrregularFile{bundle, fs::display_path(sig_path)});
    }

    // Only a file of the right size is read whole; any other gets its size
    // reported without being read into memory.
    auto file = read_small_file(fd, kBundleSigSize);
    if (!file) return std::unexpected(serr::Io{std::move(file.error()), fs::display_path(sig_path)});
    if (file->size != kBundleSigSize)
        return std::unexpected(serr::SigMalformed{kBundleSigSize, static_cast<std::size_t>(file->size), bundle});
    auto sig = parse_bundle_sig(file->bytes, bundle);
    if (!sig) return std::unexpected(std::move(sig.error()));

    auto digest = bundle_digest(dir);
    if (!digest) return std::unexpected(std::move(digest.error()));
    auto verified = ed25519::verify_strict(sig->public_key, *digest, sig->signature);
    if (!verified) return std::unexpected(serr::VerificationFailed{bundle, std::string(verified.error())});
    return VerifiedBundle{dir, sig->public_key};
}

std::expected<VerifiedBundle, SignError> verify_bundle(const std::filesystem::path& dir,
                                                       const std::optional<PublicKey>& trusted) {
    auto verified = check_bundle_signature(dir);
    if (!verified) return verified;
    if (trusted && verified->public_key != *trusted)
        return std::unexpected(serr::KeyNotTrusted{fs::display_path(dir)});
    return verified;
}

}  // namespace quill
