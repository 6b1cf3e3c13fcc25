// The one rule by which outside text is shown: what is escaped, what is kept
// byte for byte, how long texts are cut.
#include <string>

#include <gtest/gtest.h>

#include "platform/text/display_text.hpp"

namespace quill {
namespace {

using namespace std::string_literals;

TEST(DisplayText, EscapesWhatCouldSteerTheTerminalAndKeepsTheRest) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"calc_bundle", "calc_bundle"},
        {"na\u00efve \u03a9\u03bc\u03ad\u03b3\u03b1 \u540d\u524d \U0001F600",
         "na\u00efve \u03a9\u03bc\u03ad\u03b3\u03b1 \u540d\u524d \U0001F600"},
        {"C:\\dir\\x \"q\" \u2026 \u200d", "C:\\dir\\x \"q\" \u2026 \u200d"},
        {"\x1b]0;pwned\x07\x1b[2J\rPASS: b1", "\\u{1b}]0;pwned\\u{7}\\u{1b}[2J\\rPASS: b1"},
        {"a\nb\tc\0d"s, "a\\nb\\tc\\0d"},
        {"\x7f\xc2\x80\xc2\x9b"
         "31m",
         "\\u{7f}\\u{80}\\u{9b}31m"},
        {"a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
        {"\u202eevil\u202a\u202c\u2066\u2069\u200e\u200f\u061c",
         "\\u{202e}evil\\u{202a}\\u{202c}\\u{2066}\\u{2069}\\u{200e}\\u{200f}\\u{61c}"},
        // Invalid UTF-8: each maximal would-be sequence is one U+FFFD.
        {"a\xff"
         "b\xe2\x82"
         "c\xed\xa0\x80",
         "a\uFFFDb\uFFFDc\uFFFD"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(display_text(text), shown) << text;
        EXPECT_EQ(escape_for_display(text), shown) << text;
    }
    EXPECT_EQ(escape_for_display("one\ntwo\x1b\n", LineFeeds::Keep), "one\ntwo\\u{1b}\n");
}

TEST(DisplayText, LongTextKeepsHeadAndTailAndSaysHowLongItWas) {
    const std::string long_name = std::string(1 << 20, 'n') + "END";
    const std::string shown = display_text(long_name);
    EXPECT_EQ(shown, std::string(180, 'n') + "\u2026" + std::string(57, 'n') + "END (shortened from 1048579 bytes)");

    // Cut at character boundaries and through escapes, never inside them;
    // bounded whatever the text holds; and the same when shown again.
    const std::string texts[] = {
        long_name,
        std::string(301, 'x'),
        std::string(70, '\x1b'),  // 70 bytes, 420 shown
        [] {
            std::string s;
            for (int i = 0; i < 5000; ++i) s += "\u540d\x1b\xff\u202e";
            return s;
        }(),
    };
    for (const auto& text : texts) {
        const std::string once = display_text(text);
        EXPECT_LE(once.size(), kMaxShownText);
        EXPECT_NE(once.find(" (shortened from " + std::to_string(text.size()) + " bytes)"), std::string::npos);
        EXPECT_EQ(escape_for_display(once), once) << "valid UTF-8, nothing left to escape";
        EXPECT_EQ(display_text(once), once);
    }
    EXPECT_EQ(display_text(std::string(300, 'x')), std::string(300, 'x'));
}

TEST(DisplayText, MessageKeepsItsLinesEachEscapedAndBounded) {
    EXPECT_EQ(display_message("error: a\n  |\n1 | x\x1b\r\n"), "error: a\n  |\n1 | x\\u{1b}\\r\n");
    const std::string shown = display_message("head " + std::string(100000, 'y') + "\nnext");
    const std::size_t lf = shown.find('\n');
    EXPECT_LE(lf, kMaxShownLine);
    EXPECT_TRUE(shown.starts_with("head yyy"));
    EXPECT_TRUE(shown.ends_with("yyy (shortened from 100005 bytes)\nnext"));
}

}  // namespace
}  // namespace quill
