// The calculator plug-in of examples/bundle.toml in C#, published with native
// AOT as a shared library (loader "native").
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;
using Quillmar.Abi;
using Quillmar.Guest;

public static class Entry {
    // The generated glue exports quillmar_init only; the runtime refuses a
    // library without this export.
    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) }, EntryPoint = "quillmar_abi_version")]
    public static uint AbiVersion() => 1;

    // A library has no Main: set the factories when the runtime first enters it,
    // before quillmar_init runs. The factory gets the HostApi pointer.
#pragma warning disable CA2255
    [ModuleInitializer]
    internal static void Init() => CalculatorInterfaces.SetCalculatorFactory(host => new Calculator(host));
#pragma warning restore CA2255
}

internal sealed unsafe class Calculator : IMathCalcGuestContract {
    private readonly HostLoggerContract? logger;
    // A returned view must outlive the call: its bytes stay here until the next one.
    private IntPtr described;

    public Calculator(IntPtr host) { logger = HostLoggerContract.FromHost(host); }

    public int Add(int a, int b) => a + b;

    public CalcResult Divide(ref Operands operands) {
        if (operands.right == 0.0) {
            var warn = LogLevel_.Warn;
            logger?.Log(ref warn, "divide by zero");
            return new CalcResult { value = 0.0, status = Status.DivideByZero };
        }
        return new CalcResult { value = operands.left / operands.right, status = Status.Ok };
    }

    public StringView Describe(StringView name) {
        // GuestException: the host sees this code (here one of the plug-in's own) and message;
        // any other exception is a Panic.
        if (name.Len == 0) throw new GuestException(42, "no name");
        // The view comes as the host sent it: ToString throws (a Panic) for one without
        // its bytes, a null pointer with a length or more than a string holds.
        var text = Encoding.UTF8.GetBytes("calculator for " + StringViewHelper.ToString(name));
        Marshal.FreeHGlobal(described);
        described = Marshal.AllocHGlobal(text.Length);
        Marshal.Copy(text, 0, described, text.Length);
        return new StringView { Ptr = described, Len = (nuint)text.Length };
    }

    public void Reset() { }
}
