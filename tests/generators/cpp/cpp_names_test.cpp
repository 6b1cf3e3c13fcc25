#include <gtest/gtest.h>

#include "cpp_fixture.hpp"
#include "generators/cpp/cpp_generator.hpp"

namespace quill {
namespace {

using namespace cpp_test;

TEST(CppNames, MethodNamesEscapedOnlyWhereTheClassClashes) {
    const std::vector<IrFunction> siblings = {fn("reset", {}), fn("reset_", {}), fn("create", {}), fn("resolve", {}),
                                              fn("from_host", {}), fn("add", {}), fn("uint32_t", {}), fn("Calc", {})};
    struct Case {
        CppClass kind;
        std::string name;
        std::string expected;
    };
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
    cpp_escape_params(f, "MathCalcContract");
    std::vector<std::string> names;
    for (const IrParam& p : f.params) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"args_", "err__", "err_", "instance__", "AddArgs_", "value", "MyArgs",
                                               "revalidate_"}));
    EXPECT_FALSE(cpp_needs_escaped_params(fn("add", {{"a", prim(Primitive::U8)}}), "MathCalcContract"));
}

TEST(CppNames, FreeText) {
    EXPECT_EQ(cpp_identifier_text("calc_plugin"), "calc_plugin");
    EXPECT_EQ(cpp_identifier_text("my-calc k\xc3\xa4se"), "my_calc_k_se");
    EXPECT_EQ(cpp_identifier_text("9lives"), "_9lives");
    EXPECT_EQ(cpp_identifier_text(""), "_");
    EXPECT_EQ(cpp_string_literal_body("calc.plugin"), "calc.plugin");
    EXPECT_EQ(cpp_string_literal_body("a\"b\\c\nd\x01" "7\xc2\xa0"), "a\\\"b\\\\c\\nd\\0017\\302\\240");
    EXPECT_EQ(cpp_comment_text("calc.plugin"), "calc.plugin");
    EXPECT_EQ(cpp_comment_text("a*/b\\\n\r\xe2\x80\xa8\xf0\x9f\x98\x80"), "a*\\/b\\\\\\n\\r\\u2028\\U0001f600");
}

}  // namespace
}  // namespace quill
