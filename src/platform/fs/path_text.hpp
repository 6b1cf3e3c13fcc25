// Small file-system helpers shared by the readers, the writer and the bundle layer.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs/io_error.hpp"

namespace quill::fs {

// The path as the user wrote it, shown by the rule for outside text
// (display_text): escaped where it holds control or bidi characters, invalid
// UTF-8 as U+FFFD, a very long path shortened.
std::string display_path(const std::filesystem::path& p);

// The same, escaped but never cut: for the result lines ("OK: DIR"), which
// name the path the user typed and found it, so it is as long as a path can be.
std::string display_path_whole(const std::filesystem::path& p);

// The largest input file read whole: schemas, manifests and generated files
// are far smaller, and a bound keeps a huge or endless file from exhausting
// memory.
inline constexpr std::size_t kMaxInputFileSize = std::size_t{64} << 20;

// Reads a whole regular file of at most `limit` bytes. Anything else fails
// with a message and without blocking: a directory (EISDIR), a FIFO, device
// or socket ("not a regular file"), a larger file ("file is larger than N
// MiB"). read_text also fails (with the message "stream did not contain
// valid UTF-8", no os code) when the bytes are not UTF-8.
std::expected<std::string, IoError> read_bytes(const std::filesystem::path& p,
                                               std::size_t limit = kMaxInputFileSize);
std::expected<std::string, IoError> read_text(const std::filesystem::path& p,
                                              std::size_t limit = kMaxInputFileSize);

// read_text of the file `name` directly inside `dir`, only when that name
// is a regular file there: a symbolic link is refused without being
// followed, so nothing outside the directory can be read through it (the
// directory path itself may hold links). The refusal reads kSymlinkRefused.
std::expected<std::string, IoError> read_text_inside(const std::filesystem::path& dir, const char* name,
                                                     std::size_t limit = kMaxInputFileSize);
inline constexpr std::string_view kSymlinkRefused = "a symbolic link, not a regular file (links are not followed)";

}  // namespace quill::fs
