// A round trip over any schema: the test host finds the generated classes by
// reflection, implements every host and guest interface with a proxy that
// returns default values, runs the plug-in's quillmar_init against the fake
// runtime of tests/compile/csharp/roundtrip/host/FakeHost.cs, and then calls
// every function of every plug-in contract through the host callers (natively,
// then after a reload through the fake virtual machine), of every host
// contract through the plug-in's host-contract callers (natively, then
// through the VM bridge), and of every peer through the peer callers. A
// contract that several plug-ins implement is called once per registration,
// the lookups picking each in turn. Any exception, and any error the runtime
// sees, fails the run; so does a registration other than those the arguments
// name ("plug-in contract@major" each, when given), an implementation of
// which some function was never reached, and a host contract function never
// reached (but for those whose plug-in side returns a span).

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
    // The functions reached, as "owner.method": the owner is the class that
    // registered the implementation's factory (one per plug-in and contract),
    // or the host contract's interface.
    public static readonly HashSet<string> Reached = new();
    public string Owner = "";

    protected override object? Invoke(MethodInfo? targetMethod, object?[]? args) {
        ++Calls;
        Reached.Add($"{Owner}.{targetMethod!.Name}");
        return DefaultOf(targetMethod.ReturnType);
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

    public static Func<IntPtr, T> Factory<T>(string owner) where T : class => _ => Proxy<T>(owner);

    private static T Proxy<T>(string owner) where T : class {
        var proxy = DispatchProxy.Create(typeof(T), typeof(DefaultProxy));
        ((DefaultProxy)proxy).Owner = owner;
        return (T)proxy;
    }

    // Whether `method` of a caller is one of the caller's own members rather
    // than a contract function: the IsValid property, Dispose where it
    // implements IDisposable, and the Reset of a host caller. A contract
    // function of such a name takes another in a class that has the member
    // (a function `dispose` of a peer is CallDispose) and keeps it in one
    // that has not (a host contract's `dispose` is Dispose): only the member
    // is skipped.
    private static bool IsLifecycleMember(Type type, MethodInfo method) {
        if (method.IsSpecialName) return true;
        if (method.Name == "Dispose" && typeof(IDisposable).IsAssignableFrom(type)) {
            return type.GetInterfaceMap(typeof(IDisposable)).TargetMethods.Contains(method);
        }
        return method.Name == "Reset" && method.GetParameters().Length == 0
               && StaticMethod(type, "Create", typeof(Runtime), typeof(uint)) is not null;
    }

    // Calls every public method of `target` that is a contract function.
    private static void CallAll(object target, string how, string kind) {
        var type = target.GetType();
        foreach (var method in type.GetMethods(BindingFlags.Public | BindingFlags.Instance | BindingFlags.DeclaredOnly)) {
            if (IsLifecycleMember(type, method)) continue;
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

    // Each argument is a registration in hex of its UTF-8: a plug-in name
    // may hold a NUL, which no argument can carry.
    private static int Main(string[] hexExpected) {
        var expected = hexExpected.Select(h => System.Text.Encoding.UTF8.GetString(Convert.FromHexString(h))).ToArray();
        var hostPtr = FakeHost.Start();
        var host = typeof(Program).Assembly;
        var guest = Assembly.Load("Guest");

        // Host contracts, implemented by proxies and registered natively.
        var nativeHostContracts = new List<(IntPtr Native, MethodInfo VmFactory)>();
        var hostInterfaces = new List<Type>();
        foreach (var factories in Types(host, t => t.Name == "InterfaceFactories")) {
            foreach (var create in factories.GetMethods(Static).Where(m => m.IsGenericMethodDefinition)) {
                var iface = create.GetGenericArguments()[0].GetGenericParameterConstraints()[0];
                var proxy = DispatchProxy.Create(iface, typeof(DefaultProxy));
                ((DefaultProxy)proxy).Owner = iface.FullName!;
                hostInterfaces.Add(iface);
                var record = (HostContractInterface)create.MakeGenericMethod(iface).Invoke(null, new[] { proxy })!;
                var native = (HostContractInterface*)NativeMemory.Alloc((nuint)sizeof(HostContractInterface));
                *native = record;
                FakeHost.RegisterHostContract(record);
                nativeHostContracts.Add(((IntPtr)native, factories.GetMethod(create.Name + "Vm")!));
            }
        }

        // The plug-in's factories, then its entry point.
        var implementations = new List<(string Owner, Type Interface)>();
        foreach (var type in Types(guest, t => t.IsAbstract && t.IsSealed)) {
            foreach (var set in type.GetMethods(Static).Where(m => m.Name.StartsWith("Set", StringComparison.Ordinal) && m.Name.EndsWith("Factory", StringComparison.Ordinal))) {
                var iface = set.GetParameters()[0].ParameterType.GetGenericArguments()[1];
                var owner = $"{type.FullName}.{set.Name}";
                implementations.Add((owner, iface));
                var factory = typeof(Program).GetMethod(nameof(Factory))!.MakeGenericMethod(iface).Invoke(null, new object[] { owner });
                set.Invoke(null, new[] { factory });
            }
        }
        var init = guest.GetTypes().Select(t => t.GetMethod("QuillmarInit", Static)).Single(m => m is not null)!;
        var initFn = (delegate* unmanaged[Cdecl]<IntPtr, IntPtr, AbiError>)init.MethodHandle.GetFunctionPointer();
        var status = initFn(hostPtr, hostPtr);
        if (status.Code != (uint)AbiErrorCode.Ok) Failures.Add($"quillmar_init returned {status.Code}");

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

        // Plug-in contracts through the host callers, natively and then, after
        // a reload, through the fake VM; the guest side's callers alike. A
        // contract with several registrations is looked up once per round,
        // each round picking the next.
        var rt = new Runtime(hostPtr);
        var callers = new List<object>();
        // A host caller that the lookup below would miss is a failure, not a
        // contract left uncalled.
        foreach (var type in Types(host, t => t.Namespace == "Quillmar.Generated" && t.IsClass && typeof(IDisposable).IsAssignableFrom(t))) {
            if (StaticMethod(type, "Create", typeof(Runtime), typeof(uint)) is null) Failures.Add($"{type.Name}: no Create(Runtime, uint)");
        }
        for (var round = 0; round == 0 || round < FakeHost.MostRegistrationsOfOneContract; ++round) {
            FakeHost.Pick = round;
            if (round > 0) FakeHost.Reload(vm: false);
            callers.Clear();
            foreach (var type in Types(host, t => t.Namespace == "Quillmar.Generated" && StaticMethod(t, "Create", typeof(Runtime), typeof(uint)) is not null)) {
                var caller = StaticMethod(type, "Create", typeof(Runtime), typeof(uint))!.Invoke(null, new object[] { rt, 0u });
                if (caller is not null) callers.Add(caller);
            }
            foreach (var caller in callers) CallAll(caller, "native", "plugin");
            CallGuestSide("native");

            FakeHost.Reload(vm: true);
            foreach (var caller in callers) CallAll(caller, "vm", "plugin");
            if (round == 0) {
                foreach (var (native, vmFactory) in nativeHostContracts) {
                    FakeHost.RegisterHostContract((HostContractInterface)vmFactory.Invoke(null, new object[] { native, FakeHost.HostVmDispatch })!);
                }
            }
            CallGuestSide("vm");

            foreach (var caller in callers) ((IDisposable)caller).Dispose();
        }
        if (FakeHost.Frees != FakeHost.OverflowBlocks) Failures.Add("overflow blocks left after Dispose");

        // Every registration the bundle gives, and every function of each
        // implementation and host contract reached.
        if (expected.Length > 0) {
            var registered = FakeHost.Registrations.Select(r => r[..r.LastIndexOf(' ')]).Order(StringComparer.Ordinal);
            var wanted = expected.Order(StringComparer.Ordinal);
            if (!registered.SequenceEqual(wanted)) {
                Failures.Add($"registered [{string.Join(", ", registered)}], the bundle gives [{string.Join(", ", wanted)}]");
            }
        }
        foreach (var (owner, iface) in implementations) {
            foreach (var method in iface.GetMethods()) {
                if (!DefaultProxy.Reached.Contains($"{owner}.{method.Name}")) Failures.Add($"{owner}: {method.Name} never reached");
            }
        }
        foreach (var iface in hostInterfaces) {
            // A plug-in's caller of a string or bytes result returns a span, which is not called here.
            foreach (var method in iface.GetMethods().Where(m => m.ReturnType != typeof(string) && m.ReturnType != typeof(byte[]))) {
                if (!DefaultProxy.Reached.Contains($"{iface.FullName}.{method.Name}")) Failures.Add($"{iface.FullName}: {method.Name} never reached");
            }
        }

        Failures.AddRange(FakeHost.Violations);
        foreach (var failure in Failures) Console.Error.WriteLine($"FAILED: {failure}");
        Console.WriteLine($"{callers.Count} callers, {_calls} calls, {DefaultProxy.Calls} reached an implementation, "
                          + $"{_skipped} span results not called, {FakeHost.Registrations.Count} registrations");
        // The line the random-schema harness adds up over its seeds.
        Console.WriteLine($"calls: plugin={CallsOf["plugin"]} host={CallsOf["host"]} peer={CallsOf["peer"]}");
        return Failures.Count == 0 ? 0 : 1;
    }
}
