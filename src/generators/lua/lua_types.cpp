// C type names, LuaLS annotations, returned expressions and enum value
// expressions of the Lua bindings.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "generators/lua/lua_generator.hpp"
#include "ir/naming.hpp"
#include "ir/scalars.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

// `text` without white space (any Unicode White_Space character) at either end.
std::string_view trim(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unicode::DecodedChar c = unicode::decode_char(text, i);
        if (!unicode::is_white_space(c.code_point)) {
            if (begin == text.size()) begin = i;
            end = i + c.length;
        }
        i += c.length;
    }
    if (begin >= end) return {};
    return text.substr(begin, end - begin);
}

// The last character of `text` (`text` not empty): its start and code point.
unicode::DecodedChar last_char(std::string_view text, std::size_t& start) {
    start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
    unicode::DecodedChar c = unicode::decode_char(text, start);
    if (start + c.length != text.size()) {  // not one whole character: take the last byte alone
        start = text.size() - 1;
        c = unicode::DecodedChar{unicode::replacement_character, 1};
    }
    return c;
}

// Writes the Lua form of a value expression. A top-level "|" binds loosest,
// then the first top-level "<<" (so a chain of shifts nests to the right),
// then a leading "~"; parentheses group.
//
// Every sub-expression is a byte range of the one text, and its own nesting
// depth at a position is the text's depth there minus the depth at its start.
// The "|" and "<<" positions are indexed by depth once, so finding the
// top-level operators of a range needs no rescan, and the writer works from
// an explicit stack rather than recursing: a value nested many thousand
// levels deep takes time close to its length and cannot exhaust the call
// stack.
class ValueExprWriter {
public:
    explicit ValueExprWriter(std::string_view text) : text_(text), depth_(text.size() + 1, 0) {
        long depth = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            depth_[i] = depth;
            if (text[i] == '(') ++depth;
            else if (text[i] == ')') --depth;
            else if (text[i] == '|') bars_[depth].push_back(i);
            else if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '<') shifts_[depth].push_back(i);
        }
        depth_[text.size()] = depth;
    }

    std::string write() {
        std::string out;
        std::vector<Item> stack{Item{0, text_.size(), {}}};
        while (!stack.empty()) {
            Item item = std::move(stack.back());
            stack.pop_back();
            if (!item.is_range()) {
                out += item.literal;
                continue;
            }
            expand(trimmed(item.begin, item.end), stack);
        }
        return out;
    }

private:
    struct Range {
        std::size_t begin, end;
    };
    // A range of the text still to be written, or literal output.
    struct Item {
        std::size_t begin = 0, end = 0;
        std::string literal;
        bool range = true;
        bool is_range() const { return range; }
    };
    static Item text_item(std::string s) { return Item{0, 0, std::move(s), false}; }

    Range trimmed(std::size_t begin, std::size_t end) const {
        while (begin < end) {
            const unicode::DecodedChar c = unicode::decode_char(text_.substr(0, end), begin);
            if (!unicode::is_white_space(c.code_point)) break;
            begin += c.length;
        }
        while (end > begin) {
            std::size_t start = 0;
            const unicode::DecodedChar c = last_char(text_.substr(begin, end - begin), start);
            if (!unicode::is_white_space(c.code_point)) break;
            end = begin + start;
        }
        return Range{begin, end};
    }

    // Positions in [begin, end) of `index` at the depth of `begin`.
    static std::pair<std::vector<std::size_t>::const_iterator, std::vector<std::size_t>::const_iterator> at_depth(
        const std::map<long, std::vector<std::size_t>>& index, long depth, std::size_t begin, std::size_t end) {
        const auto it = index.find(depth);
        if (it == index.end()) return {};
        const auto first = std::lower_bound(it->second.begin(), it->second.end(), begin);
        const auto last = std::lower_bound(first, it->second.end(), end);
        return {first, last};
    }

    // Pushes the pieces of the range's Lua form, last piece first.
    void expand(Range r, std::vector<Item>& stack) const {
        const long depth = depth_[r.begin];
        std::vector<Item> pieces;

        const auto [bar, bars_end] = at_depth(bars_, depth, r.begin, r.end);
        const auto [shift, shifts_end] = at_depth(shifts_, depth, r.begin, r.end > 0 ? r.end - 1 : 0);
        if (bar != bars_end) {
            // bit.bor(bit.bor(p1, p2), p3): folded from the left.
            std::vector<Range> parts;
            std::size_t start = r.begin;
            for (auto it = bar; it != bars_end; ++it) {
                parts.push_back(Range{start, *it});
                start = *it + 1;
            }
            parts.push_back(Range{start, r.end});
            std::string opening;
            for (std::size_t i = 1; i < parts.size(); ++i) opening += "bit.bor(";
            pieces.push_back(text_item(std::move(opening)));
            pieces.push_back(Item{parts[0].begin, parts[0].end, {}});
            for (std::size_t i = 1; i < parts.size(); ++i) {
                pieces.push_back(text_item(", "));
                pieces.push_back(Item{parts[i].begin, parts[i].end, {}});
                pieces.push_back(text_item(")"));
            }
        } else if (shift != shifts_end) {
            pieces.push_back(text_item("bit.lshift("));
            pieces.push_back(Item{r.begin, *shift, {}});
            pieces.push_back(text_item(", "));
            pieces.push_back(Item{*shift + 2, r.end, {}});
            pieces.push_back(text_item(")"));
        } else if (r.end > r.begin && text_[r.begin] == '~') {
            pieces.push_back(text_item("bit.bnot("));
            pieces.push_back(Item{r.begin + 1, r.end, {}});
            pieces.push_back(text_item(")"));
        } else if (r.end - r.begin >= 2 && text_[r.begin] == '(' && text_[r.end - 1] == ')') {
            pieces.push_back(Item{r.begin + 1, r.end - 1, {}});
        } else {
            pieces.push_back(text_item(std::string(text_.substr(r.begin, r.end - r.begin))));
        }
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) stack.push_back(std::move(*it));
    }

    std::string_view text_;
    std::vector<long> depth_;  // nesting depth before each byte
    std::map<long, std::vector<std::size_t>> bars_;    // "|" positions by depth
    std::map<long, std::vector<std::size_t>> shifts_;  // "<<" positions by depth
};

}  // namespace

std::string lua_c_type(const TypeRef& ty) {
    if (ty.is_primitive()) return std::string(c_scalar_name(ty.primitive()));
    if (ty.is_named()) return ty.name();
    switch (ty.special()) {
        case SpecialType::StringView: return "StringView";
        case SpecialType::Buffer: return "Buffer";
        case SpecialType::Ptr: return "void*";
        case SpecialType::Void: return "void";
    }
    return "void";
}

std::string lua_cdef_type(const TypeRef& ty, const std::vector<IrEnum>& enums) {
    if (auto repr = lua_enum_repr_c_type(ty, enums)) return *repr;
    return lua_c_type(ty);
}

std::optional<std::string> lua_enum_repr_c_type(const TypeRef& ty, const std::vector<IrEnum>& enums) {
    if (const IrEnum* e = find_enum(ty, enums)) return std::string(c_repr_name(e->repr));
    return std::nullopt;
}

bool lua_is_scalar(const TypeRef& ty) { return ty.is_primitive() || ty.is(SpecialType::Ptr); }

bool lua_has_return(const std::optional<TypeRef>& ret) { return ret.has_value() && !ret->is(SpecialType::Void); }

std::string lua_return_expr(const std::optional<TypeRef>& ret, const std::vector<IrEnum>& enums) {
    if (!ret) return "out_val";
    if (find_enum(*ret, enums) != nullptr) return "tonumber(out_val[0])";
    if (lua_is_scalar(*ret)) return "out_val[0]";
    return "out_val";
}

std::string lua_annotation_type(const TypeRef& ty) {
    if (ty.is_primitive()) return "number";
    if (ty.is_named()) return "userdata";
    switch (ty.special()) {
        case SpecialType::StringView:
        case SpecialType::Buffer: return "string";
        case SpecialType::Ptr: return "userdata";
        case SpecialType::Void: return "nil";
    }
    return "nil";
}

std::string lua_bit_bor_fold(std::string first, const std::vector<std::string>& rest) {
    for (const std::string& part : rest) first = fmt::format("bit.bor({}, {})", first, part);
    return first;
}

std::string lua_value_part_step(std::string_view part) { return lua_value_expr(trim(part)); }

std::string lua_value_expr(std::string_view text) { return ValueExprWriter(text).write(); }

}  // namespace quill
