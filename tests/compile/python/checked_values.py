"""Exercises the Python bindings generated from
tests/fixtures/js_quickjs/every_type (every type in every position) where a
value from the user or from the other side could change on the way or reach
memory it does not own: the call arena's chain of overflow blocks, results
of a plug-in's or a host's implementation, arguments of every caller, record
fields, the plug-in's error message, a failed host-contract call, string
and byte views from the other side (alone or in a record) whose pointer is
null and whose length is not or whose length is more than Python reads at
once (2**31 + 5 and 2**32 + 5 over five real bytes, which ctypes.string_at
would read as nothing or as "smoke"), and what a side sends of its own.

    python3 checked_values.py GENERATED_DIR

Runs the host-side checks when GENERATED_DIR holds host/, the guest-side
checks when it holds guest/. The runtime stand-ins of
tests/compile/python/stubs declare ArenaOverflowBlock.next as a pointer to
the block record, as the C header does.
"""
import ctypes
import gc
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
# Five real bytes, and lengths over them that a reader taking a C int would
# cut to 5 (2**32 + 5) or refuse with SystemError (2**31 + 5).
SMOKE = ctypes.create_string_buffer(b"smoke", 5)
LONG = [2**31 + 5, 2**32 + 5]
# Bytes that no bool holds, which ctypes' c_bool and struct's "?" read as True.
BAD_BOOLS = [2, 0x80, 0xFF]


def bool_address(record, *fields):
    """The address of the bool that `fields` reach in `record`, whose byte
    the other side writes as it likes."""
    address, cls = ctypes.addressof(record), type(record)
    for name in fields:
        address += getattr(cls, name).offset
        cls = dict(cls._fields_)[name]
    return address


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


def refused_results(make_caller, label, where, null_in, long_in):
    """A result the other side wrote badly fails the call, alone or in a
    `label` record, with a message that begins with `where` and the method:
    a view whose pointer is null and whose length is not 0 points at nothing
    (in the record, its view `null_in`), one longer than Python reads at once
    would be read short (`long_in`), and a bool byte that is neither 0 nor 1
    would arrive as True. A null view of length 0 is empty; 0 and 1 are False
    and True."""
    def null_views(fn_id, args, out, arena, err):
        if fn_id == 3:
            Buffer.from_address(out).len = 5
        elif fn_id == 4 and null_views.length:
            StringView.from_address(out).len = null_views.length
        elif fn_id == 5:
            getattr(label.from_address(out), null_in).len = 2

    null_views.length = 7
    caller = make_caller(FakeHost(null_views))
    for call, subject, length in [(lambda: caller.one_string("x"), "one_string: result", 7),
                                  (lambda: caller.one_buffer(b""), "one_buffer: result", 5),
                                  (lambda: caller.one_record(label()), f"one_record: result.{null_in}", 2)]:
        raises(ValueError, call, f"{where}{subject} is a null pointer with length {length}")
    null_views.length = 0
    check(caller.one_string("x") == "", "a null view of length 0 is empty")

    def long_views(fn_id, args, out, arena, err):
        view = {3: lambda: Buffer.from_address(out), 4: lambda: StringView.from_address(out),
                5: lambda: getattr(label.from_address(out), long_in)}[fn_id]()
        view.ptr, view.len = ctypes.addressof(SMOKE), long_views.length

    caller = make_caller(FakeHost(long_views))
    for length in LONG:
        long_views.length = length
        for call, field in [(lambda: caller.one_string("x"), "one_string: result"),
                            (lambda: caller.one_buffer(b""), "one_buffer: result"),
                            (lambda: caller.one_record(label()), f"one_record: result.{long_in}")]:
            raises(ValueError, call, f"{where}{field} is {length} bytes long")

    def bool_bytes(fn_id, args, out, arena, err):
        address = out if fn_id == 2 else bool_address(label.from_address(out), "ok")
        ctypes.c_uint8.from_address(address).value = bool_bytes.byte

    caller = make_caller(FakeHost(bool_bytes))
    for byte in BAD_BOOLS:
        bool_bytes.byte = byte
        raises(ValueError, lambda: caller.one_bool(True), f"{where}one_bool: result holds {byte}, which is not a `bool`")
        raises(ValueError, lambda: caller.one_record(label()), f"{where}one_record: result.ok holds {byte}, which")
    for byte, value in [(0, False), (1, True)]:
        bool_bytes.byte = byte
        check(caller.one_bool(not value) is value and caller.one_record(label()).ok is value, f"a bool byte {byte}")

    # A direct enum result that no variant declares names the method, not
    # only the value ("7 is not a valid Mode").
    def enum_result(fn_id, args, out, arena, err):
        ctypes.c_uint16.from_address(out).value = enum_result.value

    caller = make_caller(FakeHost(enum_result))
    enum_result.value = 7
    raises(ValueError, lambda: caller.one_enum(1), f"{where}one_enum: result holds 7, which no variant of enum `Mode`")
    enum_result.value = 1
    on = caller.one_enum(1)
    check(type(on).__name__ == "Mode" and on == 1, f"a declared enum result arrives as its variant: {on!r}")


def host_side():
    from host.callers import ContractError, EveryKindContractCaller
    from host.contracts import HostEvery
    from host.interface_factories import (_HostEveryRecordInOutArgs, _HostEveryScalarsArgs, _HostEveryStringsArgs,
                                          create_host_every_interface)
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
        # Ints beyond a float's reach, and one longer than str() writes.
        (OverflowError, lambda: caller.scalars(**{**scalars, "x": 10**400}), "scalars", "`x`", "f32"),
        (OverflowError, lambda: caller.scalars(**{**scalars, "y": -10**400}), "scalars", "`y`", "f64"),
        (OverflowError, lambda: caller.scalars(**{**scalars, "a": 10**5000}), "scalars", "`a`", "u8", "bits"),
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

    refused_results(lambda fake: EveryKindContractCaller.create(Runtime(fake)), Label, where, "bytes", "text")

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

    # A record result holding a view that points at nothing (null, with a
    # length) is refused as one that arrives is; one with a real pointer goes
    # out as it is, whatever its length, since this side does not read it.
    for label, code in [(Label(text=StringView(len=5)), AbiErrorCode.Panic),
                        (Label(bytes=Buffer(len=5)), AbiErrorCode.Panic),
                        (Label(text=StringView(ptr=ctypes.addressof(SMOKE), len=2**32 + 5)), AbiErrorCode.Ok)]:
        class Returning(Impl):
            def record_in_out(self, label_, t):
                return label

        returning = create_host_every_interface(Returning(), BridgeLib())._keepalive[0].callback
        slot = Label()
        ctypes.memset(ctypes.addressof(slot), SENTINEL, ctypes.sizeof(slot))
        record_args = _HostEveryRecordInOutArgs()
        got = returning(1, ctypes.addressof(record_args), ctypes.addressof(slot))
        check(got == code, f"a host implementation's record with text {label.text.ptr}/{label.text.len}, "
                           f"bytes {label.bytes.ptr}/{label.bytes.len}: {got}")
        if code == AbiErrorCode.Panic:
            check(slot.id == 0xA5A5A5A5A5A5A5A5, "nothing written for a refused record")
        else:
            check((slot.text.ptr, slot.text.len) == (ctypes.addressof(SMOKE), 2**32 + 5), "the view goes out as it is")

    # An implementation that leaves by SystemExit (or KeyboardInterrupt) fails
    # the call too: out of a ctypes callback it would return an undefined code.
    # No failure carries its own code out, 0 (Ok) least of all: the dispatch
    # answers Panic whatever code the exception holds.
    for exception in [SystemExit(2), SystemExit(0), ContractError("refused", AbiErrorCode.Ok)]:
        class Leaving(Impl):
            def u16_out(self, v):
                raise exception

        leaving = create_host_every_interface(Leaving(), BridgeLib())._keepalive[0].callback
        check(leaving(6, ctypes.addressof(args), ctypes.addressof(out)) == AbiErrorCode.Panic,
              f"a host implementation's {exception!r} fails the call")

    # A string or byte argument from the plug-in whose pointer is null and
    # whose length is not 0, alone or in a record, fails the call before the
    # implementation runs.
    class Taking(Impl):
        taken = []

        def record_in_out(self, label, t):
            Taking.taken.append("record_in_out")
            return Label()

        def strings(self, text, data):
            Taking.taken.append("strings")
            return ""

    taking = create_host_every_interface(Taking(), BridgeLib())._keepalive[0].callback
    text_args = _HostEveryStringsArgs()
    text_args.text.len = 4
    data_args = _HostEveryStringsArgs()
    data_args.data.len = 4
    record_args = _HostEveryRecordInOutArgs()
    record_args.label.text.len = 1
    cases = [(2, text_args), (2, data_args), (1, record_args)]
    for length in LONG:
        long_text = _HostEveryStringsArgs()
        long_text.text.ptr, long_text.text.len = ctypes.addressof(SMOKE), length
        long_data = _HostEveryStringsArgs()
        long_data.data.ptr, long_data.data.len = ctypes.addressof(SMOKE), length
        long_record = _HostEveryRecordInOutArgs()
        long_record.label.bytes.ptr, long_record.label.bytes.len = ctypes.addressof(SMOKE), length
        cases += [(2, long_text), (2, long_data), (1, long_record)]
    for fn_id, packed in cases:
        check(taking(fn_id, ctypes.addressof(packed), ctypes.addressof(out)) == AbiErrorCode.Panic,
              f"host function {fn_id}: a null view with a length, or one longer than Python reads, fails the call")
    check(Taking.taken == [], f"no implementation ran: {Taking.taken}")
    empty_args = _HostEveryStringsArgs()
    check(taking(2, ctypes.addressof(empty_args), ctypes.addressof(out)) == AbiErrorCode.Ok
          and Taking.taken == ["strings"], "null views of length 0 are empty")

    # So does a bool argument whose byte is neither 0 nor 1, among the
    # arguments or in a record; 0 and 1 reach the implementation as bools.
    class TakingBools(Impl):
        taken = []

        def scalars(self, a, d, h, p, z, y):
            TakingBools.taken.append(z)
            return 0

        def record_in_out(self, label, t):
            TakingBools.taken.append(label.ok)
            return Label()

    taking = create_host_every_interface(TakingBools(), BridgeLib())._keepalive[0].callback
    for byte in BAD_BOOLS + [0, 1]:
        scalars_args = _HostEveryScalarsArgs()
        ctypes.c_uint8.from_address(bool_address(scalars_args, "z")).value = byte
        record_args = _HostEveryRecordInOutArgs()
        ctypes.c_uint8.from_address(bool_address(record_args, "label", "ok")).value = byte
        want = AbiErrorCode.Panic if byte > 1 else AbiErrorCode.Ok
        for fn_id, packed in [(0, scalars_args), (1, record_args)]:
            check(taking(fn_id, ctypes.addressof(packed), ctypes.addressof(out)) == want,
                  f"host function {fn_id}: a bool argument of byte {byte}")
    check(TakingBools.taken == [False, False, True, True], f"only 0 and 1 reached the implementation: {TakingBools.taken}")


def guest_side():
    from guest import contracts
    from guest.host_contracts import HostEveryContract
    from guest.peer_callers import EveryKindPeer
    from guest.types import Label, Nothing, Tiny

    def make_peer(fake):
        return EveryKindPeer(fake.host, GuestContractHandle(index=0), ctypes.addressof(fake.interface),
                             GuestContractInstance())

    arena_chain(make_peer, FakeHost)

    refused_results(make_peer, Label, "EveryKindPeer.", "text", "bytes")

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

    # A view the host hands back whose pointer is null and whose length is
    # not 0 fails the call as Generic (1), alone or in a record; nothing is
    # read through it.
    def null_label(data, args, out, err):
        Label.from_address(out).bytes.len = 3

    def null_text(data, args, out, err):
        StringView.from_address(out).len = 4

    def null_bytes(data, args, out, err):
        Buffer.from_address(out).len = 6

    def host_table(*answers):
        callbacks = [HOST_NATIVE_FN(a) for a in answers]
        table = (ctypes.c_void_p * len(callbacks))(*[ctypes.cast(cb, ctypes.c_void_p).value for cb in callbacks])
        iface = HostContractInterface()
        iface.dispatch_type = DispatchType.Native
        iface.dispatch.native.function_count = len(callbacks)
        iface.dispatch.native.functions = ctypes.addressof(table)
        iface.keep = (callbacks, table)
        return iface

    def failed_as_generic(call, method, message):
        fake.logged.clear()
        check(call() is None, f"{method}: answers None for {message}")
        error = every_.last_error
        check(error is not None and error.code == 1 and error.message == f"HostEveryContract.{method}: {message}",
              f"{method}: last error {error!r}")
        check(fake.logged == [(1, "guest.host_caller", f"HostEveryContract.{method} failed: code=1")], f"{fake.logged}")

    null_iface = host_table(failing, null_label, null_text, failing, null_bytes)
    every_ = HostEveryContract(ctypes.addressof(null_iface), HostContractInstance(), fake.host)
    for call, method, message in [
            (lambda: every_.record_in_out(Label(), Tiny()), "record_in_out", "result.bytes is a null pointer with length 3"),
            (lambda: every_.strings("", b""), "strings", "result is a null pointer with length 4"),
            (lambda: every_.buffer_out(), "buffer_out", "result is a null pointer with length 6")]:
        failed_as_generic(call, method, message)

    # What the host sends that no Python value holds fails the call the same
    # way, rather than raise out of a call whose failures answer None: a view
    # longer than Python reads at once (alone or in a record) and a string
    # that is not UTF-8. A bit set holds any bits.
    def long_label(data, args, out, err):
        Label.from_address(out).text = StringView(ptr=ctypes.addressof(SMOKE), len=long_label.length)

    def long_text(data, args, out, err):
        StringView.from_address(out).ptr = ctypes.addressof(SMOKE)
        StringView.from_address(out).len = long_label.length

    def long_bytes(data, args, out, err):
        Buffer.from_address(out).ptr = ctypes.addressof(SMOKE)
        Buffer.from_address(out).len = long_label.length

    not_utf8 = ctypes.create_string_buffer(b"\xffsmoke", 6)

    def bad_text(data, args, out, err):
        StringView.from_address(out).ptr = ctypes.addressof(not_utf8)
        StringView.from_address(out).len = 6

    def odd_bits(data, args, out, err):
        ctypes.c_uint64.from_address(out).value = 1 << 5

    long_iface = host_table(failing, long_label, long_text, odd_bits, long_bytes)
    every_ = HostEveryContract(ctypes.addressof(long_iface), HostContractInstance(), fake.host)
    for length in LONG:
        long_label.length = length
        for call, method, field in [(lambda: every_.record_in_out(Label(), Tiny()), "record_in_out", "result.text"),
                                    (lambda: every_.strings("", b""), "strings", "result"),
                                    (lambda: every_.buffer_out(), "buffer_out", "result")]:
            failed_as_generic(call, method, f"{field} is {length} bytes long, more than the 2147483647 that Python "
                                            "reads at once")
    check(every_.enums(0, 0) == 1 << 5 and every_.last_error is None, "a bit set holds bits no variant names")
    text_iface = host_table(failing, failing, bad_text)
    every_ = HostEveryContract(ctypes.addressof(text_iface), HostContractInstance(), fake.host)
    failed_as_generic(lambda: every_.strings("", b""), "strings", "result is not valid UTF-8")

    # A bool in a record the host hands back whose byte is neither 0 nor 1
    # fails the call so too.
    def bool_label(data, args, out, err):
        ctypes.c_uint8.from_address(bool_address(Label.from_address(out), "ok")).value = bool_label.byte

    bool_iface = host_table(failing, bool_label)
    every_ = HostEveryContract(ctypes.addressof(bool_iface), HostContractInstance(), fake.host)
    for byte in BAD_BOOLS:
        bool_label.byte = byte
        failed_as_generic(lambda: every_.record_in_out(Label(), Tiny()), "record_in_out",
                          f"result.ok holds {byte}, which is not a `bool` (0 or 1)")
    bool_label.byte = 1
    check(every_.record_in_out(Label(), Tiny()).ok is True and every_.last_error is None, "a bool byte 1 is True")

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

    # A direct enum result is converted to its class, as an argument is: a
    # value that no variant of Mode (0, 1) declares fails the call.
    wrong.one_enum = lambda f: 0x7F
    raises(ValueError, lambda: contracts.every_type_impl_one_enum_abi(wrong, ctypes.addressof(args), ctypes.addressof(out),
                                                                      0, arena_alloc), "127", "Mode")
    check(list(out) == [SENTINEL] * 512, "one_enum: nothing written for an undeclared value")

    # A string or byte argument whose pointer is null and whose length is not
    # 0, alone or in a record, fails the call before the method runs.
    from guest.types import EveryKindContractTinyArgs

    class Taking:
        taken = []

        def __getattr__(self, name):
            return lambda *a: Taking.taken.append(name)

    one_text = StringView(len=3)
    one_data = Buffer(len=3)
    tiny_text = EveryKindContractTinyArgs()
    tiny_text.text.len = 2
    tiny_data = EveryKindContractTinyArgs()
    tiny_data.data.len = 2
    label = Label()
    label.bytes.len = 9
    plugin = "EVERY_TYPE_IMPLEveryKindPlugin."
    cases = [("one_string", one_text, ("one_string: argument `text` is a null pointer with length 3",)),
             ("one_buffer", one_data, ("one_buffer: argument `data` is a null pointer with length 3",)),
             ("tiny", tiny_text, ("tiny: argument `text` is a null pointer with length 2",)),
             ("tiny", tiny_data, ("tiny: argument `data` is a null pointer with length 2",)),
             ("one_record", label, ("one_record: argument `label`.bytes is a null pointer", "9"))]
    # A view longer than Python reads at once, as a null one.
    for length in LONG:
        smoke = (ctypes.addressof(SMOKE), length)
        tiny_text = EveryKindContractTinyArgs()
        tiny_text.text.ptr, tiny_text.text.len = smoke
        tiny_data = EveryKindContractTinyArgs()
        tiny_data.data.ptr, tiny_data.data.len = smoke
        label = Label()
        label.text.ptr, label.text.len = smoke
        cases += [("one_string", StringView(*smoke), (f"one_string: argument `text` is {length} bytes long",)),
                  ("one_buffer", Buffer(*smoke), (f"one_buffer: argument `data` is {length} bytes long",)),
                  ("tiny", tiny_text, (f"tiny: argument `text` is {length} bytes long",)),
                  ("tiny", tiny_data, (f"tiny: argument `data` is {length} bytes long",)),
                  ("one_record", label, (f"one_record: argument `label`.text is {length} bytes long",))]
    for name, value, words in cases:
        wrapper = getattr(contracts, f"every_type_impl_{name}_abi")
        raises(ValueError, lambda: wrapper(Taking(), ctypes.addressof(value), ctypes.addressof(out), 0, arena_alloc),
               plugin + words[0], *words[1:])
    check(Taking.taken == [], f"no method ran: {Taking.taken}")

    # A bool argument whose byte is neither 0 nor 1 fails the call before the
    # method runs, alone, among the arguments or in a record; 0 and 1 reach
    # it as False and True.
    from guest.types import EveryKindContractScalarsArgs

    class TakingBools:
        taken = []

        def one_bool(self, v):
            TakingBools.taken.append(v)
            return v

        def scalars(self, a, b, c, d, e, f, g, h, x, y, z, p):
            TakingBools.taken.append(z)
            return 0

        def one_record(self, label):
            TakingBools.taken.append(label.ok)
            return Label()

    for byte in BAD_BOOLS + [0, 1]:
        one = ctypes.c_uint8(byte)
        packed = EveryKindContractScalarsArgs()
        ctypes.c_uint8.from_address(bool_address(packed, "z")).value = byte
        label = Label()
        ctypes.c_uint8.from_address(bool_address(label, "ok")).value = byte
        for name, value, subject in [("one_bool", one, "argument `v`"), ("scalars", packed, "argument `z`"),
                                     ("one_record", label, "argument `label`.ok")]:
            wrapper = getattr(contracts, f"every_type_impl_{name}_abi")
            call = lambda: wrapper(TakingBools(), ctypes.addressof(value), ctypes.addressof(out), 0, arena_alloc)
            if byte > 1:
                raises(ValueError, call, f"{plugin}{name}: {subject} holds {byte}, which is not a `bool` (0 or 1)")
            else:
                call()
    check(TakingBools.taken == [False] * 3 + [True] * 3, f"only 0 and 1 reached the methods: {TakingBools.taken}")

    # The implementation's own record result holding a view that points at
    # nothing (null, with a length) is refused as one that arrives is, and
    # nothing is written.
    for result in [Label(text=StringView(len=5)), Label(bytes=Buffer(len=5))]:
        wrong.one_record = lambda label_, result=result: result
        argument = Label()
        call = lambda: contracts.every_type_impl_one_record_abi(wrong, ctypes.addressof(argument),
                                                                ctypes.addressof(out), 0, arena_alloc)
        ctypes.memset(ctypes.addressof(out), SENTINEL, len(out))
        raises(ValueError, call, plugin + "one_record: result.", "is a null pointer with length 5")
        check(list(out) == [SENTINEL] * 512, "one_record: nothing written for a view that points at nothing")

    # Its views with bytes go out copied where the loader's allocator puts
    # them (the caller's arena, or the loader's memory for a caller without
    # one), since the implementation's bytes go with its objects, at a
    # collection or a reload, while the caller reads the result. Here they
    # lie in objects that only the returned record holds (through the
    # c_void_p of ctypes.cast, in a cycle that only the collector frees) and
    # that overwrite themselves when freed: they must live until the copies
    # are made, whenever the collector runs, and the result must read as sent
    # once they are gone. An allocator that gives no room fails the call with
    # nothing written.
    class Fading(ctypes.c_char * 5):
        def __del__(self):
            ctypes.memset(ctypes.addressof(self), 0x5A, 5)

    def fading_label(label_):
        text, data = Fading(*b"text"), Fading(*b"bytes")
        return Label(text=StringView(ptr=ctypes.cast(text, ctypes.c_void_p), len=4),
                     bytes=Buffer(ptr=ctypes.cast(data, ctypes.c_void_p), len=5, cap=9), ok=True)

    wrong.one_record = fading_label
    arena = ctypes.create_string_buffer(16)
    taken = []

    def arena_take(size, align):
        gc.collect()
        taken.append(size)
        return ctypes.addressof(arena) + sum(taken) - size

    argument = Label()
    contracts.every_type_impl_one_record_abi(wrong, ctypes.addressof(argument), ctypes.addressof(out), 0, arena_take)
    sent = Label.from_buffer_copy(out)
    gc.collect()
    check(taken == [4, 5] and sent.text.ptr == ctypes.addressof(arena) and sent.bytes.ptr == ctypes.addressof(arena) + 4
          and (sent.text.len, sent.bytes.len, sent.bytes.cap, sent.ok) == (4, 5, 5, True)
          and arena.raw[:9] == b"textbytes", f"a record result's views are copied: {arena.raw[:9]!r}")
    ctypes.memset(ctypes.addressof(out), SENTINEL, len(out))
    raises(MemoryError, lambda: contracts.every_type_impl_one_record_abi(
        wrong, ctypes.addressof(argument), ctypes.addressof(out), 0, lambda size, align: 0), "no room")
    check(list(out) == [SENTINEL] * 512, "one_record: nothing written without room for a copy")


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
