// Stand-in for the runtime's C# ABI binding (namespace Quillmar.Abi): the
// records of tests/abi/quillmar_abi.h, member for member in PascalCase and
// laid out alike (tests/abi/check_stand_ins.py holds the two together), with
// the few helpers the generated bindings name.

// The runtime's binding is built with nullable annotations whatever the
// project that compiles it beside the generated files says.
#nullable enable

namespace Quillmar.Abi;

// Imported inside the namespace, so that types the generated files declare in
// the global namespace (a user enum LogLevel, say) do not shadow these.
using System;
using System.Runtime.InteropServices;
using System.Text;

[StructLayout(LayoutKind.Sequential)]
public struct StringView {
    public IntPtr Ptr;
    public nuint Len;
}

[StructLayout(LayoutKind.Sequential)]
public struct Buffer {
    public IntPtr Ptr;
    public nuint Len;
    public nuint Cap;
}

[StructLayout(LayoutKind.Sequential)]
public struct Version {
    public uint Major;
    public uint Minor;
    public uint Patch;
}

public enum AbiErrorCode : uint {
    Ok = 0,
    Generic = 1,
    NotFound = 2,
    Panic = 3,
    HostContractNotFound = 4,
    HostContractCallFailed = 5,
    FunctionNotAvailable = 6,
    InvalidPointer = 8,
}

[StructLayout(LayoutKind.Sequential)]
public struct AbiError {
    public uint Code;
    public StringView Message;
}

public enum DispatchType : uint {
    Native = 0,
    VirtualMachine = 1,
}

// The level a failure is logged at: 1, as the other languages' glue logs it.
public enum LogLevel : uint {
    Error = 1,
}

[StructLayout(LayoutKind.Sequential)]
public struct VmLoaderData {
    public IntPtr Data;
}

[StructLayout(LayoutKind.Sequential)]
public struct GuestContractInstance {
    public IntPtr Data;
    public ulong ContractId;
}

[StructLayout(LayoutKind.Sequential)]
public struct HostContractInstance {
    public IntPtr Data;
}

[StructLayout(LayoutKind.Sequential)]
public struct GuestContractHandle {
    public uint Index;
}

[StructLayout(LayoutKind.Sequential)]
public struct ArenaOverflowBlock {
    public IntPtr Next;
    public nuint Used;
    public nuint Capacity;
}

[StructLayout(LayoutKind.Sequential)]
public struct CallArena {
    public IntPtr Cur;
    public IntPtr End;
    public IntPtr Base;
    public IntPtr Host;
    public IntPtr FirstOverflow;
}

[StructLayout(LayoutKind.Sequential)]
public struct NativeDispatch {
    public uint FunctionCount;
    public IntPtr Functions;
}

/// <summary>Call is an unmanaged function pointer, cast at the call site.</summary>
[StructLayout(LayoutKind.Sequential)]
public struct VmDispatch {
    public IntPtr Call;
    public VmLoaderData LoaderData;
}

/// <summary>A C union: which member is live follows the interface's DispatchType.</summary>
[StructLayout(LayoutKind.Explicit)]
public struct DispatchMechanisms {
    [FieldOffset(0)] public NativeDispatch Native;
    [FieldOffset(0)] public VmDispatch Vm;
}

[StructLayout(LayoutKind.Sequential)]
public struct GuestContractInterface {
    public ulong ContractId;
    public Version ContractVersion;
    public DispatchType DispatchType;
    public IntPtr CreateInstance;
    public IntPtr DestroyInstance;
    public DispatchMechanisms Dispatch;
}

[StructLayout(LayoutKind.Sequential)]
public struct HostContractInterface {
    public ulong ContractId;
    public Version ContractVersion;
    public bool Singleton;
    public DispatchType DispatchType;
    public IntPtr Runtime;
    public IntPtr UserData;
    public IntPtr CreateInstance;
    public IntPtr DestroyInstance;
    public DispatchMechanisms Dispatch;
}

[StructLayout(LayoutKind.Sequential)]
public struct PluginDescriptor {
    public StringView Name;
    public StringView ContractName;
    public Version Version;
}

/// <summary>The runtime's table of entry points, each an unmanaged C function cast at the call site.</summary>
[StructLayout(LayoutKind.Sequential)]
public struct HostApi {
    public IntPtr Alloc;
    public IntPtr Free;
    public IntPtr Log;
    public IntPtr RevisionCounter;
    public IntPtr FindGuestContract;
    public IntPtr ResolveGuestContract;
    public IntPtr CreateGuestInstance;
    public IntPtr DestroyGuestInstance;
    public IntPtr RegisterGuestContract;
    public IntPtr ResolveHostContractInterface;
    public IntPtr GetHostContract;
}

public static class StringViewHelper {
    // A failure's message has to live only until the other side has read it,
    // which it does as the failed call returns, before its thread calls
    // across again. So each thread writes its messages into one pinned
    // buffer that its next message reuses: a million distinct texts cost one
    // buffer per thread, not a million pinned copies. A buffer grown for a
    // long text is given up at the next text that fits the usual size.
    private const int UsualSize = 1024;

    [ThreadStatic] private static byte[]? t_message;

    /// <summary>
    /// The view's bytes decoded as UTF-8 (U+FFFD for each invalid sequence);
    /// empty for a length of 0. A view that has no such bytes, its pointer
    /// null with a length that is not 0, or more of them than a string
    /// holds (int.MaxValue), throws ArgumentException rather than read as
    /// some other text.
    /// </summary>
    public static unsafe string ToString(StringView view) {
        if (view.Len == 0) return string.Empty;
        if (view.Ptr == IntPtr.Zero) {
            throw new ArgumentException($"a view with a null pointer and length {view.Len} has no bytes", nameof(view));
        }
        if (view.Len > (nuint)int.MaxValue) {
            throw new ArgumentOutOfRangeException(nameof(view), $"a view of {view.Len} bytes is longer than a string holds");
        }
        return Encoding.UTF8.GetString((byte*)view.Ptr, (int)view.Len);
    }

    /// <summary>
    /// The message of a failure this thread reports, in UTF-8: valid until the
    /// thread's next call of this method.
    /// </summary>
    public static unsafe StringView StaticMessage(string message) {
        var length = Encoding.UTF8.GetByteCount(message);
        var buffer = t_message;
        if (buffer is null || buffer.Length < length || (buffer.Length > UsualSize && length <= UsualSize)) {
            buffer = GC.AllocateUninitializedArray<byte>(Math.Max(length, UsualSize), pinned: true);
            t_message = buffer;
        }
        Encoding.UTF8.GetBytes(message, buffer);
        fixed (byte* bytes = buffer) {
            // The array lives on the pinned heap: the address outlasts this block.
            return new StringView { Ptr = (IntPtr)bytes, Len = (nuint)length };
        }
    }
}
