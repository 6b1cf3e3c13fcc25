// Every name that a language's generated code uses without taking it from the
// schema (derived from the generated code by scripts/derived-names.py into
// tests/harness/derived_names/) must stand in that language's table of fixed
// names, which its generator reads to escape schema names that meet one.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "generators/csharp/csharp_generator.hpp"
#include "generators/fixed_names.hpp"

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

}  // namespace
}  // namespace quill
