// Rust spellings of model types and the declaration block of types.rs.
#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <string_view>

#include "generators/rust/rust_common.hpp"
#include "ir/enum_value.hpp"
#include "ir/naming.hpp"
#include "ir/scalars.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

std::string_view special_abi_name(SpecialType s) {
    switch (s) {
        case SpecialType::StringView: return "StringView";
        case SpecialType::Buffer: return "Buffer";
        case SpecialType::Ptr: return "*mut ()";
        case SpecialType::Void: return "()";
    }
    return "()";
}

// Names the generated files use unqualified in the type namespace, or
// import into it, in modules that see the declared types: prelude items,
// primitive types, the crates at the head of paths, the runtime items of the
// `use` lines and the fixed types the files define. The prelude's values
// (Ok, Some, ...) are listed too: a declared enum without variants becomes
// a tuple struct, which also names a value.

bool is_variant_name(const IrEnum& e, std::string_view ident) {
    for (const IrEnumVariant& v : e.variants) {
        if (v.name == ident) return true;
    }
    return false;
}

// Whether the first non-blank character at or after `offset` is "<".
bool next_is_shift(std::string_view value, std::size_t offset) {
    while (offset < value.size()) {
        const unicode::DecodedChar c = unicode::decode_char(value, offset);
        if (!unicode::is_white_space(c.code_point)) return c.code_point == U'<';
        offset += c.length;
    }
    return false;
}

// The upper-cased constant of a bitflag variant. Two variants that differ
// only in case would give one constant twice; every later one gets the
// usual trailing "_" until its name is free.
std::vector<std::string> bitflag_const_names(const IrEnum& e) {
    std::vector<std::string> names;
    names.reserve(e.variants.size());
    for (const IrEnumVariant& v : e.variants) {
        std::string name = unicode::to_upper(v.name);
        while (std::find(names.begin(), names.end(), name) != names.end()) name.push_back('_');
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace

std::string rust_bitflag_const_name(const IrEnum& e, std::string_view variant_name) {
    for (std::size_t i = 0; i < e.variants.size(); ++i) {
        if (e.variants[i].name == variant_name) return bitflag_const_names(e)[i];
    }
    return unicode::to_upper(variant_name);
}

std::string rust_variant_target(const IrEnum& e, std::string_view variant_name) {
    const std::vector<std::size_t> first = rust_enum_duplicate_of(e);
    for (std::size_t i = 0; i < e.variants.size(); ++i) {
        if (e.variants[i].name == variant_name) return e.variants[first[i]].name;
    }
    return std::string(variant_name);
}

std::string rust_type_name(std::string_view name) {
    std::string_view base = name;
    while (base.ends_with('_')) base.remove_suffix(1);
    std::string out(name);
    if ((rust_fixed_name_kinds(base) & RustName::Type) != 0) out.push_back('_');
    return out;
}

std::string rust_abi_type(const TypeRef& ty) {
    if (ty.is_primitive()) return std::string(rust_scalar_name(ty.primitive()));
    if (ty.is_special()) return std::string(special_abi_name(ty.special()));
    return rust_type_name(ty.name());
}

std::string rust_borrowed_type(const TypeRef& ty) {
    if (ty.is(SpecialType::StringView)) return "&str";
    if (ty.is(SpecialType::Buffer)) return "&[u8]";
    if (ty.is_named()) return "&" + rust_type_name(ty.name());
    return rust_abi_type(ty);
}

std::string rust_owned_type(const TypeRef& ty) {
    if (ty.is(SpecialType::StringView)) return "String";
    if (ty.is(SpecialType::Buffer)) return "Vec<u8>";
    return rust_abi_type(ty);
}

std::string_view rust_repr_name(EnumRepr repr) {
    switch (repr) {
        case EnumRepr::U8: return "u8";
        case EnumRepr::U16: return "u16";
        case EnumRepr::U32: return "u32";
        case EnumRepr::U64: return "u64";
    }
    return "u32";
}

std::string rust_bitflag_module_name(std::string_view enum_name) {
    std::string out;
    std::size_t offset = 0;
    bool first = true;
    while (offset < enum_name.size()) {
        const unicode::DecodedChar c = unicode::decode_char(enum_name, offset);
        if (!first && unicode::is_uppercase(c.code_point)) out.push_back('_');
        std::string one;
        unicode::append_utf8(one, c.code_point);
        out += unicode::to_lower(one);
        offset += c.length;
        first = false;
    }
    return out;
}

std::string rust_enum_value_text(const IrEnum& e, std::string_view value) {
    const std::string_view repr = rust_repr_name(e.repr);
    std::string out;
    out.reserve(value.size() + 16);
    std::size_t offset = 0;
    // Set after "~" (written as Rust's "!"): a cast that follows it needs
    // parentheses, since "!" binds tighter than "as".
    bool after_not = false;
    while (offset < value.size()) {
        const unicode::DecodedChar c = unicode::decode_char(value, offset);
        if (c.code_point < 0x80 && std::isdigit(static_cast<unsigned char>(c.code_point))) {
            // A number literal is copied whole: its letters ("0x1", "0b10")
            // never name a variant.
            std::size_t end = offset;
            while (end < value.size() && (std::isalnum(static_cast<unsigned char>(value[end])) || value[end] == '_')) {
                ++end;
            }
            std::string literal(value.substr(offset, end - offset));
            // Rust takes its base prefixes in lower case only ("0X1F" is no
            // Rust literal).
            if (literal.size() > 1 && literal[0] == '0' && (literal[1] == 'X' || literal[1] == 'B' || literal[1] == 'O')) {
                literal[1] = static_cast<char>(std::tolower(static_cast<unsigned char>(literal[1])));
            }
            out += literal;
            offset = end;
            after_not = false;
            continue;
        }
        if (c.code_point != U'_' && !unicode::is_alphabetic(c.code_point)) {
            if (c.code_point >= 0x80 && unicode::is_white_space(c.code_point)) {
                // Rust takes only a few blanks beyond ASCII; each becomes a space.
                out.push_back(' ');
            } else if (c.code_point == U'~') {
                out.push_back('!');
                after_not = true;
            } else {
                out.append(value.substr(offset, c.length));
                after_not = false;
            }
            offset += c.length;
            continue;
        }
        std::size_t end = offset;
        while (end < value.size()) {
            const unicode::DecodedChar d = unicode::decode_char(value, end);
            if (d.code_point != U'_' && !unicode::is_alphanumeric(d.code_point)) break;
            end += d.length;
        }
        const std::string_view ident = value.substr(offset, end - offset);
        if (!is_variant_name(e, ident)) {
            out.append(ident);
        } else if (e.bitflag) {
            out += rust_bitflag_const_name(e, ident);
        } else if (after_not || next_is_shift(value, end)) {
            // Rust reads "x as u8 << 1" as the start of generic arguments
            // of the cast type, so a cast before "<<" gets parentheses.
            out += fmt::format("(Self::{} as {})", rust_variant_target(e, ident), repr);
        } else {
            out += fmt::format("Self::{} as {}", rust_variant_target(e, ident), repr);
        }
        after_not = false;
        offset = end;
    }
    return out;
}

// Rust's "<<" drops the bits shifted past the width, as the model's value does.
std::optional<std::uint64_t> rust_enum_value_number(const IrEnum& e, std::string_view value) {
    return enum_variant_value(e, value);
}

std::vector<std::size_t> rust_enum_duplicate_of(const IrEnum& e) {
    std::vector<std::size_t> first(e.variants.size());
    std::vector<std::optional<std::uint64_t>> numbers;
    numbers.reserve(e.variants.size());
    for (std::size_t i = 0; i < e.variants.size(); ++i) {
        first[i] = i;
        numbers.push_back(rust_enum_value_number(e, e.variants[i].value));
        if (!numbers[i]) continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (first[j] == j && numbers[j] == numbers[i]) {
                first[i] = j;
                break;
            }
        }
    }
    return first;
}

void write_rust_enum(std::string& out, const IrEnum& e, std::string_view module_name) {
    const std::string_view repr = rust_repr_name(e.repr);
    const std::string name = rust_type_name(e.name);
    if (!e.bitflag) {
        rust_linef(out, "/// Enum `{}` (repr {})", e.name, repr);
        if (e.variants.empty()) {
            // Rust has no integer representation for an enum without
            // variants; a transparent wrapper keeps the size and the ABI.
            rust_line(out, "#[repr(transparent)]");
            rust_line(out, "#[derive(Debug, Clone, Copy, PartialEq, Eq)]");
            rust_linef(out, "pub struct {}(pub {});", name, repr);
            rust_line(out, "");
            return;
        }
        rust_linef(out, "#[repr({})]", repr);
        rust_line(out, "#[derive(Debug, Clone, Copy, PartialEq, Eq)]");
        rust_linef(out, "pub enum {} {{", name);
        const std::vector<std::size_t> first = rust_enum_duplicate_of(e);
        for (std::size_t i = 0; i < e.variants.size(); ++i) {
            if (first[i] != i) continue;
            const IrEnumVariant& v = e.variants[i];
            rust_linef(out, "    {} = {},", v.name, rust_enum_value_text(e, v.value));
        }
        rust_line(out, "}");
        // A Rust enum cannot give two variants one value: a later variant
        // with the value of an earlier one becomes an alias of it.
        bool aliases = false;
        for (std::size_t i = 0; i < e.variants.size(); ++i) {
            if (first[i] == i) continue;
            if (!aliases) rust_linef(out, "impl {} {{", name);
            aliases = true;
            rust_linef(out, "    pub const {}: {} = {}::{};", e.variants[i].name, name, name,
                       e.variants[first[i]].name);
        }
        if (aliases) rust_line(out, "}");
        rust_line(out, "");
        return;
    }
    const std::string module = module_name.empty() ? rust_bitflag_module_name(e.name) : std::string(module_name);
    rust_linef(out, "/// Bitflag enum `{}` (repr {})", e.name, repr);
    rust_linef(out, "pub mod {} {{", module);
    rust_linef(out, "    pub type {} = {};", name, repr);
    const std::vector<std::string> names = bitflag_const_names(e);
    for (std::size_t i = 0; i < e.variants.size(); ++i) {
        rust_linef(out, "    pub const {}: {} = {};", names[i], name, rust_enum_value_text(e, e.variants[i].value));
    }
    rust_line(out, "}");
    rust_linef(out, "pub use {}::{};", module, name);
    rust_line(out, "");
}

void write_rust_struct(std::string& out, const IrTypeDef& t) {
    rust_linef(out, "/// User-defined type `{}`", t.name);
    rust_line(out, "#[repr(C)]");
    rust_line(out, "#[derive(Debug, Clone, Copy)]");
    rust_linef(out, "pub struct {} {{", rust_type_name(t.name));
    for (const IrField& field : t.fields) {
        rust_linef(out, "    pub {}: {},", field.name, rust_abi_type(field.ty));
    }
    rust_line(out, "}");
    rust_line(out, "");
}

void write_rust_arg_pack(std::string& out, std::string_view prefix, const IrFunction& f) {
    rust_linef(out, "/// Auto-generated arg-pack for `{}::{}`", prefix, f.name);
    rust_line(out, "#[repr(C)]");
    rust_line(out, "#[derive(Debug, Clone, Copy)]");
    rust_linef(out, "pub struct {} {{", args_struct_name(prefix, f.name));
    for (const IrParam& p : f.params) {
        rust_linef(out, "    pub {}: {},", p.name, rust_abi_type(p.ty));
    }
    rust_line(out, "}");
    rust_line(out, "");
}

std::vector<std::string> rust_bitflag_module_names(const Ir& ir) {
    const auto is_type = [](std::string_view name) {
        return (rust_fixed_name_kinds(name) & (RustName::Type | RustName::Keyword)) != 0;
    };
    std::set<std::string> taken;
    for (const IrEnum& e : ir.enums) taken.insert(rust_type_name(e.name));
    for (const IrTypeDef& t : ir.types) taken.insert(rust_type_name(t.name));
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string prefix = contract_type_name(c.name);
        for (const IrFunction& f : c.functions) taken.insert(args_struct_name(prefix, f.name));
    }
    for (const IrHostContract& c : ir.host_contracts) {
        const std::string prefix = host_type_name(c.name);
        for (const IrFunction& f : c.functions) taken.insert(args_struct_name(prefix, f.name));
    }
    std::vector<std::string> modules;
    for (const IrEnum& e : ir.enums) {
        std::string module;
        if (e.bitflag) {
            module = rust_bitflag_module_name(e.name);
            while (taken.contains(module) || is_type(module)) module += '_';
            taken.insert(module);
        }
        modules.push_back(std::move(module));
    }
    return modules;
}

void write_rust_type_declarations(std::string& out, const Ir& ir) {
    const std::vector<std::string> modules = rust_bitflag_module_names(ir);
    for (std::size_t i = 0; i < ir.enums.size(); ++i) write_rust_enum(out, ir.enums[i], modules[i]);
    for (const IrTypeDef& t : ir.types) write_rust_struct(out, t);
    // A function with zero or one parameter passes nothing or the value
    // itself, so only wider functions need a pack.
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string prefix = contract_type_name(c.name);
        for (const IrFunction& f : c.functions) {
            if (f.params.size() >= 2) write_rust_arg_pack(out, prefix, f);
        }
    }
    for (const IrHostContract& c : ir.host_contracts) {
        const std::string prefix = host_type_name(c.name);
        for (const IrFunction& f : c.functions) {
            if (f.params.size() >= 2) write_rust_arg_pack(out, prefix, f);
        }
    }
    write_rust_enum_checks(out, ir, RustEnumChecks(ir));
}

}  // namespace quill
