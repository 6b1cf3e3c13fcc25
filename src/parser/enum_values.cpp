#include "parser/enum_values.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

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
// Blanks are skipped; the value is never evaluated, so only the kinds of
// the tokens matter, not their arrangement.
class TokenScanner {
public:
    explicit TokenScanner(std::string_view text) : text_(text) {}

    std::optional<Token> next() {
        while (peek().length != 0 && unicode::is_white_space(peek().code_point)) advance();
        const unicode::DecodedChar c = peek();
        if (c.length == 0) return std::nullopt;
        const std::size_t start = pos_;
        if (is_ascii_digit(c.code_point)) {
            scan_number();
            return Token{TokenKind::Number, text_.substr(start, pos_ - start)};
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

    // A leading "0x" or "0b" takes the digits of its base (possibly none);
    // anything else is a run of decimal digits. The number ends at the first
    // character that does not belong to it.
    void scan_number() {
        const bool leading_zero = peek().code_point == U'0';
        advance();
        const char32_t marker = peek().length != 0 ? peek().code_point : 0;
        if (leading_zero && (marker == U'x' || marker == U'X')) {
            advance();
            while (peek().length != 0 && is_hex_digit(peek().code_point)) advance();
        } else if (leading_zero && (marker == U'b' || marker == U'B')) {
            advance();
            while (peek().length != 0 && is_binary_digit(peek().code_point)) advance();
        } else {
            while (peek().length != 0 && is_ascii_digit(peek().code_point)) advance();
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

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

std::expected<void, CodegenError> check_enum_values(std::string_view enum_name,
                                                    const std::vector<VariantText>& variants) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (auto r = check_enum_value_tokens(enum_name, variants, i); !r) return r;
    }
    return check_enum_value_chains(enum_name, variants);
}

}  // namespace quill
