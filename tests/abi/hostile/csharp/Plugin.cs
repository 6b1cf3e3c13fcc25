// The hostile peer's C# plug-in (tests/abi/hostile/README.md): the generated
// guest side of tests/fixtures/abi/hostile/bundle.toml with the smallest
// implementation a column needs, published with native AOT as the matrix
// publishes a C# plug-in. Echo functions answer their arguments as they
// came; via_* call host.hostile's echo function of their type through the
// generated host-contract caller with ordinary arguments and answer what it
// gives. Whatever the peer's bad values do here is the glue's doing: this
// file never looks at a value.

namespace HostileGuest;

using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using Quillmar.Abi;
using Quillmar.Guest;

public static class Entry {
    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) }, EntryPoint = "quillmar_abi_version")]
    public static uint AbiVersion() => 1;

#pragma warning disable CA2255
    [ModuleInitializer]
    internal static void Init() => HostileImplInterfaces.SetHostileImplFactory(host => new Plugin(host));
#pragma warning restore CA2255
}

internal sealed unsafe class Plugin : IHostilePeerGuestContract {
    private readonly IntPtr host;

    public Plugin(IntPtr host) { this.host = host; }

    public byte EchoBool(byte v) => v;
    public Mode EchoMode(ref Mode v) => v;
    public StringView EchoText(StringView v) => v;
    public Quillmar.Abi.Buffer EchoData(Quillmar.Abi.Buffer v) => v;
    public Nest EchoPacked(byte tag, byte flag, Mode mode, StringView text, Quillmar.Abi.Buffer data) =>
        new Nest { tag = tag, leaf = new Leaf { flag = flag, mode = mode, text = text, data = data } };
    public Nest EchoNest(ref Nest v) => v;

    // A C# host-contract caller reports a failure by logging it and answering
    // the type's default, which the relay answers in turn. A span result
    // covers the host's memory, which outlives the relay's answer.
    public byte ViaBool() => Hostile().EchoBool(false) ? (byte)1 : (byte)0;
    public Mode ViaMode() {
        var off = Mode.Off;
        return Hostile().EchoMode(ref off);
    }
    public StringView ViaText() {
        var text = Hostile().EchoText("");
        fixed (byte* p = text) return new StringView { Ptr = (IntPtr)p, Len = (nuint)text.Length };
    }
    public Quillmar.Abi.Buffer ViaData() {
        var data = Hostile().EchoData(Array.Empty<byte>());
        fixed (byte* p = data) return new Quillmar.Abi.Buffer { Ptr = (IntPtr)p, Len = (nuint)data.Length, Cap = (nuint)data.Length };
    }
    public Nest ViaNest() {
        var zero = default(Nest);
        return Hostile().EchoNest(ref zero);
    }

    // Only the C peer answers these; a host drives them.
    public uint NextCase() => throw new InvalidOperationException("next_case is the peer's");
    public void Failed(uint code, StringView message) => throw new InvalidOperationException("failed is the peer's");

    private HostileContract Hostile() =>
        HostileContract.FromHost(host) ?? throw new InvalidOperationException("host.hostile is not there");
}
