// The members a caller class has in common, whether it lives on the host
// (host/Callers.cs) or in a guest calling a peer bundle (guest/PeerCallers.cs):
// the constructor over a resolved interface and instance, the live-revision
// read, the arena release at the end of Dispose, and one dispatching method
// per contract function. Both callers hold the same fields and dispatch
// through the same interface layout; only names and messages differ.
#include <iterator>

#include <fmt/format.h>

#include "generators/csharp/csharp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

const std::vector<std::string_view>& csharp_caller_locals() { return csharp_fixed_names_of(CSharpName::CallerLocal); }

namespace {

std::string not_called(const CSharpCallerText& text, std::string_view code, std::string_view message) {
    return fmt::format(fmt::runtime(text.not_called), code, message) + "\n";
}

}  // namespace

std::string csharp_caller_args_block(std::string_view contract_class, std::string_view record_stem, const IrFunction& f) {
    // A ref parameter may live on the managed heap, so its address is taken
    // inside a fixed statement that pins it for the whole dispatch; that
    // statement is the method's inner block.
    if (f.params.size() >= 2) {
        return fmt::format(
            "        fixed ({}{}Args* argsRef = &args) {{\n            nint argsPtr = (nint)argsRef;\n", contract_class,
            record_stem);
    }
    if (f.params.empty()) return "        {\n            nint argsPtr = nint.Zero;\n";
    const IrParam& p = f.params.front();
    const std::string t = csharp_abi_type(p.ty);
    if (p.ty.is_named()) {
        return fmt::format("        fixed ({}* argsRef = &{}) {{\n            nint argsPtr = (nint)argsRef;\n", t, p.name);
    }
    return fmt::format("        {{\n            {0} {1}_arg = {1};\n            nint argsPtr = (nint)(&{1}_arg);\n", t,
                       p.name);
}

void csharp_caller_constructor(std::string& out, std::string_view caller_class, bool arena) {
    out += fmt::format(
        "    private {}(GuestContractInterface* iface, GuestContractInstance inst, HostApi* host, GuestContractHandle "
        "handle, IntPtr revisionPtr, ulong cachedRevision) {{\n",
        caller_class);
    out += R"(        _interface = iface;
        _instance = inst;
        _host = host;
        _disposed = false;
        _handle = handle;
        _revisionPtr = revisionPtr;
        _cachedRevision = cachedRevision;
)";
    if (arena) {
        out += R"(        // C-heap allocation: cross-boundary arena data must not live on the managed heap.
        _arenaBuf = (byte*)NativeMemory.Alloc(CallArenaOps.CALL_ARENA_BUF_LEN);
        _arena = CallArenaOps.New(_arenaBuf, CallArenaOps.CALL_ARENA_BUF_LEN, (IntPtr)host);
)";
    }
    out += "    }\n\n";
}

void csharp_caller_read_revision(std::string& out, std::string_view host_type, std::string_view host_arg) {
    out += fmt::format("        var revisionFn = (delegate* unmanaged[Cdecl]<{}, IntPtr>)host->RevisionCounter;\n", host_type);
    out += fmt::format("        IntPtr revisionPtr = revisionFn({});\n", host_arg);
    out += R"(        ulong cachedRevision = revisionPtr == IntPtr.Zero
            ? 0UL
            : System.Threading.Volatile.Read(ref System.Runtime.CompilerServices.Unsafe.AsRef<ulong>((void*)revisionPtr));
)";
}

void csharp_caller_create_instance(std::string& out, std::string_view caller_class, std::string_view host_type,
                                   std::string_view host_arg) {
    out += fmt::format(
        "        var createFn = (delegate* unmanaged[Cdecl]<{}, GuestContractInterface*, void*, GuestContractInstance*, "
        "void>)host->CreateGuestInstance;\n",
        host_type);
    out += "        GuestContractInstance inst = default;\n";
    out += fmt::format("        createFn({}, iface, null, &inst);\n", host_arg);
    out += fmt::format("        return new {}(iface, inst, host, handle, revisionPtr, cachedRevision);\n", caller_class);
    out += "    }\n\n";
}

void csharp_caller_live_revision(std::string& out) {
    out += R"(    /// <summary>
    /// The registry's live revision: one acquire load through the cached pointer, no call into the runtime; the cached value (meaning unchanged) when there is no counter.
    /// </summary>
    private ulong LiveRevision() {
        if (_revisionPtr == IntPtr.Zero) { return _cachedRevision; }
        return System.Threading.Volatile.Read(ref System.Runtime.CompilerServices.Unsafe.AsRef<ulong>((void*)_revisionPtr));
    }

)";
}

void csharp_caller_dispose_end(std::string& out, bool arena) {
    if (arena) {
        out += R"(            // Free all retained overflow blocks, then the C-heap buffer.
            fixed (CallArena* arenaPtr = &_arena) {
                CallArenaOps.FreeAll(arenaPtr);
            }
            NativeMemory.Free(_arenaBuf);
)";
    }
    out += "            _disposed = true;\n        }\n    }\n\n";
}

std::vector<std::string> csharp_caller_method_names(const std::vector<IrFunction>& functions,
                                                    std::string_view caller_class,
                                                    const std::vector<std::string_view>& own) {
    // A parameterless method named like one inherited from object hides it;
    // a Finalize of any kind stands for a destructor. A method named like a
    // type or namespace that the caller bodies name unqualified would hide
    // it inside the class (`IntPtr.Zero` read as a method group).
    std::vector<std::string_view> members = own;
    members.push_back(caller_class);
    members.push_back("Finalize");
    members.insert(members.end(), csharp_body_type_names().begin(), csharp_body_type_names().end());
    return csharp_method_names(functions, members, {"ToString", "GetHashCode", "GetType", "MemberwiseClone"});
}

void csharp_caller_method(std::string& out, const CSharpCallerText& text, std::string_view contract_class,
                          std::string_view caller_class, std::string_view method, std::string_view record_stem,
                          const IrFunction& original, const std::vector<IrTypeDef>& types) {
    const IrFunction f = csharp_rename_clashing_params(original, csharp_caller_locals());
    const bool variable = returns_variable_size(f);
    const std::string r = csharp_return_type(f);
    // Only a view in the result points into the arena, and only through a
    // virtual machine: a native plug-in hands back a view of its own memory.
    // A record of numbers or an enum is copied out whole.
    if (returns_view(f, types)) {
        out += fmt::format("    /// <summary>Through a virtual machine the result borrows this {}'s arena\n", text.owner);
        out += fmt::format("    /// and stays valid until the next arena-backed call on this {}; natively\n", text.owner);
        out += "    /// it points at what the plug-in keeps.</summary>\n";
    }
    out += fmt::format("    public {} {}({}) {{\n", r, method, csharp_caller_params(contract_class, record_stem, f));
    out += "        if (_disposed) {\n";
    out += fmt::format("            throw new ObjectDisposedException(nameof({}));\n", caller_class);
    out += "        }\n\n";
    out += "        if (LiveRevision() != _cachedRevision && !Revalidate()) {\n";
    out += "            " + not_called(text, "NotFound", text.not_found);
    out += "        }\n\n";
    if (variable) {
        out += text.rewind_comment;
        out += R"(        fixed (CallArena* arenaResetPtr = &_arena) {
            CallArenaOps.Reset(arenaResetPtr);
        }
)";
    }
    out += csharp_caller_args_block(contract_class, record_stem, f);
    if (f.ret) {
        out += fmt::format("            {} result = default;\n", r);
        out += "            nint outPtr = (nint)(&result);\n";
    } else {
        out += "            nint outPtr = nint.Zero;\n";
    }
    out += R"(            AbiError err = default;
            switch (_interface->DispatchType) {
                case DispatchType.Native: {
)";
    // A null entry, or a null VM entry point, is as unavailable as a function
    // beyond the table.
    out += fmt::format("                    if ({0}u >= _interface->Dispatch.Native.FunctionCount || "
                       "((nint*)_interface->Dispatch.Native.Functions)[{0}] == nint.Zero) {{\n",
                       f.index);
    out += "                        " + not_called(text, "FunctionNotAvailable", "function not available");
    out += "                    }\n";
    out += "                    nint funcsArray = _interface->Dispatch.Native.Functions;\n";
    out += fmt::format("                    nint funcPtr = ((nint*)funcsArray)[{}];\n", f.index);
    out += R"(                    var dispatch = (delegate* unmanaged[Cdecl]<GuestContractInstance, nint, nint, AbiError*, void>)funcPtr;
                    dispatch(_instance, argsPtr, outPtr, &err);
                    break;
                }
                case DispatchType.VirtualMachine: {
                    if (_interface->Dispatch.Vm.Call == nint.Zero) {
)";
    out += "                        " + not_called(text, "FunctionNotAvailable", "function not available");
    out += R"(                    }
                    var vmFn = (delegate* unmanaged[Cdecl]<VmLoaderData, GuestContractInstance, uint, nint, nint, CallArena*, AbiError*, void>)_interface->Dispatch.Vm.Call;
)";
    if (variable) {
        out += "                    fixed (CallArena* arenaPtr = &_arena) {\n";
        out += fmt::format(
            "                        vmFn(_interface->Dispatch.Vm.LoaderData, _instance, {}u, argsPtr, outPtr, arenaPtr, "
            "&err);\n",
            f.index);
        out += "                    }\n";
    } else {
        out += fmt::format(
            "                    vmFn(_interface->Dispatch.Vm.LoaderData, _instance, {}u, argsPtr, outPtr, "
            "(CallArena*)null, &err);\n",
            f.index);
    }
    out += R"(                    break;
                }
                default:
)";
    out += "                    " + not_called(text, "Generic", "unknown dispatch type");
    out += R"(            }
            if (err.Code != (uint)AbiErrorCode.Ok) {
)";
    out += text.call_failed;
    out += "            }\n";
    if (f.ret) out += "            return result;\n";
    out += "        }\n    }\n\n";
}

}  // namespace quill
