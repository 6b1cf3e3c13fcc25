/*
 * Validates the value expressions of an enum's variants in three checks that share the per-variant
 * token lists from enum_value_tokens. check_enum_value_tokens looks at one variant: every token
 * must be valid, and a name may refer only to an earlier variant. check_enum_value_chains then
 * rejects a reference to a variant whose own value names a variant. check_enum_value_ranges
 * evaluates the values in declaration order, looking up earlier results by name, so it depends on
 * the first two checks having passed. check_enum_values runs only the first two checks and returns
 * the first error.
 */
#include "parser/enum_values.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "ir/enum_value.hpp"
#include "platform/text/display_text.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {
namespace {

std::string_view repr_text(EnumRepr repr) {
    switch (repr) {
        case EnumRepr::U8: return "u8";
        case EnumRepr::U16: return "u16";
        case EnumRepr::U32: return "u32";
        case EnumRepr::U64: return "u64";
    }
    // Reached only for a value outside the four named enumerators, which is printed as "u64".
    return "u64";
}

CodegenError invalid_token(std::string_view enum_name, const VariantText& v) {
    return err::InvalidValueToken{std::string(enum_name), v.name, v.value};
}

bool is_earlier_variant(std::string_view name, const std::vector<VariantText>& variants, std::size_t index) {
    // Only positions before `index` count, so a variant naming itself or a later variant is not
    // found here.
    for (std::size_t i = 0; i < index; ++i) {
        if (variants[i].name == name) return true;
    }
    return false;
}

bool refers_to_variant(const VariantText& v, const std::unordered_set<std::string_view>& names) {
    for (const ValueToken& t : enum_value_tokens(v.value)) {
        if (t.kind == ValueTokenKind::Identifier && names.contains(t.text)) return true;
    }
    return false;
}

}  // namespace

std::expected<void, CodegenError> check_enum_value_tokens(std::string_view enum_name,
                                                          const std::vector<VariantText>& variants,
                                                          std::size_t index) {
    // An index past the end is accepted without looking at anything.
    if (index >= variants.size()) return {};
    const VariantText& v = variants[index];
    const std::vector<ValueToken> tokens = enum_value_tokens(v.value);
    for (const ValueToken& t : tokens) {
        if (t.kind == ValueTokenKind::Invalid) return std::unexpected(invalid_token(enum_name, v));
        // Valid non-identifier tokens and names of earlier variants pass; with variants A and B =
        // "A | 1", checking B finds A at position 0 and moves on.
        if (t.kind != ValueTokenKind::Identifier || is_earlier_variant(t.text, variants, index)) continue;
        // An unknown name in capitals reads as a reference to a variant that
        // is not declared yet; anything else is just not a valid token.
        if (unicode::is_uppercase(unicode::decode_char(t.text).code_point)) {
            return std::unexpected(CodegenError(
                err::ForwardVariantReference{std::string(enum_name), v.name, std::string(t.text)}));
        }
        return std::unexpected(invalid_token(enum_name, v));
    }
    // Every token is fine on its own; their arrangement must be one that the
    // target languages read ("1 2", "(", "~" and "" are not).
    if (!is_enum_value_expression(tokens)) return std::unexpected(invalid_token(enum_name, v));
    return {};
}

std::expected<void, CodegenError> check_enum_value_chains(std::string_view enum_name,
                                                          const std::vector<VariantText>& variants) {
    std::unordered_set<std::string_view> names;
    for (const VariantText& v : variants) names.insert(v.name);

    // Whether each variant's own value names a variant, computed once so the
    // check stays linear in the size of the enum.
    std::vector<bool> has_reference(variants.size());
    for (std::size_t i = 0; i < variants.size(); ++i) has_reference[i] = refers_to_variant(variants[i], names);

    // With A = 1, B = A, C = B, the first two pass but C is rejected because its target B itself
    // names A; a name that matches no variant is left to the token check.
    for (const VariantText& v : variants) {
        for (const ValueToken& t : enum_value_tokens(v.value)) {
            if (t.kind != ValueTokenKind::Identifier) continue;
            // With duplicate variant names, the first one declared is the one whose flag is read.
            const auto target = std::find_if(variants.begin(), variants.end(),
                                             [&](const VariantText& w) { return w.name == t.text; });
            if (target == variants.end()) continue;
            if (has_reference[static_cast<std::size_t>(target - variants.begin())]) {
                return std::unexpected(CodegenError(
                    err::ChainedVariantReference{std::string(enum_name), v.name, std::string(t.text)}));
            }
        }
    }
    return {};
}

std::expected<void, CodegenError> check_enum_value_ranges(std::string_view enum_name, EnumRepr repr,
                                                          const std::vector<VariantText>& variants) {
    std::unordered_map<std::string_view, std::uint64_t> values;
    for (const VariantText& v : variants) {
        // References name earlier variants only, so their values are known.
        const auto lookup = [&values](std::string_view name) -> std::optional<std::uint64_t> {
            const auto it = values.find(name);
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
        // Names missing from `values` come back as nullopt from the lookup, and that case is left
        // to evaluate_enum_value.
        const std::optional<std::uint64_t> value = evaluate_enum_value(v.value, repr, lookup);
        // Any empty result is reported with the same message, naming the expression, the variant,
        // the enum and its repr.
        if (!value)
            return std::unexpected(validation_failed(
                fmt::format("value expression `{}` for variant `{}` in enum `{}` does not fit its repr {}",
                            display_text(v.value), display_text(v.name), display_text(enum_name), repr_text(repr))));
        // emplace leaves an existing entry alone, so a repeated name keeps the value of its first
        // variant.
        values.emplace(v.name, *value);
    }
    return {};
}

std::expected<void, CodegenError> check_enum_values(std::string_view enum_name,
                                                    const std::vector<VariantText>& variants) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
        // Variants are checked in declaration order, and the first failing one stops the loop
        // before the chain check runs.
        if (auto r = check_enum_value_tokens(enum_name, variants, i); !r) return r;
    }
    return check_enum_value_chains(enum_name, variants);
}

}  // namespace quill
