// The host side of the C# bindings: the types file, the plug-in callers, the
// host manifest, and for host contracts the C# interfaces a host implements
// plus the factories that turn an implementation into a HostContractInterface.
#include <fmt/format.h>

#include "generators/csharp/csharp_generator.hpp"
#include "generators/zero_sized.hpp"
#include "ir/naming.hpp"
#include "ir/scalars.hpp"

namespace quill {

namespace {

bool is_bool_type(const TypeRef& ty) { return ty.is_primitive() && ty.primitive() == Primitive::Bool; }

// One argument of a thunk's call into the implementation. The thunk holds
// ABI values while the interface method takes host-side types: a bool
// arrives as its byte and a Buffer as its record, so both are turned into
// what the interface declares (bool, byte[]) on the way in.
std::string thunk_call_arg(const IrParam& p) {
    if (is_bool_type(p.ty)) return fmt::format("{} != 0", p.name);
    if (p.ty.is(SpecialType::Buffer)) {
        return fmt::format("new System.ReadOnlySpan<byte>((void*){0}.Ptr, (int){0}.Len).ToArray()", p.name);
    }
    return csharp_call_arg(p);
}

// Fails the thunk's call with `code` and `message` (a C# string expression
// that StaticMessage keeps) when `condition` holds.
void write_argument_refusal(std::string& out, std::string_view condition, std::string_view code,
                            std::string_view message) {
    out += fmt::format("        if ({}) {{\n", condition);
    out += fmt::format("            *outErr = new AbiError {{ Code = (uint)AbiErrorCode.{}, Message = "
                       "StringViewHelper.StaticMessage({}) }};\n",
                       code, message);
    out += "            return;\n        }\n";
}

// A view argument whose pointer is null while its length is not 0 has no
// bytes to turn into the implementation's string or byte[], and one longer
// than an int counts has more than a string or an array holds (cut to an int,
// 2^32 + 5 would read as 5 bytes): either fails the call with InvalidPointer
// before anything reads it.
void write_view_guard(std::string& out, std::string_view view, std::string_view param) {
    write_argument_refusal(out, fmt::format("{0}.Ptr == IntPtr.Zero && {0}.Len != 0", view), "InvalidPointer",
                           fmt::format("\"argument `{}` has a null pointer and a non-zero length\"", param));
    write_argument_refusal(out, fmt::format("{}.Len > (nuint)int.MaxValue", view), "InvalidPointer",
                           fmt::format("\"argument `{}` is longer than 2147483647 bytes, more than a span holds\"", param));
}

// A bool arrives as the ABI's one byte, which the other side may fill with
// anything: only 0 and 1 are a bool, anything else fails the call with
// Generic before the implementation sees it as true.
void write_bool_guard(std::string& out, std::string_view byte, std::string_view function, std::string_view param) {
    write_argument_refusal(out, fmt::format("{} > 1", byte), "Generic",
                           fmt::format("$\"{}: argument {} holds {{{}}}, which is not a `bool` (0 or 1)\"", function,
                                       param, byte));
}

bool is_view(const TypeRef& ty) { return ty.is(SpecialType::StringView) || ty.is(SpecialType::Buffer); }

void write_thunk_arguments(std::string& out, std::string_view record, const IrFunction& f,
                           const IrFunction& original, const std::vector<IrEnum>& enums) {
    if (f.params.empty()) {
        out += "        _ = argsPtr;\n";
        return;
    }
    if (f.params.size() >= 2) {
        out += fmt::format("        var packed = Marshal.PtrToStructure<{}>(argsPtr);\n", record);
        const std::vector<std::string> fields = csharp_args_fields(record, f.params);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (is_view(f.params[i].ty)) write_view_guard(out, "packed." + fields[i], original.params[i].name);
            if (is_bool_type(f.params[i].ty)) {
                write_bool_guard(out, "packed." + fields[i], original.name, original.params[i].name);
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const IrParam& p = f.params[i];
            const std::string& field = fields[i];
            if (p.ty.is(SpecialType::StringView)) {
                out += fmt::format("        var {} = StringViewHelper.ToString(packed.{});\n", p.name, field);
            } else {
                out += fmt::format("        var {} = packed.{};\n", p.name, field);
            }
        }
        return;
    }
    const IrParam& p = f.params.front();
    const std::string t = csharp_host_thunk_type(p.ty);
    if (p.ty.is(SpecialType::StringView)) {
        out += fmt::format("        var {0}_sv = Marshal.PtrToStructure<StringView>(argsPtr);\n", p.name);
        write_view_guard(out, p.name + "_sv", original.params.front().name);
        out += fmt::format("        var {0} = StringViewHelper.ToString({0}_sv);\n", p.name);
    } else if (const IrEnum* e = find_enum(p.ty, enums)) {
        out += fmt::format("        var {} = ({})Marshal.PtrToStructure<{}>(argsPtr);\n", p.name, t, csharp_repr_name(e->repr));
    } else {
        out += fmt::format("        var {} = Marshal.PtrToStructure<{}>(argsPtr);\n", p.name, t);
        if (p.ty.is(SpecialType::Buffer)) write_view_guard(out, p.name, original.params.front().name);
        if (is_bool_type(p.ty)) write_bool_guard(out, p.name, original.name, original.params.front().name);
    }
}

// The thread-local slot in which a thunk keeps the bytes of its last string or
// byte result alive.
std::string result_slot(std::string_view b, std::string_view function) {
    return fmt::format("{}_{}_thunk_result", b, function);
}

bool returns_bytes(const IrFunction& f) {
    return f.ret && (f.ret->is(SpecialType::StringView) || f.ret->is(SpecialType::Buffer));
}

void write_thunk(std::string& out, std::string_view k, std::string_view b, std::string_view method,
                 std::string_view record_stem, const IrFunction& original, const Ir& ir) {
    // Every parameter of a thunk becomes a local of its try block next to
    // the HostThunkLocal names (the catch block's `ex` and `msg` live in a
    // sibling scope); a local named `_` would take the discard `_ = outPtr;`
    // for an assignment to itself.
    const IrFunction f = csharp_rename_clashing_params(original, csharp_fixed_names_of(CSharpName::HostThunkLocal));
    const std::string_view fn = method;
    const std::string record = fmt::format("{}{}Args", k, record_stem);
    if (f.params.size() >= 2) {
        out += "[StructLayout(LayoutKind.Sequential)]\n";
        out += fmt::format("private struct {} {{\n", record);
        const std::vector<std::string> fields = csharp_args_fields(record, f.params);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            out += csharp_public_field(csharp_host_thunk_type(f.params[i].ty), fields[i], f.params[i].ty);
        }
        out += "}\n\n";
    }
    if (returns_bytes(f)) {
        // The guest reads a string or byte result as a view and copies
        // nothing, so its bytes must outlive the thunk: they stay in this
        // slot until the next call of the function on the same thread.
        out += fmt::format("[ThreadStatic] private static byte[]? {};\n\n", result_slot(b, f.name));
    }
    out += csharp_unmanaged_attribute;
    out += fmt::format(
        "private static unsafe void {}_{}_thunk(IntPtr implPtr, IntPtr argsPtr, IntPtr outPtr, AbiError* outErr) {{\n", b,
        f.name);
    out += R"(    if (outErr == null) return;
    if (implPtr == IntPtr.Zero) {
        *outErr = new AbiError { Code = (uint)AbiErrorCode.InvalidPointer };
        return;
    }
    try {
)";
    out += fmt::format("        var state = ({}HostState)GCHandle.FromIntPtr(implPtr).Target!;\n", k);
    out += "        var impl = state.Impl;\n";
    write_thunk_arguments(out, record, f, original, ir.enums);
    std::vector<std::string> args;
    for (const IrParam& p : f.params) args.push_back(thunk_call_arg(p));
    const std::string call = fmt::format("impl.{}({})", fn, csharp_join(args, ", "));
    if (!f.ret) {
        out += fmt::format("        {};\n", call);
        out += "        _ = outPtr;\n";
    } else {
        // A bool result goes back as the one byte of the ABI: marshalled as a
        // bool it would be written as a four-byte BOOL into a one-byte slot.
        // An enum result goes back as its representation, which the
        // marshaller accepts where it rejects the enum itself.
        if (is_bool_type(*f.ret)) {
            out += fmt::format("        var result = {} ? (byte)1 : (byte)0;\n", call);
        } else if (const IrEnum* e = find_enum(*f.ret, ir.enums)) {
            out += fmt::format("        var result = ({}){};\n", csharp_repr_name(e->repr), call);
        } else {
            out += fmt::format("        var result = {};\n", call);
        }
        // A string or byte[] result is copied into a view of the thunk's own
        // below; the views of a record go out as the implementation made them.
        if (f.ret->is_named()) out += csharp_result_view_check("        ", f, ir.types);
        out += "        // SAFETY: outPtr is a valid pointer per ABI contract.\n";
        if (f.ret->is(SpecialType::StringView)) {
            out += fmt::format("        unsafe {{ Marshal.StructureToPtr(KeepString(ref {}, result), outPtr, false); }}\n",
                               result_slot(b, f.name));
        } else if (f.ret->is(SpecialType::Buffer)) {
            out += fmt::format("        unsafe {{ Marshal.StructureToPtr(KeepBytes(ref {}, result), outPtr, false); }}\n",
                               result_slot(b, f.name));
        } else if (holds_no_data(*f.ret)) {
            // C gives a result without data no room, and marshalling the C#
            // value would write a byte past the caller's slot.
            out += "        _ = result;\n";
        } else {
            out += "        unsafe { Marshal.StructureToPtr(result, outPtr, false); }\n";
        }
    }
    out += "        *outErr = new AbiError { Code = (uint)AbiErrorCode.Ok };\n";
    // A declared record or enum named Exception would take the catch clause's
    // type in this namespace.
    out += csharp_declares_type(ir, "Exception") ? "    } catch (global::System.Exception ex) {\n"
                                                 : "    } catch (Exception ex) {\n";
    out += R"(        var msg = StringViewHelper.StaticMessage(ex.Message);
        *outErr = new AbiError { Code = (uint)AbiErrorCode.Panic, Message = msg };
    }
}

)";
}

// Copies the bytes a host function returned into pinned memory kept in
// `slot`, and returns the view over them that the thunk writes for the guest.
constexpr std::string_view keep_helpers = R"(private static IntPtr Keep(ref byte[]? slot, byte[] bytes) {
    var kept = GC.AllocateArray<byte>(bytes.Length, pinned: true);
    bytes.CopyTo(kept, 0);
    slot = kept;
    return kept.Length == 0 ? IntPtr.Zero : Marshal.UnsafeAddrOfPinnedArrayElement(kept, 0);
}

private static StringView KeepString(ref byte[]? slot, string? text) {
    var bytes = System.Text.Encoding.UTF8.GetBytes(text ?? string.Empty);
    return new StringView { Ptr = Keep(ref slot, bytes), Len = (nuint)bytes.Length };
}

private static Quillmar.Abi.Buffer KeepBytes(ref byte[]? slot, byte[]? bytes) {
    bytes ??= Array.Empty<byte>();
    return new Quillmar.Abi.Buffer { Ptr = Keep(ref slot, bytes), Len = (nuint)bytes.Length, Cap = (nuint)bytes.Length };
}

)";

void write_identity_lines(std::string& out, const IrHostContract& c) {
    out += fmt::format("        ContractId = 0x{:016x}UL,\n", c.id);
    out += fmt::format("        ContractVersion = new Quillmar.Abi.Version {{ Major = {}u, Minor = {}u, Patch = {}u }},\n",
                       c.version.major, c.version.minor, c.version.patch);
    out += fmt::format("        Singleton = {},\n", c.singleton ? "true" : "false");
}

void write_stub_lines(std::string& out, std::string_view b) {
    out += fmt::format(
        "        CreateInstance = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, IntPtr, HostContractInstance*, "
        "void>)&{}_create_instance_stub,\n",
        b);
    out += fmt::format(
        "        DestroyInstance = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, HostContractInstance, "
        "void>)&{}_destroy_instance_stub,\n",
        b);
}

}  // namespace

std::string write_csharp_host_manifest(const Ir& ir) {
    std::string out =
        "# THIS FILE IS AUTO-GENERATED BY quillmarc. DO NOT EDIT.\n"
        "# Re-generate with: quillmarc generate --api api.toml --lang csharp --out <dir>\n\n";
    for (const IrContract& c : ir.plugin_contracts) {
        out += fmt::format("[[plugin_contract]]\nname = \"{}\"\nversion = \"{}.{}.{}\"\n\n", c.name, c.version.major,
                           c.version.minor, c.version.patch);
    }
    return out;
}

std::string write_csharp_host_contracts(const Ir& ir) {
    std::string out(csharp_api_header);
    out += "using Quillmar.Host;\nusing Quillmar.Abi;\nusing System;\n\nnamespace Quillmar.Generated;\n\n";
    for (const IrHostContract& c : ir.host_contracts) {
        out += fmt::format(
            "/// <summary>\n/// Host interface for contract `{}` (id=0x{:016x})\n/// Hosts implement this interface to "
            "provide functionality to plugins.\n/// </summary>\n",
            c.name, c.id);
        const std::string i = csharp_host_interface_name(c.name);
        out += fmt::format("public interface {} {{\n", i);
        const std::vector<std::string> methods = csharp_interface_method_names(c.functions);
        for (const IrFunction& f : c.functions) {
            out += fmt::format("    {} {}({});\n", csharp_host_return_type(f), methods[csharp_position(c.functions, f)],
                               csharp_host_params(csharp_rename_keyword_params(f).params));
        }
        out += "}\n\n";
    }
    for (const IrHostContract& c : ir.host_contracts) {
        out += fmt::format(
            "/// <summary>\n/// Contract ID constant for `{0}` (FNV-1a of \"host_contract:{0}@{1}\")\n/// </summary>\n",
            c.name, c.version.major);
        out += fmt::format("public static class {}Constants {{\n", csharp_host_interface_stem(c.name));
        out += fmt::format("    public const ulong {} = 0x{:016x}UL;\n", csharp_host_id_const(c.name), c.id);
        out += "}\n\n";
    }
    return out;
}

void csharp_interface_factory(std::string& out, const IrHostContract& c, const Ir& ir) {
    const std::string i = csharp_host_interface_name(c.name);
    const std::string k = csharp_host_interface_stem(c.name);
    const std::string b = csharp_stub_base(c.name);
    const std::string state = fmt::format("{}HostState", k);
    const std::vector<std::string> methods = csharp_interface_method_names(c.functions);
    const std::vector<std::string> stems = csharp_args_record_stems(k, c.functions, ir);
    for (const IrFunction& f : c.functions) write_thunk(out, k, b, methods[csharp_position(c.functions, f)], stems[csharp_position(c.functions, f)], f, ir);

    out += fmt::format("private sealed class {} {{ public {} Impl = default!; public GCHandle FunctionsHandle; }}\n\n",
                       state, i);

    out += csharp_unmanaged_attribute;
    out += fmt::format(
        "private static unsafe void {}_create_instance_stub(IntPtr self, IntPtr args, HostContractInstance* outInstance) "
        "{{\n",
        b);
    out += R"(    _ = args;
    if (outInstance == null) return;
    var userData = ((HostContractInterface*)self)->UserData;
    *outInstance = new HostContractInstance { Data = userData };
}

)";
    out += csharp_unmanaged_attribute;
    out += fmt::format("private static void {}_destroy_instance_stub(IntPtr self, HostContractInstance instance) {{\n", b);
    out += "    _ = self; _ = instance;\n}\n\n";

    out += fmt::format("/// <summary>\n/// Create a host contract interface for `{}` with NATIVE dispatch.\n/// </summary>\n",
                       c.name);
    out += R"(/// <remarks>
/// Takes a reference to the implementation and creates an interface.
/// The implementation must implement the interface.
/// </remarks>
)";
    out += fmt::format("public static unsafe HostContractInterface Create{}Interface<T>(T impl) where T: {} {{\n", k, i);
    out += fmt::format("    var functions = new IntPtr[{}] {{\n", c.functions.size());
    for (const IrFunction& f : c.functions) {
        out += fmt::format("        (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, IntPtr, IntPtr, AbiError*, void>)&{}_{}_thunk,\n",
                           b, f.name);
    }
    out += "    };\n\n";
    out += "    var functionsHandle = GCHandle.Alloc(functions, GCHandleType.Pinned);\n";
    out += fmt::format("    var state = new {} {{ Impl = impl, FunctionsHandle = functionsHandle }};\n", state);
    out += "    var stateHandle = GCHandle.Alloc(state);\n\n";
    out += "    return new HostContractInterface {\n";
    write_identity_lines(out, c);
    out += "        DispatchType = DispatchType.Native,\n";
    out += "        Runtime = IntPtr.Zero,\n";
    out += R"(        // UserData carries the GCHandle token of this registration's state; the
        // create-instance stub copies it into each instance's Data, and every
        // thunk recovers the implementation from it, so nothing lives in statics.
        UserData = GCHandle.ToIntPtr(stateHandle),
)";
    write_stub_lines(out, b);
    out += "        Dispatch = new DispatchMechanisms {\n";
    out += "            Native = new NativeDispatch {\n";
    out += fmt::format("                FunctionCount = {}u,\n", c.functions.size());
    out += R"(                Functions = functionsHandle.AddrOfPinnedObject(),
            },
        },
    };
}

)";

    out += fmt::format("/// <summary>\n/// Create a host contract interface for `{}` with VM dispatch.\n/// </summary>\n",
                       c.name);
    out += R"(/// <remarks>
/// Used when the host implementation is in a VM language (Python, Lua, JS).
/// `dispatchFn` is a `delegate* unmanaged[Cdecl]<...>` cast to IntPtr.
/// </remarks>
)";
    out += fmt::format("public static unsafe HostContractInterface Create{}InterfaceVm(\n", k);
    out += "    IntPtr loaderData,\n    IntPtr dispatchFn\n) {\n    return new HostContractInterface {\n";
    write_identity_lines(out, c);
    out += "        DispatchType = DispatchType.VirtualMachine,\n";
    out += "        Runtime = IntPtr.Zero,\n";
    out += "        UserData = loaderData,  // registrant-owned VM bridge data\n";
    write_stub_lines(out, b);
    out += R"(        Dispatch = new DispatchMechanisms {
            Vm = new VmDispatch {
                Call = dispatchFn,
                LoaderData = new VmLoaderData { Data = loaderData },
            },
        },
    };
}

)";
}

std::string write_csharp_interface_factories(const Ir& ir) {
    std::string out(csharp_api_header);
    out += "using Quillmar.Host;\nusing Quillmar.Abi;\nusing System;\nusing System.Runtime.CompilerServices;\n"
           "using System.Runtime.InteropServices;\n\n";
    out += "namespace Quillmar.Generated;\n\npublic static class InterfaceFactories {\n";
    bool bytes = false;
    for (const IrHostContract& c : ir.host_contracts) {
        for (const IrFunction& f : c.functions) bytes = bytes || returns_bytes(f);
    }
    if (bytes) out += keep_helpers;
    std::vector<const IrFunction*> functions;
    for (const IrHostContract& c : ir.host_contracts) {
        for (const IrFunction& f : c.functions) functions.push_back(&f);
    }
    out += csharp_null_view_helpers("", functions, ir.types);
    for (const IrHostContract& c : ir.host_contracts) csharp_interface_factory(out, c, ir);
    out += "}\n";
    return out;
}

GenerateResult csharp_generate_host(const Ir& ir, std::vector<GeneratedFile>& out) {
    const ZeroSizedScope zero_sized(ir);
    const std::size_t first = out.size();
    out.push_back({"host/Types.cs", write_csharp_host_types(ir), false});
    out.push_back({"host/Callers.cs", write_csharp_host_callers(ir), false});
    out.push_back({"host/manifest.toml", write_csharp_host_manifest(ir), true});
    if (!ir.host_contracts.empty()) {
        out.push_back({"host/Contracts.cs", write_csharp_host_contracts(ir), false});
        out.push_back({"host/InterfaceFactories.cs", write_csharp_interface_factories(ir), false});
    }
    csharp_open_nullable_context(out, first);
    return {};
}

}  // namespace quill
