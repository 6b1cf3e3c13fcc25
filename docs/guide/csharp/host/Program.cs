// A C# host of examples/api.toml: implements host.logger, loads a plug-in
// library and calls math.calc. The Qrt class stands for the runtime's own
// calls (here the test tree's stand-in, tests/abi/qrt.h); the rest is the
// generated host side.
//
//   Host LIBQRT PLUGIN_LIBRARY
using System;
using System.Runtime.InteropServices;
using System.Text;
using Quillmar.Abi;
using Quillmar.Generated;
using Quillmar.Host;

internal static unsafe class Qrt {
    private static IntPtr lib, rt;
    private static IntPtr Fn(string name) => NativeLibrary.GetExport(lib, name);

    public static IntPtr Open(string path) {
        lib = NativeLibrary.Load(path);
        rt = ((delegate* unmanaged[Cdecl]<IntPtr>)Fn("qrt_new"))();
        return ((delegate* unmanaged[Cdecl]<IntPtr, IntPtr>)Fn("qrt_host_api"))(rt);
    }
    public static void AddHostContract(HostContractInterface* iface) =>
        ((delegate* unmanaged[Cdecl]<IntPtr, HostContractInterface*, IntPtr>)Fn("qrt_add_host_contract"))(rt, iface);
    public static int Load(string path) {
        var bytes = Encoding.UTF8.GetBytes(path + "\0");
        fixed (byte* p = bytes) return ((delegate* unmanaged[Cdecl]<IntPtr, byte*, int>)Fn("qrt_load"))(rt, p);
    }
    public static int Unload() => ((delegate* unmanaged[Cdecl]<IntPtr, int>)Fn("qrt_unload"))(rt);
    public static ulong Finish() => ((delegate* unmanaged[Cdecl]<IntPtr, ulong>)Fn("qrt_finish"))(rt);
}

internal sealed class Logger : IHostLogger {
    public void Log(ref LogLevel_ level, string message) => Console.WriteLine($"[{(uint)level}] {message}");
    public bool IsEnabled(ref LogLevel_ level) => (level & LogLevel_.Important) != 0;
}

public static unsafe class Program {
    public static int Main(string[] args) {
        if (args.Length != 2) return 2;
        var runtime = new Runtime(Qrt.Open(args[0]));

        // The factory returns the interface by value and the runtime keeps a
        // pointer to what is registered: copy it into memory that never moves
        // and is never freed, and register it before loading plug-ins.
        var iface = (HostContractInterface*)NativeMemory.Alloc((nuint)sizeof(HostContractInterface));
        *iface = InterfaceFactories.CreateHostLoggerInterface(new Logger());
        Qrt.AddHostContract(iface);
        if (Qrt.Load(args[1]) != 0) return 1;

        // Finds the first provider of math.calc (its MATH_CALC_CONTRACT_ID) whose major is 1 or
        // later (left out: any); null when none.
        using var calc = MathCalcContractCaller.Create(runtime, 1);
        if (calc == null) return 1;
        var addArgs = new MathCalcContractAddArgs { A = 2, B = 3 };
        var operands = new Operands { left = 1.0, right = 0.0 };
        var status = calc.Divide(ref operands).status;
        var name = Encoding.UTF8.GetBytes("guide");
        fixed (byte* p = name) {
            var d = calc.Describe(new StringView { Ptr = (IntPtr)p, Len = (nuint)name.Length });
            Console.WriteLine($"add={calc.Add(ref addArgs)} divide.status={(byte)status} describe={StringViewHelper.ToString(d)}");
        }
        try {
            calc.Describe(default);
            return 1;
        } catch (PluginCallException e) {
            // An InvalidOperationException ("plugin call failed: code=N") carrying the code and
            // the message the plug-in sent.
            Console.WriteLine($"failed call: code={e.Code} message={e.PluginMessage}");
        }

        // After an unload every call fails, with the same exception and the code NotFound,
        // and Create gives null until a load brings the contract back.
        if (Qrt.Unload() != 0) return 1;
        try {
            calc.Add(ref addArgs);
            return 1;
        } catch (PluginCallException e) when (e.Code == (uint)AbiErrorCode.NotFound) {
            Console.WriteLine($"after unload: code={e.Code} {e.Message}");
        }
        if (MathCalcContractCaller.Create(runtime, 1) != null) return 1;
        // Callers go before the runtime: Dispose reads the runtime's revision
        // counter and destroys the instance through the runtime.
        calc.Dispose();
        return Qrt.Finish() == 0 ? 0 : 1;
    }
}
