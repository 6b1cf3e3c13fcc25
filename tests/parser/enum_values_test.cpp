#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/enum_values.hpp"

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

std::string invalid(const char* expr, const char* variant) {
    return std::string("invalid token in value expression `") + expr + "` for variant `" + variant +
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
    // Tokens only: no grammar, no balance, no range.
    for (const char* expr : {"", "   ", "\t\n", "0x", "0b", "0b2", "007", "0XfF", "0B101", "((", ")|~<<",
                             "99999999999999999999999", "1 2 3", "0x1\u00A00b1\u3000 7"}) {
        EXPECT_EQ(outcome(variants({{"A", expr}})), "ok") << expr;
    }
    // A number ends where its digits end; a following letter starts an
    // identifier that must name an earlier variant.
    EXPECT_EQ(outcome(variants({{"ab", "1"}, {"X", "12ab"}})), "ok");
    EXPECT_EQ(outcome(variants({{"G", "1"}, {"X", "0xFG"}})), "ok");
    EXPECT_EQ(outcome(variants({{"X", "0xFG"}})), forward("G", "X"));
    EXPECT_EQ(outcome(variants({{"X", "0b12"}})), "ok");
    // Variant names that look like number tails.
    EXPECT_EQ(outcome(variants({{"x1", "0x1"}, {"b1", "0b1"}})), "ok");
    // Identifiers take Unicode letters and digits.
    EXPECT_EQ(outcome(variants({{"Ä", "1"}, {"B", "Ä"}})), "ok");
    EXPECT_EQ(outcome(variants({{"_a", "1"}, {"B", "_a | 2"}})), "ok");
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
