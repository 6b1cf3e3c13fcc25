// guest/HostContracts.cs: per host contract a caller class through which a
// C# plug-in calls the host. A failed call never throws: it is logged through
// the host at level Error and the method returns its result type's default.
#include <fmt/format.h>

#include "generators/csharp/csharp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

const std::vector<std::string_view> caller_members = {"FromHost", "IsValid"};

bool is_bool(const TypeRef& ty) { return ty.is_primitive() && ty.primitive() == Primitive::Bool; }

std::string result_type(const IrFunction& f) { return f.ret ? csharp_host_caller_type(*f.ret) : "void"; }

std::string slot_type(const IrFunction& f) {
    if (f.ret->is(SpecialType::StringView)) return "Quillmar.Abi.StringView";
    if (f.ret->is(SpecialType::Buffer)) return "Quillmar.Abi.Buffer";
    // The host writes a bool as the ABI's one byte, whatever it holds: a C#
    // bool must not take it before it is known to be 0 or 1.
    if (is_bool(*f.ret)) return "byte";
    return result_type(f);
}

std::string return_default(std::string_view r) {
    return r == "void" ? std::string("return;") : fmt::format("return default({});", r);
}

// A byte[] argument crosses as a Buffer record over its pinned bytes; the
// fixed statement stays open until the call has returned.
std::string pin_buffer(const IrParam& p) {
    return fmt::format(
        "            fixed (byte* {0}_bytes = {0}) {{\n"
        "            var {0}_buffer = new Quillmar.Abi.Buffer {{ Ptr = (IntPtr){0}_bytes, Len = (nuint)({0}?.Length ?? 0) "
        "}};\n",
        p.name);
}

// Writes the argument lines; returns how many fixed statements they opened.
int write_arguments(std::string& out, std::string_view record, const IrFunction& f) {
    if (f.params.empty()) {
        out += "            var argsPtr = IntPtr.Zero;\n";
        return 0;
    }
    if (f.params.size() == 1) {
        const IrParam& p = f.params.front();
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("            using var {0}_pin = new PinnedUtf8({0});\n", p.name);
            out += fmt::format("            var {0}_view = {0}_pin.View;\n", p.name);
            out += fmt::format("            var argsPtr = (IntPtr)(&{}_view);\n", p.name);
            return 0;
        }
        if (p.ty.is_named()) {
            // A ref parameter may live on the managed heap: pinned for the call.
            out += fmt::format("            fixed ({0}* {1}_ref = &{1}) {{\n", csharp_abi_type(p.ty), p.name);
            out += fmt::format("            var argsPtr = (IntPtr){}_ref;\n", p.name);
            return 1;
        }
        int pins = 0;
        if (p.ty.is(SpecialType::Buffer)) {
            out += pin_buffer(p);
            out += fmt::format("            var local_{0} = {0}_buffer;\n", p.name);
            pins = 1;
        } else {
            out += fmt::format("            var local_{0} = {0};\n", p.name);
        }
        out += fmt::format("            var argsPtr = (IntPtr)(&local_{});\n", p.name);
        return pins;
    }
    int pins = 0;
    for (const IrParam& p : f.params) {
        if (p.ty.is(SpecialType::StringView)) out += fmt::format("            using var {0}_pin = new PinnedUtf8({0});\n", p.name);
    }
    for (const IrParam& p : f.params) {
        if (p.ty.is(SpecialType::Buffer)) {
            out += pin_buffer(p);
            ++pins;
        }
    }
    out += fmt::format("            var args = new {} {{\n", record);
    const std::vector<std::string> fields = csharp_args_fields(record, f.params);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const IrParam& p = f.params[i];
        const std::string& field = fields[i];
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("                {} = {}_pin.View,\n", field, p.name);
        } else if (p.ty.is(SpecialType::Buffer)) {
            out += fmt::format("                {} = {}_buffer,\n", field, p.name);
        } else if (is_bool(p.ty)) {
            // The record field is the ABI's one byte.
            out += fmt::format("                {} = {} ? (byte)1 : (byte)0,\n", field, p.name);
        } else {
            out += fmt::format("                {} = {},\n", field, p.name);
        }
    }
    out += "            };\n";
    out += "            var argsPtr = (IntPtr)(&args);\n";
    return pins;
}


void write_method(std::string& out, std::string_view h, std::string_view method, std::string_view record_stem,
                  const IrFunction& original) {
    // The locals named after a parameter (`data_pin`, `local_x`) join the
    // fixed ones: another parameter of such a name takes the escape too.
    std::vector<std::string> derived;
    for (const IrParam& p : original.params) {
        for (std::string_view suffix : {"_pin", "_view", "_bytes", "_buffer", "_ref"}) derived.push_back(p.name + std::string(suffix));
        derived.push_back("local_" + p.name);
    }
    // The locals of a caller method's body, which its parameters must not
    // shadow.
    std::vector<std::string_view> locals = csharp_fixed_names_of(CSharpName::GuestHostCallerLocal);
    locals.insert(locals.end(), derived.begin(), derived.end());
    const IrFunction f = csharp_rename_clashing_params(original, locals);
    const std::string r = result_type(f);
    const std::string_view fn = method;
    const std::string w = fmt::format("{}.{}", h, fn);
    const std::string ret = return_default(r);
    out += fmt::format("    /// <summary>Call host contract function `{}` (function_id={})</summary>\n", f.name, f.index);
    out += fmt::format("    public {} {}({}) {{\n", r, fn, csharp_host_params(f.params));
    out += "        if (_interface == IntPtr.Zero) {\n";
    out += fmt::format("            HostCallerFailureLog.Log(_host, \"{}\", (uint)AbiErrorCode.InvalidPointer);\n", w);
    out += fmt::format("            {}\n", ret);
    out += "        }\n\n";
    out += "        unsafe {\n";
    out += "            var contract = (HostContractInterface*)_interface;\n";
    const int pins = write_arguments(out, fmt::format("{}{}Args", h, record_stem), f);
    if (f.ret) {
        out += fmt::format("            {} result = default;\n", slot_type(f));
        out += "            var outPtr = (IntPtr)(&result);\n\n";
    } else {
        out += "            var outPtr = IntPtr.Zero;\n\n";
    }
    out += "            AbiError err = default;\n";
    out += "            switch (contract->DispatchType) {\n";
    out += "                case DispatchType.Native: {\n";
    // A null entry, or a null VM entry point, is as unavailable as a function
    // beyond the table.
    const std::string unavailable =
        fmt::format("                        HostCallerFailureLog.Log(_host, \"{}\", (uint)AbiErrorCode.FunctionNotAvailable);\n"
                    "                        {}\n",
                    w, ret);
    out += fmt::format("                    if ({0}u >= contract->Dispatch.Native.FunctionCount || "
                       "((IntPtr*)contract->Dispatch.Native.Functions)[{0}u] == IntPtr.Zero) {{\n",
                       f.index);
    out += unavailable;
    out += "                    }\n";
    out += fmt::format("                    var fnPtr = ((IntPtr*)contract->Dispatch.Native.Functions)[{}u];\n", f.index);
    out += "                    var fn_ = (delegate* unmanaged[Cdecl]<IntPtr, IntPtr, IntPtr, AbiError*, void>)fnPtr;\n";
    out += "                    fn_(_instance, argsPtr, outPtr, &err);\n";
    out += "                    break;\n";
    out += "                }\n";
    out += "                case DispatchType.VirtualMachine: {\n";
    // The VM entry takes a GuestContractInstance by value (two words) in the
    // instance position, as every other side passes it; a host contract call
    // has no guest instance, so it passes an empty one. A bare IntPtr there
    // would shift every later argument by one register.
    out += "                    if (contract->Dispatch.Vm.Call == IntPtr.Zero) {\n";
    out += unavailable;
    out += "                    }\n";
    out += "                    var vmFn = (delegate* unmanaged[Cdecl]<VmLoaderData, GuestContractInstance, uint, IntPtr, IntPtr, "
           "IntPtr, AbiError*, void>)contract->Dispatch.Vm.Call;\n";
    out += fmt::format(
        "                    vmFn(contract->Dispatch.Vm.LoaderData, default(GuestContractInstance), {}u, argsPtr, outPtr, "
        "IntPtr.Zero, &err);\n",
        f.index);
    out += "                    break;\n";
    out += "                }\n";
    out += "                default:\n";
    out += fmt::format("                    HostCallerFailureLog.Log(_host, \"{}\", (uint)AbiErrorCode.Generic);\n", w);
    out += fmt::format("                    {}\n", ret);
    out += "            }\n\n";
    out += "            if (err.Code != (uint)AbiErrorCode.Ok) {\n";
    out += fmt::format("                HostCallerFailureLog.Log(_host, \"{}\", err.Code);\n", w);
    out += fmt::format("                {}\n", ret);
    out += "            }\n\n";
    if (f.ret) {
        const bool span = f.ret->is(SpecialType::StringView) || f.ret->is(SpecialType::Buffer);
        if (span) {
            // A span cannot cover a null pointer with a length, nor more bytes
            // than an int counts: such a view fails the call, as any failure
            // does, rather than throw here or at the plug-in's first read.
            out += "            if ((result.Ptr == IntPtr.Zero && result.Len != 0) || result.Len > (nuint)int.MaxValue) {\n";
            out += fmt::format("                HostCallerFailureLog.Log(_host, \"{}\", (uint)AbiErrorCode.InvalidPointer);\n", w);
            out += fmt::format("                {}\n", ret);
            out += "            }\n";
        }
        if (is_bool(*f.ret)) {
            // Any byte but 0 or 1 is no bool: the call fails, as any failure does.
            out += "            if (result > 1) {\n";
            out += fmt::format("                HostCallerFailureLog.Log(_host, \"{}\", (uint)AbiErrorCode.Generic);\n", w);
            out += fmt::format("                {}\n", ret);
            out += "            }\n";
        }
        out += fmt::format("            return {};\n", span            ? "new System.ReadOnlySpan<byte>((void*)result.Ptr, (int)result.Len)"
                                                        : is_bool(*f.ret) ? "result != 0"
                                                                          : "result");
    }
    for (int i = 0; i < pins; ++i) out += "            }\n";
    out += "        }\n    }\n\n";
}

void write_caller_class(std::string& out, const IrHostContract& c, const Ir& ir) {
    const std::string h = host_contract_class_name(c.name);
    out += fmt::format(
        "/// <summary>\n/// Guest caller for host contract `{}` (id=0x{:016x})\n/// Plugins use this class to call "
        "host-provided functionality.\n/// </summary>\n",
        c.name, c.id);
    out += fmt::format("public sealed class {} {{\n", h);
    out += R"(    private readonly IntPtr _instance;
    private readonly IntPtr _interface;
    // The host pointer captured in FromHost, for failure logging; there is no
    // process-wide host storage.
    private readonly IntPtr _host;

)";
    out += fmt::format(
        "    private {}(IntPtr host, IntPtr instance, IntPtr iface) {{ _host = host; _instance = instance; _interface = "
        "iface; }}\n\n",
        h);
    out += "    /// <summary>Factory method - creates caller from HostApi or null if not found.</summary>\n";
    out += fmt::format("    public static {}? FromHost(IntPtr host, uint minVersion = 0) {{\n", h);
    out += R"(        if (host == IntPtr.Zero) {
            return null;
        }
        unsafe {
            var hostInterface = (HostApi*)host;
            var getHostContractFn = (delegate* unmanaged[Cdecl]<IntPtr, ulong, uint, IntPtr>)hostInterface->GetHostContract;
            var resolveInterfaceFn = (delegate* unmanaged[Cdecl]<IntPtr, ulong, uint, IntPtr>)hostInterface->ResolveHostContractInterface;
)";
    out += fmt::format("            var instance = getHostContractFn(host, 0x{:016x}UL, minVersion);\n", c.id);
    out += "            if (instance == IntPtr.Zero) {\n                return null;\n            }\n";
    out += fmt::format("            var iface = resolveInterfaceFn(host, 0x{:016x}UL, minVersion);\n", c.id);
    out += "            if (iface == IntPtr.Zero) {\n                return null;\n            }\n";
    out += fmt::format("            return new {}(host, instance, iface);\n", h);
    out += "        }\n    }\n\n";
    out += "    /// <summary>Check if caller is valid (interface is non-null).</summary>\n";
    out += "    public bool IsValid => _interface != IntPtr.Zero;\n\n";
    const std::vector<std::string> methods = csharp_caller_method_names(c.functions, h, caller_members);
    const std::vector<std::string> stems = csharp_args_record_stems(h, c.functions, ir);
    for (const IrFunction& f : c.functions) write_method(out, h, methods[csharp_position(c.functions, f)], stems[csharp_position(c.functions, f)], f);
    out += "}\n\n";
}

}  // namespace

std::string write_csharp_guest_host_contracts(const Ir& ir) {
    std::string out(csharp_guest_header);
    out += "using Quillmar.Guest;\nusing Quillmar.Abi;\nusing System;\nusing System.Runtime.CompilerServices;\n"
           "using System.Runtime.InteropServices;\n\n";
    out += R"(/// <summary>
/// Funnels failed guest→host calls through the host logging path
/// (level Error) before the caller returns its default value.
/// No-op when the host pointer is null (QuillmarHost.Log contract).
/// </summary>
internal static class HostCallerFailureLog {
    internal static void Log(IntPtr hostPtr, string what, uint code) {
        Quillmar.Guest.QuillmarHost.Log(hostPtr, Quillmar.Abi.LogLevel.Error, "guest.host_caller", $"{what} failed: code={code}");
    }
}

)";
    for (const IrHostContract& c : ir.host_contracts) {
        const std::string h = host_contract_class_name(c.name);
        const std::vector<std::string> stems = csharp_args_record_stems(h, c.functions, ir);
        for (const IrFunction& f : c.functions) {
            if (f.params.size() >= 2) out += csharp_args_struct(h, stems[csharp_position(c.functions, f)], f) + "\n";
        }
    }
    for (const IrHostContract& c : ir.host_contracts) write_caller_class(out, c, ir);
    for (const IrHostContract& c : ir.host_contracts) {
        const std::string h = host_contract_class_name(c.name);
        out += fmt::format(
            "/// <summary>\n/// Contract ID constant for `{0}` (FNV-1a of \"host_contract:{0}@{1}\")\n/// </summary>\n",
            c.name, c.version.major);
        out += fmt::format("public static class {}Constants {{\n", h);
        out += fmt::format("    public const ulong {}_ID = 0x{:016x}UL;\n", to_upper(h), c.id);
        out += "}\n\n";
    }
    return out;
}

}  // namespace quill
