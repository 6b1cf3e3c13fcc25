// Type tables, parameter lists and identifiers of the C# bindings. Every
// file writer goes through these so host and guest agree on each name.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "generators/csharp/csharp_generator.hpp"
#include "ir/naming.hpp"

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
    if (ty.is_named()) return column == Column::HostParam ? fmt::format("ref {}", ty.name()) : ty.name();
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

std::string csharp_abi_type(const TypeRef& ty) { return type_text(ty, Column::Abi); }

std::string csharp_return_type(const IrFunction& f) { return f.ret ? csharp_abi_type(*f.ret) : "void"; }

std::string csharp_host_thunk_type(const TypeRef& ty) { return type_text(ty, Column::HostThunk); }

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

std::string csharp_caller_params(std::string_view contract_class, const IrFunction& f) {
    if (f.params.empty()) return {};
    if (f.params.size() == 1) {
        const IrParam& p = f.params.front();
        const std::string t = csharp_abi_type(p.ty);
        return p.ty.is_named() ? fmt::format("ref {} {}", t, p.name) : fmt::format("{} {}", t, p.name);
    }
    return fmt::format("ref {}{}Args args", contract_class, csharp_pascal_case(f.name));
}

std::string csharp_call_arg(const IrParam& p) { return p.ty.is_named() ? fmt::format("ref {}", p.name) : p.name; }

std::string csharp_packed_field(const IrParam& p) { return fmt::format("packed.{}", csharp_pascal_case(p.name)); }

std::string csharp_pascal_case(std::string_view name) { return join_pieces(capitalize_nonempty_segments(name)); }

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

std::string csharp_caller_method_name(const IrFunction& f, const std::vector<std::string_view>& members) {
    std::string name = csharp_pascal_case(f.name);
    if (std::find(members.begin(), members.end(), name) != members.end()) return "Call" + name;
    return name;
}

IrFunction csharp_rename_clashing_params(const IrFunction& f, const std::vector<std::string_view>& locals) {
    IrFunction out = f;
    auto taken = [&](const std::string& name, std::size_t self) {
        if (std::find(locals.begin(), locals.end(), name) != locals.end()) return true;
        for (std::size_t i = 0; i < out.params.size(); ++i) {
            if (i != self && out.params[i].name == name) return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < out.params.size(); ++i) {
        if (std::find(locals.begin(), locals.end(), out.params[i].name) == locals.end()) continue;
        while (taken(out.params[i].name, i)) out.params[i].name += "_";
    }
    return out;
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
