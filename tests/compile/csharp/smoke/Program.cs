// A round trip over any schema: the test host finds the generated classes by
// reflection, implements every host and guest interface with a proxy that
// returns default values, runs the plug-in's quillmar_init against the fake
// runtime of tests/compile/csharp/roundtrip/host/FakeHost.cs, and then calls
// every function of every plug-in contract through the host callers (natively,
// then after a reload through the fake virtual machine), of every host
// contract through the plug-in's host-contract callers (natively, then
// through the VM bridge), and of every peer through the peer callers. Any
// exception, and any error the runtime sees, fails the run.

namespace Smoke;

using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using Quillmar.Abi;
using Quillmar.Host;
using RoundTrip;

public class DefaultProxy : DispatchProxy {
    public static int Calls;

    protected override object? Invoke(MethodInfo? targetMethod, object?[]? args) {
        ++Calls;
        return DefaultOf(targetMethod!.ReturnType);
    }

    public static object? DefaultOf(Type type) {
        if (type == typeof(void)) return null;
        if (type == typeof(string)) return string.Empty;
        if (type == typeof(byte[])) return Array.Empty<byte>();
        return type.IsValueType ? Activator.CreateInstance(type) : null;
    }
}

internal static unsafe class Program {
    private static readonly List<string> Failures = new();
    private static int _calls;
    // Calls made by kind: plug-in functions, host contract functions, peers.
    private static readonly Dictionary<string, int> CallsOf = new() { ["plugin"] = 0, ["host"] = 0, ["peer"] = 0 };
    private static int _skipped;

    public static Func<IntPtr, T> Factory<T>() where T : class => _ => (T)DispatchProxy.Create(typeof(T), typeof(DefaultProxy));

    // Calls every public method of `target` that is not part of its life
    // cycle (a host caller's Reset and every caller's Dispose and IsValid).
    private static void CallAll(object target, string how, string kind) {
        var type = target.GetType();
        foreach (var method in type.GetMethods(BindingFlags.Public | BindingFlags.Instance | BindingFlags.DeclaredOnly)) {
            if (method.Name is "Dispose" or "get_IsValid") continue;
            if (method.Name == "Reset" && StaticMethod(type, "Create", typeof(Runtime)) is not null) continue;
            // A span result cannot be boxed: such a method is not called here.
            if (method.ReturnType.IsByRefLike) {
                ++_skipped;
                continue;
            }
            var args = method.GetParameters()
                .Select(p => DefaultOf(p.ParameterType.IsByRef ? p.ParameterType.GetElementType()! : p.ParameterType))
                .ToArray();
            try {
                method.Invoke(target, args);
                ++_calls;
                ++CallsOf[kind];
            } catch (TargetInvocationException ex) {
                Failures.Add($"{how}: {target.GetType().Name}.{method.Name}: {ex.InnerException?.Message}");
            }
        }
    }

    private static object? DefaultOf(Type type) => DefaultProxy.DefaultOf(type);

    private const BindingFlags Static = BindingFlags.Public | BindingFlags.Static;

    // The public static method `name` of `type` taking `parameters`, or null.
    private static MethodInfo? StaticMethod(Type type, string name, params Type[] parameters) =>
        type.GetMethod(name, Static, parameters);

    private static IEnumerable<Type> Types(Assembly assembly, Func<Type, bool> pick) =>
        assembly.GetTypes().Where(t => t.IsPublic && pick(t)).OrderBy(t => t.FullName, StringComparer.Ordinal);

    private static int Main() {
        var hostPtr = FakeHost.Start();
        var host = typeof(Program).Assembly;
        var guest = Assembly.Load("Guest");

        // Host contracts, implemented by proxies and registered natively.
        var nativeHostContracts = new List<(IntPtr Native, MethodInfo VmFactory)>();
        foreach (var factories in Types(host, t => t.Name == "InterfaceFactories")) {
            foreach (var create in factories.GetMethods(Static).Where(m => m.IsGenericMethodDefinition)) {
                var iface = create.GetGenericArguments()[0].GetGenericParameterConstraints()[0];
                var proxy = DispatchProxy.Create(iface, typeof(DefaultProxy));
                var record = (HostContractInterface)create.MakeGenericMethod(iface).Invoke(null, new[] { proxy })!;
                var native = (HostContractInterface*)NativeMemory.Alloc((nuint)sizeof(HostContractInterface));
                *native = record;
                FakeHost.RegisterHostContract(record);
                nativeHostContracts.Add(((IntPtr)native, factories.GetMethod(create.Name + "Vm")!));
            }
        }

        // The plug-in's factories, then its entry point.
        foreach (var type in Types(guest, t => t.IsAbstract && t.IsSealed)) {
            foreach (var set in type.GetMethods(Static).Where(m => m.Name.StartsWith("Set", StringComparison.Ordinal) && m.Name.EndsWith("Factory", StringComparison.Ordinal))) {
                var iface = set.GetParameters()[0].ParameterType.GetGenericArguments()[1];
                var factory = typeof(Program).GetMethod(nameof(Factory))!.MakeGenericMethod(iface).Invoke(null, null);
                set.Invoke(null, new[] { factory });
            }
        }
        var init = guest.GetTypes().Select(t => t.GetMethod("QuillmarInit", Static)).Single(m => m is not null)!;
        var initFn = (delegate* unmanaged[Cdecl]<IntPtr, IntPtr, AbiError>)init.MethodHandle.GetFunctionPointer();
        var status = initFn(hostPtr, hostPtr);
        if (status.Code != (uint)AbiErrorCode.Ok) Failures.Add($"quillmar_init returned {status.Code}");

        // Plug-in contracts through the host callers, natively and then, after
        // a reload, through the fake VM.
        var rt = new Runtime(hostPtr);
        var callers = new List<object>();
        foreach (var type in Types(host, t => t.Namespace == "Quillmar.Generated" && StaticMethod(t, "Create", typeof(Runtime)) is not null)) {
            var caller = StaticMethod(type, "Create", typeof(Runtime))!.Invoke(null, new object[] { rt });
            if (caller is not null) callers.Add(caller);
        }
        foreach (var caller in callers) CallAll(caller, "native", "plugin");

        // Host contracts and peers through the plug-in's callers.
        void CallGuestSide(string how) {
            foreach (var type in Types(guest, t => StaticMethod(t, "FromHost", typeof(IntPtr), typeof(uint)) is not null)) {
                var caller = StaticMethod(type, "FromHost", typeof(IntPtr), typeof(uint))!.Invoke(null, new object[] { hostPtr, 0u });
                if (caller is null) Failures.Add($"{how}: {type.Name}.FromHost found nothing");
                else CallAll(caller, how, "host");
            }
            foreach (var type in Types(guest, t => StaticMethod(t, "Resolve", typeof(IntPtr)) is not null)) {
                var peer = StaticMethod(type, "Resolve", typeof(IntPtr))!.Invoke(null, new object[] { hostPtr });
                if (peer is null) continue;  // a peer this bundle does not implement
                CallAll(peer, how, "peer");
                ((IDisposable)peer).Dispose();
            }
        }
        CallGuestSide("native");

        FakeHost.Reload(vm: true);
        foreach (var caller in callers) CallAll(caller, "vm", "plugin");
        foreach (var (native, vmFactory) in nativeHostContracts) {
            FakeHost.RegisterHostContract((HostContractInterface)vmFactory.Invoke(null, new object[] { native, FakeHost.HostVmDispatch })!);
        }
        CallGuestSide("vm");

        foreach (var caller in callers) ((IDisposable)caller).Dispose();
        if (FakeHost.Frees != FakeHost.OverflowBlocks) Failures.Add("overflow blocks left after Dispose");

        Failures.AddRange(FakeHost.Violations);
        foreach (var failure in Failures) Console.Error.WriteLine($"FAILED: {failure}");
        Console.WriteLine($"{callers.Count} callers, {_calls} calls, {DefaultProxy.Calls} reached an implementation, "
                          + $"{_skipped} span results not called, {FakeHost.Registrations.Count} registrations");
        // The line the random-schema harness adds up over its seeds.
        Console.WriteLine($"calls: plugin={CallsOf["plugin"]} host={CallsOf["host"]} peer={CallsOf["peer"]}");
        return Failures.Count == 0 ? 0 : 1;
    }
}
