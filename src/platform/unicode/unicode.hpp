// A thin layer over ICU for the little Unicode the tool needs: full case
// mapping of UTF-8 texts and a few binary character properties.
//
// Case mapping always uses the root locale, never the environment's, so the
// generated names do not depend on where the tool runs (a Turkish locale
// must not turn "i" into a dotted capital I).
//
// Every function accepts any bytes: an invalid UTF-8 sequence is read as
// U+FFFD, one byte at a time (as decode_char reads it), and never makes a
// function fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Texts are read with the codec's decode_char and written with its
// append_utf8; callers of this layer use the codec through this header too.
#include "platform/unicode/utf8.hpp"

namespace quill::unicode {

// Full case mapping of a whole text (ß upper-cases to SS; a final capital
// sigma lower-cases to ς).
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// The full case mapping of one character on its own (one to three
// characters); without neighbours a capital sigma lower-cases to σ.
std::string char_to_upper(char32_t code_point);
std::string char_to_lower(char32_t code_point);

// Binary properties of the Unicode Character Database.
bool is_white_space(char32_t code_point);   // White_Space
bool is_alphabetic(char32_t code_point);    // Alphabetic
bool is_uppercase(char32_t code_point);     // Uppercase
bool is_numeric(char32_t code_point);       // general category Nd, Nl or No
inline bool is_alphanumeric(char32_t code_point) { return is_alphabetic(code_point) || is_numeric(code_point); }

// The columns a terminal gives a character: 2 for East Asian Wide and
// Fullwidth characters (CJK ideographs, kana, fullwidth forms, most emoji),
// 0 for combining marks (general category Mn, Me), format characters (Cf)
// and the Hangul vowels and finals that join the syllable before them, 1 for
// every other. Meant for text already shown by the display rule, which
// holds no control characters.
std::size_t char_display_width(char32_t code_point);
// The sum over a text, decoded as decode_char reads it.
std::size_t display_width(std::string_view text);

}  // namespace quill::unicode
