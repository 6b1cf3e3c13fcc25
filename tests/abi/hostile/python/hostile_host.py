"""The hostile peer's Python host (tests/abi/hostile/README.md): the
generated host side of tests/fixtures/abi/hostile/api.toml with host.hostile's
echo implementation, loading the peer's plug-in library into the runtime
stand-in (through ctypes) and running the loop every host column runs:

  loop: f = next_case(); stop at 0xFFFFFFFF
        call f with ordinary arguments (False, Mode.OFF, "", b"", the zero
        Nest); when f is an echo function, send what it answered back
        through the echo function of its type (a Nest through echo_nest)
        every failure of a call: failed(code, message), then on

The peer judges what arrives; this program never looks at a value.

    python3 hostile_host.py LIBQRT.so BRIDGE.so PEER.so

BRIDGE.so holds the Python loader library's exports that the generated
factory names (tests/compile/python/roundtrip_loader.c). The generated
`host` package and the quillmar_abi stand-in must be on sys.path.
"""
import ctypes
import sys

from hostile_echo import Echoes
from quillmar_abi import GuestContractHandle

from host.callers import ContractError, HostilePeerContractCaller
from host.contracts import Hostile
from host.interface_factories import create_host_hostile_interface
from host.types import Leaf, Mode, Nest

DONE = 0xFFFFFFFF
# The code failed() reports for a failure that carries none (an exception
# of the caller's own checks).
NO_CODE = 0xFFFFFFFF


class Runtime:
    """The stand-in's functions that this host uses, as the generated
    callers want a runtime: `host` (the HostApi address) and
    find_guest_contract."""

    def __init__(self, path):
        lib = self.lib = ctypes.CDLL(path)
        p = ctypes.c_void_p
        for name, res, args in [
            ("qrt_new", p, []), ("qrt_host_api", p, [p]), ("qrt_add_host_contract", p, [p, p]),
            ("qrt_load", ctypes.c_int, [p, ctypes.c_char_p]), ("qrt_find", ctypes.c_uint32, [p, ctypes.c_uint64, ctypes.c_uint32]),
            ("qrt_fail", None, [p, ctypes.c_char_p]), ("qrt_finish", ctypes.c_size_t, [p]),
        ]:
            fn = getattr(lib, name)
            fn.restype, fn.argtypes = res, args
        self.rt = lib.qrt_new()
        self.host = lib.qrt_host_api(self.rt)

    def find_guest_contract(self, contract_id, min_version):
        return GuestContractHandle(index=self.lib.qrt_find(self.rt, contract_id, min_version))


class Echo(Echoes, Hostile):
    """host.hostile: answers its arguments."""
    leaf_type, nest_type = Leaf, Nest


VIA = ["via_bool", "via_mode", "via_text", "via_data", "via_nest"]


def run(peer, f):
    """Calls function f of hostile.peer with ordinary arguments and sends an
    echo function's answer back."""
    if f == 0:
        peer.echo_bool(peer.echo_bool(False))
    elif f == 1:
        peer.echo_mode(peer.echo_mode(Mode.OFF))
    elif f == 2:
        peer.echo_text(peer.echo_text(""))
    elif f == 3:
        peer.echo_data(peer.echo_data(b""))
    elif f == 4:
        peer.echo_nest(peer.echo_packed(0, False, Mode.OFF, "", b""))
    elif f == 5:
        peer.echo_nest(peer.echo_nest(Nest()))
    elif 6 <= f < 6 + len(VIA):
        getattr(peer, VIA[f - 6])()
    else:
        raise RuntimeError(f"next_case named function {f}")


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    rt = Runtime(argv[1])
    bridge = ctypes.CDLL(argv[2])
    # The interface lives as long as the program, as the factory asks.
    hostile = create_host_hostile_interface(Echo(), bridge)
    if rt.lib.qrt_add_host_contract(rt.rt, ctypes.addressof(hostile)) is None or rt.lib.qrt_load(rt.rt, argv[3].encode()) != 0:
        rt.lib.qrt_finish(rt.rt)
        return 1
    peer = HostilePeerContractCaller.create(rt, 1)
    if peer is None:
        rt.lib.qrt_fail(rt.rt, b"hostile.peer did not resolve")
    else:
        f = peer.next_case()
        while f != DONE:
            try:
                run(peer, f)
            except ContractError as e:
                peer.failed(e.code, str(e))
            except Exception as e:  # noqa: BLE001 - every failure of a call is reported, with its type
                peer.failed(NO_CODE, f"{type(e).__name__}: {e}")
            f = peer.next_case()
        # The caller goes before the runtime that it calls into.
        del peer
    return 0 if rt.lib.qrt_finish(rt.rt) == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
