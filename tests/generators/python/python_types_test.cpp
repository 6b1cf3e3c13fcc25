#include <gtest/gtest.h>

#include "generators/python/python_generator.hpp"
#include "python_fixture.hpp"

namespace quill {
namespace {

using namespace python_test;

struct TypeRow {
    TypeRef ty;
    std::string ctypes, field, host, guest, host_caller;
    std::optional<char> format;
    std::optional<std::size_t> size;
};

TEST(PythonTypes, TypeTable) {
    const std::vector<IrEnum> enums{color_enum()};
    const std::vector<TypeRow> rows{
        {prim(Primitive::U8), "ctypes.c_uint8", "ctypes.c_uint8", "int", "ctypes.c_uint8", "int", 'B', 1},
        {prim(Primitive::U64), "ctypes.c_uint64", "ctypes.c_uint64", "int", "ctypes.c_uint64", "int", 'Q', 8},
        {prim(Primitive::I16), "ctypes.c_int16", "ctypes.c_int16", "int", "ctypes.c_int16", "int", 'h', 2},
        {prim(Primitive::F32), "ctypes.c_float", "ctypes.c_float", "float", "ctypes.c_float", "float", 'f', 4},
        {prim(Primitive::F64), "ctypes.c_double", "ctypes.c_double", "float", "ctypes.c_double", "float", 'd', 8},
        {prim(Primitive::Bool), "ctypes.c_bool", "ctypes.c_bool", "bool", "ctypes.c_bool", "bool", '?', 1},
        {special(SpecialType::StringView), "StringView", "StringView", "str", "str", "memoryview", {}, {}},
        {special(SpecialType::Buffer), "Buffer", "Buffer", "bytes", "bytes", "memoryview", {}, {}},
        {special(SpecialType::Ptr), "ctypes.c_void_p", "ctypes.c_void_p", "int", "ctypes.c_void_p", "int", 'Q', 8},
        {special(SpecialType::Void), "None", "None", "None", "None", "None", {}, {}},
        {named("Color"), "Color", "ctypes.c_uint8", "Color", "Color", "Color", {}, {}},
        {named("Point"), "Point", "Point", "Point", "Point", "Point", {}, {}},
    };
    for (const TypeRow& r : rows) {
        SCOPED_TRACE(r.ctypes);
        EXPECT_EQ(python_ctypes_type(r.ty), r.ctypes);
        EXPECT_EQ(python_field_ctypes(r.ty, enums), r.field);
        EXPECT_EQ(python_host_annotation(r.ty), r.host);
        EXPECT_EQ(python_guest_annotation(r.ty), r.guest);
        EXPECT_EQ(python_host_caller_annotation(r.ty), r.host_caller);
        EXPECT_EQ(python_struct_format_char(r.ty), r.format);
        EXPECT_EQ(python_scalar_size(r.ty), r.size);
    }
    EXPECT_EQ(python_repr_ctypes(EnumRepr::U16), "ctypes.c_uint16");
    EXPECT_EQ(python_primitive_ctypes(Primitive::I8), "ctypes.c_int8");
}

TEST(PythonTypes, ReturnForms) {
    const std::vector<IrEnum> enums{color_enum()};
    EXPECT_EQ(python_return_ctypes(std::nullopt), "None");
    EXPECT_EQ(python_return_ctypes(special(SpecialType::Void)), "None");
    EXPECT_EQ(python_return_ctypes(named("Color")), "Color");
    EXPECT_EQ(python_guest_return_annotation(special(SpecialType::StringView)), "str");
    EXPECT_EQ(python_guest_return_annotation(std::nullopt), "None");
    EXPECT_EQ(python_return_expr(named("Color"), enums), "Color(out_val.value)");
    EXPECT_EQ(python_return_expr(named("Point"), enums), "out_val");
    EXPECT_EQ(python_return_expr(prim(Primitive::I32), enums), "out_val");
}

TEST(PythonTypes, ParameterLists) {
    const IrFunction add = fn("add", {{"a", prim(Primitive::I32)}, {"b", special(SpecialType::StringView)}});
    EXPECT_EQ(python_param_list(add), ", a: ctypes.c_int32, b: StringView");
    EXPECT_EQ(python_param_list(fn("f", {})), "");
    EXPECT_EQ(python_host_param_step({"b", special(SpecialType::StringView)}), "b: str");
}

TEST(PythonTypes, NamingTable) {
    EXPECT_EQ(python_dotted_pascal_case("my_math.calc"), "My_mathCalc");
    EXPECT_EQ(python_contract_class_name("math.calc"), "MathCalcContract");
    EXPECT_EQ(python_contract_id_const("math.calc"), "MATH_CALC_CONTRACT_ID");
    EXPECT_EQ(python_contract_id_const("straße.x-y"), "STRASSE_X_Y_CONTRACT_ID");
    EXPECT_EQ(python_host_contract_id_const("host.logger"), "HOSTLOGGER_CONTRACT_ID");
    EXPECT_EQ(python_host_contract_id_const("host.file_system"), "HOSTFILE_SYSTEM_CONTRACT_ID");
    EXPECT_EQ(python_host_args_class_name("HostLogger", "log_message"), "_HostLoggerLogMessageArgs");
    EXPECT_EQ(python_host_args_class_name("HostLogger", "_log"), "_HostLoggerLogArgs");
    EXPECT_EQ(python_interface_factory_name("host.Logger"), "create_host_logger_interface");
}

TEST(PythonTypes, NameCollections) {
    std::set<std::string> names;
    python_collect_named_types({{"a", named("Point")}, {"b", prim(Primitive::U8)}, {"c", named("Color")}},
                               named("Shape"), names);
    EXPECT_EQ(names, (std::set<std::string>{"Color", "Point", "Shape"}));

    std::vector<std::string> list;
    for (const char* n : {"Point", "Color", "Point"}) push_unique_name(n, list);
    EXPECT_EQ(list, (std::vector<std::string>{"Point", "Color"}));
}

// Names the schema does not check (plug-in names) must not break out of a
// string literal or an identifier.
TEST(PythonTypes, UncheckedNamesStayInsideLiteralsAndIdentifiers) {
    EXPECT_EQ(python_string_body("calc"), "calc");
    EXPECT_EQ(python_string_body("a\"b\\c\nd"), "a\\\"b\\\\c\\x0ad");
    EXPECT_EQ(python_identifier_text("my-calc.v2"), "my_calc_v2");
    EXPECT_EQ(python_identifier_text("2fast"), "_2fast");
    EXPECT_EQ(python_identifier_text("calc"), "calc");
}

}  // namespace
}  // namespace quill
