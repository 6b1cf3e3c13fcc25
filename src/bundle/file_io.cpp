#include "bundle/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fs/interrupt_cleanup.hpp"

namespace quill {

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A fresh name beside `path`; the random part keeps concurrent writers
// (and leftovers of an interrupted run) from meeting.
std::filesystem::path temporary_beside(const std::filesystem::path& path, unsigned attempt) {
    std::uint64_t nonce = 0;
    if (::getrandom(&nonce, sizeof nonce, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof nonce))
        nonce = static_cast<std::uint64_t>(::getpid()) << 20 ^ static_cast<std::uint64_t>(::time(nullptr));
    nonce += attempt;
    // A long name is cut so that the temporary one stays within NAME_MAX.
    std::string base = path.filename().string().substr(0, 200);
    std::string name = fmt::format(".{}.tmp-{:016x}", base, nonce);
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(name) : parent / name;
}

// Makes the rename itself durable; a failure here cannot undo the write, and
// the file is complete either way, so it is not reported.
void sync_parent(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    int dfd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    (void)::fsync(dfd);
    ::close(dfd);
}

int move_into_place(const std::filesystem::path& from, const std::filesystem::path& to, ExistingFile existing) {
    if (existing == ExistingFile::Replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: a hard link also refuses an
    // existing name, atomically.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

std::expected<SmallFile, IoError> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    Fd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (f.fd < 0) return std::unexpected(IoError::from_errno(errno));
    return read_small_file(f.fd, limit);
}

std::expected<SmallFile, IoError> read_small_file(int fd, std::size_t limit) {
    Fd f(fd);
    struct stat st{};
    if (::fstat(f.fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
    SmallFile out;
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) {
        out.size = static_cast<std::uint64_t>(st.st_size);
        return out;
    }
    char buf[512];
    while (out.bytes.size() <= limit) {
        std::size_t want = std::min(sizeof buf, limit + 1 - out.bytes.size());
        ssize_t n = ::read(f.fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;  // an empty pipe: nothing more to read now
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
    }
    out.size = out.bytes.size();
    if (out.size > limit) out.bytes.clear();
    return out;
}

StagedFile::~StagedFile() {
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

std::expected<void, IoError> StagedFile::stage(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                               mode_t mode, ReplacedMode replaced, ExistingFile existing,
                                               Durability durability) {
    path_ = path;
    existing_ = existing;
    durability_ = durability;
    // The rename gives the path a new inode; the permission bits of the file
    // it replaces would be lost with the old one unless carried over.
    std::optional<mode_t> kept_mode;
    struct stat current{};
    if (existing == ExistingFile::Replace && replaced == ReplacedMode::Keep && ::lstat(path.c_str(), &current) == 0 &&
        S_ISREG(current.st_mode))
        kept_mode = current.st_mode & 0777;

    std::filesystem::path tmp;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        tmp = temporary_beside(path, attempt);
        int open_error = 0;
        {
            // The temporary and its cleanup on a signal come into being together.
            fs::TerminatingSignalsHeld held;
            fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kept_mode.value_or(mode));
            if (fd >= 0) {
                cleanup_.arm(tmp);
                tmp_ = tmp;
            } else {
                open_error = errno;
            }
        }
        if (fd < 0 && (open_error != EEXIST || attempt >= 100))
            return std::unexpected(IoError::from_errno(open_error));
    }
    Fd guard(fd);
    int err = 0;
    // The umask narrowed the mode at creation; the replaced file's bits are
    // set exactly. Where the file system cannot, the narrower bits stand.
    if (kept_mode) (void)::fchmod(fd, *kept_mode);
    if (!write_all(fd, bytes) || (durability == Durability::Synced && ::fsync(fd) != 0)) err = errno;
    struct stat written{};
    if (err == 0 && ::fstat(fd, &written) == 0) inode_ = {written.st_dev, written.st_ino};
    guard.fd = -1;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        discard();
        return std::unexpected(IoError::from_errno(err));
    }
    return {};
}

std::expected<void, IoError> StagedFile::place() {
    if (const int err = move_into_place(tmp_, path_, existing_); err != 0) {
        discard();
        return std::unexpected(IoError::from_errno(err));
    }
    tmp_.clear();
    cleanup_.disarm();
    if (durability_ == Durability::Synced) sync_parent(path_);
    return {};
}

bool StagedFile::still_placed() const {
    struct stat st{};
    return ::lstat(path_.c_str(), &st) == 0 && st.st_dev == inode_.first && st.st_ino == inode_.second;
}

void StagedFile::discard() {
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    tmp_.clear();
    cleanup_.disarm();
}

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes, mode_t mode,
                                                   ReplacedMode replaced, ExistingFile existing,
                                                   Durability durability) {
    StagedFile file;
    if (auto staged = file.stage(path, bytes, mode, replaced, existing, durability); !staged) return staged;
    return file.place();
}

}  // namespace quill
