// The probe plug-in in C# (tests/fixtures/abi/libraries), published with
// native AOT; BuildMark.Value (a file that the build writes) tells the builds
// apart. Fail fails with the text it is given.

namespace LibsProbe;

using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

public static class Entry {
    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) }, EntryPoint = "quillmar_abi_version")]
    public static uint AbiVersion() => 1;

#pragma warning disable CA2255
    [ModuleInitializer]
    internal static void Init() => LibsProbeImplInterfaces.SetLibsProbeImplFactory(host => new Probe());
#pragma warning restore CA2255
}

internal sealed class Probe : ILibsProbeGuestContract {
    public uint Build() => BuildMark.Value;

    public void Fail(Quillmar.Abi.StringView text) =>
        throw new Quillmar.Guest.GuestException((uint)Quillmar.Abi.AbiErrorCode.Generic, Quillmar.Abi.StringViewHelper.ToString(text));
}
