// Stand-in for the runtime's host-side C# binding (namespace Quillmar.Host):
// the runtime object through which generated host callers resolve contracts.

namespace Quillmar.Host;

// Imported inside the namespace, so that types the generated files declare in
// the global namespace (a user enum LogLevel, say) do not shadow these.
using System;
using Quillmar.Abi;

/// <summary>The host runtime object: contract lookups go through its HostApi.</summary>
public sealed unsafe class Runtime {
    public IntPtr HostHandle { get; }

    public Runtime(IntPtr hostHandle) { HostHandle = hostHandle; }

    public GuestContractHandle FindGuestContract(ulong contractId, uint version) {
        if (HostHandle == IntPtr.Zero) return default;
        var find = (delegate* unmanaged[Cdecl]<IntPtr, ulong, uint, GuestContractHandle>)((HostApi*)HostHandle)->FindGuestContract;
        return find(HostHandle, contractId, version);
    }

    public IntPtr ResolveGuestContract(GuestContractHandle handle) {
        if (HostHandle == IntPtr.Zero) return IntPtr.Zero;
        var resolve = (delegate* unmanaged[Cdecl]<IntPtr, GuestContractHandle, IntPtr>)((HostApi*)HostHandle)->ResolveGuestContract;
        return resolve(HostHandle, handle);
    }
}
