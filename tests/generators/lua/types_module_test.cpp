#include <gtest/gtest.h>

#include "generators/lua/lua_generator.hpp"
#include "lua_fixture.hpp"

namespace quill {
namespace {

using namespace lua_test;

TEST(LuaTypesModule, FixedBlocksHaveTheirSizes) {
    EXPECT_EQ(lua_file_header.size(), 148u);
    EXPECT_EQ(lua_cdef_guarded.size(), 928u);
}

TEST(LuaTypesModule, WholeModule) {
    Ir ir;
    ir.types.push_back(IrTypeDef{"Point", {{"x", prim(Primitive::F64)}, {"y", prim(Primitive::F64)}}});
    ir.types.push_back(IrTypeDef{"Empty", {}});
    ir.types.push_back(IrTypeDef{"Shape", {{"origin", named("Point")}, {"color", named("Color")}}});
    ir.enums.push_back(IrEnum{"Color", {{"A", "1"}, {"B", "A << 2"}}, false, EnumRepr::U16});
    ir.enums.push_back(
        IrEnum{"Flags", {{"Read", "1 << 0"}, {"Write", "1 << 1"}, {"Both", "Read | Write"}}, true, EnumRepr::U8});
    ir.plugin_contracts.push_back(plugin_contract(
        "math.calc", {1, 0, 0},
        {fn("add_all", {{"a", prim(Primitive::I32)}, {"b", prim(Primitive::I32)}}, prim(Primitive::I32)),
         fn("one", {{"x", prim(Primitive::I32)}})}));

    EXPECT_EQ(write_lua_types_file(ir),
              std::string(lua_file_header) +
                  "local bit = require(\"bit\")\n"
                  "local ffi = require(\"ffi\")\n\n" +
                  std::string(lua_cdef_guarded) +
                  "cdef_guarded([[\n"
                  "    typedef struct {\n"
                  "        double x;\n"
                  "        double y;\n"
                  "    } Point;\n"
                  "\n"
                  "    typedef struct {\n"
                  "    } Empty;\n"
                  "\n"
                  "    typedef struct {\n"
                  "        Point origin;\n"
                  "        uint16_t color;\n"
                  "    } Shape;\n"
                  "\n"
                  "    typedef struct {\n"
                  "        int32_t a;\n"
                  "        int32_t b;\n"
                  "    } MathCalcContractAddAllArgs;\n"
                  "\n"
                  "]]) \n"
                  "--- Enum Color\n"
                  "local Color = {\n"
                  "    A = 1,\n"
                  "    B = bit.lshift(1, 2),\n"
                  "}\n"
                  "\n"
                  "--- Bitflag enum Flags\n"
                  "local Flags = {\n"
                  "    Read = bit.lshift(1, 0),\n"
                  "    Write = bit.lshift(1, 1),\n"
                  "    Both = bit.bor(bit.lshift(1, 0), bit.lshift(1, 1)),\n"
                  "}\n"
                  "\n"
                  "pcall(ffi.metatype, \"Point\", {})\n"
                  "pcall(ffi.metatype, \"Empty\", {})\n"
                  "pcall(ffi.metatype, \"Shape\", {})\n"
                  "\n"
                  "return {\n"
                  "    Color = Color,\n"
                  "    Flags = Flags,\n"
                  "    Point = ffi.typeof(\"Point\"),\n"
                  "    Empty = ffi.typeof(\"Empty\"),\n"
                  "    Shape = ffi.typeof(\"Shape\"),\n"
                  "}\n");
}

TEST(LuaTypesModule, NoOperatorNoBitLineAndEmptyBlock) {
    Ir ir;
    ir.enums.push_back(IrEnum{"Color", {{"Red", "0"}, {"Green", "0x1"}}, false, EnumRepr::U8});
    ir.plugin_contracts.push_back(plugin_contract("math.calc", {1, 0, 0}, {fn("one", {{"x", prim(Primitive::I32)}})}));
    const std::string text = write_lua_types_file(ir);
    EXPECT_EQ(text.substr(lua_file_header.size(), 28), "local ffi = require(\"ffi\")\n\n");
    EXPECT_FALSE(contains(text, "require(\"bit\")"));
    EXPECT_TRUE(contains(text, "cdef_guarded([[\n]]) \n--- Enum Color\n"));

    // One operator anywhere, even outside a bitflag enum, brings the bit module in.
    ir.enums.push_back(IrEnum{"Mask", {{"Low", "~0"}}, false, EnumRepr::U8});
    EXPECT_TRUE(contains(write_lua_types_file(ir), "\n\nlocal bit = require(\"bit\")\nlocal ffi = require(\"ffi\")\n\n"));
}

// A struct can only embed one declared before it: a record that holds a later
// record is declared after it, everything else keeps file order.
TEST(LuaTypesModule, EmbeddedRecordsAreDeclaredFirst) {
    Ir ir;
    ir.types.push_back(IrTypeDef{"Scene", {{"shape", named("Shape")}, {"count", prim(Primitive::U32)}}});
    ir.types.push_back(IrTypeDef{"Other", {}});
    ir.types.push_back(IrTypeDef{"Shape", {{"origin", named("Point")}}});
    ir.types.push_back(IrTypeDef{"Point", {{"x", prim(Primitive::F64)}}});
    const std::string text = write_lua_types_file(ir);
    const auto at = [&](std::string_view decl) { return text.find(decl); };
    EXPECT_LT(at("} Point;"), at("} Shape;"));
    EXPECT_LT(at("} Shape;"), at("} Scene;"));
    EXPECT_LT(at("} Scene;"), at("} Other;"));
    // The metatables keep file order.
    EXPECT_TRUE(contains(text, "pcall(ffi.metatype, \"Scene\", {})\npcall(ffi.metatype, \"Other\", {})\n"
                               "pcall(ffi.metatype, \"Shape\", {})\npcall(ffi.metatype, \"Point\", {})\n"));
}

TEST(LuaTypesModule, VariantReferenceSubstitution) {
    const IrEnum e{"E",
                   {{"A", "1"}, {"x1F", "5"}, {"\u00c9t\u00e9", "2"}, {"B", "A << 2"}, {"C", "B | 1"}, {"D", "C | B"}},
                   false,
                   EnumRepr::U8};
    EXPECT_EQ(lua_substitute_variant_refs(e, "A | Unknown"), "(1) | Unknown");
    // A number is one token: the x1F inside 0x1F is no reference.
    EXPECT_EQ(lua_substitute_variant_refs(e, "0x1F | x1F"), "0x1F | (5)");
    EXPECT_EQ(lua_substitute_variant_refs(e, "\u00c9t\u00e9<<A"), "(2)<<(1)");
    // A referenced value that names variants itself comes in as its number,
    // so no name is left for Lua to read as an undefined global.
    EXPECT_EQ(lua_substitute_variant_refs(e, "B | 1"), "(4) | 1");
    EXPECT_EQ(lua_substitute_variant_refs(e, "C | B"), "(5) | (4)");
}

// The Lua form stays where LuaJIT's 32-bit bit module computes the repr's
// value with it; elsewhere the member is the number a call returning it reads.
TEST(LuaTypesModule, EnumValuesBeyondTheBitModule) {
    const struct {
        const char* value;
        EnumRepr repr;
        const char* want;
    } cases[] = {
        {"1 << 30", EnumRepr::U32, "bit.lshift(1, 30)"},
        {"(1 | 2) << 3", EnumRepr::U8, "bit.lshift(bit.bor(1, 2), 3)"},
        {"0b101", EnumRepr::U8, "0b101"},
        // Beyond 2^53 a Lua number is not exact: a uint64 cdata.
        {"0xFFFFFFFFFFFFFFFF", EnumRepr::U64, "18446744073709551615ULL"},
        {"1 << 53", EnumRepr::U64, "9007199254740992ULL"},
        {"(1 << 53) | 0", EnumRepr::U64, "9007199254740992ULL"},
        {"1 << 31", EnumRepr::U32, "2147483648"},
        {"1 << 31", EnumRepr::U64, "2147483648"},
        {"1 << 40", EnumRepr::U64, "1099511627776"},
        {"1 << 63 | 1", EnumRepr::U64, "9223372036854775809ULL"},
        {"0x100000000 | 1", EnumRepr::U64, "4294967297"},
        {"~0", EnumRepr::U8, "255"},
        {"~1", EnumRepr::U32, "4294967294"},
        {"~0", EnumRepr::U64, "18446744073709551615ULL"},
        {"(1 << 52) | 1", EnumRepr::U64, "4503599627370497"},
        {"300", EnumRepr::U8, "44"},
        // A chain of shifts groups to the left, as in every other target; the
        // Lua form would nest it to the right (1 << 16).
        {"1 << 2 << 3", EnumRepr::U32, "32"},
        {"(1 << 2) << 3", EnumRepr::U32, "bit.lshift(bit.lshift(1, 2), 3)"},
        {"(1", EnumRepr::U8, "(1"},  // unreadable: left to the plain form
    };
    for (const auto& c : cases) EXPECT_EQ(lua_enum_value_text(c.value, c.repr), c.want) << c.value;
}

TEST(LuaTypesModule, ArgsTypedefUsesEnumReprAndRecordNames) {
    const std::vector<IrEnum> enums{IrEnum{"Level", {}, false, EnumRepr::U64}};
    std::string out;
    write_lua_args_typedef(out, "HostLogger",
                           fn("log", {{"level", named("Level")}, {"at", named("Point")}, {"msg", special(SpecialType::StringView)}}),
                           enums);
    EXPECT_EQ(out,
              "    typedef struct {\n"
              "        uint64_t level;\n"
              "        Point at;\n"
              "        StringView msg;\n"
              "    } HostLoggerLogArgs;\n");
}

}  // namespace
}  // namespace quill
