// host/Callers.cs: per plug-in contract a constants class and a disposable
// caller that resolves the contract through the runtime, keeps one guest
// instance, and dispatches each function natively or through the
// virtual-machine bridge, re-resolving after a hot reload.
#include <fmt/format.h>

#include "generators/csharp/csharp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// The cast of HostApi.CreateGuestInstance to a Cdecl pointer taking HostApi*, spliced into
// Revalidate and Reset. The guest variant takes the host as IntPtr instead.
constexpr std::string_view create_expression =
    "((delegate* unmanaged[Cdecl]<HostApi*, GuestContractInterface*, void*, GuestContractInstance*, void>)"
    "_host->CreateGuestInstance)";
// The matching cast of DestroyGuestInstance, spliced into Reset and Dispose wherever the current
// instance is torn down.
constexpr std::string_view destroy_expression =
    "((delegate* unmanaged[Cdecl]<HostApi*, GuestContractInterface*, GuestContractInstance, void>)"
    "_host->DestroyGuestInstance)";

// The members a contract function's method must not shadow.
const std::vector<std::string_view> host_caller_members = {"Create", "IsValid", "Reset", "Dispose", "LiveRevision",
                                                      "Revalidate"};

// Host-side texts for csharp_caller_method. A reported failure becomes
// PluginCallException.Of(err), keeping the plug-in's message. A failure the caller finds itself
// fills not_called's {0} with a code name and {1} with the reason, for example
// PluginCallException.NotCalled(AbiErrorCode.NotFound, "contract not found after reload").
const CSharpCallerText caller_text = {
    .owner = "caller",
    .rewind_comment = "        // Rewind the arena at call start: retained overflow blocks and the primary\n"
                      "        // region become available again, invalidating prior views.\n",
    .not_found = "contract not found after reload",
    .call_failed = "                throw PluginCallException.Of(err);\n",
    // A host tells every failure apart by its code, those the caller finds
    // itself included.
    .not_called = "throw PluginCallException.NotCalled(AbiErrorCode.{0}, \"{1}\");",
};

// The exception a host caller's method throws when a call fails, written once
// per file: an InvalidOperationException that carries the code. When the
// plug-in reports the failure, the message is the one hosts match ("plugin
// call failed: code=N") and the plug-in's own text comes with it; when the
// caller finds it before calling (the contract gone, the function missing),
// the message is the caller's.
constexpr std::string_view call_exception = R"(/// <summary>
/// Thrown by a caller method when a call fails. When the plug-in reports the
/// failure, Message is "plugin call failed: code={Code}", Code the code of the
/// ABI's error record (an AbiErrorCode or the plug-in's own) and PluginMessage
/// the text the plug-in sent with it (empty when it sent none). When the caller
/// cannot make the call, Message says why and Code is NotFound ("contract not
/// found after reload"), FunctionNotAvailable ("function not available") or
/// Generic ("unknown dispatch type"), with an empty PluginMessage.
/// </summary>
public sealed class PluginCallException : InvalidOperationException {
    /// <summary>The code the failed call reported, or the caller's when it could not make the call.</summary>
    public uint Code { get; }
    /// <summary>The message the plug-in sent with the code; empty when none.</summary>
    public string PluginMessage { get; }

    /// <summary>The exception of a call that failed with `code` and the plug-in's message.</summary>
    public PluginCallException(uint code, string pluginMessage) : base($"plugin call failed: code={code}") {
        Code = code;
        PluginMessage = pluginMessage;
    }

    /// <summary>
    /// The exception of a failed call's error record. The message is the plug-in's
    /// bytes: a null or empty view, or one longer than a string holds, reads as none,
    /// and bytes that are not UTF-8 come out as replacement characters.
    /// </summary>
    internal static unsafe PluginCallException Of(AbiError err) {
        var text = string.Empty;
        if (err.Message.Ptr != IntPtr.Zero && err.Message.Len != 0 && err.Message.Len <= (nuint)int.MaxValue) {
            text = System.Text.Encoding.UTF8.GetString((byte*)err.Message.Ptr, (int)err.Message.Len);
        }
        return new PluginCallException(err.Code, text);
    }

    /// <summary>The exception of a call the caller could not make, for `code` and why.</summary>
    internal static PluginCallException NotCalled(AbiErrorCode code, string message) => new PluginCallException(message, (uint)code);

    private PluginCallException(string message, uint code) : base(message) {
        Code = code;
        PluginMessage = string.Empty;
    }
}

)";

// Writes the constants class that Create reads its id from, so it must precede the caller class in
// the file. For a stem S and a contract with three functions it emits S_CONTRACT_ID as a
// zero-padded hex literal and S_FUNCTION_COUNT = 3u.
void write_constants_class(std::string& out, const IrContract& c, std::string_view cls, std::string_view s) {
    out += fmt::format("public static class {}Constants {{\n", cls);
    out += fmt::format("    public const ulong {}_CONTRACT_ID = 0x{:016x}UL;\n", s, c.id);
    out += fmt::format("    public const uint {}_FUNCTION_COUNT = {}u;\n", s, c.functions.size());
    out += "}\n\n";
}

// Host caller fields. Unlike the peer's, _host is readonly here, and the raw text's doc comments
// state that _revisionPtr is IntPtr.Zero when there is no runtime.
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
    /// The runtime's registry revision counter, fetched once through HostApi.RevisionCounter and polled before each dispatch with one atomic load; IntPtr.Zero when there is no runtime.
    /// </summary>
    private readonly IntPtr _revisionPtr;
    /// <summary>
    /// Revision read when the interface was resolved; compared before each dispatch to detect a reload or an unload.
    /// </summary>
    private ulong _cachedRevision;
)";
    // Arena fields are emitted only for contracts that need one, matching the flag later given to
    // csharp_caller_dispose_end.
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

// Emits Create, which looks the contract up through the runtime object rather than through raw
// HostApi calls. minMajor defaults to 0, which accepts any major. When the handle resolves to no
// interface, Create returns null before any instance exists.
void write_create(std::string& out, std::string_view cc, std::string_view cls, std::string_view s, const Ir& ir) {
    out += "    /// <summary>Factory method - resolves contract and creates instance.</summary>\n";
    out += "    /// <remarks>minMajor is the lowest major version of the contract accepted (0: any).</remarks>\n";
    // A declared record or enum named Runtime would take the name in this
    // namespace; the runtime object is then named in full.
    out += fmt::format("    public static {}? Create({} rt, uint minMajor = 0) {{\n", cc,
                       csharp_declares_type(ir, "Runtime") ? "global::Quillmar.Host.Runtime" : "Runtime");
    out += fmt::format("        var handle = rt.FindGuestContract({}Constants.{}_CONTRACT_ID, minMajor);\n", cls, s);
    out += "        var host = (HostApi*)rt.HostHandle;\n";
    // The revision is read after the find but before the resolve, so a reload between the read and
    // the resolve leaves the cached value stale and the next check sees the change.
    csharp_caller_read_revision(out, "HostApi*", "host");
    out += R"(        var iface = (GuestContractInterface*)rt.ResolveGuestContract(handle);
        if (iface == null) { return null; }
)";
    csharp_caller_create_instance(out, cc, "HostApi*", "host");
}

// Writes IsValid, LiveRevision, Revalidate, Reset and Dispose. The text again stops inside
// Dispose's open if block, which csharp_caller_dispose_end closes.
void write_host_lifecycle(std::string& out, bool arena) {
    out += R"(    /// <summary>Check if this caller holds a resolved contract interface.</summary>
    public bool IsValid => !_disposed && _interface != null;

)";
    csharp_caller_live_revision(out);
    out += R"(    /// <summary>
    /// Re-resolves the contract after the registry changed. After a hot reload the retained
    /// handle resolves to the new interface and a fresh instance is created on it; after an
    /// unload it resolves to null and false is returned. The old instance is abandoned, never
    /// destroyed: its interface and guest-side state have already been reclaimed.
    /// </summary>
    private bool Revalidate() {
        if (_host == null) { return false; }
        // The revision before the interface: a reload after this read moves it
        // again, so the next call looks once more instead of keeping a dead instance.
        ulong cachedRevision = LiveRevision();
        var resolveFn = (delegate* unmanaged[Cdecl]<HostApi*, GuestContractHandle, GuestContractInterface*>)_host->ResolveGuestContract;
        GuestContractInterface* iface = resolveFn(_host, _handle);
        if (iface == null) { return false; }
        GuestContractInstance inst = default;
)";
    // Revalidate's new instance is created on the freshly resolved interface. _interface,
    // _instance and _cachedRevision are assigned only after that, so an unload leaves the old
    // fields untouched.
    out += fmt::format("        {}(_host, iface, null, &inst);\n", create_expression);
    out += R"(        _interface = iface;
        _instance = inst;
        _cachedRevision = cachedRevision;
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
    // When the registry is unchanged, Reset destroys the current instance only while not disposed.
    // It then creates a replacement on the same interface and stores it in _instance.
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
    // Dispose destroys the instance only when the live revision still equals the cached one, then
    // zeroes Data.
    out += fmt::format("                {}(_host, _interface, _instance);\n", destroy_expression);
    out += "                _instance.Data = nint.Zero;\n";
    out += "            }\n";
    // Closes Dispose from inside the still-open revision check, with the same arena flag the
    // fields were written for.
    csharp_caller_dispose_end(out, arena);
}

// The caller is named after the contract's class name plus "Caller". Its parts are emitted in
// order: fields, constructor, Create, lifecycle members, then one method per function.
void write_caller_class(std::string& out, const IrContract& c, std::string_view cls, const Ir& ir) {
    const std::string cc = fmt::format("{}Caller", cls);
    const bool arena = contract_needs_arena(c);
    out += fmt::format(
        "/// <summary>\n/// Host caller for contract `{}` (id=0x{:016x})\n/// Instance-based RAII wrapper with automatic "
        "cleanup via IDisposable.\n/// </summary>\n",
        c.name, c.id);
    out += fmt::format("public sealed unsafe class {} : IDisposable {{\n", cc);
    write_fields(out, arena);
    csharp_caller_constructor(out, cc, arena);
    write_create(out, cc, cls, csharp_plugin_const_stem(c.name), ir);
    write_host_lifecycle(out, arena);
    // host_caller_members keeps function method names off Create, IsValid, Reset, Dispose,
    // LiveRevision and Revalidate. The names and record stems are then picked by each function's
    // position.
    const std::vector<std::string> methods = csharp_caller_method_names(c.functions, cc, host_caller_members);
    const std::vector<std::string> stems = csharp_args_record_stems(cls, c.functions, ir);
    for (const IrFunction& f : c.functions) {
        csharp_caller_method(out, caller_text, cls, cc, methods[csharp_position(c.functions, f)], stems[csharp_position(c.functions, f)], f,
                             ir.types);
    }
    out += "}\n\n";
}

}  // namespace

// Shared by the host and guest files, each calling it at most once. The emitted Reset only
// rewinds: it sets the primary cursor back to Base and each overflow block's Used to its header
// size. FreeAll is what returns the blocks to the host's Free, with each block's capacity and
// pointer-size alignment. It skips freeing when Host is IntPtr.Zero but always clears the chain.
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

// Emits, in order, CallArenaOps if any contract needs an arena, PluginCallException if there is
// any contract, then a constants class and a caller per plug-in contract. With no plug-in
// contracts, only the header, usings and namespace remain.
std::string write_csharp_host_callers(const Ir& ir) {
    std::string out(csharp_api_header);
    out += "using Quillmar.Host;\nusing Quillmar.Abi;\nusing System;\nusing System.Runtime.CompilerServices;\n"
           "using System.Runtime.InteropServices;\n\n";
    out += "namespace Quillmar.Generated;\n\n";
    bool any_arena = false;
    for (const IrContract& c : ir.plugin_contracts) any_arena = any_arena || contract_needs_arena(c);
    if (any_arena) csharp_call_arena_ops(out);
    // The exception class is written only when at least one caller exists to throw it, and only
    // once for all of them.
    if (!ir.plugin_contracts.empty()) out += call_exception;
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string cls = csharp_contract_class_name(c.name);
        write_constants_class(out, c, cls, csharp_plugin_const_stem(c.name));
        write_caller_class(out, c, cls, ir);
    }
    return out;
}

}  // namespace quill
