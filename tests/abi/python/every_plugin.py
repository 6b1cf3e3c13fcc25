"""The every-type plug-in in Python (tests/abi/every_type.md), over the guest
side generated from tests/fixtures/abi/every_type/bundle.toml; the loader
stand-in (loader.py) imports it before the guest's quillmar_init."""
import ctypes
import sys

from quillmar_abi import Buffer, StringView

import invalid_text

from guest.contracts import EVERY_TYPE_IMPLEveryKindPlugin, set_every_type_impl_factory
from guest.host_contracts import HostEveryContract
from guest.peer_callers import EveryKindPeer
from guest.types import Flags, Label, Mode, Nothing, Tiny

A, B = 1, 1 << 40


def expect(ok, what):
    if not ok:
        print("FAILED: every-type guest (Python): " + what, file=sys.stderr)
        raise RuntimeError(what)


def view(data):
    return StringView(ptr=ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p), len=len(data))


def buf(data):
    return Buffer(ptr=ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p), len=len(data), cap=len(data))


def as_bytes(v):
    """A host result as bytes, whether the caller answers str, bytes or a view."""
    return v.encode("utf-8") if isinstance(v, str) else bytes(v)


def text(v):
    return ctypes.string_at(v.ptr, v.len) if v.len else b""


class Every(EVERY_TYPE_IMPLEveryKindPlugin):
    def __init__(self, host):
        self.host = host
        self.kept = None

    def scalars(self, a, b, c, d, e, f, g, h, x, y, z, p):
        expect((a, b, c, d) == (0x81, 0x8102, 0x81020304, 0x8102030405060708), "scalars: unsigned arguments")
        expect((e, f, g, h) == (-7, -300, -70000, -5000000000), "scalars: signed arguments")
        expect((x, y, z, p) == (1.5, -2.25, True, 0x1000), "scalars: float, bool, ptr")
        return -1234

    def one_u64(self, v):
        return ~v & 0xFFFFFFFFFFFFFFFF

    def one_bool(self, v):
        return not v

    def one_buffer(self, data):
        return bytes(b ^ 0xFF for b in reversed(data))

    def one_string(self, t):
        return "<" + t + ">"

    def one_record(self, label):
        new_text, new_bytes = b"[" + text(label.text) + b"]", bytes(reversed(text(label.bytes)))
        self.kept = (new_text, new_bytes)  # the views stay valid until the next call
        inner = label.inner
        return Label(text=view(new_text), bytes=buf(new_bytes), id=(label.id + 1) & 0xFFFFFFFFFFFFFFFF,
                     delta=label.delta - 1, location=(label.location or 0) + 1,
                     mode=Mode.OFF if label.mode == Mode.ON else Mode.ON, flags=label.flags ^ A, ok=not label.ok,
                     inner=Tiny(a=(inner.a + 1) & 0xFF, b=(inner.b + 1) & 0xFFFF, c=(inner.c + 1) & 0xFF))

    def tiny(self, t, s, data):
        return Tiny(a=(t.a + len(s.encode("utf-8"))) & 0xFF, b=(t.b + len(data)) & 0xFFFF,
                    c=t.c ^ (data[0] if data else 0))

    def enums(self, m, f):
        return Flags(int(f) ^ (B if m == Mode.ON else A))

    def one_enum(self, f):
        return Mode.ON if int(f) & B else Mode.OFF

    def empty_record(self, n):
        return Nothing()

    def pointer(self, p):
        return p + 1

    def floats(self, x):
        if x == -1.0:
            raise ValueError("asked to fail")
        if x == -2.0:
            raise RuntimeError("asked to panic")
        if x == 77.0:
            cross_check(self.host)
            return 1.0
        if x == 80.0:
            return ask_invalid_text(self.host)
        if x == 81.0:
            _factory_raises[0] = True
            return 1.0
        return x * 2.0


def ask_invalid_text(host):
    """Each text of the invalid-text round asked of a C++ host, which answers
    bytes that are not UTF-8: the caller's strict decoding raises."""
    h = HostEveryContract.from_host(host)
    expect(h is not None, "host.every resolves")
    letters = ""
    for k in range(len(invalid_text.SENT)):
        try:
            got = h.strings(invalid_text.request(k), b"")
        except UnicodeDecodeError:
            got = None
        letters += invalid_text.outcome(k, got)
    return invalid_text.code(letters)


def cross_check(host):
    h = HostEveryContract.from_host(host)
    expect(h is not None, "host.every resolves")
    expect(h.scalars(0xC3, 0xFEDCBA9876543210, -77, 0x2000, False, 0.125) == -9000000000123, "host scalars")
    lt, lb = b"label-text", bytes([5, 6, 7])
    sent = Label(text=view(lt), bytes=buf(lb), id=1000, delta=-50, location=0x3000, mode=Mode.ON, flags=A | B, ok=True,
                 inner=Tiny(a=9, b=0x1234, c=11))
    got = h.record_in_out(sent, Tiny(a=21, b=0x4321, c=23))
    expect(got is not None and text(got.text) == b"host:label-text" and text(got.bytes) == bytes([5, 6, 7, 21]),
           "host record_in_out: views")
    expect((got.id, got.delta, got.location, got.mode, got.flags, got.ok) == (2000, -50 + 0x4321, 0x3000, Mode.ON, A, False),
           "host record_in_out: scalars")
    expect((got.inner.a, got.inner.b, got.inner.c) == (21, 0x4321, 23), "host record_in_out: inner")
    expect(as_bytes(h.strings("grüße", bytes([1, 2, 3, 4, 5, 6]))) == "grüße/6".encode(), "host strings")
    expect(as_bytes(h.strings("", b"")) == b"/0", "host strings, empty")
    expect(h.enums(Mode.ON, Flags(A)) == A ^ (A | B) and h.enums(Mode.OFF, Flags(A)) == A ^ B, "host enums")
    expect(as_bytes(h.buffer_out()) == bytes([0xDE, 0xAD, 0xBE, 0xEF]), "host buffer_out")
    r = h.tiny_out(Tiny(a=1, b=0x0302, c=3))
    expect((r.a, r.b, r.c) == (3, 1, 2), "host tiny_out")
    expect(h.u16_out(0x1234) == 0xEDCB, "host u16_out")
    # The host panics on a = 0: the caller answers None.
    expect(h.scalars(0, 1, 2, 0, True, 3.0) is None, "host scalars after a panic")
    expect(h.last_error is not None and h.last_error.code == 3, f"the panic is the caller's last error: {h.last_error!r}")

    peer = EveryKindPeer.resolve(host, 1)
    expect(peer is not None, "the peer resolves")
    expect(peer.scalars(0x81, 0x8102, 0x81020304, 0x8102030405060708, -7, -300, -70000, -5000000000, 1.5, -2.25, True,
                        0x1000) == -1234, "peer scalars")
    expect(peer.one_u64(0x0123456789ABCDEF) == ~0x0123456789ABCDEF & 0xFFFFFFFFFFFFFFFF, "peer one_u64")
    expect(peer.one_bool(False) is True, "peer one_bool")
    expect(bytes(peer.one_buffer(bytes([0x10, 0x20]))) == bytes([0xDF, 0xEF]), "peer one_buffer")
    expect(peer.one_string("peer") == "<peer>", "peer one_string")
    pl = peer.one_record(sent)
    expect(text(pl.text) == b"[label-text]" and text(pl.bytes) == bytes([7, 6, 5]), "peer one_record: views")
    expect((pl.id, pl.delta, pl.location, pl.mode, pl.flags, pl.ok, pl.inner.a, pl.inner.b, pl.inner.c)
           == (1001, -51, 0x3001, Mode.OFF, B, False, 10, 0x1235, 12), "peer one_record: scalars")
    pt = peer.tiny(Tiny(a=1, b=2, c=3), "abc", bytes([0x0F, 1]))
    expect((pt.a, pt.b, pt.c) == (4, 4, 3 ^ 0x0F), "peer tiny")
    expect(peer.enums(Mode.OFF, Flags(B)) == A | B, "peer enums")
    expect(peer.one_enum(Flags(B)) == Mode.ON, "peer one_enum")
    peer.empty_record(Nothing())
    expect(peer.pointer(0x4000) == 0x4001, "peer pointer")
    expect(peer.floats(0.25) == 0.5, "peer floats")
    try:
        peer.floats(-1.0)
        expect(False, "a failing peer call raises")
    except RuntimeError:
        pass


# floats(81) makes the factory raise once (EVERY_FACTORY_RAISES).
_factory_raises = [False]


def make_every(host):
    if _factory_raises[0]:
        _factory_raises[0] = False
        raise RuntimeError("asked to raise in the factory")
    return Every(host)


set_every_type_impl_factory(make_every)
