// C type names, LuaLS annotations, returned expressions and enum value
// expressions of the Lua bindings.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "generators/lua/lua_generator.hpp"
#include "ir/enum_value.hpp"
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
    while (start > 0 && unicode::is_continuation(text[start]) && text.size() - start < 4) --start;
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

// What a value expression gives: its exact 64-bit value (unsigned,
// wrapping), and what LuaJIT computes for its Lua form, whose bit
// operations work on 32-bit signed integers.
struct ValueEval {
    std::uint64_t exact = 0;
    bool bit_ops = false;    // the Lua form calls the bit module
    bool lua_known = true;   // `lua` below is what LuaJIT computes
    std::int64_t lua = 0;    // the bit module's int32 result (when bit_ops)
};

// LuaJIT's bit.tobit of an operand: its value modulo 2^32, signed.
std::optional<std::int32_t> to_bit(const ValueEval& v) {
    if (!v.lua_known) return std::nullopt;
    if (v.bit_ops) return static_cast<std::int32_t>(v.lua);
    if (v.exact >= (std::uint64_t{1} << 53)) return std::nullopt;  // not exact as a Lua number
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.exact));
}

std::optional<std::uint64_t> parse_literal(std::string_view t) {
    unsigned base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'b' || t[1] == 'B')) {
        base = 2;
        t.remove_prefix(2);
    }
    if (t.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : t) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        if (digit >= base) return std::nullopt;
        if (value > (UINT64_MAX - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// Evaluates with the precedence of the Lua form (see ValueExprWriter).
// Deep nesting is left alone: the caller then keeps the plain Lua form.
std::optional<ValueEval> evaluate(std::string_view text, int depth) {
    const std::string_view t = trim(text);
    if (t.empty() || depth > 256) return std::nullopt;
    std::vector<std::size_t> bars;
    std::size_t shift = std::string_view::npos;
    long level = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '(') ++level;
        else if (t[i] == ')') --level;
        else if (level == 0 && t[i] == '|') bars.push_back(i);
        else if (level == 0 && shift == std::string_view::npos && t[i] == '<' && i + 1 < t.size() && t[i + 1] == '<')
            shift = i;
    }
    ValueEval out;
    out.bit_ops = true;
    if (!bars.empty()) {
        std::size_t start = 0;
        std::int32_t lua = 0;
        bars.push_back(t.size());
        for (std::size_t bar : bars) {
            const auto part = evaluate(t.substr(start, bar - start), depth + 1);
            if (!part) return std::nullopt;
            out.exact |= part->exact;
            const auto b = to_bit(*part);
            out.lua_known = out.lua_known && b.has_value();
            if (b) lua = static_cast<std::int32_t>(static_cast<std::uint32_t>(lua) | static_cast<std::uint32_t>(*b));
            start = bar + 1;
        }
        out.lua = lua;
        return out;
    }
    if (shift != std::string_view::npos) {
        const auto left = evaluate(t.substr(0, shift), depth + 1);
        const auto right = evaluate(t.substr(shift + 2), depth + 1);
        if (!left || !right) return std::nullopt;
        out.exact = right->exact >= 64 ? 0 : left->exact << right->exact;
        const auto l = to_bit(*left);
        const auto r = to_bit(*right);
        out.lua_known = l.has_value() && r.has_value();
        if (out.lua_known) {
            out.lua = static_cast<std::int32_t>(static_cast<std::uint32_t>(*l) << (static_cast<std::uint32_t>(*r) & 31));
        }
        return out;
    }
    if (t.front() == '~') {
        const auto operand = evaluate(t.substr(1), depth + 1);
        if (!operand) return std::nullopt;
        out.exact = ~operand->exact;
        const auto b = to_bit(*operand);
        out.lua_known = b.has_value();
        if (b) out.lua = static_cast<std::int32_t>(~static_cast<std::uint32_t>(*b));
        return out;
    }
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') return evaluate(t.substr(1, t.size() - 2), depth + 1);
    const auto literal = parse_literal(t);
    if (!literal) return std::nullopt;
    return ValueEval{*literal, false, true, 0};
}

}  // namespace

std::optional<std::uint64_t> lua_value_exact(std::string_view text) {
    const auto v = evaluate(text, 0);
    if (!v) return std::nullopt;
    return v->exact;
}

std::string lua_enum_value_text(std::string_view text, EnumRepr repr) {
    std::string plain = lua_value_expr(text);
    const auto v = evaluate(text, 0);
    if (!v) return plain;
    const unsigned bits = repr == EnumRepr::U8 ? 8 : repr == EnumRepr::U16 ? 16 : repr == EnumRepr::U32 ? 32 : 64;
    const std::uint64_t mask = bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
    // The value the schema means, in C's precedence: a chain of shifts
    // groups to the left ("1 << 2 << 3" is 32), while the Lua form nests it
    // to the right, so such a value is written as its number below.
    const std::uint64_t value = evaluate_enum_value(text, repr, {}).value_or(v->exact & mask);
    // Beyond 2^53 a Lua number is no longer exact: such a member is a uint64
    // cdata, as is the value a call returns for it.
    if (value >= (std::uint64_t{1} << 53)) return fmt::format("{}ULL", value);
    const bool plain_is_right = v->bit_ops ? (v->lua_known && v->lua >= 0 && static_cast<std::uint64_t>(v->lua) == value)
                                           : v->exact == value;
    // A value the 32-bit bit module cannot give (a flag above bit 30, a
    // complement, a number beyond the repr) is written as the number that a
    // call returning it reads back.
    return plain_is_right ? plain : fmt::format("{}", value);
}

std::string lua_c_type(const TypeRef& ty) {
    if (ty.is_primitive()) return std::string(c_scalar_name(ty.primitive()));
    if (ty.is_named()) return lua_record_c_name(ty.name());
    return std::string(c_special_name(ty.special()));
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
    if (const IrEnum* e = find_enum(*ret, enums)) return lua_enum_number("out_val[0]", *e);
    if (lua_is_scalar(*ret)) return "out_val[0]";
    return "out_val";
}

namespace {

bool is_64_bit_integer(const TypeRef& ty) {
    return ty.is_primitive() && (ty.primitive() == Primitive::U64 || ty.primitive() == Primitive::I64);
}

}  // namespace

std::string lua_annotation_type(const TypeRef& ty, const std::vector<IrEnum>& enums, LuaValueRole role) {
    // What LuaJIT reads each C type as: a 64-bit integer is a boxed cdata, a
    // bool a Lua boolean, a record or pointer a cdata (named after the type
    // annotation), an enum the number its members are.
    if (is_64_bit_integer(ty)) {
        const std::string_view c_type = c_scalar_name(ty.primitive());
        return role == LuaValueRole::Argument ? fmt::format("ffi.cdata* {}", c_type)
                                              : fmt::format("number|ffi.cdata* {}", c_type);
    }
    if (ty.is_primitive()) return ty.primitive() == Primitive::Bool ? "boolean" : "number";
    if (const IrEnum* e = find_enum(ty, enums)) return e->repr == EnumRepr::U64 ? "number|ffi.cdata*" : "number";
    if (ty.is_named()) return fmt::format("ffi.cdata* {}", lua_c_type(ty));
    switch (ty.special()) {
        case SpecialType::StringView:
        case SpecialType::Buffer: return "string";
        case SpecialType::Ptr: return "ffi.cdata* void*";
        case SpecialType::Void: return "nil";
    }
    return "nil";
}

LuaArgCheck lua_arg_check(std::string_view name, const TypeRef& ty, const std::vector<IrEnum>& enums) {
    if (ty.is(SpecialType::StringView) || ty.is(SpecialType::Buffer)) {
        return {fmt::format("type({}) ~= \"string\"", name), "a string"};
    }
    if (ty.is(SpecialType::Ptr)) {
        return {fmt::format("{0} ~= nil and type({0}) ~= \"cdata\" and type({0}) ~= \"userdata\"", name),
                "a pointer cdata, a userdata or nil"};
    }
    if (ty.is_primitive() && ty.primitive() == Primitive::Bool) {
        return {fmt::format("type({}) ~= \"boolean\"", name), "a boolean"};
    }
    const IrEnum* e = find_enum(ty, enums);
    if (is_64_bit_integer(ty) || (e != nullptr && e->repr == EnumRepr::U64)) {
        return {fmt::format("type({0}) ~= \"number\" and not ffi.istype(\"uint64_t\", {0}) and not "
                            "ffi.istype(\"int64_t\", {0})",
                            name),
                "a number or a 64-bit integer cdata"};
    }
    if (ty.is_primitive() || e != nullptr) return {fmt::format("type({}) ~= \"number\"", name), "a number"};
    return {fmt::format("not ffi.istype(\"{}\", {})", lua_c_type(ty), name),
            fmt::format("{} {} cdata", lua_article(lua_c_type(ty)), lua_c_type(ty))};
}

LuaArgCheck lua_result_check(std::string_view name, const TypeRef& ty, const std::vector<IrEnum>& enums) {
    const bool number = (ty.is_primitive() && ty.primitive() != Primitive::Bool) || find_enum(ty, enums) != nullptr;
    if (!number) return lua_arg_check(name, ty, enums);
    return {fmt::format("type({0}) ~= \"number\" and not ffi.istype(\"uint64_t\", {0}) and not ffi.istype(\"int64_t\", {0})",
                        name),
            "a number or a 64-bit integer cdata"};
}

std::optional<LuaArgCheck> lua_range_check(std::string_view name, const TypeRef& ty, const std::vector<IrEnum>& enums,
                                           LuaValueRole role) {
    // A result may also be a 64-bit integer cdata. Compared with a number,
    // a uint64_t cdata converts the number to uint64_t, so a negative bound
    // is compared as the number tonumber gives (exact within 32 bits, and on
    // the right side of the bound beyond).
    const bool cdata = role == LuaValueRole::Result;
    const auto integer = [&](std::string_view low, std::string_view high, bool is_signed) {
        const std::string low_side =
            is_signed && cdata ? fmt::format("tonumber({}) < {}", name, low) : fmt::format("{} < {}", name, low);
        return LuaArgCheck{fmt::format("{0} or {1} > {2} or {1} % 1 ~= 0", low_side, name, high),
                           fmt::format("an integer in {}..{}", low, high)};
    };
    // A Lua number holds a u64 or i64 only up to 2^53 exactly, but one that
    // the range holds is taken as it is; a cdata is compared as the integer
    // it is.
    const LuaArgCheck u64{fmt::format("{0} < 0 or type({0}) == \"number\" and ({0} >= 2^64 or {0} % 1 ~= 0)", name),
                          "an integer in 0..18446744073709551615"};
    if (const IrEnum* e = find_enum(ty, enums)) {
        switch (e->repr) {
            case EnumRepr::U8: return integer("0", "255", false);
            case EnumRepr::U16: return integer("0", "65535", false);
            case EnumRepr::U32:
                if (e->bitflag) {
                    // LuaJIT's bit.* give signed 32-bit numbers, so a bit
                    // set built with them (bit.bor(flags, 0x80000000)) comes
                    // as -2147483648..-1 when its top bit is set
                    // (lua_range_adjust).
                    LuaArgCheck bits = integer("-2147483648", "4294967295", true);
                    bits.expected = "an integer in 0..4294967295 or, as bit.* gives it, in -2147483648..-1";
                    return bits;
                }
                return integer("0", "4294967295", false);
            case EnumRepr::U64: return u64;
        }
    }
    if (!ty.is_primitive()) return std::nullopt;
    switch (ty.primitive()) {
        case Primitive::U8: return integer("0", "255", false);
        case Primitive::U16: return integer("0", "65535", false);
        case Primitive::U32: return integer("0", "4294967295", false);
        case Primitive::U64: return u64;
        case Primitive::I8: return integer("-128", "127", true);
        case Primitive::I16: return integer("-32768", "32767", true);
        case Primitive::I32: return integer("-2147483648", "2147483647", true);
        case Primitive::I64:
            // A uint64_t cdata above 2^63 - 1 would arrive negative; an
            // int64_t cdata always fits.
            return LuaArgCheck{
                fmt::format("type({0}) == \"number\" and ({0} < -2^63 or {0} >= 2^63 or {0} % 1 ~= 0) or "
                            "ffi.istype(\"uint64_t\", {0}) and {0} > 0x7FFFFFFFFFFFFFFFULL",
                            name),
                "an integer in -9223372036854775808..9223372036854775807"};
        case Primitive::F32: {
            // What rounds to a finite float passes, as an infinity or NaN
            // does; a finite number from 2^128 - 2^103 on (halfway between
            // the largest float and 2^128) would arrive as an infinity.
            std::string beyond = fmt::format(
                "{0} >= 3.4028235677973366e38 and {0} < 1/0 or {0} <= -3.4028235677973366e38 and {0} > -1/0", name);
            // A 64-bit integer cdata is far below the bound, and LuaJIT
            // would convert the bound to its type to compare them.
            if (cdata) beyond = fmt::format("type({}) == \"number\" and ({})", name, beyond);
            return LuaArgCheck{std::move(beyond), "a number in the range of f32"};
        }
        case Primitive::F64:
        case Primitive::Bool: return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Calls `visit(field, c_name, shown)` for each field of the record `ty`
// names, with the record open: its field, the field's name in the C
// declaration, and its path from the value shown in a message. An enum,
// another type, or a record already open further up (which C could not lay
// out) is not entered.
template <typename Visit>
void visit_record_fields(const TypeRef& ty, const std::vector<IrTypeDef>& types, std::string_view shown,
                         std::vector<const IrTypeDef*>& open, const Visit& visit) {
    if (!ty.is_named()) return;
    const auto record = std::find_if(types.begin(), types.end(), [&](const IrTypeDef& t) { return t.name == ty.name(); });
    if (record == types.end() || std::find(open.begin(), open.end(), &*record) != open.end()) return;
    open.push_back(&*record);
    std::vector<std::string_view> names;
    names.reserve(record->fields.size());
    for (const IrField& f : record->fields) names.push_back(f.name);
    const std::vector<std::string> fields = lua_c_field_names(names);
    for (std::size_t i = 0; i < record->fields.size(); ++i) {
        const IrField& field = record->fields[i];
        visit(field, fields[i], shown.empty() ? field.name : fmt::format("{}.{}", shown, field.name));
    }
    open.pop_back();
}

void collect_view_paths(const TypeRef& ty, const std::vector<IrTypeDef>& types, const LuaViewPath& at,
                        std::vector<const IrTypeDef*>& open, std::vector<LuaViewPath>& out) {
    if (ty.is(SpecialType::StringView) || ty.is(SpecialType::Buffer)) {
        out.push_back(LuaViewPath{at.access, at.shown, ty.is(SpecialType::Buffer)});
        return;
    }
    visit_record_fields(ty, types, at.shown, open, [&](const IrField& field, const std::string& c_name, std::string shown) {
        collect_view_paths(field.ty, types, LuaViewPath{at.access + "." + c_name, std::move(shown), false}, open, out);
    });
}

}  // namespace

std::vector<LuaViewPath> lua_view_paths(const TypeRef& ty, const std::vector<IrTypeDef>& types) {
    std::vector<LuaViewPath> out;
    std::vector<const IrTypeDef*> open;
    collect_view_paths(ty, types, LuaViewPath{}, open, out);
    return out;
}

void write_lua_view_checks(std::string& out, std::string_view indent, std::string_view value,
                           const std::vector<LuaViewPath>& paths,
                           const std::function<std::string(std::string_view shown)>& subject,
                           const std::function<std::string(std::string_view message, LuaViewFault fault)>& fail,
                           bool long_views) {
    for (const LuaViewPath& path : paths) {
        const std::string view = fmt::format("{}{}", value, path.access);
        const std::string what = subject(path.shown);
        out += fmt::format("{0}if {1}.ptr == nil and {1}.len ~= 0 then\n", indent, view);
        out += fail(fmt::format("\"{} has a null pointer and a length\"", what), LuaViewFault::NullPointer);
        if (long_views) {
            out += fmt::format("{}elseif {}.len > {} then\n", indent, view, lua_max_string_len);
            out += fail(fmt::format("\"{} has a length of \" .. tostring({}.len) .. \", more than the {} bytes of a Lua "
                                    "string\"",
                                    what, view, lua_max_string_len_decimal),
                        LuaViewFault::TooLong);
        }
        out += fmt::format("{}end\n", indent);
    }
}

namespace {

void collect_bool_paths(const TypeRef& ty, const std::vector<IrTypeDef>& types, const LuaBoolPath& at,
                        std::vector<const IrTypeDef*>& open, std::vector<LuaBoolPath>& out) {
    if (ty.is_primitive() && ty.primitive() == Primitive::Bool) {
        out.push_back(at);
        return;
    }
    // The record that holds the fields is reached by `at`'s own access.
    const std::string access = at.record.empty() ? at.access : fmt::format("{}.{}", at.access, at.field);
    visit_record_fields(ty, types, at.shown, open, [&](const IrField& field, const std::string& c_name, std::string shown) {
        collect_bool_paths(field.ty, types, LuaBoolPath{access, lua_c_type(ty), c_name, std::move(shown)}, open, out);
    });
}

}  // namespace

std::vector<LuaBoolPath> lua_bool_paths(const TypeRef& ty, const std::vector<IrTypeDef>& types) {
    std::vector<LuaBoolPath> out;
    std::vector<const IrTypeDef*> open;
    collect_bool_paths(ty, types, LuaBoolPath{}, open, out);
    return out;
}

std::string lua_bool_byte(std::string_view value, const LuaBoolPath& path) {
    if (path.record.empty()) return fmt::format("ffi.cast(\"const uint8_t*\", {})[0]", value);
    return fmt::format("ffi.cast(\"const uint8_t*\", {}{})[ffi.offsetof(\"{}\", \"{}\")]", value, path.access, path.record,
                       path.field);
}

void write_lua_bool_checks(std::string& out, std::string_view indent, std::string_view value,
                           const std::vector<LuaBoolPath>& paths,
                           const std::function<std::string(std::string_view shown)>& subject,
                           const std::function<std::string(std::string_view message)>& fail) {
    for (const LuaBoolPath& path : paths) {
        const std::string byte = lua_bool_byte(value, path);
        out += fmt::format("{}if {} > 1 then\n", indent, byte);
        out += fail(fmt::format("\"{} holds \" .. {} .. \", which is not a `bool` (0 or 1)\"", subject(path.shown), byte));
        out += fmt::format("{}end\n", indent);
    }
}

std::string lua_argument_view_subject(std::string_view param, std::string_view shown) {
    if (shown.empty()) return fmt::format("argument `{}`", param);
    return fmt::format("argument `{}.{}`", param, shown);
}

std::string lua_result_view_subject(std::string_view shown) {
    if (shown.empty()) return "result";
    return fmt::format("result `{}`", shown);
}

std::optional<LuaRangeAdjust> lua_range_adjust(std::string_view name, const TypeRef& ty,
                                               const std::vector<IrEnum>& enums, LuaValueRole role) {
    const IrEnum* e = find_enum(ty, enums);
    if (e == nullptr || !e->bitflag || e->repr != EnumRepr::U32) return std::nullopt;
    // A result may be a 64-bit integer cdata, which tonumber makes a number.
    const std::string number = role == LuaValueRole::Result ? fmt::format("tonumber({})", name) : std::string(name);
    return LuaRangeAdjust{fmt::format("{} < 0", number), fmt::format("{} = {} + 4294967296", name, number)};
}

std::string_view lua_article(std::string_view word) {
    if (word.empty()) return "a";
    switch (word.front()) {
        case 'A': case 'E': case 'I': case 'O': case 'U':
        case 'a': case 'e': case 'i': case 'o': case 'u': return "an";
        default: return "a";
    }
}

std::string lua_enum_number(std::string_view expr, const IrEnum& e) {
    if (e.repr != EnumRepr::U64) return fmt::format("tonumber({})", expr);
    return fmt::format("({0} < 0x20000000000000ULL and tonumber({0}) or {0})", expr);
}

std::string lua_const_pointer_to(std::string_view c_type) {
    if (c_type == "void*") return "void* const*";
    return fmt::format("const {}*", c_type);
}

std::string lua_owned_value(std::string_view read, const TypeRef& ty, const std::vector<IrEnum>& enums) {
    if (!ty.is_named() || find_enum(ty, enums) != nullptr) return std::string(read);
    return fmt::format("ffi.new(\"{}\", {})", lua_c_type(ty), read);
}

bool lua_takes_record(const IrFunction& f, const std::vector<IrEnum>& enums) {
    for (const IrParam& p : f.params) {
        if (p.ty.is_named() && find_enum(p.ty, enums) == nullptr) return true;
    }
    return false;
}

std::string lua_record_copy_note(std::string_view prefix) {
    return fmt::format(
        "{}Record arguments are the implementation's own copies; a StringView or Buffer in one points at the "
        "caller's bytes only until the call returns.\n",
        prefix);
}

std::string lua_bit_bor_fold(std::string first, const std::vector<std::string>& rest) {
    for (const std::string& part : rest) first = fmt::format("bit.bor({}, {})", first, part);
    return first;
}

std::string lua_value_part_step(std::string_view part) { return lua_value_expr(trim(part)); }

std::string lua_value_expr(std::string_view text) { return ValueExprWriter(text).write(); }

}  // namespace quill
