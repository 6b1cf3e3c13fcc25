// The tool's one UTF-8 codec: which bytes form a character, what character
// they form, and the bytes of a character. Every reader, the display rule,
// the case mapping and the generators decode and encode through it, so all
// of them agree on what counts as well-formed.
//
// Well-formed means what the Unicode standard means: overlong forms, UTF-16
// surrogates and values above U+10FFFF are not characters. Nothing here
// fails: an invalid sequence reads as U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quill::unicode {

inline constexpr char32_t replacement_character = U'\uFFFD';

// Whether a byte continues a sequence rather than starting one.
constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The number of bytes that a sequence starting with `lead` claims (1 for an
// ASCII byte and for a byte that starts no sequence), whether or not the
// bytes that follow make it well-formed.
constexpr std::size_t lead_length(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Length of the well-formed sequence starting at text[pos] (pos < size), or
// 0 when the bytes there are not one.
std::size_t sequence_length(std::string_view text, std::size_t pos);

// One character decoded from UTF-8.
struct DecodedChar {
    char32_t code_point = 0;
    std::size_t length = 0;  // bytes consumed; 0 only at the end of the text
};

// The character that starts at byte `offset` of `text`. At or past the end
// the result has length 0. An invalid sequence gives U+FFFD and length 1.
DecodedChar decode_char(std::string_view text, std::size_t offset = 0);

// How many bytes from text[pos], where no well-formed sequence starts, are
// shown as one U+FFFD: the lead byte and the continuation bytes it claims
// that start no character themselves (at least 1).
std::size_t invalid_sequence_length(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a code point (U+FFFD for a value that is not a
// Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);

// Offset of the first byte that does not begin a well-formed sequence.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text).has_value(); }

// Number of characters in text, or nullopt when it is not well-formed.
std::optional<std::size_t> count_chars(std::string_view text);

}  // namespace quill::unicode
