/*
 * Checks the name-building helpers that turn dotted contract names, function names and parameter
 * lists into generated identifiers. Case changes use full Unicode mappings, so one letter may
 * become two ("ß" to "SS"). Empty pieces are either kept or dropped, depending on the helper. The
 * checks also cover which return types need arena space, the first-match lookup of enums by name,
 * how bundle dependencies pick peer contracts and their minimum major, and the case-insensitive
 * test for the native loader name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/naming.hpp"

namespace quill {
namespace {

TEST(Naming, CapitalizeFirst) {
    // Only the first character is uppercased, with its full uppercase mapping, not its titlecase
    // form: "ǆ" becomes "Ǆ", "ﬁ" becomes "FI", and "ŉ" becomes two characters. Digits, underscores
    // and bytes that are not valid UTF-8 pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},           {"getValue", "GetValue"}, {"hTTPServer", "HTTPServer"}, {"ßx", "SSx"},
        {"éa", "Éa"},       {"1abc", "1abc"},         {"_x", "_x"},                 {"ﬁle", "FIle"},
        {"ǆx", "Ǆx"},       {"i", "I"},               {"ŉx", "ʼNx"},
        {"\xFF" "a", "\xFF" "a"},  // a stray byte is kept, not replaced
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(capitalize_first(in), want) << in;
}

TEST(Naming, Segments) {
    using V = std::vector<std::string>;
    EXPECT_EQ(capitalize_segments("math.calc", '.'), (V{"Math", "Calc"}));
    EXPECT_EQ(capitalize_segments("add_two", '_'), (V{"Add", "Two"}));
    // Empty segments around and between separators are kept as empty strings, so a leading,
    // doubled or trailing dot each adds one "". join_pieces then drops them by concatenation:
    // "MathCalc".
    EXPECT_EQ(capitalize_segments(".math..calc.", '.'), (V{"", "Math", "", "Calc", ""}));
    EXPECT_EQ(capitalize_segments("", '.'), (V{""}));
    // Only the given separator splits, so the underscore stays inside "A_b".
    EXPECT_EQ(capitalize_segments("a_b.c", '.'), (V{"A_b", "C"}));
    EXPECT_EQ(join_pieces(capitalize_segments(".math..calc.", '.')), "MathCalc");
    EXPECT_EQ(join_pieces({}), "");

    // This variant splits on both '.' and '_' and drops every empty piece, so an input made only
    // of separators gives no pieces at all.
    EXPECT_EQ(capitalize_nonempty_segments("my_plugin.core"), (V{"My", "Plugin", "Core"}));
    EXPECT_EQ(capitalize_nonempty_segments("__a..b_"), (V{"A", "B"}));
    EXPECT_EQ(capitalize_nonempty_segments(""), V{});
    EXPECT_EQ(capitalize_nonempty_segments("._"), V{});
    // Only the first letter of a piece changes, so the inner "ß" of "straße" stays as it is.
    EXPECT_EQ(capitalize_nonempty_segments("straße_x"), (V{"Straße", "X"}));
}

TEST(Naming, ReplaceCharacters) {
    EXPECT_EQ(replace_char_underscore("math.calc", '.'), "math_calc");
    EXPECT_EQ(replace_char_underscore("my-bundle.core", '.'), "my-bundle_core");
    EXPECT_EQ(replace_char_underscore("my-bundle.core", '-'), "my_bundle.core");
    EXPECT_EQ(replace_dot_dash_underscore("my-bundle.core"), "my_bundle_core");
    // Only ASCII '.' and '-' are replaced; a multi-byte letter is left intact.
    EXPECT_EQ(replace_dot_dash_underscore("é.-"), "é__");
}

TEST(Naming, ContractNames) {
    struct Case { const char* name; const char* type; const char* guest; const char* konst; };
    // The type names join the capitalized dot segments, keeping underscores, and add a suffix. The
    // constant uppercases the whole name, turns dots into underscores and uses full mappings: "ß"
    // becomes "SS", and both sigma forms become "Σ".
    const Case cases[] = {
        {"calc", "CalcContract", "CalcGuestContract", "CALC"},
        {"math.calc", "MathCalcContract", "MathCalcGuestContract", "MATH_CALC"},
        {"math.calc_v2", "MathCalc_v2Contract", "MathCalc_v2GuestContract", "MATH_CALC_V2"},
        {"straße.maß", "StraßeMaßContract", "StraßeMaßGuestContract", "STRASSE_MASS"},
        {"ςσ.Σ", "ΣσΣContract", "ΣσΣGuestContract", "ΣΣ_Σ"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contract_type_name(c.name), c.type) << c.name;
        EXPECT_EQ(guest_contract_type_name(c.name), c.guest) << c.name;
        EXPECT_EQ(contract_const_name(c.name), c.konst) << c.name;
    }
}

TEST(Naming, HostNames) {
    struct Case { const char* name; const char* type; const char* klass; };
    // The traced rule: a leading lowercase "host." is removed, then the capitalized segments are
    // joined, and "Host" is put in front unless the result already begins with "Host". So
    // "host.hosting" gives "Hosting", while "host.ghost" gives "Ghost" and then "HostGhost". The
    // class name adds "Contract".
    const Case cases[] = {
        {"host.logger", "HostLogger", "HostLoggerContract"},
        {"host.file.reader", "HostFileReader", "HostFileReaderContract"},
        {"host.hosting", "Hosting", "HostingContract"},
        {"host.Hostess", "Hostess", "HostessContract"},
        {"host.host", "Host", "HostContract"},
        {"host.", "Host", "HostContract"},
        {"logger", "HostLogger", "HostLoggerContract"},
        {"Host.logger", "HostLogger", "HostLoggerContract"},  // no prefix dropped; joined text begins with Host
        {"host.ghost", "HostGhost", "HostGhostContract"},
        {"host.HOST_x", "HostHOST_x", "HostHOST_xContract"},  // "HOST" is not "Host"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_type_name(c.name), c.type) << c.name;
        EXPECT_EQ(host_contract_class_name(c.name), c.klass) << c.name;
    }
}

TEST(Naming, ArgsStructAndParameterSteps) {
    EXPECT_EQ(args_struct_name("MathCalcContract", "add_two"), "MathCalcContractAddTwoArgs");
    // The function name is split on underscores with empty pieces dropped, so leading, doubled and
    // trailing underscores leave no trace between prefix and "Args".
    EXPECT_EQ(args_struct_name("P", "_private_fn"), "PPrivateFnArgs");
    EXPECT_EQ(args_struct_name("P", "a__b_"), "PABArgs");
    // With an empty prefix the name is only the capitalized function name plus "Args"; an inner
    // capital as in "addAll" is kept.
    EXPECT_EQ(args_struct_name("", "addAll"), "AddAllArgs");

    const std::vector<IrParam> params{{"a", TypeRef::primitive(Primitive::U8)},
                                      {"b", TypeRef::special(SpecialType::StringView)}};
    // Each parameter name gets ", " in front, in order; no parameters give an empty list.
    EXPECT_EQ(comma_prefixed_step(params), (std::vector<std::string>{", a", ", b"}));
    EXPECT_EQ(comma_prefixed_step({}), std::vector<std::string>{});
    EXPECT_EQ(clone_record_names(params), (std::vector<std::string>{"a", "b"}));
    const std::vector<IrField> fields{{"x", TypeRef::primitive(Primitive::I32)}, {"x", TypeRef::named("P")}};
    // The names are copied in field order, and duplicates are kept as they are.
    EXPECT_EQ(clone_record_names(fields), (std::vector<std::string>{"x", "x"}));
}

TEST(Naming, WholeTextCaseMapping) {
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    // Each capital sigma becomes "σ", including the last one, so the word-final form "ς" is not
    // chosen.
    EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");
    EXPECT_EQ(to_lower("NATIVE"), "native");
}

// Builds a function with only its return type set; the name, empty parameter list and index 0 play
// no part in these checks.
IrFunction function_returning(std::optional<TypeRef> ret) { return IrFunction{"f", {}, std::move(ret), 0}; }

TEST(Naming, VariableSizeReturnsAndArenas) {
    struct Case { std::optional<TypeRef> ret; bool variable; };
    // Per the cases, no return, primitives, Ptr and Void are fixed size, while StringView, Buffer
    // and every named type count as variable size, whether the name is a record or an enum.
    const Case cases[] = {
        {std::nullopt, false},
        {TypeRef::primitive(Primitive::U64), false},
        {TypeRef::special(SpecialType::Ptr), false},
        {TypeRef::special(SpecialType::Void), false},
        {TypeRef::special(SpecialType::StringView), true},
        {TypeRef::special(SpecialType::Buffer), true},
        {TypeRef::named("Point"), true},
        {TypeRef::named("Color"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(returns_variable_size(function_returning(c.ret)), c.variable);

    IrContract plugin{"math.calc", {}, 1, {}};
    // A contract with no functions needs no arena; adding one variable-size return is enough to
    // need one.
    EXPECT_FALSE(contract_needs_arena(plugin));
    plugin.functions = {function_returning(TypeRef::primitive(Primitive::U8)), function_returning(std::nullopt)};
    EXPECT_FALSE(contract_needs_arena(plugin));
    plugin.functions.push_back(function_returning(TypeRef::special(SpecialType::Buffer)));
    EXPECT_TRUE(contract_needs_arena(plugin));
    // The same check takes a host contract, where one named return makes the arena needed.
    IrHostContract host{"host.logger", {function_returning(TypeRef::named("E"))}, 2, {}, false};
    EXPECT_TRUE(contract_needs_arena(host));
}

TEST(Naming, FindEnum) {
    std::vector<IrEnum> enums{{"Color", {}, false, EnumRepr::U8}, {"u8", {}, false, EnumRepr::U8},
                              {"Color", {}, true, EnumRepr::U32}};
    // The lookup is by exact, case-sensitive name on named types only, and the first enum with
    // that name is returned even when a later one has the same name.
    EXPECT_EQ(find_enum(TypeRef::named("Color"), enums), &enums[0]);  // the first of that name
    EXPECT_EQ(find_enum(TypeRef::named("color"), enums), nullptr);
    EXPECT_EQ(find_enum(TypeRef::named("Point"), enums), nullptr);
    // A primitive never matches, even though an enum is named "u8".
    EXPECT_EQ(find_enum(TypeRef::primitive(Primitive::U8), enums), nullptr);
    EXPECT_EQ(find_enum(TypeRef::special(SpecialType::Buffer), enums), nullptr);
}

IrDependency contract_dep(std::uint64_t id, std::uint32_t major) {
    // The contract id is the second value and the minimum major the third; the name "c" is not
    // matched.
    return IrDependency{IrDependency::Contract{"c", id, major}};
}
IrDependency bundle_dep(std::uint64_t id, std::uint32_t major) {
    // In the bundle form the fourth value is the contract id; the 99 is never used for matching.
    return IrDependency{IrDependency::Bundle{"b", "c", 99, id, major}};
}

TEST(Naming, PeerContractsAndMinimumMajor) {
    Ir ir;
    ir.plugin_contracts = {IrContract{"a", {}, 10, {}}, IrContract{"b", {}, 20, {}}, IrContract{"c", {}, 30, {}}};
    EXPECT_TRUE(peer_contracts(ir).empty());  // no bundle part
    // With no bundle, every id reports a minimum major of 0.
    EXPECT_EQ(dependency_min_major(ir, 10), 0u);

    ir.bundle = IrBundle{};
    EXPECT_TRUE(peer_contracts(ir).empty());

    // Dependencies name c, then a twice (one of each form), then an unknown id.
    ir.bundle->dependencies = {bundle_dep(30, 4), contract_dep(10, 2), bundle_dep(10, 7), contract_dep(77, 1)};
    const auto peers = peer_contracts(ir);
    // Contract a is named by two dependencies but appears once, and the unknown id 77 adds
    // nothing.
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0], &ir.plugin_contracts[0]);  // api.toml order
    EXPECT_EQ(peers[1], &ir.plugin_contracts[2]);

    EXPECT_TRUE(is_dependency_contract(ir.bundle->dependencies, ir.plugin_contracts[2]));
    EXPECT_FALSE(is_dependency_contract(ir.bundle->dependencies, ir.plugin_contracts[1]));
    EXPECT_FALSE(is_dependency_contract({}, ir.plugin_contracts[0]));

    EXPECT_EQ(dependency_min_major(ir, 10), 2u);  // the first match wins
    EXPECT_EQ(dependency_min_major(ir, 30), 4u);
    // Contract b has no dependency, so its minimum major is 0.
    EXPECT_EQ(dependency_min_major(ir, 20), 0u);
}

TEST(Naming, NativeLoader) {
    for (const char* yes : {"native", "NATIVE", "Native", "nAtIvE"}) EXPECT_TRUE(is_native_loader(yes)) << yes;
    // Only the exact word, in any ASCII case, counts: surrounding whitespace, extra letters and
    // the dotted capital "İ" standing in for an "i" are all refused.
    for (const char* no : {"", "native ", " native", "natives", "rust", "nat\u0130ve", "native\n"}) {
        EXPECT_FALSE(is_native_loader(no)) << no;
    }
}

}  // namespace
}  // namespace quill
