/*
 * Checks the C# generator's naming and type-mapping helpers one function at a time, against tables
 * of inputs and expected outputs. The rows cover how each IR type is spelled in every position,
 * how schema names become PascalCase, host contract names and constants, how colliding method,
 * field and parameter names are kept apart, how free text becomes identifiers, string literals and
 * comments, and how enum value expressions are rewritten for the repr's width. SCOPED_TRACE or a
 * streamed name tags each failure with the row it came from.
 */
#include <gtest/gtest.h>

#include "csharp_fixture.hpp"
#include "generators/csharp/csharp_generator.hpp"

namespace quill {
namespace {

using namespace csharp_test;

TEST(CSharpTypes, EveryTypeInEveryColumn) {
    // One row per IR type, with its spelling in each of the five columns that the loop below
    // checks.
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
    // The param column is compared with the parameter name appended, since csharp_host_param
    // returns the whole declaration.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.abi);
        EXPECT_EQ(csharp_abi_type(r.ty), r.abi);
        EXPECT_EQ(csharp_host_thunk_type(r.ty), r.thunk);
        EXPECT_EQ(csharp_host_param(IrParam{"v", r.ty}), std::string(r.param) + " v");
        EXPECT_EQ(csharp_host_return_type(fn("f", {}, r.ty)), r.ret);
        EXPECT_EQ(csharp_host_caller_type(r.ty), r.caller);
    }
    // With no return type, both return spellings are void; a Bool result is byte from
    // csharp_return_type, while the table shows csharp_host_return_type giving bool.
    EXPECT_EQ(csharp_return_type(fn("f", {})), "void");
    EXPECT_EQ(csharp_host_return_type(fn("f", {})), "void");
    EXPECT_EQ(csharp_return_type(fn("f", {}, prim(Primitive::Bool))), "byte");
}

TEST(CSharpTypes, CallerParameterLists) {
    // No parameters give an empty list, one parameter keeps its ABI spelling and a named type goes
    // by ref. Two or more are packed into a ref struct named class plus method plus "Args", so
    // MathCalcContract and AddTwo give MathCalcContractAddTwoArgs.
    EXPECT_EQ(csharp_caller_params("MathCalcContract", "F", fn("f", {})), "");
    EXPECT_EQ(csharp_caller_params("MathCalcContract", "F", fn("f", {{"flag", prim(Primitive::Bool)}})), "byte flag");
    EXPECT_EQ(csharp_caller_params("MathCalcContract", "F", fn("f", {{"s", special(SpecialType::StringView)}})),
              "Quillmar.Abi.StringView s");
    EXPECT_EQ(csharp_caller_params("MathCalcContract", "F", fn("f", {{"p", named("Point")}})), "ref Point p");
    EXPECT_EQ(csharp_caller_params("MathCalcContract", "AddTwo",
                                   fn("add_two", {{"a", prim(Primitive::I32)}, {"b", prim(Primitive::I32)}})),
              "ref MathCalcContractAddTwoArgs args");
    // Host parameters are joined with ", " in the host spelling: bool stays bool and a StringView
    // becomes string.
    EXPECT_EQ(csharp_host_params({{"level", prim(Primitive::Bool)}, {"p", named("Point")}, {"m", special(SpecialType::StringView)}}),
              "bool level, ref Point p, string m");
    EXPECT_EQ(csharp_call_arg({"p", named("Point")}), "ref p");
    EXPECT_EQ(csharp_call_arg({"x", prim(Primitive::U8)}), "x");
    // A packed field is read as "packed." plus the PascalCase of the parameter name.
    EXPECT_EQ(csharp_packed_field({"first_value", prim(Primitive::U8)}), "packed.FirstValue");
}

TEST(CSharpTypes, PascalCaseAndContractNames) {
    // Underscores and dots split words, the first letter of each piece is uppercased and the rest
    // kept, as in getURL to GetURL, and empty pieces vanish, so "_._" gives the empty string.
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
    // Segments after the first are joined with their inner underscores kept, as in IHostFile_io. A
    // segment that already starts with host is not doubled, as in IHostinfo, and the stub base is
    // lower case, so host.Logger gives host_logger.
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

// Method names: the caller's own members and object's take the "Call"
// prefix, names that collide after PascalCase (or with a prefixed one) a
// trailing "_", and a name with nothing left after PascalCase is "Call".
TEST(CSharpTypes, MethodNamesAvoidMembersAndEachOther) {
    const std::vector<IrFunction> fns = numbered({fn("reset", {}), fn("is_valid", {}), fn("reset_all", {}), fn("a_b", {}),
                                                   fn("aB", {}), fn("_", {}), fn("call", {}), fn("call_reset", {}),
                                                   fn("to_string", {}), fn("get_type", {{"x", prim(Primitive::U8)}}),
                                                   fn("finalize", {{"x", prim(Primitive::U8)}}),
                                                   fn("math_calc_contract_caller", {})});
    // Traced: reset and is_valid hit reserved names and get "Call"; aB collides with AB and
    // becomes AB_; "_" is empty and becomes Call, so call becomes Call_. call_reset then collides
    // with the prefixed CallReset and becomes CallReset_. to_string and finalize take "Call" as
    // object members, while get_type, with one parameter, stays GetType. math_calc_contract_caller
    // would equal the class name and becomes CallMathCalcContractCaller.
    EXPECT_EQ(csharp_caller_method_names(fns, "MathCalcContractCaller", {"IsValid", "Reset", "Dispose"}),
              (std::vector<std::string>{"CallReset", "CallIsValid", "ResetAll", "AB", "AB_", "Call", "Call_",
                                        "CallReset_", "CallToString", "GetType", "CallFinalize",
                                        "CallMathCalcContractCaller"}));
    // With no reserved names and no class name, only collisions between the functions themselves
    // change a name, so Reset, ToString and Finalize stay bare.
    EXPECT_EQ(csharp_method_names(fns, {}),
              (std::vector<std::string>{"Reset", "IsValid", "ResetAll", "AB", "AB_", "Call", "Call_", "CallReset",
                                        "ToString", "GetType", "Finalize", "MathCalcContractCaller"}));
}

// Argument-record fields: PascalCase, apart from each other and from the
// record's own name; the name as written when PascalCase leaves nothing.
TEST(CSharpTypes, ArgumentRecordFieldsStayApart) {
    const std::vector<IrParam> params = {{"a_b", prim(Primitive::U8)}, {"aB", prim(Primitive::U8)}, {"_", prim(Primitive::U8)},
                                         {"r_args", prim(Primitive::U8)}, {"first_value", prim(Primitive::U8)},
                                         {"to_string", prim(Primitive::U8)}};
    // "_" has no PascalCase, so it stays "_"; r_args would equal the record name RArgs and becomes
    // RArgs_. to_string becomes ToString_, taking the suffix rather than a prefix.
    EXPECT_EQ(csharp_args_fields("RArgs", params),
              (std::vector<std::string>{"AB", "AB_", "_", "RArgs_", "FirstValue", "ToString_"}));
}

// Free text becomes an identifier or an escaped text; ordinary names and
// non-ASCII letters stay as they are.
TEST(CSharpTypes, FreeTextAsIdentifierStringAndComment) {
    const std::tuple<const char*, const char*, const char*, const char*> rows[] = {
        // text, identifier, string literal text, comment text
        {"my_calc", "my_calc", "my_calc", "my_calc"},
        {"kalk\u00fcl", "kalk\u00fcl", "kalk\u00fcl", "kalk\u00fcl"},
        {"calc-core.v2", "calc_core_v2", "calc-core.v2", "calc-core.v2"},
        {"9 lives", "_9_lives", "9 lives", "9 lives"},
        {"a\nb\r", "a_b_", "a\\u000ab\\u000d", "a\\u000ab\\u000d"},
        {"a\u2028b\u00a0c\u0085", "a_b_c_", "a\\u2028b\u00a0c\\u0085", "a\\u2028b\u00a0c\\u0085"},
        {"q\"*/\\\t", "q_____", "q\\\"*/\\\\\\t", "q\"*/\\\t"},
    };
    for (const auto& [text, identifier, literal, comment] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(csharp_identifier(text), identifier);
        EXPECT_EQ(csharp_string_text(text), literal);
        EXPECT_EQ(csharp_comment_text(text), comment);
    }
}

// Enum values are copied as written unless C# would compute them in another
// width; variant references are renamed as whole tokens only.
TEST(CSharpTypes, EnumValues) {
    // Wraps the text in an enum E of the given repr, with a rename of the token x1 to x1_.
    auto value = [](EnumRepr repr, std::string_view text) {
        IrEnum e;
        e.name = "E";
        e.repr = repr;
        return csharp_enum_value(e, text, {{"x1", "x1_"}});
    };
    // 1 << 3 is 8, which fits a byte, so the text is kept.
    EXPECT_EQ(value(EnumRepr::U8, "1 << 3"), "1 << 3");
    // A narrow shift that may leave the repr keeps its low bits, as the
    // schema means, instead of being a constant C# refuses.
    EXPECT_EQ(value(EnumRepr::U8, "(0xFF | 1) << 1"), "unchecked((byte)((0xFF | 1) << 1))");
    // 1 << 16 is 65536, past the ushort maximum of 65535, so the value is wrapped in an unchecked
    // cast that keeps its low bits.
    EXPECT_EQ(value(EnumRepr::U16, "1 << 16"), "unchecked((ushort)(1 << 16))");
    EXPECT_EQ(value(EnumRepr::U8, "0x1 | x1"), "0x1 | x1_");
    // For a narrow repr, ~ is always wrapped, since C# computes it as a negative int.
    EXPECT_EQ(value(EnumRepr::U8, "~A"), "unchecked((byte)(~A))");
    EXPECT_EQ(value(EnumRepr::U16, "~0"), "unchecked((ushort)(~0))");
    EXPECT_EQ(value(EnumRepr::U32, "A | B"), "A | B");
    EXPECT_EQ(value(EnumRepr::U32, "1 << 3 | 0x10 << 20"), "1 << 3 | 0x10 << 20");
    EXPECT_EQ(value(EnumRepr::U32, "~A"), "~A");
    // For U64, literals get UL and the shift count is cast to int, which C# requires of a shift
    // count. For U32, 1 << 31 gets u so it stays an unsigned value; the decimal
    // 18446744073709551615, the ulong maximum, is left as written.
    EXPECT_EQ(value(EnumRepr::U64, "1 << 40"), "1UL << (int) 40UL");
    EXPECT_EQ(value(EnumRepr::U32, "1 << 31"), "1u << (int) 31u");
    EXPECT_EQ(value(EnumRepr::U64, "1<<(x1 | 2)"), "1UL<< (int)(x1_ | 2UL)");
    EXPECT_EQ(value(EnumRepr::U64, "~0x10"), "~0x10UL");
    EXPECT_EQ(value(EnumRepr::U64, "18446744073709551615"), "18446744073709551615");
}

// A parameter named like a local of the generated body would be declared
// twice; it takes a trailing "_", which leaves its PascalCase field name alone.
TEST(CSharpTypes, ParametersNamedLikeBodyLocals) {
    const IrFunction f = fn("f", {{"result", prim(Primitive::I32)}, {"result_", prim(Primitive::I32)}, {"x", prim(Primitive::I32)}});
    // result clashes with a local and takes "_", which then equals the existing parameter result_,
    // so it takes another and becomes result__. x does not clash with the local x_.
    const IrFunction renamed = csharp_rename_clashing_params(f, {"result", "x_"});
    EXPECT_EQ(renamed.params[0].name, "result__");
    EXPECT_EQ(renamed.params[1].name, "result_");
    EXPECT_EQ(renamed.params[2].name, "x");
    EXPECT_EQ(csharp_pascal_case(renamed.params[0].name), "Result");

    // The thunk declares its own result local, so the parameter is read from argsPtr as result_.
    const std::string body = csharp_guest_thunk_body("S", "C", "Store", "Store", fn("store", {{"result", prim(Primitive::I32)}}, prim(Primitive::I32)));
    EXPECT_TRUE(contains(body, "            var result_ = *(int*)argsPtr;\n"
                               "            var result = impl.Store(result_);\n"));
    // err clashes with a caller local and becomes err_, and the local that holds its value is
    // named after it plus "_arg".
    EXPECT_EQ(csharp_caller_args_block("C", "F", csharp_rename_clashing_params(fn("f", {{"err", prim(Primitive::U8)}}),
                                                                          csharp_caller_locals())),
              "        {\n            byte err__arg = err_;\n            nint argsPtr = (nint)(&err__arg);\n");
}

}  // namespace
}  // namespace quill
