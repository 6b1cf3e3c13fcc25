// The C# host of the call-cost benchmark (bench/calls/run.sh): times each
// function of bench.calls through the generated caller and as a raw call of
// the same function-table entry, in alternating batches, and prints
// "sample FUNCTION GEN_NS RAW_NS" per function and pair of batches.
//
//   dotnet Host.dll LIBQRT.so PLUGIN.so TARGET_MS ROUNDS
using System;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Text;
using Quillmar.Abi;
using Quillmar.Generated;

internal static unsafe class BenchHost {
    // Each round is this many pairs of short batches, generated and raw in turn,
    // each pair one sample: a stretch of a busy machine's noise spoils one pair and
    // falls on both of its batches alike.
    private const int Slices = 16;
    private static long sink;

    private static void Fail(string what) {
        Console.Error.WriteLine($"FAILED: bench host (C#): {what}");
        Environment.Exit(1);
    }

    [StructLayout(LayoutKind.Sequential)]
    private struct Timespec {
        public long Sec;
        public long Nsec;
    }

    private static delegate* unmanaged[Cdecl]<int, Timespec*, int> clockGettime;

    // This thread's CPU time: on a shared machine the time the thread waits
    // for a core is not the call's.
    private static double CpuNs() {
        const int ClockThreadCputimeId = 3;
        Timespec ts;
        clockGettime(ClockThreadCputimeId, &ts);
        return ts.Sec * 1e9 + ts.Nsec;
    }

    private static double PerCall(long n, Action<long> f) {
        var start = CpuNs();
        f(n);
        return (CpuNs() - start) / n;
    }

    private static void Measure(string name, double targetMs, int rounds, Action<long> gen, Action<long> raw) {
        long n = 16;
        while (PerCall(n, gen) * n * Slices < targetMs * 1e6 && n < 1L << 30) n *= 2;
        // Round -1 warms both paths up and is not reported.
        for (var round = -1; round < rounds; ++round) {
            for (var slice = 0; slice < Slices; ++slice) {
                double g, r;
                // Alternate which goes first, so that neither always runs warm.
                if ((round + slice + 2) % 2 == 0) {
                    g = PerCall(n, gen);
                    r = PerCall(n, raw);
                } else {
                    r = PerCall(n, raw);
                    g = PerCall(n, gen);
                }
                if (round >= 0) Console.WriteLine(string.Create(CultureInfo.InvariantCulture, $"sample {name} {g:F3} {r:F3}"));
            }
        }
    }

    public static int Main(string[] args) {
        if (args.Length != 4) {
            Console.Error.WriteLine("usage: Host LIBQRT.so PLUGIN.so TARGET_MS ROUNDS");
            return 2;
        }
        var targetMs = double.Parse(args[2], CultureInfo.InvariantCulture);
        var rounds = int.Parse(args[3], CultureInfo.InvariantCulture);
        clockGettime = (delegate* unmanaged[Cdecl]<int, Timespec*, int>)NativeLibrary.GetExport(
            NativeLibrary.Load("libc.so.6"), "clock_gettime");
        var lib = NativeLibrary.Load(args[0]);
        var rt = ((delegate* unmanaged[Cdecl]<IntPtr>)NativeLibrary.GetExport(lib, "qrt_new"))();
        var hostApi = ((delegate* unmanaged[Cdecl]<IntPtr, IntPtr>)NativeLibrary.GetExport(lib, "qrt_host_api"))(rt);
        var plugin = Encoding.UTF8.GetBytes(args[1] + "\0");
        fixed (byte* p = plugin) {
            if (((delegate* unmanaged[Cdecl]<IntPtr, byte*, int>)NativeLibrary.GetExport(lib, "qrt_load"))(rt, p) != 0) {
                Fail("the plug-in does not load");
            }
        }
        var runtime = new Quillmar.Host.Runtime(hostApi);
        var caller = BenchCallsContractCaller.Create(runtime, 1);
        if (caller == null) {
            Fail("no caller for bench.calls");
            return 1;
        }
        var text = Encoding.UTF8.GetBytes("sixteen bytes ok");
        var textPtr = Marshal.AllocHGlobal(text.Length);
        Marshal.Copy(text, 0, textPtr, text.Length);
        var view = new StringView { Ptr = textPtr, Len = (nuint)text.Length };
        var two = new BenchCallsContractAddArgs { A = 2, B = 3 };
        if (caller.Add(ref two) != 5 || caller.Echo(view).Len != (nuint)text.Length) Fail("add or echo answers wrongly");

        // The raw call: the entries read once, the instance, argument records,
        // result slots and error made once (unmanaged, so nothing moves).
        var handle = runtime.FindGuestContract(BenchCallsContractConstants.BENCH_CALLS_CONTRACT_ID, 1);
        var iface = (GuestContractInterface*)runtime.ResolveGuestContract(handle);
        if (iface->DispatchType != DispatchType.Native) Fail("the plug-in is not native");
        var host = (HostApi*)hostApi;
        var slots = (GuestContractInstance*)NativeMemory.AllocZeroed((nuint)sizeof(GuestContractInstance));
        ((delegate* unmanaged[Cdecl]<HostApi*, GuestContractInterface*, void*, GuestContractInstance*, void>)host->CreateGuestInstance)(
            host, iface, null, slots);
        var instance = *slots;
        var table = (IntPtr*)iface->Dispatch.Native.Functions;
        var addFn = (delegate* unmanaged[Cdecl]<GuestContractInstance, void*, void*, AbiError*, void>)table[0];
        var echoFn = (delegate* unmanaged[Cdecl]<GuestContractInstance, void*, void*, AbiError*, void>)table[1];
        var noopFn = (delegate* unmanaged[Cdecl]<GuestContractInstance, void*, void*, AbiError*, void>)table[2];
        var err = (AbiError*)NativeMemory.AllocZeroed((nuint)sizeof(AbiError));
        var addArgs = (BenchCallsContractAddArgs*)NativeMemory.AllocZeroed((nuint)sizeof(BenchCallsContractAddArgs));
        var addOut = (int*)NativeMemory.AllocZeroed(sizeof(int));
        var echoArgs = (StringView*)NativeMemory.AllocZeroed((nuint)sizeof(StringView));
        *echoArgs = view;
        var echoOut = (StringView*)NativeMemory.AllocZeroed((nuint)sizeof(StringView));

        Measure("add", targetMs, rounds, n => {
            var args2 = new BenchCallsContractAddArgs { B = 1 };
            for (long i = 0; i < n; ++i) {
                args2.A = (int)(i & 1023);
                sink += caller.Add(ref args2);
            }
        }, n => {
            for (long i = 0; i < n; ++i) {
                addArgs->A = (int)(i & 1023);
                addArgs->B = 1;
                addFn(instance, addArgs, addOut, err);
                if (err->Code != 0) Fail("raw add");
                sink += *addOut;
            }
        });
        Measure("echo", targetMs, rounds, n => {
            for (long i = 0; i < n; ++i) sink += (long)caller.Echo(view).Len;
        }, n => {
            for (long i = 0; i < n; ++i) {
                echoFn(instance, echoArgs, echoOut, err);
                if (err->Code != 0) Fail("raw echo");
                sink += (long)echoOut->Len;
            }
        });
        Measure("noop", targetMs, rounds, n => {
            for (long i = 0; i < n; ++i) caller.Noop();
        }, n => {
            for (long i = 0; i < n; ++i) {
                noopFn(instance, null, null, err);
                if (err->Code != 0) Fail("raw noop");
            }
        });

        ((delegate* unmanaged[Cdecl]<HostApi*, GuestContractInterface*, GuestContractInstance, void>)host->DestroyGuestInstance)(
            host, iface, instance);
        caller.Dispose();
        if (((delegate* unmanaged[Cdecl]<IntPtr, int>)NativeLibrary.GetExport(lib, "qrt_unload"))(rt) != 0) {
            Fail("the plug-in does not unload");
        }
        var errors = ((delegate* unmanaged[Cdecl]<IntPtr, ulong>)NativeLibrary.GetExport(lib, "qrt_finish"))(rt);
        return errors == 0 && sink != -1 ? 0 : 1;
    }
}
