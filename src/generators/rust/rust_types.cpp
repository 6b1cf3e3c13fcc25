// Rust spellings of model types and the declaration block of types.rs.
#include <string>
#include <string_view>

#include "generators/rust/rust_common.hpp"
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

}  // namespace

std::string rust_abi_type(const TypeRef& ty) {
    if (ty.is_primitive()) return std::string(rust_scalar_name(ty.primitive()));
    if (ty.is_special()) return std::string(special_abi_name(ty.special()));
    return ty.name();
}

std::string rust_borrowed_type(const TypeRef& ty) {
    if (ty.is(SpecialType::StringView)) return "&str";
    if (ty.is(SpecialType::Buffer)) return "&[u8]";
    if (ty.is_named()) return "&" + ty.name();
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
    std::size_t offset = 0;
    while (offset < value.size()) {
        const unicode::DecodedChar c = unicode::decode_char(value, offset);
        if (c.code_point != U'_' && !unicode::is_alphabetic(c.code_point)) {
            out.append(value.substr(offset, c.length));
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
            out += unicode::to_upper(ident);
        } else if (next_is_shift(value, end)) {
            // Rust reads "x as u8 << 1" as the start of generic arguments
            // of the cast type, so a cast before "<<" gets parentheses.
            out += fmt::format("(Self::{} as {})", ident, repr);
        } else {
            out += fmt::format("Self::{} as {}", ident, repr);
        }
        offset = end;
    }
    return out;
}

void write_rust_enum(std::string& out, const IrEnum& e) {
    const std::string_view repr = rust_repr_name(e.repr);
    if (!e.bitflag) {
        rust_linef(out, "/// Enum `{}` (repr {})", e.name, repr);
        rust_linef(out, "#[repr({})]", repr);
        rust_line(out, "#[derive(Debug, Clone, Copy, PartialEq, Eq)]");
        rust_linef(out, "pub enum {} {{", e.name);
        for (const IrEnumVariant& v : e.variants) {
            rust_linef(out, "    {} = {},", v.name, rust_enum_value_text(e, v.value));
        }
        rust_line(out, "}");
        rust_line(out, "");
        return;
    }
    const std::string module = rust_bitflag_module_name(e.name);
    rust_linef(out, "/// Bitflag enum `{}` (repr {})", e.name, repr);
    rust_linef(out, "pub mod {} {{", module);
    rust_linef(out, "    pub type {} = {};", e.name, repr);
    for (const IrEnumVariant& v : e.variants) {
        rust_linef(out, "    pub const {}: {} = {};", unicode::to_upper(v.name), e.name,
                   rust_enum_value_text(e, v.value));
    }
    rust_line(out, "}");
    rust_linef(out, "pub use {}::{};", module, e.name);
    rust_line(out, "");
}

void write_rust_struct(std::string& out, const IrTypeDef& t) {
    rust_linef(out, "/// User-defined type `{}`", t.name);
    rust_line(out, "#[repr(C)]");
    rust_line(out, "#[derive(Debug, Clone, Copy)]");
    rust_linef(out, "pub struct {} {{", t.name);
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

void write_rust_type_declarations(std::string& out, const Ir& ir) {
    for (const IrEnum& e : ir.enums) write_rust_enum(out, e);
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
}

}  // namespace quill
