// The every-type plug-in in C# (tests/abi/every_type.md), over the guest side
// generated from tests/fixtures/abi/every_type/bundle.toml, published with
// native AOT as a plug-in library for the runtime stand-in.

namespace EveryGuest;

using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;
using Quillmar.Abi;
using Quillmar.Generated;
using Quillmar.Guest;

public static unsafe class Entry {
    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) }, EntryPoint = "quillmar_abi_version")]
    public static uint AbiVersion() => 1;

    // A plug-in library has no Main: its factory is set when the runtime
    // first enters it, before quillmar_init runs.
#pragma warning disable CA2255
    [ModuleInitializer]
    internal static void Init() => EveryTypeImplInterfaces.SetEveryTypeImplFactory(host => new Every(host));
#pragma warning restore CA2255
}

internal sealed unsafe class Every : IEveryKindGuestContract {
    private const ulong A = 1, B = 1UL << 40;
    private readonly IntPtr host;
    // Results handed out as views live until the next call of the function.
    private IntPtr keptString, keptBuffer, keptText, keptBytes;

    public Every(IntPtr host) { this.host = host; }

    internal static void Expect(bool ok, string what) {
        if (ok) return;
        Console.Error.WriteLine("FAILED: every-type guest (C#): " + what);
        throw new GuestException((uint)AbiErrorCode.Generic, what);
    }

    internal static byte[] Bytes(IntPtr p, nuint n) {
        var b = new byte[(int)n];
        if (n != 0) Marshal.Copy(p, b, 0, (int)n);
        return b;
    }

    private static IntPtr Keep(ref IntPtr slot, byte[] bytes) {
        Marshal.FreeHGlobal(slot);
        slot = Marshal.AllocHGlobal(Math.Max(bytes.Length, 1));
        Marshal.Copy(bytes, 0, slot, bytes.Length);
        return slot;
    }

    public short Scalars(byte a, ushort b, uint c, ulong d, sbyte e, short f, int g, long h, float x, double y, byte z, IntPtr p) {
        Expect(a == 0x81 && b == 0x8102 && c == 0x81020304u && d == 0x8102030405060708UL, "scalars: unsigned arguments");
        Expect(e == -7 && f == -300 && g == -70000 && h == -5000000000L, "scalars: signed arguments");
        Expect(x == 1.5f && y == -2.25 && z == 1 && p == (IntPtr)0x1000, "scalars: float, bool, ptr");
        return -1234;
    }
    public ulong OneU64(ulong v) => ~v;
    public byte OneBool(byte v) => (byte)(v != 0 ? 0 : 1);
    public Quillmar.Abi.Buffer OneBuffer(Quillmar.Abi.Buffer data) {
        var b = Bytes(data.Ptr, data.Len);
        Array.Reverse(b);
        for (var i = 0; i < b.Length; ++i) b[i] = (byte)~b[i];
        return new Quillmar.Abi.Buffer { Ptr = Keep(ref keptBuffer, b), Len = (nuint)b.Length, Cap = (nuint)b.Length };
    }
    public StringView OneString(StringView text) {
        var b = Encoding.UTF8.GetBytes("<" + Encoding.UTF8.GetString(Bytes(text.Ptr, text.Len)) + ">");
        return new StringView { Ptr = Keep(ref keptString, b), Len = (nuint)b.Length };
    }
    public Label OneRecord(ref Label l) {
        var t = Encoding.UTF8.GetBytes("[" + Encoding.UTF8.GetString(Bytes(l.text.Ptr, l.text.Len)) + "]");
        var bs = Bytes(l.bytes.Ptr, l.bytes.Len);
        Array.Reverse(bs);
        return new Label {
            text = new StringView { Ptr = Keep(ref keptText, t), Len = (nuint)t.Length },
            bytes = new Quillmar.Abi.Buffer { Ptr = Keep(ref keptBytes, bs), Len = (nuint)bs.Length, Cap = (nuint)bs.Length },
            id = l.id + 1, delta = l.delta - 1, location = l.location + 1,
            mode = l.mode == Mode.On ? Mode.Off : Mode.On, flags = l.flags ^ Flags.A, ok = (byte)(l.ok != 0 ? 0 : 1),
            inner = new Tiny { a = (byte)(l.inner.a + 1), b = (ushort)(l.inner.b + 1), c = (byte)(l.inner.c + 1) },
        };
    }
    public Tiny Tiny(Tiny t, StringView text, Quillmar.Abi.Buffer data) {
        var d = Bytes(data.Ptr, data.Len);
        return new Tiny { a = (byte)(t.a + (int)text.Len), b = (ushort)(t.b + d.Length), c = (byte)(t.c ^ (d.Length > 0 ? d[0] : 0)) };
    }
    public Flags Enums(Mode m, Flags f) => (Flags)((ulong)f ^ (m == Mode.On ? B : A));
    public Mode OneEnum(ref Flags f) => ((ulong)f & B) != 0 ? Mode.On : Mode.Off;
    public Nothing EmptyRecord(ref Nothing n) => new Nothing();
    public IntPtr Pointer(IntPtr p) => p + 1;
    public double Floats(float x) {
        if (x == -1f) throw new GuestException((uint)AbiErrorCode.Generic, "asked to fail");
        if (x == -2f) throw new InvalidOperationException("asked to panic");
        if (x == 77f) {
            CrossCheck.Run(host);
            return 1.0;
        }
        if (x == 80f) return CrossCheck.AskInvalidText(host);
        return x * 2.0;
    }
}

internal static unsafe class CrossCheck {
    private static void Expect(bool ok, string what) => Every.Expect(ok, what);

    // Each text of the invalid-text round asked of a C++ host, which answers
    // bytes that are not UTF-8: the caller gives them as a span, which this
    // plug-in decodes with Encoding.UTF8, as it does every text.
    public static double AskInvalidText(IntPtr host) {
        var h = HostEveryContract.FromHost(host);
        if (h == null) return -1;
        var letters = "";
        for (var k = 0; k < InvalidText.Sent.Length; ++k) {
            // A failed call answers an empty span (and is logged).
            var got = h.Strings(InvalidText.Request(k), Array.Empty<byte>());
            letters += InvalidText.Outcome(k, got.IsEmpty ? null : Encoding.UTF8.GetBytes(Encoding.UTF8.GetString(got)));
        }
        return InvalidText.Code(letters);
    }

    public static void Run(IntPtr host) {
        var h = HostEveryContract.FromHost(host);
        Expect(h != null, "host.every resolves");
        if (h == null) return;
        Expect(h.Scalars(0xC3, 0xFEDCBA9876543210UL, -77, (IntPtr)0x2000, false, 0.125) == -9000000000123L, "host scalars");
        var lt = GCHandle.Alloc(Encoding.UTF8.GetBytes("label-text"), GCHandleType.Pinned);
        var lb = GCHandle.Alloc(new byte[] { 5, 6, 7 }, GCHandleType.Pinned);
        try {
            var sent = new Label {
                text = new StringView { Ptr = lt.AddrOfPinnedObject(), Len = 10 },
                bytes = new Quillmar.Abi.Buffer { Ptr = lb.AddrOfPinnedObject(), Len = 3, Cap = 3 },
                id = 1000, delta = -50, location = (IntPtr)0x3000, mode = Mode.On, flags = Flags.AB, ok = 1,
                inner = new Tiny { a = 9, b = 0x1234, c = 11 },
            };
            var t = new Tiny { a = 21, b = 0x4321, c = 23 };
            var got = h.RecordInOut(ref sent, ref t);
            Expect(Encoding.UTF8.GetString(Every.Bytes(got.text.Ptr, got.text.Len)) == "host:label-text" &&
                   Every.Bytes(got.bytes.Ptr, got.bytes.Len).AsSpan().SequenceEqual(new byte[] { 5, 6, 7, 21 }),
                   "host record_in_out: views");
            Expect(got.id == 2000 && got.delta == -50 + 0x4321 && got.location == (IntPtr)0x3000 && got.mode == Mode.On &&
                   got.flags == Flags.A && got.ok == 0 && got.inner.a == 21 && got.inner.b == 0x4321 && got.inner.c == 23,
                   "host record_in_out: scalars");
            Expect(Encoding.UTF8.GetString(h.Strings("grüße", new byte[] { 1, 2, 3, 4, 5, 6 })) == "grüße/6", "host strings");
            Expect(Encoding.UTF8.GetString(h.Strings("", Array.Empty<byte>())) == "/0", "host strings, empty");
            var on = Mode.On;
            var off = Mode.Off;
            var fa = Flags.A;
            Expect(h.Enums(ref on, ref fa) == Flags.B && h.Enums(ref off, ref fa) == Flags.AB, "host enums");
            Expect(h.BufferOut().SequenceEqual(new byte[] { 0xDE, 0xAD, 0xBE, 0xEF }), "host buffer_out");
            var tt = new Tiny { a = 1, b = 0x0302, c = 3 };
            var r = h.TinyOut(ref tt);
            Expect(r.a == 3 && r.b == 1 && r.c == 2, "host tiny_out");
            Expect(h.U16Out(0x1234) == 0xEDCB, "host u16_out");
            // The host panics on a = 0: the caller logs it and answers the default.
            Expect(h.Scalars(0, 1, 2, IntPtr.Zero, true, 3.0) == 0, "host scalars after a panic");

            using var peer = EveryKindContractPeer.Resolve(host);
            Expect(peer != null, "the peer resolves");
            if (peer == null) return;
            var sargs = new EveryKindContractScalarsArgs {
                A = 0x81, B = 0x8102, C = 0x81020304u, D = 0x8102030405060708UL, E = -7, F = -300, G = -70000,
                H = -5000000000L, X = 1.5f, Y = -2.25, Z = 1, P = (IntPtr)0x1000,
            };
            Expect(peer.Scalars(ref sargs) == -1234, "peer scalars");
            Expect(peer.OneU64(0x0123456789ABCDEFUL) == ~0x0123456789ABCDEFUL, "peer one_u64");
            Expect(peer.OneBool(0) == 1, "peer one_bool");
            var pl = peer.OneRecord(ref sent);
            Expect(Encoding.UTF8.GetString(Every.Bytes(pl.text.Ptr, pl.text.Len)) == "[label-text]" &&
                   Every.Bytes(pl.bytes.Ptr, pl.bytes.Len).AsSpan().SequenceEqual(new byte[] { 7, 6, 5 }), "peer one_record: views");
            Expect(pl.id == 1001 && pl.delta == -51 && pl.location == (IntPtr)0x3001 && pl.mode == Mode.Off && pl.flags == Flags.B &&
                   pl.ok == 0 && pl.inner.a == 10 && pl.inner.b == 0x1235 && pl.inner.c == 12, "peer one_record: scalars");
            var pf = Flags.B;
            Expect(peer.OneEnum(ref pf) == Mode.On, "peer one_enum");
            Expect(peer.Pointer((IntPtr)0x4000) == (IntPtr)0x4001, "peer pointer");
            Expect(peer.Floats(0.25f) == 0.5, "peer floats");
            var failed = false;
            try {
                peer.Floats(-1f);
            } catch (InvalidOperationException) {
                failed = true;
            }
            Expect(failed, "a failing peer call reports its failure");
        } finally {
            lt.Free();
            lb.Free();
        }
    }
}
