// Puts a generator's output onto disk under the output directory.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generators/generator.hpp"
#include "error/codegen_error.hpp"

namespace quill {

struct WriteCounts {
    std::size_t written = 0;
    std::size_t unchanged = 0;
};

// Writes the records in list order. Rust sources pass through rustfmt first;
// a file that already holds the text to write is left alone unless its record
// says `always_write`. The first directory or file that cannot be written ends
// the call; files written before it stay.
std::expected<WriteCounts, CodegenError> write_generated_files(const std::vector<GeneratedFile>& files,
                                                               const std::filesystem::path& out);

// rustfmt's rendering of `source`, or nothing when the formatter cannot be
// run, fails, or gives no usable text; formatting is best effort. A source
// larger than kRustPieceBytes is formatted in pieces.
std::optional<std::string> format_rust_source(std::string_view source);

inline constexpr std::size_t kRustPieceBytes = 512 * 1024;

// The same in pieces of at least `piece_bytes` (whole top-level items, cut
// where an item starts after a blank line), formatted one after the other
// and joined with one blank line; when a piece fails, the whole source is
// formatted at once instead.
std::optional<std::string> format_rust_source_in_pieces(std::string_view source, std::size_t piece_bytes);

// The offsets where a top-level item (or the comment above one) starts after
// a blank line, outside brackets, strings and comments; `use` lines are never
// split from each other. Empty when the brackets do not balance.
std::vector<std::size_t> rust_item_boundaries(std::string_view source);

}  // namespace quill
