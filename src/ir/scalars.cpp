/*
 * Maps primitives and enum reprs to target type names by indexing fixed tables with the
 * enumerator's underlying value. Each table therefore follows the enumerator order in ir.hpp: U8
 * is index 0, which gives "uint8_t" for C and "byte" for C#. at() throws std::out_of_range for a
 * value past the end of a table.
 */
#include "ir/scalars.hpp"

#include <array>
#include <cstddef>

namespace quill {

namespace {

constexpr std::array<std::string_view, 11> kCScalar = {
    "uint8_t", "uint16_t", "uint32_t", "uint64_t", "int8_t", "int16_t",
    "int32_t", "int64_t",  "float",    "double",   "bool"};
constexpr std::array<std::string_view, 11> kRustScalar = {
    "u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "f32", "f64", "bool"};
constexpr std::array<std::string_view, 4> kCRepr = {"uint8_t", "uint16_t", "uint32_t", "uint64_t"};
constexpr std::array<std::string_view, 4> kCSharpRepr = {"byte", "ushort", "uint", "ulong"};

}  // namespace

std::string_view c_scalar_name(Primitive p) { return kCScalar.at(static_cast<std::size_t>(p)); }
std::string_view c_special_name(SpecialType s) {
    switch (s) {
        case SpecialType::StringView: return "StringView";
        case SpecialType::Buffer: return "Buffer";
        case SpecialType::Ptr: return "void*";
        case SpecialType::Void: return "void";
    }
    // Only a value outside the four enumerators reaches this line.
    return "void";
}
std::string_view rust_scalar_name(Primitive p) { return kRustScalar.at(static_cast<std::size_t>(p)); }
std::string_view c_repr_name(EnumRepr r) { return kCRepr.at(static_cast<std::size_t>(r)); }
std::string_view csharp_repr_name(EnumRepr r) { return kCSharpRepr.at(static_cast<std::size_t>(r)); }

}  // namespace quill
