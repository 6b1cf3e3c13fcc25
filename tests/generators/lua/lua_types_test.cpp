/*
 * Tests the Lua generator's type helpers. `lua_value_expr` turns C-like enum value expressions
 * into LuaJIT `bit` calls, checked on fixed cases, against a direct recursive reference on random
 * texts, and on very deep nesting. The later tests cover mapping a `TypeRef` to its C type, cdef
 * field type, annotation, return expression and scalar flag. They also cover the article in a
 * record check message, paths to every view inside a record, and range checks and adjustments for
 * u32 bit sets.
 */
#include <gtest/gtest.h>

#include <random>

#include "generators/lua/lua_generator.hpp"
#include "lua_fixture.hpp"

namespace quill {
namespace {

using namespace lua_test;

// `|` binds loosest and folds left, `<<` binds tighter and nests right, and `~` binds tightest.
// Redundant parentheses and blanks are dropped, literals pass through unchanged, and an empty text
// stays empty.
TEST(LuaValueExpr, PrecedenceGroupingAndLiterals) {
    const std::pair<const char*, const char*> cases[] = {
        {"1 | 2 | 4", "bit.bor(bit.bor(1, 2), 4)"},
        {"1 << 2 | 8", "bit.bor(bit.lshift(1, 2), 8)"},
        {"(1 | 2) << 3", "bit.lshift(bit.bor(1, 2), 3)"},
        {"1 << 2 << 3", "bit.lshift(1, bit.lshift(2, 3))"},
        {"~(1 | 2)", "bit.bnot(bit.bor(1, 2))"},
        {"~1 << 2", "bit.lshift(bit.bnot(1), 2)"},
        {"((7))", "7"},
        {"  0x10 \t", "0x10"},
        {"0b101", "0b101"},
        {"0XfF", "0XfF"},
        {"", ""},
        {"(1) | (2)", "bit.bor(1, 2)"},
        {"\u00a01 | 2\u3000", "bit.bor(1, 2)"},  // Unicode white space is trimmed too
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(lua_value_expr(in), want) << in;
    // One part is trimmed and its enclosing parentheses stripped.
    EXPECT_EQ(lua_value_part_step(" (3) "), "3");
    // Later operands wrap the accumulated text on the left: "1", {"2","4"} gives
    // `bit.bor(bit.bor(1, 2), 4)`.
    EXPECT_EQ(lua_bit_bor_fold("1", {"2", "4"}), "bit.bor(bit.bor(1, 2), 4)");
}

// The rules written out directly, recursing on each sub-expression, to check
// the writer against on small random texts.
std::string reference_value_expr(std::string_view s) {
    // Only space and tab count as blank here; the random tokens hold no other white space, so the
    // Unicode case is left to the fixed table.
    const auto trim = [](std::string_view t) {
        const auto blank = [](char c) { return c == ' ' || c == '\t'; };
        while (!t.empty() && blank(t.front())) t.remove_prefix(1);
        while (!t.empty() && blank(t.back())) t.remove_suffix(1);
        return t;
    };
    const std::string_view t = trim(s);
    // Positions of every `|` at parenthesis depth zero; any such split takes precedence over `<<`.
    std::vector<std::size_t> splits;
    int depth = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '(') ++depth;
        else if (t[i] == ')') --depth;
        else if (t[i] == '|' && depth == 0) splits.push_back(i);
    }
    if (!splits.empty()) {
        std::size_t start = 0;
        std::string acc;
        for (std::size_t k = 0; k <= splits.size(); ++k) {
            const std::size_t end = k < splits.size() ? splits[k] : t.size();
            const std::string part = reference_value_expr(t.substr(start, end - start));
            // The first part seeds the text and each later one wraps it: "1|2|4" becomes
            // `bit.bor(bit.bor(1, 2), 4)`.
            acc = k == 0 ? part : "bit.bor(" + acc + ", " + part + ")";
            start = end + 1;
        }
        return acc;
    }
    depth = 0;
    // The first top-level `<<` splits the text, so everything after it recurses as the right
    // operand, giving right nesting.
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i] == '(') ++depth;
        else if (t[i] == ')') --depth;
        else if (t[i] == '<' && depth == 0 && t[i + 1] == '<')
            return "bit.lshift(" + reference_value_expr(t.substr(0, i)) + ", " + reference_value_expr(t.substr(i + 2)) + ")";
    }
    // `~` is tried only once no top-level `|` or `<<` is found, so "~1 << 2" gives
    // `bit.lshift(bit.bnot(1), 2)`.
    if (!t.empty() && t.front() == '~') return "bit.bnot(" + reference_value_expr(t.substr(1)) + ")";
    // Outer parentheses are stripped only after the operator splits, so "(1) | (2)" splits first
    // and each part strips its own.
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') return reference_value_expr(t.substr(1, t.size() - 2));
    return std::string(t);
}

TEST(LuaValueExpr, AgreesWithTheRulesOnRandomTexts) {
    // The tokens include lone parentheses and a single `<`, so unbalanced and malformed texts must
    // agree as well.
    const char* tokens[] = {"1", "0x1F", "0b10", "(", ")", "|", "~", "<<", "<", " ", "\t", "(1)", "7 | 8"};
    // A fixed seed makes every run draw the same texts, so a failure can be reproduced from its
    // printed value.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Each text has 0 to 11 tokens, including the empty text.
        const int length = static_cast<int>(rng() % 12);
        for (int i = 0; i < length; ++i) text += tokens[rng() % std::size(tokens)];
        ASSERT_EQ(lua_value_expr(text), reference_value_expr(text)) << "value: " << text;
    }
}

// Deep nesting neither exhausts the stack nor takes time out of proportion.
TEST(LuaValueExpr, DeepNesting) {
    // Deep enough that handling each level with a native stack frame would be at risk of
    // exhausting the stack.
    const std::size_t depth = 200000;
    EXPECT_EQ(lua_value_expr(std::string(depth, '(') + "1" + std::string(depth, ')')), "1");
    std::string shifts;
    for (std::size_t i = 0; i < depth; ++i) shifts += "1 << ";
    shifts += "2";
    const std::string out = lua_value_expr(shifts);
    EXPECT_EQ(out.substr(0, 25), "bit.lshift(1, bit.lshift(");
    // Each "1 << " adds `bit.lshift(1, ` and a closing parenthesis, 15 characters, plus the final
    // "2"; one level gives the 16 characters of `bit.lshift(1, 2)`.
    EXPECT_EQ(out.size(), depth * std::string_view("bit.lshift(1, )").size() + 1);
    std::string nots(depth, '~');
    // Each `~` adds `bit.bnot(` and `)`, 10 characters, around the single "0".
    EXPECT_EQ(lua_value_expr(nots + "0").size(), depth * std::string_view("bit.bnot()").size() + 1);
}

// Each row gives, for one type, the C type, cdef field type, argument annotation, return
// expression and scalar flag; the enum `Level` appears with its u16 repr.
TEST(LuaTypes, TypeTable) {
    const std::vector<IrEnum> enums{IrEnum{"Level", {}, false, EnumRepr::U16}};
    struct Row {
        TypeRef ty;
        const char* c_type;
        const char* field_type;
        const char* annotation;
        const char* returned;
        bool scalar;
    };
    // An enum keeps its name as C type but is declared with its repr and returned via `tonumber`.
    // Records and views are returned as the cdata `out_val` itself, while scalars are read from
    // `out_val[0]`.
    const Row rows[] = {
        {prim(Primitive::U8), "uint8_t", "uint8_t", "number", "out_val[0]", true},
        {prim(Primitive::I64), "int64_t", "int64_t", "ffi.cdata* int64_t", "out_val[0]", true},
        {prim(Primitive::F32), "float", "float", "number", "out_val[0]", true},
        {prim(Primitive::Bool), "bool", "bool", "boolean", "out_val[0]", true},
        {special(SpecialType::StringView), "StringView", "StringView", "string", "out_val", false},
        {special(SpecialType::Buffer), "Buffer", "Buffer", "string", "out_val", false},
        {special(SpecialType::Ptr), "void*", "void*", "ffi.cdata* void*", "out_val[0]", true},
        {special(SpecialType::Void), "void", "void", "nil", "out_val", false},
        {named("Level"), "Level", "uint16_t", "number", "tonumber(out_val[0])", false},
        {named("Point"), "Point", "Point", "ffi.cdata* Point", "out_val", false},
    };
    // Failures are labelled with the row's C type.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.c_type);
        EXPECT_EQ(lua_c_type(r.ty), r.c_type);
        EXPECT_EQ(lua_cdef_type(r.ty, enums), r.field_type);
        EXPECT_EQ(lua_annotation_type(r.ty, enums, LuaValueRole::Argument), r.annotation);
        EXPECT_EQ(lua_return_expr(r.ty, enums), r.returned);
        EXPECT_EQ(lua_is_scalar(r.ty), r.scalar);
    }
    // A result may be given as a number too; a u64 enum is a cdata beyond 2^53.
    EXPECT_EQ(lua_annotation_type(prim(Primitive::U64), enums, LuaValueRole::Result), "number|ffi.cdata* uint64_t");
    const std::vector<IrEnum> wide{IrEnum{"Wide", {}, false, EnumRepr::U64}};
    EXPECT_EQ(lua_annotation_type(named("Wide"), wide, LuaValueRole::Argument), "number|ffi.cdata*");
    // A repr is given only for names of known enums, so records and primitives give nullopt.
    EXPECT_EQ(lua_enum_repr_c_type(named("Level"), enums), "uint16_t");
    EXPECT_EQ(lua_enum_repr_c_type(named("Point"), enums), std::nullopt);
    EXPECT_EQ(lua_enum_repr_c_type(prim(Primitive::U8), enums), std::nullopt);
    // No return type yields the plain `out_val`, and a void return counts as no return at all.
    EXPECT_EQ(lua_return_expr(std::nullopt, enums), "out_val");
    EXPECT_FALSE(lua_has_return(std::nullopt));
    EXPECT_FALSE(lua_has_return(special(SpecialType::Void)));
    EXPECT_TRUE(lua_has_return(special(SpecialType::StringView)));
}

// The first enum of a name decides the repr when two enums share it.
TEST(LuaTypes, FirstEnumOfANameWins) {
    // Two enums named `E` with different reprs; lookup stops at the first, the u8 one.
    const std::vector<IrEnum> enums{IrEnum{"E", {}, false, EnumRepr::U8}, IrEnum{"E", {}, false, EnumRepr::U64}};
    EXPECT_EQ(lua_cdef_type(named("E"), enums), "uint8_t");
}

// What a check says is wanted names a record with the article its name takes.
TEST(LuaTypes, ArgCheckNamesARecordWithItsArticle) {
    // "an" goes before a vowel in either case and "a" before any other character, including an
    // underscore.
    const std::pair<const char*, const char*> cases[] = {
        {"Item", "an Item cdata"}, {"order", "an order cdata"}, {"Point", "a Point cdata"}, {"_x", "a _x cdata"}};
    // `expected` is the phrase the check's error message shows; the empty enum list leaves each
    // name as a record.
    for (const auto& [record, want] : cases) EXPECT_EQ(lua_arg_check("v", named(record), {}).expected, want) << record;
}

// Every view in a value, at any depth of records, reached through the C
// names of its fields (a C keyword gets its trailing "_") and shown with
// the schema's; a record holding no view, and an enum, give none.
TEST(LuaTypes, ViewPathsReachEveryDepth) {
    // `Leaf` holds two views, one in a field named after a C keyword; `Plain` holds none.
    const std::vector<IrTypeDef> types{
        IrTypeDef{"Leaf", {{"restrict", special(SpecialType::StringView)}, {"n", prim(Primitive::U8)},
                           {"data", special(SpecialType::Buffer)}}},
        IrTypeDef{"Nest", {{"tag", prim(Primitive::U8)}, {"leaf", named("Leaf")}, {"mode", named("Mode")}}},
        IrTypeDef{"Plain", {{"x", prim(Primitive::F64)}}},
    };
    // Paths follow field order through `leaf`. The `Mode` field is not a defined record, so it
    // adds no path.
    const auto paths = lua_view_paths(named("Nest"), types);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].access, ".leaf.restrict_");
    EXPECT_EQ(paths[0].shown, "leaf.restrict");
    EXPECT_EQ(paths[1].access, ".leaf.data");
    EXPECT_EQ(paths[1].shown, "leaf.data");
    // A view type yields one path with empty access, meaning the value itself.
    const auto direct = lua_view_paths(special(SpecialType::Buffer), types);
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].access, "");
    EXPECT_TRUE(lua_view_paths(named("Plain"), types).empty());
    EXPECT_TRUE(lua_view_paths(named("Mode"), types).empty());
    EXPECT_TRUE(lua_view_paths(prim(Primitive::U32), types).empty());
}

// A u32 bit set takes a bit.* result (signed) as its 32 bits; a u32 that is
// no bit set, or a bit set of another repr, takes no negative number.
TEST(LuaTypes, U32BitSetTakesBitResults) {
    // A u32 bit set, a plain u32 enum, and a u64 bit set.
    const std::vector<IrEnum> enums{IrEnum{"Bits", {}, true, EnumRepr::U32}, IrEnum{"Kind", {}, false, EnumRepr::U32},
                                    IrEnum{"Wide", {}, true, EnumRepr::U64}};
    const auto bits = lua_range_check("v", named("Bits"), enums, LuaValueRole::Argument);
    ASSERT_TRUE(bits.has_value());
    // A u32 bit set argument takes -2147483648..4294967295, so signed `bit.*` results pass.
    EXPECT_EQ(bits->refused, "v < -2147483648 or v > 4294967295 or v % 1 ~= 0");
    const auto adjust = lua_range_adjust("v", named("Bits"), enums, LuaValueRole::Argument);
    ASSERT_TRUE(adjust.has_value());
    // A negative value is moved up by 2^32: -1 becomes 4294967295, the same 32 bits read unsigned.
    EXPECT_EQ(adjust->when, "v < 0");
    EXPECT_EQ(adjust->statement, "v = v + 4294967296");
    // A result may be an int64_t cdata, compared and added as a number.
    EXPECT_EQ(lua_range_adjust("r", named("Bits"), enums, LuaValueRole::Result)->statement, "r = tonumber(r) + 4294967296");
    EXPECT_EQ(lua_range_check("v", named("Kind"), enums, LuaValueRole::Argument)->refused,
              "v < 0 or v > 4294967295 or v % 1 ~= 0");
    // Only u32 bit sets get the adjustment; a plain u32 enum, a u64 bit set and a bare u32 get
    // none.
    EXPECT_FALSE(lua_range_adjust("v", named("Kind"), enums, LuaValueRole::Argument).has_value());
    EXPECT_FALSE(lua_range_adjust("v", named("Wide"), enums, LuaValueRole::Argument).has_value());
    EXPECT_FALSE(lua_range_adjust("v", prim(Primitive::U32), enums, LuaValueRole::Argument).has_value());
}

}  // namespace
}  // namespace quill
