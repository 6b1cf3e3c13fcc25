#include <gtest/gtest.h>

#include "csharp_fixture.hpp"
#include "generators/csharp/csharp_generator.hpp"

namespace quill {
namespace {

using namespace csharp_test;

TEST(CSharpTypes, EveryTypeInEveryColumn) {
    struct Row {
        TypeRef ty;
        const char* abi;
        const char* thunk;
        const char* param;
        const char* ret;
        const char* caller;
    };
    const Row rows[] = {
        {prim(Primitive::U8), "byte", "byte", "byte", "byte", "byte"},
        {prim(Primitive::U16), "ushort", "ushort", "ushort", "ushort", "ushort"},
        {prim(Primitive::U32), "uint", "uint", "uint", "uint", "uint"},
        {prim(Primitive::U64), "ulong", "ulong", "ulong", "ulong", "ulong"},
        {prim(Primitive::I8), "sbyte", "sbyte", "sbyte", "sbyte", "sbyte"},
        {prim(Primitive::I16), "short", "short", "short", "short", "short"},
        {prim(Primitive::I32), "int", "int", "int", "int", "int"},
        {prim(Primitive::I64), "long", "long", "long", "long", "long"},
        {prim(Primitive::F32), "float", "float", "float", "float", "float"},
        {prim(Primitive::F64), "double", "double", "double", "double", "double"},
        // A bool crosses as one byte except where the host application sees it.
        {prim(Primitive::Bool), "byte", "byte", "bool", "bool", "bool"},
        {special(SpecialType::StringView), "Quillmar.Abi.StringView", "StringView", "string", "string",
         "System.ReadOnlySpan<byte>"},
        // The thunk column names Buffer in full: InterfaceFactories.cs imports
        // System, whose System.Buffer makes a bare "Buffer" ambiguous.
        {special(SpecialType::Buffer), "Quillmar.Abi.Buffer", "Quillmar.Abi.Buffer", "byte[]", "byte[]",
         "System.ReadOnlySpan<byte>"},
        {special(SpecialType::Ptr), "IntPtr", "IntPtr", "IntPtr", "IntPtr", "IntPtr"},
        {special(SpecialType::Void), "void", "void", "void", "void", "void"},
        {named("Point"), "Point", "Point", "ref Point", "Point", "Point"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.abi);
        EXPECT_EQ(csharp_abi_type(r.ty), r.abi);
        EXPECT_EQ(csharp_host_thunk_type(r.ty), r.thunk);
        EXPECT_EQ(csharp_host_param(IrParam{"v", r.ty}), std::string(r.param) + " v");
        EXPECT_EQ(csharp_host_return_type(fn("f", {}, r.ty)), r.ret);
        EXPECT_EQ(csharp_host_caller_type(r.ty), r.caller);
    }
    EXPECT_EQ(csharp_return_type(fn("f", {})), "void");
    EXPECT_EQ(csharp_host_return_type(fn("f", {})), "void");
    EXPECT_EQ(csharp_return_type(fn("f", {}, prim(Primitive::Bool))), "byte");
}

TEST(CSharpTypes, CallerParameterLists) {
    EXPECT_EQ(csharp_caller_params("MathCalcContract", fn("f", {})), "");
    EXPECT_EQ(csharp_caller_params("MathCalcContract", fn("f", {{"flag", prim(Primitive::Bool)}})), "byte flag");
    EXPECT_EQ(csharp_caller_params("MathCalcContract", fn("f", {{"s", special(SpecialType::StringView)}})),
              "Quillmar.Abi.StringView s");
    EXPECT_EQ(csharp_caller_params("MathCalcContract", fn("f", {{"p", named("Point")}})), "ref Point p");
    EXPECT_EQ(csharp_caller_params("MathCalcContract",
                                   fn("add_two", {{"a", prim(Primitive::I32)}, {"b", prim(Primitive::I32)}})),
              "ref MathCalcContractAddTwoArgs args");
    EXPECT_EQ(csharp_host_params({{"level", prim(Primitive::Bool)}, {"p", named("Point")}, {"m", special(SpecialType::StringView)}}),
              "bool level, ref Point p, string m");
    EXPECT_EQ(csharp_call_arg({"p", named("Point")}), "ref p");
    EXPECT_EQ(csharp_call_arg({"x", prim(Primitive::U8)}), "x");
    EXPECT_EQ(csharp_packed_field({"first_value", prim(Primitive::U8)}), "packed.FirstValue");
}

TEST(CSharpTypes, PascalCaseAndContractNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"add_two", "AddTwo"}, {"math.calc", "MathCalc"}, {"__x", "X"},  {"getURL", "GetURL"},
        {"a__b", "AB"},        {"_a", "A"},               {"a_", "A"},   {"math_v2.calc", "MathV2Calc"},
        {"_._", ""},
    };
    for (const auto& [name, pascal] : cases) EXPECT_EQ(csharp_pascal_case(name), pascal) << name;
    EXPECT_EQ(csharp_contract_class_name("math.calc"), "MathCalcContract");
    EXPECT_EQ(csharp_guest_interface_name("math.calc"), "IMathCalcGuestContract");
    EXPECT_EQ(csharp_plugin_const_stem("math.calc"), "MATH_CALC");
}

TEST(CSharpTypes, HostContractNames) {
    struct Row {
        const char* name;
        const char* interface;
        const char* stem;
        const char* id_const;
        const char* stub_base;
    };
    const Row rows[] = {
        {"host.logger", "IHostLogger", "HostLogger", "IHOSTLOGGER_CONTRACT_ID", "host_logger"},
        {"host.file_io", "IHostFile_io", "HostFile_io", "IHOSTFILE_IO_CONTRACT_ID", "host_file_io"},
        {"host.hostinfo", "IHostinfo", "Hostinfo", "IHOSTINFO_CONTRACT_ID", "host_hostinfo"},
        {"host.audio.mixer", "IHostAudioMixer", "HostAudioMixer", "IHOSTAUDIOMIXER_CONTRACT_ID", "host_audio_mixer"},
        {"host.Logger", "IHostLogger", "HostLogger", "IHOSTLOGGER_CONTRACT_ID", "host_logger"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(csharp_host_interface_name(r.name), r.interface);
        EXPECT_EQ(csharp_host_interface_stem(r.name), r.stem);
        EXPECT_EQ(csharp_host_id_const(r.name), r.id_const);
        EXPECT_EQ(csharp_stub_base(r.name), r.stub_base);
    }
}

TEST(CSharpTypes, CallerMethodAvoidsTheCallersOwnMembers) {
    const std::vector<std::string_view> members = {"IsValid", "Reset", "Dispose"};
    EXPECT_EQ(csharp_caller_method_name(fn("reset", {}), members), "CallReset");
    EXPECT_EQ(csharp_caller_method_name(fn("is_valid", {}), members), "CallIsValid");
    EXPECT_EQ(csharp_caller_method_name(fn("reset_all", {}), members), "ResetAll");
}

// A parameter named like a local of the generated body would be declared
// twice; it takes a trailing "_", which leaves its PascalCase field name alone.
TEST(CSharpTypes, ParametersNamedLikeBodyLocals) {
    const IrFunction f = fn("f", {{"result", prim(Primitive::I32)}, {"result_", prim(Primitive::I32)}, {"x", prim(Primitive::I32)}});
    const IrFunction renamed = csharp_rename_clashing_params(f, {"result", "x_"});
    EXPECT_EQ(renamed.params[0].name, "result__");
    EXPECT_EQ(renamed.params[1].name, "result_");
    EXPECT_EQ(renamed.params[2].name, "x");
    EXPECT_EQ(csharp_pascal_case(renamed.params[0].name), "Result");

    const std::string body = csharp_guest_thunk_body("S", "C", fn("store", {{"result", prim(Primitive::I32)}}, prim(Primitive::I32)));
    EXPECT_TRUE(contains(body, "            var result_ = *(int*)argsPtr;\n"
                               "            var result = impl.Store(result_);\n"));
    EXPECT_EQ(csharp_caller_args_block("C", csharp_rename_clashing_params(fn("f", {{"err", prim(Primitive::U8)}}),
                                                                          csharp_caller_locals())),
              "        {\n            byte err__arg = err_;\n            nint argsPtr = (nint)(&err__arg);\n");
}

}  // namespace
}  // namespace quill
