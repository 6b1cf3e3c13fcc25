// Shorthands for building models by hand in the generator tests. Every
// language's fixture builds its records the same way, so the builders live
// here and the fixtures keep only their language-specific models.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ir/ids.hpp"
#include "ir/ir.hpp"

namespace quill::ir_builders {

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

// A bundle named `name`, its id derived from the name as the reader does.
inline IrBundle make_bundle(std::string name, std::string loader, std::string file, Version version,
                            std::vector<IrPlugin> plugins, std::vector<IrDependency> deps) {
    IrBundle b;
    b.name = std::move(name);
    b.loader = std::move(loader);
    b.plugins = std::move(plugins);
    b.dependencies = std::move(deps);
    b.file.value = std::move(file);
    b.id = fnv1a64(b.name);
    b.version = version;
    return b;
}

}  // namespace quill::ir_builders
