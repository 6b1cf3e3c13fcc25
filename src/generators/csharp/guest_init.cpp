// guest/Init.cs (the `quillmar_init` entry point that registers every guest
// contract with the host), guest/BundleConstants.cs and the bundle manifest.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "bundle/manifest_writer.hpp"
#include "generators/csharp/csharp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// C# keywords, which a namespace segment can only use escaped with "@".
constexpr std::array<std::string_view, 77> csharp_keywords = {
    "abstract", "as",       "base",      "bool",      "break",     "byte",     "case",     "catch",    "char",
    "checked",  "class",    "const",     "continue",  "decimal",   "default",  "delegate", "do",       "double",
    "else",     "enum",     "event",     "explicit",  "extern",    "false",    "finally",  "fixed",    "float",
    "for",      "foreach",  "goto",      "if",        "implicit",  "in",       "int",      "interface", "internal",
    "is",       "lock",     "long",      "namespace", "new",       "null",     "object",   "operator", "out",
    "override", "params",   "private",   "protected", "public",    "readonly", "ref",      "return",   "sbyte",
    "sealed",   "short",    "sizeof",    "stackalloc", "static",   "string",   "struct",   "switch",   "this",
    "throw",    "true",     "try",       "typeof",    "uint",      "ulong",    "unchecked", "unsafe",  "ushort",
    "using",    "virtual",  "void",      "volatile",  "while"};

// A file stem as a C# namespace name. Ordinary artifact names ("MyPlugin",
// "Calc.Core") pass unchanged; characters no identifier may hold (the "-" of
// "libmy-plugin", a line separator) become "_", a segment that starts with a
// digit gets a leading "_", a keyword is escaped, and empty segments are
// dropped.
std::string namespace_name(std::string_view stem) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= stem.size(); ++i) {
        if (i < stem.size() && stem[i] != '.') continue;
        std::string segment = csharp_identifier(stem.substr(start, i - start));
        start = i + 1;
        if (segment.empty()) continue;
        if (std::find(csharp_keywords.begin(), csharp_keywords.end(), segment) != csharp_keywords.end()) {
            segment.insert(0, "@");
        }
        // The compiler's undocumented keywords (`__arglist`) take the escape
        // they take as any other name.
        if ((csharp_fixed_name_kinds(segment) & CSharpName::Keyword) != 0) segment += "_";
        segments.push_back(std::move(segment));
    }
    return csharp_join(segments, ".");
}

void write_registration_common(std::string& out, std::string_view x, std::string_view class_stem,
                               std::string_view const_stem, const Version& v) {
    out += fmt::format(
        "            var nameHandle_{0} = System.Runtime.InteropServices.GCHandle.Alloc(plugin_name_{0}, "
        "System.Runtime.InteropServices.GCHandleType.Pinned);\n",
        x);
    out += fmt::format(
        "            var contractHandle_{0} = System.Runtime.InteropServices.GCHandle.Alloc(contract_name_{0}, "
        "System.Runtime.InteropServices.GCHandleType.Pinned);\n",
        x);
    out += "            try {\n";
    out += fmt::format("            fixed (GuestContractInterface* interfacePtr_{} = &{}Interfaces.{}_INTERFACE) {{\n", x,
                       class_stem, const_stem);
    out += fmt::format("                var desc_{} = new PluginDescriptor {{\n", x);
    out += fmt::format(
        "                    Name = new StringView {{ Ptr = nameHandle_{0}.AddrOfPinnedObject(), Len = "
        "(nuint)plugin_name_{0}.Length }},\n",
        x);
    out += fmt::format(
        "                    ContractName = new StringView {{ Ptr = contractHandle_{0}.AddrOfPinnedObject(), Len = "
        "(nuint)contract_name_{0}.Length }},\n",
        x);
    out += fmt::format("                    Version = new Quillmar.Abi.Version {{ Major = {}u, Minor = {}u, Patch = {}u }},\n",
                       v.major, v.minor, v.patch);
    out += "                };\n";
    out += "                var host = (HostApi*)hostPtr;\n";
    out += "                var registerFn = (delegate* unmanaged[Cdecl]<IntPtr, PluginDescriptor*, GuestContractInterface*, "
           "AbiError*, void>)host->RegisterGuestContract;\n";
    out += fmt::format("                AbiError err_{} = default;\n", x);
    out += fmt::format("                registerFn(hostPtr, &desc_{0}, interfacePtr_{0}, &err_{0});\n", x);
    out += fmt::format("                if (err_{0}.Code != (uint)AbiErrorCode.Ok) return err_{0};\n", x);
    out += "            }\n            } finally {\n";
    out += fmt::format("                nameHandle_{}.Free();\n", x);
    out += fmt::format("                contractHandle_{}.Free();\n", x);
    out += "            }\n";
}

void write_registrations(std::string& out, const Ir& ir) {
    for (const CSharpGuestUnit& u : csharp_guest_units(ir)) {
        const IrContract& c = *u.contract;
        const std::string contract_name = fmt::format("{}@{}", c.name, c.version.major);
        if (!ir.bundle) {
            out += fmt::format("            // Register {}\n", c.name);
            out += fmt::format("            var plugin_name_{0} = System.Text.Encoding.UTF8.GetBytes(\"{0}_plugin\");\n", u.b);
        } else {
            // The plug-in registers under its lower-cased, underscored name;
            // the unit's own stem may carry a suffix that keeps locals apart.
            out += fmt::format("            // Register {} ({})\n", csharp_comment_text(u.plugin), contract_name);
            out += fmt::format("            var plugin_name_{} = System.Text.Encoding.UTF8.GetBytes(\"{}\");\n", u.b,
                               csharp_string_text(replace_dot_dash_underscore(to_lower(u.plugin))));
        }
        out += fmt::format("            var contract_name_{} = System.Text.Encoding.UTF8.GetBytes(\"{}\");\n", u.b,
                           contract_name);
        write_registration_common(out, u.b, u.k, u.s, c.version);
    }
}

}  // namespace

std::string csharp_init_namespace(const IrBundleFile& file) {
    std::string_view path;
    if (file.is_flat()) {
        path = file.flat();
    } else if (!file.platforms().empty()) {
        // The table is ordered by (os, arch), so the choice is stable.
        path = file.platforms().begin()->second;
    }
    if (const auto slash = path.find_last_of("/\\"); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    if (const auto dot = path.rfind('.'); dot != std::string_view::npos) path = path.substr(0, dot);
    return namespace_name(path);
}

std::string write_csharp_guest_init(const Ir& ir) {
    std::string out(csharp_guest_header);
    out += "using System;\nusing System.Runtime.CompilerServices;\nusing System.Runtime.InteropServices;\n"
           "using Quillmar.Guest;\nusing Quillmar.Abi;\n\n";
    std::string ns;
    if (ir.bundle) ns = csharp_init_namespace(ir.bundle->file);
    // The namespace's first segment shares the global namespace with the
    // guest's records, enums and classes, which stand there under their C#
    // names (escaped or not): a name one of them has takes the escape.
    if (!ns.empty()) {
        std::vector<std::string> escaped_types;
        for (const IrTypeDef& t : ir.types) escaped_types.push_back(csharp_type_name(t.name));
        for (const IrEnum& e : ir.enums) escaped_types.push_back(csharp_type_name(e.name));
        auto clashes = [&](const std::string& segment) {
            return csharp_declares_type(ir, segment) ||
                   std::find(escaped_types.begin(), escaped_types.end(), segment) != escaped_types.end() ||
                   segment == "BundleConstants" || segment == "HostCallerFailureLog";
        };
        const std::size_t length = std::min(ns.find('.'), ns.size());
        std::string first = ns.substr(0, length);
        while (clashes(first)) first += "_";
        ns.replace(0, length, first);
    }
    if (!ns.empty()) out += fmt::format("namespace {};\n\n", ns);
    // In the global namespace the entry point's class would meet a declared
    // record or enum named Plugin; the runtime finds the entry point by its
    // exported name, so the class takes the escape.
    out += (ns.empty() && csharp_declares_type(ir, "Plugin")) ? "public static class Plugin_ {"
                                                               : "public static class Plugin {";
    out += R"(
    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) }, EntryPoint = "quillmar_init")]
    public static AbiError QuillmarInit(IntPtr hostPtr, IntPtr ctxPtr) {
        if (hostPtr == IntPtr.Zero || ctxPtr == IntPtr.Zero)
            return new AbiError { Code = (uint)AbiErrorCode.Generic, Message = StringViewHelper.StaticMessage("null host or ctx pointer in quillmar_init") };
        // No process-wide host storage: the host pointer reaches each
        // implementation through CreateInstance -> author factory.
        System.Threading.Thread.BeginThreadAffinity();
        try {
        unsafe {
)";
    write_registrations(out, ir);
    out += R"(            return new AbiError { Code = (uint)AbiErrorCode.Ok };
        } // unsafe
        } catch {
            return new AbiError { Code = (uint)AbiErrorCode.Panic, Message = StringViewHelper.StaticMessage("plugin panicked") };
        } finally {
            System.Threading.Thread.EndThreadAffinity();
        }
    }

}
)";
    return out;
}

std::string write_csharp_bundle_constants(const IrBundle& bundle) {
    std::string out =
        "// THIS FILE IS AUTO-GENERATED BY quillmarc. DO NOT EDIT.\n"
        "// Re-generate with: quillmarc generate --bundle bundle.toml --lang csharp --out <dir>\n\n";
    out += "public static class BundleConstants {\n";
    out += fmt::format("    public static readonly ulong MyBundleId = {}UL;\n", bundle.id);
    out += "}\n";
    return out;
}

std::string write_csharp_bundle_manifest(const Ir& ir) { return render_manifest(ir, ir.bundle->loader); }

}  // namespace quill
