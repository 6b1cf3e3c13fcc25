// How the C++ generator spells the interface's types, builds parameter lists
// and packs a call's arguments into the one pointer the runtime ABI passes.
#include <fmt/format.h>

#include <iterator>

#include "generators/cpp/cpp_generator.hpp"
#include "generators/zero_sized.hpp"
#include "ir/naming.hpp"
#include "ir/scalars.hpp"

namespace quill {

// Every record and enum the generator emits lives in namespace quillmar_generated, so a named type
// is always written fully qualified; e.g. "Point" becomes "quillmar_generated::Point".
std::string cpp_generated_type_name(std::string_view name) { return fmt::format("quillmar_generated::{}", name); }

// Scalars and special types take their C names; any other type is taken to be a named schema type
// and gets the generated namespace.
std::string cpp_abi_type(const TypeRef& ty) {
    if (ty.is_primitive()) return std::string(c_scalar_name(ty.primitive()));
    if (ty.is_special()) return std::string(c_special_name(ty.special()));
    return cpp_generated_type_name(ty.name());
}

// This differs from cpp_abi_type only for string views and buffers, which the C++ side sees as
// standard-library views instead of the ABI structs.
std::string cpp_value_type(const TypeRef& ty) {
    if (ty.is(SpecialType::StringView)) return "std::string_view";
    if (ty.is(SpecialType::Buffer)) return "std::span<const std::uint8_t>";
    return cpp_abi_type(ty);
}

std::string pascal_case_underscored(std::string_view text) { return join_pieces(capitalize_segments(text, '_')); }

// Each parameter is written by value in its ABI type, as the name of a declaration.
std::string cpp_typed_param_step(const IrParam& p) {
    std::string out = cpp_abi_type(p.ty);
    out += ' ';
    out += p.name;
    return out;
}

// Named types (records and enums) are taken by const reference, so a virtual call does not copy
// them; scalars and special types stay by value.
std::string cpp_host_virtual_param_step(const IrParam& p) {
    if (p.ty.is_named()) return fmt::format("const {}& {}", cpp_abi_type(p.ty), p.name);
    return fmt::format("{} {}", cpp_abi_type(p.ty), p.name);
}

std::string cpp_guest_virtual_param_step(const IrParam& p) { return cpp_host_virtual_param_step(p); }

// A string view parameter is taken as std::string_view here, and cpp_string_view_arg_step turns it
// back into the ABI StringView before the call.
std::string cpp_host_caller_param_step(const IrParam& p) {
    std::string type;
    if (p.ty.is(SpecialType::StringView)) {
        type = "std::string_view";
    } else if (p.ty.is_named()) {
        type = fmt::format("const {}&", cpp_abi_type(p.ty));
    } else {
        type = cpp_abi_type(p.ty);
    }
    return fmt::format("{} {}", type, p.name);
}

// This reads a parameter back out of the argument record that the guest ABI wrapper points to as
// `packed`.
std::string cpp_packed_field_step(const IrParam& p) { return fmt::format("packed->{}", p.name); }

// This rebuilds the ABI StringView (byte pointer plus length) from a std::string_view parameter;
// any other parameter passes through under its name.
std::string cpp_string_view_arg_step(const IrParam& p) {
    if (p.ty.is(SpecialType::StringView)) {
        return fmt::format("StringView{{ reinterpret_cast<const uint8_t*>({0}.data()), {0}.size() }}", p.name);
    }
    return p.name;
}

// The step callback decides how each parameter is spelled; entries are joined by ", " with nothing
// before the first or after the last, so an empty list appends nothing.
void append_cpp_params(std::string& out, const std::vector<IrParam>& params, std::string (*step)(const IrParam&)) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0) out += ", ";
        out += step(params[i]);
    }
}

std::string cpp_join_params(const std::vector<IrParam>& params, std::string (*step)(const IrParam&)) {
    std::string out;
    append_cpp_params(out, params, step);
    return out;
}

std::string cpp_abi_return_type(const IrFunction& f) { return f.ret ? cpp_abi_type(*f.ret) : std::string("void"); }

// This gives a fallback return for the given type by value-initialising it; e.g.
// "quillmar_generated::Point" gives "return quillmar_generated::Point{};".
std::string cpp_default_return_statement(std::string_view type) {
    if (type == "void") return "return;";
    // "void*{}" is no expression in C++; a null pointer is the default.
    if (type == "void*") return "return nullptr;";
    return fmt::format("return {}{{}};", type);
}

// This emits code that points args_ptr at the call's arguments. With no parameters it is null;
// with one named parameter it points at the argument; with one scalar or special it points at a
// const local copy. Otherwise a local struct named prefix + capitalised function name + "Args"
// holds the parameters in order, e.g. prefix "Calc" and function "add" give CalcAddArgs. Its
// fields, order and member attributes must match the record the guest ABI wrapper declares.
void append_cpp_args_ptr(std::string& out, std::string_view prefix, const IrFunction& f) {
    if (f.params.empty()) {
        out += "        const void* args_ptr = nullptr;\n";
        return;
    }
    if (f.params.size() == 1) {
        const IrParam& p = f.params.front();
        if (p.ty.is_named()) {
            fmt::format_to(std::back_inserter(out), "        const void* args_ptr = &{};\n", p.name);
        } else {
            fmt::format_to(std::back_inserter(out),
                           "        const {0} local_{1} = {1};\n        const void* args_ptr = &local_{1};\n",
                           cpp_abi_type(p.ty), p.name);
        }
        return;
    }
    std::string record(prefix);
    record += capitalize_first(f.name);
    record += "Args";
    out += "        struct ";
    out += record;
    out += " {";
    for (const IrParam& p : f.params) {
        out += ' ';
        out += cpp_member_attribute(p.ty);
        out += cpp_abi_type(p.ty);
        out += ' ';
        out += p.name;
        out += ';';
    }
    // The record is filled by aggregate initialisation, so the arguments must be listed in the
    // same order as the fields above.
    out += " };\n        ";
    out += record;
    out += " args_val{ ";
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        if (i > 0) out += ", ";
        out += f.params[i].name;
    }
    out += " };\n";
    out += "        const void* args_ptr = &args_val;\n";
}

std::string write_cpp_args_ptr(std::string_view prefix, const IrFunction& f) {
    std::string out;
    append_cpp_args_ptr(out, prefix, f);
    return out;
}

// A zero-sized member gets [[no_unique_address]], so it can share its address with the next field
// and the fields after it keep C's offsets.
std::string cpp_member_attribute(const TypeRef& ty) { return holds_no_data(ty) ? "[[no_unique_address]] " : ""; }

}  // namespace quill
