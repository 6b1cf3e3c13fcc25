// Small hand-built models and text helpers for the Python generator tests.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/generator.hpp"
#include "ir/ids.hpp"
#include "ir/ir.hpp"

namespace quill::python_test {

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

// math.calc 1.2.0 with add(a: i32, b: i32) -> i32.
inline IrContract math_calc(std::uint32_t major = 1) {
    return plugin_contract("math.calc", {major, 2, 0},
                           {fn("add", {{"a", prim(Primitive::I32)}, {"b", prim(Primitive::I32)}}, prim(Primitive::I32))});
}

// host.logger 1.0.0 with log(msg: StringView).
inline IrHostContract host_logger() {
    return host_contract("host.logger", {1, 0, 0}, {fn("log", {{"msg", special(SpecialType::StringView)}})});
}

inline IrEnum color_enum() {
    return IrEnum{"Color", {{"Red", "0"}, {"Green", "1"}}, false, EnumRepr::U8};
}

inline IrBundle bundle(std::vector<IrPlugin> plugins, std::vector<IrDependency> deps = {}) {
    IrBundle b;
    b.name = "calc-bundle";
    b.loader = "Python";
    b.plugins = std::move(plugins);
    b.dependencies = std::move(deps);
    b.file.value = std::string("plugin.py");
    b.id = fnv1a64(b.name);
    b.version = {0, 3, 1};
    return b;
}

inline IrDependency contract_dependency(std::string contract, std::uint32_t min_major) {
    const std::uint64_t id = guest_contract_id(contract, min_major);
    return IrDependency{IrDependency::Contract{std::move(contract), id, min_major}};
}

inline const GeneratedFile* find_file(const std::vector<GeneratedFile>& files, std::string_view path) {
    auto it = std::find_if(files.begin(), files.end(), [&](const GeneratedFile& f) { return f.path == path; });
    return it == files.end() ? nullptr : &*it;
}

using PathsAndFlags = std::vector<std::pair<std::string, bool>>;

inline PathsAndFlags paths_and_flags(const std::vector<GeneratedFile>& files) {
    PathsAndFlags out;
    for (const GeneratedFile& f : files) out.emplace_back(f.path, f.always_write);
    return out;
}

inline bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

inline std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The text from the first line that starts with `from` up to (not including)
// the next line that starts with `to`, or to the end.
inline std::string section(std::string_view text, std::string_view from, std::string_view to) {
    const std::size_t start = text.find(from);
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find(to, start + from.size());
    return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

}  // namespace quill::python_test
