/*
 * Checks the scalar parsers: version text, type names, enum reprs, and the per-language names of
 * scalar types. parse_version reads up to three dot-separated parts and fills missing ones with 0.
 * It parses every part before it applies the 65535 limit on minor and patch. parse_type_ref
 * resolves built-in names first and then declared names. On failure it returns an UnknownType
 * error that carries the given context but no location or suggestion.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/codegen_error.hpp"
#include "ir/scalars.hpp"
#include "ir/type_ref.hpp"

namespace quill {
namespace {

// One accepted version text and the version it must give.
struct VersionCase {
    std::string text;
    Version expected;
};

TEST(SchemaVersion, ReadsValidVersions) {
    // A single leading "+" and leading zeros are accepted, and a fourth part, even non-numeric, is
    // ignored. The major may reach the 32-bit maximum, and minor and patch may reach 65535.
    const std::vector<VersionCase> cases = {
        {"1", {1, 0, 0}},
        {"1.2", {1, 2, 0}},
        {"+1.+2.+3", {1, 2, 3}},
        {"007.1", {7, 1, 0}},
        {"1.2.3.beta", {1, 2, 3}},
        {"1.65535.65535", {1, 65535, 65535}},
        {"4294967295.0.0", {4294967295u, 0, 0}},
        {"0000000000000000000012", {12, 0, 0}},
    };
    for (const auto& c : cases) {
        auto v = parse_version(c.text);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << display_codegen_error(v.error());
        EXPECT_EQ(*v, c.expected) << c.text;
    }
}

// One refused version text and the exact displayed message.
struct VersionFailure {
    std::string text;
    std::string message;
};

TEST(SchemaVersion, RejectsBadVersionsWithTheFirstFailingPart) {
    // An empty part, a "-", a doubled "+", a space or a value above 4294967295 makes the part
    // invalid, and the message quotes the first such part and the whole text. Because all parts
    // are parsed first, "1.70000.x" reports "x" rather than the minor overflow. Among overflows,
    // minor is reported before patch.
    const std::vector<VersionFailure> cases = {
        {"", "IR validation failed: invalid version component `` in ``"},
        {"1.", "IR validation failed: invalid version component `` in `1.`"},
        {"1..2", "IR validation failed: invalid version component `` in `1..2`"},
        {"-1", "IR validation failed: invalid version component `-1` in `-1`"},
        {"+", "IR validation failed: invalid version component `+` in `+`"},
        {"-", "IR validation failed: invalid version component `-` in `-`"},
        {"++1", "IR validation failed: invalid version component `++1` in `++1`"},
        {" 1", "IR validation failed: invalid version component ` 1` in ` 1`"},
        {"1.x", "IR validation failed: invalid version component `x` in `1.x`"},
        {"4294967296", "IR validation failed: invalid version component `4294967296` in `4294967296`"},
        {"99999999999999999999999", "IR validation failed: invalid version component `99999999999999999999999` in "
                                    "`99999999999999999999999`"},
        // Every part parses before the limits are tested.
        {"1.70000.x", "IR validation failed: invalid version component `x` in `1.70000.x`"},
        {"1.65536", "version overflow: minor=65536 exceeds maximum 65535 in version `1.65536`"},
        {"1.70000.70000", "version overflow: minor=70000 exceeds maximum 65535 in version `1.70000.70000`"},
        {"1.0.65536", "version overflow: patch=65536 exceeds maximum 65535 in version `1.0.65536`"},
    };
    for (const auto& c : cases) {
        auto v = parse_version(c.text);
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_EQ(display_codegen_error(v.error()), c.message) << c.text;
    }
    auto overflow = parse_version("1.65536");
    // The overflow is a typed error that carries the offending value. It has no location here,
    // since only the text was given.
    ASSERT_TRUE(overflow.error().is<err::VersionOverflow>());
    EXPECT_EQ(overflow.error().as<err::VersionOverflow>().value, 65536u);
    EXPECT_FALSE(overflow.error().as<err::VersionOverflow>().location.has_value());
}

TEST(SchemaTypeRef, BuiltInsWinOverDeclaredNamesAndCaseMatters) {
    // "u8" is both a built-in and a declared name, so it tests which one wins.
    const std::vector<std::string> declared = {"Point", "u8", "Color"};
    struct Case {
        std::string text;
        TypeRef expected;
    };
    // The built-in "u8" resolves to the primitive even though a record of that name is declared.
    // Only Ptr and Void accept both capitalized and lowercase spellings; the other built-ins are
    // case-sensitive.
    const std::vector<Case> cases = {
        {"u8", TypeRef::primitive(Primitive::U8)},     {"u16", TypeRef::primitive(Primitive::U16)},
        {"u32", TypeRef::primitive(Primitive::U32)},   {"u64", TypeRef::primitive(Primitive::U64)},
        {"i8", TypeRef::primitive(Primitive::I8)},     {"i16", TypeRef::primitive(Primitive::I16)},
        {"i32", TypeRef::primitive(Primitive::I32)},   {"i64", TypeRef::primitive(Primitive::I64)},
        {"f32", TypeRef::primitive(Primitive::F32)},   {"f64", TypeRef::primitive(Primitive::F64)},
        {"bool", TypeRef::primitive(Primitive::Bool)}, {"StringView", TypeRef::special(SpecialType::StringView)},
        {"Buffer", TypeRef::special(SpecialType::Buffer)}, {"ptr", TypeRef::special(SpecialType::Ptr)},
        {"Ptr", TypeRef::special(SpecialType::Ptr)},   {"void", TypeRef::special(SpecialType::Void)},
        {"Void", TypeRef::special(SpecialType::Void)}, {"Point", TypeRef::named("Point")},
        {"Color", TypeRef::named("Color")},
    };
    for (const auto& c : cases) {
        auto t = parse_type_ref(c.text, "ctx", declared);
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(*t, c.expected) << c.text;
    }
    // Wrong case, C spellings, an empty string and a trailing space are all unknown. The error
    // records the exact text and the context passed in, and the suggestion is left empty at this
    // level.
    for (std::string unknown : {"U8", "Bool", "uint8_t", "Stringview", "point", "", "u8 "}) {
        auto t = parse_type_ref(unknown, "math.calc", declared);
        ASSERT_FALSE(t.has_value()) << unknown;
        ASSERT_TRUE(t.error().is<err::UnknownType>());
        const auto& e = t.error().as<err::UnknownType>();
        EXPECT_EQ(e.type_name, unknown);
        EXPECT_EQ(e.context, "math.calc");
        EXPECT_FALSE(e.location.has_value());
        EXPECT_FALSE(e.suggestion.has_value());
    }
}

TEST(SchemaTypeRef, EnumReprAndScalarNames) {
    EXPECT_EQ(parse_enum_repr("u8"), EnumRepr::U8);
    EXPECT_EQ(parse_enum_repr("u16"), EnumRepr::U16);
    EXPECT_EQ(parse_enum_repr("u32"), EnumRepr::U32);
    EXPECT_EQ(parse_enum_repr("u64"), EnumRepr::U64);
    // Only the four lowercase unsigned names are reprs; anything else, including a trailing space,
    // gives no value.
    for (auto bad : {"U8", "i32", "u128", "", "u8 "}) EXPECT_FALSE(parse_enum_repr(bad).has_value()) << bad;

    // Each target has its own spelling: C uses the fixed-width typedefs and float/double, Rust
    // keeps the schema name, and C# uses its keyword aliases.
    EXPECT_EQ(c_scalar_name(Primitive::U8), "uint8_t");
    EXPECT_EQ(c_scalar_name(Primitive::I64), "int64_t");
    EXPECT_EQ(c_scalar_name(Primitive::F32), "float");
    EXPECT_EQ(c_scalar_name(Primitive::F64), "double");
    EXPECT_EQ(c_scalar_name(Primitive::Bool), "bool");
    EXPECT_EQ(rust_scalar_name(Primitive::U16), "u16");
    EXPECT_EQ(rust_scalar_name(Primitive::I8), "i8");
    EXPECT_EQ(rust_scalar_name(Primitive::Bool), "bool");
    EXPECT_EQ(c_repr_name(EnumRepr::U16), "uint16_t");
    EXPECT_EQ(c_repr_name(EnumRepr::U64), "uint64_t");
    EXPECT_EQ(csharp_repr_name(EnumRepr::U8), "byte");
    EXPECT_EQ(csharp_repr_name(EnumRepr::U16), "ushort");
    EXPECT_EQ(csharp_repr_name(EnumRepr::U32), "uint");
    EXPECT_EQ(csharp_repr_name(EnumRepr::U64), "ulong");
}

}  // namespace
}  // namespace quill
