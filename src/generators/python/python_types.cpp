// Type mapping and names of the Python bindings: every ctypes type,
// annotation, struct-module character and generated name that the module
// writers put into text comes from here.
#include <array>

#include <fmt/format.h>

#include "generators/python/python_generator.hpp"
#include "ir/naming.hpp"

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

std::string python_guest_annotation(const TypeRef& ty) {
    if (ty.is(SpecialType::StringView)) return "str";
    if (ty.is(SpecialType::Buffer)) return "bytes";
    return python_ctypes_type(ty);
}

std::string python_guest_return_annotation(const std::optional<TypeRef>& ret) {
    if (!ret || is_void(*ret)) return "None";
    return python_guest_annotation(*ret);
}

std::string python_host_caller_annotation(const TypeRef& ty) {
    return host_side_annotation(ty, "memoryview", "memoryview");
}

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

std::string python_return_expr(const std::optional<TypeRef>& ret, const std::vector<IrEnum>& enums) {
    if (ret) {
        if (const IrEnum* e = find_enum(*ret, enums)) return fmt::format("{}(out_val.value)", e->name);
    }
    return "out_val";
}

std::string python_param_list(const IrFunction& f) {
    std::string out;
    for (const IrParam& p : f.params) out += fmt::format(", {}: {}", p.name, python_ctypes_type(p.ty));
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

std::string python_contract_id_const(std::string_view contract_name) {
    return replace_dot_dash_underscore(to_upper(contract_name)) + "_CONTRACT_ID";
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
    std::string out;
    out.reserve(text.size() + 1);
    if (!text.empty() && text.front() >= '0' && text.front() <= '9') out += '_';
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '_';
        out += keep ? c : '_';
    }
    return out;
}

bool python_has_buffer(const TypeRef& ty) { return ty.is(SpecialType::Buffer); }

bool python_function_has_value(const IrFunction& f) { return f.ret && !is_void(*f.ret); }

}  // namespace quill
