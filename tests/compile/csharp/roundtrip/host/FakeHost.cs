// A minimal in-process runtime for the C# round trip: the HostApi entries the
// generated code calls, over a registry of guest contract interfaces (filled
// by quillmar_init) and host contract interfaces (filled by the test host).
//
// A registered guest contract can be served natively (the interface its
// plug-in registered) or through a fake virtual machine: an interface with
// VirtualMachine dispatch whose call entry runs the native function and then
// moves a string or byte result into the caller's call arena, spilling into
// overflow blocks that this runtime allocates and frees. Switching between
// the two bumps the registry revision, as a hot reload does.

namespace RoundTrip;

using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using Quillmar.Abi;

internal static unsafe class FakeHost {
    public static HostApi* Api;
    public static ulong* Revision;
    public static readonly List<string> Registrations = new();
    public static readonly Dictionary<ulong, IntPtr> HostInterfaces = new();
    public static int Creates;
    public static int Destroys;
    public static int OverflowBlocks;
    public static int Frees;
    public static readonly List<string> Violations = new();
    // Every line logged through HostApi.Log, as "LEVEL|SCOPE|MESSAGE".
    private static readonly List<string> Logs = new();

    // Per registered guest contract: the native interface, its VM wrapper and
    // the one that resolves now (zero once unloaded).
    private sealed class Entry {
        public ulong Id;
        public uint Major;
        public IntPtr Native;
        public IntPtr Vm;
        public IntPtr Current;
    }

    private static readonly List<Entry> Entries = new();

    // Which functions return a string or bytes (moved into the arena) and
    // which return any variable-size value (must receive an arena), by
    // contract id and function index.
    public static readonly Dictionary<ulong, (HashSet<uint> Bytes, HashSet<uint> Variable)> Results = new();

    public static IntPtr Start() {
        Api = (HostApi*)NativeMemory.AllocZeroed((nuint)sizeof(HostApi));
        Revision = (ulong*)NativeMemory.AllocZeroed(sizeof(ulong));
        Api->RegisterGuestContract = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, PluginDescriptor*, GuestContractInterface*, AbiError*, void>)&RegisterGuestContract;
        Api->FindGuestContract = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, ulong, uint, GuestContractHandle>)&FindGuestContract;
        Api->ResolveGuestContract = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, GuestContractHandle, GuestContractInterface*>)&ResolveGuestContract;
        Api->CreateGuestInstance = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, GuestContractInterface*, void*, GuestContractInstance*, void>)&CreateGuestInstance;
        Api->DestroyGuestInstance = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, GuestContractInterface*, GuestContractInstance, void>)&DestroyGuestInstance;
        Api->RevisionCounter = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, IntPtr>)&RevisionCounter;
        Api->GetHostContract = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, ulong, uint, IntPtr>)&GetHostContract;
        Api->ResolveHostContractInterface = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, ulong, uint, IntPtr>)&ResolveHostContractInterface;
        Api->Free = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, IntPtr, nuint, nuint, void>)&Free;
        Api->Log = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, uint, StringView, StringView, void>)&Log;
        return (IntPtr)Api;
    }

    /// <summary>The lines logged since the last call, each ending in a newline.</summary>
    public static string TakeLogs() {
        lock (Logs) {
            var text = string.Concat(Logs.Select(line => line + "\n"));
            Logs.Clear();
            return text;
        }
    }

    /// <summary>The interface the plug-in registered for a contract, as its glue made it.</summary>
    public static GuestContractInterface* NativeInterface(ulong id) =>
        (GuestContractInterface*)Entries.First(e => e.Id == id).Native;

    /// <summary>Serves every guest contract natively (false) or through the fake VM (true): a reload.</summary>
    public static void Reload(bool vm) {
        foreach (var e in Entries) e.Current = vm ? e.Vm : e.Native;
        ++*Revision;
    }

    /// <summary>
    /// A reload to another build whose interfaces are the native ones as
    /// `alter` changes them (fewer functions, say).
    /// </summary>
    public static void ReloadAltered(Func<GuestContractInterface, GuestContractInterface> alter) {
        foreach (var e in Entries) {
            var altered = (GuestContractInterface*)NativeMemory.Alloc((nuint)sizeof(GuestContractInterface));
            *altered = alter(*(GuestContractInterface*)e.Native);
            e.Current = (IntPtr)altered;
        }
        ++*Revision;
    }

    /// <summary>Unloads every guest contract.</summary>
    public static void Unload() {
        foreach (var e in Entries) e.Current = IntPtr.Zero;
        ++*Revision;
    }

    public static void RegisterHostContract(HostContractInterface iface) {
        var copy = (HostContractInterface*)NativeMemory.Alloc((nuint)sizeof(HostContractInterface));
        *copy = iface;
        HostInterfaces[iface.ContractId] = (IntPtr)copy;
    }

    /// <summary>The address of the VM bridge entry for host contracts: it forwards to the native registration.</summary>
    public static IntPtr HostVmDispatch => (IntPtr)(delegate* unmanaged[Cdecl]<VmLoaderData, GuestContractInstance, uint, IntPtr, IntPtr, CallArena*, AbiError*, void>)&HostVmCall;

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static void RegisterGuestContract(IntPtr host, PluginDescriptor* desc, GuestContractInterface* iface, AbiError* err) {
        Registrations.Add($"{StringViewHelper.ToString(desc->Name)} {StringViewHelper.ToString(desc->ContractName)} "
                          + $"{desc->Version.Major}.{desc->Version.Minor}.{desc->Version.Patch}");
        var vm = (GuestContractInterface*)NativeMemory.Alloc((nuint)sizeof(GuestContractInterface));
        *vm = *iface;
        vm->DispatchType = DispatchType.VirtualMachine;
        vm->Dispatch = new DispatchMechanisms {
            Vm = new VmDispatch {
                Call = (IntPtr)(delegate* unmanaged[Cdecl]<VmLoaderData, GuestContractInstance, uint, nint, nint, CallArena*, AbiError*, void>)&GuestVmCall,
                LoaderData = new VmLoaderData { Data = (IntPtr)iface },
            },
        };
        Entries.Add(new Entry { Id = iface->ContractId, Major = desc->Version.Major, Native = (IntPtr)iface, Vm = (IntPtr)vm, Current = (IntPtr)iface });
        *err = new AbiError { Code = (uint)AbiErrorCode.Ok };
    }

    /// <summary>
    /// Which of several registrations of one contract a lookup finds: the
    /// Pick-th (from 0), or the last when there are fewer. A runtime picks
    /// one; a test that must reach every registration picks each in turn.
    /// </summary>
    public static int Pick { get; set; }

    /// <summary>The largest number of registrations that one contract has.</summary>
    public static int MostRegistrationsOfOneContract =>
        Entries.Count == 0 ? 0 : Entries.GroupBy(e => e.Id).Max(g => g.Count());

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static GuestContractHandle FindGuestContract(IntPtr host, ulong id, uint minMajor) {
        GuestContractHandle found = default;
        for (int i = 0, seen = 0; i < Entries.Count && seen <= Pick; ++i) {
            if (Entries[i].Id != id || Entries[i].Major < minMajor) continue;
            found = new GuestContractHandle { Index = (uint)(i + 1) };
            ++seen;
        }
        return found;
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static GuestContractInterface* ResolveGuestContract(IntPtr host, GuestContractHandle handle) {
        var index = (int)handle.Index - 1;
        if (index < 0 || index >= Entries.Count) return null;
        return (GuestContractInterface*)Entries[index].Current;
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static void CreateGuestInstance(IntPtr host, GuestContractInterface* iface, void* args, GuestContractInstance* outInstance) {
        ++Creates;
        var create = (delegate* unmanaged[Cdecl]<VmLoaderData, IntPtr, IntPtr, GuestContractInstance*, void>)iface->CreateInstance;
        create(default, host, (IntPtr)args, outInstance);
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static void DestroyGuestInstance(IntPtr host, GuestContractInterface* iface, GuestContractInstance instance) {
        ++Destroys;
        var destroy = (delegate* unmanaged[Cdecl]<VmLoaderData, IntPtr, GuestContractInstance, void>)iface->DestroyInstance;
        destroy(default, host, instance);
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static IntPtr RevisionCounter(IntPtr host) => (IntPtr)Revision;

    // The fake VM: runs the native function, then moves a string or byte
    // result into the arena, as a VM allocates its results there.
    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static void GuestVmCall(VmLoaderData loaderData, GuestContractInstance instance, uint function, nint args, nint outPtr, CallArena* arena, AbiError* err) {
        var native = (GuestContractInterface*)loaderData.Data;
        // A contract without a table of result kinds gets no checks and no copies.
        if (!Results.TryGetValue(native->ContractId, out var kinds)) kinds = (new HashSet<uint>(), new HashSet<uint>());
        else if (kinds.Variable.Contains(function) != (arena != null)) {
            Violations.Add($"contract 0x{native->ContractId:x} function {function}: arena {(arena != null ? "passed" : "missing")}");
        }
        if (function >= native->Dispatch.Native.FunctionCount) {
            *err = new AbiError { Code = (uint)AbiErrorCode.FunctionNotAvailable };
            return;
        }
        var fn = (delegate* unmanaged[Cdecl]<GuestContractInstance, nint, nint, AbiError*, void>)((nint*)native->Dispatch.Native.Functions)[function];
        fn(instance, args, outPtr, err);
        if (err->Code != (uint)AbiErrorCode.Ok || !kinds.Bytes.Contains(function) || arena == null) return;
        var view = (StringView*)outPtr;  // a Buffer begins with the same two fields
        if (view->Ptr == IntPtr.Zero && view->Len != 0) {
            lock (Violations) Violations.Add($"contract 0x{native->ContractId:x} function {function}: Ok with a view over nothing");
            return;
        }
        var copy = ArenaAlloc(arena, view->Len);
        System.Buffer.MemoryCopy((void*)view->Ptr, (void*)copy, view->Len, view->Len);
        view->Ptr = copy;
    }

    private static IntPtr ArenaAlloc(CallArena* arena, nuint size) {
        var aligned = (size + 7) & ~(nuint)7;
        if ((nuint)(arena->End - arena->Cur) >= aligned) {
            var at = arena->Cur;
            arena->Cur += (nint)aligned;
            return at;
        }
        var header = (nuint)sizeof(ArenaOverflowBlock);
        for (var block = arena->FirstOverflow; block != IntPtr.Zero; block = ((ArenaOverflowBlock*)block)->Next) {
            var hdr = (ArenaOverflowBlock*)block;
            if (hdr->Capacity - hdr->Used >= aligned) {
                var at = block + (nint)hdr->Used;
                hdr->Used += aligned;
                return at;
            }
        }
        var capacity = header + aligned;
        var fresh = (IntPtr)NativeMemory.Alloc(capacity);
        var fh = (ArenaOverflowBlock*)fresh;
        fh->Next = arena->FirstOverflow;
        fh->Used = capacity;
        fh->Capacity = capacity;
        arena->FirstOverflow = fresh;
        ++OverflowBlocks;
        return fresh + (nint)header;
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static void HostVmCall(VmLoaderData loaderData, GuestContractInstance instance, uint function, IntPtr args, IntPtr outPtr, CallArena* arena, AbiError* err) {
        var native = (HostContractInterface*)loaderData.Data;
        if (arena != null) Violations.Add("host contract call passed an arena");
        if (function >= native->Dispatch.Native.FunctionCount) {
            *err = new AbiError { Code = (uint)AbiErrorCode.FunctionNotAvailable };
            return;
        }
        var fn = (delegate* unmanaged[Cdecl]<IntPtr, IntPtr, IntPtr, AbiError*, void>)((IntPtr*)native->Dispatch.Native.Functions)[function];
        fn(native->UserData, args, outPtr, err);
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static IntPtr GetHostContract(IntPtr host, ulong id, uint minVersion) {
        if (!HostInterfaces.TryGetValue(id, out var ifacePtr)) return IntPtr.Zero;
        var iface = (HostContractInterface*)ifacePtr;
        HostContractInstance instance = default;
        var create = (delegate* unmanaged[Cdecl]<IntPtr, IntPtr, HostContractInstance*, void>)iface->CreateInstance;
        create(ifacePtr, IntPtr.Zero, &instance);
        return instance.Data;
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static IntPtr ResolveHostContractInterface(IntPtr host, ulong id, uint minVersion) =>
        HostInterfaces.TryGetValue(id, out var ifacePtr) ? ifacePtr : IntPtr.Zero;

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static void Log(IntPtr host, uint level, StringView scope, StringView message) {
        if ((scope.Ptr == IntPtr.Zero && scope.Len != 0) || (message.Ptr == IntPtr.Zero && message.Len != 0)) {
            lock (Violations) Violations.Add("log with a null text of non-zero length");
            return;
        }
        lock (Logs) Logs.Add($"{level}|{StringViewHelper.ToString(scope)}|{StringViewHelper.ToString(message)}");
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static void Free(IntPtr host, IntPtr block, nuint size, nuint align) {
        ++Frees;
        NativeMemory.Free((void*)block);
    }
}
