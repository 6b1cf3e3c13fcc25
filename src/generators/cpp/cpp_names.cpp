// Names and texts the C++ generator writes from the schema: free text made
// into identifiers, string literals and comments, and the trailing-underscore
// escape for schema names that would clash with what the bindings declare.
#include <fmt/format.h>

#include <iterator>

#include <array>
#include <unordered_map>
#include <unordered_set>

#include "generators/cpp/cpp_generator.hpp"
#include "ir/naming.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

bool is_cpp_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool has_kind(std::string_view name, unsigned kinds) { return (cpp_fixed_name_kinds(name) & kinds) != 0; }

// Names that generated class bodies and namespaces use unqualified (a member
// function or parameter of the same name would hide them), the locals and
// members of the generated methods, thunks and wrappers that a parameter of
// the same name would redeclare or hide, and the macros that would replace
// the name wherever it stands.
bool generated_name(std::string_view name) {
    return has_kind(name, CppName::Macro | CppName::Unqualified | CppName::ParamClash);
}

// Members that each kind of generated class declares besides its methods.
bool class_member(CppClass kind, std::string_view name) {
    switch (kind) {
        case CppClass::HostCaller: return has_kind(name, CppName::HostCallerMember | CppName::CallerMember);
        case CppClass::PeerCaller: return has_kind(name, CppName::PeerCallerMember | CppName::CallerMember);
        case CppClass::GuestHostCaller: return has_kind(name, CppName::GuestHostCallerMember);
        case CppClass::Abstract: return false;
    }
    return false;
}

}  // namespace

std::string cpp_identifier_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    if (text.empty() || (text.front() >= '0' && text.front() <= '9')) out += '_';
    std::size_t i = 0;
    while (i < text.size()) {
        const unicode::DecodedChar c = unicode::decode_char(text, i);
        const std::size_t length = c.length == 0 ? 1 : c.length;
        out += (length == 1 && is_cpp_ident_char(text[i])) ? text[i] : '_';
        i += length;
    }
    return out;
}

std::string cpp_string_literal_body(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Octal escapes take at most three digits, so a following digit
                // is never swallowed (unlike a hex escape).
                if (u < 0x20 || u >= 0x7f) {
                    fmt::format_to(std::back_inserter(out), "\\{:03o}", u);
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

std::string cpp_comment_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unicode::DecodedChar c = unicode::decode_char(text, i);
        const std::size_t length = c.length == 0 ? 1 : c.length;
        const char32_t cp = c.length == 0 ? static_cast<unsigned char>(text[i]) : c.code_point;
        if (cp == U'\\') {
            // A backslash at the end of a line comment would splice the next line into it.
            out += "\\\\";
        } else if (cp == U'*' && i + 1 < text.size() && text[i + 1] == '/') {
            out += "*\\";
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp < 0x20 || cp == 0x7f) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(cp));
        } else if (cp >= 0x80) {
            out += cp > 0xffff ? fmt::format("\\U{:08x}", static_cast<unsigned>(cp))
                               : fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
            out += static_cast<char>(cp);
        }
        i += length;
    }
    return out;
}

bool cpp_clashing_function_name(CppClass kind, std::string_view cls, std::string_view name) {
    return name == cls || has_kind(name, CppName::Unqualified | CppName::Macro) || class_member(kind, name);
}

std::string cpp_function_name(CppClass kind, std::string_view cls, const IrFunction& f,
                              const std::vector<IrFunction>& siblings) {
    // A reserved name is escaped although its escape stays reserved: what
    // must be dodged is a macro, and the escape is checked against those.
    if (!cpp_clashing_function_name(kind, cls, f.name) && !cpp_reserved_name(f.name)) return f.name;
    std::string name = f.name;
    auto taken = [&](std::string_view candidate) {
        if (cpp_clashing_function_name(kind, cls, candidate)) return true;
        for (const IrFunction& g : siblings) {
            if (g.name == candidate) return true;
        }
        return false;
    };
    do {
        name += '_';
    } while (taken(name));
    return name;
}

namespace {

// A parameter clashes with the generated names in scope wherever it is
// written, including the local argument records named after its function.
bool clashing_parameter(std::string_view name, const IrFunction& f, std::string_view contract_class) {
    if (generated_name(name)) return true;
    if (!name.ends_with("Args")) return false;
    const std::string stem = capitalize_first(f.name);
    return name == stem + "Args" || name == to_upper(f.name) + "Args" ||
           name == fmt::format("{}{}Args", contract_class, stem) ||
           name == fmt::format("{}Peer{}Args", contract_class, stem);
}

bool escaped_parameter(std::string_view name, const IrFunction& f, std::string_view contract_class) {
    return cpp_reserved_name(name) || clashing_parameter(name, f, contract_class);
}

}  // namespace

bool cpp_needs_escaped_params(const IrFunction& f, std::string_view contract_class) {
    for (const IrParam& p : f.params) {
        if (escaped_parameter(p.name, f, contract_class)) return true;
    }
    return false;
}

void cpp_escape_params(IrFunction& f, std::string_view contract_class) {
    const std::vector<IrParam> original = f.params;
    for (IrParam& p : f.params) {
        if (!escaped_parameter(p.name, f, contract_class)) continue;
        auto taken = [&](std::string_view candidate) {
            if (clashing_parameter(candidate, f, contract_class)) return true;
            for (const IrParam& q : original) {
                if (q.name == candidate) return true;
            }
            for (const IrParam& q : f.params) {
                if (&q != &p && q.name == candidate) return true;
            }
            return false;
        };
        do {
            p.name += '_';
        } while (taken(p.name));
    }
}

namespace {

// Record and enum names that would meet a name the host headers declare in
// their namespace, or one they use there unqualified, or a macro (the
// factories' template parameter T never meets a qualified name); besides,
// the operators of a bitflag enum name their parameters a and b.
bool type_clash(std::string_view name, bool bitflag) {
    if (name == "T") return false;
    return has_kind(name, CppName::Unqualified | CppName::Macro | (bitflag ? CppName::OperatorParam : 0U));
}

std::unordered_set<std::string> type_clashes(const Ir& ir) {
    std::unordered_set<std::string> names;
    for (const IrContract& c : ir.plugin_contracts) {
        names.insert(contract_type_name(c.name));
        names.insert(replace_dot_dash_underscore(to_upper(c.name)) + "_CONTRACT_ID");
    }
    return names;
}

void rename_type(TypeRef& ty, const std::unordered_map<std::string, std::string>& renames) {
    if (!ty.is_named()) return;
    if (const auto it = renames.find(ty.name()); it != renames.end()) ty = TypeRef::named(it->second);
}

}  // namespace

const Ir& cpp_escaped_ir(const Ir& ir, std::optional<Ir>& storage) {
    bool needed = false;
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string cls = contract_type_name(c.name);
        for (const IrFunction& f : c.functions) needed = needed || cpp_needs_escaped_params(f, cls);
    }
    for (const IrHostContract& c : ir.host_contracts) {
        const std::string cls = host_contract_class_name(c.name);
        for (const IrFunction& f : c.functions) needed = needed || cpp_needs_escaped_params(f, cls);
    }
    std::unordered_map<std::string, std::string> renames;
    if (!ir.types.empty() || !ir.enums.empty()) {
        const std::unordered_set<std::string> clashes = type_clashes(ir);
        std::unordered_set<std::string> declared;
        for (const IrTypeDef& t : ir.types) declared.insert(t.name);
        for (const IrEnum& e : ir.enums) declared.insert(e.name);
        auto escape = [&](const std::string& name, bool bitflag) {
            if (!clashes.contains(name) && !type_clash(name, bitflag) && !cpp_reserved_name(name)) return;
            std::string renamed = name;
            do {
                renamed += '_';
            } while (clashes.contains(renamed) || type_clash(renamed, bitflag) || declared.contains(renamed));
            declared.insert(renamed);
            renames.emplace(name, renamed);
        };
        for (const IrTypeDef& t : ir.types) escape(t.name, false);
        for (const IrEnum& e : ir.enums) escape(e.name, e.bitflag);
    }
    if (!needed && renames.empty()) return ir;
    storage = ir;
    auto fix_function = [&](IrFunction& f, std::string_view cls) {
        cpp_escape_params(f, cls);
        for (IrParam& p : f.params) rename_type(p.ty, renames);
        if (f.ret) rename_type(*f.ret, renames);
    };
    for (IrContract& c : storage->plugin_contracts) {
        const std::string cls = contract_type_name(c.name);
        for (IrFunction& f : c.functions) fix_function(f, cls);
    }
    for (IrHostContract& c : storage->host_contracts) {
        const std::string cls = host_contract_class_name(c.name);
        for (IrFunction& f : c.functions) fix_function(f, cls);
    }
    for (IrTypeDef& t : storage->types) {
        if (const auto it = renames.find(t.name); it != renames.end()) t.name = it->second;
        for (IrField& f : t.fields) rename_type(f.ty, renames);
    }
    for (IrEnum& e : storage->enums) {
        if (const auto it = renames.find(e.name); it != renames.end()) e.name = it->second;
    }
    return *storage;
}

}  // namespace quill
