/*
 * Turns schema text into model values: type names into TypeRef, version strings into Version, and
 * repr names into EnumRepr. Type text is matched first against a fixed table of built-ins, then
 * against the declared names the caller passes, and otherwise fails with UnknownType. A version
 * string is split at dots into three parts, each read as unsigned decimal, and minor and patch are
 * then held to 16 bits. Failures come back as CodegenError inside std::expected rather than as
 * exceptions.
 */
#include "ir/type_ref.hpp"
#include "platform/text/display_text.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace quill {

namespace {

struct BuiltIn {
    std::string_view text;
    TypeRef ty;
};

// Built-ins are tried before declared names, so a record that happens to be
// called like a built-in never shadows it.
const std::array<BuiltIn, 17>& built_in_types() {
    // The static table is built on the first call. Both "ptr" and "Ptr" are accepted, as are
    // "void" and "Void". Matching is case-sensitive, so "U8" is not a built-in.
    static const std::array<BuiltIn, 17> table = {{
        {"u8", TypeRef::primitive(Primitive::U8)},
        {"u16", TypeRef::primitive(Primitive::U16)},
        {"u32", TypeRef::primitive(Primitive::U32)},
        {"u64", TypeRef::primitive(Primitive::U64)},
        {"i8", TypeRef::primitive(Primitive::I8)},
        {"i16", TypeRef::primitive(Primitive::I16)},
        {"i32", TypeRef::primitive(Primitive::I32)},
        {"i64", TypeRef::primitive(Primitive::I64)},
        {"f32", TypeRef::primitive(Primitive::F32)},
        {"f64", TypeRef::primitive(Primitive::F64)},
        {"bool", TypeRef::primitive(Primitive::Bool)},
        {"StringView", TypeRef::special(SpecialType::StringView)},
        {"Buffer", TypeRef::special(SpecialType::Buffer)},
        {"ptr", TypeRef::special(SpecialType::Ptr)},
        {"Ptr", TypeRef::special(SpecialType::Ptr)},
        {"void", TypeRef::special(SpecialType::Void)},
        {"Void", TypeRef::special(SpecialType::Void)},
    }};
    return table;
}

}  // namespace

std::optional<TypeRef> built_in_type_ref(std::string_view text) {
    // This returns none for declared names; it consults only the built-ins.
    for (const auto& b : built_in_types())
        if (b.text == text) return b.ty;
    return std::nullopt;
}

std::expected<TypeRef, CodegenError> parse_type_ref(std::string_view text, std::string_view context,
                                                    const std::vector<std::string>& declared_names) {
    for (const auto& b : built_in_types())
        if (b.text == text) return b.ty;
    // Names must match exactly. Duplicate declared names do no harm, since the first match
    // returns.
    for (const auto& name : declared_names)
        if (name == text) return TypeRef::named(std::string(text));
    return std::unexpected(CodegenError(err::UnknownType{std::string(text), std::string(context), std::nullopt,
                                                          std::nullopt}));
}

std::expected<std::uint32_t, CodegenError> parse_version_component(std::string_view version,
                                                                   std::string_view part) {
    auto fail = [&] {
        return std::unexpected(validation_failed(
            fmt::format("invalid version component `{}` in `{}`", display_text(part), display_text(version))));
    };
    std::string_view digits = part;
    // One leading '+' is dropped, so "+3" reads as 3. Both "+" alone and an empty part fail.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fail();
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail();
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // The bound is checked after each digit, so the value never exceeds 32 bits by more than
        // one digit. For example, "4294967296" fails at its last digit.
        if (value > 0xffffffffULL) return fail();
    }
    return static_cast<std::uint32_t>(value);
}

std::expected<Version, CodegenError> parse_version(std::string_view text) {
    // Only the first three parts are looked at; "1.2.3.beta" reads as 1.2.3.
    std::array<std::string_view, 3> parts = {std::string_view{}, "0", "0"};
    std::string_view rest = text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto dot = rest.find('.');
        parts[i] = rest.substr(0, dot);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    std::array<std::uint32_t, 3> values{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The error message quotes the whole text, not just the failing part.
        auto v = parse_version_component(text, parts[i]);
        if (!v) return std::unexpected(std::move(v.error()));
        values[i] = *v;
    }
    // Minor and patch travel as 16-bit fields in the runtime's ABI.
    constexpr std::uint32_t kLimit = 65535;
    // Major keeps the full 32-bit range. "1.70000.0" fails with VersionOverflow on minor.
    if (values[1] > kLimit)
        return std::unexpected(CodegenError(
            err::VersionOverflow{"minor", std::string(text), std::nullopt, std::nullopt, values[1]}));
    if (values[2] > kLimit)
        return std::unexpected(CodegenError(
            err::VersionOverflow{"patch", std::string(text), std::nullopt, std::nullopt, values[2]}));
    return Version{values[0], values[1], values[2]};
}

std::optional<EnumRepr> parse_enum_repr(std::string_view text) {
    // Only these four exact lowercase names are accepted; anything else gives none.
    if (text == "u8") return EnumRepr::U8;
    if (text == "u16") return EnumRepr::U16;
    if (text == "u32") return EnumRepr::U32;
    if (text == "u64") return EnumRepr::U64;
    return std::nullopt;
}

}  // namespace quill
