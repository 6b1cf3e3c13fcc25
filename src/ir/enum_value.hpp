// Enum variant values: the tokens of a value expression and its value at the
// width of the enum's repr. The reader checks values with it, and generators
// that need a value's number compute it here; each writes its own text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ir/ir.hpp"

namespace quill {

enum class ValueTokenKind { Number, Identifier, Operator, Invalid };

struct ValueToken {
    ValueTokenKind kind;
    std::string_view text;
};

// The tokens of a value expression. Only the blank and the tab separate
// tokens: every generator copies the expression into source text, and other
// white space (line breaks, no-break spaces, ideographic spaces) breaks the
// source of several target languages, so it is an Invalid token.
std::vector<ValueToken> enum_value_tokens(std::string_view text);

// The bits of a repr: 8, 16, 32 or 64.
unsigned repr_width(EnumRepr repr);

// The value of an identifier in an expression, or none when it names nothing.
using ValueLookup = std::function<std::optional<std::uint64_t>(std::string_view)>;

// Whether the tokens form one expression every target can write:
//   expr    = shift { "|" shift }
//   shift   = unary { "<<" unary }
//   unary   = "~" unary | primary
//   primary = number | variant | "(" expr ")"
bool is_enum_value_expression(const std::vector<ValueToken>& tokens);

// The value of an expression computed the way a value of the repr's width
// does ("~" complements within the width, "<<" drops the bits shifted out);
// none for anything malformed, a number the width cannot hold, a shift by
// the width or more, or a name `lookup` does not know.
std::optional<std::uint64_t> evaluate_enum_value(std::string_view text, EnumRepr repr, const ValueLookup& lookup);

// The value of `text` in enum `e`, its names read as the enum's variants.
std::optional<std::uint64_t> enum_variant_value(const IrEnum& e, std::string_view text);

}  // namespace quill
