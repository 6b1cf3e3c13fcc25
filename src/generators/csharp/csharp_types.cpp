// Type tables, parameter lists and identifiers of the C# bindings. Every
// file writer goes through these so host and guest agree on each name.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <unordered_set>

#include "generators/csharp/csharp_generator.hpp"
#include "generators/zero_sized.hpp"
#include "ir/naming.hpp"
#include "ir/scalars.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

// The texts of the primitives, the same in every column except for bool.
constexpr std::array<std::string_view, 11> primitive_names = {"byte", "ushort", "uint",  "ulong", "sbyte", "short",
                                                              "int",  "long",   "float", "double", "byte"};

std::string_view primitive_name(Primitive p, bool bool_as_bool) {
    if (p == Primitive::Bool && bool_as_bool) return "bool";
    return primitive_names[static_cast<std::size_t>(p)];
}

// The columns of the type table, in the order of the table.
enum class Column { Abi, HostThunk, HostParam, HostReturn, HostCaller };

std::string type_text(const TypeRef& ty, Column column) {
    if (ty.is_primitive()) {
        const bool bool_as_bool = column == Column::HostParam || column == Column::HostReturn ||
                                  column == Column::HostCaller;
        return std::string(primitive_name(ty.primitive(), bool_as_bool));
    }
    if (ty.is_named()) {
        const std::string name = csharp_type_name(ty.name());
        return column == Column::HostParam ? fmt::format("ref {}", name) : name;
    }
    switch (ty.special()) {
        case SpecialType::StringView:
            switch (column) {
                case Column::Abi: return "Quillmar.Abi.StringView";
                case Column::HostThunk: return "StringView";
                case Column::HostParam:
                case Column::HostReturn: return "string";
                case Column::HostCaller: return "System.ReadOnlySpan<byte>";
            }
            break;
        case SpecialType::Buffer:
            switch (column) {
                // Written in full in the thunks too: the interface factories
                // import System, whose System.Buffer would make a bare
                // "Buffer" ambiguous.
                case Column::Abi:
                case Column::HostThunk: return "Quillmar.Abi.Buffer";
                case Column::HostParam:
                case Column::HostReturn: return "byte[]";
                case Column::HostCaller: return "System.ReadOnlySpan<byte>";
            }
            break;
        case SpecialType::Ptr: return "IntPtr";
        case SpecialType::Void: return "void";
    }
    return "void";
}

}  // namespace

std::string csharp_type_name(std::string_view name) {
    // C# refuses these as type names, or reads them as its own native
    // integer types, which the bindings use, wherever a type of that name is
    // in scope.
    // The others are runtime types and generated classes that the bindings
    // name unqualified, the namespaces they qualify with and the namespaces
    // around the generated code, which a simple name finds before a type of
    // the global namespace: a user type of such a name would shadow them,
    // clash with them or be hidden by them. The compiler's undocumented
    // keywords are no name at all.
    std::string out(name);
    if ((csharp_fixed_name_kinds(name) & (CSharpName::Type | CSharpName::Keyword)) != 0) out += "_";
    return out;
}

std::string csharp_abi_type(const TypeRef& ty) { return type_text(ty, Column::Abi); }

std::string csharp_return_type(const IrFunction& f) { return f.ret ? csharp_abi_type(*f.ret) : "void"; }

std::string csharp_host_thunk_type(const TypeRef& ty) { return type_text(ty, Column::HostThunk); }

std::string csharp_public_field(std::string_view type, std::string_view name, const TypeRef& ty) {
    if (holds_no_data(ty)) return fmt::format("    public {} {} {{ get => default; set {{ }} }}\n", type, name);
    return fmt::format("    public {} {};\n", type, name);
}

std::string csharp_host_param_type(const TypeRef& ty) { return type_text(ty, Column::HostParam); }

std::string csharp_host_param(const IrParam& p) { return fmt::format("{} {}", csharp_host_param_type(p.ty), p.name); }

std::string csharp_host_params(const std::vector<IrParam>& params) {
    std::vector<std::string> parts;
    for (const IrParam& p : params) parts.push_back(csharp_host_param(p));
    return csharp_join(parts, ", ");
}

std::string csharp_host_return_type(const IrFunction& f) {
    return f.ret ? type_text(*f.ret, Column::HostReturn) : "void";
}

std::string csharp_host_caller_type(const TypeRef& ty) { return type_text(ty, Column::HostCaller); }

std::string csharp_caller_params(std::string_view contract_class, std::string_view record_stem, const IrFunction& f) {
    if (f.params.empty()) return {};
    if (f.params.size() == 1) {
        const IrParam& p = f.params.front();
        const std::string t = csharp_abi_type(p.ty);
        return p.ty.is_named() ? fmt::format("ref {} {}", t, p.name) : fmt::format("{} {}", t, p.name);
    }
    return fmt::format("ref {}{}Args args", contract_class, record_stem);
}

std::string csharp_call_arg(const IrParam& p) { return p.ty.is_named() ? fmt::format("ref {}", p.name) : p.name; }

std::string csharp_packed_field(const IrParam& p) { return fmt::format("packed.{}", csharp_pascal_case(p.name)); }

std::string csharp_pascal_case(std::string_view name) {
    std::string joined = join_pieces(capitalize_nonempty_segments(name));
    // `_1` loses its underscore and would start with a digit, which no C#
    // identifier can.
    if (!joined.empty() && joined.front() >= '0' && joined.front() <= '9') joined.insert(0, "_");
    return joined;
}

std::string csharp_contract_class_name(std::string_view contract_name) {
    return fmt::format("{}Contract", csharp_pascal_case(contract_name));
}

std::string csharp_host_interface_name(std::string_view host_contract_name) {
    std::string_view rest = host_contract_name;
    if (rest.starts_with("host.")) rest.remove_prefix(5);
    const std::string joined = join_pieces(capitalize_segments(rest, '.'));
    return joined.starts_with("Host") ? "I" + joined : "IHost" + joined;
}

std::string csharp_guest_interface_name(std::string_view contract_name) {
    return fmt::format("I{}GuestContract", csharp_pascal_case(contract_name));
}

std::string csharp_plugin_const_stem(std::string_view contract_name) {
    return replace_dot_dash_underscore(to_upper(contract_name));
}

std::string csharp_host_interface_stem(std::string_view host_contract_name) {
    const std::string i = csharp_host_interface_name(host_contract_name);
    return i.substr(std::min(i.find_first_not_of('I'), i.size()));
}

std::string csharp_host_id_const(std::string_view host_contract_name) {
    return replace_char_underscore(to_upper(csharp_host_interface_name(host_contract_name)), '.') + "_CONTRACT_ID";
}

std::string csharp_stub_base(std::string_view contract_name) {
    return replace_char_underscore(to_lower(contract_name), '.');
}

const std::vector<std::string_view>& csharp_body_type_names() {
    return csharp_fixed_names_of(CSharpName::BodyName);
}

namespace {

bool is_csharp_keyword(std::string_view name) { return (csharp_fixed_name_kinds(name) & CSharpName::Keyword) != 0; }

// A copy of `f` in which each parameter for which `clashes` holds takes
// trailing "_"s until it neither clashes nor equals another parameter.
template <typename Clashes>
IrFunction rename_params(const IrFunction& f, Clashes clashes) {
    IrFunction out = f;
    auto taken = [&](const std::string& name, std::size_t self) {
        if (clashes(name)) return true;
        for (std::size_t i = 0; i < out.params.size(); ++i) {
            if (i != self && out.params[i].name == name) return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < out.params.size(); ++i) {
        if (!clashes(out.params[i].name)) continue;
        while (taken(out.params[i].name, i)) out.params[i].name += "_";
    }
    return out;
}

}  // namespace

IrFunction csharp_rename_clashing_params(const IrFunction& f, const std::vector<std::string_view>& locals) {
    // A parameter named like a type the body names (`IntPtr.Zero`) would
    // stand for it there, so it takes the escape as a local's name does.
    return rename_params(f, [&](const std::string& name) {
        return std::find(locals.begin(), locals.end(), name) != locals.end() ||
               (csharp_fixed_name_kinds(name) &
                (CSharpName::BodyName | CSharpName::BodyMember | CSharpName::Keyword)) != 0;
    });
}

IrFunction csharp_rename_keyword_params(const IrFunction& f) {
    return rename_params(f, [](const std::string& name) { return is_csharp_keyword(name); });
}

namespace {

template <typename T, typename U>
bool contains(const std::vector<T>& items, const U& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

bool is_ascii_word_char(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_';
}

bool ends_line(char32_t c) { return c == U'\r' || c == U'\n' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// `text` with the characters that would end a line or are control
// characters written as \uXXXX; `quoted` escapes '"' and '\\' as well.
std::string escaped_text(std::string_view text, bool quoted) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unicode::DecodedChar c = unicode::decode_char(text, i);
        if (ends_line(c.code_point) || (c.code_point < 0x20 && c.code_point != U'\t') || c.code_point == 0x7f) {
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c.code_point));
        } else if (quoted && (c.code_point == U'"' || c.code_point == U'\\')) {
            out += '\\';
            out += static_cast<char>(c.code_point);
        } else if (quoted && c.code_point == U'\t') {
            out += "\\t";
        } else {
            out.append(text.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

}  // namespace

std::vector<std::string> csharp_method_names(const std::vector<IrFunction>& functions,
                                             const std::vector<std::string_view>& members,
                                             const std::vector<std::string_view>& parameterless_members) {
    std::vector<std::string> names;
    names.reserve(functions.size());
    std::unordered_set<std::string> used;
    for (const IrFunction& f : functions) {
        auto taken = [&](const std::string& name) {
            return contains(members, name) || (f.params.empty() && contains(parameterless_members, name));
        };
        std::string name = csharp_pascal_case(f.name);
        if (name.empty()) name = "Call";
        if (taken(name)) name = "Call" + name;
        while (taken(name) || used.contains(name)) name += "_";
        used.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> csharp_args_record_stems(std::string_view prefix, const std::vector<IrFunction>& functions,
                                                  const Ir& ir) {
    // A record named like an argument record (a record
    // `MathCalcContractAddArgs` beside the function add of math.calc)
    // would be declared twice in one namespace, or hidden inside the class
    // that nests the argument record.
    std::vector<std::string> declared;
    for (const IrTypeDef& t : ir.types) declared.push_back(csharp_type_name(t.name));
    for (const IrEnum& e : ir.enums) declared.push_back(csharp_type_name(e.name));
    std::vector<std::string> taken;
    constexpr std::string_view suffix = "Args";
    for (const std::string& name : declared) {
        if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
            taken.push_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
        }
    }
    const std::vector<std::string_view> members(taken.begin(), taken.end());
    return csharp_method_names(functions, members);
}

const std::vector<std::string_view>& csharp_object_members() { return csharp_fixed_names_of(CSharpName::ObjectMember); }

namespace {

// The struct attributes' arguments (System.Runtime.InteropServices.LayoutKind
// .Sequential, or LayoutKind.Sequential where it is imported) are bound
// inside the struct, where a field of either name would stand for them.
bool names_layout_argument(std::string_view name) {
    return (csharp_fixed_name_kinds(name) & CSharpName::LayoutArgument) != 0;
}

}  // namespace

std::vector<std::string> csharp_args_fields(std::string_view record, const std::vector<IrParam>& params) {
    std::vector<std::string> fields;
    fields.reserve(params.size());
    for (const IrParam& p : params) {
        std::string name = csharp_pascal_case(p.name);
        if (name.empty()) name = p.name;
        while (name == record || contains(fields, name) || contains(csharp_object_members(), name) ||
               names_layout_argument(name))
            name += "_";
        fields.push_back(std::move(name));
    }
    return fields;
}

std::string csharp_identifier(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unicode::DecodedChar c = unicode::decode_char(text, i);
        const bool keep = is_ascii_word_char(c.code_point) ||
                          (c.code_point >= 0x80 && c.code_point != unicode::replacement_character &&
                           unicode::is_alphabetic(c.code_point));
        if (keep) {
            out.append(text.substr(i, c.length));
        } else {
            out += '_';
        }
        i += c.length;
    }
    if (!out.empty() && out.front() >= '0' && out.front() <= '9') out.insert(0, "_");
    return out;
}

std::string csharp_string_text(std::string_view text) { return escaped_text(text, true); }

std::string csharp_comment_text(std::string_view text) { return escaped_text(text, false); }

namespace {

bool is_value_word_char(char32_t c) {
    return is_ascii_word_char(c) || (c >= 0x80 && unicode::is_alphanumeric(c));
}

// The tokens of a value expression: words (numbers, names) and single
// operator characters ("<<" as one), blanks dropped.
std::vector<std::string_view> value_tokens(std::string_view value) {
    std::vector<std::string_view> tokens;
    for (std::size_t i = 0; i < value.size();) {
        const unicode::DecodedChar c = unicode::decode_char(value, i);
        if (unicode::is_white_space(c.code_point)) {
            i += c.length;
            continue;
        }
        std::size_t end = i + c.length;
        if (is_value_word_char(c.code_point)) {
            while (end < value.size() && is_value_word_char(unicode::decode_char(value, end).code_point)) {
                end += unicode::decode_char(value, end).length;
            }
        } else if (value.substr(i).starts_with("<<")) {
            end = i + 2;
        }
        tokens.push_back(value.substr(i, end - i));
        i = end;
    }
    return tokens;
}

bool is_number(std::string_view token) { return !token.empty() && token.front() >= '0' && token.front() <= '9'; }

// The value of a number literal; nothing when it does not fit 64 bits.
std::optional<std::uint64_t> number_value(std::string_view token) {
    int base = 10;
    if (token.size() > 1 && (token[1] == 'x' || token[1] == 'X')) base = 16;
    if (token.size() > 1 && (token[1] == 'b' || token[1] == 'B')) base = 2;
    if (base != 10) token.remove_prefix(2);
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v, base);
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return v;
}

// Whether C# would compute a value of a 32- or 64-bit enum in another width
// than the schema means: number literals are ints in C#, so a shift whose
// result leaves the int range (or whose operands are not plain literals) and
// a complement of anything but a variant need the enum's own width.
bool needs_enum_width(const std::vector<std::string_view>& tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == "~") {
            if (i + 1 >= tokens.size() || !is_value_word_char(unicode::decode_char(tokens[i + 1]).code_point) ||
                is_number(tokens[i + 1])) {
                return true;
            }
        }
        if (tokens[i] != "<<") continue;
        if (i < 1 || i + 1 >= tokens.size() || !is_number(tokens[i - 1]) || !is_number(tokens[i + 1])) return true;
        if (i >= 2 && tokens[i - 2] == "<<") return true;
        const auto left = number_value(tokens[i - 1]);
        const auto count = number_value(tokens[i + 1]);
        if (!left || !count || *count >= 31 || *left >= (std::uint64_t{1} << 31)) return true;
        if ((*left << *count) >= (std::uint64_t{1} << 31)) return true;
    }
    return false;
}

// Whether a shift in an 8- or 16-bit enum may leave the repr: C# refuses a
// constant that does not fit, where the schema keeps the low bits. Only a
// shift of two plain literals whose result fits is left as written.
bool narrow_shift_may_overflow(const std::vector<std::string_view>& tokens, std::uint64_t limit) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] != "<<") continue;
        if (i < 1 || i + 1 >= tokens.size() || !is_number(tokens[i - 1]) || !is_number(tokens[i + 1])) return true;
        if (i >= 2 && tokens[i - 2] == "<<") return true;
        const auto left = number_value(tokens[i - 1]);
        const auto count = number_value(tokens[i + 1]);
        if (!left || !count || *count >= 16 || *left > limit || (*left << *count) > limit) return true;
    }
    return false;
}

}  // namespace

std::string csharp_enum_value(const IrEnum& e, std::string_view value,
                              const std::vector<std::pair<std::string, std::string>>& rename) {
    const bool complement = value.find('~') != std::string_view::npos;
    const bool wide = e.repr == EnumRepr::U32 || e.repr == EnumRepr::U64;
    const std::string_view suffix =
        (wide && needs_enum_width(value_tokens(value))) ? (e.repr == EnumRepr::U64 ? "UL" : "u") : "";
    // Whole tokens only: a number literal ("0x1f", "12") is copied as one
    // token, so a variant named like its tail ("x1f") is never matched inside it.
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
        const unicode::DecodedChar c = unicode::decode_char(value, i);
        const bool word = is_ascii_word_char(c.code_point) || (c.code_point >= 0x80 && unicode::is_alphanumeric(c.code_point));
        if (!word) {
            out.append(value.substr(i, c.length));
            i += c.length;
            // A shift count is an int in C#, whatever the type of the left side.
            if (!suffix.empty() && c.code_point == U'<' && out.ends_with("<<")) out += " (int)";
            continue;
        }
        std::size_t end = i;
        while (end < value.size()) {
            const unicode::DecodedChar d = unicode::decode_char(value, end);
            if (!(is_ascii_word_char(d.code_point) || (d.code_point >= 0x80 && unicode::is_alphanumeric(d.code_point)))) break;
            end += d.length;
        }
        const std::string_view token = value.substr(i, end - i);
        if (token.front() >= '0' && token.front() <= '9') {
            out.append(token);
            out += suffix;
        } else {
            std::string_view name = token;
            for (const auto& [from, to] : rename) {
                if (from == token) name = to;
            }
            out.append(name);
        }
        i = end;
    }
    const std::uint64_t narrow_limit = e.repr == EnumRepr::U8 ? 0xFFu : 0xFFFFu;
    if (!wide && (complement || narrow_shift_may_overflow(value_tokens(value), narrow_limit)))
        return fmt::format("unchecked(({})({}))", csharp_repr_name(e.repr), out);
    return out;
}

std::vector<std::string> csharp_field_names(const IrTypeDef& t) {
    std::vector<std::string> names;
    names.reserve(t.fields.size());
    for (const IrField& f : t.fields) names.push_back(f.name);
    const std::string record = csharp_type_name(t.name);
    auto reserved = [&](const std::string& name) {
        return name == record || contains(csharp_object_members(), name) || names_layout_argument(name) ||
               is_csharp_keyword(name);
    };
    for (std::string& name : names) {
        if (!reserved(name)) continue;
        while (reserved(name) || std::count(names.begin(), names.end(), name) > 1) name += "_";
    }
    return names;
}

std::vector<std::string> csharp_variant_names(const IrEnum& e) {
    std::vector<std::string> names;
    names.reserve(e.variants.size());
    for (const IrEnumVariant& v : e.variants) names.push_back(v.name);
    auto reserved = [](const std::string& name) { return name == "value__" || is_csharp_keyword(name); };
    for (std::string& name : names) {
        if (!reserved(name)) continue;
        while (reserved(name) || std::count(names.begin(), names.end(), name) > 1) name += "_";
    }
    return names;
}

bool csharp_declares_type(const Ir& ir, std::string_view name) {
    for (const IrTypeDef& t : ir.types) {
        if (t.name == name) return true;
    }
    for (const IrEnum& e : ir.enums) {
        if (e.name == name) return true;
    }
    return false;
}

std::string csharp_join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace quill
