// Stand-in for the runtime's guest-side C# binding (namespace Quillmar.Guest):
// the exception type implementations throw to report an ABI error code, the
// pinned UTF-8 holder of host-contract callers, and logging through the host.

// The runtime's binding is built with nullable annotations whatever the
// project that compiles it beside the generated files says.
#nullable enable

namespace Quillmar.Guest;

// Imported inside the namespace, so that types the generated files declare in
// the global namespace (a user enum LogLevel, say) do not shadow these.
using System;
using System.Runtime.InteropServices;
using System.Text;
using Quillmar.Abi;

public class GuestException : Exception {
    public uint Code { get; }

    public GuestException(uint code, string message) : base(message) { Code = code; }
}

/// <summary>Pins the UTF-8 bytes of a string for as long as it is not disposed.</summary>
public sealed class PinnedUtf8 : IDisposable {
    private GCHandle _handle;
    private readonly int _length;

    public PinnedUtf8(string? text) {
        var bytes = Encoding.UTF8.GetBytes(text ?? string.Empty);
        _length = bytes.Length;
        _handle = GCHandle.Alloc(bytes, GCHandleType.Pinned);
    }

    public StringView View => new StringView { Ptr = _handle.AddrOfPinnedObject(), Len = (nuint)_length };

    public void Dispose() {
        if (_handle.IsAllocated) _handle.Free();
    }
}

public static class QuillmarHost {
    /// <summary>
    /// Logs through the host's HostApi.Log, which reads both texts during the
    /// call; does nothing when the host pointer is null.
    /// </summary>
    public static unsafe void Log(IntPtr hostPtr, LogLevel level, string source, string message) {
        if (hostPtr == IntPtr.Zero) return;
        using var scope = new PinnedUtf8(source);
        using var text = new PinnedUtf8(message);
        var log = (delegate* unmanaged[Cdecl]<IntPtr, uint, StringView, StringView, void>)((HostApi*)hostPtr)->Log;
        log(hostPtr, (uint)level, scope.View, text.View);
    }
}
