// The C# round trip: a host calls the plug-in of tests/fixtures/csharp/
// roundtrip/api.toml through the generated host callers and guest stubs, and
// the plug-in calls back into the host through the generated host-contract
// callers and interface factories. Exits non-zero on the first mismatch.

namespace RoundTrip;

using System;
using System.Collections.Generic;
using System.Text;
using Quillmar.Abi;
using Quillmar.Guest;
using Quillmar.Host;
using HostSide = Quillmar.Generated;

internal sealed class CalcPlugin : IMathCalcGuestContract {
    private readonly IntPtr _host;
    public static int Resets;

    public CalcPlugin(IntPtr host) { _host = host; }

    public int Add(int a, int b) => a + b;
    public global::Point Scale(ref global::Point point) => new global::Point { x = point.x * 2, y = point.y * 3 };
    public global::Mode NextMode(ref global::Mode mode) => (global::Mode)(((byte)mode + 1) % 3);
    public byte Negate(byte flag) => flag == 0 ? (byte)1 : (byte)0;
    public uint Measure(StringView text) => (uint)StringViewHelper.ToString(text).Length;
    public void Reset() { ++Resets; }
    public void Fail() => throw new GuestException(42, "refused");

    public uint CallHost(byte level) {
        var log = HostLogContract.FromHost(_host);
        if (log is null || !log.IsValid) return 0;
        log.Write(level, "héllo");
        var mode = global::Mode.On;
        var point = new global::Point { x = 7, y = 0 };
        uint result = 0;
        if (log.Enabled(true) && !log.Enabled(false)) result += 1;
        if (log.Checksum(new byte[] { 1, 2, 3 }) == 6) result += 10;
        if (log.Mix(true, new byte[] { 4, 5 }, "abc", ref point) == 1000 + 900 + 30 + 7) result += 100;
        if (log.Pick(ref mode) == global::Mode.Auto) result += 1000;
        return result;
    }
}

internal sealed class HostLog : HostSide.IHostLog {
    public readonly List<string> Lines = new();

    public void Write(byte level, string message) => Lines.Add($"{level}:{message}");
    public bool Enabled(bool on) => on;
    public uint Checksum(byte[] data) { uint sum = 0; foreach (var b in data) sum += b; return sum; }
    public uint Mix(bool flag, byte[] data, string text, ref HostSide.Point point) =>
        (flag ? 1000u : 0u) + Checksum(data) * 100 + (uint)text.Length * 10 + (uint)point.x;
    public HostSide.Mode Pick(ref HostSide.Mode mode) => mode == HostSide.Mode.On ? HostSide.Mode.Auto : HostSide.Mode.Off;
}

internal static unsafe class Program {
    private static int _failures;

    private static void Check(bool ok, string what) {
        if (ok) return;
        Console.Error.WriteLine($"FAILED: {what}");
        ++_failures;
    }

    private static void Throws(Action action, string message, string what) {
        try {
            action();
            Check(false, $"{what}: no exception");
        } catch (InvalidOperationException ex) {
            Check(ex.Message == message, $"{what}: \"{ex.Message}\"");
        }
    }

    private static int Main() {
        var hostPtr = FakeHost.Start();
        var hostLog = new HostLog();
        FakeHost.RegisterHostContract(HostSide.InterfaceFactories.CreateHostLogInterface(hostLog));

        var init = (delegate* unmanaged[Cdecl]<IntPtr, IntPtr, AbiError>)&global::Plugin.QuillmarInit;
        Check(init(IntPtr.Zero, hostPtr).Code == (uint)AbiErrorCode.Generic, "init without host");
        global::MathCalcContractInterfaces.SetMathCalcContractFactory(host => new CalcPlugin(host));
        Check(init(hostPtr, hostPtr).Code == (uint)AbiErrorCode.Ok, "init");
        Check(FakeHost.Registrations.Count == 1 && FakeHost.Registrations[0] == "math_calc_plugin math.calc@1 1.0.0",
              $"registration {string.Join(";", FakeHost.Registrations)}");

        // The host keeps the address of the interface record after
        // registration; it must survive a compacting collection.
        for (int i = 0; i < 4; ++i) {
            _ = new byte[1 << 16];
            GC.Collect(2, GCCollectionMode.Forced, blocking: true, compacting: true);
        }
        fixed (GuestContractInterface* now = &global::MathCalcContractInterfaces.MATH_CALC_INTERFACE) {
            Check(FakeHost.GuestInterfaces.Count == 1 && (IntPtr)now == FakeHost.GuestInterfaces[0], "interface record stays put");
        }

        var rt = new Runtime(hostPtr);
        var caller = HostSide.MathCalcContractCaller.Create(rt);
        Check(caller is not null && caller.IsValid, "caller resolved");
        if (caller is null) return 1;

        var args = new HostSide.MathCalcContractAddArgs { A = 40, B = 2 };
        Check(caller.Add(ref args) == 42, "add");
        var point = new HostSide.Point { x = 1.5, y = 2 };
        var scaled = caller.Scale(ref point);
        Check(scaled.x == 3 && scaled.y == 6, "scale");
        var mode = HostSide.Mode.On;
        Check(caller.NextMode(ref mode) == HostSide.Mode.Auto, "next_mode");
        Check(caller.Negate(1) == 0 && caller.Negate(0) == 1, "negate");
        var text = Encoding.UTF8.GetBytes("four");
        fixed (byte* bytes = text) {
            Check(caller.Measure(new StringView { Ptr = (IntPtr)bytes, Len = (nuint)text.Length }) == 4, "measure");
        }
        caller.CallReset();
        Check(CalcPlugin.Resets == 1, "the contract's reset");
        Throws(() => caller.Fail(), "plugin call failed: code=42", "fail");

        var callback = caller.CallHost(3);
        Check(callback == 1111, $"guest calls back into the host: {callback}");
        Check(hostLog.Lines.Count == 1 && hostLog.Lines[0] == "3:héllo", $"host log {string.Join(";", hostLog.Lines)}");

        // A reload: the caller re-resolves and builds a fresh instance.
        var createsBefore = FakeHost.Creates;
        ++*FakeHost.Revision;
        Check(caller.Add(ref args) == 42, "add after reload");
        Check(FakeHost.Creates == createsBefore + 1, "fresh instance after reload");

        caller.Dispose();
        Check(FakeHost.Destroys == 1, "dispose destroys once");
        caller.Dispose();
        Check(FakeHost.Destroys == 1, "second dispose does nothing");
        try {
            caller.Add(ref args);
            Check(false, "call after dispose");
        } catch (ObjectDisposedException ex) {
            Check(ex.ObjectName == "MathCalcContractCaller", $"call after dispose: {ex.ObjectName}");
        }

        // An unload: the contract is gone, and Dispose skips the stale instance.
        var second = HostSide.MathCalcContractCaller.Create(rt)!;
        FakeHost.Unloaded = true;
        ++*FakeHost.Revision;
        Throws(() => second.Add(ref args), "contract not found after reload", "call after unload");
        second.Dispose();
        Check(FakeHost.Destroys == 1, "no destroy after unload");
        Check(HostSide.MathCalcContractCaller.Create(rt) is null, "create after unload");

        Console.WriteLine(_failures == 0 ? "round trip passed" : $"{_failures} checks failed");
        return _failures == 0 ? 0 : 1;
    }
}
