"""The Python host of the every-type run (tests/abi/every_type.md): implements
host.every with the generated interface factory, loads a plug-in library of
any language into the C runtime stand-in (tests/abi/runtime_stand_in.c,
through ctypes) and calls every function of every.kind through the generated
host caller, natively and then through the stand-in's virtual machine, then
across a hot reload and an unload.

    python3 every_host.py LIBQRT.so BRIDGE.so PLUGIN.so RESULT_KINDS

BRIDGE.so holds the Python loader library's exports that the generated
factory names (tests/compile/python/roundtrip_loader.c). The generated
`host` package and the quillmar_abi stand-in must be on sys.path.
"""
import ctypes
import os
import sys

from quillmar_abi import Buffer, GuestContractHandle, StringView

import invalid_text

from host.callers import ContractError, EveryKindContractCaller
from host.contracts import HostEvery
from host.interface_factories import create_host_every_interface
from host.types import Flags, Label, Mode, Nothing, Tiny

A, B = 1, 1 << 40
OK, GENERIC, NOT_FOUND, PANIC = 0, 1, 2, 3
failures = []
# What the guest in use reports (tests/abi/every_type.md).
ERROR_CODE = int(os.environ.get("EVERY_ERROR_CODE", GENERIC))
CROSS_LOGS = int(os.environ.get("EVERY_CROSS_LOGS", "2"))
GUEST_VM = "EVERY_GUEST_VM" in os.environ
LONG_RUN = int(os.environ.get("EVERY_LONG_RUN", "0"))
FLAT_CALLS = "EVERY_FLAT_CALLS" in os.environ


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: every-type host (Python): " + what, file=sys.stderr)


class Runtime:
    """The stand-in's host-facing functions, as the generated callers want
    a runtime: `host` (the HostApi address) and find_guest_contract."""

    def __init__(self, path):
        lib = self.lib = ctypes.CDLL(path)
        p, u32, u64, size = ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_size_t
        for name, res, args in [
            ("qrt_new", p, []), ("qrt_host_api", p, [p]), ("qrt_load_result_kinds", ctypes.c_int, [p, ctypes.c_char_p]),
            ("qrt_add_host_contract", p, [p, p]), ("qrt_load", ctypes.c_int, [p, ctypes.c_char_p]),
            ("qrt_reload", ctypes.c_int, [p]), ("qrt_unload", ctypes.c_int, [p]), ("qrt_use_vm", None, [p, ctypes.c_int]),
            ("qrt_find", u32, [p, u64, u32]), ("qrt_revision", u64, [p]), ("qrt_live_instances", size, [p]),
            ("qrt_blocks_allocated", size, [p]), ("qrt_block_count", size, [p]), ("qrt_refuse_allocs", None, [p, ctypes.c_int]),
            ("qrt_refused_allocs", size, [p]), ("qrt_vm_calls", size, [p]), ("qrt_take_logs", ctypes.c_char_p, [p]),
            ("qrt_fail", None, [p, ctypes.c_char_p]), ("qrt_finish", size, [p]),
            ("qrt_reload_after_create", None, [p, ctypes.c_int]),
        ]:
            fn = getattr(lib, name)
            fn.restype, fn.argtypes = res, args
        self.rt = lib.qrt_new()
        self.host = lib.qrt_host_api(self.rt)

    def find_guest_contract(self, contract_id, min_version):
        return GuestContractHandle(index=self.lib.qrt_find(self.rt, contract_id, min_version))

    def __getattr__(self, name):
        fn = getattr(self.lib, "qrt_" + name)
        return lambda *args: fn(self.rt, *args)


def sv(data):
    return StringView(ptr=ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p), len=len(data))


def buf(data):
    return Buffer(ptr=ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p), len=len(data), cap=len(data))


def text(view):
    return ctypes.string_at(view.ptr, view.len) if view.len else b""


class Host(HostEvery):
    """host.every as tests/abi/every_type.md has it."""

    def __init__(self):
        self.kept = None

    def scalars(self, a, d, h, p, z, y):
        if a == 0:
            raise RuntimeError("asked to panic")
        check((a, d, h, p, z, y) == (0xC3, 0xFEDCBA9876543210, -77, 0x2000, False, 0.125), "host.every scalars: arguments")
        return -9000000000123

    def record_in_out(self, label, t):
        new_text, new_bytes = b"host:" + text(label.text), text(label.bytes) + bytes([t.a])
        self.kept = (new_text, new_bytes)  # the views stay valid until the next call
        return Label(text=sv(new_text), bytes=buf(new_bytes), id=label.id * 2, delta=label.delta + t.b,
                     location=label.location, mode=label.mode, flags=label.flags ^ B, ok=not label.ok,
                     inner=Tiny(a=t.a, b=t.b, c=t.c))

    def strings(self, t, data):
        return "%s/%d" % (t, len(data))

    def enums(self, m, f):
        return Flags(int(f) ^ ((A | B) if m == Mode.ON else B))

    def buffer_out(self):
        return bytes([0xDE, 0xAD, 0xBE, 0xEF])

    def tiny_out(self, t):
        return Tiny(a=t.c, b=t.a, c=t.b & 0xFF)

    def u16_out(self, v):
        return ~v & 0xFFFF


def failure_code(call):
    try:
        call()
    except ContractError as e:
        return e.code
    return -1


def call_everything(rt, c, how):
    at = " (%s)" % how
    check(c.scalars(0x81, 0x8102, 0x81020304, 0x8102030405060708, -7, -300, -70000, -5000000000, 1.5, -2.25, True, 0x1000)
          == -1234, "scalars" + at)
    check(c.one_u64(0x8000000000000001) == 0x7FFFFFFFFFFFFFFE and c.one_u64(0) == 0xFFFFFFFFFFFFFFFF, "one_u64" + at)
    check(c.one_bool(True) is False and c.one_bool(False) is True, "one_bool" + at)
    check(c.one_buffer(bytes([1, 2, 0xF0])) == bytes([0x0F, 0xFD, 0xFE]), "one_buffer" + at)
    large = bytes((i * 7) & 0xFF for i in range(700))
    check(c.one_buffer(large) == bytes(b ^ 0xFF for b in reversed(large)), "one_buffer of 700 bytes" + at)
    check(c.one_buffer(b"") == b"", "one_buffer of nothing" + at)
    check(c.one_string("héllo") == "<héllo>", "one_string" + at)
    check(c.one_string("q" * 600) == "<" + "q" * 600 + ">", "one_string of 600 bytes" + at)
    check(c.one_string("") == "<>", "one_string of nothing" + at)

    lt, lb = b"rec", bytes([1, 2, 3, 4])
    got = c.one_record(Label(text=sv(lt), bytes=buf(lb), id=0xFFFFFFFFFFFFFFFF, delta=-9, location=0x5000,
                             mode=Mode.OFF, flags=A | B, ok=False, inner=Tiny(a=0xFF, b=0xFFFF, c=7)))
    check(text(got.text) == b"[rec]" and text(got.bytes) == bytes([4, 3, 2, 1]), "one_record: views" + at)
    check((got.id, got.delta, got.location, got.mode, got.flags, got.ok, got.inner.a, got.inner.b, got.inner.c)
          == (0, -10, 0x5001, Mode.ON, B, True, 0, 0, 8), "one_record: scalars" + at)
    t = c.tiny(Tiny(a=10, b=1000, c=0x0F), "four", bytes([0x55, 0, 0, 0, 0]))
    check((t.a, t.b, t.c) == (14, 1005, 0x0F ^ 0x55), "tiny" + at)
    check(c.enums(Mode.ON, Flags(A)) == A | B and c.enums(Mode.OFF, Flags(A | B)) == B, "enums" + at)
    check(c.one_enum(Flags(A | B)) == Mode.ON and c.one_enum(Flags(A)) == Mode.OFF, "one_enum" + at)
    c.empty_record(Nothing())
    check(c.pointer(0x7000) == 0x7001, "pointer" + at)
    check(c.floats(3.25) == 6.5, "floats" + at)
    check(failure_code(lambda: c.floats(-1.0)) == ERROR_CODE, "an error" + at)
    check(failure_code(lambda: c.floats(-2.0)) == PANIC, "a panic" + at)
    check(rt.take_logs() == b"", "nothing logged by plain calls" + at)
    check(c.floats(77.0) == 1.0, "the cross check" + at)
    logs = rt.take_logs().decode()
    check(logs.count("\n") == CROSS_LOGS == logs.count("|guest."),
          "the cross check logs the guest callers' failures" + at + ", got:\n" + logs)
    invalid_text_round(rt, c, at)


def invalid_text_round(rt, c, at):
    """With the C++ plug-in, which sends text that is not UTF-8
    (tests/abi/every_type.md): as one_string's result, whose strict decoding
    raises, and as host.every strings' argument, which fails the call."""
    want = invalid_text.expected("EVERY_TEXT_HOST", 3)
    if want is None:
        return
    letters = ""
    for k in range(len(invalid_text.SENT)):
        try:
            got = c.one_string(invalid_text.request(k))
        except UnicodeDecodeError:
            got = None
        letters += invalid_text.outcome(k, got)
    check(letters == want, "invalid text as a plug-in's result: %s, not %s%s" % (letters, want, at))
    want = invalid_text.expected("EVERY_TEXT_HOST", 2)
    check(c.floats(79.0) == invalid_text.code(want), "invalid text as a host-contract argument, not %s%s" % (want, at))
    rt.take_logs()  # the plug-in's caller logs the calls that failed
    # What a Python host can send: a str holds lone surrogates, which its
    # strict encoding refuses before the call.
    try:
        c.one_string("a\ud800b")
        refused = False
    except UnicodeEncodeError:
        refused = True
    check(refused, "a lone surrogate refused before the call" + at)


def flat_round(c, at):
    """One round of the long run: a call may fail (while the allocator
    refuses); one that answers must answer exactly. Returns how many failed."""
    lt, lb = b"rec", bytes([1, 2, 3])
    calls = [
        ("one_string", lambda: c.one_string("héllo") == "<héllo>"),
        ("one_string of 600 bytes", lambda: c.one_string("q" * 600) == "<" + "q" * 600 + ">"),
        ("one_buffer", lambda: c.one_buffer(bytes([1, 2, 0xF0])) == bytes([0x0F, 0xFD, 0xFE])),
        ("one_buffer of 700 bytes", lambda: c.one_buffer(bytes([0x0F]) * 700) == bytes([0xF0]) * 700),
        ("one_record", lambda: (lambda got: text(got.text) == b"[rec]" and text(got.bytes) == bytes([3, 2, 1]) and got.id == 2)(
            c.one_record(Label(text=sv(lt), bytes=buf(lb), id=1, delta=1, location=0, mode=Mode.OFF, flags=A, ok=False,
                               inner=Tiny(a=1, b=2, c=3))))),
        ("tiny", lambda: (lambda t: (t.a, t.b, t.c) == (14, 1002, 0x0F ^ 0x55))(
            c.tiny(Tiny(a=10, b=1000, c=0x0F), "four", bytes([0x55, 0])))),
    ]
    failed = 0
    for what, call in calls:
        try:
            check(call(), "long run: " + what + at)
        except ContractError:
            failed += 1
    if FLAT_CALLS:
        # The guest fails floats(78) only when one of its calls answered
        # wrongly; its failed calls come back as the count.
        try:
            n = c.floats(78.0)
            check(0 <= n < 16, "long run: the guest's calls" + at)
            failed += int(n)
        except ContractError as e:
            check(False, "long run: a guest's call of the host or a peer answered wrongly%s: %d" % (at, e.code))
    return failed


def short_lived_callers(rt, n, at):
    """N callers made, each used once for results that a plug-in may keep
    for its instance, and dropped: the live blocks stay as many."""
    blocks = rt.block_count()
    lt, lb = b"rec", bytes([1, 2, 3])
    for _ in range(n):
        if failures:
            break
        c = EveryKindContractCaller.create(rt, 1)
        check(c is not None, "short-lived callers: a caller is made" + at)
        if c is None:
            return
        try:
            check(c.one_buffer(bytes([1, 2, 0xF0])) == bytes([0x0F, 0xFD, 0xFE]), "short-lived callers: one_buffer" + at)
            got = c.one_record(Label(text=sv(lt), bytes=buf(lb), id=1, delta=1, location=0, mode=Mode.OFF, flags=A,
                                     ok=False, inner=Tiny(a=1, b=2, c=3)))
            check(text(got.text) == b"[rec]" and text(got.bytes) == bytes([3, 2, 1]), "short-lived callers: one_record" + at)
        except ContractError as e:
            check(False, "short-lived callers: a call failed%s: code %d" % (at, e.code))
        del c
    check(rt.block_count() == blocks, "short-lived callers: %d live block(s) before, %d after %d%s"
          % (blocks, rt.block_count(), n, at))


def long_run(c, rt, how):
    """The live blocks stay as many after the rounds as after the first, and
    with the allocator refusing every call answers exactly or fails."""
    at = " (%s)" % how
    check(flat_round(c, at) == 0, "long run: the first round" + at)
    blocks = rt.block_count()
    failed = 0
    for _ in range(LONG_RUN):
        if failures:
            break
        failed += flat_round(c, at)
    check(failed == 0, "long run: %d call(s) failed%s" % (failed, at))
    check(rt.block_count() == blocks, "long run: %d live block(s) after the first round, %d after %d%s"
          % (blocks, rt.block_count(), LONG_RUN, at))
    short_lived_callers(rt, min(LONG_RUN, 200), at)
    rt.refuse_allocs(1)
    refused = rt.refused_allocs()
    refused_failed = 0
    for _ in range(100):
        if failures:
            break
        refused_failed += flat_round(c, at + " with the allocator refusing")
    rt.refuse_allocs(0)
    check(flat_round(c, at) == 0, "long run: a round once the allocator gives again" + at)
    print("long run%s: %d rounds, %d live block(s) throughout; allocator refusing: %d call(s) failed, "
          "%d allocation(s) refused" % (at, LONG_RUN, blocks, refused_failed, rt.refused_allocs() - refused))


def run(c, rt, how):
    try:
        call_everything(rt, c, how)
    except ContractError as e:
        check(False, "a call failed unexpectedly (%s): code %d: %s" % (how, e.code, e))


def reload_while_creating(rt):
    """A reload between a caller's making of its instance and its next call,
    as one on another thread may come (the stand-in reloads as the create
    returns): once when the caller is made, once when it makes its instance
    anew after a reload. The caller must notice each and call the new build."""
    rt.reload_after_create(1)
    c = EveryKindContractCaller.create(rt, 1)
    rt.reload_after_create(0)
    check(c is not None and failure_code(lambda: c.one_u64(3)) == -1, "a caller made across a reload calls the new build")
    if c is None:
        return
    check(rt.reload() == 0, "the plug-in reloads")
    rt.reload_after_create(1)
    # This call's new instance goes at once; the next call must notice.
    failure_code(lambda: c.one_u64(4))
    rt.reload_after_create(0)
    check(failure_code(lambda: c.one_u64(4)) == -1, "a caller whose new instance a reload took makes another")
    del c


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    rt = Runtime(argv[1])
    bridge = ctypes.CDLL(argv[2])
    plugin, kinds = argv[3].encode(), argv[4].encode()
    check(rt.load_result_kinds(kinds) == 0, "result kinds read")
    iface = create_host_every_interface(Host(), bridge)
    check(rt.add_host_contract(ctypes.addressof(iface)) is not None, "host.every accepted")
    check(rt.load(plugin) == 0, "the plug-in loads")

    c = EveryKindContractCaller.create(rt, 1)
    check(c is not None, "a caller is made")
    if c is None:
        return 1
    check(rt.find_guest_contract(0x57B31DF6420F2A16, 2).index == 0xFFFFFFFF, "no every.kind of major 2")
    run(c, rt, "native")
    check(GUEST_VM or rt.vm_calls() == 0, "the native path made no VM call")
    if LONG_RUN:
        long_run(c, rt, "native")
    rt.use_vm(1)
    before = rt.blocks_allocated()
    run(c, rt, "virtual machine")
    check(GUEST_VM or (rt.vm_calls() > 0 and rt.blocks_allocated() > before), "the VM path spilled into an overflow block")
    after = rt.blocks_allocated()
    run(c, rt, "virtual machine, overflow blocks retained")
    check(rt.blocks_allocated() == after, "the caller's overflow blocks are reused after a reset")
    if LONG_RUN:
        long_run(c, rt, "virtual machine")
    rt.use_vm(0)
    revision = rt.revision()
    check(rt.reload() == 0 and rt.revision() > revision, "the plug-in reloads and the revision moves")
    run(c, rt, "after reload")
    reload_while_creating(rt)
    check(rt.unload() == 0, "the plug-in unloads")
    check(failure_code(lambda: c.one_u64(1)) == NOT_FOUND, "a call after unload fails with NotFound")
    check(rt.load(plugin) == 0, "the plug-in loads again")
    check(c.one_u64(5) == ~5 & 0xFFFFFFFFFFFFFFFF, "a call after loading again")
    del c
    check(rt.live_instances() == 0, "no instance left once the caller is gone")
    # A caller kept past the finish, as one the collector reaches only at
    # the interpreter's exit: its __del__ then finds the revision moved and
    # calls nothing (the stand-in keeps its counter; with a freed one this
    # read freed memory).
    late = EveryKindContractCaller.create(rt, 1)
    check(late is not None, "a caller is made before the finish")
    errors = rt.finish()
    del late
    if failures or errors:
        print("every-type host (Python): %d failed check(s), %d runtime error(s)" % (len(failures), errors),
              file=sys.stderr)
        return 1
    print("every-type host (Python): all calls passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
