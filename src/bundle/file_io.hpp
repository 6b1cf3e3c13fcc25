// File access for key files and bundle.sig: bounded reads of small
// fixed-size files, and atomic whole-file writes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <sys/types.h>
#include <utility>

#include "platform/fs/interrupt_cleanup.hpp"

#include "error/codegen_error.hpp"

namespace quill {

// A file that should hold a few bytes: its length, and its bytes when the
// length is at most `limit`. A larger file is not read into memory, and a
// FIFO or device is read without blocking and at most limit + 1 bytes, so
// neither a huge file nor a pipe stalls or floods a key or signature check.
struct SmallFile {
    std::uint64_t size = 0;
    std::string bytes;  // the content when size <= limit
};
std::expected<SmallFile, IoError> read_small_file(const std::filesystem::path& path, std::size_t limit);
// The same from a descriptor opened with O_NONBLOCK, which it takes over and closes.
std::expected<SmallFile, IoError> read_small_file(int fd, std::size_t limit);

enum class ExistingFile { Replace, Refuse };

// The mode a write ends with where it replaces a regular file: Keep keeps
// that file's permission bits (a file someone set to 0640 stays 0640), Fixed
// gives it `mode` as a new file gets it (a secret key is 0600 whatever stood
// there before). A new file always gets `mode`, less the umask.
enum class ReplacedMode { Keep, Fixed };

// Writes `bytes` as the whole content of `path` so that no reader ever sees a
// partial file: the data goes to a new file beside it (created with `mode`,
// or the kept bits of the file it replaces, so a secret is never readable by
// others, not even for a moment), is synced, and then takes the final name.
// With Refuse an existing file at `path` fails the write with EEXIST and
// stays as it was. On failure the temporary file is removed, and a SIGINT,
// SIGTERM or SIGHUP that stops the process meanwhile removes it too. With
// Durability::Unsynced the data and the rename are left to the system's own
// write-back: a killed process still leaves the old file or the new one, and
// only a system crash can lose the new content.
enum class Durability { Synced, Unsynced };
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes, mode_t mode,
                                                   ReplacedMode replaced, ExistingFile existing,
                                                   Durability durability = Durability::Synced);

// write_file_atomically in two steps, for files that must appear together:
// stage() writes the whole content to the temporary beside `path`, place()
// gives it the final name. Until then the temporary is removed when the
// object goes away, when place() fails, or by a terminating signal.
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    std::expected<void, IoError> stage(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                       mode_t mode, ReplacedMode replaced, ExistingFile existing,
                                       Durability durability = Durability::Synced);
    std::expected<void, IoError> place();
    // After place(): whether `path` still names the file written here, so
    // that undoing the write removes nothing someone else put there since.
    bool still_placed() const;

private:
    void discard();

    std::filesystem::path path_, tmp_;
    ExistingFile existing_ = ExistingFile::Replace;
    Durability durability_ = Durability::Synced;
    std::pair<dev_t, ino_t> inode_{};
    fs::RemovedOnInterrupt cleanup_;
};

}  // namespace quill
