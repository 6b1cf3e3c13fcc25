// The C# round trip: a test host loads the generated host side of
// tests/fixtures/csharp/roundtrip/api.toml and calls the generated guest side
// of its bundle.toml (tests/compile/csharp/roundtrip/guest) through the fake
// runtime, first natively, then after a reload through the fake virtual
// machine with the call arena. The plug-in calls back into host.env (served
// natively, then through the VM bridge) and into peer.echo. Exits non-zero
// on the first run with a mismatch, naming every one.

namespace RoundTrip;

using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using Quillmar.Abi;
using Quillmar.Host;
using RoundTrip.GuestSide;
using G = Quillmar.Generated;

internal sealed class HostEnv : NumberIdentities, G.IHostEnv {
    public bool IdBool(bool value) => !value;
    public string IdStringview(string value) => value.ToUpperInvariant();
    public byte[] IdBuffer(byte[] value) => value.Reverse().ToArray();
    public G.Point IdPoint(ref G.Point value) => new G.Point { x = value.x + 1, y = value.y * 2 };
    public G.Mode IdMode(ref G.Mode value) => (G.Mode)(((byte)value + 1) % 3);
    public G.Tagged All(byte p_u8, ushort p_u16, uint p_u32, ulong p_u64, sbyte p_i8, short p_i16, int p_i32, long p_i64,
                        float p_f32, double p_f64, bool p_bool, IntPtr p_ptr, string p_stringview, byte[] p_buffer,
                        ref G.Point p_point, ref G.Mode p_mode) {
        var count = Expected.Count(p_u8, p_u16, p_u32, p_u64, p_i8, p_i16, p_i32, p_i64, p_f32, p_f64, p_bool, p_ptr,
                                   p_stringview, p_buffer, p_point.x, p_point.y, (int)p_mode);
        return new G.Tagged { point = p_point, flag = 1, mode = p_mode, count = count };
    }
    public G.Labeled Label(uint kind) {
        var (text, bytes) = Labels.Views(kind);
        return new G.Labeled { tag = Labels.Tag, label = new G.Label { text = text, bytes = bytes } };
    }
    public string Fail(uint code) => throw new InvalidOperationException($"host refused {code}");
}

internal static unsafe class Program {
    private static readonly List<string> Failures = new();

    private static void Check(bool ok, string what) {
        if (!ok) Failures.Add(what);
    }

    // A call the caller cannot make fails as a failed call does, with the
    // caller's message, the code that says why and no plug-in message.
    private static void NotCalled(Action action, AbiErrorCode code, string message, string what) {
        try {
            action();
            Check(false, $"{what}: no exception");
        } catch (G.PluginCallException ex) {
            Check(ex.Message == message && ex.Code == (uint)code && ex.PluginMessage.Length == 0,
                  $"{what}: \"{ex.Message}\" code {ex.Code} \"{ex.PluginMessage}\"");
        } catch (InvalidOperationException ex) {
            Check(false, $"{what}: {ex.GetType().Name} \"{ex.Message}\" without a code");
        }
    }

    // A failed call: still the InvalidOperationException with the message
    // hosts match, carrying the code and the message the plug-in sent.
    private static void FailsWith(Action action, uint code, string pluginMessage, string what) {
        try {
            action();
            Check(false, $"{what}: no exception");
        } catch (G.PluginCallException ex) {
            Check(ex is InvalidOperationException && ex.Message == $"plugin call failed: code={code}",
                  $"{what}: \"{ex.Message}\"");
            Check(ex.Code == code, $"{what}: code {ex.Code}");
            Check(ex.PluginMessage == pluginMessage, $"{what}: plug-in message \"{ex.PluginMessage}\"");
        }
    }

    private static string Text(StringView view) => StringViewHelper.ToString(view);

    private static StringView View(byte[] pinned) =>
        new StringView { Ptr = pinned.Length == 0 ? IntPtr.Zero : Marshal.UnsafeAddrOfPinnedArrayElement(pinned, 0), Len = (nuint)pinned.Length };

    private static byte[] Pinned(byte[] bytes) {
        var pinned = GC.AllocateArray<byte>(bytes.Length, pinned: true);
        bytes.CopyTo(pinned, 0);
        return pinned;
    }

    // Every function of math.calc through the caller, on the dispatch the
    // runtime serves now.
    private static void CallEverything(G.MathCalcContractCaller caller, string how) {
        Check(caller.IdU8(254) == 255, $"{how}: u8");
        Check(caller.IdU16(1) == 2, $"{how}: u16");
        Check(caller.IdU32(uint.MaxValue - 1) == uint.MaxValue, $"{how}: u32");
        Check(caller.IdU64(1UL << 40) == (1UL << 40) + 1, $"{how}: u64");
        Check(caller.IdI8(-128) == -127, $"{how}: i8");
        Check(caller.IdI16(-1) == 0, $"{how}: i16");
        Check(caller.IdI32(-5) == -4, $"{how}: i32");
        Check(caller.IdI64(long.MaxValue - 1) == long.MaxValue, $"{how}: i64");
        Check(caller.IdF32(0.75f) == 1.5f, $"{how}: f32");
        Check(caller.IdF64(1e300) == 2e300, $"{how}: f64");
        Check(caller.IdBool(1) == 0 && caller.IdBool(0) == 1, $"{how}: bool");
        Check(caller.IdPtr((IntPtr)99) == (IntPtr)100, $"{how}: ptr");
        var text = Pinned(Encoding.UTF8.GetBytes("grüße"));
        var upper = caller.IdStringview(View(text));
        Check(Text(upper) == "GRÜßE", $"{how}: string \"{Text(upper)}\"");
        var bytes = Pinned(new byte[] { 9, 8, 7 });
        var reversed = caller.IdBuffer(new Quillmar.Abi.Buffer { Ptr = View(bytes).Ptr, Len = 3, Cap = 3 });
        Check(new ReadOnlySpan<byte>((void*)reversed.Ptr, (int)reversed.Len).SequenceEqual(new byte[] { 7, 8, 9 }), $"{how}: bytes");
        var point = new G.Point { x = 1, y = 2 };
        var moved = caller.IdPoint(ref point);
        Check(moved.x == 2 && moved.y == 4, $"{how}: point");
        var mode = G.Mode.Auto;
        Check(caller.IdMode(ref mode) == G.Mode.Off, $"{how}: mode");

        var textAll = Pinned(Encoding.UTF8.GetBytes(Expected.Text));
        var bytesAll = Pinned(Expected.Bytes);
        var args = new G.MathCalcContractAllArgs {
            PU8 = Expected.U8, PU16 = Expected.U16, PU32 = Expected.U32, PU64 = Expected.U64, PI8 = Expected.I8,
            PI16 = Expected.I16, PI32 = Expected.I32, PI64 = Expected.I64, PF32 = Expected.F32, PF64 = Expected.F64,
            PBool = 1, PPtr = Expected.Ptr, PStringview = View(textAll),
            PBuffer = new Quillmar.Abi.Buffer { Ptr = View(bytesAll).Ptr, Len = (nuint)bytesAll.Length, Cap = (nuint)bytesAll.Length },
            PPoint = new G.Point { x = Expected.Point.x, y = Expected.Point.y }, PMode = G.Mode.Auto,
        };
        var tagged = caller.All(ref args);
        Check(tagged.count == 16 && tagged.flag == 1 && tagged.mode == G.Mode.Auto && tagged.point.y == Expected.Point.y,
              $"{how}: all {tagged.count}");

        FailsWith(() => caller.Fail(42), 42, "refused 42", $"{how}: fail");
        // Code 0 would read as success, over a result nobody wrote: it goes out as Generic.
        FailsWith(() => caller.Fail(0), (uint)AbiErrorCode.Generic, "refused 0", $"{how}: fail with code 0");
        FailsWith(() => caller.Panic(), (uint)AbiErrorCode.Panic, "plugin panicked", $"{how}: panic");
        var resets = Registration.Resets;
        caller.CallReset();
        Check(Registration.Resets == resets + 1, $"{how}: the contract's reset");

        // Larger than the 512-byte arena: the VM spills into an overflow block.
        var longText = caller.LongText(2000);
        Check(Text(longText) == new string('x', 2000), $"{how}: long text");
        // A view over nothing in a result is not sent: the plug-in's glue
        // answers InvalidPointer, naming the field; empty views go out.
        var labeled = caller.Label(0);
        Check(labeled.tag == Labels.Tag && Text(labeled.label.text) == "ok" && labeled.label.bytes.Len == 2, $"{how}: label");
        labeled = caller.Label(3);
        Check(labeled.tag == Labels.Tag && labeled.label.text.Len == 0 && labeled.label.bytes.Len == 0, $"{how}: empty label");
        Check(caller.NullText(0).Len == 0, $"{how}: a null text of length 0");
        const string nullView = "has a null pointer and a non-zero length";
        var invalidPointer = (uint)AbiErrorCode.InvalidPointer;
        FailsWith(() => caller.NullText(5), invalidPointer, $"result {nullView}", $"{how}: null text");
        FailsWith(() => caller.Label(1), invalidPointer, $"result `label.text` {nullView}", $"{how}: label with a null text");
        FailsWith(() => caller.Label(2), invalidPointer, $"result `label.bytes` {nullView}", $"{how}: label with null bytes");

        FakeHost.TakeLogs();
        var hostCalls = Text(caller.CallHost());
        Check(hostCalls == "ok", $"{how}: host calls: {hostCalls}");
        // The host-contract caller logs the host's failure through HostApi.Log.
        var logs = FakeHost.TakeLogs();
        Check(logs == "1|guest.host_caller|HostEnvContract.Fail failed: code=3\n", $"{how}: host calls logged \"{logs}\"");
        Check(Text(caller.CallPeer()) == "ok", $"{how}: peer calls: {Text(caller.CallPeer())}");
    }

    // Failures of host.env's last function, fail(code), each with a text of
    // its own, through its generated thunk called as the runtime calls it;
    // gives how many did not arrive as a panic with their own text.
    private static int HostFailures(IntPtr envPtr, uint from, uint to) {
        var env = (HostContractInterface*)envPtr;
        var fail = (delegate* unmanaged[Cdecl]<IntPtr, IntPtr, IntPtr, AbiError*, void>)
            ((IntPtr*)env->Dispatch.Native.Functions)[env->Dispatch.Native.FunctionCount - 1];
        var wrong = 0;
        for (var code = from; code < to; ++code) {
            AbiError err = default;
            StringView result = default;
            fail(env->UserData, (IntPtr)(&code), (IntPtr)(&result), &err);
            if (err.Code != (uint)AbiErrorCode.Panic || Text(err.Message) != $"host refused {code}") ++wrong;
        }
        return wrong;
    }

    // Arguments a C# bool, string or byte[] cannot take, handed to host.env's
    // thunks alone or in the argument record: a view with a null pointer and
    // a length, or longer than an int counts (over five real bytes, so that a
    // length cut to its low bits would read "smoke"), fails with
    // InvalidPointer, and a bool byte other than 0 or 1 with Generic; each
    // message says which argument, and the implementation never runs (it
    // would answer Ok).
    private static void BadArguments(HostContractInterface* env) {
        var functions = (IntPtr*)env->Dispatch.Native.Functions;
        var smoke = (byte*)NativeMemory.Alloc(5);
        "smoke"u8.CopyTo(new Span<byte>(smoke, 5));
        var cases = new List<(uint Function, byte[] Args, AbiErrorCode Code, string Message)>();
        static byte[] Bytes<T>(T value) where T : unmanaged {
            var bytes = new byte[sizeof(T)];
            System.Runtime.CompilerServices.Unsafe.WriteUnaligned(ref bytes[0], value);
            return bytes;
        }
        const string nullView = "has a null pointer and a non-zero length";
        const string tooLong = "is longer than 2147483647 bytes, more than a span holds";
        cases.Add((12, Bytes(new StringView { Ptr = IntPtr.Zero, Len = 5 }), AbiErrorCode.InvalidPointer, $"argument `value` {nullView}"));
        cases.Add((13, Bytes(new Quillmar.Abi.Buffer { Ptr = IntPtr.Zero, Len = 5, Cap = 5 }), AbiErrorCode.InvalidPointer, $"argument `value` {nullView}"));
        cases.Add((16, Bytes(new global::HostEnvContractAllArgs { PStringview = new StringView { Len = 5 } }), AbiErrorCode.InvalidPointer, $"argument `p_stringview` {nullView}"));
        cases.Add((16, Bytes(new global::HostEnvContractAllArgs { PBuffer = new Quillmar.Abi.Buffer { Len = 5, Cap = 5 } }), AbiErrorCode.InvalidPointer, $"argument `p_buffer` {nullView}"));
        foreach (var length in new[] { unchecked((nuint)(1UL << 31) + 5), unchecked((nuint)(1UL << 32) + 5) }) {
            var text = new StringView { Ptr = (IntPtr)smoke, Len = length };
            var bytes = new Quillmar.Abi.Buffer { Ptr = (IntPtr)smoke, Len = length, Cap = length };
            cases.Add((12, Bytes(text), AbiErrorCode.InvalidPointer, $"argument `value` {tooLong}"));
            cases.Add((13, Bytes(bytes), AbiErrorCode.InvalidPointer, $"argument `value` {tooLong}"));
            cases.Add((16, Bytes(new global::HostEnvContractAllArgs { PStringview = text }), AbiErrorCode.InvalidPointer, $"argument `p_stringview` {tooLong}"));
            cases.Add((16, Bytes(new global::HostEnvContractAllArgs { PBuffer = bytes }), AbiErrorCode.InvalidPointer, $"argument `p_buffer` {tooLong}"));
        }
        foreach (var flag in new byte[] { 2, 0x80, 0xff }) {
            cases.Add((10, new[] { flag }, AbiErrorCode.Generic, $"id_bool: argument value holds {flag}, which is not a `bool` (0 or 1)"));
            cases.Add((16, Bytes(new global::HostEnvContractAllArgs { PBool = flag }), AbiErrorCode.Generic, $"all: argument p_bool holds {flag}, which is not a `bool` (0 or 1)"));
        }
        var result = stackalloc byte[64];
        foreach (var (function, args, code, expected) in cases) {
            var call = (delegate* unmanaged[Cdecl]<IntPtr, IntPtr, IntPtr, AbiError*, void>)functions[function];
            AbiError err = default;
            fixed (byte* argsPtr = args) call(env->UserData, (IntPtr)argsPtr, (IntPtr)result, &err);
            var message = Text(err.Message);
            Check(err.Code == (uint)code && message == expected,
                  $"host function {function}, expecting \"{expected}\": code {err.Code} \"{message}\"");
        }
        NativeMemory.Free(smoke);
    }

    // The label functions of both sides called as the runtime calls them,
    // into a result slot that holds a mark: a result holding a view with a
    // null pointer and a length fails with InvalidPointer, naming the field,
    // and leaves the slot as it was; an empty one (kind 3) is written.
    private static void UnsentResults(HostContractInterface* env, IntPtr hostPtr) {
        var hostLabel = (delegate* unmanaged[Cdecl]<IntPtr, IntPtr, IntPtr, AbiError*, void>)((IntPtr*)env->Dispatch.Native.Functions)[17];
        var plugin = FakeHost.NativeInterface(G.MathCalcContractConstants.MATH_CALC_CONTRACT_ID);
        var create = (delegate* unmanaged[Cdecl]<VmLoaderData, IntPtr, IntPtr, GuestContractInstance*, void>)plugin->CreateInstance;
        var destroy = (delegate* unmanaged[Cdecl]<VmLoaderData, IntPtr, GuestContractInstance, void>)plugin->DestroyInstance;
        GuestContractInstance instance = default;
        create(default, hostPtr, IntPtr.Zero, &instance);
        var pluginLabel = (delegate* unmanaged[Cdecl]<GuestContractInstance, IntPtr, IntPtr, AbiError*, void>)((IntPtr*)plugin->Dispatch.Native.Functions)[24];
        foreach (var (kind, path) in new[] { (1u, "label.text"), (2u, "label.bytes"), (3u, "") }) {
            foreach (var side in new[] { "host", "plug-in" }) {
                var slot = new G.Labeled { tag = 99 };
                AbiError err = default;
                var k = kind;
                if (side == "host") hostLabel(env->UserData, (IntPtr)(&k), (IntPtr)(&slot), &err);
                else pluginLabel(instance, (IntPtr)(&k), (IntPtr)(&slot), &err);
                var message = Text(err.Message);
                var ok = path.Length == 0
                    ? err.Code == (uint)AbiErrorCode.Ok && slot.tag == Labels.Tag
                    : err.Code == (uint)AbiErrorCode.InvalidPointer && slot.tag == 99 &&
                      message == $"result `{path}` has a null pointer and a non-zero length";
                Check(ok, $"{side} label({kind}): code {err.Code} \"{message}\", tag {slot.tag}");
            }
        }
        destroy(default, hostPtr, instance);
    }

    // A host whose bool result is a byte other than 0 or 1, and whose string
    // and byte results are views with a null pointer and a length, or longer
    // than a span holds: the plug-in's host-contract caller logs each as a
    // failure and returns the default (false, an empty span).
    private static byte s_notABool;

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
    private static void NotABoolResult(IntPtr impl, IntPtr args, IntPtr outPtr, AbiError* err) {
        *(byte*)outPtr = s_notABool;
        *err = default;
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
    private static void NullViewResult(IntPtr impl, IntPtr args, IntPtr outPtr, AbiError* err) {
        *(StringView*)outPtr = new StringView { Ptr = IntPtr.Zero, Len = 4 };
        *err = default;
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
    private static void HugeViewResult(IntPtr impl, IntPtr args, IntPtr outPtr, AbiError* err) {
        *(StringView*)outPtr = new StringView { Ptr = (IntPtr)0x1000, Len = (nuint)int.MaxValue + 1 };
        *err = default;
    }

    private static void BadResults(HostContractInterface* env, IntPtr hostPtr) {
        var count = (int)env->Dispatch.Native.FunctionCount;
        var table = (IntPtr*)NativeMemory.Alloc((nuint)(count * sizeof(IntPtr)));
        for (var i = 0; i < count; ++i) table[i] = ((IntPtr*)env->Dispatch.Native.Functions)[i];
        table[10] = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, IntPtr, IntPtr, AbiError*, void>)&NotABoolResult;
        table[12] = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, IntPtr, IntPtr, AbiError*, void>)&NullViewResult;
        table[13] = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, IntPtr, IntPtr, AbiError*, void>)&HugeViewResult;
        var bad = *env;
        bad.Dispatch.Native.Functions = (IntPtr)table;
        FakeHost.RegisterHostContract(bad);
        var host = global::HostEnvContract.FromHost(hostPtr);
        Check(host is not null, "host.env with bad results resolves");
        if (host is null) return;
        FakeHost.TakeLogs();
        try {
            foreach (var flag in new byte[] { 2, 0x80, 0xff }) {
                s_notABool = flag;
                var answer = host.IdBool(false);
                Check(*(byte*)&answer == 0, $"a bool result of {flag} gives false, not the byte {*(byte*)&answer}");
            }
            s_notABool = 1;
            Check(host.IdBool(false), "a bool result of 1 gives true");
            Check(host.IdStringview("x").Length == 0, "a null string result gives an empty span");
            Check(host.IdBuffer(new byte[] { 1 }).Length == 0, "a result longer than a span gives an empty span");
        } catch (Exception ex) {
            Check(false, $"a bad result threw {ex.GetType().Name}");
        }
        var logs = FakeHost.TakeLogs();
        Check(logs == string.Concat(Enumerable.Repeat("1|guest.host_caller|HostEnvContract.IdBool failed: code=1\n", 3)) +
                      "1|guest.host_caller|HostEnvContract.IdStringview failed: code=8\n" +
                      "1|guest.host_caller|HostEnvContract.IdBuffer failed: code=8\n", $"bad results logged \"{logs}\"");
    }

    // The binding's StringViewHelper.ToString reads a view's own bytes or
    // throws: a null pointer with a length, or more bytes than a string
    // holds, is never some other text.
    private static void ViewsWithoutTheirBytes() {
        var cases = new[] {
            new StringView { Ptr = IntPtr.Zero, Len = 5 },
            new StringView { Ptr = (IntPtr)0x1000, Len = (nuint)int.MaxValue + 1 },
        };
        foreach (var view in cases) {
            try {
                var text = Text(view);
                Check(false, $"ToString of a view at {view.Ptr} of {view.Len} bytes gave \"{text}\"");
            } catch (ArgumentException) {
            }
        }
        Check(Text(new StringView { Ptr = IntPtr.Zero, Len = 0 }) == "", "ToString of a null view of length 0");
    }

    // Failures of the plug-in's fail(code), each with a text of its own;
    // gives how many did not arrive with their code and text.
    private static int GuestFailures(G.MathCalcContractCaller caller, uint from, uint to) {
        var wrong = 0;
        for (var code = from; code < to; ++code) {
            try {
                caller.Fail(code);
                ++wrong;
            } catch (G.PluginCallException ex) {
                if (ex.Code != code || ex.PluginMessage != $"refused {code}") ++wrong;
            }
        }
        return wrong;
    }

    // A million failures of the host's implementation, each with a text of
    // its own (200,000 of them on two threads at once), and 100,000 of the
    // plug-in's: a side keeps a failure's text only until its next failure
    // on the same thread, so the heap stays where it was, and every text
    // arrives whole and as its own thread's. (A failure costs an exception,
    // some microseconds, hence the plug-in's smaller share.)
    private static void ManyFailures(G.MathCalcContractCaller caller, HostContractInterface* env) {
        const uint warmUp = 10_000;
        const uint hostFailures = 1_000_000;
        const uint onEachThread = 100_000;
        const uint guestFailures = 100_000;
        var envPtr = (IntPtr)env;
        var wrong = HostFailures(envPtr, 1, warmUp) + GuestFailures(caller, 1, warmUp);
        var before = GC.GetTotalMemory(forceFullCollection: true);

        var alone = warmUp + hostFailures - 2 * onEachThread;
        wrong += HostFailures(envPtr, warmUp, alone);
        var threadWrong = new int[2];
        var threads = new System.Threading.Thread[2];
        for (var t = 0; t < threads.Length; ++t) {
            var which = t;
            var from = alone + (uint)which * onEachThread;
            threads[t] = new System.Threading.Thread(() => threadWrong[which] = HostFailures(envPtr, from, from + onEachThread));
        }
        foreach (var thread in threads) thread.Start();
        foreach (var thread in threads) thread.Join();
        wrong += threadWrong.Sum() + GuestFailures(caller, warmUp, warmUp + guestFailures);

        var after = GC.GetTotalMemory(forceFullCollection: true);
        Check(wrong == 0, $"{wrong} failures arrived with another code or text");
        Check(after - before < 4L << 20,
              $"{hostFailures + guestFailures} failure texts took the heap from {before / (1 << 20)} MB to {after / (1 << 20)} MB");
    }

    private static int Main() {
        var hostPtr = FakeHost.Start();
        var env = new HostEnv();
        var nativeEnv = (HostContractInterface*)NativeMemory.Alloc((nuint)sizeof(HostContractInterface));
        *nativeEnv = G.InterfaceFactories.CreateHostEnvInterface(env);
        FakeHost.RegisterHostContract(*nativeEnv);
        FakeHost.Results[G.MathCalcContractConstants.MATH_CALC_CONTRACT_ID] =
            (new HashSet<uint> { 12, 13, 20, 21, 22, 23 }, new HashSet<uint> { 12, 13, 14, 15, 16, 20, 21, 22, 23, 24 });
        FakeHost.Results[G.PeerEchoContractConstants.PEER_ECHO_CONTRACT_ID] = (new HashSet<uint> { 0 }, new HashSet<uint> { 0 });

        var init = (delegate* unmanaged[Cdecl]<IntPtr, IntPtr, AbiError>)&global::RoundTrip.Guest.Plugin.QuillmarInit;
        Check(init(IntPtr.Zero, hostPtr).Code == (uint)AbiErrorCode.Generic, "init without host");
        Registration.Register();
        Check(init(hostPtr, hostPtr).Code == (uint)AbiErrorCode.Ok, "init");
        Check(string.Join(";", FakeHost.Registrations) == "calc math.calc@1 1.2.0;echo peer.echo@2 2.0.0",
              $"registrations {string.Join(";", FakeHost.Registrations)}");

        // The host keeps the address of the interface records after
        // registration; they must survive a compacting collection.
        for (int i = 0; i < 3; ++i) {
            _ = new byte[1 << 16];
            GC.Collect(2, GCCollectionMode.Forced, blocking: true, compacting: true);
        }

        var rt = new Runtime(hostPtr);
        // math.calc is there at major 1: a host that accepts only 2 and up finds nothing.
        Check(G.MathCalcContractCaller.Create(rt, 2) is null, "create asking for major 2");
        using (var major1 = G.MathCalcContractCaller.Create(rt, 1)) Check(major1 is not null, "create asking for major 1");
        var caller = G.MathCalcContractCaller.Create(rt);
        Check(caller is not null && caller.IsValid, "caller resolved");
        if (caller is null) return 1;
        CallEverything(caller, "native");
        BadArguments(nativeEnv);
        UnsentResults(nativeEnv, hostPtr);
        var started = System.Diagnostics.Stopwatch.StartNew();
        ManyFailures(caller, nativeEnv);
        Console.WriteLine($"1,100,000 failures took {started.Elapsed.TotalSeconds:F1} s");

        // A reload that brings the contracts back behind the fake VM: the
        // caller re-resolves, builds a fresh instance and passes its arena.
        var creates = FakeHost.Creates;
        FakeHost.Reload(vm: true);
        CallEverything(caller, "vm");
        Check(FakeHost.Creates > creates, "fresh instance after reload");
        Check(FakeHost.OverflowBlocks > 0, "the long text spilled into an overflow block");

        // host.env behind the VM bridge as well.
        FakeHost.RegisterHostContract(G.InterfaceFactories.CreateHostEnvInterfaceVm((IntPtr)nativeEnv, FakeHost.HostVmDispatch));
        Check(Text(caller.CallHost()) == "ok", $"host calls through the VM bridge: {Text(caller.CallHost())}");

        // A reload to an older build that lacks all but the first function,
        // then to one the caller cannot dispatch to: it says so with the codes.
        FakeHost.ReloadAltered(iface => { iface.Dispatch.Native.FunctionCount = 1; return iface; });
        NotCalled(() => caller.IdU16(1), AbiErrorCode.FunctionNotAvailable, "function not available", "a function the build lacks");
        Check(caller.IdU8(1) == 2, "the function the older build has");
        FakeHost.ReloadAltered(iface => { iface.DispatchType = (DispatchType)7; return iface; });
        NotCalled(() => caller.IdU8(1), AbiErrorCode.Generic, "unknown dispatch type", "an unknown dispatch type");
        FakeHost.Reload(vm: true);
        Check(caller.IdU8(1) == 2, "back on the newer build");

        var destroys = FakeHost.Destroys;
        caller.Dispose();
        Check(FakeHost.Destroys == destroys + 1, "dispose destroys once");
        Check(FakeHost.Frees == FakeHost.OverflowBlocks, $"dispose frees the overflow blocks ({FakeHost.Frees} of {FakeHost.OverflowBlocks})");
        caller.Dispose();
        Check(FakeHost.Destroys == destroys + 1, "second dispose does nothing");
        try {
            caller.IdU8(1);
            Check(false, "call after dispose");
        } catch (ObjectDisposedException ex) {
            Check(ex.ObjectName == "MathCalcContractCaller", $"call after dispose: {ex.ObjectName}");
        }

        // An unload: the contract is gone, and Dispose skips the stale instance.
        var second = G.MathCalcContractCaller.Create(rt)!;
        FakeHost.Unload();
        NotCalled(() => second.IdU8(1), AbiErrorCode.NotFound, "contract not found after reload", "call after unload");
        destroys = FakeHost.Destroys;
        second.Dispose();
        Check(FakeHost.Destroys == destroys, "no destroy after unload");
        Check(G.MathCalcContractCaller.Create(rt) is null, "create after unload");

        BadResults(nativeEnv, hostPtr);
        ViewsWithoutTheirBytes();

        Failures.AddRange(FakeHost.Violations);
        foreach (var failure in Failures) Console.Error.WriteLine($"FAILED: {failure}");
        Console.WriteLine(Failures.Count == 0 ? "round trip passed" : $"{Failures.Count} checks failed");
        return Failures.Count == 0 ? 0 : 1;
    }
}
