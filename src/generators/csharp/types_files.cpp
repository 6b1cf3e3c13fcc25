// host/Types.cs and guest/Types.cs: the declared enums and records as C#
// value types with sequential layout, and the argument records that carry
// two or more arguments across the boundary as one block of memory.
#include <fmt/format.h>

#include <algorithm>

#include "generators/csharp/csharp_generator.hpp"
#include "ir/scalars.hpp"

namespace quill {

namespace {

constexpr std::string_view struct_layout =
    "[System.Runtime.InteropServices.StructLayout(System.Runtime.InteropServices.LayoutKind.Sequential)]\n";

// The blocks both types files share: enums, records, argument records.
void write_declarations(std::string& out, const Ir& ir) {
    for (const IrEnum& e : ir.enums) out += csharp_enum_decl(e) + "\n";
    for (const IrTypeDef& t : ir.types) out += csharp_struct_decl(t) + "\n";
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string prefix = csharp_contract_class_name(c.name);
        const std::vector<std::string> names = csharp_args_record_stems(prefix, c.functions, ir);
        for (const IrFunction& f : c.functions) {
            if (f.params.size() >= 2) out += csharp_args_struct(prefix, names[csharp_position(c.functions, f)], f) + "\n";
        }
    }
}

// Declared type names that are all lower-case ASCII letters draw a warning
// from the C# compiler (such names may become keywords); they are the
// schema's own names, so the warning is silenced rather than the name changed.
std::string lower_case_type_pragma(const Ir& ir) {
    auto lower_only = [](std::string_view name) {
        return std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    };
    for (const IrTypeDef& t : ir.types) {
        if (lower_only(t.name)) return "#pragma warning disable CS8981\n\n";
    }
    for (const IrEnum& e : ir.enums) {
        if (lower_only(e.name)) return "#pragma warning disable CS8981\n\n";
    }
    return {};
}

}  // namespace

std::string csharp_enum_decl(const IrEnum& e) {
    std::string out;
    if (e.bitflag) out += "[Flags]\n";
    out += fmt::format("public enum {} : {} {{\n", csharp_type_name(e.name), csharp_repr_name(e.repr));
    const std::vector<std::string> names = csharp_variant_names(e);
    std::vector<std::pair<std::string, std::string>> rename;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != e.variants[i].name) rename.emplace_back(e.variants[i].name, names[i]);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += fmt::format("    {} = {},\n", names[i], csharp_enum_value(e, e.variants[i].value, rename));
    }
    out += "}\n";
    return out;
}

std::string csharp_struct_decl(const IrTypeDef& t) {
    std::string out(struct_layout);
    out += fmt::format("public struct {} {{\n", csharp_type_name(t.name));
    const std::vector<std::string> names = csharp_field_names(t);
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += csharp_public_field(csharp_abi_type(t.fields[i].ty), names[i], t.fields[i].ty);
    }
    out += "}\n";
    return out;
}

std::string csharp_args_struct(std::string_view prefix, std::string_view method, const IrFunction& f) {
    std::string out(struct_layout);
    const std::string record = fmt::format("{}{}Args", prefix, method);
    out += fmt::format("public struct {} {{\n", record);
    const std::vector<std::string> fields = csharp_args_fields(record, f.params);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out += csharp_public_field(csharp_abi_type(f.params[i].ty), fields[i], f.params[i].ty);
    }
    out += "}\n";
    return out;
}

std::string write_csharp_host_types(const Ir& ir) {
    std::string out(csharp_api_header);
    out += "using Quillmar.Host;\nusing Quillmar.Abi;\nusing System;\nusing System.Runtime.InteropServices;\n\n";
    out += lower_case_type_pragma(ir);
    out += "namespace Quillmar.Generated;\n\n";
    out += "public static class ContractIds {\n";
    for (const IrContract& c : ir.plugin_contracts) {
        out += fmt::format("    public const ulong {}_CONTRACT_ID = 0x{:016x};\n", csharp_plugin_const_stem(c.name), c.id);
    }
    out += "}\n\n";
    write_declarations(out, ir);
    return out;
}

std::string write_csharp_guest_types(const Ir& ir) {
    std::string out(csharp_guest_header);
    out += "using Quillmar.Guest;\nusing Quillmar.Abi;\nusing System;\nusing System.Runtime.InteropServices;\n\n";
    out += lower_case_type_pragma(ir);
    write_declarations(out, ir);
    return out;
}

}  // namespace quill
