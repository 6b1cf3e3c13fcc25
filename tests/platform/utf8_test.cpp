/*
 * Checks that decode_char reads one UTF-8 character at a byte offset and that malformed input
 * decodes to replacement_character.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/unicode/utf8.hpp"

namespace quill::unicode {
namespace {

TEST(Utf8, DecodesOneCharacterAndSurvivesInvalidBytes) {
    struct Case { std::string text; std::size_t offset; char32_t cp; std::size_t length; };
    // Offsets at or past the end expect code point 0 and length 0. Each malformed sequence expects
    // length 1, so stepping by length skips only the first bad byte.
    const Case cases[] = {
        {"a", 0, U'a', 1},
        {"é", 0, U'é', 2},
        {"x€", 1, U'€', 3},
        {"😀", 0, U'😀', 4},
        {"ab", 2, 0, 0},
        {"ab", 7, 0, 0},
        {"\x80", 0, replacement_character, 1},         // lone continuation byte
        {"\xC0\x80", 0, replacement_character, 1},     // overlong NUL
        {"\xED\xA0\x80", 0, replacement_character, 1}, // surrogate
        {"\xE2\x82", 0, replacement_character, 1},     // truncated
        {"\xF4\x90\x80\x80", 0, replacement_character, 1},  // past U+10FFFF
        {"\xFF", 0, replacement_character, 1},
    };
    for (const Case& c : cases) {
        const DecodedChar d = decode_char(c.text, c.offset);
        // Streaming c.text names the failing case in the test output.
        EXPECT_EQ(d.code_point, c.cp) << c.text;
        EXPECT_EQ(d.length, c.length) << c.text;
    }
}

}  // namespace
}  // namespace quill::unicode
