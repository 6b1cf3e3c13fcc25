/*
 * Checks how an api.toml text decodes into `RawApiSchema` and how the first failure is reported.
 * `api_failure` runs `toml::parse` and then `deserialize_api_schema`, and turns the outcome into
 * one string: "decoded", or the line and column of the error span's start followed by the message.
 * `run_cases` compares that string for each case, so every expected text fixes both the place of
 * the fault and its exact wording. Other tests cover array-form records, the byte spans of decoded
 * strings, how `decode::describe` renders values, and the `u32`/`u64` decoders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "error/codegen_error.hpp"
#include "parser/api_schema.hpp"
#include "parser/decode.hpp"
#include "platform/toml/toml.hpp"

namespace quill {
namespace {

// "line:column message" of the first decoding failure of an api.toml text.
std::string api_failure(const std::string& text) {
    // A TOML syntax error is passed on as the schema error, so parse faults and decode faults are
    // formatted the same way.
    auto doc = toml::parse(text);
    decode::Result<RawApiSchema> schema = doc ? deserialize_api_schema(*doc) : std::unexpected(doc.error());
    if (schema) return "decoded";
    const auto& e = schema.error();
    // An error without a span is marked this way, so a case can tell it apart from a located
    // fault.
    if (!e.span) return "no span: " + e.message;
    // The file name only feeds `source_location`; only line and column are used. For example, in
    // "plugin_contract = []\ncontract = [1]\n" the span starts at the `1`, which gives "2:13".
    auto loc = source_location("f", text, e.span->start);
    return std::to_string(loc.line) + ":" + std::to_string(loc.column) + " " + e.message;
}

// `text` is a whole api.toml document; `expected` is either "decoded" or "line:column message".
struct Case {
    std::string text;
    std::string expected;
};

void run_cases(const std::vector<Case>& cases) {
    // The input is printed on failure because many cases expect the same message.
    for (const auto& c : cases) EXPECT_EQ(api_failure(c.text), c.expected) << "input:\n" << c.text;
}

// Covers unknown keys (ignored), a key given together with its alias, missing fields, and wrong
// value types, all located by span.
TEST(SchemaDecode, FieldsKeysAndAliases) {
    run_cases({
        {"", "decoded"},
        {"unknown = { deep = [1, \"x\"] }\n[other]\nk = 1\n", "decoded"},
        // Key and alias in one table: the duplicate names the key, points at the root.
        {"[[contract]]\nname = \"a\"\nversion = \"1\"\n[[plugin_contract]]\nname = \"b\"\nversion = \"1\"\n",
         "1:1 duplicate field `plugin_contract`"},
        {"\n\ncontract = []\nplugin_contract = []\n", "1:1 duplicate field `plugin_contract`"},
        // `contract` sorts first, so a failure inside it wins over the duplicate.
        {"plugin_contract = []\ncontract = [1]\n", "2:13 invalid type: integer `1`, expected struct RawContract"},
        // Missing fields point at the entry's header.
        {"[[types]]\nName = \"P\"\n", "1:1 missing field `name`"},
        {"[[enum]]\nname = \"E\"\n", "1:1 missing field `repr`"},
        {"[[enum]]\nvariants = []\n", "1:1 missing field `name`"},
        {"[[enum]]\nname = \"E\"\nrepr = \"u8\"\n[[enum.variants]]\nvalue = \"1\"\n", "4:1 missing field `name`"},
        // A failing key that sorts earlier wins over a missing field.
        {"[[types]]\nfields = 5\n", "2:10 invalid type: integer `5`, expected a sequence"},
        {"[[enum]]\nname = \"E\"\nrepr = \"u8\"\n[[enum.variants]]\nname = \"A\"\nvalue = 1\n",
         "6:9 invalid type: integer `1`, expected a string"},
        {"[[plugin_contract]]\nname = \"c\"\nversion = 1\n", "3:11 invalid type: integer `1`, expected a string"},
        {"[types]\nname = \"x\"\n", "1:1 invalid type: map, expected a sequence"},
        {"types = [\"P\"]\n", "1:10 invalid type: string \"P\", expected struct RawType"},
        {"[[host_contract]]\nname = \"host.a\"\nversion = \"1\"\nsingleton = \"yes\"\n",
         "4:13 invalid type: string \"yes\", expected a boolean"},
        {"[[enum]]\nname = \"E\"\nrepr = \"u8\"\nbitflag = 1\n", "4:11 invalid type: integer `1`, expected a boolean"},
        // A datetime in the place of a record is a table without the record's keys.
        {"host_contract = [1979-05-27T07:32:00Z]\n", "1:18 missing field `name`"},
        {"[[types]]\nname = 1979-05-27\n", "2:8 invalid type: map, expected a string"},
        {"types = 1979-05-27\n", "1:9 invalid type: map, expected a sequence"},
    });
}

// A record may be written as an array whose elements fill its fields in order. Too few elements
// fail with the record's full field count, while extra elements are ignored: a `RawParam` takes
// the first two of four.
TEST(SchemaDecode, ArrayForm) {
    const std::string fn = "[[plugin_contract]]\nname = \"c\"\nversion = \"1\"\n[[plugin_contract.functions]]\n";
    run_cases({
        {fn + "name = \"f\"\nparams = [[\"a\"]]\n", "6:11 invalid length 1, expected struct RawParam with 2 elements"},
        {fn + "name = \"f\"\nparams = [[\"a\", \"u8\", \"ignored\", 5]]\n", "decoded"},
        {fn + "name = \"f\"\nparams = [[\"a\", 8]]\n", "6:17 invalid type: integer `8`, expected a string"},
        {"enum = [[]]\n", "1:9 invalid length 0, expected struct RawEnum with 4 elements"},
        {"enum = [[\"E\"]]\n", "1:9 invalid length 1, expected struct RawEnum with 4 elements"},
        {"types = [[]]\n", "1:10 invalid length 0, expected struct RawType with 2 elements"},
        {"host_contract = [[\"host.a\"]]\n", "1:18 invalid length 1, expected struct RawHostContract with 4 elements"},
        {"plugin_contract = [[]]\n", "1:20 invalid length 0, expected struct RawContract with 3 elements"},
    });

    // Shorter arrays decode when only trailing fields are left out: the enum gives two of the four
    // named in its length error, and function "f" gives only its name. The checks below show the
    // defaults that fill the rest.
    auto doc = toml::parse("enum = [[\"E\", \"u8\"]]\n"
                           "[[plugin_contract]]\nname = \"c\"\nversion = \"1\"\nfunctions = [[\"f\"], [\"g\", [], \"\"]]\n"
                           "[[types]]\nname = \"P\"\nfields = [[\"x\", \"u8\"]]\n");
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    auto schema = deserialize_api_schema(*doc);
    ASSERT_TRUE(schema.has_value()) << schema.error().message;
    ASSERT_EQ(schema->enums.size(), 1u);
    EXPECT_EQ(schema->enums[0].name, "E");
    EXPECT_EQ(schema->enums[0].repr, "u8");
    EXPECT_FALSE(schema->enums[0].bitflag);
    EXPECT_TRUE(schema->enums[0].variants.empty());
    const auto& fns = schema->plugin_contracts.at(0).functions;
    ASSERT_EQ(fns.size(), 2u);
    EXPECT_TRUE(fns[0].params.empty());
    // The one-element function gives no return, so `ret` stays absent.
    EXPECT_FALSE(fns[0].ret.has_value());
    ASSERT_TRUE(fns[1].ret.has_value());
    // An empty string given for the return is kept as a present value, unlike an omitted one.
    EXPECT_EQ(fns[1].ret->value, "");
    EXPECT_EQ(schema->types.at(0).fields.at(0).type.value, "u8");
}

TEST(SchemaDecode, SpansStartAtTheOpeningQuote) {
    const std::string text = "[[plugin_contract]]\nname = \"c\"\nversion = \"1.2\"\n";
    auto doc = toml::parse(text);
    ASSERT_TRUE(doc.has_value());
    auto schema = deserialize_api_schema(*doc);
    ASSERT_TRUE(schema.has_value());
    const auto& v = schema->plugin_contracts.at(0).version;
    EXPECT_EQ(v.value, "1.2");
    // `start` and `end` are byte offsets into the source text and include the quotes, so the slice
    // is the five bytes `"1.2"`.
    EXPECT_EQ(text.substr(v.start, v.end - v.start), "\"1.2\"");
}

TEST(SchemaDecode, ValueDescriptions) {
    run_cases({
        {"types = [true]\n", "1:10 invalid type: boolean `true`, expected struct RawType"},
        {"types = [[[]]]\n", "1:11 invalid type: sequence, expected a string"},
        {"types = [{ name = {} }]\n", "1:19 invalid type: map, expected a string"},
        {"types = [-42]\n", "1:10 invalid type: integer `-42`, expected struct RawType"},
        {"types = [18446744073709551615]\n",
         "1:10 invalid type: integer `18446744073709551615`, expected struct RawType"},
        {"types = [18446744073709551616]\n",
         "1:10 invalid type: integer `18446744073709551616` as i128, expected struct RawType"},
        {"types = [-9223372036854775809]\n",
         "1:10 invalid type: integer `-9223372036854775809` as i128, expected struct RawType"},
        {"types = [170141183460469231731687303715884105728]\n",
         "1:10 invalid type: integer `170141183460469231731687303715884105728` as u128, expected struct RawType"},
        {"types = [1.5]\n", "1:10 invalid type: floating point `1.5`, expected struct RawType"},
        {"types = [3.0]\n", "1:10 invalid type: floating point `3.0`, expected struct RawType"},
        {"types = [1e21]\n", "1:10 invalid type: floating point `1000000000000000000000.0`, expected struct RawType"},
        {"types = [1e-7]\n", "1:10 invalid type: floating point `0.0000001`, expected struct RawType"},
        {"types = [-0.0]\n", "1:10 invalid type: floating point `-0.0`, expected struct RawType"},
        {"types = [0.1]\n", "1:10 invalid type: floating point `0.1`, expected struct RawType"},
        {"types = [-inf]\n", "1:10 invalid type: floating point `-inf`, expected struct RawType"},
        {"types = [nan]\n", "1:10 invalid type: floating point `NaN`, expected struct RawType"},
        {"types = [\"q\\\"b\\\\s\\tt\\r\\n\\u0000\\u0001\\u007f\"]\n",
         "1:10 invalid type: string \"q\\\"b\\\\s\\tt\\r\\n\\0\\u{1}\\u{7f}\", expected struct RawType"},
        // Printable non-ASCII stays; format, separator and combining characters are escaped.
        {"types = [\"\xC3\xA9\xE2\x82\xAC \\u00a0\\u200b\\u0301\\u2028'\"]\n",
         "1:10 invalid type: string \"\xC3\xA9\xE2\x82\xAC \\u{a0}\\u{200b}\\u{301}\\u{2028}'\", expected struct "
         "RawType"},
        // Number limits apply under any key, declared or not.
        {"whatever = 340282366920938463463374607431768211456\n", "1:12 integer number overflowed"},
        {"whatever = 1e400\n", "1:12 floating-point number overflowed"},
    });
}

// Builds a float value by hand to reach doubles a TOML literal would not give. For 1e300 all 300
// zeros are printed, and for 5e-324 there are 323 zeros after the point.
TEST(SchemaDecode, DescribesHandBuiltFloats) {
    toml::Value v;
    v.kind = toml::Kind::Float;
    const std::vector<std::pair<double, std::string>> cases = {
        {1e300, "floating point `1" + std::string(300, '0') + ".0`"},
        {5e-324, "floating point `0." + std::string(323, '0') + "5`"},
        {123456.789, "floating point `123456.789`"},
        {std::numeric_limits<double>::infinity(), "floating point `inf`"},
        {0.0, "floating point `0.0`"},
    };
    for (const auto& [value, expected] : cases) {
        // Only `floating` changes between cases; `kind` stays `Float` throughout.
        v.floating = value;
        EXPECT_EQ(decode::describe(v), expected);
    }
}

// Unsigned fields as the bundle manifest uses them.
std::string unsigned_result(const std::string& literal, bool wide) {
    // The literal becomes the value of key `v`, the only key in the document.
    const std::string text = "v = " + literal + "\n";
    auto doc = toml::parse(text);
    if (!doc) return "parse failed: " + doc.error().message;
    // Parsing succeeded with `v` as its only key, so the lookup is dereferenced without a null
    // check.
    const toml::Value* v = doc->find("v");
    // `wide` picks the 64-bit decoder; otherwise the 32-bit one is used.
    if (wide) {
        auto r = decode::u64(*v);
        return r ? std::to_string(*r) : r.error().message;
    }
    auto r = decode::u32(*v);
    return r ? std::to_string(*r) : r.error().message;
}

// An integer out of the target's range is an "invalid value", while a non-integer, or an integer
// beyond 64-bit range (shown "as i128"), is an "invalid type". Hex in either case is accepted, and
// "-0" decodes to 0.
TEST(SchemaDecode, UnsignedIntegers) {
    struct U {
        std::string literal;
        bool wide;
        std::string expected;
    };
    const std::vector<U> cases = {
        {"18446744073709551615", true, "18446744073709551615"},
        {"0xFFFFFFFFFFFFFFFF", true, "18446744073709551615"},
        {"0xffffffffffffffff", true, "18446744073709551615"},
        {"-0", true, "0"},
        {"-1", true, "invalid value: integer `-1`, expected u64"},
        {"\"1\"", true, "invalid type: string \"1\", expected u64"},
        {"1.0", true, "invalid type: floating point `1.0`, expected u64"},
        {"18446744073709551616", true, "invalid type: integer `18446744073709551616` as i128, expected u64"},
        {"4294967295", false, "4294967295"},
        {"4294967296", false, "invalid value: integer `4294967296`, expected u32"},
        {"-3", false, "invalid value: integer `-3`, expected u32"},
        {"-9223372036854775809", false, "invalid type: integer `-9223372036854775809` as i128, expected u32"},
    };
    // The literal is printed on failure to tell the cases apart.
    for (const auto& c : cases) EXPECT_EQ(unsigned_result(c.literal, c.wide), c.expected) << c.literal;
}

}  // namespace
}  // namespace quill
