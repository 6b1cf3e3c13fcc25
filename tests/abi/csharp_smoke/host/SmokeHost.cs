// The C# host of the smoke round trip over any api.toml, the C# joined
// smoke's way (tests/compile/csharp/smoke/Program.cs: the generated classes
// found by reflection, host contracts implemented by a DispatchProxy) in the
// value convention of the C++ smoke (SmokeValues.cs): implements every host
// contract through the generated interface factories (native and VM),
// loads a plug-in library of any language into the C runtime stand-in
// (tests/abi/runtime_stand_in.c), calls every function of every plug-in
// contract through the generated callers natively and then through the
// stand-in's virtual machine, each pass followed by the plug-in's own calls
// (its export quillmar_smoke_guest_calls), and unloads.
//
//   dotnet Host.dll LIBQRT.so PLUGIN.so RESULT_KINDS SCHEMA_TABLE
//
// SCHEMA_TABLE is schema_table.py's output for the api.toml (every type
// resolved as the reader resolves it). A generated
// caller takes the first registration of its contract that the runtime
// finds; while the callers are made, the runtime's FindGuestContract answers
// one registration at a time, so that every registration gets a caller of
// its own, as with the other hosts.

namespace QuillmarCsSmoke.Host;

using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;
using Quillmar.Abi;
using Quillmar.Host;

internal static unsafe class Qrt {
    public static IntPtr Rt;
    private static IntPtr lib;

    public static IntPtr Fn(string name) => NativeLibrary.GetExport(lib, name);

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
    public static int SetHostContractVm(IntPtr token, HostContractInterface* iface) =>
        ((delegate* unmanaged[Cdecl]<IntPtr, IntPtr, HostContractInterface*, int>)Fn("qrt_set_host_contract_vm"))(Rt, token, iface);
    public static IntPtr HostVmDispatch() => ((delegate* unmanaged[Cdecl]<IntPtr>)Fn("qrt_host_vm_dispatch_address"))();
    public static int Call(string name) => ((delegate* unmanaged[Cdecl]<IntPtr, int>)Fn(name))(Rt);
    public static void UseVm(int on) => ((delegate* unmanaged[Cdecl]<IntPtr, int, void>)Fn("qrt_use_vm"))(Rt, on);
    public static ulong Count(string name) => ((delegate* unmanaged[Cdecl]<IntPtr, nuint>)Fn(name))(Rt);
    public static uint SlotCount() => ((delegate* unmanaged[Cdecl]<IntPtr, uint>)Fn("qrt_slot_count"))(Rt);
    public static ulong SlotContractId(uint i) => ((delegate* unmanaged[Cdecl]<IntPtr, uint, ulong>)Fn("qrt_slot_contract_id"))(Rt, i);
    public static string TakeLogs() => Marshal.PtrToStringUTF8(((delegate* unmanaged[Cdecl]<IntPtr, IntPtr>)Fn("qrt_take_logs"))(Rt)) ?? "";
}

/// <summary>The values of SmokeValues.cs for a type found by reflection.</summary>
internal static class Reflected {
    // schema_table.py's lines: (side, contract id) -> per function, the
    // return type (null for none) and the parameter types.
    public static readonly Dictionary<(string, ulong), List<(string? Ret, string[] Params)>> Table = new();

    public static void Read(string path) {
        foreach (var line in File.ReadAllLines(path)) {
            var w = line.Split(' ');
            if (w.Length < 4) continue;
            var key = (w[0], Convert.ToUInt64(w[1], 16));
            if (!Table.TryGetValue(key, out var fns)) Table[key] = fns = new();
            fns.Add((w[3] == "-" ? null : w[3], w.Skip(4).ToArray()));
        }
    }

    private static readonly Type[] Numbers = {
        typeof(sbyte), typeof(byte), typeof(short), typeof(ushort), typeof(int), typeof(uint),
        typeof(long), typeof(ulong), typeof(float), typeof(double),
    };

    // The members of a generated type in the order the generator wrote them.
    public static IEnumerable<T> Declared<T>(IEnumerable<T> members) where T : MemberInfo => members.OrderBy(m => m.MetadataToken);

    public static object? Make(Type t, string? stype, int k) {
        if (t == typeof(void)) return null;
        if (stype == "bool") return t == typeof(bool) ? QSmokeValues.Bool(k) : Convert.ChangeType(QSmokeValues.BoolByte(k), t);
        if (t == typeof(StringView)) return QSmokeValues.View();
        if (t == typeof(Quillmar.Abi.Buffer)) return QSmokeValues.Buf();
        if (t == typeof(string)) return QSmokeValues.String();
        if (t == typeof(byte[])) return QSmokeValues.ByteArray();
        if (t == typeof(IntPtr)) return (IntPtr)(k + 1);
        if (t == typeof(UIntPtr)) return (UIntPtr)(uint)(k + 1);
        if (Numbers.Contains(t)) return Convert.ChangeType(k + 1, t);
        if (t.IsEnum) {
            if (t.IsDefined(typeof(FlagsAttribute), false)) return Enum.ToObject(t, k + 1);
            var first = Declared(t.GetFields(BindingFlags.Public | BindingFlags.Static)).FirstOrDefault();
            return first is null ? Enum.ToObject(t, 0) : first.GetValue(null);
        }
        return Fill(Activator.CreateInstance(t)!);  // a record
    }

    // A record as constructed but for its enums, each set (at any depth) as
    // argument 0 of its type would be: a plain enum whose variants are all
    // nonzero has no value for the zero the record was made with, which a
    // Rust side refuses. The record is boxed, so its fields are set in place.
    private static object Fill(object record) {
        foreach (var f in record.GetType().GetFields(BindingFlags.Public | BindingFlags.Instance)) {
            var t = f.FieldType;
            if (t.IsEnum) f.SetValue(record, Make(t, null, 0));
            else if (t.IsValueType && !t.IsPrimitive) f.SetValue(record, Fill(f.GetValue(record)!));
        }
        return record;
    }

    public static bool Same(Type t, string? stype, object? got, int k) {
        if (t == typeof(StringView)) return got is StringView v && QSmokeValues.SameText(v);
        if (t == typeof(Quillmar.Abi.Buffer)) return got is Quillmar.Abi.Buffer b && QSmokeValues.SameBytes(b);
        if (t == typeof(string)) return QSmokeValues.SameText(got as string);
        if (t == typeof(byte[])) return QSmokeValues.SameBytes(got as byte[]);
        if (stype == "bool" || t.IsPrimitive || t.IsEnum) return Equals(got, Make(t, stype, k));
        return true;  // records are not compared
    }

    // The arguments make(j) of a generated method: its parameters, or the
    // fields of the one argument record that holds them.
    public static object?[] Arguments(MethodInfo method, string[] stypes) {
        var ps = method.GetParameters();
        Type Bare(ParameterInfo p) => p.ParameterType.IsByRef ? p.ParameterType.GetElementType()! : p.ParameterType;
        if (ps.Length == stypes.Length) return ps.Select((p, j) => Make(Bare(p), stypes[j], j)).ToArray();
        if (ps.Length != 1) throw new InvalidOperationException($"{method.Name}: {ps.Length} parameters for {stypes.Length}");
        var type = Bare(ps[0]);
        var fields = Declared(type.GetFields(BindingFlags.Public | BindingFlags.Instance)).ToArray();
        // A parameter whose record holds no data is a property without
        // storage, which takes no value. The schema types are resolved: a
        // pointer written `Ptr` is no record `Ptr`.
        var dataless = type.GetProperties(BindingFlags.Public | BindingFlags.Instance).Select(p => "record:" + p.PropertyType.Name).ToHashSet();
        var positions = Enumerable.Range(0, stypes.Length).Where(j => !dataless.Contains(stypes[j])).ToArray();
        if (fields.Length != positions.Length) throw new InvalidOperationException($"{method.Name}: {type.Name} has {fields.Length} fields for {positions.Length}");
        var record = Activator.CreateInstance(type)!;
        for (var i = 0; i < fields.Length; ++i) fields[i].SetValue(record, Make(fields[i].FieldType, stypes[positions[i]], positions[i]));
        return new[] { record };
    }
}

/// <summary>A host contract: function k checks that argument j is make(j) and returns make(k).</summary>
public class SmokeImpl : DispatchProxy {
    internal Type Interface = typeof(object);
    internal List<(string? Ret, string[] Params)> Functions = new();

    protected override object? Invoke(MethodInfo? method, object?[]? args) {
        var methods = Reflected.Declared(Interface.GetMethods()).ToList();
        var k = methods.FindIndex(m => m.MetadataToken == method!.MetadataToken);
        var what = $"{Interface.Name}.{method!.Name}";
        if (k < 0 || k >= Functions.Count) {
            Program.Tally.Fail("host contract", what, "not a function of the schema");
            throw new InvalidOperationException(what);
        }
        var ps = method.GetParameters();
        for (var j = 0; j < ps.Length; ++j) {
            var type = ps[j].ParameterType.IsByRef ? ps[j].ParameterType.GetElementType()! : ps[j].ParameterType;
            if (!Reflected.Same(type, Functions[k].Params[j], args![j], j)) {
                Program.Tally.Fail("host contract", what, $"argument {j} arrived as {args[j]}");
                throw new InvalidOperationException($"{what}: argument {j} arrived changed");
            }
        }
        return Reflected.Make(method.ReturnType, Functions[k].Ret, k);
    }
}

internal static unsafe class Program {
    public static readonly QSmokeTally Tally = new();
    private const BindingFlags Static = BindingFlags.Public | BindingFlags.Static;

    // The registration that FindOnlySlot answers.
    private static uint onlySlot;

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static GuestContractHandle FindOnlySlot(IntPtr host, ulong contractId, uint minMajor) =>
        new GuestContractHandle { Index = Qrt.SlotContractId(onlySlot) == contractId ? onlySlot : uint.MaxValue };

    private static void CallAll(object caller, ulong id, string how) {
        var type = caller.GetType();
        var methods = Reflected.Declared(type.GetMethods(BindingFlags.Public | BindingFlags.Instance | BindingFlags.DeclaredOnly))
            .Where(m => m.Name is not ("Dispose" or "Reset" or "get_IsValid")).ToList();
        // A contract without functions has no line in the table.
        var fns = Reflected.Table.TryGetValue(("guest", id), out var listed) ? listed : new();
        if (fns.Count != methods.Count) {
            Tally.Fail(how, type.Name, $"{methods.Count} methods, the schema has {fns.Count} functions");
            return;
        }
        for (var k = 0; k < methods.Count; ++k) {
            var what = $"{type.Name}.{methods[k].Name}";
            ++Tally.Calls[0];
            if (methods[k].ReturnType.IsByRefLike) {
                Tally.Fail(how, what, "a span result, which reflection cannot take");
                continue;
            }
            try {
                var got = methods[k].Invoke(caller, Reflected.Arguments(methods[k], fns[k].Params));
                if (fns[k].Ret is not null && !Reflected.Same(methods[k].ReturnType, fns[k].Ret, got, k)) {
                    Tally.Fail(how, what, $"returned {got}, not the value the implementation returned");
                }
            } catch (TargetInvocationException e) {
                Tally.Fail(how, what, e.InnerException?.Message ?? e.Message);
            }
        }
    }

    public static int Main(string[] args) {
        if (args.Length != 4) {
            Console.Error.WriteLine("usage: Host LIBQRT.so PLUGIN.so RESULT_KINDS SCHEMA_TABLE");
            return 2;
        }
        Qrt.Open(args[0]);
        Reflected.Read(args[3]);
        var hostApi = Qrt.HostApi();
        if (Qrt.Text("qrt_load_result_kinds", args[2]) != 0) Tally.Fail("host", "runtime", "result kinds refused");
        var host = typeof(Program).Assembly;

        // Host contracts, implemented by proxies; their interfaces live in
        // unmanaged memory for the program's lifetime.
        foreach (var factories in host.GetTypes().Where(t => t.Name == "InterfaceFactories")) {
            foreach (var create in factories.GetMethods(Static).Where(m => m.IsGenericMethodDefinition)) {
                var iface = create.GetGenericArguments()[0].GetGenericParameterConstraints()[0];
                var proxy = DispatchProxy.Create(iface, typeof(SmokeImpl));
                var native = (HostContractInterface*)NativeMemory.Alloc((nuint)sizeof(HostContractInterface));
                *native = (HostContractInterface)create.MakeGenericMethod(iface).Invoke(null, new[] { proxy })!;
                var impl = (SmokeImpl)proxy;
                impl.Interface = iface;
                impl.Functions = Reflected.Table.TryGetValue(("host", native->ContractId), out var fns) ? fns : new();
                var token = Qrt.AddHostContract(native);
                if (token == IntPtr.Zero) {
                    Tally.Fail("host", create.Name, "the host contract was refused");
                    continue;
                }
                var vm = (HostContractInterface*)NativeMemory.Alloc((nuint)sizeof(HostContractInterface));
                *vm = (HostContractInterface)factories.GetMethod(create.Name + "Vm", Static)!.Invoke(null, new object[] { token, Qrt.HostVmDispatch() })!;
                if (Qrt.SetHostContractVm(token, vm) != 0) Tally.Fail("host", create.Name, "the host VM interface was refused");
            }
        }

        if (Qrt.Text("qrt_load", args[1]) != 0) Tally.Fail("host", "runtime", "the plug-in did not load");
        // The runtime holds the library; this reference only finds the smoke
        // entry and is dropped at once.
        var library = NativeLibrary.Load(args[1]);
        var guestCalls = (delegate* unmanaged[Cdecl]<IntPtr, int>)NativeLibrary.GetExport(library, "quillmar_smoke_guest_calls");
        NativeLibrary.Free(library);

        var rt = new Runtime(hostApi);
        var callers = new List<(object Caller, ulong Id)>();
        var api = (HostApi*)hostApi;
        var find = api->FindGuestContract;
        api->FindGuestContract = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, ulong, uint, GuestContractHandle>)&FindOnlySlot;
        for (onlySlot = 0; onlySlot < Qrt.SlotCount(); ++onlySlot) {
            foreach (var type in host.GetTypes().Where(t => t.Namespace == "Quillmar.Generated" && t.GetMethod("Create", Static, new[] { typeof(Runtime), typeof(uint) }) is not null)) {
                var caller = type.GetMethod("Create", Static, new[] { typeof(Runtime), typeof(uint) })!.Invoke(null, new object[] { rt, 0u });
                if (caller is null) continue;
                var iface = (GuestContractInterface*)Pointer.Unbox(type.GetField("_interface", BindingFlags.NonPublic | BindingFlags.Instance)!.GetValue(caller)!);
                callers.Add((caller, iface->ContractId));
            }
        }
        api->FindGuestContract = find;
        for (uint i = 0; i < Qrt.SlotCount(); ++i) {
            if (!callers.Any(c => c.Id == Qrt.SlotContractId(i))) Tally.Fail("host", $"registration {i}", "no host caller for its id");
        }

        foreach (var how in new[] { "native", "vm" }) {
            if (how == "vm") Qrt.UseVm(1);
            foreach (var (caller, id) in callers) CallAll(caller, id, how);
            var failed = guestCalls(hostApi);
            if (failed != 0) Tally.Fail(how, "quillmar_smoke_guest_calls", $"{failed} failure(s)");
        }

        var registrations = Qrt.SlotCount();
        foreach (var (caller, _) in callers) ((IDisposable)caller).Dispose();
        if (Qrt.Count("qrt_live_instances") != 0) Tally.Fail("host", "runtime", "instances left after every caller was destroyed");
        Qrt.Call("qrt_unload");
        if (Qrt.Count("qrt_live_blocks") != 0) Tally.Fail("host", "runtime", $"{Qrt.Count("qrt_live_blocks")} overflow block(s) never freed");
        var logs = Qrt.TakeLogs();
        if (logs.Length != 0) Tally.Fail("host", "runtime", "lines logged:\n" + logs);
        var errors = Qrt.Count("qrt_finish");
        Console.WriteLine($"smoke: {registrations} registrations, {Tally.Calls[0]} host-side calls, {Tally.Failures} failures, {errors} runtime errors");
        Tally.Report();
        return Tally.Failures == 0 && errors == 0 ? 0 : 1;
    }
}
