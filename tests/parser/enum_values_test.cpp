#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/enum_values.hpp"
#include "platform/text/display_text.hpp"

namespace quill {
namespace {

std::vector<VariantText> variants(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<VariantText> out;
    for (const auto& [name, value] : list) out.push_back({name, value});
    return out;
}

// The message names the kind and all of its fields, so comparing messages
// checks both which fault was found and what it reports.
std::string outcome(const std::vector<VariantText>& vs) {
    auto r = check_enum_values("Flags", vs);
    return r ? "ok" : display_codegen_error(r.error());
}

// The expression is shown by the rule for outside text: escaped, and cut
// when very long.
std::string invalid(const char* expr, const char* variant) {
    return std::string("invalid token in value expression `") + display_text(expr) + "` for variant `" + variant +
           "` in enum `Flags`";
}
std::string forward(const char* ref, const char* variant) {
    return std::string("forward reference to variant `") + ref + "` in value expression for `" + variant +
           "` in enum `Flags`: variant references must be backward-only";
}
std::string chained(const char* variant, const char* ref) {
    return std::string("chained variant reference: `") + variant + "` references `" + ref +
           "` which itself references another variant in enum `Flags`: only one level of variant reference "
           "is allowed";
}

TEST(EnumValues, AcceptedExpressions) {
    EXPECT_EQ(outcome(variants({{"A", "1"}, {"B", "0x10"}, {"C", "A | B"}, {"D", "(A | B) << 2"}, {"G", "~A"}})),
              "ok");
    // Every number form and operator, nested; blanks and tabs anywhere.
    for (const char* expr : {"0", "007", "0XfF", "0B101", "0b1", "((1))", "~~1", "~(1 | 2)", "1 << 2 << 3",
                             "\t1\t|\t2 ", "99999999999999999999999"}) {
        EXPECT_EQ(outcome(variants({{"A", expr}})), "ok") << expr;
    }
    // Variant names that look like number tails.
    EXPECT_EQ(outcome(variants({{"x1", "0x1"}, {"b1", "0b1"}})), "ok");
    // Identifiers take Unicode letters and digits.
    EXPECT_EQ(outcome(variants({{"Ä", "1"}, {"B", "Ä"}})), "ok");
    EXPECT_EQ(outcome(variants({{"_a", "1"}, {"B", "_a | 2"}})), "ok");
}

// Texts made of valid tokens that no target language reads as a value.
TEST(EnumValues, MalformedExpressionsAreInvalid) {
    const auto earlier = [](const char* expr) { return variants({{"ab", "1"}, {"G", "2"}, {"V", expr}}); };
    for (const char* expr : {"", "   ", "\t", "0x", "0b", "0X", "0b2", "0b12", "12ab", "0xFG", "12 ab", "1 2 3", "((",
                             "(1", "1)", "()", ")|~<<", "~", "~ ", "1 |", "| 1", "1 << ", "<< 1", "1 ~ 2",
                             "ab G", "(ab)(G)"}) {
        EXPECT_EQ(outcome(earlier(expr)), invalid(expr, "V")) << expr;
    }
    // Deep nesting ends in an error, not in an exhausted stack.
    const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_EQ(outcome(variants({{"V", deep.c_str()}})), invalid(deep.c_str(), "V"));
    EXPECT_EQ(outcome(variants({{"V", (std::string(100000, '~') + "1").c_str()}})), "ok");
    // White space other than blank and tab: line breaks, no-break and
    // ideographic spaces, the line separator and NEL.
    for (const char* expr : {"1\n| 2", "1\r\n", "0x1\u00A0| 2", "1 |\u30002", "1\u2028", "\u00851", "1\v", "1\f"}) {
        EXPECT_EQ(outcome(earlier(expr)), invalid(expr, "V")) << expr;
    }
}

std::string range_outcome(EnumRepr repr, const std::vector<VariantText>& vs) {
    auto r = check_enum_value_ranges("Flags", repr, vs);
    return r ? "ok" : display_codegen_error(r.error());
}

TEST(EnumValues, ValuesFitTheRepr) {
    struct Case {
        EnumRepr repr;
        const char* expr;
        bool fits;
    };
    const Case cases[] = {
        {EnumRepr::U8, "255", true},
        {EnumRepr::U8, "256", false},
        {EnumRepr::U8, "0xFF", true},
        {EnumRepr::U8, "0x100", false},
        {EnumRepr::U8, "0b11111111", true},
        {EnumRepr::U8, "0b111111111", false},
        {EnumRepr::U8, "1 << 7", true},
        {EnumRepr::U8, "1 << 8", false},   // the count reaches the width
        {EnumRepr::U8, "0 << 8", false},
        {EnumRepr::U8, "3 << 7", true},    // the bits shifted out are dropped
        {EnumRepr::U8, "~(1 | 2) << 1", true},
        {EnumRepr::U8, "~0", true},        // complement within the width: 255
        {EnumRepr::U8, "~256", false},
        {EnumRepr::U8, "~A", true},
        {EnumRepr::U8, "A << 7", true},
        {EnumRepr::U8, "A << 8", false},
        {EnumRepr::U8, "(1 << 4) | A", true},
        {EnumRepr::U8, "0000000000000000000001", true},
        {EnumRepr::U16, "65535", true},
        {EnumRepr::U16, "65536", false},
        {EnumRepr::U16, "1 << 15", true},
        {EnumRepr::U32, "0xFFFFFFFF", true},
        {EnumRepr::U32, "1 << 32", false},
        {EnumRepr::U64, "18446744073709551615", true},
        {EnumRepr::U64, "18446744073709551616", false},
        {EnumRepr::U64, "0x1FFFFFFFFFFFFFFFF", false},
        {EnumRepr::U64, "1 << 63", true},
        {EnumRepr::U64, "1 << 64", false},
        {EnumRepr::U64, "~0", true},
        {EnumRepr::U64, "1 << 99999999999999999999", false},
    };
    for (const Case& c : cases) {
        const auto vs = variants({{"A", "1"}, {"V", c.expr}});
        const std::string expected =
            c.fits ? "ok"
                   : std::string("IR validation failed: value expression `") + c.expr +
                         "` for variant `V` in enum `Flags` does not fit its repr " +
                         (c.repr == EnumRepr::U8 ? "u8" : c.repr == EnumRepr::U16 ? "u16" : c.repr == EnumRepr::U32 ? "u32" : "u64");
        EXPECT_EQ(range_outcome(c.repr, vs), expected) << c.expr;
    }
    // A reference carries the value of its variant, here the shift count.
    EXPECT_EQ(range_outcome(EnumRepr::U8, variants({{"A", "7"}, {"B", "1 << A"}})), "ok");
    EXPECT_EQ(range_outcome(EnumRepr::U8, variants({{"A", "8"}, {"B", "1 << A"}})),
              "IR validation failed: value expression `1 << A` for variant `B` in enum `Flags` does not fit its repr "
              "u8");
    // The first variant in file order that does not fit is reported.
    EXPECT_EQ(range_outcome(EnumRepr::U8, variants({{"A", "300"}, {"B", "400"}})),
              "IR validation failed: value expression `300` for variant `A` in enum `Flags` does not fit its repr u8");
}

TEST(EnumValues, InvalidTokensQuoteTheWholeExpression) {
    const auto earlier = [](const char* expr) { return variants({{"A", "1"}, {"B", "2"}, {"V", expr}}); };
    for (const char* expr : {"1 + 2", "-1", "A >> 1", "1 < 2", "A & B", "1.5", "A ^ B", "A, B", "\"A\"", "1 * 2",
                             "A / 2", "A = 1", "<", "1 <", "a\xFF", "1\u00B7"}) {
        EXPECT_EQ(outcome(earlier(expr)), invalid(expr, "V")) << expr;
    }
    // A lower-case name that is no earlier variant is an invalid token.
    EXPECT_EQ(outcome(variants({{"X", "mask"}})), invalid("mask", "X"));
    EXPECT_EQ(outcome(variants({{"X", "_A"}})), invalid("_A", "X"));
    // Non-ASCII digits start no number and are not alphabetic.
    EXPECT_EQ(outcome(variants({{"X", "\u0663"}})), invalid("\u0663", "X"));
}

TEST(EnumValues, ForwardReferences) {
    EXPECT_EQ(outcome(variants({{"X", "A"}})), forward("A", "X"));
    // Itself and later variants are not yet known.
    EXPECT_EQ(outcome(variants({{"A", "A"}})), forward("A", "A"));
    EXPECT_EQ(outcome(variants({{"A", "B"}, {"B", "1"}})), forward("B", "A"));
    // Names compare exactly.
    EXPECT_EQ(outcome(variants({{"Read", "1"}, {"X", "READ"}})), forward("READ", "X"));
    // Upper case is the Unicode property, not ASCII only.
    EXPECT_EQ(outcome(variants({{"X", "Ölen"}})), forward("Ölen", "X"));
    // Scanning stops at the first fault, left to right.
    EXPECT_EQ(outcome(variants({{"X", "A >> 1"}})), forward("A", "X"));
    EXPECT_EQ(outcome(variants({{"X", "1 + A"}})), invalid("1 + A", "X"));
    EXPECT_EQ(outcome(variants({{"X", "mask | A"}})), invalid("mask | A", "X"));
    // The first pass of an earlier variant wins over a later variant's fault.
    EXPECT_EQ(outcome(variants({{"X", "Q"}, {"Y", "1 + 1"}})), forward("Q", "X"));
}

TEST(EnumValues, ChainedReferences) {
    EXPECT_EQ(outcome(variants({{"A", "1"}, {"B", "A"}, {"C", "B"}})), chained("C", "B"));
    EXPECT_EQ(outcome(variants({{"A", "1"}, {"B", "A"}, {"C", "A"}})), "ok");
    EXPECT_EQ(outcome(variants({{"A", "1"}, {"B", "A"}, {"C", "A | B"}})), chained("C", "B"));
    // The first variant in file order that holds a chain is reported.
    EXPECT_EQ(outcome(variants({{"A", "1"}, {"B", "A"}, {"C", "B"}, {"D", "B"}})), chained("C", "B"));
    // Letters inside numbers are no references.
    EXPECT_EQ(outcome(variants({{"FF", "1"}, {"b1", "0xFF"}, {"C", "b1 | FF"}})), "ok");

    // Any first-pass fault of the enum is reported before a chain.
    EXPECT_EQ(outcome(variants({{"A", "1"}, {"B", "A"}, {"C", "B"}, {"D", "1.0"}})), invalid("1.0", "D"));
}

TEST(EnumValues, PassesRunSeparately) {
    const auto vs = variants({{"A", "1"}, {"B", "A"}, {"C", "B"}, {"D", "Z"}});
    EXPECT_TRUE(check_enum_value_tokens("Flags", vs, 0));
    EXPECT_TRUE(check_enum_value_tokens("Flags", vs, 1));
    EXPECT_TRUE(check_enum_value_tokens("Flags", vs, 2));
    auto r = check_enum_value_tokens("Flags", vs, 3);
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<err::ForwardVariantReference>());
    EXPECT_EQ(r.error().as<err::ForwardVariantReference>().reference, "Z");
    EXPECT_EQ(r.error().as<err::ForwardVariantReference>().enum_name, "Flags");
    EXPECT_TRUE(check_enum_value_tokens("Flags", vs, 4));  // past the end: nothing to check

    r = check_enum_value_chains("Flags", vs);
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<err::ChainedVariantReference>());
    EXPECT_EQ(r.error().as<err::ChainedVariantReference>().variant, "C");
    EXPECT_EQ(r.error().as<err::ChainedVariantReference>().reference, "B");
}

}  // namespace
}  // namespace quill
