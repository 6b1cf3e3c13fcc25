// UTF-8 helpers of the TOML reader: the reader validates the whole document
// once up front, so the scanner can treat every byte >= 0x80 as part of a
// well-formed character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill::toml::utf8 {

// Length of the well-formed UTF-8 sequence starting at text[pos], or 0 when the
// bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF are not well-formed).
std::size_t sequence_length(std::string_view text, std::size_t pos);

// Offset of the first byte that does not begin a well-formed sequence.
std::optional<std::size_t> first_invalid(std::string_view text);

// Number of characters in text, or nullopt when it is not well-formed.
std::optional<std::size_t> count_chars(std::string_view text);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append(std::string& out, std::uint32_t code_point);

// The text with every byte that does not begin a well-formed sequence shown
// as U+FFFD.
std::string lossy(std::string_view text);

}  // namespace quill::toml::utf8
