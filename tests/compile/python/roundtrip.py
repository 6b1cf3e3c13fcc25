"""Joined round trip of the Python bindings of tests/fixtures/python/roundtrip:
the generated host side calls the generated guest side of the same schema
through a small fake runtime, and the guest side calls the host contracts
and itself as a peer.

    python3 roundtrip.py HOST_TREE GUEST_TREE

The fake runtime keeps a registry of the guest's registrations (from
quillmar_init) and serves them either through a native function table or
through a VM entry that plays the Python loader: it allocates variable-size
results from the caller's call arena (with overflow blocks) or from the host
when no arena is passed, and turns an exception into a Panic. Host contracts
are registered through the generated interface factory, whose calls go
through the C trampoline of roundtrip_loader.c, built here with the C
compiler. Exit status 0 when every check passes, 77 without a C compiler.
"""
import ctypes
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from quillmar_abi import (
    AbiError,
    AbiErrorCode,
    ArenaOverflowBlock,
    CallArena,
    DispatchType,
    GuestContractInstance,
    GuestContractHandle,
    GuestContractInterface,
    HostApi,
    HostContractInterface,
    VmDispatch,
)

HERE = pathlib.Path(__file__).resolve().parent
NATIVE_FN = ctypes.CFUNCTYPE(None, GuestContractInstance, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
HOST_NATIVE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
API_FIELDS = dict(HostApi._fields_)
VM_CALL = dict(VmDispatch._fields_)["call"]
# ctypes callbacks cannot return records: an entry that returns one of a
# single scalar member is served by a callback returning that scalar, which
# travels in the same register.
RETURNED_BY_VALUE = {"find_guest_contract": ctypes.c_uint32, "get_host_contract": ctypes.c_void_p}
NOT_FOUND = 0xFFFFFFFF

libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
libc.malloc.argtypes = [ctypes.c_size_t]
libc.free.argtypes = [ctypes.c_void_p]

TYPES = ["u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "f32", "f64", "bool", "ptr",
         "stringview", "buffer", "mode", "point"]


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def guest_contract_id(name: str, major: int) -> int:
    h = 0xCBF29CE484222325
    for b in f"guest_contract:{name}@{major}".encode():
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def build_loader(tmp: str) -> ctypes.CDLL:
    cc = os.environ.get("CC", "cc")
    if shutil.which(cc) is None:
        print(f"{cc} not found; skipping the round trip", file=sys.stderr)
        sys.exit(77)
    lib = os.path.join(tmp, "roundtrip_loader.so")
    subprocess.run([cc, "-shared", "-fPIC", "-O1", "-Wall", "-Werror", "-I", str(HERE.parent.parent / "abi"),
                    "-o", lib, str(HERE / "roundtrip_loader.c")],
                   check=True)
    return ctypes.CDLL(lib)


class FakeRuntime:
    def __init__(self, lib: ctypes.CDLL):
        self.keep = []
        self.lib = lib
        self.revision = ctypes.c_uint64(1)
        self.slots = []          # [contract id, registration, interface or None]
        self.instances = {}      # instance token -> implementation object
        self.destroyed = []
        self.next_token = 0x1000
        self.host_interfaces = {}
        self.blocks = []         # overflow blocks handed out: (address, capacity)
        self.freed = []          # (address, capacity, align) freed through the host
        self.fallback = []       # host allocations for calls without an arena
        self.api = HostApi()
        self._set("find_guest_contract", self._find)
        self._set("resolve_guest_contract", self._resolve)
        self._set("create_guest_instance", self._create)
        self._set("destroy_guest_instance", self._destroy)
        self._set("revision_counter", lambda host: ctypes.addressof(self.revision))
        self._set("free", self._free)
        self._set("resolve_host_contract_interface", self._resolve_host)
        self.logged = []         # (level, scope, message) logged through the host
        self._set("log", lambda host, level, scope, message: self.logged.append(
            (level, ctypes.string_at(scope.ptr, scope.len).decode(), ctypes.string_at(message.ptr, message.len).decode())))
        data = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint32)(
            lambda host, cid, minv: self.host_interfaces[cid].user_data if cid in self.host_interfaces else None)
        self.keep.append(data)
        lib.roundtrip_set_host_contract_data(data)
        self.api.get_host_contract = ctypes.cast(lib.roundtrip_get_host_contract, type(self.api.get_host_contract))
        self.host = ctypes.addressof(self.api)

    def _set(self, name, fn):
        proto = API_FIELDS[name]
        if name in RETURNED_BY_VALUE:
            cb = ctypes.CFUNCTYPE(RETURNED_BY_VALUE[name], *proto._argtypes_)(fn)
            setattr(self.api, name, ctypes.cast(cb, proto))
        else:
            cb = proto(fn)
            setattr(self.api, name, cb)
        self.keep.append(cb)

    # --- the runtime object that host callers are created from
    def find_guest_contract(self, contract_id, min_version):
        return GuestContractHandle(index=self._find(self.host, contract_id, min_version))

    # --- HostApi
    def _find(self, host, contract_id, min_version):
        for i, slot in enumerate(self.slots):
            if slot[0] == contract_id and slot[2] is not None:
                return i
        return NOT_FOUND

    def _resolve(self, host, handle):
        index = handle.index
        if index >= len(self.slots) or self.slots[index][2] is None:
            return None
        return ctypes.addressof(self.slots[index][2])

    def _slot_of(self, interface):
        for slot in self.slots:
            if slot[2] is not None and ctypes.addressof(slot[2]) == interface:
                return slot
        raise AssertionError("unknown interface")

    def _create(self, host, interface, args, out):
        reg = self._slot_of(interface)[1]
        self.next_token += 1
        self.instances[self.next_token] = reg["factory"](self.host)
        GuestContractInstance.from_address(out).data = self.next_token

    def _destroy(self, host, interface, instance):
        self.destroyed.append(instance.data)
        del self.instances[instance.data]

    def _free(self, host, block, capacity, align):
        self.freed.append((block, capacity, align))
        libc.free(block)

    def _resolve_host(self, host, contract_id, min_version):
        iface = self.host_interfaces.get(contract_id)
        return ctypes.addressof(iface) if iface is not None else None

    # --- the loader's side
    def allocator(self, arena_addr):
        def from_host(size, align):
            addr = libc.malloc(max(size, 1))
            self.fallback.append(addr)
            return addr

        def from_arena(size, align):
            arena = CallArena.from_address(arena_addr)
            cur = (arena.cur + align - 1) & ~(align - 1)
            if cur + size <= arena.end:
                arena.cur = cur + size
                return cur
            block = arena.first_overflow or 0
            while block:
                hdr = ArenaOverflowBlock.from_address(block)
                start = (block + hdr.used + align - 1) & ~(align - 1)
                if start + size <= block + hdr.capacity:
                    hdr.used = start + size - block
                    return start
                block = hdr.next or 0
            header = ctypes.sizeof(ArenaOverflowBlock)
            capacity = max(4096, header + size + align)
            block = libc.malloc(capacity)
            self.blocks.append((block, capacity))
            hdr = ArenaOverflowBlock.from_address(block)
            hdr.next = arena.first_overflow
            hdr.capacity = capacity
            start = (block + header + align - 1) & ~(align - 1)
            hdr.used = start + size - block
            arena.first_overflow = block
            return start

        return from_arena if arena_addr else from_host

    def _invoke(self, reg, fn_id, token, args, out, arena, err):
        error = AbiError.from_address(err)
        try:
            if fn_id >= len(reg["functions"]):
                error.code = AbiErrorCode.FunctionNotAvailable
                return
            wrapper = reg["functions"][fn_id]
            wrapper(self.instances[token], args or 0, out or 0, arena or 0, self.allocator(arena))
            error.code = AbiErrorCode.Ok
        except Exception:
            error.code = AbiErrorCode.Panic

    def interface_for(self, reg, native: bool) -> GuestContractInterface:
        iface = GuestContractInterface()
        if native:
            fns = [NATIVE_FN(lambda inst, args, out, err, i=i: self._invoke(reg, i, inst.data, args, out, None, err))
                   for i in range(len(reg["functions"]))]
            table = (ctypes.c_void_p * len(fns))(*[ctypes.cast(f, ctypes.c_void_p).value for f in fns])
            self.keep.extend([fns, table])
            iface.dispatch_type = DispatchType.Native
            iface.dispatch.native.function_count = len(fns)
            iface.dispatch.native.functions = ctypes.addressof(table)
        else:
            vm = VM_CALL(lambda ld, inst, fn_id, args, out, arena, err:
                        self._invoke(reg, fn_id, inst.data, args, out, arena, err))
            self.keep.append(vm)
            iface.dispatch_type = DispatchType.VirtualMachine
            iface.dispatch.vm.call = vm
        self.keep.append(iface)
        return iface

    def load(self, reg, native: bool):
        name, major = reg["contract"].split("@")
        self.slots.append([guest_contract_id(name, int(major)), reg, self.interface_for(reg, native)])

    def reload(self, native: bool):
        for slot in self.slots:
            slot[2] = self.interface_for(slot[1], native)
        self.revision.value += 1

    def unload(self):
        for slot in self.slots:
            slot[2] = None
        self.revision.value += 1


def sample_values(side="host"):
    # Each side takes its own record classes: a record of the other side's
    # types module is another class, which the bindings refuse.
    types = __import__(side + ".types", fromlist=["Mode", "Point"])
    Mode, Point = types.Mode, types.Point
    return {
        "u8": 200, "u16": 60000, "u32": 4_000_000_000, "u64": 2**64 - 1, "i8": -100, "i16": -30000,
        "i32": -2_000_000_000, "i64": -2**63, "f32": 1.5, "f64": -2.25, "bool": True, "ptr": 0xDEADBEEF,
        "stringview": "grüße ✓", "buffer": b"\x00\xffab\x00", "mode": Mode.ON,
        "point": Point(x=-3, y=2.5, tag=int(Mode.BOTH)),
    }


def same(kind, got, want):
    if kind == "point":
        return (got.x, got.y, got.tag) == (want.x, want.y, want.tag)
    # The host and guest sides each have their own Mode class.
    return type(got).__name__ == type(want).__name__ and got == want


def kept_records(target, point, kept, what):
    """Sends the points 1/100, 2/200, 3/300 to keep_point and keep_pair of
    `target` (alone and inside an argument record), reusing one `point`
    object; what the receiver put in `kept` must be what it was given, not
    the caller's memory as it is afterwards."""
    kept.clear()
    p = point(x=0, y=0.0, tag=0)
    for i in (1, 2, 3):
        p.x, p.y = i, i * 100.0
        target.keep_point(p)
        target.keep_pair(i, p)
    p.x, p.y = 0, 0.0
    got = [(k.x, k.y) for k in kept]
    want = [(i, i * 100.0) for i in (1, 2, 3) for _ in range(2)]
    check(got == want, f"{what}: kept records {got}, not {want}")


def guest_setup(rt):
    import guest.contracts as contracts
    from guest.peer_callers import RtAllPeer
    from guest.types import Mode, Point

    natural = {"u8": int, "u16": int, "u32": int, "u64": int, "i8": int, "i16": int, "i32": int, "i64": int,
               "f32": float, "f64": float, "bool": bool, "ptr": int, "stringview": str, "buffer": bytes,
               "mode": Mode, "point": Point}

    class Plugin(contracts.RT_PLUGINRtAllPlugin):
        def __init__(self, host_ptr):
            self.host_ptr = host_ptr

        def keep_point(self, p):
            rt.kept.append(p)

        def keep_pair(self, n, p):
            check(n == p.x, "the packed record arrives with its neighbours")
            rt.kept.append(p)

        def pair(self, a, b):
            return a * 1000 + b

        def mix(self, a, b, s, d, m, p, q, f, t, h):
            values = (a, b, s, d, m, (p.x, p.y, p.tag), q, f, t, h)
            check([type(v) for v in values] == [int, int, str, bytes, Mode, tuple, int, float, bool, int],
                  "argument record arrives as natural values")
            return repr(values)

        def nothing(self):
            rt.nothing_calls += 1

        def fail(self, code):
            raise RuntimeError(f"failing with {code}")

        def big(self, n):
            return "x" * n

        def via_peer(self, a, b):
            peer = RtAllPeer.resolve(self.host_ptr)
            check(peer is not None, "peer resolves from inside the guest")
            return peer.pair(a, b) + 1

    def echo(kind):
        def method(self, v):
            check(isinstance(v, natural[kind]), f"{kind} argument arrives as {natural[kind].__name__}")
            return v
        return method

    for kind in TYPES:
        setattr(Plugin, "echo_" + kind, echo(kind))

    regs, err = contracts.quillmar_init(rt.host, 0)
    check(regs == [] and err.code == AbiErrorCode.Generic, "init fails while a factory is unset")
    contracts.set_rt_plugin_factory(lambda host_ptr: Plugin(host_ptr))
    regs, err = contracts.quillmar_init(rt.host, 0)
    check(err.code == AbiErrorCode.Ok and [r["contract"] for r in regs] == ["rt.all@1"], "init registers")
    check(regs[0]["plugin_name"] == "rt.plugin", "plug-in name")
    return regs[0]


def host_calls(rt, native: bool):
    from host.callers import ContractError, RtAllContractCaller

    values = sample_values()
    caller = RtAllContractCaller.create(rt)
    check(caller is not None and caller.is_valid(), "caller created")
    for kind in TYPES:
        got = getattr(caller, "echo_" + kind)(values[kind])
        check(same(kind, got, values[kind]), f"{kind} round trip ({'native' if native else 'vm'}): {got!r}")
    check(caller.pair(7, 9) == 7009, "packed pair")
    mixed = caller.mix(1, -2, "s", b"d", values["mode"], values["point"], 5, 0.5, False, 9)
    check(mixed.startswith("(1, -2, 's', b'd', <Mode.ON: 256>, (-3, 2.5, 257), 5, 0.5, False, 9)"), mixed)
    before = rt.nothing_calls
    check(caller.nothing() is None and rt.nothing_calls == before + 1, "no parameters, no result")
    try:
        caller.fail(3)
        check(False, "a raising plug-in fails the call")
    except ContractError as e:
        check(e.code == AbiErrorCode.Panic, "exception in the plug-in becomes Panic")
    check(caller.via_peer(4, 2) == 4003, "guest calls itself through its peer caller")
    from host.types import Point
    kept_records(caller, Point, rt.kept, f"plug-in ({'native' if native else 'vm'})")
    return caller


def arena_overflow(rt):
    """A VM call whose result does not fit the caller's inline arena."""
    from host.callers import RtAllContractCaller

    caller = RtAllContractCaller.create(rt)
    blocks = len(rt.blocks)
    check(caller.big(2000) == "x" * 2000, "result larger than the inline arena")
    check(len(rt.blocks) == blocks + 1, "one overflow block")
    check(caller.big(3000) == "x" * 3000 and len(rt.blocks) == blocks + 1, "overflow block reused after reset")
    check(caller.big(10) == "x" * 10, "small result back in the inline arena")
    block, capacity = rt.blocks[-1]
    freed = len(rt.freed)
    del caller
    check(rt.freed[freed:] == [(block, capacity, ctypes.sizeof(ctypes.c_void_p))], "teardown frees the block")


def reload_and_unload(rt):
    from host.callers import ContractError, RtAllContractCaller

    caller = RtAllContractCaller.create(rt)
    first = dict(rt.instances)
    rt.reload(native=True)
    check(caller.echo_u16(5) == 5, "call after a reload")
    check(len(rt.instances) == len(first) + 1, "a fresh instance on the new interface")
    destroyed = list(rt.destroyed)
    rt.unload()
    try:
        caller.echo_u8(1)
        check(False, "call after an unload raises")
    except ContractError as e:
        check(e.code == AbiErrorCode.NotFound, "NotFound after an unload")
    check(RtAllContractCaller.create(rt) is None, "no caller without a provider")
    del caller
    check(rt.destroyed == destroyed, "a stale caller does not destroy through a dead interface")


def peer_calls(rt):
    from guest.peer_callers import RtAllPeer

    values = sample_values("guest")
    rt.reload(native=False)
    peer = RtAllPeer.resolve(rt.host)
    check(peer is not None and peer.is_valid(), "peer resolved")
    for kind in TYPES:
        got = getattr(peer, "echo_" + kind)(values[kind])
        check(same(kind, got, values[kind]), f"{kind} through the peer: {got!r}")
    blocks = len(rt.blocks)
    check(peer.big(1500) == "x" * 1500 and len(rt.blocks) == blocks + 1, "peer arena overflow")
    try:
        peer.fail(1)
        check(False, "peer error raises")
    except RuntimeError as e:
        check(f"code {int(AbiErrorCode.Panic)}" in str(e), str(e))
    rt.reload(native=True)
    check(peer.pair(1, 2) == 1002, "peer re-resolves after a reload")
    freed = len(rt.freed)
    del peer
    check(len(rt.freed) == freed + 1, "peer teardown frees its overflow block")
    check(RtAllPeer.resolve(0) is None, "no peer without a host")


def host_contracts(rt):
    """The guest's host-contract callers against a host implementation
    registered through the generated interface factory."""
    from guest.host_contracts import HOSTSVCCONTRACT_ID, HostSvcContract
    from host.contracts import HostSvc
    from host.interface_factories import create_host_svc_interface
    from guest.types import Mode, Point

    values = sample_values("guest")
    seen = []

    class Service(HostSvc):
        def mixed(self, a, s, m, d, p):
            return f"{a}|{s}|{m!r}|{d!r}|{p.x}"

        def log(self, msg):
            seen.append(msg)

        def fail(self):
            raise ValueError("host failure")

        def keep_point(self, p):
            rt.kept.append(p)

        def keep_pair(self, n, p):
            check(n == p.x, "the packed record arrives with its neighbours")
            rt.kept.append(p)

    def getter(kind):
        def method(self, v):
            check(type(v).__name__ == type(values[kind]).__name__, f"{kind} reaches the host as {type(values[kind]).__name__}")
            return v
        return method

    for kind in TYPES:
        setattr(Service, "get_" + kind, getter(kind))
    Service.__abstractmethods__ = frozenset()

    iface = create_host_svc_interface(Service(), rt.lib)
    rt.host_interfaces[iface.contract_id] = iface
    check(iface.contract_id == HOSTSVCCONTRACT_ID, "the two sides agree on the id")

    svc = HostSvcContract.from_host(rt.host)
    check(svc is not None and svc.is_valid(), "host contract resolved")
    for kind in TYPES:
        got = getattr(svc, "get_" + kind)(values[kind])
        check(got is not None and same(kind, got, values[kind]), f"{kind} from the host: {got!r}")
    text = svc.mixed(7, "é", Mode.BOTH, b"\x01", Point(x=4, y=0.0, tag=0))
    check(text is not None and text == "7|é|<Mode.BOTH: 257>|b'\\x01'|4", "argument record")
    check(svc.get_ptr(0) == 0, "a null pointer from the host is 0, not the None of a failed call")
    check(svc.log("hello") is None and seen == ["hello"], "no result")
    check(svc.fail() is None, "a raising host function gives None")
    # The plug-in can tell the failure from a None result, and the host
    # hears of it as from every plug-in side.
    check(svc.last_error is not None and svc.last_error.code == AbiErrorCode.Panic, f"last error: {svc.last_error!r}")
    check(rt.logged[-1:] == [(1, "guest.host_caller", f"HostSvcContract.fail failed: code={int(AbiErrorCode.Panic)}")],
          f"the failure is logged: {rt.logged!r}")
    check(svc.log("again") is None and svc.last_error is None, "a call that succeeds clears the last error")
    kept_records(svc, Point, rt.kept, "host contract")
    check(HostSvcContract.from_host(0) is None, "no host, no caller")

    # A native host may answer a Mode that no variant declares, which no
    # Mode member holds: the call fails as any other failure of a
    # host-contract call does (None, a Generic last error, logged), rather
    # than raise out of a call whose failures answer None.
    def undeclared(data, args, out, err):
        ctypes.c_uint16.from_address(out).value = 7 if undeclared.bad else int(Mode.BOTH)

    callbacks = [HOST_NATIVE_FN(undeclared)] * 15  # get_mode is the 15th function
    table = (ctypes.c_void_p * 15)(*[ctypes.cast(cb, ctypes.c_void_p).value for cb in callbacks])
    native = HostContractInterface(contract_id=HOSTSVCCONTRACT_ID, dispatch_type=DispatchType.Native)
    native.dispatch.native.function_count = 15
    native.dispatch.native.functions = ctypes.addressof(table)
    rt.host_interfaces[HOSTSVCCONTRACT_ID] = native
    svc = HostSvcContract.from_host(rt.host)
    undeclared.bad = False
    check(svc.get_mode(Mode.ON) is Mode.BOTH and svc.last_error is None, "a declared value from a native host")
    undeclared.bad = True
    check(svc.get_mode(Mode.ON) is None, "an undeclared enum value answers None")
    error = svc.last_error
    check(error is not None and error.code == AbiErrorCode.Generic
          and error.message == "HostSvcContract.get_mode: result holds 7, which no variant of enum `Mode` declares",
          f"last error: {error!r}")
    check(rt.logged[-1:] == [(1, "guest.host_caller", "HostSvcContract.get_mode failed: code=1")], f"{rt.logged!r}")
    rt.host_interfaces[HOSTSVCCONTRACT_ID] = iface


def main() -> int:
    with tempfile.TemporaryDirectory() as tmp:
        rt = FakeRuntime(build_loader(tmp))
        rt.nothing_calls = 0
        rt.kept = []
        reg = guest_setup(rt)
        rt.load(reg, native=False)
        host_calls(rt, native=False)
        arena_overflow(rt)
        rt.reload(native=True)
        host_calls(rt, native=True)
        peer_calls(rt)
        host_contracts(rt)
        reload_and_unload(rt)
        for addr in rt.fallback:
            libc.free(addr)
    print("round trip: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
