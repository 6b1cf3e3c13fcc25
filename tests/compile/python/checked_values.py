"""Exercises the Python bindings generated from
tests/fixtures/js_quickjs/every_type (every type in every position) where a
value from the user or from the other side could change on the way or reach
memory it does not own: the call arena's chain of overflow blocks, results
of a plug-in's or a host's implementation, arguments of every caller, record
fields, the plug-in's error message and a failed host-contract call.

    python3 checked_values.py GENERATED_DIR

Runs the host-side checks when GENERATED_DIR holds host/, the guest-side
checks when it holds guest/. The runtime stand-ins of
tests/compile/python/stubs declare ArenaOverflowBlock.next as a pointer to
the block record, as the C header does.
"""
import ctypes
import pathlib
import sys

from quillmar_abi import (
    AbiError,
    AbiErrorCode,
    ArenaOverflowBlock,
    Buffer,
    CallArena,
    DispatchType,
    GuestContractHandle,
    GuestContractInstance,
    GuestContractInterface,
    HostApi,
    HostContractInstance,
    HostContractInterface,
    StringView,
    VmDispatch,
)

API_FIELDS = dict(HostApi._fields_)
IFACE_FIELDS = dict(HostContractInterface._fields_)
VM_CALL = dict(VmDispatch._fields_)["call"]
HOST_NATIVE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
HEADER = ctypes.sizeof(ArenaOverflowBlock)
SENTINEL = 0xA5


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def raises(kind, call, *words):
    """`call()` raises `kind` whose message holds every one of `words`."""
    try:
        call()
    except kind as e:
        check(all(w in str(e) for w in words), f"{kind.__name__} names {words}: {e}")
        return
    except Exception as e:  # noqa: BLE001 - reported as the wrong exception
        raise AssertionError(f"expected {kind.__name__} naming {words}, got {type(e).__name__}: {e}")
    raise AssertionError(f"expected {kind.__name__} naming {words}, nothing raised")


class FakeHost:
    """A HostApi serving one guest contract through a VM entry that answers
    from `answer(fn_id, args, out, arena, err)`, with a revision counter, a
    free that records every block, and a log that records every line."""

    def __init__(self, answer):
        self.keep = []
        self.calls = []
        self.freed = []
        self.logged = []
        self.revision = ctypes.c_uint64(1)
        self.interface = GuestContractInterface()
        self.interface.dispatch_type = DispatchType.VirtualMachine

        def vm(loader_data, instance, fn_id, args, out, arena, err):
            self.calls.append(fn_id)
            answer(fn_id, args, out, arena, err)

        self.interface.dispatch.vm.call = VM_CALL(vm)
        self.keep.append(self.interface.dispatch.vm.call)
        self.api = HostApi()
        self._set("resolve_guest_contract", lambda host, handle: ctypes.addressof(self.interface))
        self._set("create_guest_instance", lambda host, iface, args, out: None)
        self._set("destroy_guest_instance", lambda host, iface, instance: None)
        self._set("revision_counter", lambda host: ctypes.addressof(self.revision))
        self._set("free", lambda host, block, capacity, align: self.freed.append((block, capacity)))
        self._set("log", lambda host, level, scope, line: self.logged.append(
            (level, ctypes.string_at(scope.ptr, scope.len).decode(), ctypes.string_at(line.ptr, line.len).decode())))
        self.host = ctypes.addressof(self.api)

    def _set(self, name, fn):
        cb = API_FIELDS[name](fn)
        self.keep.append(cb)
        setattr(self.api, name, cb)


class Chain:
    """Grows a call arena's chain of overflow blocks as a runtime would, a
    block at a time, each linked through the header's pointer field."""

    def __init__(self):
        self.blocks = []

    def grow(self, arena_ptr, size):
        arena = CallArena.from_address(arena_ptr)
        capacity = HEADER + size
        block = ctypes.create_string_buffer(capacity)
        self.blocks.append(block)
        hdr = ArenaOverflowBlock.from_buffer(block)
        hdr.used = capacity
        hdr.capacity = capacity
        link = ArenaOverflowBlock.from_address(arena.first_overflow) if arena.first_overflow else None
        while link is not None and link.next:
            link = link.next.contents
        if link is None:
            arena.first_overflow = ctypes.addressof(block)
        else:
            link.next = ctypes.pointer(hdr)
        return ctypes.addressof(block) + HEADER

    def addresses(self):
        return [(ctypes.addressof(b), ctypes.sizeof(b)) for b in self.blocks]

    def used(self):
        return [ArenaOverflowBlock.from_buffer(b).used for b in self.blocks]

    def reuse(self, size):
        """Room in a block already chained, as a runtime takes it after a
        reset; None when no block has room."""
        for block in self.blocks:
            hdr = ArenaOverflowBlock.from_buffer(block)
            if hdr.capacity - hdr.used >= size:
                addr = ctypes.addressof(block) + hdr.used
                hdr.used += size
                return addr
        return None


def arena_chain(make_caller, host_factory):
    """A chain of three overflow blocks is rewound at every call start
    (each block's `used` back to the header size, the blocks kept), and
    teardown frees each block once and clears the chain."""
    chain = Chain()
    seen = []

    def answer(fn_id, args, out, arena, err):
        seen.append(chain.used())
        text = b"x" * 5
        if len(seen) <= 3:
            addr = chain.grow(arena, 600 * len(seen))
        else:
            addr = chain.reuse(1000)
            check(addr is not None, "a rewound block has room again")
        ctypes.memmove(addr, text, len(text))
        StringView.from_address(out).ptr = addr
        StringView.from_address(out).len = len(text)

    fake = host_factory(answer)
    caller = make_caller(fake)
    for round_ in range(5):
        check(caller.one_string("x" * (600 * round_ + 1)) == "xxxxx", f"call {round_} through a chain of {len(chain.blocks)}")
    check(len(chain.blocks) == 3, "three blocks chained")
    check(seen[3] == [HEADER] * 3 and seen[4] == [HEADER] * 3, f"each call rewinds every block, reused or not: {seen}")
    blocks = chain.addresses()
    del caller
    check(sorted(fake.freed) == sorted(blocks), f"every block freed once: {fake.freed} of {blocks}")


def host_side():
    from host.callers import ContractError, EveryKindContractCaller
    from host.contracts import HostEvery
    from host.interface_factories import create_host_every_interface
    from host.types import Flags, Label, Mode, Nothing, Tiny

    class Runtime:
        def __init__(self, fake):
            # The fake owns the callbacks behind the address: keep it alive.
            self.fake = fake
            self.host = fake.host

        def find_guest_contract(self, contract_id, min_version):
            return GuestContractHandle(index=0)

    # The handle the constructor takes is the runtime's handle record.
    arena_chain(lambda fake: EveryKindContractCaller(GuestContractHandle(index=0), fake.host), FakeHost)

    # 3, 4. Arguments: a wrong type or a number out of range is refused,
    # naming the method and the parameter, before anything is sent.
    def nothing_answer(fn_id, args, out, arena, err):
        pass

    fake = FakeHost(nothing_answer)
    caller = EveryKindContractCaller.create(Runtime(fake))
    check(caller is not None, "caller created")
    where = "EveryKindContractCaller."
    scalars = dict(a=1, b=2, c=3, d=4, e=5, f=6, g=7, h=8, x=1.0, y=2.0, z=True, p=0)
    wrong = [
        (TypeError, lambda: caller.one_record(Tiny()), "one_record", "`label`", "Label", "Tiny"),
        (TypeError, lambda: caller.one_buffer(5), "one_buffer", "`data`", "int"),
        (TypeError, lambda: caller.one_buffer([104, 105]), "one_buffer", "`data`", "list"),
        (TypeError, lambda: caller.one_string(None), "one_string", "`text`", "NoneType"),
        (TypeError, lambda: caller.one_bool(None), "one_bool", "`v`"),
        (TypeError, lambda: caller.one_bool(1), "one_bool", "`v`"),
        (TypeError, lambda: caller.tiny(Label(), "", b""), "tiny", "`t`"),
        (TypeError, lambda: caller.floats("1.5"), "floats", "`x`"),
        (OverflowError, lambda: caller.one_u64(2**64), "one_u64", "`v`", "u64"),
        (OverflowError, lambda: caller.one_u64(-1), "one_u64", "`v`"),
        (OverflowError, lambda: caller.one_enum(2**64), "one_enum", "`f`"),
        (OverflowError, lambda: caller.enums(300 * 256, Flags.A), "enums", "`m`", "u16"),
        (OverflowError, lambda: caller.scalars(**{**scalars, "a": 256}), "scalars", "`a`", "u8"),
        (OverflowError, lambda: caller.scalars(**{**scalars, "g": 2**31}), "scalars", "`g`", "i32"),
        (OverflowError, lambda: caller.scalars(**{**scalars, "x": 1e39}), "scalars", "`x`", "f32"),
        (OverflowError, lambda: caller.pointer(-1), "pointer", "`p`"),
    ]
    for kind, call, method, *words in wrong:
        raises(kind, call, where + method, *words)
    check(fake.calls == [], f"nothing was sent: {fake.calls}")

    # Record fields refuse what their slot cannot hold, on construction and
    # on assignment, as the struct module would.
    raises(OverflowError, lambda: Label(delta=2**63), "Label.delta", "i64")
    raises(OverflowError, lambda: Label(id=2**64 + 7), "Label.id", "u64")
    raises(OverflowError, lambda: Tiny(a=256), "Tiny.a", "u8")
    raises(TypeError, lambda: Label(ok="no"), "Label.ok", "bool")
    raises(OverflowError, lambda: setattr(Label(), "mode", 70000), "Label.mode", "u16")
    label = Label(delta=-2**63, id=2**64 - 1, ok=True, location=None, mode=int(Mode.ON))
    check((label.delta, label.id, label.ok, label.location) == (-2**63, 2**64 - 1, True, None), "values in range stay")

    # 5. The plug-in's message travels on the error.
    message = "division by zero".encode()

    def failing(fn_id, args, out, arena, err):
        record = AbiError.from_address(err)
        record.code = 3
        failing.keep = ctypes.create_string_buffer(message, len(message))
        record.message = StringView(ptr=ctypes.addressof(failing.keep), len=len(message))

    caller = EveryKindContractCaller.create(Runtime(FakeHost(failing)))
    try:
        caller.one_u64(1)
        check(False, "a failed call raises")
    except ContractError as e:
        check((e.code, e.plugin_message, str(e)) == (3, "division by zero", "quillmar call failed (code 3)"),
              f"the plug-in's message: {e.code} {e.plugin_message!r} {e}")

    # 2, 4. A host implementation's result of the wrong type or out of range
    # fails the call and leaves the result slot alone.
    class Impl(HostEvery):
        def scalars(self, a, d, h, p, z, y):
            return 2**63

        def record_in_out(self, label, t):
            return Tiny()

        def strings(self, text, data):
            return None

        def enums(self, m, f):
            return -1

        def buffer_out(self):
            return 2

        def tiny_out(self, t):
            return Nothing()

        def u16_out(self, v):
            return 70000

    class BridgeLib:
        quillmar_python_host_create_instance = IFACE_FIELDS["create_instance"](lambda iface, args, out: None)
        quillmar_python_host_destroy_instance = IFACE_FIELDS["destroy_instance"](lambda iface, instance: None)
        quillmar_python_host_vm_dispatch = VM_CALL(lambda *args: None)

    dispatch = create_host_every_interface(Impl(), BridgeLib())._keepalive[0].callback
    args = (ctypes.c_uint8 * 256)()
    out = (ctypes.c_uint8 * 256)(*([SENTINEL] * 256))
    for fn_id in range(7):
        check(dispatch(fn_id, ctypes.addressof(args), ctypes.addressof(out)) == AbiErrorCode.Panic,
              f"host function {fn_id}: a wrong result fails the call")
    check(list(out) == [SENTINEL] * 256, "no wrong result reached the slot")

    # An implementation that leaves by SystemExit (or KeyboardInterrupt) fails
    # the call too: out of a ctypes callback it would return an undefined code.
    class Leaving(Impl):
        def u16_out(self, v):
            raise SystemExit(2)

    leaving = create_host_every_interface(Leaving(), BridgeLib())._keepalive[0].callback
    check(leaving(6, ctypes.addressof(args), ctypes.addressof(out)) == AbiErrorCode.Panic,
          "a host implementation's SystemExit fails the call")


def guest_side():
    from guest import contracts
    from guest.host_contracts import HostEveryContract
    from guest.peer_callers import EveryKindPeer
    from guest.types import Label, Nothing, Tiny

    def make_peer(fake):
        return EveryKindPeer(fake.host, GuestContractHandle(index=0), ctypes.addressof(fake.interface),
                             GuestContractInstance())

    arena_chain(make_peer, FakeHost)

    # 3, 4. A plug-in's arguments to a peer and to the host are checked too.
    fake = FakeHost(lambda *a: None)
    peer = make_peer(fake)
    raises(TypeError, lambda: peer.one_record(Tiny()), "EveryKindPeer.one_record", "`label`")
    raises(OverflowError, lambda: peer.one_u64(2**64), "EveryKindPeer.one_u64", "`v`")
    check(fake.calls == [], "nothing was sent to the peer")

    host_calls = []

    def u16_out(data, args, out, err):
        host_calls.append(ctypes.c_uint16.from_address(args).value)
        ctypes.c_uint16.from_address(out).value = 7

    def failing(data, args, out, err):
        record = AbiError.from_address(err)
        record.code = 5
        failing.keep = ctypes.create_string_buffer(b"no disk", 7)
        record.message = StringView(ptr=ctypes.addressof(failing.keep), len=7)

    callbacks = [HOST_NATIVE_FN(failing)] * 6 + [HOST_NATIVE_FN(u16_out)]
    table = (ctypes.c_void_p * 7)(*[ctypes.cast(cb, ctypes.c_void_p).value for cb in callbacks])
    iface = HostContractInterface()
    iface.dispatch_type = DispatchType.Native
    iface.dispatch.native.function_count = 7
    iface.dispatch.native.functions = ctypes.addressof(table)
    every = HostEveryContract(ctypes.addressof(iface), HostContractInstance(), fake.host)
    raises(OverflowError, lambda: every.u16_out(70000), "HostEveryContract.u16_out", "`v`", "u16")
    raises(OverflowError, lambda: every.scalars(1, 2**64, 0, 0, False, 0.0), "HostEveryContract.scalars", "`d`")
    raises(TypeError, lambda: every.strings(None, b""), "HostEveryContract.strings", "`text`")
    raises(TypeError, lambda: every.tiny_out(Label()), "HostEveryContract.tiny_out", "`t`")
    check(host_calls == [], "nothing was sent to the host")
    check(every.u16_out(65535) == 7 and host_calls == [65535] and every.last_error is None, "a call in range")

    # 6. A failed host call is logged as every plug-in side logs it and can
    # be told from a result, also for a function without one.
    fake.logged.clear()
    check(every.buffer_out() is None, "a failed call answers None")
    error = every.last_error
    check(error is not None and (error.code, error.message) == (5, "no disk"), f"last error: {error!r}")
    check(fake.logged == [(1, "guest.host_caller", "HostEveryContract.buffer_out failed: code=5")], f"{fake.logged}")
    check(every.u16_out(1) == 7 and every.last_error is None, "a call that succeeds clears the last error")
    gone = HostEveryContract(0, HostContractInstance(), fake.host)
    check(gone.u16_out(1) is None and gone.last_error is not None and gone.last_error.code == 8, "no interface")

    # 2, 4. The implementation's result: a wrong type or a number out of
    # range fails the call and nothing reaches the result slot.
    class Wrong:
        def scalars(self, *a):
            return 2**15

        def one_u64(self, v):
            return -1

        def one_bool(self, v):
            return self.value

        def one_buffer(self, data):
            return 2

        def one_string(self, text):
            return None

        def one_record(self, label):
            return self.record

        def tiny(self, t, text, data):
            return Label()

        def enums(self, m, f):
            return 2**64

        def one_enum(self, f):
            return 256 * 256

        def empty_record(self, n):
            return Tiny()

        def pointer(self, p):
            return -1

        def floats(self, x):
            return "1.5"

    def arena_alloc(size, align):
        raise AssertionError("nothing is allocated for a wrong result")

    wrong = Wrong()
    args = (ctypes.c_uint8 * 512)()
    out = (ctypes.c_uint8 * 512)(*([SENTINEL] * 512))
    cases = [("scalars", None, None), ("one_u64", None, None), ("one_bool", "value", None),
             ("one_bool", "value", "no"), ("one_buffer", None, None), ("one_string", None, None),
             ("one_record", "record", Tiny()), ("one_record", "record", Nothing()), ("tiny", None, None),
             ("enums", None, None), ("one_enum", None, None), ("empty_record", None, None),
             ("pointer", None, None), ("floats", None, None)]
    for name, attribute, value in cases:
        if attribute:
            setattr(wrong, attribute, value)
        wrapper = getattr(contracts, f"every_type_impl_{name}_abi")
        try:
            wrapper(wrong, ctypes.addressof(args), ctypes.addressof(out), 0, arena_alloc)
            check(False, f"{name} returning {value!r} fails the call")
        except (TypeError, OverflowError) as e:
            check(f"EVERY_TYPE_IMPLEveryKindPlugin.{name}: result" in str(e), f"{name}: {e}")
        check(list(out) == [SENTINEL] * 512, f"{name}: nothing written to the result slot")


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    if (root / "host").is_dir():
        host_side()
        print("host-side checked values: ok")
    if (root / "guest").is_dir():
        guest_side()
        print("guest-side checked values: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
