// The one types header that the host and guest sides share: contract ids,
// scoped enums and plain record structs in `quillmar_generated`.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <vector>

#include "generators/cpp/cpp_generator.hpp"
#include "ir/naming.hpp"
#include "ir/record_order.hpp"
#include "ir/scalars.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

bool starts_name(char32_t c) { return c == U'_' || unicode::is_alphabetic(c); }
bool continues_name(char32_t c) { return c == U'_' || unicode::is_alphanumeric(c); }

bool is_variant_of(const IrEnum& e, std::string_view name) {
    for (const IrEnumVariant& v : e.variants) {
        if (v.name == name) return true;
    }
    return false;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The C library defines these as macros (or, like `linux`, g++ predefines
// them; the bindings define one of their own), so an enumerator or field of
// that name never reaches the compiler
// as a name: it takes a trailing "_", more while a sibling holds that name
// or the escape is a macro too. Names reserved to the implementation are
// escaped the same way.
bool is_c_macro_name(std::string_view name) { return (cpp_fixed_name_kinds(name) & CppName::Macro) != 0; }

template <class Siblings, class NameOf>
std::string macro_safe_name(std::string_view name, const Siblings& siblings, NameOf name_of) {
    const auto escaped = [](std::string_view n) { return is_c_macro_name(n) || cpp_reserved_name(n); };
    if (!escaped(name)) return std::string(name);
    // Siblings are escaped in order, each clear of every sibling's own name
    // and of the escapes given before it: `__a` and `__a_` are both escaped,
    // and must not both come to `__a__`.
    std::vector<std::string> given;
    for (const auto& s : siblings) {
        const std::string_view own = name_of(s);
        std::string out(own);
        if (escaped(own)) {
            const auto taken = [&](std::string_view candidate) {
                if (is_c_macro_name(candidate)) return true;
                for (const auto& t : siblings)
                    if (name_of(t) == candidate) return true;
                return std::find(given.begin(), given.end(), candidate) != given.end();
            };
            do out += '_';
            while (taken(out));
        }
        if (own == name) return out;
        given.push_back(std::move(out));
    }
    return std::string(name);
}

std::string cpp_variant_name(const IrEnum& e, std::string_view name) {
    return macro_safe_name(name, e.variants, [](const IrEnumVariant& v) -> std::string_view { return v.name; });
}

}  // namespace

std::string cpp_field_name(const IrTypeDef& t, std::string_view name) {
    return macro_safe_name(name, t.fields, [](const IrField& f) -> std::string_view { return f.name; });
}

namespace {

// The type of a record field: bare names stay bare, since the record lives in
// the same namespace as every declared type. A field named like a type that
// the record uses would hide that type for the rest of the record, so such a
// type is written qualified.
std::string cpp_record_field_type(const TypeRef& ty, const IrTypeDef& record) {
    std::string type = ty.is_named() ? ty.name() : cpp_abi_type(ty);
    bool hidden = false;
    for (const IrField& f : record.fields) hidden = hidden || cpp_field_name(record, f.name) == type;
    if (!hidden) return type;
    if (ty.is_named()) return cpp_generated_type_name(type);
    if (ty.is_primitive()) return "std::" + type;
    return "::" + type;
}

// Exact value of a variant's expression, for deciding whether C++'s own
// arithmetic on it (int for small literals and promoted small enums) gives
// the same result as the repr's. Fails on anything it does not read.
class ExactValue {
public:
    ExactValue(const IrEnum& e, std::string_view text, int depth) : e_(e), text_(text), depth_(depth) {}

    std::optional<std::uint64_t> run() {
        auto v = parse_or();
        skip_blanks();
        if (!v || pos_ != text_.size()) return std::nullopt;
        return v;
    }

private:
    static constexpr std::uint64_t cap = std::uint64_t{1} << 62;

    void skip_blanks() {
        while (pos_ < text_.size()) {
            const unicode::DecodedChar c = unicode::decode_char(text_, pos_);
            if (c.length == 0 || !(c.code_point < 0x20 || unicode::is_white_space(c.code_point))) break;
            pos_ += c.length;
        }
    }
    bool eat(std::string_view token) {
        skip_blanks();
        if (text_.substr(pos_).starts_with(token)) {
            pos_ += token.size();
            return true;
        }
        return false;
    }
    std::optional<std::uint64_t> parse_or() {
        auto v = parse_shift();
        while (v && eat("|")) {
            auto r = parse_shift();
            if (!r) return std::nullopt;
            v = *v | *r;
        }
        return v;
    }
    std::optional<std::uint64_t> parse_shift() {
        auto v = parse_primary();
        while (v && eat("<<")) {
            auto r = parse_primary();
            if (!r || *r >= 62 || (*v >> (62 - *r)) != 0) return std::nullopt;
            v = *v << *r;
        }
        return v;
    }
    std::optional<std::uint64_t> parse_primary() {
        skip_blanks();
        if (eat("(")) {
            auto v = parse_or();
            if (!v || !eat(")")) return std::nullopt;
            return v;
        }
        const std::size_t start = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) ++pos_;
        const std::string_view token = text_.substr(start, pos_ - start);
        if (token.empty()) return std::nullopt;
        if (is_ascii_digit(static_cast<unsigned char>(token[0]))) return number(token);
        if (depth_ > 0) return std::nullopt;
        for (const IrEnumVariant& v : e_.variants) {
            if (v.name == token) return ExactValue(e_, v.value, depth_ + 1).run();
        }
        return std::nullopt;
    }
    static std::optional<std::uint64_t> number(std::string_view t) {
        unsigned base = 10;
        if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) base = 16;
        if (t.size() > 1 && t[0] == '0' && (t[1] == 'b' || t[1] == 'B')) base = 2;
        if (base != 10) t.remove_prefix(2);
        if (t.empty()) return std::nullopt;
        std::uint64_t v = 0;
        for (char c : t) {
            unsigned d = 0;
            if (c >= '0' && c <= '9') {
                d = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                d = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                d = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
            if (d >= base) return std::nullopt;
            if (v >= cap / base) return std::nullopt;
            v = v * base + d;
        }
        return v;
    }

    const IrEnum& e_;
    std::string_view text_;
    int depth_;
    std::size_t pos_ = 0;
};

// A number literal as C++ reads it the way every other target does: a
// decimal with leading zeros would be octal to C++ (`010` is 8), and one past
// the largest signed 64-bit value needs its unsigned suffix.
std::string cpp_number_literal(std::string_view t) {
    if (t.size() > 1 && t[0] == '0' && std::isalpha(static_cast<unsigned char>(t[1]))) return std::string(t);
    while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
    std::string out(t);
    constexpr std::string_view kInt64Max = "9223372036854775807";
    if (t.size() > kInt64Max.size() || (t.size() == kInt64Max.size() && t > kInt64Max)) out += 'U';
    return out;
}

std::uint64_t repr_limit(EnumRepr repr) {
    switch (repr) {
        case EnumRepr::U8: return 0xffU;
        case EnumRepr::U16: return 0xffffU;
        case EnumRepr::U32: return 0xffffffffU;
        case EnumRepr::U64: return 0xffffffffffffffffULL;
    }
    return 0;
}

// The text of a value with each variant reference made a cast of the
// qualified enumerator; with `typed`, number literals are cast to the repr as
// well and the whole value is cast to it, so that the arithmetic is the
// repr's rather than int's.
std::string rewrite_value(const IrEnum& e, std::string_view value, std::string_view repr, bool typed, bool& tilde,
                          bool& shift) {
    std::string out;
    out.reserve(value.size() + 32);
    if (typed) fmt::format_to(std::back_inserter(out), "static_cast<{}>(", repr);
    std::size_t i = 0;
    while (i < value.size()) {
        const unicode::DecodedChar first = unicode::decode_char(value, i);
        const std::size_t length = first.length == 0 ? 1 : first.length;
        if (first.length != 0 && is_ascii_digit(first.code_point)) {
            // A number runs over every letter, digit and "_" that follows it
            // (0x1F, 0b101): nothing inside it is a variant reference.
            std::size_t end = i + 1;
            while (end < value.size() && (std::isalnum(static_cast<unsigned char>(value[end])) || value[end] == '_')) ++end;
            const std::string literal = cpp_number_literal(value.substr(i, end - i));
            if (typed) {
                fmt::format_to(std::back_inserter(out), "static_cast<{}>({})", repr, literal);
            } else {
                out.append(literal);
            }
            i = end;
            continue;
        }
        if (first.length == 0 || !starts_name(first.code_point)) {
            if (first.length == 0 || first.code_point < 0x20 ||
                (first.code_point != U' ' && unicode::is_white_space(first.code_point))) {
                // Any other blank or line break is a blank to C++.
                out += ' ';
            } else {
                tilde = tilde || first.code_point == U'~';
                shift = shift || (first.code_point == U'<' && i + 1 < value.size() && value[i + 1] == '<');
                out.append(value.substr(i, length));
            }
            i += length;
            continue;
        }
        std::size_t end = i + first.length;
        while (end < value.size()) {
            const unicode::DecodedChar next = unicode::decode_char(value, end);
            if (next.length == 0 || !continues_name(next.code_point)) break;
            end += next.length;
        }
        const std::string_view name = value.substr(i, end - i);
        if (is_variant_of(e, name)) {
            fmt::format_to(std::back_inserter(out), "static_cast<{}>({}::{})", repr, e.name, cpp_variant_name(e, name));
        } else {
            out.append(name);
        }
        i = end;
    }
    if (typed) out += ')';
    return out;
}

void write_enum(std::string& out, const IrEnum& e, std::string_view local);

}  // namespace

// Rewrites references to sibling variants so that they compile inside a
// scoped enum: each becomes a cast of the qualified enumerator. A value whose
// C++ arithmetic would differ from the repr's (a complement, which int makes
// negative, or a shift past int) is computed in the repr instead.
std::string cpp_enum_value(const IrEnum& e, std::string_view value) {
    std::string repr(c_repr_name(e.repr));
    // A variant named like the repr type hides it inside the enum.
    if (is_variant_of(e, repr)) repr = "std::" + repr;
    bool tilde = false;
    bool shift = false;
    std::string plain = rewrite_value(e, value, repr, false, tilde, shift);
    if (!tilde && !shift) return plain;
    if (!tilde) {
        const auto exact = ExactValue(e, value, 0).run();
        if (exact && *exact <= 0x7fffffffU && *exact <= repr_limit(e.repr)) return plain;
    }
    return rewrite_value(e, value, repr, true, tilde, shift);
}

namespace {

void write_enum(std::string& out, const IrEnum& e, std::string_view local) {
    const std::string_view repr = c_repr_name(e.repr);
    fmt::format_to(std::back_inserter(out), "/// Enum `{}` (repr: {})\n", e.name, repr);
    fmt::format_to(std::back_inserter(out), "enum class {} : {} {{\n", e.name, repr);
    for (const IrEnumVariant& v : e.variants) fmt::format_to(std::back_inserter(out), "    {} = {},\n", cpp_variant_name(e, v.name), cpp_enum_value(e, v.value));
    out += "};\n";
    if (e.bitflag) {
        fmt::format_to(std::back_inserter(out), 
            "{2}inline {0} operator|({0}  a, {0} b) {{ return static_cast<{0}>(static_cast<{1}>(a) | static_cast<{1}>(b)); }}\n",
            e.name, repr, local);
        fmt::format_to(std::back_inserter(out), 
            "{2}inline {0} operator&({0} a, {0} b) {{ return static_cast<{0}>(static_cast<{1}>(a) & static_cast<{1}>(b)); }}\n",
            e.name, repr, local);
        fmt::format_to(std::back_inserter(out), "{2}inline {0} operator~({0} a) {{ return static_cast<{0}>(~static_cast<{1}>(a)); }}\n", e.name,
                           repr, local);
    }
    out += "\n";
}

}  // namespace

std::string write_cpp_types_header(const Ir& ir, std::string_view local, std::string_view header) {
    std::string out(header);
    out += "#include <cstdint>\n#include \"quillmar/abi.hpp\"\n\nnamespace quillmar_generated {\n\n";
    for (const IrContract& c : ir.plugin_contracts) {
        fmt::format_to(std::back_inserter(out), "constexpr uint64_t {}_CONTRACT_ID = 0x{:016x};\n", replace_dot_dash_underscore(to_upper(c.name)),
                           c.id);
    }
    out += "\n";
    for (const IrEnum& e : ir.enums) write_enum(out, e, local);
    for (const IrTypeDef* record : records_in_declaration_order(ir.types)) {
        const IrTypeDef& t = *record;
        fmt::format_to(std::back_inserter(out), "/// User-defined type `{}`\n", t.name);
        out += "struct " + t.name + " {\n";
        for (const IrField& f : t.fields) fmt::format_to(std::back_inserter(out), "    {}{} {};\n", cpp_member_attribute(f.ty), cpp_record_field_type(f.ty, t), cpp_field_name(t, f.name));
        out += "};\n\n";
    }
    write_cpp_value_checks(out, ir, CppValueChecks(ir.types), local);
    out += "}  // namespace quillmar_generated\n";
    return out;
}

}  // namespace quill
