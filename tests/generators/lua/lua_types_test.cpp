#include <gtest/gtest.h>

#include "generators/lua/lua_generator.hpp"
#include "lua_fixture.hpp"

namespace quill {
namespace {

using namespace lua_test;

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
}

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
    const Row rows[] = {
        {prim(Primitive::U8), "uint8_t", "uint8_t", "number", "out_val[0]", true},
        {prim(Primitive::I64), "int64_t", "int64_t", "number", "out_val[0]", true},
        {prim(Primitive::F32), "float", "float", "number", "out_val[0]", true},
        {prim(Primitive::Bool), "bool", "bool", "number", "out_val[0]", true},
        {special(SpecialType::StringView), "StringView", "StringView", "string", "out_val", false},
        {special(SpecialType::Buffer), "Buffer", "Buffer", "string", "out_val", false},
        {special(SpecialType::Ptr), "void*", "void*", "userdata", "out_val[0]", true},
        {special(SpecialType::Void), "void", "void", "nil", "out_val", false},
        {named("Level"), "Level", "uint16_t", "userdata", "tonumber(out_val[0])", false},
        {named("Point"), "Point", "Point", "userdata", "out_val", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.c_type);
        EXPECT_EQ(lua_c_type(r.ty), r.c_type);
        EXPECT_EQ(lua_cdef_type(r.ty, enums), r.field_type);
        EXPECT_EQ(lua_annotation_type(r.ty), r.annotation);
        EXPECT_EQ(lua_return_expr(r.ty, enums), r.returned);
        EXPECT_EQ(lua_is_scalar(r.ty), r.scalar);
    }
    EXPECT_EQ(lua_enum_repr_c_type(named("Level"), enums), "uint16_t");
    EXPECT_EQ(lua_enum_repr_c_type(named("Point"), enums), std::nullopt);
    EXPECT_EQ(lua_enum_repr_c_type(prim(Primitive::U8), enums), std::nullopt);
    EXPECT_EQ(lua_return_expr(std::nullopt, enums), "out_val");
    EXPECT_FALSE(lua_has_return(std::nullopt));
    EXPECT_FALSE(lua_has_return(special(SpecialType::Void)));
    EXPECT_TRUE(lua_has_return(special(SpecialType::StringView)));
}

// The first enum of a name decides the repr when two enums share it.
TEST(LuaTypes, FirstEnumOfANameWins) {
    const std::vector<IrEnum> enums{IrEnum{"E", {}, false, EnumRepr::U8}, IrEnum{"E", {}, false, EnumRepr::U64}};
    EXPECT_EQ(lua_cdef_type(named("E"), enums), "uint8_t");
}

}  // namespace
}  // namespace quill
