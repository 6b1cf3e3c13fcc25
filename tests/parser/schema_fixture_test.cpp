/*
 * Loads schema fixtures with parse_api_file and parse_bundle and checks the resulting IR against
 * fixed expectations. expect_full_api holds the shared API checks and is used by three tests: the
 * API file alone, a bundle with a per-platform file table, and a flat bundle. The last test only
 * checks that the example files parse. The helpers compare vectors element by element and ASSERT
 * on sizes before indexing, so a length mismatch ends that helper instead of reading past the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "error/codegen_error.hpp"
#include "ir/ids.hpp"
#include "parser/readers.hpp"

namespace quill {
namespace {

// Rooted at the QUILLMARC_SOURCE_DIR build macro, so fixture paths resolve the same whatever the
// working directory is.
const std::filesystem::path kFixtures = std::filesystem::path(QUILLMARC_SOURCE_DIR) / "tests/fixtures/schema";

// P, S and N build primitive, special and named type references; they keep the long expected lists
// below readable, with N naming another declared type or enum.
TypeRef P(Primitive p) { return TypeRef::primitive(p); }
TypeRef S(SpecialType s) { return TypeRef::special(s); }
TypeRef N(const char* n) { return TypeRef::named(n); }

// An ASSERT in a void helper returns only from the helper, so the loop never indexes got beyond
// its size; where tags every failure with the type name and field position.
void expect_fields(const std::vector<IrField>& got, const std::vector<IrField>& want, const std::string& where) {
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << where << " #" << i;
        EXPECT_EQ(got[i].ty, want[i].ty) << where << " #" << i;
    }
}

void expect_functions(const std::vector<IrFunction>& got, const std::vector<IrFunction>& want,
                      const std::string& where) {
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Failure tags read like "math.calc.add", naming the contract and the function.
        const std::string at = where + "." + want[i].name;
        EXPECT_EQ(got[i].name, want[i].name) << at;
        // index is expected to count 0, 1, 2… in declaration order within each contract.
        EXPECT_EQ(got[i].index, want[i].index) << at;
        // ret is optional: std::nullopt stands for a function with no return value, as with reset
        // and flush.
        EXPECT_EQ(got[i].ret, want[i].ret) << at;
        ASSERT_EQ(got[i].params.size(), want[i].params.size()) << at;
        for (std::size_t j = 0; j < want[i].params.size(); ++j) {
            EXPECT_EQ(got[i].params[j].name, want[i].params[j].name) << at;
            EXPECT_EQ(got[i].params[j].ty, want[i].params[j].ty) << at;
        }
    }
}

// The checks depend on order: types, enums and contracts are addressed by position, for example
// types[2] must be Shape.
void expect_full_api(const Ir& ir) {
    ASSERT_EQ(ir.types.size(), 3u);
    EXPECT_EQ(ir.types[0].name, "Scalars");
    expect_fields(ir.types[0].fields,
                  {{"a", P(Primitive::U8)},
                   {"b", P(Primitive::U16)},
                   {"c", P(Primitive::U32)},
                   {"d", P(Primitive::U64)},
                   {"e", P(Primitive::I8)},
                   {"f", P(Primitive::I16)},
                   {"g", P(Primitive::I32)},
                   {"h", P(Primitive::I64)},
                   {"x", P(Primitive::F32)},
                   {"y", P(Primitive::F64)},
                   {"flag", P(Primitive::Bool)}},
                  "Scalars");
    EXPECT_EQ(ir.types[1].name, "Point");
    expect_fields(ir.types[1].fields, {{"x", P(Primitive::F64)}, {"y", P(Primitive::F64)}}, "Point");
    EXPECT_EQ(ir.types[2].name, "Shape");
    expect_fields(ir.types[2].fields,
                  {{"origin", N("Point")},
                   {"color", N("Color")},
                   {"label", S(SpecialType::StringView)},
                   {"data", S(SpecialType::Buffer)},
                   {"user", S(SpecialType::Ptr)}},
                  "Shape");

    ASSERT_EQ(ir.enums.size(), 2u);
    EXPECT_EQ(ir.enums[0].name, "Color");
    // Only the last Color variant is checked in detail; its value is compared as the text "2", not
    // as a number.
    EXPECT_EQ(ir.enums[0].repr, EnumRepr::U8);
    EXPECT_FALSE(ir.enums[0].bitflag);
    ASSERT_EQ(ir.enums[0].variants.size(), 3u);
    EXPECT_EQ(ir.enums[0].variants[2].name, "Blue");
    EXPECT_EQ(ir.enums[0].variants[2].value, "2");
    EXPECT_EQ(ir.enums[1].name, "Access");
    EXPECT_EQ(ir.enums[1].repr, EnumRepr::U32);
    EXPECT_TRUE(ir.enums[1].bitflag);
    // Variant values must come through as the exact source text, unevaluated: hex, shift and
    // binary literals, references to other variants and even surrounding parentheses are kept as
    // written.
    const std::vector<std::pair<std::string, std::string>> access = {
        {"Read", "0x1"}, {"Write", "1 << 1"}, {"Exec", "0b100"}, {"ReadWrite", "Read | Write"},
        {"All", "(Read | Write | Exec)"}};
    ASSERT_EQ(ir.enums[1].variants.size(), access.size());
    for (std::size_t i = 0; i < access.size(); ++i) {
        EXPECT_EQ(ir.enums[1].variants[i].name, access[i].first);
        EXPECT_EQ(ir.enums[1].variants[i].value, access[i].second);
    }

    ASSERT_EQ(ir.plugin_contracts.size(), 2u);
    const IrContract& calc = ir.plugin_contracts[0];
    EXPECT_EQ(calc.name, "math.calc");
    EXPECT_EQ(calc.version, (Version{1, 2, 3}));
    // The first contract's id is pinned to a literal, and the second is checked through
    // guest_contract_id with the name and major version 2, so both stored ids and the formula are
    // covered.
    EXPECT_EQ(calc.id, 0x4d975aea980d9b7eULL);
    expect_functions(calc.functions,
                     {{"reset", {}, std::nullopt, 0},
                      {"negate", {{"value", P(Primitive::I64)}}, P(Primitive::I64), 1},
                      {"add",
                       {{"a", P(Primitive::F64)}, {"b", P(Primitive::F64)}, {"scale", P(Primitive::F32)}},
                       P(Primitive::F64),
                       2},
                      {"describe", {{"shape", N("Shape")}}, S(SpecialType::StringView), 3},
                      {"flush", {}, std::nullopt, 4}},
                     "math.calc");
    const IrContract& shapes = ir.plugin_contracts[1];
    EXPECT_EQ(shapes.version, (Version{2, 0, 0}));
    EXPECT_EQ(shapes.id, guest_contract_id("geo.shapes", 2));
    expect_functions(shapes.functions,
                     {{"area", {{"shape", N("Shape")}, {"access", N("Access")}}, S(SpecialType::Buffer), 0}},
                     "geo.shapes");

    ASSERT_EQ(ir.host_contracts.size(), 2u);
    const IrHostContract& logger = ir.host_contracts[0];
    EXPECT_EQ(logger.name, "host.logger");
    EXPECT_EQ(logger.id, 0xf53eb5f2845853bbULL);
    // singleton is true for the logger and false for storage, so both states of the flag are read
    // from the fixture.
    EXPECT_TRUE(logger.singleton);
    expect_functions(logger.functions,
                     {{"log", {{"level", P(Primitive::U8)}, {"message", S(SpecialType::StringView)}}, std::nullopt, 0}},
                     "host.logger");
    const IrHostContract& storage = ir.host_contracts[1];
    EXPECT_EQ(storage.version, (Version{0, 3, 0}));
    // host_contract_id is called with major 0, which comes from Version{0, 3, 0}.
    EXPECT_EQ(storage.id, host_contract_id("host.storage", 0));
    EXPECT_FALSE(storage.singleton);
    expect_functions(storage.functions,
                     {{"get", {{"key", S(SpecialType::StringView)}}, S(SpecialType::Buffer), 0},
                      {"handle", {}, S(SpecialType::Ptr), 1}},
                     "host.storage");
}

TEST(SchemaFixtures, FullApi) {
    auto ir = parse_api_file(kFixtures / "full/api.toml");
    ASSERT_TRUE(ir.has_value()) << display_codegen_error(ir.error());
    expect_full_api(*ir);
    // A plain API file must leave bundle empty; only parse_bundle fills it.
    EXPECT_FALSE(ir->bundle.has_value());
}

TEST(SchemaFixtures, FullBundleWithPlatformTable) {
    auto ir = parse_bundle(kFixtures / "full/bundle.toml");
    ASSERT_TRUE(ir.has_value()) << display_codegen_error(ir.error());
    expect_full_api(*ir);
    ASSERT_TRUE(ir->bundle.has_value());
    const IrBundle& b = *ir->bundle;
    EXPECT_EQ(b.name, "my-bundle");
    EXPECT_EQ(b.id, 0xfe6226876e3a35b2ULL);
    EXPECT_EQ(b.version, (Version{0, 4, 1}));
    EXPECT_EQ(b.loader, "rust");
    EXPECT_TRUE(b.needs_reinit_on_dep_reload);
    // The platform table is keyed by (os, arch) pairs and compared as a whole with ==.
    const IrBundleFile::Platforms file = {{{"linux", "aarch64"}, "target/aarch64/libmy_bundle.so"},
                                          {{"linux", "x86_64"}, "target/release/libmy_bundle.so"},
                                          {{"windows", "x86_64"}, "target/release/my_bundle.dll"}};
    ASSERT_FALSE(b.file.is_flat());
    EXPECT_EQ(b.file.platforms(), file);
    ASSERT_EQ(b.plugins.size(), 2u);
    EXPECT_EQ(b.plugins[0].name, "calculator");
    // Contract references are strings of the form name@version, with a partial version such as
    // "1.2" or "2".
    EXPECT_EQ(b.plugins[0].implements, std::vector<std::string>{"math.calc@1.2"});
    EXPECT_EQ(b.plugins[0].optional, std::vector<std::string>{"geo.shapes@2"});
    EXPECT_EQ(b.plugins[1].name, "shapes");
    EXPECT_TRUE(b.plugins[1].optional.empty());
    ASSERT_EQ(b.dependencies.size(), 2u);
    ASSERT_FALSE(b.dependencies[0].is_bundle());
    EXPECT_EQ(b.dependencies[0].contract(), "math.calc");
    EXPECT_EQ(b.dependencies[0].contract_id(), 0x4d975aea980d9b7eULL);
    EXPECT_EQ(b.dependencies[0].min_major(), 1u);
    ASSERT_TRUE(b.dependencies[1].is_bundle());
    // std::get throws on the wrong alternative; the is_bundle ASSERT above ensures it holds a
    // Bundle.
    const auto& dep = std::get<IrDependency::Bundle>(b.dependencies[1].value);
    EXPECT_EQ(dep.bundle, "geometry-core");
    // bundle_id is expected to equal fnv1a64 of the bundle name, and the contract id is recomputed
    // from name and major.
    EXPECT_EQ(dep.bundle_id, fnv1a64("geometry-core"));
    EXPECT_EQ(dep.contract, "geo.shapes");
    EXPECT_EQ(dep.contract_id, guest_contract_id("geo.shapes", 2));
    EXPECT_EQ(dep.min_major, 2u);
}

TEST(SchemaFixtures, FlatBundleReadsTheApiBesideIt) {
    auto ir = parse_bundle(kFixtures / "flat/bundle.toml");
    ASSERT_TRUE(ir.has_value()) << display_codegen_error(ir.error());
    expect_full_api(*ir);
    // bundle is dereferenced without a has_value check; expect_full_api passing together with the
    // flat file is what this test relies on.
    const IrBundle& b = *ir->bundle;
    EXPECT_EQ(b.loader, "lua");
    ASSERT_TRUE(b.file.is_flat());
    EXPECT_EQ(b.file.flat(), "main.lua");
    EXPECT_EQ(b.version, (Version{1, 0, 0}));
    EXPECT_FALSE(b.needs_reinit_on_dep_reload);
    // A bundle with no dependencies must yield an empty list, and an absent reload flag must read
    // as false.
    EXPECT_TRUE(b.dependencies.empty());
}

// The examples directory sits beside tests in the source tree; .at(0) throws on an empty list
// instead of reading out of range.
TEST(SchemaFixtures, BundledExample) {
    const std::filesystem::path examples = std::filesystem::path(QUILLMARC_SOURCE_DIR) / "examples";
    auto api = parse_api_file(examples / "api.toml");
    ASSERT_TRUE(api.has_value()) << display_codegen_error(api.error());
    auto bundle = parse_bundle(examples / "bundle.toml");
    ASSERT_TRUE(bundle.has_value()) << display_codegen_error(bundle.error());
    EXPECT_EQ(bundle->plugin_contracts.at(0).name, "math.calc");
    EXPECT_EQ(bundle->host_contracts.at(0).name, "host.logger");
}

}  // namespace
}  // namespace quill
