// Small hand-built models for the Lua generator tests.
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

namespace quill::lua_test {

// Shorthands that build `TypeRef` values so the test models stay on one line.
inline TypeRef prim(Primitive p) { return TypeRef::primitive(p); }
inline TypeRef special(SpecialType s) { return TypeRef::special(s); }
inline TypeRef named(std::string n) { return TypeRef::named(std::move(n)); }

// A function's index starts at 0 and is assigned for real by `numbered` when the function is put
// into a contract; a nullopt `ret` means no result.
inline IrFunction fn(std::string name, std::vector<IrParam> params, std::optional<TypeRef> ret = std::nullopt) {
    return IrFunction{std::move(name), std::move(params), std::move(ret), 0};
}

// Numbers the functions in list order, as the reader does.
inline std::vector<IrFunction> numbered(std::vector<IrFunction> fns) {
    // List position becomes the index, the slot used by native dispatch tables and `fn_id` in the
    // generated Lua.
    for (std::uint32_t i = 0; i < fns.size(); ++i) fns[i].index = i;
    return fns;
}

// The ID depends only on the name and major version, so minor and patch changes keep it.
inline IrContract plugin_contract(std::string name, Version v, std::vector<IrFunction> fns) {
    const std::uint64_t id = guest_contract_id(name, v.major);
    return IrContract{std::move(name), numbered(std::move(fns)), id, v};
}

// Host contracts are multi-instance unless `singleton` is passed.
inline IrHostContract host_contract(std::string name, Version v, std::vector<IrFunction> fns, bool singleton = false) {
    const std::uint64_t id = host_contract_id(name, v.major);
    return IrHostContract{std::move(name), numbered(std::move(fns)), id, v, singleton};
}

// host.logger 1.0.0 with log(level: u32, msg: StringView).
inline IrHostContract host_logger(bool singleton = true) {
    return host_contract("host.logger", {1, 0, 0},
                         {fn("log", {{"level", prim(Primitive::U32)}, {"msg", special(SpecialType::StringView)}})},
                         singleton);
}

// A fixed bundle whose ID is the 64-bit FNV-1a hash of its name, so tests can predict it.
inline IrBundle bundle(std::vector<IrPlugin> plugins, std::vector<IrDependency> deps = {}) {
    IrBundle b;
    b.name = "calc-bundle";
    b.loader = "lua";
    b.plugins = std::move(plugins);
    b.dependencies = std::move(deps);
    b.file.value = std::string("main.lua");
    b.id = fnv1a64(b.name);
    b.version = {0, 3, 1};
    return b;
}

// The contract ID is computed with `min_major` standing in as the major version.
inline IrDependency contract_dependency(std::string contract, std::uint32_t min_major) {
    const std::uint64_t id = guest_contract_id(contract, min_major);
    return IrDependency{IrDependency::Contract{std::move(contract), id, min_major}};
}

inline const GeneratedFile* find_file(const std::vector<GeneratedFile>& files, std::string_view path) {
    auto it = std::find_if(files.begin(), files.end(), [&](const GeneratedFile& f) { return f.path == path; });
    return it == files.end() ? nullptr : &*it;
}

// Pairs each path with its `always_write` flag so a file set can be compared in one expectation.
inline std::vector<std::pair<std::string, bool>> paths_and_flags(const std::vector<GeneratedFile>& files) {
    std::vector<std::pair<std::string, bool>> out;
    for (const GeneratedFile& f : files) out.emplace_back(f.path, f.always_write);
    return out;
}

inline bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// The search resumes one past each match, so overlapping occurrences are each counted.
inline std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace quill::lua_test
