// The validated interface model handed to every generator, read-only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quill {

// scalars.cpp indexes its name tables by the underlying value of these enumerators (U8 is 0, Bool
// is 10). Adding or reordering a Primitive changes which name each one gets.
enum class Primitive : std::uint8_t { U8, U16, U32, U64, I8, I16, I32, I64, F32, F64, Bool };
enum class SpecialType : std::uint8_t { StringView, Buffer, Ptr, Void };
// EnumRepr is also a table index in scalars.cpp, in the order U8, U16, U32, U64.
enum class EnumRepr : std::uint8_t { U8, U16, U32, U64 };

// A reference to a type: a primitive, a special type, or the name of a
// declared record type or enum.
struct TypeRef {
    struct Named { std::string name; };
    // primitive(), special() and name() use std::get, which throws std::bad_variant_access when
    // another alternative is held. Check with the is_ methods first.
    std::variant<Primitive, SpecialType, Named> value;

    static TypeRef primitive(Primitive p) { return TypeRef{p}; }
    static TypeRef special(SpecialType s) { return TypeRef{s}; }
    static TypeRef named(std::string n) { return TypeRef{Named{std::move(n)}}; }

    bool is_primitive() const { return std::holds_alternative<Primitive>(value); }
    bool is_special() const { return std::holds_alternative<SpecialType>(value); }
    bool is_named() const { return std::holds_alternative<Named>(value); }
    bool is(SpecialType s) const { return is_special() && std::get<SpecialType>(value) == s; }
    Primitive primitive() const { return std::get<Primitive>(value); }
    SpecialType special() const { return std::get<SpecialType>(value); }
    const std::string& name() const { return std::get<Named>(value).name; }

    // Equality compares which alternative is held and then its content. Two Named refs are equal
    // when their names are equal.
    bool operator==(const TypeRef&) const = default;
};
inline bool operator==(const TypeRef::Named& a, const TypeRef::Named& b) { return a.name == b.name; }

struct Version {
    std::uint32_t major = 0, minor = 0, patch = 0;
    bool operator==(const Version&) const = default;
};

struct IrField { std::string name; TypeRef ty; };
struct IrTypeDef { std::string name; std::vector<IrField> fields; };
// The value is kept as the text of the expression; enum_variant_value computes its number at the
// enum's repr width.
struct IrEnumVariant { std::string name; std::string value; };
struct IrEnum {
    std::string name;
    std::vector<IrEnumVariant> variants;
    bool bitflag = false;
    // Unless a repr is given, variants are computed at 32 bits.
    EnumRepr repr = EnumRepr::U32;
};
struct IrParam { std::string name; TypeRef ty; };
struct IrFunction {
    std::string name;
    std::vector<IrParam> params;
    std::optional<TypeRef> ret;
    std::uint32_t index = 0;
};
struct IrContract {
    std::string name;
    std::vector<IrFunction> functions;
    std::uint64_t id = 0;
    Version version;
};
struct IrHostContract {
    std::string name;
    std::vector<IrFunction> functions;
    std::uint64_t id = 0;
    Version version;
    bool singleton = false;
};

struct IrPlugin {
    std::string name;
    std::vector<std::string> implements;
    std::vector<std::string> optional;
};

struct IrDependency {
    // Contract and Bundle store contract, contract_id and min_major under the same names, so the
    // generic visitors in ir.cpp and naming.cpp read either form the same way.
    struct Contract { std::string contract; std::uint64_t contract_id = 0; std::uint32_t min_major = 0; };
    struct Bundle {
        std::string bundle;
        std::string contract;
        std::uint64_t bundle_id = 0;
        std::uint64_t contract_id = 0;
        std::uint32_t min_major = 0;
    };
    std::variant<Contract, Bundle> value;

    bool is_bundle() const { return std::holds_alternative<Bundle>(value); }
    const std::string& contract() const;
    std::uint64_t contract_id() const;
    std::uint32_t min_major() const;
};

// The entry artifact: one flat path, or a path per (os, arch).
struct IrBundleFile {
    using Platforms = std::map<std::pair<std::string, std::string>, std::string>;
    // The map key is the (os, arch) pair. flat() and platforms() throw std::bad_variant_access on
    // the other form, so test is_flat() first.
    std::variant<std::string, Platforms> value;

    bool is_flat() const { return std::holds_alternative<std::string>(value); }
    const std::string& flat() const { return std::get<std::string>(value); }
    const Platforms& platforms() const { return std::get<Platforms>(value); }
};

struct IrBundle {
    std::string name;
    std::string loader;
    std::vector<IrPlugin> plugins;
    std::vector<IrDependency> dependencies;
    IrBundleFile file;
    std::uint64_t id = 0;
    Version version;
    bool needs_reinit_on_dep_reload = false;
};

struct Ir {
    std::vector<IrTypeDef> types;
    std::vector<IrEnum> enums;
    std::vector<IrContract> plugin_contracts;
    std::vector<IrHostContract> host_contracts;
    // Without a bundle, peer_contracts returns an empty list and dependency_min_major returns 0.
    std::optional<IrBundle> bundle;
};

}  // namespace quill
