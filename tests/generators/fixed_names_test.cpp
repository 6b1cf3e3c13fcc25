// Every name that a language's generated code uses without taking it from the
// schema (derived from the generated code by scripts/derived-names.py into
// tests/harness/derived_names/) must stand in that language's table of fixed
// names, which its generator reads to escape schema names that meet one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "generators/cpp/cpp_generator.hpp"
#include "generators/csharp/csharp_generator.hpp"
#include "generators/fixed_names.hpp"
#include "generators/js_quickjs/js_generator.hpp"
#include "generators/lua/lua_generator.hpp"
#include "generators/python/python_generator.hpp"

namespace quill {
namespace {

struct LanguageList {
    Language language;
    const char* file;
};

class FixedNamesTest : public ::testing::TestWithParam<LanguageList> {};

TEST_P(FixedNamesTest, TableIsSortedAndCoversEveryDerivedName) {
    const std::span<const FixedName> table = fixed_names(GetParam().language);
    for (std::size_t i = 1; i < table.size(); ++i) {
        EXPECT_LT(table[i - 1].name, table[i].name) << "the table must be sorted and hold each name once";
    }
    std::ifstream in(std::string(QUILLMARC_SOURCE_DIR) + "/tests/harness/derived_names/" + GetParam().file);
    ASSERT_TRUE(in) << GetParam().file;
    std::vector<std::string> missing;
    std::size_t count = 0;
    for (std::string name; std::getline(in, name);) {
        ++count;
        if (!has_fixed_name(table, name)) missing.push_back(name);
    }
    EXPECT_GT(count, 0U);
    std::string list;
    for (const std::string& name : missing) list += " " + name;
    EXPECT_TRUE(missing.empty()) << missing.size() << " generated names are missing from the table:" << list;
}

// The C++ generator's table of header macros is the derived list itself:
// sorted for its binary search, and neither missing a macro nor keeping one
// the headers no longer define.
TEST(CppHeaderMacrosTest, TableEqualsTheDerivedList) {
    const std::span<const std::string_view> table = cpp_header_macros();
    std::ifstream in(std::string(QUILLMARC_SOURCE_DIR) + "/tests/harness/derived_names/cpp-macros.txt");
    ASSERT_TRUE(in);
    std::vector<std::string> listed;
    for (std::string name; std::getline(in, name);) listed.push_back(name);
    ASSERT_FALSE(listed.empty());
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    EXPECT_TRUE(std::equal(table.begin(), table.end(), listed.begin(), listed.end()))
        << "refresh src/generators/cpp/cpp_header_macros.cpp from the list (" << table.size() << " names, "
        << listed.size() << " listed)";
}

INSTANTIATE_TEST_SUITE_P(Languages, FixedNamesTest,
                         ::testing::Values(LanguageList{Language::Rust, "rust.txt"},
                                           LanguageList{Language::Cpp, "cpp.txt"},
                                           LanguageList{Language::CSharp, "csharp.txt"},
                                           LanguageList{Language::Python, "python.txt"},
                                           LanguageList{Language::Lua, "lua.txt"},
                                           LanguageList{Language::JsQuickJs, "js-quickjs.txt"}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

// A namespace segment that a simple name in the generated C# finds (the Host
// of Quillmar.Host, seen from Quillmar.Generated) is found before a record
// or enum of the global namespace, so the table must escape such a type name.
TEST(CSharpFixedNamesTest, NamespaceSegmentsAreEscapedAsTypeNames) {
    std::ifstream in(std::string(QUILLMARC_SOURCE_DIR) + "/tests/harness/derived_names/csharp-namespaces.txt");
    ASSERT_TRUE(in);
    std::size_t count = 0;
    for (std::string name; std::getline(in, name);) {
        ++count;
        EXPECT_NE(csharp_fixed_name_kinds(name) & CSharpName::Type, 0U) << name;
        EXPECT_EQ(csharp_type_name(name), name + "_");
    }
    EXPECT_GT(count, 0U);
}

// A global of a dynamic language that the generated code reads standing alone
// (tests/harness/derived_names/<lang>-globals.txt) is hidden by a parameter of
// its name in any body that reads it, and the glue may come to read it in any
// body: the table must escape every parameter so named.
struct GlobalsList {
    Language language;
    const char* file;
    unsigned parameter_kinds;  // the kinds of the language's table that escape parameters
};

class FixedGlobalsTest : public ::testing::TestWithParam<GlobalsList> {};

TEST_P(FixedGlobalsTest, EveryGlobalTheCodeReadsEscapesAsAParameter) {
    const std::span<const FixedName> table = fixed_names(GetParam().language);
    std::ifstream in(std::string(QUILLMARC_SOURCE_DIR) + "/tests/harness/derived_names/" + GetParam().file);
    ASSERT_TRUE(in) << GetParam().file;
    std::size_t count = 0;
    for (std::string name; std::getline(in, name);) {
        ++count;
        EXPECT_EQ(fixed_name_kinds(table, name) & GetParam().parameter_kinds, GetParam().parameter_kinds) << name;
    }
    EXPECT_GT(count, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, FixedGlobalsTest,
    ::testing::Values(GlobalsList{Language::Python, "python-globals.txt", PythonName::Local},
                      GlobalsList{Language::Lua, "lua-globals.txt",
                                  LuaName::HostCallerLocal | LuaName::GuestCallerLocal | LuaName::HostContractLocal},
                      GlobalsList{Language::JsQuickJs, "js-quickjs-globals.txt",
                                  JsName::DenoCallerLocal | JsName::QuickjsCallerLocal}),
    [](const auto& info) {
        std::string name = info.param.file;
        name = name.substr(0, name.find('-'));
        return name == "js" ? std::string("js_quickjs") : name;
    });

}  // namespace
}  // namespace quill
