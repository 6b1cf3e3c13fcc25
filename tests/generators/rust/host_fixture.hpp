// Small hand-built models for the Rust host-side generator tests.
#pragma once

#include <string>
#include <vector>

#include "ir/ir.hpp"

namespace quill::rust_test {

// Shorthands that keep each entry of the case tables below on one line.
inline TypeRef prim(Primitive p) { return TypeRef::primitive(p); }
inline TypeRef special(SpecialType s) { return TypeRef::special(s); }
inline TypeRef named(std::string n) { return TypeRef::named(std::move(n)); }

// Builds an IrFunction in the order of its fields. A nullopt return means the function returns
// nothing. The index is stored as given, and the fixtures number functions 0, 1, 2 in list order.
inline IrFunction fn(std::string name, std::vector<IrParam> params, std::optional<TypeRef> ret,
                     std::uint32_t index) {
    return IrFunction{std::move(name), std::move(params), std::move(ret), index};
}

// A plain u8 enum whose last value names another variant, so the value-rewriting tests have a
// reference to resolve.
inline IrEnum color_enum() {
    return IrEnum{"Color", {{"Red", "0"}, {"Green", "1"}, {"Blue", "Green + 1"}}, false, EnumRepr::U8};
}

// A bitflag u32 enum whose All value ORs the two earlier members by name.
inline IrEnum file_mode_enum() {
    return IrEnum{"FileMode", {{"Read", "1"}, {"Write", "2"}, {"All", "Read | Write"}}, true, EnumRepr::U32};
}

inline IrTypeDef point_type() {
    return IrTypeDef{"Point", {{"x", prim(Primitive::I32)}, {"y", prim(Primitive::I32)}}};
}

// One function taking a StringView and returning nothing; singleton defaults to true.
inline IrHostContract logger_contract(bool singleton = true) {
    IrHostContract c;
    c.name = "host.logger";
    c.id = 0x0123456789ABCDEFULL;
    c.version = {1, 2, 3};
    c.singleton = singleton;
    c.functions = {fn("log", {{"msg", special(SpecialType::StringView)}}, std::nullopt, 0)};
    return c;
}

// The functions take zero, two and zero parameters, so only add_two is given an arg pack by the
// declaration writer.
inline IrContract calc_contract() {
    IrContract c;
    c.name = "math.calc";
    c.id = 0x00000000DEADBEEFULL;
    c.version = {1, 2, 3};
    c.functions = {
        fn("ping", {}, std::nullopt, 0),
        fn("add_two", {{"a", prim(Primitive::I32)}, {"b", prim(Primitive::I32)}}, prim(Primitive::I32), 1),
        fn("name", {}, special(SpecialType::StringView), 2),
    };
    return c;
}

}  // namespace quill::rust_test
