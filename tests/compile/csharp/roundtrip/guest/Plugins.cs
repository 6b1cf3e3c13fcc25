// The plug-in side of the C# round trip (tests/fixtures/csharp/roundtrip):
// implementations of math.calc and peer.echo written against the generated
// guest interfaces. math.calc also calls back into the host through the
// generated host-contract callers, and into peer.echo through the generated
// peer callers, and reports what it saw as a text.

namespace RoundTrip.GuestSide;

using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;
using Quillmar.Abi;
using Quillmar.Guest;
using Quillmar.Generated;

/// <summary>The values every `all` call carries, in parameter order.</summary>
public static class Expected {
    public const byte U8 = 0xfe;
    public const ushort U16 = 0xfedc;
    public const uint U32 = 0xfedcba98;
    public const ulong U64 = 0xfedcba9876543210;
    public const sbyte I8 = -100;
    public const short I16 = -30000;
    public const int I32 = -2000000000;
    public const long I64 = -9000000000000000000;
    public const float F32 = 1.5f;
    public const double F64 = -2.25;
    public static readonly IntPtr Ptr = (IntPtr)0x1234;
    public const string Text = "grüße";
    public static readonly byte[] Bytes = { 0, 1, 2, 255 };
    public static readonly global::Point Point = new global::Point { x = 3.5, y = -4 };

    /// <summary>How many of the sixteen values arrived intact.</summary>
    public static ushort Count(byte u8, ushort u16, uint u32, ulong u64, sbyte i8, short i16, int i32, long i64, float f32,
                               double f64, bool flag, IntPtr ptr, string text, byte[] bytes, double x, double y, int mode) {
        var hits = new[] {
            u8 == U8, u16 == U16, u32 == U32, u64 == U64, i8 == I8, i16 == I16, i32 == I32, i64 == I64, f32 == F32,
            f64 == F64, flag, ptr == Ptr, text == Text, bytes.AsSpan().SequenceEqual(Bytes), x == Point.x && y == Point.y,
            mode == 2,
        };
        ushort count = 0;
        foreach (var hit in hits) count += hit ? (ushort)1 : (ushort)0;
        return count;
    }
}

/// <summary>
/// The views of `label(kind)`, which both sides answer alike: kind 0 the
/// text "ok" and the bytes { 1, 2 }; kind 1 a text and kind 2 bytes whose
/// pointer is null while their length is 5, which the glue must refuse to
/// send; kind 3 both null with length 0, empty, which goes out.
/// </summary>
public static class Labels {
    public const byte Tag = 7;
    private static readonly byte[] Ok = Pinned("ok"u8.ToArray());
    private static readonly byte[] Bytes = Pinned(new byte[] { 1, 2 });

    private static byte[] Pinned(byte[] bytes) {
        var pinned = GC.AllocateArray<byte>(bytes.Length, pinned: true);
        bytes.CopyTo(pinned, 0);
        return pinned;
    }

    public static (StringView Text, Quillmar.Abi.Buffer Bytes) Views(uint kind) {
        var text = new StringView { Ptr = Marshal.UnsafeAddrOfPinnedArrayElement(Ok, 0), Len = (nuint)Ok.Length };
        var bytes = new Quillmar.Abi.Buffer {
            Ptr = Marshal.UnsafeAddrOfPinnedArrayElement(Bytes, 0), Len = (nuint)Bytes.Length, Cap = (nuint)Bytes.Length,
        };
        if (kind == 1) text = new StringView { Ptr = IntPtr.Zero, Len = 5 };
        if (kind == 2) bytes = new Quillmar.Abi.Buffer { Ptr = IntPtr.Zero, Len = 5, Cap = 5 };
        if (kind == 3) (text, bytes) = (default, default);
        return (text, bytes);
    }
}

/// <summary>
/// What the identity functions of the plug-in and of the host do with a
/// number (one more, or twice a float), so that a caller can tell a call
/// that arrived from one that did not. Both sides implement them alike.
/// </summary>
public abstract class NumberIdentities {
    public byte IdU8(byte value) => (byte)(value + 1);
    public ushort IdU16(ushort value) => (ushort)(value + 1);
    public uint IdU32(uint value) => value + 1;
    public ulong IdU64(ulong value) => value + 1;
    public sbyte IdI8(sbyte value) => (sbyte)(value + 1);
    public short IdI16(short value) => (short)(value + 1);
    public int IdI32(int value) => value + 1;
    public long IdI64(long value) => value + 1;
    public float IdF32(float value) => value * 2;
    public double IdF64(double value) => value * 2;
    public IntPtr IdPtr(IntPtr value) => value + 1;
}

/// <summary>Pinned bytes that stay alive as long as their owner.</summary>
internal sealed class KeptBytes {
    private readonly List<byte[]> _kept = new();

    public unsafe StringView View(byte[] bytes) {
        var kept = GC.AllocateArray<byte>(bytes.Length, pinned: true);
        bytes.CopyTo(kept, 0);
        _kept.Add(kept);
        return new StringView {
            Ptr = kept.Length == 0 ? IntPtr.Zero : Marshal.UnsafeAddrOfPinnedArrayElement(kept, 0),
            Len = (nuint)kept.Length,
        };
    }

    public StringView View(string text) => View(Encoding.UTF8.GetBytes(text));
}

internal sealed unsafe class Calc : NumberIdentities, IMathCalcGuestContract {
    private readonly IntPtr _host;
    private readonly KeptBytes _kept = new();
    public static int Resets;

    public Calc(IntPtr host) { _host = host; }

    private static byte[] Bytes(void* ptr, nuint len) => new ReadOnlySpan<byte>(ptr, (int)len).ToArray();

    public byte IdBool(byte value) => value == 0 ? (byte)1 : (byte)0;
    public StringView IdStringview(StringView value) =>
        _kept.View(Encoding.UTF8.GetString(Bytes((void*)value.Ptr, value.Len)).ToUpperInvariant());
    public Quillmar.Abi.Buffer IdBuffer(Quillmar.Abi.Buffer value) {
        var bytes = Bytes((void*)value.Ptr, value.Len);
        Array.Reverse(bytes);
        var view = _kept.View(bytes);
        return new Quillmar.Abi.Buffer { Ptr = view.Ptr, Len = view.Len, Cap = view.Len };
    }
    public global::Point IdPoint(ref global::Point value) => new global::Point { x = value.x + 1, y = value.y * 2 };
    public global::Mode IdMode(ref global::Mode value) => (global::Mode)(((byte)value + 1) % 3);

    public global::Tagged All(byte p_u8, ushort p_u16, uint p_u32, ulong p_u64, sbyte p_i8, short p_i16, int p_i32,
                              long p_i64, float p_f32, double p_f64, byte p_bool, IntPtr p_ptr, StringView p_stringview,
                              Quillmar.Abi.Buffer p_buffer, global::Point p_point, global::Mode p_mode) {
        var count = Expected.Count(p_u8, p_u16, p_u32, p_u64, p_i8, p_i16, p_i32, p_i64, p_f32, p_f64, p_bool == 1, p_ptr,
                                   StringViewHelper.ToString(p_stringview), Bytes((void*)p_buffer.Ptr, p_buffer.Len),
                                   p_point.x, p_point.y, (int)p_mode);
        return new global::Tagged { point = p_point, flag = 1, mode = p_mode, count = count };
    }

    // Each code fails with a text of its own, as a host asking a million
    // failures sees a million texts.
    public void Fail(uint code) => throw new GuestException(code, $"refused {code}");
    public byte Panic() => throw new InvalidOperationException("boom");
    public void Reset() { ++Resets; }
    public StringView LongText(uint length) => _kept.View(new string('x', (int)length));
    public StringView NullText(uint length) => new StringView { Ptr = IntPtr.Zero, Len = length };
    public global::Labeled Label(uint kind) {
        var (text, bytes) = Labels.Views(kind);
        return new global::Labeled { tag = Labels.Tag, label = new global::Label { text = text, bytes = bytes } };
    }

    // Calls every function of host.env and names each one that came back wrong.
    public StringView CallHost() {
        var env = HostEnvContract.FromHost(_host);
        if (env is null || !env.IsValid) return _kept.View("host.env not found");
        var wrong = new List<string>();
        void Check(bool ok, string what) { if (!ok) wrong.Add(what); }
        Check(env.IdU8(1) == 2, "u8");
        Check(env.IdU16(0xfffe) == 0xffff, "u16");
        Check(env.IdU32(7) == 8, "u32");
        Check(env.IdU64(ulong.MaxValue - 1) == ulong.MaxValue, "u64");
        Check(env.IdI8(-2) == -1, "i8");
        Check(env.IdI16(-300) == -299, "i16");
        Check(env.IdI32(int.MinValue) == int.MinValue + 1, "i32");
        Check(env.IdI64(long.MinValue) == long.MinValue + 1, "i64");
        Check(env.IdF32(1.25f) == 2.5f, "f32");
        Check(env.IdF64(-3.5) == -7, "f64");
        Check(env.IdBool(true) == false && env.IdBool(false) == true, "bool");
        Check(env.IdPtr((IntPtr)41) == (IntPtr)42, "ptr");
        // A string or byte result is a view over the host's own memory; it
        // stays valid until the next call of the function on this thread.
        var text = env.IdStringview("grüße");
        GC.Collect();
        Check(Encoding.UTF8.GetString(text) == "GRÜßE", $"string \"{Encoding.UTF8.GetString(text)}\"");
        Check(env.IdStringview("").Length == 0, "empty string");
        var bytes = env.IdBuffer(new byte[] { 1, 2, 3 });
        GC.Collect();
        Check(bytes.SequenceEqual(new byte[] { 3, 2, 1 }), "bytes");
        Check(env.IdBuffer(Array.Empty<byte>()).Length == 0, "empty bytes");
        var point = new global::Point { x = 1, y = 2 };
        var moved = env.IdPoint(ref point);
        Check(moved.x == 2 && moved.y == 4, "point");
        var mode = global::Mode.Auto;
        Check(env.IdMode(ref mode) == global::Mode.Off, "mode");
        var p = Expected.Point;
        var m = global::Mode.Auto;
        var tagged = env.All(Expected.U8, Expected.U16, Expected.U32, Expected.U64, Expected.I8, Expected.I16, Expected.I32,
                             Expected.I64, Expected.F32, Expected.F64, true, Expected.Ptr, Expected.Text, Expected.Bytes,
                             ref p, ref m);
        Check(tagged.count == 16 && tagged.flag == 1 && tagged.mode == global::Mode.Auto && tagged.point.x == p.x,
              $"all {tagged.count}");
        // A host function that throws reports a panic; the caller logs it and
        // returns the default value.
        Check(env.Fail(9).Length == 0, "fail");
        return _kept.View(wrong.Count == 0 ? "ok" : string.Join(",", wrong));
    }

    // Resolves peer.echo through the host and calls each of its functions.
    public StringView CallPeer() {
        using var peer = PeerEchoContractPeer.Resolve(_host);
        if (peer is null || !peer.IsValid) return _kept.View("peer.echo not found");
        var wrong = new List<string>();
        var hello = _kept.View("hello");
        var echoed = peer.Echo(hello);
        if (StringViewHelper.ToString(echoed) != "echo:hello") wrong.Add($"echo \"{StringViewHelper.ToString(echoed)}\"");
        var args = new global::PeerEchoContractTwiceArgs { Value = 21, Scale = 2 };
        if (peer.Twice(ref args) != 42) wrong.Add("twice");
        try {
            peer.Fail();
            wrong.Add("fail did not throw");
        } catch (InvalidOperationException ex) {
            if (ex.Message != "peer call failed: code=7") wrong.Add($"fail \"{ex.Message}\"");
        }
        return _kept.View(wrong.Count == 0 ? "ok" : string.Join(",", wrong));
    }
}

internal sealed class EchoPeer : IPeerEchoGuestContract {
    private readonly KeptBytes _kept = new();

    public StringView Echo(StringView text) => _kept.View("echo:" + StringViewHelper.ToString(text));
    public int Twice(int value, int scale) => value * scale;
    public void Fail() => throw new GuestException(7, "no");
}

/// <summary>What the plug-in author does at start-up: register the factories.</summary>
public static class Registration {
    public static void Register() {
        global::CalcInterfaces.SetCalcFactory(host => new Calc(host));
        global::EchoInterfaces.SetEchoFactory(host => new EchoPeer());
    }

    public static int Resets => Calc.Resets;
}
