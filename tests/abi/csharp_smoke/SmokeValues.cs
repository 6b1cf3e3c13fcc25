// The values of the smoke round trip in C#, the same as the C++ side's
// (tests/compile/cpp/smoke/smoke.hpp), so that a C# side meets a side of any
// language: argument k of a call and the result of function k are a number
// k + 1 (a pointer too), a bool that alternates (the plug-in side's `byte`
// bools 1 and 0), "smoke" for a string and 1, 2, 3 for bytes, the first
// variant of an enum (a bit set's value k + 1, an enum without variants 0)
// and a record, which is not compared: the host's as constructed but for its
// enums, each set (at any depth) as argument 0 of its type would be, the
// plug-in's as constructed. Which position
// holds a bool, a string or bytes comes from the schema
// (tests/abi/csharp_smoke/schema_table.py). Nothing here reflects, so the
// native-AOT plug-in uses it as it is.

namespace QuillmarCsSmoke;

using System;
using System.Runtime.InteropServices;
using Quillmar.Abi;

public static unsafe class QSmokeValues {
    public static readonly byte[] Text = { (byte)'s', (byte)'m', (byte)'o', (byte)'k', (byte)'e' };
    public static readonly byte[] Bytes = { 1, 2, 3 };
    // The bytes that views and buffers point at, for the life of the process.
    private static readonly IntPtr TextPtr = Copy(Text);
    private static readonly IntPtr BytesPtr = Copy(Bytes);

    private static IntPtr Copy(byte[] bytes) {
        var p = (IntPtr)NativeMemory.Alloc((nuint)bytes.Length);
        Marshal.Copy(bytes, 0, p, bytes.Length);
        return p;
    }

    public static StringView View() => new StringView { Ptr = TextPtr, Len = (nuint)Text.Length };
    public static Quillmar.Abi.Buffer Buf() => new Quillmar.Abi.Buffer { Ptr = BytesPtr, Len = 3, Cap = 3 };
    public static string String() => "smoke";
    public static byte[] ByteArray() => (byte[])Bytes.Clone();
    public static bool Bool(int k) => k % 2 == 0;
    public static byte BoolByte(int k) => (byte)(k % 2 == 0 ? 1 : 0);

    private static bool SameBytes(IntPtr p, nuint len, byte[] want) =>
        len == (nuint)want.Length && (len == 0 || new ReadOnlySpan<byte>((void*)p, (int)len).SequenceEqual(want));

    public static bool SameText(StringView got) => SameBytes(got.Ptr, got.Len, Text);
    public static bool SameBytes(Quillmar.Abi.Buffer got) => SameBytes(got.Ptr, got.Len, Bytes);
    public static bool SameText(string? got) => got == "smoke";
    public static bool SameText(ReadOnlySpan<byte> got) => got.SequenceEqual(Text);
    public static bool SameBytes(byte[]? got) => got is not null && got.AsSpan().SequenceEqual(Bytes);
    public static bool SameBytes(ReadOnlySpan<byte> got) => got.SequenceEqual(Bytes);
}

/// <summary>Calls and failures of one side, with the line the harness adds up.</summary>
public sealed class QSmokeTally {
    public int Failures;
    public readonly int[] Calls = new int[3];

    public void Fail(string how, string what, string why) {
        ++Failures;
        Console.Error.WriteLine($"FAILED: {how}: {what}: {why}");
    }

    public void Report() {
        Console.WriteLine($"calls: plugin={Calls[0]} host={Calls[1]} peer={Calls[2]}");
        Console.Out.Flush();
    }
}
