// Small file-system helpers shared by the readers, the writer and the bundle layer.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "error/codegen_error.hpp"

namespace quill::fs {

// The path as the user wrote it, with every invalid UTF-8 sequence replaced by U+FFFD.
std::string display_path(const std::filesystem::path& p);

// Reads a whole file. read_text also fails (with the message
// "stream did not contain valid UTF-8", no os code) when the bytes are not UTF-8.
std::expected<std::string, IoError> read_bytes(const std::filesystem::path& p);
std::expected<std::string, IoError> read_text(const std::filesystem::path& p);

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace quill::fs
