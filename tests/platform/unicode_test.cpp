#include <gtest/gtest.h>

#include <unicode/uloc.h>

#include <string>

#include "platform/unicode/unicode.hpp"

namespace quill::unicode {
namespace {

TEST(Unicode, FullCaseMappingOfTexts) {
    struct Case { const char* in; const char* upper; const char* lower; };
    const Case cases[] = {
        {"", "", ""},
        {"math.calc_v2", "MATH.CALC_V2", "math.calc_v2"},
        {"straße", "STRASSE", "straße"},
        // Final sigma: only the last capital sigma of a word becomes ς.
        {"ΟΔΟΣ ΣΑ", "ΟΔΟΣ ΣΑ", "οδος σα"},
        {"ﬃx", "FFIX", "ﬃx"},
        {"İ", "İ", "i\xCC\x87"},  // root mapping, not the Turkish one
        {"ǅ", "Ǆ", "ǆ"},
        {"𐐨", "𐐀", "𐐨"},  // outside the basic plane
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    }
}

TEST(Unicode, EnvironmentLocaleDoesNotChangeMapping) {
    const std::string saved = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("tr_TR", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    const std::string upper = to_upper("iı é");
    const std::string lower = to_lower("I É");
    const std::string one = char_to_upper(U'i');
    uloc_setDefault(saved.c_str(), &status);
    EXPECT_EQ(upper, "II É");
    EXPECT_EQ(lower, "i é");
    EXPECT_EQ(one, "I");
}

TEST(Unicode, UpperCaseOfOneCharacterMayExpand) {
    EXPECT_EQ(char_to_upper(U'a'), "A");
    EXPECT_EQ(char_to_upper(U'ß'), "SS");
    EXPECT_EQ(char_to_upper(U'ŉ'), "ʼN");
    EXPECT_EQ(char_to_upper(U'ΐ'), "\u0399\u0308\u0301");  // three characters
    EXPECT_EQ(char_to_upper(U'1'), "1");
    EXPECT_EQ(char_to_lower(U'Σ'), "σ");
    EXPECT_EQ(char_to_lower(U'İ'), "i\u0307");
}

TEST(Unicode, CaseMappingReadsInvalidBytesAsReplacement) {
    // One replacement per byte that starts no character.
    EXPECT_EQ(to_upper("a\xFF" "b\xE2\x82"), "A\uFFFDB\uFFFD\uFFFD");
    EXPECT_EQ(to_lower("\xC3"), "\uFFFD");
}

TEST(Unicode, BinaryProperties) {
    // The C-style classifiers differ from these properties on exactly such
    // characters: no-break spaces, information separators, Roman numerals.
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2007',
                       U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'\u001C', U'\u001F', U'\u200B', U'\uFEFF', U'x'}) {
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
    }
    EXPECT_TRUE(is_alphabetic(U'é'));
    EXPECT_TRUE(is_alphabetic(U'Ⅻ'));
    EXPECT_FALSE(is_alphabetic(U'_'));
    EXPECT_FALSE(is_alphabetic(U'1'));
    EXPECT_TRUE(is_numeric(U'7'));
    EXPECT_TRUE(is_numeric(U'٣'));  // Nd
    EXPECT_TRUE(is_numeric(U'Ⅻ'));  // Nl
    EXPECT_TRUE(is_numeric(U'½'));  // No
    EXPECT_FALSE(is_numeric(U'x'));
    EXPECT_FALSE(is_numeric(static_cast<char32_t>(0x110000)));
    EXPECT_TRUE(is_alphanumeric(U'½'));
    EXPECT_TRUE(is_uppercase(U'A'));
    EXPECT_TRUE(is_uppercase(U'Ⅰ'));   // Other_Uppercase, general category Nl
    EXPECT_FALSE(is_uppercase(U'ǅ'));  // title case
    EXPECT_FALSE(is_uppercase(U'a'));
}

}  // namespace
}  // namespace quill::unicode
