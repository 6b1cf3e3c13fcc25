// guest/PeerCallers.cs: per peer contract (a plug-in contract another bundle
// implements and this bundle depends on) a class that resolves the peer once
// through the host, then dispatches directly through the cached interface,
// re-resolving when the registry's revision changes.
#include <fmt/format.h>

#include "generators/csharp/csharp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

const std::vector<std::string_view> peer_members = {"Resolve", "IsValid", "Dispose", "LiveRevision", "Revalidate"};

void write_fields_and_constructor(std::string& out, std::string_view peer, bool arena) {
    out += R"(    /// <summary>The peer's resolved interface.</summary>
    private GuestContractInterface* _interface;
    /// <summary>The instance created on the peer's interface.</summary>
    private GuestContractInstance _instance;
    /// <summary>The host this peer was resolved through.</summary>
    private HostApi* _host;
    private bool _disposed;
    /// <summary>Retained to re-resolve after a hot reload or to report a gone peer.</summary>
    private readonly GuestContractHandle _handle;
    /// <summary>Fetched once through HostApi.RevisionCounter and read directly before each dispatch.</summary>
    private readonly IntPtr _revisionPtr;
    /// <summary>The registry revision seen at resolution.</summary>
    private ulong _cachedRevision;
)";
    if (arena) {
        out += R"(    /// <summary>C-heap backing buffer of the call arena, never on the managed heap.</summary>
    private readonly byte* _arenaBuf;
    /// <summary>Per-call bump arena over `_arenaBuf`, reset at each arena-backed call.</summary>
    private CallArena _arena;
)";
    }
    out += "\n";
    out += fmt::format(
        "    private {}(GuestContractInterface* iface, GuestContractInstance inst, HostApi* host, GuestContractHandle "
        "handle, IntPtr revisionPtr, ulong cachedRevision) {{\n",
        peer);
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

void write_resolve(std::string& out, std::string_view peer, const IrContract& c, std::uint32_t min_major) {
    out += R"(    /// <summary>
    /// Resolves the peer contract and creates a caller instance. hostPtr is the HostApi pointer
    /// the author factory received (there is no process-wide host storage). Returns null when
    /// hostPtr is null or the contract cannot be found or resolved.
    /// </summary>
)";
    out += fmt::format("    public static {}? Resolve(IntPtr hostPtr) {{\n", peer);
    out += "        if (hostPtr == IntPtr.Zero) { return null; }\n";
    out += "        var host = (HostApi*)hostPtr;\n";
    out += fmt::format("        // FindGuestContract: find contract 0x{:016x}UL, min major = {}u\n", c.id, min_major);
    out += "        var findFn = (delegate* unmanaged[Cdecl]<IntPtr, ulong, uint, GuestContractHandle>)host->FindGuestContract;\n";
    out += fmt::format("        GuestContractHandle handle = findFn(hostPtr, 0x{:016x}UL, {}u);\n", c.id, min_major);
    out += R"(        var resolveFn = (delegate* unmanaged[Cdecl]<IntPtr, GuestContractHandle, GuestContractInterface*>)host->ResolveGuestContract;
        GuestContractInterface* iface = resolveFn(hostPtr, handle);
        if (iface == null) { return null; }
        var createFn = (delegate* unmanaged[Cdecl]<IntPtr, GuestContractInterface*, void*, GuestContractInstance*, void>)host->CreateGuestInstance;
        GuestContractInstance inst = default;
        createFn(hostPtr, iface, null, &inst);
        var revisionFn = (delegate* unmanaged[Cdecl]<IntPtr, IntPtr>)host->RevisionCounter;
        IntPtr revisionPtr = revisionFn(hostPtr);
        ulong cachedRevision = revisionPtr == IntPtr.Zero
            ? 0UL
            : System.Threading.Volatile.Read(ref System.Runtime.CompilerServices.Unsafe.AsRef<ulong>((void*)revisionPtr));
)";
    out += fmt::format("        return new {}(iface, inst, host, handle, revisionPtr, cachedRevision);\n", peer);
    out += "    }\n\n";
}

void write_lifecycle(std::string& out, bool arena) {
    out += R"(    /// <summary>True while not disposed and the interface is resolved.</summary>
    public bool IsValid => !_disposed && _interface != null;

    /// <summary>
    /// The registry's live revision: one acquire load through the cached pointer, no call into
    /// the runtime; the cached value (meaning unchanged) when there is no counter.
    /// </summary>
    private ulong LiveRevision() {
        if (_revisionPtr == IntPtr.Zero) { return _cachedRevision; }
        return System.Threading.Volatile.Read(ref System.Runtime.CompilerServices.Unsafe.AsRef<ulong>((void*)_revisionPtr));
    }

    /// <summary>
    /// Re-resolves the peer after the registry changed. A hot reload leaves the handle
    /// resolving to the new interface, on which a fresh instance is created; an unload
    /// makes it resolve to null, and false is returned. The old instance is abandoned,
    /// never destroyed: its interface and guest-side state have already been reclaimed.
    /// </summary>
    private bool Revalidate() {
        if (_host == null) { return false; }
        var resolveFn = (delegate* unmanaged[Cdecl]<IntPtr, GuestContractHandle, GuestContractInterface*>)_host->ResolveGuestContract;
        GuestContractInterface* iface = resolveFn((IntPtr)_host, _handle);
        if (iface == null) { return false; }
        var createFn = (delegate* unmanaged[Cdecl]<IntPtr, GuestContractInterface*, void*, GuestContractInstance*, void>)_host->CreateGuestInstance;
        GuestContractInstance inst = default;
        createFn((IntPtr)_host, iface, null, &inst);
        _interface = iface;
        _instance = inst;
        _cachedRevision = LiveRevision();
        return true;
    }

    /// <summary>Dispose pattern — calls destroy_guest_instance and frees arena memory.</summary>
    public void Dispose() {
        if (!_disposed) {
            // A changed registry means the cached interface and instance are
            // stale: the reload or unload has already reclaimed them, and
            // destroying the instance again would touch freed memory, so the
            // destroy is skipped.
            if (LiveRevision() == _cachedRevision) {
                ((delegate* unmanaged[Cdecl]<IntPtr, GuestContractInterface*, GuestContractInstance, void>)_host->DestroyGuestInstance)((IntPtr)_host, _interface, _instance);
                _instance.Data = nint.Zero;
            }
)";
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

void write_method(std::string& out, std::string_view peer, std::string_view cls, const IrFunction& original) {
    const IrFunction f = csharp_rename_clashing_params(original, csharp_caller_locals());
    const bool variable = returns_variable_size(f);
    const std::string r = csharp_return_type(f);
    if (variable) {
        out += "    /// <summary>Returns a value borrowing this peer's arena; it stays valid\n";
        out += "    /// until the next arena-backed call on this peer.</summary>\n";
    }
    out += fmt::format("    public {} {}({}) {{\n", r, csharp_caller_method_name(f, peer_members), csharp_caller_params(cls, f));
    out += "        if (_disposed) {\n";
    out += fmt::format("            throw new ObjectDisposedException(nameof({}));\n", peer);
    out += "        }\n\n";
    out += "        if (LiveRevision() != _cachedRevision && !Revalidate()) {\n";
    out += "            throw new InvalidOperationException(\"peer not found after reload\");\n";
    out += "        }\n\n";
    if (variable) {
        out += R"(        // Rewind the arena at call start: retained overflow blocks and the
        // primary region become available again, invalidating prior views.
        fixed (CallArena* arenaResetPtr = &_arena) {
            CallArenaOps.Reset(arenaResetPtr);
        }
)";
    }
    out += csharp_caller_args_block(cls, f);
    if (f.ret) {
        out += fmt::format("            {} result = default;\n", r);
        out += "            nint outPtr = (nint)(&result);\n";
    } else {
        out += "            nint outPtr = nint.Zero;\n";
    }
    out += "            AbiError err = default;\n";
    out += "            switch (_interface->DispatchType) {\n";
    out += "                case DispatchType.Native: {\n";
    out += fmt::format("                    if ({}u >= _interface->Dispatch.Native.FunctionCount) {{\n", f.index);
    out += "                        throw new InvalidOperationException(\"function not available\");\n";
    out += "                    }\n";
    out += "                    nint funcsArray = _interface->Dispatch.Native.Functions;\n";
    out += fmt::format("                    nint funcPtr = ((nint*)funcsArray)[{}];\n", f.index);
    out += R"(                    var dispatch = (delegate* unmanaged[Cdecl]<GuestContractInstance, nint, nint, AbiError*, void>)funcPtr;
                    dispatch(_instance, argsPtr, outPtr, &err);
                    break;
                }
                case DispatchType.VirtualMachine: {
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
                    throw new InvalidOperationException("unknown dispatch type");
            }
            if (err.Code != (uint)AbiErrorCode.Ok) {
                throw new InvalidOperationException($"peer call failed: code={err.Code}");
            }
)";
    if (f.ret) out += "            return result;\n";
    out += "        }\n    }\n\n";
}

void write_peer_class(std::string& out, const Ir& ir, const IrContract& c) {
    const std::string cls = csharp_contract_class_name(c.name);
    const std::string peer = fmt::format("{}Peer", cls);
    const bool arena = contract_needs_arena(c);
    out += fmt::format(
        "/// <summary>\n/// Guest-side peer caller for contract `{}` (id=0x{:016x}).\n/// Dispatches directly through the "
        "cached interface (no host-mediated round-trip);\n/// the host pointer is passed explicitly to Resolve(hostPtr) "
        "by the caller.\n/// Returns raw ABI types — do not convert StringView/Buffer to managed strings.\n/// "
        "</summary>\n",
        c.name, c.id);
    out += fmt::format("public sealed unsafe class {} : IDisposable {{\n", peer);
    write_fields_and_constructor(out, peer, arena);
    write_resolve(out, peer, c, dependency_min_major(ir, c.id));
    write_lifecycle(out, arena);
    for (const IrFunction& f : c.functions) write_method(out, peer, cls, f);
    out += "}\n\n";
}

}  // namespace

std::string write_csharp_peer_callers(const Ir& ir, const std::vector<const IrContract*>& peers) {
    std::string out(csharp_api_header);
    out += "using Quillmar.Guest;\nusing Quillmar.Abi;\nusing System;\nusing System.Runtime.CompilerServices;\n"
           "using System.Runtime.InteropServices;\n\n";
    out += "namespace Quillmar.Generated;\n\n";
    bool any_arena = false;
    for (const IrContract* c : peers) any_arena = any_arena || contract_needs_arena(*c);
    if (any_arena) csharp_call_arena_ops(out);
    for (const IrContract* c : peers) write_peer_class(out, ir, *c);
    return out;
}

}  // namespace quill
