// Type mapping and names of the Python bindings: every ctypes type,
// annotation, struct-module character and generated name that the module
// writers put into text comes from here.
#include <array>
#include <cctype>
#include <initializer_list>
#include <map>

#include <fmt/format.h>

#include "generators/fixed_names.hpp"
#include "generators/python/python_generator.hpp"
#include "ir/naming.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

struct PrimitiveRow {
    std::string_view ctypes;
    std::string_view host;  // host annotation and host-caller result annotation
    char format;
    std::size_t size;
};

// In `Primitive` order.
constexpr std::array<PrimitiveRow, 11> primitive_rows{{
    {"ctypes.c_uint8", "int", 'B', 1},
    {"ctypes.c_uint16", "int", 'H', 2},
    {"ctypes.c_uint32", "int", 'I', 4},
    {"ctypes.c_uint64", "int", 'Q', 8},
    {"ctypes.c_int8", "int", 'b', 1},
    {"ctypes.c_int16", "int", 'h', 2},
    {"ctypes.c_int32", "int", 'i', 4},
    {"ctypes.c_int64", "int", 'q', 8},
    {"ctypes.c_float", "float", 'f', 4},
    {"ctypes.c_double", "float", 'd', 8},
    {"ctypes.c_bool", "bool", '?', 1},
}};

const PrimitiveRow& row(Primitive p) { return primitive_rows[static_cast<std::size_t>(p)]; }

// The host annotation and the host-caller result annotation differ only for
// the two view types.
std::string host_side_annotation(const TypeRef& ty, std::string_view string_view, std::string_view buffer) {
    if (ty.is_primitive()) return std::string(row(ty.primitive()).host);
    if (ty.is_named()) return ty.name();
    switch (ty.special()) {
        case SpecialType::StringView: return std::string(string_view);
        case SpecialType::Buffer: return std::string(buffer);
        case SpecialType::Ptr: return "int";
        case SpecialType::Void: return "None";
    }
    return "None";
}

bool is_void(const TypeRef& ty) { return ty.is(SpecialType::Void); }

}  // namespace

std::string_view python_primitive_ctypes(Primitive p) { return row(p).ctypes; }

std::string_view python_repr_ctypes(EnumRepr r) {
    switch (r) {
        case EnumRepr::U8: return "ctypes.c_uint8";
        case EnumRepr::U16: return "ctypes.c_uint16";
        case EnumRepr::U32: return "ctypes.c_uint32";
        case EnumRepr::U64: return "ctypes.c_uint64";
    }
    return "ctypes.c_uint32";
}

std::string python_ctypes_type(const TypeRef& ty) {
    if (ty.is_primitive()) return std::string(python_primitive_ctypes(ty.primitive()));
    if (ty.is_named()) return ty.name();
    switch (ty.special()) {
        case SpecialType::StringView: return "StringView";
        case SpecialType::Buffer: return "Buffer";
        case SpecialType::Ptr: return "ctypes.c_void_p";
        case SpecialType::Void: return "None";
    }
    return "None";
}

std::string python_field_ctypes(const TypeRef& ty, const std::vector<IrEnum>& enums) {
    if (const IrEnum* e = find_enum(ty, enums)) return std::string(python_repr_ctypes(e->repr));
    return python_ctypes_type(ty);
}

std::string python_return_ctypes(const std::optional<TypeRef>& ret) {
    if (!ret || is_void(*ret)) return "None";
    return python_ctypes_type(*ret);
}

std::string python_host_annotation(const TypeRef& ty) { return host_side_annotation(ty, "str", "bytes"); }

// Guest methods take and return the same natural Python values as the host
// side: the ABI wrappers convert at the boundary.
std::string python_guest_annotation(const TypeRef& ty) { return python_host_annotation(ty); }

std::string python_guest_return_annotation(const std::optional<TypeRef>& ret) {
    return python_caller_return_annotation(ret);
}

// A string or byte result of a host contract function is copied into a str
// or bytes: the host keeps its bytes only until its next call of that function
// on that thread, which another caller may make at any time.
std::string python_host_caller_annotation(const TypeRef& ty) { return host_side_annotation(ty, "str", "bytes"); }

std::optional<char> python_struct_format_char(const TypeRef& ty) {
    if (ty.is_primitive()) return row(ty.primitive()).format;
    if (ty.is(SpecialType::Ptr)) return 'Q';
    return std::nullopt;
}

std::optional<std::size_t> python_scalar_size(const TypeRef& ty) {
    if (ty.is_primitive()) return row(ty.primitive()).size;
    if (ty.is(SpecialType::Ptr)) return 8;
    return std::nullopt;
}

std::string python_return_expr(const std::optional<TypeRef>& ret, const std::vector<IrEnum>& enums,
                               std::string_view where) {
    if (!ret) return "out_val";
    // An enum through its class: a value that no variant declares is
    // refused naming `where`.
    if (const IrEnum* e = find_enum(*ret, enums)) {
        return fmt::format("_quillmar_variant({}, \"{}\", out_val.value)", e->name, where);
    }
    // The caller hands back natural Python values: a scalar as its value (a
    // bool from the byte its slot holds, refused naming `where` when that is
    // neither 0 nor 1), a string or byte view copied out of the arena before
    // the next call can reuse it (a null pointer with a length refused
    // likewise); records stay ctypes records.
    if (python_is_bool(*ret)) return fmt::format("_quillmar_bool(\"{}\", out_val.value)", where);
    if (ret->is_primitive()) return "out_val.value";
    if (ret->is(SpecialType::Ptr)) return "out_val.value or 0";
    if (ret->is(SpecialType::StringView)) return fmt::format("_quillmar_bytes(\"{}\", out_val).decode('utf-8')", where);
    if (ret->is(SpecialType::Buffer)) return fmt::format("_quillmar_bytes(\"{}\", out_val)", where);
    return "out_val";
}

std::string python_caller_return_annotation(const std::optional<TypeRef>& ret) {
    if (!ret || is_void(*ret)) return "None";
    return python_host_annotation(*ret);
}

std::string python_param_list(const IrFunction& f, const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        out += fmt::format(", {}: {}", names[i], python_host_annotation(f.params[i].ty));
    }
    return out;
}

std::string python_param_list(const IrFunction& f, const std::vector<std::string>& names,
                              const std::set<std::string>& members, std::set<std::string>& aliases) {
    std::string out;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        out += fmt::format(", {}: {}", names[i], python_unhidden(python_host_annotation(f.params[i].ty), members, aliases));
    }
    return out;
}

std::string python_param_list(const IrFunction& f) { return python_param_list(f, python_param_names(f, {})); }

std::string python_stub_field_annotation(const TypeRef& ty, const std::vector<IrEnum>& enums) {
    // What reading the ctypes field gives: an enum field holds its repr and
    // reads as an int; a null pointer reads as None.
    if (find_enum(ty, enums)) return "int";
    if (ty.is(SpecialType::Ptr)) return "int | None";
    if (ty.is_primitive()) return python_host_annotation(ty);
    return python_ctypes_type(ty);
}

std::string python_unhidden(std::string_view annotation, const std::set<std::string>& members,
                            std::set<std::string>& aliases) {
    static const std::set<std::string, std::less<>> builtin_types{"bool", "bytes", "float", "int", "str"};
    static const std::set<std::string, std::less<>> abi_types{"Buffer", "StringView"};
    std::string out;
    std::size_t i = 0;
    while (i < annotation.size()) {
        const char c = annotation[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80)) {
            out += c;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < annotation.size() && (std::isalnum(static_cast<unsigned char>(annotation[j])) ||
                                         annotation[j] == '_' || static_cast<unsigned char>(annotation[j]) >= 0x80)) {
            ++j;
        }
        const std::string word(annotation.substr(i, j - i));
        // "None" and the words after a "." are no names of the class scope.
        if (members.contains(word) && word != "None" && (i == 0 || annotation[i - 1] != '.')) {
            const std::string alias = builtin_types.contains(word) ? "_quillmar_builtins"
                                      : abi_types.contains(word)   ? "quillmar_abi"
                                                                   : "_quillmar_types";
            aliases.insert(alias);
            out += alias + ".";
        }
        out += word;
        i = j;
    }
    return out;
}

std::set<std::string> python_fixed_members(unsigned kinds) {
    std::set<std::string> names;
    for (const FixedName& f : python_fixed_names()) {
        if ((f.kinds & kinds) != 0) names.emplace(f.name);
    }
    return names;
}

void python_add_alias_imports(std::string& out, const std::set<std::string>& aliases, std::string_view package) {
    if (aliases.empty()) return;
    std::string lines;
    if (aliases.contains("_quillmar_builtins")) lines += "import builtins as _quillmar_builtins\n";
    if (aliases.contains("quillmar_abi")) lines += "import quillmar_abi\n";
    if (aliases.contains("_quillmar_types")) lines += fmt::format("import {}.types as _quillmar_types\n", package);
    static constexpr std::string_view future = "from __future__ import annotations\n";
    const std::size_t at = out.find(future);
    out.insert(at == std::string::npos ? 0 : at + future.size(), lines);
}

std::string python_escape_name(std::string_view name, const std::set<std::string>& taken) {
    std::string out(name);
    while (taken.contains(out)) out += '_';
    return out;
}

std::vector<std::string> python_param_names(const IrFunction& f, const std::set<std::string>& reserved) {
    // Locals that the marshalling derives from a parameter name.
    static constexpr std::array<std::string_view, 5> suffixes{"_val", "_bytes", "_view", "_buf", "_raw"};
    // `reserved` can hold every name of a large schema: it is consulted in
    // place, never copied, so that each function costs only its own params.
    std::set<std::string> derived;
    for (const IrParam& p : f.params) {
        for (std::string_view s : suffixes) derived.insert(p.name + std::string(s));
    }
    // A local derived from the name (the host dispatcher's "_sv" too) must
    // not hide a record or enum that the same body reads.
    auto derives_reserved = [&](const std::string& name) {
        for (std::string_view s : suffixes) {
            if (reserved.contains(name + std::string(s))) return true;
        }
        return reserved.contains(name + "_sv");
    };
    auto taken = [&](const std::string& name) {
        return reserved.contains(name) || derived.contains(name) || derives_reserved(name);
    };
    std::vector<std::string> names;
    std::set<std::string> used;
    for (const IrParam& p : f.params) {
        std::string name = p.name;
        while (taken(name) || used.contains(name)) name += '_';
        used.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

std::string python_field_name(std::string_view name, const std::vector<std::string>& siblings) {
    // Class attributes of ctypes.Structure that a field of the same name
    // would replace.
    const auto is_member = [](std::string_view n) { return (python_fixed_name_kinds(n) & PythonName::StructureMember) != 0; };
    if (!is_member(name)) return std::string(name);
    std::string out(name);
    auto taken = [&](const std::string& n) {
        if (is_member(n)) return true;
        for (const std::string& s : siblings) {
            if (s == n) return true;
        }
        return false;
    };
    while (taken(out)) out += '_';
    return out;
}

std::string python_host_param_step(const IrParam& p) {
    return fmt::format("{}: {}", p.name, python_host_annotation(p.ty));
}

std::string python_dotted_pascal_case(std::string_view contract_name) {
    return join_pieces(capitalize_segments(contract_name, '.'));
}

std::string python_contract_class_name(std::string_view contract_name) {
    return python_dotted_pascal_case(contract_name) + "Contract";
}

std::string python_host_args_class_name(std::string_view prefix, std::string_view function_name) {
    return fmt::format("_{}{}Args", prefix, join_pieces(capitalize_segments(function_name, '_')));
}

std::string python_unmangled(std::string name) {
    if (name.starts_with("__") && !name.ends_with("__")) {
        while (!name.ends_with("__")) name += '_';
    }
    return name;
}

std::string python_args_class_name(std::string_view contract_class, std::string_view function_name) {
    return python_unmangled(args_struct_name(contract_class, function_name));
}

std::string python_contract_id_const(std::string_view contract_name) {
    return python_unmangled(replace_dot_dash_underscore(to_upper(contract_name)) + "_CONTRACT_ID");
}

std::string python_host_contract_id_const(std::string_view contract_name) {
    return to_upper(host_type_name(contract_name)) + "_CONTRACT_ID";
}

std::string python_interface_factory_name(std::string_view contract_name) {
    return fmt::format("create_{}_interface", to_lower(replace_char_underscore(contract_name, '.')));
}

void python_collect_named_types(const std::vector<IrParam>& params, const std::optional<TypeRef>& ret,
                                std::set<std::string>& names) {
    for (const IrParam& p : params) {
        if (p.ty.is_named()) names.insert(p.ty.name());
    }
    if (ret && ret->is_named()) names.insert(ret->name());
}

void push_unique_name(std::string_view name, std::vector<std::string>& names) {
    for (const std::string& n : names) {
        if (n == name) return;
    }
    names.emplace_back(name);
}

std::string host_type_name_step(const IrHostContract& contract) { return host_type_name(contract.name); }

std::string python_string_body(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            out += fmt::format("\\x{:02x}", u);
        } else {
            out += c;  // UTF-8 bytes of other characters stand for themselves
        }
    }
    return out;
}

std::string python_identifier_text(std::string_view text) {
    // One "_" per character outside ASCII letters, digits and "_": Python
    // would accept some other letters in identifiers, but not spaces such
    // as U+00A0 or U+2028, and an ASCII name reads the same everywhere.
    std::string out;
    out.reserve(text.size() + 1);
    if (!text.empty() && text.front() >= '0' && text.front() <= '9') out += '_';
    std::size_t at = 0;
    while (at < text.size()) {
        const unicode::DecodedChar c = unicode::decode_char(text, at);
        const char32_t u = c.code_point;
        const bool keep = (u >= U'a' && u <= U'z') || (u >= U'A' && u <= U'Z') || (u >= U'0' && u <= U'9') || u == U'_';
        out += keep ? static_cast<char>(u) : '_';
        at += c.length;
    }
    return out;
}

std::set<std::string> python_reserved_locals(const Ir& ir) {
    // Locals of the generated bodies, the module names they use and the
    // builtins they call: a parameter of one of these names would shadow it.
    std::set<std::string> names;
    for (const FixedName& f : python_fixed_names()) {
        if ((f.kinds & PythonName::Local) != 0) names.emplace(f.name);
    }
    for (const IrTypeDef& t : ir.types) names.insert(t.name);
    for (const IrEnum& e : ir.enums) names.insert(e.name);
    for (const IrContract& c : ir.plugin_contracts) {
        for (const IrFunction& f : c.functions) names.insert(python_args_class_name(python_contract_class_name(c.name), f.name));
    }
    for (const IrHostContract& c : ir.host_contracts) {
        for (const IrFunction& f : c.functions) names.insert(python_host_args_class_name(host_type_name(c.name), f.name));
    }
    return names;
}

std::vector<std::string> python_method_names(const std::vector<IrFunction>& functions, unsigned members) {
    std::set<std::string> taken;
    for (const FixedName& f : python_fixed_names()) {
        if ((f.kinds & members) != 0) taken.emplace(f.name);
    }
    for (const IrFunction& f : functions) taken.insert(f.name);
    std::vector<std::string> names;
    for (const IrFunction& f : functions) {
        const bool clash = (python_fixed_name_kinds(f.name) & members) != 0;
        std::string name = f.name;
        if (clash) {
            while (taken.contains(name)) name += '_';
            taken.insert(name);
        }
        names.push_back(std::move(name));
    }
    return names;
}

bool python_special_name(std::string_view name) {
    if (name.size() < 3 || !name.starts_with("__")) return false;
    // Private names: inside a class body Python rewrites them to
    // _Class__name, so the generated code and the caller's would disagree.
    if (!name.ends_with("__")) return true;
    // System names such as __class__, __debug__ or __module__: inside a
    // class they mean Python's own object, and __debug__ cannot be bound.
    return name.size() > 4 && name[name.size() - 3] != '_';
}

Ir python_escape_type_names(const Ir& ir) {
    // Module-level names of the generated modules: imports, builtins that
    // the bodies call and generated definitions. A record or enum of such a
    // name would replace them (a record named ctypes, StringView or Any),
    // and one named like a generated class would meet its definition.
    std::set<std::string> taken;
    for (const FixedName& f : python_fixed_names()) {
        if ((f.kinds & PythonName::Module) != 0) taken.emplace(f.name);
    }
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string cls = python_contract_class_name(c.name);
        taken.insert(python_unmangled(cls + "Caller"));
        taken.insert(python_guest_contract_class_name(c.name));
        taken.insert(python_unmangled(python_dotted_pascal_case(c.name) + "Peer"));
        for (const IrFunction& f : c.functions) taken.insert(python_args_class_name(cls, f.name));
        if (ir.bundle) {
            for (const IrPlugin& plugin : ir.bundle->plugins) {
                taken.insert(python_plugin_class_name(plugin.name, c.name));
            }
        }
    }
    for (const IrHostContract& c : ir.host_contracts) {
        taken.insert(host_type_name(c.name));
        taken.insert(host_contract_class_name(c.name));
    }
    std::set<std::string> declared;
    for (const IrTypeDef& t : ir.types) declared.insert(t.name);
    for (const IrEnum& e : ir.enums) declared.insert(e.name);
    std::map<std::string, std::string> renamed;
    for (const std::string& name : declared) {
        if (!taken.contains(name) && !python_special_name(name)) continue;
        std::string escaped = name;
        while (taken.contains(escaped) || declared.contains(escaped) || python_special_name(escaped)) escaped += '_';
        taken.insert(escaped);
        renamed.emplace(name, escaped);
    }
    Ir out = ir;
    // Functions, parameters and fields that Python would mangle inside a
    // class or treats as its own get the escape too, kept apart from their
    // siblings.
    auto escape_special = [](auto& items, auto name_of) {
        std::set<std::string> names;
        for (auto& item : items) names.insert(name_of(item));
        for (auto& item : items) {
            std::string& name = name_of(item);
            if (!python_special_name(name)) continue;
            std::string escaped = name;
            while (names.contains(escaped) || python_special_name(escaped)) escaped += '_';
            names.insert(escaped);
            name = escaped;
        }
    };
    auto escape_function_names = [&](std::vector<IrFunction>& functions) {
        escape_special(functions, [](IrFunction& f) -> std::string& { return f.name; });
        // A method named like a decorator of the class body would replace it
        // for the methods after it.
        std::set<std::string> function_names;
        for (const IrFunction& f : functions) function_names.insert(f.name);
        for (IrFunction& f : functions) {
            if ((python_fixed_name_kinds(f.name) & PythonName::Decorator) == 0) continue;
            std::string escaped = f.name;
            while (function_names.contains(escaped) || (python_fixed_name_kinds(escaped) & PythonName::Decorator) != 0) {
                escaped += '_';
            }
            function_names.insert(escaped);
            f.name = escaped;
        }
        for (IrFunction& f : functions) escape_special(f.params, [](IrParam& p) -> std::string& { return p.name; });
    };
    for (IrTypeDef& t : out.types) escape_special(t.fields, [](IrField& f) -> std::string& { return f.name; });
    for (IrContract& c : out.plugin_contracts) escape_function_names(c.functions);
    for (IrHostContract& c : out.host_contracts) escape_function_names(c.functions);
    if (renamed.empty()) return out;
    auto rename = [&](std::string& name) {
        if (const auto it = renamed.find(name); it != renamed.end()) name = it->second;
    };
    auto rename_ref = [&](TypeRef& ty) {
        if (ty.is_named()) rename(std::get<TypeRef::Named>(ty.value).name);
    };
    auto rename_function = [&](IrFunction& f) {
        for (IrParam& p : f.params) rename_ref(p.ty);
        if (f.ret) rename_ref(*f.ret);
    };
    for (IrTypeDef& t : out.types) {
        rename(t.name);
        for (IrField& f : t.fields) rename_ref(f.ty);
    }
    for (IrEnum& e : out.enums) rename(e.name);
    for (IrContract& c : out.plugin_contracts) {
        for (IrFunction& f : c.functions) rename_function(f);
    }
    for (IrHostContract& c : out.host_contracts) {
        for (IrFunction& f : c.functions) rename_function(f);
    }
    return out;
}

bool python_has_buffer(const TypeRef& ty) { return ty.is(SpecialType::Buffer); }

bool python_function_has_value(const IrFunction& f) { return f.ret && !is_void(*f.ret); }

std::optional<std::string> python_check_code(const TypeRef& ty, const std::vector<IrEnum>& enums) {
    if (const IrEnum* e = find_enum(ty, enums)) {
        switch (e->repr) {
            case EnumRepr::U8: return "B";
            case EnumRepr::U16: return "H";
            case EnumRepr::U32: return "I";
            case EnumRepr::U64: return "Q";
        }
    }
    if (ty.is_primitive()) return std::string(1, *python_struct_format_char(ty));
    if (ty.is(SpecialType::Ptr)) return "P";
    if (ty.is(SpecialType::StringView)) return "s";
    if (ty.is(SpecialType::Buffer)) return "y";
    return std::nullopt;
}

namespace {

// Whether a value of `ty` is one that `leaf` picks, or a record holding one
// at any depth.
template <typename Leaf>
bool holds(const TypeRef& ty, const std::vector<IrTypeDef>& types, std::set<std::string>& open, Leaf leaf) {
    if (leaf(ty)) return true;
    if (!ty.is_named() || open.contains(ty.name())) return false;
    for (const IrTypeDef& t : types) {
        if (t.name != ty.name()) continue;
        // Records that name each other in a cycle have no layout; the walk
        // stops rather than follow one.
        open.insert(t.name);
        for (const IrField& f : t.fields) {
            if (holds(f.ty, types, open, leaf)) return true;
        }
        return false;
    }
    return false;
}

}  // namespace

bool python_is_bool(const TypeRef& ty) { return ty.is_primitive() && ty.primitive() == Primitive::Bool; }

bool python_holds_view(const TypeRef& ty, const std::vector<IrTypeDef>& types) {
    std::set<std::string> open;
    return holds(ty, types, open, [](const TypeRef& t) { return t.is(SpecialType::StringView) || t.is(SpecialType::Buffer); });
}

bool python_holds_bool(const TypeRef& ty, const std::vector<IrTypeDef>& types) {
    std::set<std::string> open;
    return holds(ty, types, open, python_is_bool);
}

std::string python_view_check(std::string_view indent, const TypeRef& ty, const std::vector<IrTypeDef>& types,
                              std::string_view where, std::string_view value, bool reading) {
    // A record this side sends holds only the bools its fields took, which
    // refuse anything but True and False.
    const bool walked = python_holds_view(ty, types) || (reading && python_holds_bool(ty, types));
    if (!ty.is_named() || !walked) return {};
    return fmt::format("{}_quillmar_views(\"{}\", {}{})\n", indent, where, value, reading ? "" : ", reading=False");
}

std::string python_value_check(std::string_view indent, const TypeRef& ty, const std::vector<IrEnum>& enums,
                               std::string_view where, std::string_view value) {
    if (is_void(ty)) return {};
    if (const std::optional<std::string> code = python_check_code(ty, enums)) {
        return fmt::format("{}_quillmar_check(\"{}\", \"{}\", {})\n", indent, *code, where, value);
    }
    return fmt::format("{}_quillmar_record({}, \"{}\", {})\n", indent, ty.name(), where, value);
}

}  // namespace quill
