/*
 * These tests check how the C++ generator spells each model type and builds call code from
 * parameter lists. One table gives, per type, the ABI spelling, the value spelling, and the
 * parameter declarations used by host callers and by virtual methods. Other tests cover joining
 * parameter steps, PascalCase conversion, the argument pointer built before a call, and default
 * return statements.
 */
#include <gtest/gtest.h>

#include "generators/cpp/cpp_generator.hpp"
#include "cpp_fixture.hpp"

namespace quill {
namespace {

using namespace cpp_test;

// `abi` is the spelling on the binary interface, and `value` is what callers of the generated API
// see.
struct TypeRow {
    TypeRef ty;
    const char* abi;
    const char* value;
    const char* host_caller_param;  // for a parameter named p
    const char* virtual_param;      // for a parameter named p
};

TEST(CppTypes, TypeTable) {
    const std::vector<TypeRow> rows = {
        {prim(Primitive::U8), "uint8_t", "uint8_t", "uint8_t p", "uint8_t p"},
        {prim(Primitive::U16), "uint16_t", "uint16_t", "uint16_t p", "uint16_t p"},
        {prim(Primitive::U32), "uint32_t", "uint32_t", "uint32_t p", "uint32_t p"},
        {prim(Primitive::U64), "uint64_t", "uint64_t", "uint64_t p", "uint64_t p"},
        {prim(Primitive::I8), "int8_t", "int8_t", "int8_t p", "int8_t p"},
        {prim(Primitive::I16), "int16_t", "int16_t", "int16_t p", "int16_t p"},
        {prim(Primitive::I32), "int32_t", "int32_t", "int32_t p", "int32_t p"},
        {prim(Primitive::I64), "int64_t", "int64_t", "int64_t p", "int64_t p"},
        {prim(Primitive::F32), "float", "float", "float p", "float p"},
        {prim(Primitive::F64), "double", "double", "double p", "double p"},
        {prim(Primitive::Bool), "bool", "bool", "bool p", "bool p"},
        {special(SpecialType::StringView), "StringView", "std::string_view", "std::string_view p", "StringView p"},
        {special(SpecialType::Buffer), "Buffer", "std::span<const std::uint8_t>", "Buffer p", "Buffer p"},
        {special(SpecialType::Ptr), "void*", "void*", "void* p", "void* p"},
        {special(SpecialType::Void), "void", "void", "void p", "void p"},
        {named("Point"), "quillmar_generated::Point", "quillmar_generated::Point",
         "const quillmar_generated::Point& p", "const quillmar_generated::Point& p"},
    };
    // Only StringView differs between a host caller parameter (std::string_view) and a virtual one
    // (StringView). Buffer stays Buffer in both, although its value type is a span, and a named
    // record is passed by const reference.
    for (const TypeRow& row : rows) {
        SCOPED_TRACE(row.abi);
        const IrParam p{"p", row.ty};
        EXPECT_EQ(cpp_abi_type(row.ty), row.abi);
        EXPECT_EQ(cpp_value_type(row.ty), row.value);
        EXPECT_EQ(cpp_host_caller_param_step(p), row.host_caller_param);
        EXPECT_EQ(cpp_host_virtual_param_step(p), row.virtual_param);
        EXPECT_EQ(cpp_guest_virtual_param_step(p), row.virtual_param);
        // The typed step is always the ABI spelling followed by the name.
        EXPECT_EQ(cpp_typed_param_step(p), std::string(row.abi) + " p");
    }
}

TEST(CppTypes, ParameterStepsJoinWithCommas) {
    const std::vector<IrParam> params = {{"level", prim(Primitive::U32)}, {"msg", special(SpecialType::StringView)}};
    EXPECT_EQ(cpp_join_params(params, cpp_typed_param_step), "uint32_t level, StringView msg");
    EXPECT_EQ(cpp_join_params(params, cpp_packed_field_step), "packed->level, packed->msg");
    // Only the StringView parameter is rebuilt from its data pointer and size; every other
    // parameter is passed by name.
    EXPECT_EQ(cpp_join_params(params, cpp_string_view_arg_step),
              "level, StringView{ reinterpret_cast<const uint8_t*>(msg.data()), msg.size() }");
    // An empty list gives an empty string with no stray comma.
    EXPECT_EQ(cpp_join_params({}, cpp_typed_param_step), "");
}

TEST(CppTypes, PascalCaseUnderscored) {
    EXPECT_EQ(pascal_case_underscored("math_calc"), "MathCalc");
    // Empty segments from doubled or trailing underscores disappear: "calc__plugin_" becomes
    // "CalcPlugin".
    EXPECT_EQ(pascal_case_underscored("calc__plugin_"), "CalcPlugin");
    EXPECT_EQ(pascal_case_underscored(""), "");
}

TEST(CppTypes, ArgsPtrByParameterCount) {
    // With no parameters the pointer is null. A single named parameter, whether record or enum,
    // has its address taken directly.
    EXPECT_EQ(write_cpp_args_ptr("MathCalcContract", fn("f", {})), "        const void* args_ptr = nullptr;\n");
    EXPECT_EQ(write_cpp_args_ptr("MathCalcContract", fn("f", {{"shape", named("Shape")}})),
              "        const void* args_ptr = &shape;\n");
    EXPECT_EQ(write_cpp_args_ptr("MathCalcContract", fn("f", {{"k", named("Kind")}})),
              "        const void* args_ptr = &k;\n");
    for (const auto& [ty, abi] : std::vector<std::pair<TypeRef, std::string>>{
             {special(SpecialType::StringView), "StringView"},
             {special(SpecialType::Buffer), "Buffer"},
             {special(SpecialType::Ptr), "void*"},
             {prim(Primitive::F64), "double"}}) {
        // Any other single parameter is first copied into a const local of its ABI type, and the
        // pointer refers to that local.
        EXPECT_EQ(write_cpp_args_ptr("MathCalcContract", fn("f", {{"x", ty}})),
                  "        const " + abi + " local_x = x;\n        const void* args_ptr = &local_x;\n");
    }
}

TEST(CppTypes, ArgsRecordCapitalisesOnlyTheFirstCharacter) {
    const std::vector<IrParam> two = {{"a", prim(Primitive::I64)}, {"b", named("Point")}};
    // Two or more parameters are packed, in order, into a local struct named after the contract
    // and the function with only its first character capitalised: "add_all" gives
    // "MathCalcContractAdd_allArgs".
    EXPECT_EQ(write_cpp_args_ptr("MathCalcContract", fn("add_all", two)),
              "        struct MathCalcContractAdd_allArgs { int64_t a; quillmar_generated::Point b; };\n"
              "        MathCalcContractAdd_allArgs args_val{ a, b };\n"
              "        const void* args_ptr = &args_val;\n");
    EXPECT_TRUE(contains(write_cpp_args_ptr("MathCalcContract", fn("Add", two)), "struct MathCalcContractAddArgs {"));
}

TEST(CppTypes, DefaultReturnStatementIsValidForEveryType) {
    // Every non-void type gets a value-initialised T{}, with the pointer as the one exception.
    EXPECT_EQ(cpp_default_return_statement("void"), "return;");
    EXPECT_EQ(cpp_default_return_statement("uint32_t"), "return uint32_t{};");
    EXPECT_EQ(cpp_default_return_statement("std::string_view"), "return std::string_view{};");
    // "void*{}" does not parse; a pointer result defaults to null.
    EXPECT_EQ(cpp_default_return_statement("void*"), "return nullptr;");
}

}  // namespace
}  // namespace quill
