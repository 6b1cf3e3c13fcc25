// Small models for the C# generator tests, built by hand or read from a
// schema text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/generator.hpp"
#include "ir/ids.hpp"
#include "ir/ir.hpp"
#include "parser/readers.hpp"

namespace quill::csharp_test {

inline TypeRef prim(Primitive p) { return TypeRef::primitive(p); }
inline TypeRef special(SpecialType s) { return TypeRef::special(s); }
inline TypeRef named(std::string n) { return TypeRef::named(std::move(n)); }

inline IrFunction fn(std::string name, std::vector<IrParam> params, std::optional<TypeRef> ret = std::nullopt) {
    return IrFunction{std::move(name), std::move(params), std::move(ret), 0};
}

// Numbers the functions in list order, as the reader does.
inline std::vector<IrFunction> numbered(std::vector<IrFunction> fns) {
    for (std::uint32_t i = 0; i < fns.size(); ++i) fns[i].index = i;
    return fns;
}

inline IrContract plugin_contract(std::string name, Version v, std::vector<IrFunction> fns) {
    const std::uint64_t id = guest_contract_id(name, v.major);
    return IrContract{std::move(name), numbered(std::move(fns)), id, v};
}

inline IrHostContract host_contract(std::string name, Version v, std::vector<IrFunction> fns, bool singleton = false) {
    const std::uint64_t id = host_contract_id(name, v.major);
    return IrHostContract{std::move(name), numbered(std::move(fns)), id, v, singleton};
}

inline IrDependency contract_dependency(std::string contract, std::uint32_t min_major) {
    const std::uint64_t id = guest_contract_id(contract, min_major);
    return IrDependency{IrDependency::Contract{std::move(contract), id, min_major}};
}

inline IrBundle bundle(std::vector<IrPlugin> plugins, std::vector<IrDependency> deps = {}) {
    IrBundle b;
    b.name = "calc-bundle";
    b.loader = "CSharp";
    b.plugins = std::move(plugins);
    b.dependencies = std::move(deps);
    b.file.value = std::string("bin/Calc.Core.dll");
    b.id = fnv1a64(b.name);
    b.version = {2, 0, 1};
    return b;
}

// The model of an api.toml text; fails the test when it does not parse.
inline Ir api(std::string_view text) {
    auto ir = parse_api(text, "api.toml");
    EXPECT_TRUE(ir.has_value()) << (ir ? std::string() : display_codegen_error(ir.error()));
    return ir ? std::move(*ir) : Ir{};
}

inline std::vector<std::pair<std::string, bool>> paths_and_flags(const std::vector<GeneratedFile>& files) {
    std::vector<std::pair<std::string, bool>> out;
    for (const GeneratedFile& f : files) out.emplace_back(f.path, f.always_write);
    return out;
}

inline bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

inline std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The text from the first occurrence of `from` up to (not including) the
// next occurrence of `to` after it; the rest of the text without one.
inline std::string_view slice(std::string_view text, std::string_view from, std::string_view to) {
    const std::size_t start = text.find(from);
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find(to, start + from.size());
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace quill::csharp_test
