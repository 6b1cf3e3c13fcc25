/*
 * Checks the record layouts, parameter-block sizes and TypeScript type names that the JS
 * generators derive from an IR through a JsLayoutIndex. Sizes and alignments follow C struct
 * rules, and enums take the width of their repr. A name the index cannot resolve, or a record that
 * contains itself, yields an error naming the record at fault. Three naming views are compared:
 * the types module, parameters and Deno; only the Deno view and layout take the index.
 */
#include <gtest/gtest.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "js_fixture.hpp"

namespace quill {
namespace {

using namespace js_test;

// One record shape with its expected size and alignment; the label tags any failure.
struct LayoutCase {
    const char* label;
    std::vector<IrField> fields;
    std::uint64_t size;
    std::uint64_t align;
};

TEST(JsTypeLayout, RecordsFollowCLayout) {
    // Fields go at the next multiple of their alignment, and the size rounds up to the largest
    // one. u8, u64, u8 sit at 0, 8 and 16, end at 17 and round to 24. Inner has its f64 at 8 and
    // its u32 at 16, so it is 24 bytes aligned to 8, and a u8 after it ends at 25 and rounds to
    // 32. A void field takes no space, and no fields gives size 0 with alignment 1.
    const std::vector<LayoutCase> cases = {
        {"u8 then u32", {{"a", prim(Primitive::U8)}, {"b", prim(Primitive::U32)}}, 8, 4},
        {"u32 then u8", {{"a", prim(Primitive::U32)}, {"b", prim(Primitive::U8)}}, 8, 4},
        {"u8 u64 u8", {{"a", prim(Primitive::U8)}, {"b", prim(Primitive::U64)}, {"c", prim(Primitive::U8)}}, 24, 8},
        {"u16 then string", {{"a", prim(Primitive::U16)}, {"s", special(SpecialType::StringView)}}, 24, 8},
        {"enum u16 then bool", {{"e", named("Small")}, {"b", prim(Primitive::Bool)}}, 4, 2},
        {"nested record", {{"p", named("Inner")}, {"b", prim(Primitive::U8)}}, 32, 8},
        {"buffer and ptr", {{"d", special(SpecialType::Buffer)}, {"p", special(SpecialType::Ptr)}}, 32, 8},
        {"void field", {{"v", special(SpecialType::Void)}, {"b", prim(Primitive::U8)}}, 1, 1},
        {"no fields", {}, 0, 1},
    };
    for (const LayoutCase& c : cases) {
        // A fresh IR per case gives every record the same Small and Inner to refer to.
        Ir ir;
        ir.enums.push_back(enumeration("Small", EnumRepr::U16));
        ir.types.push_back(record("Inner", {{"x", prim(Primitive::U8)}, {"y", prim(Primitive::F64)}, {"z", prim(Primitive::U32)}}));
        ir.types.push_back(record("R", c.fields));
        const JsLayoutIndex index(ir);
        EXPECT_EQ(js_type_size(named("R"), index).value(), c.size) << c.label;
        EXPECT_EQ(js_type_align(named("R"), index).value(), c.align) << c.label;
    }
}

TEST(JsTypeLayout, EnumsUseTheirReprAndWinOverRecords) {
    Ir ir;
    ir.enums.push_back(enumeration("Wide", EnumRepr::U64));
    ir.enums.push_back(enumeration("Both", EnumRepr::U8));
    ir.types.push_back(record("Both", {{"x", prim(Primitive::U64)}}));
    const JsLayoutIndex index(ir);
    EXPECT_EQ(js_type_size(named("Wide"), index).value(), 8U);
    EXPECT_EQ(js_type_align(named("Wide"), index).value(), 8U);
    // Both is declared as a u8 enum and as a record holding a u64; size 1 shows the enum is used.
    EXPECT_EQ(js_type_size(named("Both"), index).value(), 1U);
    EXPECT_EQ(deno_ts_type(named("Both"), index).value(), "types.Both");
}

TEST(JsTypeLayout, ParameterBlocks) {
    const Ir ir;
    const JsLayoutIndex index(ir);
    const auto block = [&](std::vector<IrParam> params) { return js_params_layout(fn("f", std::move(params)), index).value(); };
    // These sizes match what a record of the same fields would get: u8 then string puts the string
    // at 8 for 24 bytes, two bools take 2, and void adds nothing.
    EXPECT_EQ(block({}), 0U);
    EXPECT_EQ(block({{"a", prim(Primitive::U8)}, {"s", special(SpecialType::StringView)}}), 24U);
    EXPECT_EQ(block({{"a", prim(Primitive::U32)}}), 4U);
    EXPECT_EQ(block({{"a", prim(Primitive::Bool)}, {"b", prim(Primitive::Bool)}}), 2U);
    EXPECT_EQ(block({{"v", special(SpecialType::Void)}}), 0U);
    EXPECT_EQ(block({{"d", special(SpecialType::Buffer)}}), 24U);
}

TEST(JsTypeNames, ThreeViewsOfEveryKind) {
    Ir ir;
    ir.enums.push_back(enumeration("Color", EnumRepr::U8));
    ir.types.push_back(record("Mixed", {{"a", prim(Primitive::U8)}, {"b", prim(Primitive::U64)}, {"c", prim(Primitive::U8)}}));
    ir.types.push_back(record("Empty", {}));
    ir.types.push_back(record("Outer", {{"m", named("Mixed")}, {"p", special(SpecialType::Ptr)}}));
    struct Row { TypeRef ty; const char* types_module; const char* param; const char* deno; };
    // The types module gives 64-bit values and pointers as lo/hi pairs and string views as raw
    // views. Parameters take a string view as string and a buffer as Uint8Array. Deno uses bigint
    // for 64-bit values and prefixes named types with types.
    const std::vector<Row> rows = {
        {prim(Primitive::I16), "number", "number", "number"},
        {prim(Primitive::I64), "{ lo: number; hi: number }", "{ lo: number; hi: number }", "bigint"},
        {prim(Primitive::Bool), "boolean", "boolean", "boolean"},
        {special(SpecialType::StringView), "{ ptr_lo: number; ptr_hi: number; len: number }", "string", "string"},
        {special(SpecialType::Buffer), "{ ptr_lo: number; ptr_hi: number; len: number; cap: number }", "Uint8Array", "Uint8Array"},
        {special(SpecialType::Ptr), "{ lo: number; hi: number }", "{ lo: number; hi: number }", "bigint"},
        {special(SpecialType::Void), "void", "void", "void"},
        {named("Color"), "Color", "Color", "types.Color"},
        {named("Mixed"), "Mixed", "Mixed", "types.Mixed"},
        {named("Empty"), "Empty", "Empty", "types.Empty"},
        {named("Outer"), "Outer", "Outer", "types.Outer"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ts_type_name(r.ty), r.types_module);
        EXPECT_EQ(ts_param_type(r.ty), r.param);
        EXPECT_EQ(deno_ts_type(r.ty, JsLayoutIndex(ir)).value(), r.deno);
    }
    // The typed parameter step writes the types-module view, and the host step writes the
    // parameter view.
    EXPECT_EQ(js_typed_param_step({"s", special(SpecialType::StringView)}), "s: { ptr_lo: number; ptr_hi: number; len: number }");
    EXPECT_EQ(js_host_typed_param_step({"s", special(SpecialType::StringView)}), "s: string");
}

TEST(JsTypeNames, UnknownNameFailsLayoutButIsNamedAsWritten) {
    Ir ir;
    ir.types.push_back(record("Holder", {{"ok", prim(Primitive::U8)}, {"bad", named("Foo")}}));
    const JsLayoutIndex index(ir);
    // Layout and the Deno name fail on Foo inside Holder, while the two namers that take no index
    // write Foo as given.
    expect_unsupported(js_type_size(named("Holder"), index).error(), "Foo");
    expect_unsupported(js_type_align(named("Holder"), index).error(), "Foo");
    expect_unsupported(deno_ts_type(named("Holder"), index).error(), "Foo");
    EXPECT_EQ(ts_type_name(named("Foo")), "Foo");
    EXPECT_EQ(ts_param_type(named("Foo")), "Foo");
}

TEST(JsTypeNames, SelfContainingRecordsEndWithAnError) {
    Ir ir;
    ir.types.push_back(record("A", {{"b", named("B")}}));
    ir.types.push_back(record("B", {{"x", prim(Primitive::U8)}, {"a", named("A")}}));
    ir.types.push_back(record("Self", {{"me", named("Self")}}));
    ir.types.push_back(record("Fine", {{"x", prim(Primitive::U32)}}));
    ir.types.push_back(record("Holder", {{"f", named("Fine")}, {"b", named("B")}}));
    // One index answers every query, so a walk that failed part way must not
    // change a later answer. The error names the record met again: the one
    // the walk began with when that record is in the loop itself.
    const JsLayoutIndex index(ir);
    // Holder reaches the loop through B and is reported as B, the record met again. The repeated A
    // checks that the earlier failed walks left the index answering the same way.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"A", "A"}, {"B", "B"}, {"Self", "Self"}, {"Holder", "B"}, {"A", "A"}};
    for (const auto& [name, reported] : cases) {
        SCOPED_TRACE(name);
        expect_unsupported(js_type_size(named(name), index).error(), reported);
        expect_unsupported(js_type_align(named(name), index).error(), reported);
        expect_unsupported(deno_ts_type(named(name), index).error(), reported);
    }
    // Fine, which Holder also reaches, still lays out as 4 bytes aligned to 4 after those
    // failures.
    EXPECT_EQ(js_type_layout(named("Fine"), index).value(), (std::pair<std::uint64_t, std::uint64_t>{4, 4}));
}

}  // namespace
}  // namespace quill
