// The hostile peer's C# host (tests/abi/hostile/README.md): the generated
// host side of tests/fixtures/abi/hostile/api.toml with host.hostile's echo
// implementation, loading the peer's plug-in library into the runtime
// stand-in (through function pointers, as the every-type host does) and
// running the loop every host column runs:
//
//   loop: f = next_case(); stop at 0xFFFFFFFF
//         call f with ordinary arguments (false, Off, "", no bytes, the zero
//         Nest); when f is an echo function, send what it answered back
//         through the echo function of its type (a Nest through echo_nest)
//         every failure of a call: failed(code, message), then on
//
// The peer judges what arrives; this program never looks at a value.
//
//   dotnet Host.dll LIBQRT.so PEER.so

namespace HostileHost;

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
    public static IntPtr AddHostContract(HostContractInterface* iface) =>
        ((delegate* unmanaged[Cdecl]<IntPtr, HostContractInterface*, IntPtr>)Fn("qrt_add_host_contract"))(rt, iface);
    public static int Load(string path) => WithText("qrt_load", path);
    public static void Fail(string what) => WithText("qrt_fail", what);
    public static nuint Finish() => ((delegate* unmanaged[Cdecl]<IntPtr, nuint>)Fn("qrt_finish"))(rt);

    private static int WithText(string name, string text) {
        var bytes = Encoding.UTF8.GetBytes(text + "\0");
        fixed (byte* p = bytes) return ((delegate* unmanaged[Cdecl]<IntPtr, byte*, int>)Fn(name))(rt, p);
    }
}

// host.hostile answers its arguments as they came; echo_packed's string and
// bytes arrive copied, and the views of its answer stay pinned until its
// next call.
internal sealed unsafe class Echo : IHostile {
    private byte[]? keptText, keptData;

    public bool EchoBool(bool v) => v;
    public Mode EchoMode(ref Mode v) => v;
    public string EchoText(string v) => v;
    public byte[] EchoData(byte[] v) => v;
    public Nest EchoPacked(byte tag, bool flag, ref Mode mode, string text, byte[] data) {
        keptText = Pinned(Encoding.UTF8.GetBytes(text));
        keptData = Pinned(data);
        return new Nest {
            tag = tag,
            leaf = new Leaf {
                flag = flag ? (byte)1 : (byte)0,
                mode = mode,
                text = new StringView { Ptr = Address(keptText), Len = (nuint)keptText.Length },
                data = new Quillmar.Abi.Buffer { Ptr = Address(keptData), Len = (nuint)keptData.Length, Cap = (nuint)keptData.Length },
            },
        };
    }
    public Nest EchoNest(ref Nest v) => v;

    private static byte[] Pinned(byte[] bytes) {
        var pinned = GC.AllocateArray<byte>(bytes.Length, pinned: true);
        bytes.CopyTo(pinned, 0);
        return pinned;
    }

    private static IntPtr Address(byte[] pinned) =>
        pinned.Length == 0 ? IntPtr.Zero : Marshal.UnsafeAddrOfPinnedArrayElement(pinned, 0);
}

internal static unsafe class Program {
    private const uint Done = 0xFFFFFFFF;

    // Calls function f of hostile.peer with ordinary arguments and sends an
    // echo function's answer back.
    private static void Run(HostilePeerContractCaller peer, uint f) {
        switch (f) {
            case 0: peer.EchoBool(peer.EchoBool(0)); break;
            case 1: {
                var off = Mode.Off;
                var mode = peer.EchoMode(ref off);
                peer.EchoMode(ref mode);
                break;
            }
            case 2: peer.EchoText(peer.EchoText(default)); break;
            case 3: peer.EchoData(peer.EchoData(default)); break;
            case 4: {
                var args = new HostilePeerContractEchoPackedArgs { Tag = 0, Flag = 0, Mode = Mode.Off };
                var nest = peer.EchoPacked(ref args);
                peer.EchoNest(ref nest);
                break;
            }
            case 5: {
                var zero = default(Nest);
                var nest = peer.EchoNest(ref zero);
                peer.EchoNest(ref nest);
                break;
            }
            case 6: peer.ViaBool(); break;
            case 7: peer.ViaMode(); break;
            case 8: peer.ViaText(); break;
            case 9: peer.ViaData(); break;
            case 10: peer.ViaNest(); break;
            default: throw new InvalidOperationException($"next_case named function {f}");
        }
    }

    private static void Failed(HostilePeerContractCaller peer, uint code, string message) {
        var bytes = GC.AllocateArray<byte>(Encoding.UTF8.GetByteCount(message), pinned: true);
        Encoding.UTF8.GetBytes(message, bytes);
        var args = new HostilePeerContractFailedArgs {
            Code = code,
            Message = new StringView {
                Ptr = bytes.Length == 0 ? IntPtr.Zero : Marshal.UnsafeAddrOfPinnedArrayElement(bytes, 0),
                Len = (nuint)bytes.Length,
            },
        };
        peer.Failed(ref args);
    }

    public static int Main(string[] argv) {
        if (argv.Length != 2) {
            Console.Error.WriteLine("usage: Host LIBQRT.so PEER.so");
            return 2;
        }
        var runtime = new Runtime(Qrt.Open(argv[0]));
        // The runtime keeps a pointer to the registered interface: it lives
        // in unmanaged memory for the rest of the program.
        var hostile = (HostContractInterface*)NativeMemory.Alloc((nuint)sizeof(HostContractInterface));
        *hostile = InterfaceFactories.CreateHostileInterface(new Echo());
        if (Qrt.AddHostContract(hostile) == IntPtr.Zero || Qrt.Load(argv[1]) != 0) {
            Qrt.Finish();
            return 1;
        }
        using (var peer = HostilePeerContractCaller.Create(runtime, 1)) {
            if (peer is null) {
                Qrt.Fail("hostile.peer did not resolve");
            } else {
                for (var f = peer.NextCase(); f != Done; f = peer.NextCase()) {
                    try {
                        Run(peer, f);
                    } catch (PluginCallException e) {
                        // The plug-in's own text where it sent one, else the caller's.
                        Failed(peer, e.Code, e.PluginMessage.Length != 0 ? e.PluginMessage : e.Message);
                    } catch (Exception e) {
                        Failed(peer, Done, e.Message);
                    }
                }
            }
        }
        return Qrt.Finish() == 0 ? 0 : 1;
    }
}
