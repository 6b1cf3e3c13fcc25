// C type names, LuaLS annotations, returned expressions and enum value
// expressions of the Lua bindings.
#include <fmt/format.h>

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

// A top-level "|" binds loosest, then the first top-level "<<" (so a chain of
// shifts nests to the right), then a leading "~"; parentheses group.
std::string lua_value_expr(std::string_view text) {
    const std::string_view t = trim(text);

    std::vector<std::size_t> splits;
    int depth = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '(') ++depth;
        else if (t[i] == ')') --depth;
        else if (t[i] == '|' && depth == 0) splits.push_back(i);
    }
    if (!splits.empty()) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t at : splits) {
            parts.push_back(lua_value_part_step(t.substr(start, at - start)));
            start = at + 1;
        }
        parts.push_back(lua_value_part_step(t.substr(start)));
        std::string first = std::move(parts.front());
        parts.erase(parts.begin());
        return lua_bit_bor_fold(std::move(first), parts);
    }

    depth = 0;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i] == '(') ++depth;
        else if (t[i] == ')') --depth;
        else if (t[i] == '<' && depth == 0 && t[i + 1] == '<') {
            return fmt::format("bit.lshift({}, {})", lua_value_expr(t.substr(0, i)), lua_value_expr(t.substr(i + 2)));
        }
    }

    if (!t.empty() && t.front() == '~') return fmt::format("bit.bnot({})", lua_value_expr(t.substr(1)));
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') return lua_value_expr(t.substr(1, t.size() - 2));
    return std::string(t);
}

}  // namespace quill
