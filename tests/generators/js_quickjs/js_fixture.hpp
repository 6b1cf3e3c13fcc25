// Small hand-built models and helpers for the TypeScript generator tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "driver/generator.hpp"
#include "ir/ids.hpp"
#include "ir/ir.hpp"

namespace quill::js_test {

inline TypeRef prim(Primitive p) { return TypeRef::primitive(p); }
inline TypeRef special(SpecialType s) { return TypeRef::special(s); }
inline TypeRef named(std::string n) { return TypeRef::named(std::move(n)); }

inline IrFunction fn(std::string name, std::vector<IrParam> params, std::optional<TypeRef> ret = std::nullopt) {
    return IrFunction{std::move(name), std::move(params), std::move(ret), 0};
}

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

inline IrTypeDef record(std::string name, std::vector<IrField> fields) { return IrTypeDef{std::move(name), std::move(fields)}; }

inline IrEnum enumeration(std::string name, EnumRepr repr, std::vector<IrEnumVariant> variants = {}, bool bitflag = false) {
    return IrEnum{std::move(name), std::move(variants), bitflag, repr};
}

inline IrBundle bundle(std::vector<IrPlugin> plugins, std::vector<IrDependency> deps = {}) {
    IrBundle b;
    b.name = "demo-bundle";
    b.loader = "js-quickjs";
    b.plugins = std::move(plugins);
    b.dependencies = std::move(deps);
    b.file.value = std::string("bundle.js");
    b.id = fnv1a64(b.name);
    b.version = {0, 2, 0};
    return b;
}

inline IrDependency contract_dependency(std::string contract, std::uint32_t min_major) {
    const std::uint64_t id = guest_contract_id(contract, min_major);
    return IrDependency{IrDependency::Contract{std::move(contract), id, min_major}};
}

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

inline std::vector<std::pair<std::string, bool>> paths_and_flags(const std::vector<GeneratedFile>& files) {
    std::vector<std::pair<std::string, bool>> out;
    for (const GeneratedFile& f : files) out.emplace_back(f.path, f.always_write);
    return out;
}

inline const GeneratedFile& file_at(const std::vector<GeneratedFile>& files, std::string_view path) {
    for (const GeneratedFile& f : files) {
        if (f.path == path) return f;
    }
    ADD_FAILURE() << "no generated file " << path;
    static const GeneratedFile none;
    return none;
}

// Asserts that `error` is UnsupportedType for `type_name` in js-quickjs.
inline void expect_unsupported(const CodegenError& error, std::string_view type_name) {
    ASSERT_TRUE(error.is<err::UnsupportedType>()) << display_codegen_error(error);
    EXPECT_EQ(error.as<err::UnsupportedType>().type_name, type_name);
    EXPECT_EQ(error.as<err::UnsupportedType>().language, "js-quickjs");
    EXPECT_EQ(display_codegen_error(error),
              "unsupported type `" + std::string(type_name) + "` for language `js-quickjs`");
}

}  // namespace quill::js_test
