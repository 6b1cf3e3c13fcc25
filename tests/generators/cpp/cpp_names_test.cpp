/*
 * These tests check how the C++ generator turns model names and free text into C++ code. A method
 * or parameter name gets a trailing underscore when it clashes with a member of the class kind it
 * lands in, with the class's own name, with a name reserved to the implementation, or with a macro
 * of the included headers. Underscores keep being added while the result is still taken by a
 * sibling or by an earlier escape. Free text is also rewritten for use in identifiers, string
 * literals and comments.
 */
#include <gtest/gtest.h>

#include "cpp_fixture.hpp"
#include "generators/cpp/cpp_generator.hpp"

namespace quill {
namespace {

using namespace cpp_test;

TEST(CppNames, MethodNamesEscapedOnlyWhereTheClassClashes) {
    // "reset_" is listed among the siblings so that escaping "reset" must move on to "reset__".
    const std::vector<IrFunction> siblings = {fn("reset", {}), fn("reset_", {}), fn("create", {}), fn("resolve", {}),
                                              fn("from_host", {}), fn("add", {}), fn("uint32_t", {}), fn("Calc", {})};
    struct Case {
        CppClass kind;
        std::string name;
        std::string expected;
    };
    // The clash set depends on the class kind. "reset" and "create" are escaped in a host caller
    // but kept in a peer caller or an abstract class, while "resolve" is escaped only in a peer
    // caller.
    const std::vector<Case> cases = {
        {CppClass::HostCaller, "reset", "reset__"},  // reset_ is a sibling's name
        {CppClass::HostCaller, "create", "create_"},
        {CppClass::HostCaller, "resolve", "resolve"},
        {CppClass::HostCaller, "add", "add"},
        {CppClass::HostCaller, "Calc", "Calc_"},  // the class's own name
        {CppClass::PeerCaller, "reset", "reset"},
        {CppClass::PeerCaller, "resolve", "resolve_"},
        {CppClass::GuestHostCaller, "from_host", "from_host_"},
        {CppClass::GuestHostCaller, "create", "create"},
        {CppClass::Abstract, "reset", "reset"},
        {CppClass::Abstract, "uint32_t", "uint32_t_"},  // would hide the type in later declarations
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cpp_function_name(c.kind, "Calc", fn(c.name, {}), siblings), c.expected) << c.name;
    }
}

TEST(CppNames, ParametersEscapedOnlyOnAClash) {
    IrFunction f = fn("add", {{"args", prim(Primitive::U8)},
                              {"err", prim(Primitive::U8)},
                              {"err_", prim(Primitive::U8)},
                              {"instance", prim(Primitive::U8)},
                              {"AddArgs", prim(Primitive::U8)},
                              {"value", prim(Primitive::U8)},
                              {"MyArgs", prim(Primitive::U8)},
                              {"revalidate", prim(Primitive::U8)}});
    EXPECT_TRUE(cpp_needs_escaped_params(f, "MathCalcContract"));
    // Escaping rewrites `f.params` in place; the check before it reports whether any name would
    // change.
    cpp_escape_params(f, "MathCalcContract");
    std::vector<std::string> names;
    for (const IrParam& p : f.params) names.push_back(p.name);
    // "err" becomes "err__" because "err_" is already another parameter's name. "value" and
    // "MyArgs" are kept because nothing clashes with them.
    EXPECT_EQ(names, (std::vector<std::string>{"args_", "err__", "err_", "instance__", "AddArgs_", "value", "MyArgs",
                                               "revalidate_"}));
    EXPECT_FALSE(cpp_needs_escaped_params(fn("add", {{"a", prim(Primitive::U8)}}), "MathCalcContract"));
}

// Names reserved to the implementation (any may be a predefined macro or a
// builtin) and the macros of the included headers are escaped as they stand;
// an escape skips the macros (`__x86_64_` would become `__x86_64__`) and the
// escapes given before it (`__a` and `__a_` are both escaped).
TEST(CppNames, ReservedNamesAndHeaderMacrosEscaped) {
    // Names containing a double underscore, or starting with an underscore and an uppercase
    // letter, count as reserved. "_x", "_" and "_9" do not, and "SIZE_MAX" is a macro rather than
    // a reserved name.
    const std::vector<std::pair<std::string, bool>> reserved = {
        {"__LINE__", true}, {"a__b", true}, {"_Pragma", true}, {"__func__", true}, {"_x", false},
        {"_", false},       {"x_", false},  {"_9", false},     {"SIZE_MAX", false}};
    for (const auto& [name, expected] : reserved) EXPECT_EQ(cpp_reserved_name(name), expected) << name;
    for (const char* name : {"SIZE_MAX", "CHAR_BIT", "sched_priority", "linux", "__x86_64__", "__LINE__"}) {
        EXPECT_NE(cpp_fixed_name_kinds(name) & CppName::Macro, 0U) << name;
    }
    EXPECT_EQ(cpp_fixed_name_kinds("SIZE_MAX_") & CppName::Macro, 0U);

    // Trace: "__a" would become "__a_", which is a sibling, so it becomes "__a__". "__a_" would
    // then reach "__a__", which that escape already took, so it becomes "__a___". "__x86_64_"
    // skips the macro "__x86_64__" and ends as "__x86_64___".
    IrFunction f = fn("add", {{"__a", prim(Primitive::U8)},
                              {"__a_", prim(Primitive::U8)},
                              {"SIZE_MAX", prim(Primitive::U8)},
                              {"SIZE_MAX_", prim(Primitive::U8)},
                              {"__x86_64_", prim(Primitive::U8)},
                              {"value", prim(Primitive::U8)}});
    EXPECT_TRUE(cpp_needs_escaped_params(f, "MathCalcContract"));
    cpp_escape_params(f, "MathCalcContract");
    std::vector<std::string> names;
    for (const IrParam& p : f.params) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"__a__", "__a___", "SIZE_MAX__", "SIZE_MAX_", "__x86_64___", "value"}));

    const std::vector<IrFunction> siblings = {fn("__LINE__", {}), fn("INT32_MAX", {}), fn("add", {})};
    for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
             {"__LINE__", "__LINE___"}, {"INT32_MAX", "INT32_MAX_"}, {"add", "add"}}) {
        EXPECT_EQ(cpp_function_name(CppClass::Abstract, "Calc", fn(name, {}), siblings), expected) << name;
    }
}

TEST(CppNames, FreeText) {
    EXPECT_EQ(cpp_identifier_text("calc_plugin"), "calc_plugin");
    // The two bytes of the non-ASCII letter become a single underscore. A leading digit gets an
    // underscore prefix, and empty text becomes "_".
    EXPECT_EQ(cpp_identifier_text("my-calc k\xc3\xa4se"), "my_calc_k_se");
    EXPECT_EQ(cpp_identifier_text("9lives"), "_9lives");
    EXPECT_EQ(cpp_identifier_text(""), "_");
    EXPECT_EQ(cpp_string_literal_body("calc.plugin"), "calc.plugin");
    // Control and non-ASCII bytes become three-digit octal escapes, so the "7" that follows "\001"
    // cannot be read as part of the escape.
    EXPECT_EQ(cpp_string_literal_body("a\"b\\c\nd\x01" "7\xc2\xa0"), "a\\\"b\\\\c\\nd\\0017\\302\\240");
    EXPECT_EQ(cpp_comment_text("calc.plugin"), "calc.plugin");
    EXPECT_EQ(cpp_comment_text("a*/b\\\n\r\xe2\x80\xa8\xf0\x9f\x98\x80"), "a*\\/b\\\\\\n\\r\\u2028\\U0001f600");
}

}  // namespace
}  // namespace quill
