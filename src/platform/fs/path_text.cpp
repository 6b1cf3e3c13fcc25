#include "platform/fs/path_text.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/text/display_text.hpp"
#include "platform/unicode/utf8.hpp"

namespace quill::fs {

std::string display_path(const std::filesystem::path& p) { return display_text(p.native()); }

std::string display_path_whole(const std::filesystem::path& p) { return escape_for_display(p.native()); }

namespace {

// Reads the whole regular file open at `fd` and closes it.
std::expected<std::string, IoError> read_open_file(int fd, std::size_t limit) {
    auto fail = [fd](IoError e) {
        ::close(fd);
        return std::unexpected(std::move(e));
    };
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(IoError::from_errno(errno));
    if (S_ISDIR(st.st_mode)) return fail(IoError::from_errno(EISDIR));
    // A pipe, device or socket can stall the read or never end.
    if (!S_ISREG(st.st_mode)) return fail(IoError{"not a regular file", std::nullopt});
    auto too_large = [&] {
        constexpr std::size_t mib = std::size_t{1} << 20;
        std::string bound = limit % mib == 0 ? fmt::format("{} MiB", limit / mib) : fmt::format("{} bytes", limit);
        return IoError{"file is larger than " + bound, std::nullopt};
    };
    if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(too_large());
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    // The file may grow while it is read; the bound holds for what is read.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(IoError::from_errno(errno));
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::size_t>(n) > limit) return fail(too_large());
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

std::expected<std::string, IoError> checked_text(std::expected<std::string, IoError> data) {
    if (data && !unicode::is_valid_utf8(*data))
        return std::unexpected(IoError{"stream did not contain valid UTF-8", std::nullopt});
    return data;
}

}  // namespace

std::expected<std::string, IoError> read_bytes(const std::filesystem::path& p, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; a regular file
    // reads the same with or without it.
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return read_open_file(fd, limit);
}

std::expected<std::string, IoError> read_text_inside(const std::filesystem::path& dir, const char* name,
                                                     std::size_t limit) {
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return std::unexpected(IoError::from_errno(errno));
    // Relative to the directory already open and with O_NOFOLLOW, ELOOP can
    // only mean that the name itself is a symbolic link.
    int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    const int open_error = errno;
    ::close(dir_fd);
    if (fd < 0) {
        if (open_error == ELOOP) return std::unexpected(IoError{std::string(kSymlinkRefused), std::nullopt});
        return std::unexpected(IoError::from_errno(open_error));
    }
    return checked_text(read_open_file(fd, limit));
}

std::expected<std::string, IoError> read_text(const std::filesystem::path& p, std::size_t limit) {
    return checked_text(read_bytes(p, limit));
}

}  // namespace quill::fs
