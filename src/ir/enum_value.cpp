#include "ir/enum_value.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/unicode/unicode.hpp"

namespace quill {
namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
bool is_binary_digit(char32_t c) { return c == U'0' || c == U'1'; }

// Splits a value expression into tokens, one call to next() at a time.
class TokenScanner {
public:
    explicit TokenScanner(std::string_view text) : text_(text) {}

    std::optional<ValueToken> next() {
        while (peek().length != 0 && unicode::is_white_space(peek().code_point)) {
            const std::size_t start = pos_;
            const char32_t blank = peek().code_point;
            advance();
            if (blank != U' ' && blank != U'\t') return ValueToken{ValueTokenKind::Invalid, text_.substr(start, pos_ - start)};
        }
        const unicode::DecodedChar c = peek();
        if (c.length == 0) return std::nullopt;
        const std::size_t start = pos_;
        if (is_ascii_digit(c.code_point)) {
            const bool has_digits = scan_number();
            return ValueToken{has_digits ? ValueTokenKind::Number : ValueTokenKind::Invalid,
                              text_.substr(start, pos_ - start)};
        }
        if (c.code_point == U'_' || unicode::is_alphabetic(c.code_point)) {
            advance();
            while (peek().length != 0 &&
                   (peek().code_point == U'_' || unicode::is_alphanumeric(peek().code_point))) {
                advance();
            }
            return ValueToken{ValueTokenKind::Identifier, text_.substr(start, pos_ - start)};
        }
        advance();
        switch (c.code_point) {
            case U'(':
            case U')':
            case U'|':
            case U'~':
                return ValueToken{ValueTokenKind::Operator, text_.substr(start, pos_ - start)};
            case U'<':
                if (peek().code_point == U'<' && peek().length != 0) {
                    advance();
                    return ValueToken{ValueTokenKind::Operator, text_.substr(start, pos_ - start)};
                }
                break;
            default:
                break;
        }
        return ValueToken{ValueTokenKind::Invalid, text_.substr(start, pos_ - start)};
    }

private:
    unicode::DecodedChar peek() const { return unicode::decode_char(text_, pos_); }
    void advance() { pos_ += std::max<std::size_t>(peek().length, 1); }

    // A leading "0x" or "0b" takes the digits of its base; anything else is
    // a run of decimal digits. The number ends at the first character that
    // does not belong to it. False for a prefix without digits ("0x"), which
    // no target language reads as a number.
    bool scan_number() {
        const bool leading_zero = peek().code_point == U'0';
        advance();
        const char32_t marker = peek().length != 0 ? peek().code_point : 0;
        std::size_t digits = 0;
        const auto take = [&](bool (*is_digit)(char32_t)) {
            while (peek().length != 0 && is_digit(peek().code_point)) {
                advance();
                ++digits;
            }
        };
        if (leading_zero && (marker == U'x' || marker == U'X')) {
            advance();
            take(is_hex_digit);
            return digits != 0;
        }
        if (leading_zero && (marker == U'b' || marker == U'B')) {
            advance();
            take(is_binary_digit);
            return digits != 0;
        }
        take(is_ascii_digit);
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// The value of a number token, or none when it exceeds 64 bits.
std::optional<std::uint64_t> number_value(std::string_view text) {
    unsigned base = 10;
    if (text.size() > 1 && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && (text[1] == 'b' || text[1] == 'B')) {
        base = 2;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else digit = static_cast<unsigned>(c - 'A' + 10);
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// Parses the arrangement of enum_value.hpp. With a width it also evaluates,
// and fails on a number the width cannot hold or a shift by the width or
// more, which no compiled target accepts (and which would give different
// values in different targets); without one (width 0) it only parses.
class ExpressionParser {
public:
    ExpressionParser(const std::vector<ValueToken>& tokens, unsigned width, const ValueLookup* lookup)
        : tokens_(tokens), width_(width), lookup_(lookup) {
        max_ = width_ >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << width_) - 1;
    }

    // The value (0 without a width) when the tokens form one well-formed
    // expression that, with a width, stays in range throughout.
    std::optional<std::uint64_t> parse() {
        const std::optional<std::uint64_t> v = expr();
        if (!v || pos_ != tokens_.size()) return std::nullopt;
        return v;
    }

private:
    bool at(std::string_view op) const {
        return pos_ < tokens_.size() && tokens_[pos_].kind == ValueTokenKind::Operator && tokens_[pos_].text == op;
    }
    bool fits(std::uint64_t v) const { return width_ == 0 || v <= max_; }

    std::optional<std::uint64_t> expr() {
        std::optional<std::uint64_t> left = shift();
        while (left && at("|")) {
            ++pos_;
            const std::optional<std::uint64_t> right = shift();
            if (!right) return std::nullopt;
            *left |= *right;
        }
        return left;
    }

    std::optional<std::uint64_t> shift() {
        std::optional<std::uint64_t> left = unary();
        while (left && at("<<")) {
            ++pos_;
            const std::optional<std::uint64_t> count = unary();
            if (!count) return std::nullopt;
            if (width_ != 0) {
                if (*count >= width_) return std::nullopt;
                *left = (*left << *count) & max_;
            }
        }
        return left;
    }

    std::optional<std::uint64_t> unary() {
        bool complement = false;
        for (; at("~"); ++pos_) complement = !complement;
        const std::optional<std::uint64_t> operand = primary();
        if (!operand || !complement) return operand;
        return width_ == 0 ? 0 : max_ ^ *operand;
    }

    std::optional<std::uint64_t> primary() {
        if (pos_ >= tokens_.size()) return std::nullopt;
        const ValueToken t = tokens_[pos_];
        if (at("(")) {
            // Parentheses nest by recursion; a bound keeps a hostile input
            // from exhausting the stack.
            if (++depth_ > kMaxDepth) return std::nullopt;
            ++pos_;
            const std::optional<std::uint64_t> inner = expr();
            --depth_;
            if (!inner || !at(")")) return std::nullopt;
            ++pos_;
            return inner;
        }
        ++pos_;
        if (width_ == 0) {
            if (t.kind == ValueTokenKind::Number || t.kind == ValueTokenKind::Identifier) return 0;
            return std::nullopt;
        }
        std::optional<std::uint64_t> value;
        if (t.kind == ValueTokenKind::Number) value = number_value(t.text);
        else if (t.kind == ValueTokenKind::Identifier && lookup_ != nullptr && *lookup_) value = (*lookup_)(t.text);
        if (!value || !fits(*value)) return std::nullopt;
        return value;
    }

    static constexpr std::size_t kMaxDepth = 256;

    const std::vector<ValueToken>& tokens_;
    std::size_t depth_ = 0;
    unsigned width_;
    const ValueLookup* lookup_;
    std::uint64_t max_ = 0;
    std::size_t pos_ = 0;
};

std::optional<std::uint64_t> variant_value(const IrEnum& e, std::string_view text, int depth) {
    // The reader lets a value name only variants whose own values name
    // none; the bound keeps a model built some other way from looping.
    const ValueLookup lookup = [&e, depth](std::string_view name) -> std::optional<std::uint64_t> {
        if (depth >= 16) return std::nullopt;
        for (const IrEnumVariant& v : e.variants) {
            if (v.name == name) return variant_value(e, v.value, depth + 1);
        }
        return std::nullopt;
    };
    return evaluate_enum_value(text, e.repr, lookup);
}

}  // namespace

std::vector<ValueToken> enum_value_tokens(std::string_view text) {
    std::vector<ValueToken> out;
    TokenScanner scanner(text);
    while (const std::optional<ValueToken> t = scanner.next()) out.push_back(*t);
    return out;
}

unsigned repr_width(EnumRepr repr) {
    switch (repr) {
        case EnumRepr::U8: return 8;
        case EnumRepr::U16: return 16;
        case EnumRepr::U32: return 32;
        case EnumRepr::U64: return 64;
    }
    return 64;
}

bool is_enum_value_expression(const std::vector<ValueToken>& tokens) {
    return ExpressionParser(tokens, 0, nullptr).parse().has_value();
}

std::optional<std::uint64_t> evaluate_enum_value(std::string_view text, EnumRepr repr, const ValueLookup& lookup) {
    const std::vector<ValueToken> tokens = enum_value_tokens(text);
    return ExpressionParser(tokens, repr_width(repr), &lookup).parse();
}

std::optional<std::uint64_t> enum_variant_value(const IrEnum& e, std::string_view text) {
    return variant_value(e, text, 0);
}

}  // namespace quill
