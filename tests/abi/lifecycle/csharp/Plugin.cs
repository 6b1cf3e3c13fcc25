// The lifecycle test's plug-in in C# (README.md beside this file), published
// with native AOT as the matrix publishes a C# plug-in. Its build number is
// the last character of a marker string, which the runner rewrites to make
// build 2 out of build 1's library; the results are the plug-in's own
// unmanaged memory, made once for the library, which is never unmapped.

namespace LifecycleGuest;

using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;
using Quillmar.Abi;
using Quillmar.Guest;

public static class Entry {
    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) }, EntryPoint = "quillmar_abi_version")]
    public static uint AbiVersion() => 1;

#pragma warning disable CA2255
    [ModuleInitializer]
    internal static void Init() => LifeImplInterfaces.SetLifeImplFactory(host => new Probe());
#pragma warning restore CA2255
}

internal sealed class Probe : ILifeProbeGuestContract {
    // Read at run time, character by character, so that the build is whatever the file holds.
    private static readonly string Marker = "LIFECYCLE-BUILD-1";
    private static readonly uint build = (uint)(Marker[Marker.Length - 1] - '0');
    private static readonly (IntPtr Ptr, int Len) text = Copy($"text of build {build}", false);
    private static readonly (IntPtr Ptr, int Len) bytes = Copy($"bytes of build {build}", true);
    private static readonly (IntPtr Ptr, int Len) label = Copy($"label of build {build}", false);
    private static readonly (IntPtr Ptr, int Len) inner = Copy($"inner bytes of build {build}", false);

    private static (IntPtr, int) Copy(string from, bool tail) {
        var b = Encoding.UTF8.GetBytes(from);
        if (tail) {
            Array.Resize(ref b, b.Length + 2);
            b[^1] = 0xff;
        }
        var to = Marshal.AllocHGlobal(b.Length);
        Marshal.Copy(b, 0, to, b.Length);
        return (to, b.Length);
    }

    public uint BuildId() => build;
    public uint Fail() => throw new GuestException(1, $"build {build} fails");
    public StringView Text() => new StringView { Ptr = text.Ptr, Len = (nuint)text.Len };
    public Quillmar.Abi.Buffer Bytes() => new Quillmar.Abi.Buffer { Ptr = bytes.Ptr, Len = (nuint)bytes.Len, Cap = (nuint)bytes.Len };
    public Label Label() => new Label {
        build = build,
        text = new StringView { Ptr = label.Ptr, Len = (nuint)label.Len },
        inner = new Inner { data = new Quillmar.Abi.Buffer { Ptr = inner.Ptr, Len = (nuint)inner.Len, Cap = (nuint)inner.Len } },
    };
}
