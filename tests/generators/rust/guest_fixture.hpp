// Hand-built models for the Rust guest-side generator tests.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "generators/generator.hpp"
#include "generators/rust/rust_generator.hpp"
#include "ir/ir.hpp"

namespace quill::rust_guest_test {

// Thin wrappers over the TypeRef factories, so each fixture signature below fits on one line.
inline TypeRef prim(Primitive p) { return TypeRef::primitive(p); }
inline TypeRef special(SpecialType s) { return TypeRef::special(s); }
inline TypeRef named(std::string n) { return TypeRef::named(std::move(n)); }

// The index is the function's slot in its contract, numbered from 0 in declaration order here. The
// host caller tests find it in the generated bounds check against function_count and in the offset
// into the functions table.
inline IrFunction fn(std::string name, std::vector<IrParam> params, std::optional<TypeRef> ret, std::uint32_t index) {
    return IrFunction{std::move(name), std::move(params), std::move(ret), index};
}

inline IrTypeDef point_type() {
    // Two i32 fields and no StringView or Buffer, so Point is a plain-value record for the host
    // callers.
    return IrTypeDef{"Point", {{"x", prim(Primitive::I32)}, {"y", prim(Primitive::I32)}}};
}

// math.calc 1.2.3: every parameter shape the trait and wrappers distinguish.
inline IrContract calc_contract() {
    IrContract c;
    c.name = "math.calc";
    // calc_contract and the peer dependency in guest_generator_test share this id, together with
    // the name "math.calc".
    c.id = 0x00000000DEADBEEFULL;
    c.version = {1, 2, 3};
    c.functions = {
        fn("ping", {}, std::nullopt, 0),
        fn("twice", {{"v", prim(Primitive::U32)}}, prim(Primitive::U32), 1),
        fn("negate", {{"p", named("Point")}}, named("Point"), 2),
        fn("add", {{"a", named("Point")}, {"b", named("Point")}}, named("Point"), 3),
        fn("name", {{"data", special(SpecialType::Buffer)}}, special(SpecialType::StringView), 4),
    };
    return c;
}

inline IrHostContract logger_contract() {
    IrHostContract h;
    h.name = "host.logger";
    h.id = 0x0123456789ABCDEFULL;
    h.version = {1, 0, 0};
    // Only this fixture sets singleton. Its id is the one the host callers test expects in
    // HOSTLOGGER_CONTRACT_ID.
    h.singleton = true;
    h.functions = {fn("log", {{"level", prim(Primitive::U32)}, {"msg", special(SpecialType::StringView)}}, std::nullopt, 0)};
    return h;
}

// This model has one record and one plugin contract, with no host contracts and no bundle. Tests
// add those to reach the larger file sets.
inline Ir api_ir() {
    Ir ir;
    ir.types = {point_type()};
    ir.plugin_contracts = {calc_contract()};
    return ir;
}

inline IrBundle bundle(std::vector<IrPlugin> plugins, std::string loader = "native") {
    IrBundle b;
    b.name = "calc-bundle";
    // The loader is stored as given, so a test can check that its spelling reaches manifest.toml
    // unchanged.
    b.loader = std::move(loader);
    b.plugins = std::move(plugins);
    b.file.value = std::string("libcalc.so");
    b.id = 42;
    b.version = {0, 3, 1};
    return b;
}

inline IrDependency contract_dependency(std::string contract, std::uint64_t id, std::uint32_t min_major) {
    return IrDependency{IrDependency::Contract{std::move(contract), id, min_major}};
}

inline std::vector<GeneratedFile> generate_guest(const Ir& ir) {
    std::vector<GeneratedFile> files;
    // EXPECT_TRUE, not ASSERT_TRUE, because gtest's fatal assertions only work in void functions.
    // On failure the test is marked failed and the files pushed so far are still returned.
    EXPECT_TRUE(rust_generate_guest(ir, files).has_value());
    return files;
}

inline const GeneratedFile* find_file(const std::vector<GeneratedFile>& files, std::string_view path) {
    auto it = std::find_if(files.begin(), files.end(), [&](const GeneratedFile& f) { return f.path == path; });
    // The pointer is into files, so it is valid only while that vector lives. A nullptr means no
    // file has exactly this path.
    return it == files.end() ? nullptr : &*it;
}

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The text from the first line that equals `first` up to and including the
// first later line that equals `last` (empty when not found).
inline std::string block(std::string_view text, std::string_view first, std::string_view last) {
    // Example: block("a\nB\nc\nE\nz", "B", "E"). Start lands at index 1 and is moved to 2, the
    // tail "\nE\n" is found at 5, and the result is substr(2, 6) = "B\nc\nE\n". The last line
    // needs a trailing newline to match.
    const std::string head = std::string(first) + "\n";
    std::size_t start = text.starts_with(head) ? 0 : text.find("\n" + head);
    if (start == std::string_view::npos) return {};
    if (start != 0) ++start;
    const std::string tail = "\n" + std::string(last) + "\n";
    // The search begins on the newline that ends the first line, so the tail can match when last
    // directly follows first.
    const std::size_t end = text.find(tail, start + head.size() - 1);
    if (end == std::string_view::npos) return {};
    return std::string(text.substr(start, end + tail.size() - start));
}

}  // namespace quill::rust_guest_test
