// host/Types.cs and guest/Types.cs: the declared enums and records as C#
// value types with sequential layout, and the argument records that carry
// two or more arguments across the boundary as one block of memory.
#include <fmt/format.h>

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
        for (const IrFunction& f : c.functions) {
            if (f.params.size() >= 2) out += csharp_args_struct(prefix, f) + "\n";
        }
    }
}

}  // namespace

std::string csharp_enum_decl(const IrEnum& e) {
    std::string out;
    if (e.bitflag) out += "[Flags]\n";
    out += fmt::format("public enum {} : {} {{\n", e.name, csharp_repr_name(e.repr));
    for (const IrEnumVariant& v : e.variants) out += fmt::format("    {} = {},\n", v.name, v.value);
    out += "}\n";
    return out;
}

std::string csharp_struct_decl(const IrTypeDef& t) {
    std::string out(struct_layout);
    out += fmt::format("public struct {} {{\n", t.name);
    for (const IrField& f : t.fields) out += fmt::format("    public {} {};\n", csharp_abi_type(f.ty), f.name);
    out += "}\n";
    return out;
}

std::string csharp_args_struct(std::string_view prefix, const IrFunction& f) {
    std::string out(struct_layout);
    out += fmt::format("public struct {}{}Args {{\n", prefix, csharp_pascal_case(f.name));
    for (const IrParam& p : f.params) {
        out += fmt::format("    public {} {};\n", csharp_abi_type(p.ty), csharp_pascal_case(p.name));
    }
    out += "}\n";
    return out;
}

std::string write_csharp_host_types(const Ir& ir) {
    std::string out(csharp_api_header);
    out += "using Quillmar.Host;\nusing Quillmar.Abi;\nusing System.Runtime.InteropServices;\n\n";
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
    std::string out(csharp_api_header);
    out += "using Quillmar.Guest;\nusing Quillmar.Abi;\nusing System.Runtime.InteropServices;\n\n";
    write_declarations(out, ir);
    return out;
}

}  // namespace quill
