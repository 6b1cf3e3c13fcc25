// Stand-in for the runtime's host-side C# binding (namespace Quillmar.Host):
// the runtime object through which generated host callers resolve contracts.

namespace Quillmar.Host;

// Imported inside the namespace, so that types the generated files declare in
// the global namespace (a user enum LogLevel, say) do not shadow these.
using System;
using Quillmar.Abi;

public sealed class Runtime {
    public IntPtr HostHandle { get; }

    public Runtime(IntPtr hostHandle) { HostHandle = hostHandle; }

    public GuestContractHandle FindGuestContract(ulong contractId, uint version) {
        _ = contractId; _ = version;
        return default;
    }

    public IntPtr ResolveGuestContract(GuestContractHandle handle) {
        _ = handle;
        return IntPtr.Zero;
    }
}
