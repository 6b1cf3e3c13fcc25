#include "bundle/sha256.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

namespace quill {

namespace {

IoError library_failure() { return IoError{"SHA-256 computation failed in the crypto library", std::nullopt}; }

}  // namespace

Sha256::Sha256() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
}

bool Sha256::begin() { return ready() && EVP_DigestInit_ex(ctx_, md_, nullptr) == 1; }

bool Sha256::update(std::span<const std::uint8_t> bytes) {
    return ready() && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) == 1;
}

std::expected<Sha256Digest, IoError> Sha256::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    if (!ready() || EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size())
        return std::unexpected(library_failure());
    return out;
}

std::expected<Sha256Digest, IoError> Sha256::hash(std::span<const std::uint8_t> bytes) {
    if (!begin() || !update(bytes)) return std::unexpected(library_failure());
    return finish();
}

std::expected<Sha256Digest, IoError> Sha256::hash_file(const std::filesystem::path& path) {
    // O_NOFOLLOW: the bundle walk has already refused links; a link that
    // appears after the walk is refused here too instead of being followed.
    // O_NONBLOCK and the check after it: a file swapped for a FIFO or a
    // device after the walk must neither stall the open nor be read forever.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    struct stat st{};
    const int stat_error = ::fstat(fd, &st) != 0 ? errno : 0;
    if (stat_error != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(stat_error != 0 ? IoError::from_errno(stat_error)
                                               : IoError{"not a regular file", std::nullopt});
    }
    if (!begin()) {
        ::close(fd);
        return std::unexpected(library_failure());
    }
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return std::unexpected(IoError::from_errno(e));
        }
        if (n == 0) break;
        if (!update(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)))) {
            ::close(fd);
            return std::unexpected(library_failure());
        }
    }
    ::close(fd);
    return finish();
}

}  // namespace quill
