"""Exercises the Python bindings generated from tests/fixtures/python/edge
against a fake runtime: enum values, Ptr results, Buffer arguments and a
StringView inside an argument record, where Python values and ctypes memory
meet.

    python3 edge_behaviour.py GENERATED_DIR
"""
import ctypes
import pathlib
import sys
import threading

from quillmar_abi import (
    AbiErrorCode,
    Buffer,
    DispatchType,
    HostContractInstance,
    HostContractInterface,
    StringView,
    VmDispatch,
)

IFACE_FIELDS = dict(HostContractInterface._fields_)
VM_CALL = dict(VmDispatch._fields_)["call"]
HOST_NATIVE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def host_side():
    from host.interface_factories import _HostEdgeStoreTaggedArgs, create_host_edge_interface
    from host.contracts import HostEdge
    from host.types import Empty, Inner, Mode, Outer

    check([int(m) for m in Mode] == [1, 2, 7, 3], "enum values as Python reads them")
    check(int(Empty(0)) == 0 and int(Empty(200)) == 200, "an enum without variants still carries values")
    outer = Outer(inner=Inner(count=5), mode=int(Mode.B10))
    check(outer.inner.count == 5, "record naming a later record")

    class Impl(HostEdge):
        def __init__(self):
            self.stored = []

        def mode(self, m):
            check(isinstance(m, Mode), "enum argument arrives as the enum")
            return Mode.SEVEN

        def address(self):
            return 0xDEAD

        def store(self, data):
            self.stored.append(data)

        def store_tagged(self, tag, data):
            self.stored.append((tag, data))

        def greeting(self):
            return "hi " + str(len(self.stored))

        def payload(self):
            return bytes([len(self.stored)])

    class BridgeLib:
        quillmar_python_host_create_instance = IFACE_FIELDS["create_instance"](lambda iface, args, out: None)
        quillmar_python_host_destroy_instance = IFACE_FIELDS["destroy_instance"](lambda iface, instance: None)
        quillmar_python_host_vm_dispatch = VM_CALL(lambda *args: None)

    impl = Impl()
    callback = create_host_edge_interface(impl, BridgeLib())._keepalive[0].callback
    arg = ctypes.c_uint16(int(Mode.X1))
    out16 = ctypes.c_uint16()
    check(callback(0, ctypes.addressof(arg), ctypes.addressof(out16)) == AbiErrorCode.Ok, "enum result accepted")
    check(out16.value == 7, "enum result written in its repr")
    outp = ctypes.c_void_p()
    check(callback(1, 0, ctypes.addressof(outp)) == AbiErrorCode.Ok and outp.value == 0xDEAD, "Ptr result")
    data = ctypes.create_string_buffer(b"abc", 3)
    buf = Buffer(ptr=ctypes.addressof(data), len=3)
    check(callback(2, ctypes.addressof(buf), 0) == AbiErrorCode.Ok and impl.stored[-1] == b"abc", "Buffer argument")
    packed = _HostEdgeStoreTaggedArgs(tag=2, data=Buffer(ptr=ctypes.addressof(data), len=2))
    check(callback(3, ctypes.addressof(packed), 0) == AbiErrorCode.Ok, "packed enum and Buffer")
    check(impl.stored[-1] == (Mode.B10, b"ab"), "packed values converted")
    # A Buffer whose pointer is null and whose length is not 0 points at
    # nothing: the call fails before the implementation runs.
    stored = len(impl.stored)
    null_buf = Buffer(len=3)
    check(callback(2, ctypes.addressof(null_buf), 0) == AbiErrorCode.Panic, "a null Buffer with a length fails")
    check(len(impl.stored) == stored, "the implementation did not run")

    # An enum result is converted to its class, as an argument is: a value
    # that no variant declares fails the call and is not written.
    class Undeclared(Impl):
        def mode(self, m):
            return 5

    undeclared = create_host_edge_interface(Undeclared(), BridgeLib())._keepalive[0].callback
    out16.value = 0xA5A5
    check(undeclared(0, ctypes.addressof(arg), ctypes.addressof(out16)) == AbiErrorCode.Panic and out16.value == 0xA5A5,
          "an undeclared enum result fails the call")

    # A string result stays until the next call of its function on the same
    # thread: a call on another thread leaves this thread's view alone.
    view = StringView()
    check(callback(4, 0, ctypes.addressof(view)) == AbiErrorCode.Ok, "string result")
    impl.stored.append("x")
    other = threading.Thread(target=lambda: callback(4, 0, ctypes.addressof(StringView())))
    other.start()
    other.join()
    check(ctypes.string_at(view.ptr, view.len) == b"hi 2", "a view outlives another thread's call")
    blob = Buffer()
    check(callback(5, 0, ctypes.addressof(blob)) == AbiErrorCode.Ok, "byte result")
    check(ctypes.string_at(blob.ptr, blob.len) == b"\x03" and blob.cap == 1, "a Buffer result with its cap")
    check(ctypes.string_at(view.ptr, view.len) == b"hi 2", "another function's call leaves the view alone")
    print("edge host-side behaviour: ok")


def guest_side():
    import guest.contracts as contracts
    from guest.host_contracts import HostEdgeContract
    from guest.types import EdgeCallsContractLabelArgs, Mode, Outer

    class Calls(contracts.EdgeCallsGuestContract):
        def pick(self, mode):
            check(isinstance(mode, Mode) and mode == Mode.B10, "enum argument arrives as the enum")
            return Mode.SEVEN

        def label(self, count, text):
            check(isinstance(text, str), "StringView in an argument record arrives as str")
            return f"{count}:{text}"

        def wrap(self, count):
            # A view into bytes of its own, which it overwrites after the call.
            self.own = ctypes.create_string_buffer(b"bytes", 8)
            self.outer = Outer(mode=Mode.X1)
            self.outer.inner.data = Buffer(ptr=ctypes.addressof(self.own), len=count, cap=8)
            self.outer.inner.count = count
            return self.outer

    contracts.set_EDGE_CALLS_factory(lambda host: Calls())
    regs, err = contracts.quillmar_init(0, 0)
    check(regs == [] and err.code == AbiErrorCode.Generic, "every factory must be set")
    contracts.set_EDGE_EMPTY_factory(lambda host: contracts.EdgeEmptyGuestContract())
    regs, err = contracts.quillmar_init(0, 0)
    check(err.code == AbiErrorCode.Ok and [r["contract"] for r in regs] == ["edge.calls@1", "edge.empty@2"], "init")
    check(regs[1]["functions"] == [], "contract without functions")

    impl = regs[0]["factory"](0)
    pick, blob, label, locate, wrap = regs[0]["functions"]
    arg = ctypes.c_uint16(2)
    out = ctypes.c_uint16()
    pick(impl, ctypes.addressof(arg), ctypes.addressof(out), 0, None)
    check(out.value == 7, "enum result written in its repr")

    text = ctypes.create_string_buffer("grüß".encode(), 6)
    args = EdgeCallsContractLabelArgs(count=3, text=StringView(ptr=ctypes.addressof(text), len=6))
    result = StringView()
    arena = ctypes.create_string_buffer(16)
    label(impl, ctypes.addressof(args), ctypes.addressof(result), 0, lambda size, align: ctypes.addressof(arena))
    check(ctypes.string_at(result.ptr, result.len).decode() == "3:grüß", "StringView in a record, StringView out")

    # The views of a record result, at any depth, are copied into memory
    # from the allocator the loader hands over (the caller's arena, or its
    # own): the implementation's bytes go with its objects, at a collection
    # or a reload, while the caller reads the result. The implementation's
    # own record keeps its view.
    arena = ctypes.create_string_buffer(16)
    wrapped = Outer()
    wrap(impl, ctypes.addressof(ctypes.c_uint32(5)), ctypes.addressof(wrapped), 0,
         lambda size, align: ctypes.addressof(arena) + 3)
    impl.own[:] = b"\0" * 8
    data = wrapped.inner.data
    check((data.ptr, data.len, data.cap) == (ctypes.addressof(arena) + 3, 5, 5) and arena.raw[3:8] == b"bytes"
          and wrapped.inner.count == 5 and wrapped.mode == Mode.X1, "a record's view two records down is copied")
    check(impl.outer.inner.data.ptr == ctypes.addressof(impl.own), "the implementation's record is left as it was")
    # An empty view goes as a null pointer, nothing allocated.
    wrap(impl, ctypes.addressof(ctypes.c_uint32(0)), ctypes.addressof(wrapped), 0, None)
    check(not wrapped.inner.data.ptr and wrapped.inner.data.cap == 0, "an empty view goes as a null pointer")

    # A view inside a record inside the argument whose pointer is null and
    # whose length is not 0 fails the call before the method runs.
    outer = Outer()
    outer.inner.data.len = 4
    try:
        located = ctypes.c_void_p()
        locate(impl, ctypes.addressof(outer), ctypes.addressof(located), 0, None)
        check(False, "a null view with a length in a nested record fails the call")
    except ValueError as e:
        check(str(e) == "EdgeCallsGuestContract.locate: argument `outer`.inner.data is a null pointer with length 4",
              f"the error names the path: {e}")

    # Host-contract callers hand bytes-like Buffer arguments to the host.
    seen = []

    def store(data, args, out, err):
        b = Buffer.from_address(args)
        seen.append(ctypes.string_at(b.ptr, b.len))

    def store_tagged(data, args, out, err):
        class Pack(ctypes.Structure):
            _fields_ = [("tag", ctypes.c_uint16), ("data", Buffer)]
        p = Pack.from_address(args)
        seen.append((p.tag, ctypes.string_at(p.data.ptr, p.data.len)))

    def mode(data, args, out, err):
        ctypes.c_uint16.from_address(out).value = ctypes.c_uint16.from_address(args).value + 1

    def address(data, args, out, err):
        ctypes.c_void_p.from_address(out).value = 0xBEEF

    # As every host side does, the host keeps the bytes of a string or byte
    # result in one place per function, until that function's next call.
    greetings = iter([b"first", b"second", b"third!"])
    greeting_bytes = ctypes.create_string_buffer(16)
    payloads = iter([b"\x01\x02", b"\x03\x04\x05"])
    payload_bytes = ctypes.create_string_buffer(16)

    def greeting(data, args, out, err):
        text = next(greetings)
        ctypes.memmove(greeting_bytes, text, len(text))
        StringView.from_address(out).ptr = ctypes.addressof(greeting_bytes)
        StringView.from_address(out).len = len(text)

    def payload(data, args, out, err):
        data_ = next(payloads)
        ctypes.memmove(payload_bytes, data_, len(data_))
        result = Buffer.from_address(out)
        result.ptr, result.len, result.cap = ctypes.addressof(payload_bytes), len(data_), 16

    fns = [HOST_NATIVE_FN(f) for f in (mode, address, store, store_tagged, greeting, payload)]
    table = (ctypes.c_void_p * 6)(*[ctypes.cast(f, ctypes.c_void_p).value for f in fns])
    iface = HostContractInterface()
    iface.dispatch_type = DispatchType.Native
    iface.dispatch.native.function_count = 6
    iface.dispatch.native.functions = ctypes.addressof(table)
    edge = HostEdgeContract(ctypes.addressof(iface), HostContractInstance(data=1))
    edge.store(b"\x00bytes\x00")
    edge.store(b"")
    edge.store_tagged(Mode.B10, bytearray(b"xy"))
    check(seen == [b"\x00bytes\x00", b"", (2, b"xy")], "Buffer arguments reach the host")
    check(edge.mode(Mode.X1) == Mode.B10, "enum round trip")
    check(edge.address() == 0xBEEF, "Ptr result")

    # Two callers of one host function: the second call reuses the host's
    # bytes, and the first caller's value must not change with them.
    a = HostEdgeContract(ctypes.addressof(iface), HostContractInstance(data=1))
    b = HostEdgeContract(ctypes.addressof(iface), HostContractInstance(data=2))
    first = a.greeting()
    second = b.greeting()
    # Read as bytes whatever the caller hands out, so a view over the host's
    # reused bytes shows as the wrong value, not as a wrong type.
    def as_bytes(value):
        return value.encode() if isinstance(value, str) else bytes(value)

    check(as_bytes(first) == b"first", f"the first caller's string after the second caller's call: {as_bytes(first)!r}")
    check(second == "second" and a.greeting() == "third!" and first == "first", "each caller's string result")
    one = a.payload()
    two = b.payload()
    check(as_bytes(one) == b"\x01\x02", f"the first caller's bytes after the second caller's call: {as_bytes(one)!r}")
    check(two == b"\x03\x04\x05", "each caller's byte result")
    check(isinstance(first, str) and isinstance(one, bytes), "results are the language's own str and bytes")
    print("edge guest-side behaviour: ok")


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    ran = False
    if (root / "host").is_dir():
        host_side()
        ran = True
    if (root / "guest").is_dir():
        guest_side()
        ran = True
    return 0 if ran else 1


if __name__ == "__main__":
    sys.exit(main())
