// guest/PeerCallers.cs: per peer contract (a plug-in contract another bundle
// implements and this bundle depends on) a class that resolves the peer once
// through the host, then dispatches directly through the cached interface,
// re-resolving when the registry's revision changes.
#include <fmt/format.h>

#include "generators/csharp/csharp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// The class's own member names, handed to csharp_caller_method_names with the contract's functions
// so that no function's generated method takes the name of Resolve, IsValid, Dispose, LiveRevision
// or Revalidate.
const std::vector<std::string_view> peer_members = {"Resolve", "IsValid", "Dispose", "LiveRevision", "Revalidate"};

// Guest-side texts that csharp_caller_method splices into each peer method. A failed call throws a
// plain InvalidOperationException with the code in its message. not_called uses only placeholder
// {1}, the reason, so a peer does not carry the code of a failure it finds before calling.
const CSharpCallerText peer_text = {
    .owner = "peer",
    .rewind_comment = "        // Rewind the arena at call start: retained overflow blocks and the\n"
                      "        // primary region become available again, invalidating prior views.\n",
    .not_found = "peer not found after reload",
    .call_failed = "                throw new InvalidOperationException($\"peer call failed: code={err.Code}\");\n",
    .not_called = "throw new InvalidOperationException(\"{1}\");",
};

// The arena flag decides both whether the arena fields are emitted and what
// csharp_caller_constructor is asked to build. write_peer_class derives it once from
// contract_needs_arena and passes the same value to write_lifecycle, so fields, constructor and
// Dispose agree.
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
    // Only contracts for which contract_needs_arena holds get the arena buffer and CallArena
    // fields; other peers carry neither.
    if (arena) {
        out += R"(    /// <summary>C-heap backing buffer of the call arena, never on the managed heap.</summary>
    private readonly byte* _arenaBuf;
    /// <summary>Per-call bump arena over `_arenaBuf`, reset at each arena-backed call.</summary>
    private CallArena _arena;
)";
    }
    out += "\n";
    csharp_caller_constructor(out, peer, arena);
}

// Emits the static Resolve factory with the contract id and min_major baked in as literals. The id
// is printed as sixteen zero-padded hex digits: an id of 0x2a becomes 0x000000000000002aUL.
void write_resolve(std::string& out, std::string_view peer, const IrContract& c, std::uint32_t min_major) {
    out += R"(    /// <summary>
    /// Resolves the peer contract and creates a caller instance. hostPtr is the HostApi pointer the author factory received (there is no process-wide host storage).
    /// Returns null when hostPtr is null or the contract cannot be found or resolved.
    /// </summary>
)";
    out += fmt::format("    public static {}? Resolve(IntPtr hostPtr) {{\n", peer);
    // A null host pointer returns null before the cast below dereferences it.
    out += "        if (hostPtr == IntPtr.Zero) { return null; }\n";
    out += "        var host = (HostApi*)hostPtr;\n";
    // The revision is read before the find and resolve calls, the same order Revalidate keeps. A
    // reload that lands between the read and the lookup therefore leaves the cached revision
    // behind the live one.
    csharp_caller_read_revision(out, "IntPtr", "hostPtr");
    out += fmt::format("        // FindGuestContract: find contract 0x{:016x}UL, min major = {}u\n", c.id, min_major);
    out += "        var findFn = (delegate* unmanaged[Cdecl]<IntPtr, ulong, uint, GuestContractHandle>)host->FindGuestContract;\n";
    out += fmt::format("        GuestContractHandle handle = findFn(hostPtr, 0x{:016x}UL, {}u);\n", c.id, min_major);
    // When the handle resolves to no interface, Resolve returns null and no instance is created.
    out += R"(        var resolveFn = (delegate* unmanaged[Cdecl]<IntPtr, GuestContractHandle, GuestContractInterface*>)host->ResolveGuestContract;
        GuestContractInterface* iface = resolveFn(hostPtr, handle);
        if (iface == null) { return null; }
)";
    // The same helper writes the host caller's Create. Here the host is typed IntPtr and named
    // hostPtr, matching how this Resolve received it.
    csharp_caller_create_instance(out, peer, "IntPtr", "hostPtr");
}

// The raw text ends inside Dispose's open if (!_disposed) block. csharp_caller_dispose_end must
// therefore run right after it to close the block and the method.
void write_lifecycle(std::string& out, bool arena) {
    out += R"(    /// <summary>True while not disposed and the interface is resolved.</summary>
    public bool IsValid => !_disposed && _interface != null;

)";
    // Revalidate and Dispose both compare this LiveRevision against _cachedRevision, so the
    // helper's output must come before them in the class.
    csharp_caller_live_revision(out);
    out += R"(    /// <summary>
    /// Re-resolves the peer after the registry changed. A hot reload leaves the handle
    /// resolving to the new interface, on which a fresh instance is created; an unload
    /// makes it resolve to null, and false is returned. The old instance is abandoned,
    /// never destroyed: its interface and guest-side state have already been reclaimed.
    /// </summary>
    private bool Revalidate() {
        if (_host == null) { return false; }
        // The revision before the interface: a reload after this read moves it
        // again, so the next call looks once more instead of keeping a dead instance.
        ulong cachedRevision = LiveRevision();
        var resolveFn = (delegate* unmanaged[Cdecl]<IntPtr, GuestContractHandle, GuestContractInterface*>)_host->ResolveGuestContract;
        GuestContractInterface* iface = resolveFn((IntPtr)_host, _handle);
        if (iface == null) { return false; }
        var createFn = (delegate* unmanaged[Cdecl]<IntPtr, GuestContractInterface*, void*, GuestContractInstance*, void>)_host->CreateGuestInstance;
        GuestContractInstance inst = default;
        createFn((IntPtr)_host, iface, null, &inst);
        _interface = iface;
        _instance = inst;
        _cachedRevision = cachedRevision;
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
    // Receives the same arena flag as the fields, so the end of Dispose is written for the fields
    // this peer actually has.
    csharp_caller_dispose_end(out, arena);
}

// The class is named after the contract's C# class name plus "Peer". It is written as fields and
// constructor, then Resolve, then the lifecycle members, then one method per contract function, in
// c.functions order.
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
    // dependency_min_major supplies the lowest major version this bundle accepts for the peer, and
    // Resolve passes it to FindGuestContract.
    write_resolve(out, peer, c, dependency_min_major(ir, c.id));
    write_lifecycle(out, arena);
    // Both vectors are indexed by csharp_position, so each function's method name and args-record
    // stem line up with its place in c.functions.
    const std::vector<std::string> methods = csharp_caller_method_names(c.functions, peer, peer_members);
    const std::vector<std::string> stems = csharp_args_record_stems(cls, c.functions, ir);
    for (const IrFunction& f : c.functions) {
        csharp_caller_method(out, peer_text, cls, peer, methods[csharp_position(c.functions, f)], stems[csharp_position(c.functions, f)], f,
                             ir.types);
    }
    out += "}\n\n";
}

}  // namespace

// CallArenaOps is emitted at most once, ahead of every peer class, and only when at least one peer
// needs an arena. An empty peers list yields just the header, usings and namespace.
std::string write_csharp_peer_callers(const Ir& ir, const std::vector<const IrContract*>& peers) {
    std::string out(csharp_guest_header);
    out += "using Quillmar.Guest;\nusing Quillmar.Abi;\nusing System;\nusing System.Runtime.CompilerServices;\n"
           "using System.Runtime.InteropServices;\n\n";
    out += "namespace Quillmar.Generated;\n\n";
    bool any_arena = false;
    // Short-circuits once any peer needs an arena, so later contracts are not checked.
    for (const IrContract* c : peers) any_arena = any_arena || contract_needs_arena(*c);
    if (any_arena) csharp_call_arena_ops(out);
    for (const IrContract* c : peers) write_peer_class(out, ir, *c);
    return out;
}

}  // namespace quill
