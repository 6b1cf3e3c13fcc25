/*
 * Tests for a TOML reader whose `parse` turns a document into a tree of `Value`s or returns one
 * `Error`, and whose `render_error` formats such an error against the document text. Each `Value`
 * records a byte span of the text it came from, and tables keep their entries sorted by key bytes.
 * Plain strings view the document, so the document must outlive the tree. The tests check spans,
 * key order and lookup, the 128-bit integer range, float overflow, datetime validation, error
 * messages with spans and key paths, the nesting limit and the rendered excerpt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/toml/toml.hpp"

namespace {

using quill::toml::Error;
using quill::toml::Kind;
using quill::toml::Span;
using quill::toml::Value;
using quill::toml::parse;
using quill::toml::render_error;

// Records a non-fatal failure on a parse error and returns a default `Value`, so the test keeps
// running and later `at` lookups report the missing keys.
Value parse_ok(std::string_view text) {
    auto result = parse(text);
    EXPECT_TRUE(result.has_value()) << "parse failed: " << (result ? "" : result.error().message);
    return result ? std::move(*result) : Value{};
}

// If the text was accepted, returns a default `Error` so the message and span checks fail instead
// of reading an error that is not there.
Error parse_fail(std::string_view text) {
    auto result = parse(text);
    EXPECT_FALSE(result.has_value()) << "accepted: " << text.substr(0, 80);
    return result ? Error{} : result.error();
}

// The text the span covers.
std::string_view covered(std::string_view text, const Value& v) {
    // Spans are half-open byte ranges [start, end) into the document. For example, in the first
    // document the value of `s` starts at byte 4 and ends at 10, covering the six bytes `"a\tb"`.
    return text.substr(v.span.start, v.span.end - v.span.start);
}

// On a missing key this returns a shared empty `Value` instead of dereferencing null, so chained
// lookups such as at(at(root, "x"), "y") fail cleanly.
const Value& at(const Value& table, std::string_view key) {
    const Value* v = table.find(key);
    EXPECT_NE(v, nullptr) << "no key " << key;
    static const Value missing;
    return v ? *v : missing;
}

std::vector<std::string> keys(const Value& table) {
    std::vector<std::string> out;
    // Reads entries in their stored order, so the result shows the order the reader keeps, not
    // insertion order.
    for (const auto& e : table.table) out.push_back(e.key);
    return out;
}

TEST(TomlReaderSpans, ValuesCoverTheirTextAsWritten) {
    const std::string doc =
        "s = \"a\\tb\"  # c\n"
        "l = 'lit'\n"
        "m = \"\"\"\nx\"\"\"\n"
        "i = 0x1F\n"
        "i2 = -12_3\n"
        "f = 6.5e-3\n"
        "b = true\n"
        "d = 1979-05-27 07:32:00Z\n"
        "a = [ 1, [2] ]\n"
        "t = { x = 1 }\n";
    const Value root = parse_ok(doc);
    // The root span covers the whole document, including its final newline.
    EXPECT_EQ(root.span.start, 0u);
    EXPECT_EQ(root.span.end, doc.size());
    const struct {
        const char* key;
        std::string_view written;
    } cases[] = {
        {"s", "\"a\\tb\""}, {"l", "'lit'"}, {"m", "\"\"\"\nx\"\"\""}, {"i", "0x1F"},
        {"i2", "-12_3"},    {"f", "6.5e-3"}, {"b", "true"},          {"d", "1979-05-27 07:32:00Z"},
        {"a", "[ 1, [2] ]"}, {"t", "{ x = 1 }"},
    };
    for (const auto& c : cases) EXPECT_EQ(covered(doc, at(root, c.key)), c.written) << c.key;
    // Elements nested inside an array get their own spans.
    EXPECT_EQ(covered(doc, at(root, "a").array[1]), "[2]");
    // `string` holds the decoded text: the `\t` escape becomes a tab, and the multiline string
    // drops the newline that follows its opening quotes.
    EXPECT_EQ(at(root, "s").string, "a\tb");
    EXPECT_EQ(at(root, "m").string, "x");
}

TEST(TomlReaderSpans, TablesCarryTheirHeaderOrCreatingKey) {
    const std::string doc =
        "top.inner = 1\n"
        "[[item]]\n"
        "name = \"a\"\n"
        "[[ item ]]  # second\n"
        "name = \"b\"\n"
        "[x.y.z]\n"
        "[x]\n";
    const Value root = parse_ok(doc);
    // A table made by a dotted key spans only that key segment, while a table made by a header
    // spans the whole header, brackets and inner spaces included.
    EXPECT_EQ(covered(doc, at(root, "top")), "top");  // created by a dotted key
    const Value& items = at(root, "item");
    ASSERT_EQ(items.array.size(), 2u);
    EXPECT_EQ(covered(doc, items.array[0]), "[[item]]");
    EXPECT_EQ(covered(doc, items.array[1]), "[[ item ]]");
    // `y` exists only because of the `[x.y.z]` header, so its span is the `y` segment. `x` also
    // exists first in that way, but the later `[x]` header replaces its span.
    EXPECT_EQ(covered(doc, at(at(at(root, "x"), "y"), "z")), "[x.y.z]");
    EXPECT_EQ(covered(doc, at(at(root, "x"), "y")), "y");  // implicit, from the dotted header
    EXPECT_EQ(covered(doc, at(root, "x")), "[x]");         // defined later by its own header
}

TEST(TomlReaderTables, EntriesAreSortedByKeyBytes) {
    const Value root = parse_ok(
        "zeta = 1\n"
        "alpha = 2\n"
        "\"é\" = 3\n"
        "Beta = 4\n"
        "t = { z = 1, a = 2, m.b = 3, m.a = 4 }\n"
        "[mid]\n");
    // Keys are ordered by raw bytes: uppercase `B` (0x42) comes before lowercase letters, and `é`,
    // whose first UTF-8 byte is 0xC3, sorts after all ASCII keys. Keys created by headers are
    // sorted in with the others.
    EXPECT_EQ(keys(root), (std::vector<std::string>{"Beta", "alpha", "mid", "t", "zeta", "é"}));
    EXPECT_EQ(keys(at(root, "t")), (std::vector<std::string>{"a", "m", "z"}));
    EXPECT_EQ(keys(at(at(root, "t"), "m")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(at(root, "zeta").integer.to_string(), "1");
    EXPECT_EQ(root.find("nope"), nullptr);
    // `find` on a value that is not a table returns null rather than failing.
    EXPECT_EQ(at(root, "zeta").find("x"), nullptr);  // not a table
}

TEST(TomlReaderTables, LargeTablesAreFoundByHalving) {
    std::string doc;
    // Builds 500 keys named k0 to k499. Their sorted byte order (k0, k1, k10, k100, …) differs
    // from the order they were written in.
    for (int i = 0; i < 500; ++i) doc += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    const Value root = parse_ok(doc);
    // Samples every 37th key, which covers both ends of the key order.
    for (int i = 0; i < 500; i += 37) {
        EXPECT_EQ(at(root, "k" + std::to_string(i)).integer.to_string(), std::to_string(i));
    }
    EXPECT_EQ(root.find("k500"), nullptr);
}

TEST(TomlReaderIntegers, WholeSignedAndUnsigned128BitRange) {
    const struct {
        const char* literal;
        const char* decimal;
        // Expected results of fits_i64, fits_u64 and fits_i128. The reader accepts any value from
        // the signed 128-bit minimum up to the unsigned 128-bit maximum, so fits_i128 can be false
        // on an accepted value.
        bool i64, u64, i128;
    } cases[] = {
        {"0", "0", true, true, true},
        {"-0", "0", true, true, true},
        {"+17", "17", true, true, true},
        {"9223372036854775807", "9223372036854775807", true, true, true},
        {"-9223372036854775808", "-9223372036854775808", true, false, true},
        {"9223372036854775808", "9223372036854775808", false, true, true},
        {"18446744073709551615", "18446744073709551615", false, true, true},
        {"0xffffFFFFffffFFFF", "18446744073709551615", false, true, true},
        {"18446744073709551616", "18446744073709551616", false, false, true},
        {"-170141183460469231731687303715884105728", "-170141183460469231731687303715884105728", false, false,
         true},
        {"170141183460469231731687303715884105728", "170141183460469231731687303715884105728", false, false,
         false},
        {"340282366920938463463374607431768211455", "340282366920938463463374607431768211455", false, false,
         false},
        {"0xFFFFFFFF_FFFFFFFF_FFFFFFFF_FFFFFFFF", "340282366920938463463374607431768211455", false, false, false},
        {"0o17", "15", true, true, true},
        {"0b1_0_1", "5", true, true, true},
    };
    for (const auto& c : cases) {
        const std::string doc = std::string("v = ") + c.literal;  // the tree views it
        // `doc` lives until the end of each loop pass, longer than the `root` that views it.
        const Value root = parse_ok(doc);
        const Value& v = at(root, "v");
        ASSERT_EQ(v.kind, Kind::Integer) << c.literal;
        EXPECT_EQ(v.integer.to_string(), c.decimal) << c.literal;
        EXPECT_EQ(v.integer.fits_i64(), c.i64) << c.literal;
        EXPECT_EQ(v.integer.fits_u64(), c.u64) << c.literal;
        EXPECT_EQ(v.integer.fits_i128(), c.i128) << c.literal;
    }
    // The most negative 64-bit value must come back exactly through `as_i64`, even though its
    // magnitude does not fit in a signed 64-bit value.
    EXPECT_EQ(at(parse_ok("v = -9223372036854775808"), "v").integer.as_i64(), INT64_MIN);
    EXPECT_EQ(at(parse_ok("v = -5"), "v").integer.as_i64(), -5);
    EXPECT_EQ(at(parse_ok("v = 18446744073709551615"), "v").integer.as_u64(), UINT64_MAX);
}

TEST(TomlReaderIntegers, BeyondTheRangesOverflows) {
    for (const char* literal : {"340282366920938463463374607431768211456", "-170141183460469231731687303715884105729",
                                "0x1_00000000_00000000_00000000_00000000", "99999999999999999999999999999999999999999999"}) {
        // The prefix `ignored = ` is 10 bytes, so the error span starts at 10 and ends after the
        // literal. The key path still names the key being assigned.
        const std::string doc = std::string("ignored = ") + literal + "\n";
        const Error e = parse_fail(doc);
        EXPECT_EQ(e.message, "integer number overflowed") << literal;
        ASSERT_TRUE(e.span.has_value());
        EXPECT_EQ(e.span->start, 10u);
        EXPECT_EQ(e.span->end, 10u + std::string_view(literal).size());
        EXPECT_EQ(e.key_path, std::vector<std::string>{"ignored"});
    }
}

TEST(TomlReaderFloats, ValuesAndOverflow) {
    // Values too small for a double are accepted and become 0, and `-0.0` keeps its sign. Only
    // values too large are rejected.
    const Value root = parse_ok("a = 1e308\nb = -inf\nc = nan\nd = 1e-400\ne = 6.626e-34\nf = -0.0\n");
    EXPECT_EQ(at(root, "a").floating, 1e308);
    EXPECT_TRUE(std::isinf(at(root, "b").floating) && at(root, "b").floating < 0);
    EXPECT_TRUE(std::isnan(at(root, "c").floating));
    EXPECT_EQ(at(root, "d").floating, 0.0);  // underflow rounds to zero
    EXPECT_EQ(at(root, "e").floating, 6.626e-34);
    EXPECT_TRUE(std::signbit(at(root, "f").floating));
    // Overflow depends on the value, not the written exponent: `0.001e312` is 1e309 and overflows,
    // while `1e-400` above did not fail. Each error span starts at byte 4, right after `x = `.
    for (const char* literal : {"1e309", "-1.8e308", "123456789e400", "0.001e312"}) {
        const Error e = parse_fail(std::string("x = ") + literal);
        EXPECT_EQ(e.message, "floating-point number overflowed") << literal;
        ASSERT_TRUE(e.span.has_value());
        EXPECT_EQ(e.span->start, 4u);
    }
}

TEST(TomlReaderDatetimes, KeptAsWrittenWithTheirKind) {
    const std::string doc =
        "odt = 1979-05-27T07:32:00.5-07:00\n"
        "ldt = 1979-05-27 07:32\n"
        "ld = 2024-02-29\n"
        "lt = 07:32\n"
        "arr = [1979-05-27t00:00:00z]\n";
    const Value root = parse_ok(doc);
    const struct {
        const char* key;
        std::string_view text;
    } cases[] = {{"odt", "1979-05-27T07:32:00.5-07:00"}, {"ldt", "1979-05-27 07:32"}, {"ld", "2024-02-29"},
                 {"lt", "07:32"}};
    for (const auto& c : cases) {
        const Value& v = at(root, c.key);
        // Datetimes keep their original text in `string`; the span covers the same bytes.
        EXPECT_EQ(v.kind, Kind::Datetime) << c.key;
        EXPECT_EQ(v.string, c.text);
        EXPECT_EQ(covered(doc, v), c.text);
    }
    // Lowercase `t` and `z` separators are accepted inside arrays and kept as written.
    EXPECT_EQ(at(root, "arr").array.at(0).string, "1979-05-27t00:00:00z");
    // Rejected cases: 2023 and 2100 are not leap years, April has 30 days, month 13, hour 24,
    // minute 60, second 61, offset hour 24, `Z` on a local time, a `T` with no time, and a dot
    // with no fraction digits.
    for (const char* bad : {"2023-02-29", "2100-02-29", "2024-04-31", "2024-13-01", "24:00", "12:60", "12:00:61",
                            "1979-05-27T07:32+24:00", "07:32Z", "1979-05-27T", "12:00:00."}) {
        const std::string doc = std::string("v = ") + bad;
        EXPECT_FALSE(parse(doc).has_value()) << bad;
    }
}

TEST(TomlReaderSyntax, Toml11Additions) {
    // Checks TOML 1.1 features: newlines, comments and a trailing comma inside an inline table,
    // plus the `\e` and `\xHH` escapes.
    const Value root = parse_ok(
        "t = {\n"
        "  a = 1,  # first\n"
        "  b = \"\\e\\x41\\xe9\",\n"
        "}\n");
    EXPECT_EQ(at(at(root, "t"), "a").integer.to_string(), "1");
    // `\xe9` names the code point U+00E9, which is stored as its two UTF-8 bytes C3 A9, not as the
    // single byte E9.
    EXPECT_EQ(at(at(root, "t"), "b").string, "\x1B" "A\xC3\xA9");
}

TEST(TomlReaderErrors, RedefinitionsNameTheKeyAndPointAtIt) {
    // `span_start` is the byte offset of the offending key. For example, in `[t]\nx.y = 1\nx.y =
    // 2\n` the second `y` is at 4 + 8 + 2 = 14. Ten six-byte lines put the repeated `c` at 60. The
    // path runs from the enclosing table to the last key segment.
    const struct {
        const char* doc;
        const char* message;
        std::size_t span_start;
        std::vector<std::string> path;
    } cases[] = {
        {"a = 1\na = 2\n", "duplicate key `a`", 6, {"a"}},
        {"[t]\nx.y = 1\nx.y = 2\n", "duplicate key `y`", 14, {"t", "x", "y"}},
        // Past a handful of keys a table looks its keys up another way.
        {"a = 1\nb = 1\nc = 1\nd = 1\ne = 1\nf = 1\ng = 1\nh = 1\ni = 1\nj = 1\nc = 2\n", "duplicate key `c`", 60,
         {"c"}},
        {"t = {a = 1, b = 1, c = 1, d = 1, e = 1, f = 1, g = 1, h = 1, i = 1, a = 2}\n", "duplicate key `a`", 68,
         {"t", "a"}},
        {"[t]\n[t]\n", "table `t` is defined more than once", 4, {"t"}},
        {"a = {b = 1}\na.c = 2\n", "cannot extend `a`: an inline table is closed once written", 12, {"a", "c"}},
        {"a = [1]\n[[a]]\n", "cannot append to `a` with [[...]]: it is already an array", 8, {"a"}},
    };
    // Each case, including those past ten keys where lookup works another way, must give the same
    // message, span and path.
    for (const auto& c : cases) {
        const Error e = parse_fail(c.doc);
        EXPECT_EQ(e.message, c.message) << c.doc;
        ASSERT_TRUE(e.span.has_value()) << c.doc;
        EXPECT_EQ(e.span->start, c.span_start) << c.doc;
        EXPECT_EQ(e.key_path, c.path) << c.doc;
    }
    EXPECT_EQ(parse_fail("a = \"\\q\"").message, "invalid escape sequence");
}

TEST(TomlReaderBadInput, FailsWithOneErrorNeverCrashes) {
    // Inputs of 100000 levels: each of the four deep cases must stop at the 128-level limit with
    // an error rather than recursing that deep. Dotted keys and headers report "tables nested",
    // values report "arrays and tables nested".
    const std::string deep_arrays = "a = " + std::string(100000, '[');
    std::string deep_tables = "a = ";
    for (int i = 0; i < 100000; ++i) deep_tables += "{b=";
    std::string long_dotted = "k";
    for (int i = 0; i < 100000; ++i) long_dotted += ".k";
    const struct {
        std::string doc;
        const char* message;  // nullptr: any message
    } cases[] = {
        {deep_arrays, "arrays and tables nested more than 128 levels deep"},
        {deep_tables, "arrays and tables nested more than 128 levels deep"},
        {long_dotted + " = 1", "tables nested more than 128 levels deep"},
        {"[" + long_dotted + "]", "tables nested more than 128 levels deep"},
        {std::string("a = \"x\0y\"", 9), "control character U+0000 must be escaped in a string"},
        {std::string("# \0\n", 4), "control character U+0000 is not allowed in a comment"},
        {std::string("\0", 1), nullptr},
        {"a = \"\xC3\"", "invalid UTF-8"},
        {"a = 1 # \xED\xA0\x80", "invalid UTF-8"},
        {"\xFF = 1", "invalid UTF-8"},
        {"a = \"cut off", "unterminated string"},
        {"a = 'cut off", "unterminated string"},
        {"a = \"\"\"cut\noff", "unterminated string"},
        {"a = \"line\nbreak\"", "unterminated string"},
        {"a = [1, 2", "unterminated array"},
        {"a = {b = 1", "unterminated inline table"},
        {"a = 1\rb = 2", "carriage return not followed by a line feed"},
        {"a = ", nullptr},
        {"[a", nullptr},
    };
    for (const auto& c : cases) {
        const Error e = parse_fail(c.doc);
        // For cases with a null message, any error is accepted as long as its message is not
        // empty.
        if (c.message) {
            EXPECT_EQ(e.message, c.message) << c.doc.substr(0, 40);
        }
        EXPECT_FALSE(e.message.empty());
    }
    // Exactly at the limit still parses.
    const std::string ok = "a = " + std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse(ok).has_value());
}

TEST(TomlReaderBadInput, LargeDocumentsParseInLinearTime) {
    // Many keys in one table and many array-of-tables entries: a quadratic
    // lookup would make this crawl.
    std::string doc;
    // Lines of 100000 keys plus 100000 `[[entry]]` blocks.
    const int n = 100000;
    for (int i = 0; i < n; ++i) doc += "key" + std::to_string(i) + " = \"v\"\n";
    for (int i = 0; i < n; ++i) doc += "[[entry]]\nid = " + std::to_string(i) + "\n";
    const Value root = parse_ok(doc);
    // The root holds the n `keyN` entries plus one `entry` array.
    EXPECT_EQ(root.table.size(), static_cast<std::size_t>(n) + 1);
    EXPECT_EQ(at(root, "entry").array.size(), static_cast<std::size_t>(n));
}

// Tables keep their entries in place, so a table that grows moves the
// tables already opened in it; later headers and dotted keys must still
// reach them. Strings that needed decoding own their text, the rest view
// the document.
TEST(TomlReaderTree, TablesReopenedAfterTheirParentGrewAndStringStorage) {
    // `[a.b]`, `[a.arr]` and `[[a.list]]` are opened before `a` gains about 100 more keys. The
    // later `[a.b.c]`, `[[a.list]]` and `[a.list.sub]` must still reach the same tables after `a`
    // has grown.
    std::string doc = "[a.b]\nx = 1\n[a.arr]\n[[a.list]]\nn = 0\n[a]\n";
    for (int i = 0; i < 100; ++i) doc += "k" + std::to_string(i) + " = 'v'\n";
    doc += "d.e = 1\n[a.b.c]\ny = 2\n[[a.list]]\nn = 1\n[a.list.sub]\nz = 3\n";
    doc += "[s]\nplain = \"p\"\nescaped = \"\\u00e9\"\ncrlf = '''\r\nl1\r\nl2'''\n";
    const Value root = parse_ok(doc);
    const Value& a = at(root, "a");
    // 104 = the 100 `k` keys plus `b`, `arr`, `list` and `d`.
    EXPECT_EQ(a.table.size(), 104u);
    EXPECT_EQ(at(at(a, "b"), "x").integer.to_string(), "1");
    EXPECT_EQ(at(at(at(a, "b"), "c"), "y").integer.to_string(), "2");
    EXPECT_EQ(covered(doc, at(a, "b")), "[a.b]");
    EXPECT_EQ(at(at(a, "d"), "e").integer.to_string(), "1");
    const Value& list = at(a, "list");
    ASSERT_EQ(list.array.size(), 2u);
    EXPECT_EQ(at(at(list.array[1], "sub"), "z").integer.to_string(), "3");

    const Value& strings = at(root, "s");
    // True when the string's bytes lie inside `doc`'s buffer, that is, when the value views the
    // document instead of owning a decoded copy.
    const auto inside = [&](const Value& v) {
        return v.string.data() >= doc.data() && v.string.data() < doc.data() + doc.size();
    };
    EXPECT_EQ(at(strings, "plain").string, "p");
    EXPECT_TRUE(inside(at(strings, "plain")));
    EXPECT_EQ(at(strings, "escaped").string, "\xC3\xA9");
    EXPECT_FALSE(inside(at(strings, "escaped")));
    // The CRLF line breaks become LF and the newline after the opening quotes is dropped, so the
    // text differs from the source and has to be owned even though the string is a literal string.
    EXPECT_EQ(at(strings, "crlf").string, "l1\nl2");
    EXPECT_FALSE(inside(at(strings, "crlf")));
}

TEST(TomlRenderError, PositionExcerptCaretsAndMessage) {
    // Nine six-byte lines take up 54 bytes, so `oops` in the tenth line spans bytes 58 to 62 and
    // starts at column 5.
    const std::string ten_lines = "a = 1\nb = 2\nc = 3\nd = 4\ne = 5\nf = 6\ng = 7\nh = 8\ni = 9\nj = oops\n";
    const struct {
        const char* name;
        std::string text;
        Error error;
        const char* expected;
    } cases[] = {
        {"root", "a = 1\n", Error{"duplicate field `plugin_contract`", Span{0, 6}, {}},
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | a = 1\n"
         "  | ^^^^^\n"
         "duplicate field `plugin_contract`\n"},
        {"second line", "x = 1\nname = \"v\"\n", Error{"invalid type", Span{13, 16}, {"name"}},
         "TOML parse error at line 2, column 8\n"
         "  |\n"
         "2 | name = \"v\"\n"
         "  |        ^^^\n"
         "invalid type\n"},
        {"characters not bytes", "k = \"\xC3\xA9\xC3\xA9\" x\n", Error{"m", Span{11, 12}, {}},
         "TOML parse error at line 1, column 10\n"
         "  |\n"
         "1 | k = \"\xC3\xA9\xC3\xA9\" x\n"
         "  |          ^\n"
         "m\n"},
        // Carets go by the columns a terminal gives what is shown: two for
        // a wide or fullwidth character, none for a combining mark or a
        // format character, and an escape as wide as the text it prints.
        {"columns not characters", "k = \"\u6F22\u5B57\uFF21e\u0301\u200B\" x\n", Error{"m", Span{22, 23}, {}},
         "TOML parse error at line 1, column 14\n"
         "  |\n"
         "1 | k = \"\u6F22\u5B57\uFF21e\u0301\u200B\" x\n"
         "  |               ^\n"
         "m\n"},
        {"a wide character under the carets", "k = \u6F22\u5B57\n", Error{"m", Span{4, 10}, {}},
         "TOML parse error at line 1, column 5\n"
         "  |\n"
         "1 | k = \u6F22\u5B57\n"
         "  |     ^^^^\n"
         "m\n"},
        {"escapes after wide characters", "k = \"\u6F22\u5B57\x1b\" x\n", Error{"m", Span{11, 12}, {}},
         "TOML parse error at line 1, column 8\n"
         "  |\n"
         "1 | k = \"\u6F22\u5B57\\u{1b}\" x\n"
         "  |          ^^^^^^\n"
         "m\n"},
        {"carets stop at line end", "[table]\nk = 1\n", Error{"m", Span{0, 14}, {}},
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | [table]\n"
         "  | ^^^^^^^\n"
         "m\n"},
        {"empty span shows one caret", "k = ", Error{"m", Span{4, 4}, {}},
         "TOML parse error at line 1, column 5\n"
         "  |\n"
         "1 | k = \n"
         "  |     ^\n"
         "m\n"},
        {"two-digit line", ten_lines, Error{"m", Span{58, 62}, {}},
         "TOML parse error at line 10, column 5\n"
         "   |\n"
         "10 | j = oops\n"
         "   |     ^^^^\n"
         "m\n"},
        {"crlf line", "a = 1\r\nb = x\r\n", Error{"m", Span{11, 12}, {}},
         "TOML parse error at line 2, column 5\n"
         "  |\n"
         "2 | b = x\n"
         "  |     ^\n"
         "m\n"},
        {"key path without span", "a = 1\n", Error{"missing field `name`", std::nullopt, {"types", "fields"}},
         "missing field `name`\nin `types.fields`\n"},
        {"no span no path", "", Error{"just this", std::nullopt, {}}, "just this\n"},
    };
    // The header column counts characters from 1, while the carets follow display width. In
    // "columns not characters", 13 characters come before `x` (column 14), but they take 14
    // display columns, so the caret follows 1 + 14 spaces. The gutter widens to fit the line
    // number, and a `\r` before the newline is left out of the excerpt.
    for (const auto& c : cases) EXPECT_EQ(render_error(c.error, c.text), c.expected) << c.name;
}

// The document's own bytes are outside text too: the excerpt shows them
// escaped, with the carets under what is shown, and of a long line only the
// part around the error.
TEST(TomlRenderError, ExcerptShowsTheLineEscapedAndBounded) {
    EXPECT_EQ(render_error(Error{"m\x1b]0;t\x07", Span{6, 7}, {}}, "k = \"a\x1b[2Jb\" x\n"),
              "TOML parse error at line 1, column 7\n"
              "  |\n"
              "1 | k = \"a\\u{1b}[2Jb\" x\n"
              "  |       ^^^^^^\n"
              "m\\u{1b}]0;t\\u{7}\n");
    // `x` is at byte 307, which is column 308. The excerpt keeps 160 characters before `x` and 159
    // after it, marked by an ellipsis at each cut. The caret indent is 162: one separator, one
    // ellipsis and 160 characters.
    const std::string long_line = "k = \"" + std::string(300, 'a') + "\" x" + std::string(300, 'b') + "\n";
    EXPECT_EQ(render_error(Error{"m", Span{307, 308}, {}}, long_line),
              "TOML parse error at line 1, column 308\n"
              "  |\n"
              "1 | \u2026" +
                  std::string(158, 'a') + "\" x" + std::string(159, 'b') + "\u2026\n  |" + std::string(162, ' ') +
                  "^\nm\n");
    // Key path segments are joined with dots, and a newline inside a segment is escaped.
    EXPECT_EQ(render_error(Error{"missing field `name`", std::nullopt, {"ty\npes", "f"}}, ""),
              "missing field `name`\nin `ty\\npes.f`\n");
}

TEST(TomlRenderError, RendersTheReadersOwnFailure) {
    const std::string doc = "[t]\nname = \"ok\"\nname = \"again\"\n";
    const auto result = parse(doc);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(render_error(result.error(), doc),
              "TOML parse error at line 3, column 1\n"
              "  |\n"
              "3 | name = \"again\"\n"
              "  | ^^^^\n"
              "duplicate key `name`\n");
}

}  // namespace
