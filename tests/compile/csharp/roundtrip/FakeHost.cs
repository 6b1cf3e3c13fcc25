// A minimal in-process runtime for the C# round trip: the HostApi entries the
// generated code calls, over a registry of guest contract interfaces (filled
// by quillmar_init) and host contract interfaces (filled by the program).

namespace RoundTrip;

using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using Quillmar.Abi;

internal static unsafe class FakeHost {
    public static HostApi* Api;
    public static ulong* Revision;
    public static readonly List<IntPtr> GuestInterfaces = new();
    public static readonly List<string> Registrations = new();
    public static readonly Dictionary<ulong, IntPtr> HostInterfaces = new();
    public static bool Unloaded;
    public static int Creates;
    public static int Destroys;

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
        return (IntPtr)Api;
    }

    public static void RegisterHostContract(HostContractInterface iface) {
        var copy = (HostContractInterface*)NativeMemory.Alloc((nuint)sizeof(HostContractInterface));
        *copy = iface;
        HostInterfaces[iface.ContractId] = (IntPtr)copy;
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static void RegisterGuestContract(IntPtr host, PluginDescriptor* desc, GuestContractInterface* iface, AbiError* err) {
        Registrations.Add($"{StringViewHelper.ToString(desc->Name)} {StringViewHelper.ToString(desc->ContractName)} "
                          + $"{desc->Version.Major}.{desc->Version.Minor}.{desc->Version.Patch}");
        GuestInterfaces.Add((IntPtr)iface);
        *err = new AbiError { Code = (uint)AbiErrorCode.Ok };
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static GuestContractHandle FindGuestContract(IntPtr host, ulong id, uint minMajor) {
        for (int i = 0; i < GuestInterfaces.Count; ++i) {
            var iface = (GuestContractInterface*)GuestInterfaces[i];
            if (iface->ContractId == id && iface->ContractVersion.Major >= minMajor) {
                return new GuestContractHandle { Value = i + 1 };
            }
        }
        return default;
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static GuestContractInterface* ResolveGuestContract(IntPtr host, GuestContractHandle handle) {
        var index = (int)handle.Value - 1;
        if (Unloaded || index < 0 || index >= GuestInterfaces.Count) return null;
        return (GuestContractInterface*)GuestInterfaces[index];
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
    private static void Free(IntPtr host, IntPtr block, nuint size, nuint align) => NativeMemory.Free((void*)block);
}
