/*
 * Provides case mapping, character classes and terminal display width for UTF-8 text, backed by
 * ICU. to_upper and to_lower go through map_text, which maps pure ASCII byte by byte and otherwise
 * decodes the text into UTF-16 pieces, has ICU map each piece under the root locale and encodes
 * the result back to UTF-8. The class tests pass a code point straight to ICU property queries,
 * and display_width adds up char_display_width over the decoded characters.
 */
#include "platform/unicode/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace quill::unicode {
namespace {

// The root locale: case mapping must never follow the environment.
constexpr const char* root_locale = "";

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Code points from 0x10000 on become a surrogate pair. U+1F600 minus 0x10000 is 0xF600; 0xF600 >>
// 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
void append_utf16(std::vector<UChar>& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<UChar>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<UChar>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<UChar>(0xDC00 + (cp & 0x3FF)));
    }
}

// UTF-16 produced by ICU's case mapping is well formed; a stray surrogate
// would still come out as U+FFFD rather than as invalid UTF-8.
void append_utf8_from_utf16(std::string& out, const UChar* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = s[i];
        // Two units are joined only when a high surrogate is directly followed by a low one; any
        // other unit is passed on alone.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(s[i + 1]) - 0xDC00);
            ++i;
        }
        append_utf8(out, cp);
    }
}

using IcuCaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Maps one UTF-16 run with ICU, growing the buffer once when the mapping expands.
bool map_utf16(IcuCaseMapping mapping, const std::vector<UChar>& src, std::string& out) {
    // Runs longer than INT32_MAX / 3 units are refused before their length is narrowed to int32_t.
    // Pieces from map_text stay far below that.
    if (src.size() > static_cast<std::size_t>(INT32_MAX / 3)) return false;
    const auto src_len = static_cast<int32_t>(src.size());
    // The 16 spare units let modest expansions succeed on the first call; ß upper-cased becomes
    // SS, one unit growing to two.
    std::vector<UChar> dest(src.size() + 16);
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = mapping(dest.data(), static_cast<int32_t>(dest.size()), src.data(), src_len, root_locale, &status);
    // On overflow, ICU reports the needed length in len, so the second call gets a buffer of
    // exactly that size.
    if (status == U_BUFFER_OVERFLOW_ERROR && len > 0) {
        dest.assign(static_cast<std::size_t>(len), 0);
        status = U_ZERO_ERROR;
        len = mapping(dest.data(), static_cast<int32_t>(dest.size()), src.data(), src_len, root_locale, &status);
    }
    // Returning false lets map_text keep the piece unmapped.
    if (U_FAILURE(status) || len < 0) return false;
    append_utf8_from_utf16(out, dest.data(), static_cast<std::size_t>(len));
    return true;
}

std::string map_text(std::string_view text, IcuCaseMapping mapping, char (*ascii)(char)) {
    std::string out;
    out.reserve(text.size());
    if (is_ascii(text)) {
        for (char c : text) out.push_back(ascii(c));
        return out;
    }
    // Texts too long for one ICU call (over hundreds of megabytes) are
    // mapped in pieces at character boundaries; the only context ICU uses,
    // the final-sigma rule, can then differ right at a piece boundary.
    constexpr std::size_t piece_units = std::size_t{1} << 24;
    std::vector<UChar> src;
    // A piece can end at piece_units + 1, when a surrogate pair lands on the limit, so piece_units
    // + 2 always suffices.
    src.reserve(std::min(text.size(), piece_units + 2));
    std::size_t pos = 0;
    while (pos < text.size()) {
        const DecodedChar ch = decode_char(text, pos);
        append_utf16(src, ch.code_point);
        pos += ch.length;
        // The flush happens only after whole characters, so a surrogate pair is never split
        // between pieces.
        if (src.size() >= piece_units || pos >= text.size()) {
            if (!map_utf16(mapping, src, out)) {
                // ICU failed (out of memory): keep the characters unmapped
                // rather than lose them.
                append_utf8_from_utf16(out, src.data(), src.size());
            }
            src.clear();
        }
    }
    return out;
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string to_upper(std::string_view text) { return map_text(text, u_strToUpper, ascii_upper); }

std::string to_lower(std::string_view text) { return map_text(text, u_strToLower, ascii_lower); }

std::string char_to_upper(char32_t code_point) {
    std::string utf8;
    append_utf8(utf8, code_point);
    // Goes through the text mapping, so one character can give several: U+00DF becomes "SS".
    return to_upper(utf8);
}

std::string char_to_lower(char32_t code_point) {
    std::string utf8;
    append_utf8(utf8, code_point);
    return to_lower(utf8);
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

bool is_alphabetic(char32_t cp) { return u_isUAlphabetic(static_cast<UChar32>(cp)) != 0; }

bool is_uppercase(char32_t cp) { return u_isUUppercase(static_cast<UChar32>(cp)) != 0; }

bool is_numeric(char32_t cp) {
    // Values beyond U+10FFFF are refused before the cast to UChar32. The three accepted categories
    // are decimal digits, letter numbers and other numbers.
    if (cp > 0x10FFFF) return false;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

std::size_t char_display_width(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    const auto category = static_cast<UCharCategory>(u_charType(c));
    // Combining marks and format characters take no column: U+0301 has width 0.
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) return 0;
    if (cp >= 0x1160 && cp <= 0x11FF) return 0;  // Hangul jungseong and jongseong
    const auto width = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
    // Wide and fullwidth characters such as U+4E00 take two columns; everything else, ambiguous
    // width included, takes one.
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = static_cast<unsigned char>(text[pos]);
        // Every ASCII byte counts as one column without a call to ICU, control characters
        // included.
        if (c < 0x80) {
            ++width;
            ++pos;
            continue;
        }
        const DecodedChar d = decode_char(text, pos);
        width += char_display_width(d.code_point);
        pos += d.length;
    }
    return width;
}

}  // namespace quill::unicode
