// The C# host of the every-type run (tests/abi/every_type.md): implements
// host.every with the generated native factory, loads a plug-in library of any
// language into the C runtime stand-in (tests/abi/runtime_stand_in.c, through
// function pointers) and calls every function of every.kind through the
// generated host caller, natively and then through the stand-in's virtual
// machine (call arena and overflow blocks), then across a hot reload and an
// unload. With EVERY_LONG_RUN it adds the long run on each path.
//
//   dotnet Host.dll LIBQRT.so PLUGIN.so RESULT_KINDS

namespace EveryHost;

using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Quillmar.Abi;
using Quillmar.Generated;

internal static unsafe class Qrt {
    public static IntPtr Rt;
    private static IntPtr lib;

    private static IntPtr Fn(string name) => NativeLibrary.GetExport(lib, name);

    public static void Open(string path) {
        lib = NativeLibrary.Load(path);
        Rt = ((delegate* unmanaged[Cdecl]<IntPtr>)Fn("qrt_new"))();
    }

    public static IntPtr HostApi() => ((delegate* unmanaged[Cdecl]<IntPtr, IntPtr>)Fn("qrt_host_api"))(Rt);
    public static int Text(string name, string arg) {
        var bytes = Encoding.UTF8.GetBytes(arg + "\0");
        fixed (byte* p = bytes) return ((delegate* unmanaged[Cdecl]<IntPtr, byte*, int>)Fn(name))(Rt, p);
    }
    public static IntPtr AddHostContract(HostContractInterface* iface) =>
        ((delegate* unmanaged[Cdecl]<IntPtr, HostContractInterface*, IntPtr>)Fn("qrt_add_host_contract"))(Rt, iface);
    public static int Call(string name) => ((delegate* unmanaged[Cdecl]<IntPtr, int>)Fn(name))(Rt);
    public static void UseVm(int on) => ((delegate* unmanaged[Cdecl]<IntPtr, int, void>)Fn("qrt_use_vm"))(Rt, on);
    public static void RefuseAllocs(int on) => ((delegate* unmanaged[Cdecl]<IntPtr, int, void>)Fn("qrt_refuse_allocs"))(Rt, on);
    public static void ReloadAfterCreate(int on) =>
        ((delegate* unmanaged[Cdecl]<IntPtr, int, void>)Fn("qrt_reload_after_create"))(Rt, on);
    public static ulong Count(string name) => ((delegate* unmanaged[Cdecl]<IntPtr, ulong>)Fn(name))(Rt);
    public static string TakeLogs() => Marshal.PtrToStringUTF8(((delegate* unmanaged[Cdecl]<IntPtr, IntPtr>)Fn("qrt_take_logs"))(Rt)) ?? "";
}

// host.every as tests/abi/every_type.md has it. A record's views stay in
// unmanaged memory until the next call of the same function.
internal sealed unsafe class Host : IHostEvery {
    private IntPtr keptText;
    private IntPtr keptBytes;

    public long Scalars(byte a, ulong d, long h, IntPtr p, bool z, double y) {
        if (a == 0) throw new InvalidOperationException("asked to panic");
        Program.Check(a == 0xC3 && d == 0xFEDCBA9876543210UL && h == -77 && p == (IntPtr)0x2000 && !z && y == 0.125,
                      "host.every scalars: arguments");
        return -9000000000123L;
    }

    public Label RecordInOut(ref Label label, ref Tiny t) {
        Marshal.FreeHGlobal(keptText);
        Marshal.FreeHGlobal(keptBytes);
        var text = Program.Concat(Encoding.UTF8.GetBytes("host:"), Program.Bytes(label.text.Ptr, label.text.Len));
        var bytes = Program.Concat(Program.Bytes(label.bytes.Ptr, label.bytes.Len), new[] { t.a });
        keptText = Marshal.AllocHGlobal(text.Length);
        Marshal.Copy(text, 0, keptText, text.Length);
        keptBytes = Marshal.AllocHGlobal(bytes.Length);
        Marshal.Copy(bytes, 0, keptBytes, bytes.Length);
        return new Label {
            text = new StringView { Ptr = keptText, Len = (nuint)text.Length },
            bytes = new Quillmar.Abi.Buffer { Ptr = keptBytes, Len = (nuint)bytes.Length, Cap = (nuint)bytes.Length },
            id = label.id * 2,
            delta = label.delta + t.b,
            location = label.location,
            mode = label.mode,
            flags = label.flags ^ Flags.B,
            ok = (byte)(label.ok != 0 ? 0 : 1),
            inner = t,
        };
    }

    public string Strings(string text, byte[] data) => text + "/" + data.Length;
    public Flags Enums(ref Mode m, ref Flags f) => f ^ (m == Mode.On ? Flags.AB : Flags.B);
    public byte[] BufferOut() => new byte[] { 0xDE, 0xAD, 0xBE, 0xEF };
    public Tiny TinyOut(ref Tiny t) => new Tiny { a = t.c, b = t.a, c = (byte)t.b };
    public ushort U16Out(ushort v) => (ushort)~v;
}

internal static unsafe class Program {
    private static int failures;
    private const uint Panic = 3;
    // What the guest in use reports (tests/abi/every_type.md).
    private static readonly long ErrorCode = long.Parse(Environment.GetEnvironmentVariable("EVERY_ERROR_CODE") ?? "1");
    private static readonly int CrossLogs = int.Parse(Environment.GetEnvironmentVariable("EVERY_CROSS_LOGS") ?? "2");
    private static readonly bool GuestVm = Environment.GetEnvironmentVariable("EVERY_GUEST_VM") != null;
    private static readonly bool FlatCalls = Environment.GetEnvironmentVariable("EVERY_FLAT_CALLS") != null;
    // EVERY_LONG_RUN=N: besides the run above, N rounds of the calls with
    // string and byte arguments and results on each path, and rounds with the
    // runtime's allocator refusing every block.
    private static readonly long LongRunRounds = long.Parse(Environment.GetEnvironmentVariable("EVERY_LONG_RUN") ?? "0");

    public static void Check(bool ok, string what) {
        if (ok) return;
        ++failures;
        Console.Error.WriteLine("FAILED: every-type host (C#): " + what);
    }

    public static byte[] Bytes(IntPtr p, nuint n) {
        var b = new byte[(int)n];
        if (n != 0) Marshal.Copy(p, b, 0, (int)n);
        return b;
    }

    public static byte[] Concat(byte[] a, byte[] b) {
        var r = new byte[a.Length + b.Length];
        a.CopyTo(r, 0);
        b.CopyTo(r, a.Length);
        return r;
    }

    private static bool Same(byte[] a, byte[] b) => a.AsSpan().SequenceEqual(b);

    // Arguments that point at managed bytes stay pinned for the call.
    private static readonly List<GCHandle> pins = new();
    private static IntPtr Pin(byte[] b) {
        var h = GCHandle.Alloc(b, GCHandleType.Pinned);
        pins.Add(h);
        return h.AddrOfPinnedObject();
    }
    private static StringView View(string s) {
        var b = Encoding.UTF8.GetBytes(s);
        return new StringView { Ptr = b.Length == 0 ? IntPtr.Zero : Pin(b), Len = (nuint)b.Length };
    }
    private static Quillmar.Abi.Buffer Buf(byte[] b) =>
        new Quillmar.Abi.Buffer { Ptr = b.Length == 0 ? IntPtr.Zero : Pin(b), Len = (nuint)b.Length, Cap = (nuint)b.Length };

    // The code a failed call reported, read from the exception, whose message
    // stays the one hosts match (or, after an unload, the caller's own, with
    // NotFound); -2 for a failure that carries none, -1 when the call did
    // not fail.
    private static long FailureCode(Action call) {
        try {
            call();
        } catch (PluginCallException e) {
            Check(e.Message == $"plugin call failed: code={e.Code}"
                      || (e.Code == (uint)AbiErrorCode.NotFound && e.Message == "contract not found after reload"),
                  "a failed call's message: " + e.Message);
            return e.Code;
        } catch (InvalidOperationException) {
            return -2;
        }
        return -1;
    }

    private static void CallEverything(EveryKindContractCaller c, string how) {
        var at = " (" + how + ")";
        var sargs = new EveryKindContractScalarsArgs {
            A = 0x81, B = 0x8102, C = 0x81020304u, D = 0x8102030405060708UL, E = -7, F = -300, G = -70000,
            H = -5000000000L, X = 1.5f, Y = -2.25, Z = 1, P = (IntPtr)0x1000,
        };
        Check(c.Scalars(ref sargs) == -1234, "scalars" + at);
        Check(c.OneU64(0x8000000000000001UL) == 0x7FFFFFFFFFFFFFFEUL && c.OneU64(0) == ulong.MaxValue, "one_u64" + at);
        Check(c.OneBool(1) == 0 && c.OneBool(0) == 1, "one_bool" + at);
        var b = c.OneBuffer(Buf(new byte[] { 1, 2, 0xF0 }));
        Check(Same(Bytes(b.Ptr, b.Len), new byte[] { 0x0F, 0xFD, 0xFE }), "one_buffer" + at);
        var large = new byte[700];
        for (var i = 0; i < large.Length; ++i) large[i] = (byte)(i * 7);
        var want = new byte[700];
        for (var i = 0; i < want.Length; ++i) want[i] = (byte)~large[699 - i];
        b = c.OneBuffer(Buf(large));
        Check(Same(Bytes(b.Ptr, b.Len), want), "one_buffer of 700 bytes" + at);
        Check(c.OneBuffer(Buf(Array.Empty<byte>())).Len == 0, "one_buffer of nothing" + at);
        var s = c.OneString(View("héllo"));
        Check(Encoding.UTF8.GetString(Bytes(s.Ptr, s.Len)) == "<héllo>", "one_string" + at);
        var q = new string('q', 600);
        s = c.OneString(View(q));
        Check(Encoding.UTF8.GetString(Bytes(s.Ptr, s.Len)) == "<" + q + ">", "one_string of 600 bytes" + at);
        s = c.OneString(View(""));
        Check(Encoding.UTF8.GetString(Bytes(s.Ptr, s.Len)) == "<>", "one_string of nothing" + at);

        var label = new Label {
            text = View("rec"), bytes = Buf(new byte[] { 1, 2, 3, 4 }), id = ulong.MaxValue, delta = -9,
            location = (IntPtr)0x5000, mode = Mode.Off, flags = Flags.AB, ok = 0, inner = new Tiny { a = 0xFF, b = 0xFFFF, c = 7 },
        };
        var l = c.OneRecord(ref label);
        Check(Encoding.UTF8.GetString(Bytes(l.text.Ptr, l.text.Len)) == "[rec]" &&
              Same(Bytes(l.bytes.Ptr, l.bytes.Len), new byte[] { 4, 3, 2, 1 }), "one_record: views" + at);
        Check(l.id == 0 && l.delta == -10 && l.location == (IntPtr)0x5001 && l.mode == Mode.On && l.flags == Flags.B &&
              l.ok == 1 && l.inner.a == 0 && l.inner.b == 0 && l.inner.c == 8, "one_record: scalars" + at);
        var targs = new EveryKindContractTinyArgs {
            T = new Tiny { a = 10, b = 1000, c = 0x0F }, Text = View("four"), Data = Buf(new byte[] { 0x55, 0, 0, 0, 0 }),
        };
        var t = c.Tiny(ref targs);
        Check(t.a == 14 && t.b == 1005 && t.c == (0x0F ^ 0x55), "tiny" + at);
        var e1 = new EveryKindContractEnumsArgs { M = Mode.On, F = Flags.A };
        var e2 = new EveryKindContractEnumsArgs { M = Mode.Off, F = Flags.AB };
        Check(c.Enums(ref e1) == Flags.AB && c.Enums(ref e2) == Flags.B, "enums" + at);
        var fab = Flags.AB;
        var fa = Flags.A;
        Check(c.OneEnum(ref fab) == Mode.On && c.OneEnum(ref fa) == Mode.Off, "one_enum" + at);
        var nothing = new Nothing();
        c.EmptyRecord(ref nothing);
        Check(c.Pointer((IntPtr)0x7000) == (IntPtr)0x7001, "pointer" + at);
        Check(c.Floats(3.25f) == 6.5, "floats" + at);
        Check(FailureCode(() => c.Floats(-1f)) == ErrorCode, "an error" + at);
        Check(FailureCode(() => c.Floats(-2f)) == Panic, "a panic" + at);
        Check(Qrt.TakeLogs() == "", "nothing logged by plain calls" + at);
        Check(c.Floats(77f) == 1.0, "the cross check" + at);
        var logs = Qrt.TakeLogs();
        var lines = logs.Split('\n').Length - 1;
        Check(lines == CrossLogs && logs.Split("|guest.").Length - 1 == lines,
              "the cross check logs the guest callers' failures" + at + ", got:\n" + logs);
        InvalidTextRound(c, at);
        Unpin();
    }

    // With the C++ plug-in, which sends text that is not UTF-8
    // (tests/abi/every_type.md): the caller of the plug-in gives a view, which
    // this host decodes as the runtime's StringViewHelper.ToString does, with
    // Encoding.UTF8; the host-contract thunk decodes the argument so.
    private static void InvalidTextRound(EveryKindContractCaller c, string at) {
        var want = InvalidText.Expected("EVERY_TEXT_HOST", 3);
        if (want == null) return;
        var letters = "";
        for (var k = 0; k < InvalidText.Sent.Length; ++k) {
            byte[]? got;
            try {
                var s = c.OneString(View(InvalidText.Request(k)));
                got = Encoding.UTF8.GetBytes(StringViewHelper.ToString(s));
            } catch (InvalidOperationException) {
                got = null;
            }
            letters += InvalidText.Outcome(k, got);
        }
        Check(letters == want, "invalid text as a plug-in's result: " + letters + ", not " + want + at);
        want = InvalidText.Expected("EVERY_TEXT_HOST", 2)!;
        Check(c.Floats(79f) == InvalidText.Code(want), "invalid text as a host-contract argument, not " + want + at);
        Qrt.TakeLogs(); // the plug-in's caller logs the calls that failed
    }

    private static void Unpin() {
        foreach (var h in pins) h.Free();
        pins.Clear();
    }

    // One round of the long run. A call may fail (while the allocator
    // refuses): the generated caller then throws InvalidOperationException;
    // one that answers must answer exactly. Returns how many failed.
    private static long FlatRound(EveryKindContractCaller c, string at) {
        long failed = 0;
        void Attempt(string what, Func<bool> call) {
            try {
                Check(call(), "long run: " + what + at);
            } catch (InvalidOperationException) {
                ++failed;
            }
        }
        Attempt("one_string", () => {
            var s = c.OneString(View("héllo"));
            return Encoding.UTF8.GetString(Bytes(s.Ptr, s.Len)) == "<héllo>";
        });
        var q = new string('q', 600);
        Attempt("one_string of 600 bytes", () => {
            var s = c.OneString(View(q));
            return Encoding.UTF8.GetString(Bytes(s.Ptr, s.Len)) == "<" + q + ">";
        });
        Attempt("one_buffer", () => {
            var b = c.OneBuffer(Buf(new byte[] { 1, 2, 0xF0 }));
            return Same(Bytes(b.Ptr, b.Len), new byte[] { 0x0F, 0xFD, 0xFE });
        });
        Attempt("one_buffer of 700 bytes", () => {
            var large = new byte[700];
            Array.Fill(large, (byte)0x0F);
            var b = c.OneBuffer(Buf(large));
            var want = new byte[700];
            Array.Fill(want, (byte)0xF0);
            return Same(Bytes(b.Ptr, b.Len), want);
        });
        Attempt("one_record", () => {
            var label = new Label {
                text = View("rec"), bytes = Buf(new byte[] { 1, 2, 3 }), id = 1, delta = 1, location = IntPtr.Zero,
                mode = Mode.Off, flags = Flags.A, ok = 0, inner = new Tiny { a = 1, b = 2, c = 3 },
            };
            var l = c.OneRecord(ref label);
            return Encoding.UTF8.GetString(Bytes(l.text.Ptr, l.text.Len)) == "[rec]" &&
                   Same(Bytes(l.bytes.Ptr, l.bytes.Len), new byte[] { 3, 2, 1 }) && l.id == 2;
        });
        Attempt("tiny", () => {
            var targs = new EveryKindContractTinyArgs {
                T = new Tiny { a = 10, b = 1000, c = 0x0F }, Text = View("four"), Data = Buf(new byte[] { 0x55, 0 }),
            };
            var t = c.Tiny(ref targs);
            return t.a == 14 && t.b == 1002 && t.c == (0x0F ^ 0x55);
        });
        if (FlatCalls) {
            // The guest fails floats(78) only when one of its calls answered
            // wrongly; its failed calls come back as the count.
            try {
                var n = c.Floats(78f);
                Check(n >= 0 && n < 16, "long run: the guest's calls" + at);
                failed += (long)n;
            } catch (InvalidOperationException e) {
                Check(false, "long run: a guest's call of the host or a peer answered wrongly" + at + ": " + e.Message);
            }
        }
        Unpin();
        return failed;
    }

    // The long run on the current path: the runtime's live blocks stay as
    // many after N rounds as after the first (which gives the caller's arena
    // the blocks it keeps), and with the allocator refusing, every call
    // answers exactly or fails.
    // N callers made, each used once for results that a plug-in may keep for
    // its instance, and disposed: the live blocks stay as many.
    private static void ShortLivedCallers(long n, string at) {
        var runtime = new Quillmar.Host.Runtime(Qrt.HostApi());
        var blocks = Qrt.Count("qrt_block_count");
        for (long i = 0; i < n && failures == 0; ++i) {
            var c = EveryKindContractCaller.Create(runtime);
            Check(c != null, "short-lived callers: a caller is made" + at);
            if (c == null) return;
            try {
                var b = c.OneBuffer(Buf(new byte[] { 1, 2, 0xF0 }));
                Check(Same(Bytes(b.Ptr, b.Len), new byte[] { 0x0F, 0xFD, 0xFE }), "short-lived callers: one_buffer" + at);
                var label = new Label {
                    text = View("rec"), bytes = Buf(new byte[] { 1, 2, 3 }), id = 1, delta = 1, location = IntPtr.Zero,
                    mode = Mode.Off, flags = Flags.A, ok = 0, inner = new Tiny { a = 1, b = 2, c = 3 },
                };
                var l = c.OneRecord(ref label);
                Check(Encoding.UTF8.GetString(Bytes(l.text.Ptr, l.text.Len)) == "[rec]" &&
                      Same(Bytes(l.bytes.Ptr, l.bytes.Len), new byte[] { 3, 2, 1 }), "short-lived callers: one_record" + at);
            } catch (InvalidOperationException e) {
                Check(false, "short-lived callers: a call failed" + at + ": " + e.Message);
            } finally {
                c.Dispose();
            }
        }
        var after = Qrt.Count("qrt_block_count");
        Check(after == blocks, $"short-lived callers: {blocks} live block(s) before, {after} after {n}{at}");
    }

    private static void LongRun(EveryKindContractCaller c, string how) {
        var at = " (" + how + ")";
        Check(FlatRound(c, at) == 0, "long run: the first round" + at);
        var blocks = Qrt.Count("qrt_block_count");
        long failed = 0;
        for (long i = 0; i < LongRunRounds && failures == 0; ++i) failed += FlatRound(c, at);
        Check(failed == 0, $"long run: {failed} call(s) failed{at}");
        var afterRounds = Qrt.Count("qrt_block_count");
        Check(afterRounds == blocks, $"long run: {blocks} live block(s) after the first round, {afterRounds} after {LongRunRounds}{at}");
        ShortLivedCallers(Math.Min(LongRunRounds, 200), at);
        Qrt.RefuseAllocs(1);
        var refused = Qrt.Count("qrt_refused_allocs");
        long refusedFailed = 0;
        for (var i = 0; i < 100 && failures == 0; ++i) refusedFailed += FlatRound(c, at + " with the allocator refusing");
        Qrt.RefuseAllocs(0);
        Check(Qrt.TakeLogs() == "", "long run: nothing logged" + at);
        Check(FlatRound(c, at) == 0, "long run: a round once the allocator gives again" + at);
        Console.WriteLine($"long run{at}: {LongRunRounds} rounds, {blocks} live block(s) throughout; allocator refusing: " +
                          $"{refusedFailed} call(s) failed, {Qrt.Count("qrt_refused_allocs") - refused} allocation(s) refused");
    }

    private static void TryLongRun(EveryKindContractCaller c, string how) {
        if (LongRunRounds <= 0) return;
        try {
            LongRun(c, how);
        } catch (Exception e) {
            Check(false, "long run (" + how + "): a call threw " + e.GetType().Name + ": " + e.Message);
        }
    }

    private static void Run(EveryKindContractCaller c, string how) {
        try {
            CallEverything(c, how);
        } catch (Exception e) {
            Check(false, "a call failed unexpectedly (" + how + "): " + e.Message);
        }
    }

    // A host process goes on after its plug-ins are unloaded: collections that
    // stop a thread running managed code, which the runtime does with a
    // signal. Whatever a plug-in library set up in the process (a second .NET
    // runtime's signal handlers and threads) must still be there.
    private static void GoOnAfterUnload() {
        var stop = new int[1];
        var spinner = new Thread(() => {
            long n = 0;
            while (Volatile.Read(ref stop[0]) == 0) ++n;
            GC.KeepAlive(n);
        });
        spinner.Start();
        for (var i = 0; i < 50; ++i) {
            GC.Collect();
            Thread.Sleep(1);
        }
        Volatile.Write(ref stop[0], 1);
        spinner.Join();
    }

    // A reload between a caller's making of its instance and its next call,
    // as one on another thread may come (the stand-in reloads as the create
    // returns): once when the caller is made, once when it makes its instance
    // anew after a reload. The caller must notice each and call the new build.
    private static void ReloadWhileCreating(Quillmar.Host.Runtime runtime) {
        Qrt.ReloadAfterCreate(1);
        var late = EveryKindContractCaller.Create(runtime);
        Qrt.ReloadAfterCreate(0);
        Check(late != null, "a caller is made across a reload");
        if (late == null) return;
        ulong got = 0;
        Check(FailureCode(() => got = late.OneU64(3)) == -1 && got == ~3UL, "a caller made across a reload calls the new build");
        Check(Qrt.Call("qrt_reload") == 0, "the plug-in reloads");
        Qrt.ReloadAfterCreate(1);
        // This call's new instance goes at once; the next call must notice.
        FailureCode(() => late.OneU64(4));
        Qrt.ReloadAfterCreate(0);
        Check(FailureCode(() => got = late.OneU64(4)) == -1 && got == ~4UL, "a caller whose new instance a reload took makes another");
        late.Dispose();
    }

    public static int Main(string[] args) {
        if (args.Length != 3) {
            Console.Error.WriteLine("usage: Host LIBQRT.so PLUGIN.so RESULT_KINDS");
            return 2;
        }
        Qrt.Open(args[0]);
        var runtime = new Quillmar.Host.Runtime(Qrt.HostApi());
        Check(Qrt.Text("qrt_load_result_kinds", args[2]) == 0, "result kinds read");
        // The runtime keeps a pointer to the interface: it lives in unmanaged
        // memory for the program's lifetime.
        var iface = (HostContractInterface*)NativeMemory.Alloc((nuint)sizeof(HostContractInterface));
        *iface = InterfaceFactories.CreateHostEveryInterface(new Host());
        Check(Qrt.AddHostContract(iface) != IntPtr.Zero, "host.every accepted");
        Check(Qrt.Text("qrt_load", args[1]) == 0, "the plug-in loads");

        var c = EveryKindContractCaller.Create(runtime);
        Check(c != null, "a caller is made");
        if (c == null) return 1;
        Run(c, "native");
        Check(GuestVm || Qrt.Count("qrt_vm_calls") == 0, "the native path made no VM call");
        TryLongRun(c, "native");
        Qrt.UseVm(1);
        var before = Qrt.Count("qrt_blocks_allocated");
        Run(c, "virtual machine");
        Check(GuestVm || (Qrt.Count("qrt_vm_calls") > 0 && Qrt.Count("qrt_blocks_allocated") > before),
              "the VM path spilled into an overflow block");
        var after = Qrt.Count("qrt_blocks_allocated");
        Run(c, "virtual machine, overflow blocks retained");
        Check(Qrt.Count("qrt_blocks_allocated") == after, "the caller's overflow blocks are reused after a reset");
        TryLongRun(c, "virtual machine");
        Qrt.UseVm(0);
        var revision = Qrt.Count("qrt_revision");
        Check(Qrt.Call("qrt_reload") == 0 && Qrt.Count("qrt_revision") > revision, "the plug-in reloads and the revision moves");
        Run(c, "after reload");
        ReloadWhileCreating(runtime);
        Check(Qrt.Call("qrt_unload") == 0, "the plug-in unloads");
        Check(FailureCode(() => c.OneU64(1)) == (long)AbiErrorCode.NotFound, "a call after unload fails with NotFound");
        Check(Qrt.Text("qrt_load", args[1]) == 0, "the plug-in loads again");
        Check(c.OneU64(5) == ~5UL, "a call after loading again");
        c.Dispose();
        Check(Qrt.Count("qrt_live_instances") == 0, "no instance left once the caller is gone");
        var errors = Qrt.Count("qrt_finish");
        GoOnAfterUnload();
        if (failures != 0 || errors != 0) {
            Console.Error.WriteLine($"every-type host (C#): {failures} failed check(s), {errors} runtime error(s)");
            return 1;
        }
        Console.WriteLine("every-type host (C#): all calls passed");
        return 0;
    }
}
