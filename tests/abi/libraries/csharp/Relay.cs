// The relay plug-in in C# (tests/fixtures/abi/libraries), published with
// native AOT: answers the probe's build, asked through a peer caller that each
// instance resolves on its first call and keeps, so that a hot reload of the
// probe finds it existing and it has to re-resolve.

namespace LibsRelay;

using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using Quillmar.Generated;

public static class Entry {
    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) }, EntryPoint = "quillmar_abi_version")]
    public static uint AbiVersion() => 1;

#pragma warning disable CA2255
    [ModuleInitializer]
    internal static void Init() => LibsRelayImplInterfaces.SetLibsRelayImplFactory(host => new Relay(host));
#pragma warning restore CA2255
}

internal sealed class Relay : ILibsRelayGuestContract {
    private readonly IntPtr host;
    private LibsProbeContractPeer? peer;

    public Relay(IntPtr host) { this.host = host; }

    public uint ProbeBuild() {
        peer ??= LibsProbeContractPeer.Resolve(host);
        return peer?.Build() ?? 0;
    }
}
