#include "parser/enum_values.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/unicode/unicode.hpp"

namespace quill {
namespace {

enum class TokenKind { Number, Identifier, Operator, Invalid };

struct Token {
    TokenKind kind;
    std::string_view text;
};

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
bool is_binary_digit(char32_t c) { return c == U'0' || c == U'1'; }

// Splits a value expression into tokens, one call to next() at a time.
// Blanks are skipped. Only the blank and the tab separate tokens: every
// generator copies the expression into source text, and other white space
// (line breaks, no-break spaces, ideographic spaces) breaks the source of
// several target languages.
class TokenScanner {
public:
    explicit TokenScanner(std::string_view text) : text_(text) {}

    std::optional<Token> next() {
        while (peek().length != 0 && unicode::is_white_space(peek().code_point)) {
            const std::size_t start = pos_;
            const char32_t blank = peek().code_point;
            advance();
            if (blank != U' ' && blank != U'\t') return Token{TokenKind::Invalid, text_.substr(start, pos_ - start)};
        }
        const unicode::DecodedChar c = peek();
        if (c.length == 0) return std::nullopt;
        const std::size_t start = pos_;
        if (is_ascii_digit(c.code_point)) {
            const bool has_digits = scan_number();
            return Token{has_digits ? TokenKind::Number : TokenKind::Invalid, text_.substr(start, pos_ - start)};
        }
        if (c.code_point == U'_' || unicode::is_alphabetic(c.code_point)) {
            advance();
            while (peek().length != 0 &&
                   (peek().code_point == U'_' || unicode::is_alphanumeric(peek().code_point))) {
                advance();
            }
            return Token{TokenKind::Identifier, text_.substr(start, pos_ - start)};
        }
        advance();
        switch (c.code_point) {
            case U'(':
            case U')':
            case U'|':
            case U'~':
                return Token{TokenKind::Operator, text_.substr(start, pos_ - start)};
            case U'<':
                if (peek().code_point == U'<' && peek().length != 0) {
                    advance();
                    return Token{TokenKind::Operator, text_.substr(start, pos_ - start)};
                }
                break;
            default:
                break;
        }
        return Token{TokenKind::Invalid, text_.substr(start, pos_ - start)};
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

// The arrangement every target language can write:
//   expr    = shift { "|" shift }
//   shift   = unary { "<<" unary }
//   unary   = "~" unary | primary
//   primary = number | variant | "(" expr ")"
// With a width, the parser also evaluates the expression the way a value of
// that width does ("~" complements within the width, "<<" drops the bits
// shifted out) and fails on a number the width cannot hold or a shift by the
// width or more, which no compiled target accepts (and which would give
// different values in different targets).
class ExpressionParser {
public:
    using Lookup = std::function<std::optional<std::uint64_t>(std::string_view)>;

    ExpressionParser(std::vector<Token> tokens, unsigned width, Lookup lookup)
        : tokens_(std::move(tokens)), width_(width), lookup_(std::move(lookup)) {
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
        return pos_ < tokens_.size() && tokens_[pos_].kind == TokenKind::Operator && tokens_[pos_].text == op;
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
        const Token t = tokens_[pos_];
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
            if (t.kind == TokenKind::Number || t.kind == TokenKind::Identifier) return 0;
            return std::nullopt;
        }
        std::optional<std::uint64_t> value;
        if (t.kind == TokenKind::Number) value = number_value(t.text);
        else if (t.kind == TokenKind::Identifier) value = lookup_(t.text);
        if (!value || !fits(*value)) return std::nullopt;
        return value;
    }

    static constexpr std::size_t kMaxDepth = 256;

    std::vector<Token> tokens_;
    std::size_t depth_ = 0;
    unsigned width_;
    Lookup lookup_;
    std::uint64_t max_ = 0;
    std::size_t pos_ = 0;
};

std::vector<Token> tokens_of(std::string_view text) {
    std::vector<Token> out;
    TokenScanner scanner(text);
    while (const std::optional<Token> t = scanner.next()) out.push_back(*t);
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

std::string_view repr_text(EnumRepr repr) {
    switch (repr) {
        case EnumRepr::U8: return "u8";
        case EnumRepr::U16: return "u16";
        case EnumRepr::U32: return "u32";
        case EnumRepr::U64: return "u64";
    }
    return "u64";
}

CodegenError invalid_token(std::string_view enum_name, const VariantText& v) {
    return err::InvalidValueToken{std::string(enum_name), v.name, v.value};
}

bool is_earlier_variant(std::string_view name, const std::vector<VariantText>& variants, std::size_t index) {
    for (std::size_t i = 0; i < index; ++i) {
        if (variants[i].name == name) return true;
    }
    return false;
}

bool refers_to_variant(const VariantText& v, const std::unordered_set<std::string_view>& names) {
    TokenScanner scanner(v.value);
    while (const std::optional<Token> t = scanner.next()) {
        if (t->kind == TokenKind::Identifier && names.contains(t->text)) return true;
    }
    return false;
}

}  // namespace

std::expected<void, CodegenError> check_enum_value_tokens(std::string_view enum_name,
                                                          const std::vector<VariantText>& variants,
                                                          std::size_t index) {
    if (index >= variants.size()) return {};
    const VariantText& v = variants[index];
    TokenScanner scanner(v.value);
    while (const std::optional<Token> t = scanner.next()) {
        if (t->kind == TokenKind::Invalid) return std::unexpected(invalid_token(enum_name, v));
        if (t->kind != TokenKind::Identifier || is_earlier_variant(t->text, variants, index)) continue;
        // An unknown name in capitals reads as a reference to a variant that
        // is not declared yet; anything else is just not a valid token.
        if (unicode::is_uppercase(unicode::decode_char(t->text).code_point)) {
            return std::unexpected(CodegenError(
                err::ForwardVariantReference{std::string(enum_name), v.name, std::string(t->text)}));
        }
        return std::unexpected(invalid_token(enum_name, v));
    }
    // Every token is fine on its own; their arrangement must be one that the
    // target languages read ("1 2", "(", "~" and "" are not).
    if (!ExpressionParser(tokens_of(v.value), 0, {}).parse()) return std::unexpected(invalid_token(enum_name, v));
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

    for (const VariantText& v : variants) {
        TokenScanner scanner(v.value);
        while (const std::optional<Token> t = scanner.next()) {
            if (t->kind != TokenKind::Identifier) continue;
            const auto target = std::find_if(variants.begin(), variants.end(),
                                             [&](const VariantText& w) { return w.name == t->text; });
            if (target == variants.end()) continue;
            if (has_reference[static_cast<std::size_t>(target - variants.begin())]) {
                return std::unexpected(CodegenError(
                    err::ChainedVariantReference{std::string(enum_name), v.name, std::string(t->text)}));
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
        const std::optional<std::uint64_t> value =
            ExpressionParser(tokens_of(v.value), repr_width(repr), lookup).parse();
        if (!value)
            return std::unexpected(validation_failed(
                fmt::format("value expression `{}` for variant `{}` in enum `{}` does not fit its repr {}", v.value,
                            v.name, enum_name, repr_text(repr))));
        values.emplace(v.name, *value);
    }
    return {};
}

std::expected<void, CodegenError> check_enum_values(std::string_view enum_name,
                                                    const std::vector<VariantText>& variants) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (auto r = check_enum_value_tokens(enum_name, variants, i); !r) return r;
    }
    return check_enum_value_chains(enum_name, variants);
}

}  // namespace quill
