// host/Callers.cs: per plug-in contract a constants class and a disposable
// caller that resolves the contract through the runtime, keeps one guest
// instance, and dispatches each function natively or through the
// virtual-machine bridge, re-resolving after a hot reload.
#include <fmt/format.h>

#include "generators/csharp/csharp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

constexpr std::string_view create_expression =
    "((delegate* unmanaged[Cdecl]<HostApi*, GuestContractInterface*, void*, GuestContractInstance*, void>)"
    "_host->CreateGuestInstance)";
constexpr std::string_view destroy_expression =
    "((delegate* unmanaged[Cdecl]<HostApi*, GuestContractInterface*, GuestContractInstance, void>)"
    "_host->DestroyGuestInstance)";

// The members a contract function's method must not shadow.
const std::vector<std::string_view> caller_members = {"Create", "IsValid", "Reset", "Dispose", "LiveRevision",
                                                      "Revalidate"};

void write_constants_class(std::string& out, const IrContract& c, std::string_view cls, std::string_view s) {
    out += fmt::format("public static class {}Constants {{\n", cls);
    out += fmt::format("    public const ulong {}_CONTRACT_ID = 0x{:016x}UL;\n", s, c.id);
    out += fmt::format("    public const uint {}_FUNCTION_COUNT = {}u;\n", s, c.functions.size());
    out += "}\n\n";
}

void write_fields(std::string& out, bool arena) {
    out += R"(    private GuestContractInterface* _interface;
    private GuestContractInstance _instance;
    private readonly HostApi* _host;
    private bool _disposed;
    /// <summary>
    /// Retained so the cache can re-resolve after a hot reload or report a gone contract.
    /// </summary>
    private readonly GuestContractHandle _handle;
    /// <summary>
    /// The runtime's registry revision counter, fetched once through HostApi.RevisionCounter and
    /// polled before each dispatch with one atomic load; IntPtr.Zero when there is no runtime.
    /// </summary>
    private readonly IntPtr _revisionPtr;
    /// <summary>
    /// Revision read when the interface was resolved; compared before each dispatch to detect
    /// a reload or an unload.
    /// </summary>
    private ulong _cachedRevision;
)";
    if (arena) {
        out += R"(    /// <summary>Unmanaged backing buffer of the call arena; cross-boundary arena data
    /// never lives on the managed heap.</summary>
    private readonly byte* _arenaBuf;
    /// <summary>Per-call bump arena over `_arenaBuf`, reset at each arena-backed call.</summary>
    private CallArena _arena;
)";
    }
    out += "\n";
}

void write_constructor(std::string& out, std::string_view cc, bool arena) {
    out += fmt::format(
        "    private {}(GuestContractInterface* iface, GuestContractInstance inst, HostApi* host, GuestContractHandle "
        "handle, IntPtr revisionPtr, ulong cachedRevision) {{\n",
        cc);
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

void write_create(std::string& out, std::string_view cc, std::string_view cls, std::string_view s) {
    out += "    /// <summary>Factory method - resolves contract and creates instance.</summary>\n";
    out += fmt::format("    public static {}? Create(Runtime rt) {{\n", cc);
    out += fmt::format("        var handle = rt.FindGuestContract({}Constants.{}_CONTRACT_ID, 0);\n", cls, s);
    out += R"(        var host = (HostApi*)rt.HostHandle;
        var iface = (GuestContractInterface*)rt.ResolveGuestContract(handle);
        if (iface == null) { return null; }
        var createFn = (delegate* unmanaged[Cdecl]<HostApi*, GuestContractInterface*, void*, GuestContractInstance*, void>)host->CreateGuestInstance;
        GuestContractInstance inst = default;
        createFn(host, iface, null, &inst);
        var revisionFn = (delegate* unmanaged[Cdecl]<HostApi*, IntPtr>)host->RevisionCounter;
        IntPtr revisionPtr = revisionFn(host);
        ulong cachedRevision = revisionPtr == IntPtr.Zero
            ? 0UL
            : System.Threading.Volatile.Read(ref System.Runtime.CompilerServices.Unsafe.AsRef<ulong>((void*)revisionPtr));
)";
    out += fmt::format("        return new {}(iface, inst, host, handle, revisionPtr, cachedRevision);\n", cc);
    out += "    }\n\n";
}

void write_lifecycle(std::string& out, bool arena) {
    out += R"(    /// <summary>Check if this caller holds a resolved contract interface.</summary>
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
    /// Re-resolves the contract after the registry changed. After a hot reload the retained
    /// handle resolves to the new interface and a fresh instance is created on it; after an
    /// unload it resolves to null and false is returned. The old instance is abandoned, never
    /// destroyed: its interface and guest-side state have already been reclaimed.
    /// </summary>
    private bool Revalidate() {
        if (_host == null) { return false; }
        var resolveFn = (delegate* unmanaged[Cdecl]<HostApi*, GuestContractHandle, GuestContractInterface*>)_host->ResolveGuestContract;
        GuestContractInterface* iface = resolveFn(_host, _handle);
        if (iface == null) { return false; }
        GuestContractInstance inst = default;
)";
    out += fmt::format("        {}(_host, iface, null, &inst);\n", create_expression);
    out += R"(        _interface = iface;
        _instance = inst;
        _cachedRevision = LiveRevision();
        return true;
    }

    /// <summary>Reset instance - destroy existing and create new.</summary>
    public void Reset() {
        // A changed registry means the cached interface and instance are stale:
        // their memory was reclaimed by the reload or unload. Revalidate builds
        // a fresh instance on the current interface; destroying the stale one
        // here would be unsafe.
        if (LiveRevision() != _cachedRevision) {
            Revalidate();
            return;
        }
        if (!_disposed) {
)";
    out += fmt::format("            {}(_host, _interface, _instance);\n", destroy_expression);
    out += "        }\n";
    out += "        GuestContractInstance newInst = default;\n";
    out += fmt::format("        {}(_host, _interface, null, &newInst);\n", create_expression);
    out += R"(        _instance = newInst;
    }

    /// <summary>Dispose pattern - calls destroy_instance on cleanup.</summary>
    public void Dispose() {
        if (!_disposed) {
            // When the registry changed since the interface was resolved, the
            // reload or unload has already reclaimed the instance together
            // with its interface: destroying it again would touch freed
            // memory, so the destroy is skipped.
            if (LiveRevision() == _cachedRevision) {
)";
    out += fmt::format("                {}(_host, _interface, _instance);\n", destroy_expression);
    out += "                _instance.Data = nint.Zero;\n";
    out += "            }\n";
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

void write_caller_method(std::string& out, std::string_view cls, std::string_view cc, const IrFunction& original) {
    const IrFunction f = csharp_rename_clashing_params(original, csharp_caller_locals());
    const bool variable = returns_variable_size(f);
    const std::string r = csharp_return_type(f);
    if (variable) {
        out += "    /// <summary>Returns a value borrowing this caller's arena; it stays valid\n";
        out += "    /// until the next arena-backed call on this caller.</summary>\n";
    }
    out += fmt::format("    public {} {}({}) {{\n", r, csharp_caller_method_name(f, caller_members),
                       csharp_caller_params(cls, f));
    out += "        if (_disposed) {\n";
    out += fmt::format("            throw new ObjectDisposedException(nameof({}));\n", cc);
    out += "        }\n\n";
    out += "        if (LiveRevision() != _cachedRevision && !Revalidate()) {\n";
    out += "            throw new InvalidOperationException(\"contract not found after reload\");\n";
    out += "        }\n\n";
    if (variable) {
        out += R"(        // Rewind the arena at call start: retained overflow blocks and the primary
        // region become available again, invalidating prior views.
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
    out += R"(            AbiError err = default;
            switch (_interface->DispatchType) {
                case DispatchType.Native: {
)";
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
                throw new InvalidOperationException($"plugin call failed: code={err.Code}");
            }
)";
    if (f.ret) out += "            return result;\n";
    out += "        }\n    }\n\n";
}

void write_caller_class(std::string& out, const IrContract& c, std::string_view cls) {
    const std::string cc = fmt::format("{}Caller", cls);
    const bool arena = contract_needs_arena(c);
    out += fmt::format(
        "/// <summary>\n/// Host caller for contract `{}` (id=0x{:016x})\n/// Instance-based RAII wrapper with automatic "
        "cleanup via IDisposable.\n/// </summary>\n",
        c.name, c.id);
    out += fmt::format("public sealed unsafe class {} : IDisposable {{\n", cc);
    write_fields(out, arena);
    write_constructor(out, cc, arena);
    write_create(out, cc, cls, csharp_plugin_const_stem(c.name));
    write_lifecycle(out, arena);
    for (const IrFunction& f : c.functions) write_caller_method(out, cls, cc, f);
    out += "}\n\n";
}

}  // namespace

const std::vector<std::string_view>& csharp_caller_locals() {
    static const std::vector<std::string_view> locals = {"argsPtr", "argsRef", "outPtr",        "result",  "err",
                                                         "dispatch", "funcsArray", "funcPtr", "vmFn", "arenaResetPtr",
                                                         "arenaPtr"};
    return locals;
}

std::string csharp_caller_args_block(std::string_view contract_class, const IrFunction& f) {
    // A ref parameter may live on the managed heap, so its address is taken
    // inside a fixed statement that pins it for the whole dispatch; that
    // statement is the method's inner block.
    if (f.params.size() >= 2) {
        return fmt::format(
            "        fixed ({}{}Args* argsRef = &args) {{\n            nint argsPtr = (nint)argsRef;\n", contract_class,
            csharp_pascal_case(f.name));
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

void csharp_call_arena_ops(std::string& out) {
    out += R"(/// <summary>Inline call-arena helpers (port of quillmar_abi::CallArena).</summary>
internal static unsafe class CallArenaOps {
    /// <summary>
    /// Size of each caller's inline arena buffer. Variable-size values returned by a
    /// virtual-machine dispatch are bump-allocated from it; larger outputs spill into
    /// host-allocated overflow blocks, which survive resets and are freed only by FreeAll.
    /// </summary>
    public const nuint CALL_ARENA_BUF_LEN = 512;
    /// <summary>Alignment used to free host-allocated overflow blocks.</summary>
    public static readonly nuint OVERFLOW_BLOCK_ALIGN = (nuint)IntPtr.Size;

    /// <summary>A CallArena over `buf` as primary region, with `host` for overflow blocks.</summary>
    public static CallArena New(byte* buf, nuint len, IntPtr host) {
        return new CallArena {
            Cur = (IntPtr)buf,
            End = (IntPtr)(buf + len),
            Base = (IntPtr)buf,
            Host = host,
            FirstOverflow = IntPtr.Zero,
        };
    }

    /// <summary>
    /// Rewinds the primary region and every retained overflow block. Overflow blocks are
    /// not freed: FreeAll must run before the arena is released. Pointers handed out by
    /// earlier allocations become invalid.
    /// </summary>
    public static void Reset(CallArena* arena) {
        arena->Cur = arena->Base;
        var block = arena->FirstOverflow;
        while (block != IntPtr.Zero) {
            var hdr = (ArenaOverflowBlock*)block;
            hdr->Used = (nuint)sizeof(ArenaOverflowBlock);
            block = hdr->Next;
        }
    }

    /// <summary>Frees all retained overflow blocks and clears the chain; call before
    /// releasing the backing buffer (for example in Dispose).</summary>
    public static void FreeAll(CallArena* arena) {
        var block = arena->FirstOverflow;
        while (block != IntPtr.Zero) {
            var hdr = (ArenaOverflowBlock*)block;
            var next = hdr->Next;
            var capacity = hdr->Capacity;
            if (arena->Host != IntPtr.Zero) {
                var hostApi = (HostApi*)arena->Host;
                var freeFn = (delegate* unmanaged[Cdecl]<IntPtr, IntPtr, nuint, nuint, void>)hostApi->Free;
                freeFn(arena->Host, block, capacity, OVERFLOW_BLOCK_ALIGN);
            }
            block = next;
        }
        arena->FirstOverflow = IntPtr.Zero;
    }
}

)";
}

std::string write_csharp_host_callers(const Ir& ir) {
    std::string out(csharp_api_header);
    out += "using Quillmar.Host;\nusing Quillmar.Abi;\nusing System;\nusing System.Runtime.CompilerServices;\n"
           "using System.Runtime.InteropServices;\n\n";
    out += "namespace Quillmar.Generated;\n\n";
    bool any_arena = false;
    for (const IrContract& c : ir.plugin_contracts) any_arena = any_arena || contract_needs_arena(c);
    if (any_arena) csharp_call_arena_ops(out);
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string cls = csharp_contract_class_name(c.name);
        write_constants_class(out, c, cls, csharp_plugin_const_stem(c.name));
        write_caller_class(out, c, cls);
    }
    return out;
}

}  // namespace quill
