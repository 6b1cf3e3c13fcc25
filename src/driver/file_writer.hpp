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
// run, fails, or gives no usable text; formatting is best effort.
std::optional<std::string> format_rust_source(std::string_view source);

}  // namespace quill
