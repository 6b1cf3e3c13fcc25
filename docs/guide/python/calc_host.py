"""A Python host of examples/api.toml (not named host.py: that would hide the
generated package `host`): implements host.logger, loads a
plug-in library and calls math.calc. `Runtime` stands for the runtime's own
Python API (here over the test tree's stand-in, tests/abi/qrt.h); the rest is
the generated package `host`.

    python3 calc_host.py LIBQRT PYTHON_BRIDGE PLUGIN_LIBRARY
"""
import ctypes
import sys

from quillmar_abi import GuestContractHandle

from host.callers import ContractError, MathCalcContractCaller
from host.contracts import HostLogger
from host.interface_factories import create_host_logger_interface
from host.types import LogLevel, Operands


class Runtime:
    """What the generated callers need of a runtime: `host` (the HostApi
    address) and `find_guest_contract`."""

    def __init__(self, path: str) -> None:
        p = ctypes.c_void_p
        self.lib = lib = ctypes.CDLL(path)
        for name, res, args in (("qrt_new", p, []), ("qrt_host_api", p, [p]), ("qrt_add_host_contract", p, [p, p]),
                                ("qrt_load", ctypes.c_int, [p, ctypes.c_char_p]),
                                ("qrt_find", ctypes.c_uint32, [p, ctypes.c_uint64, ctypes.c_uint32]),
                                ("qrt_finish", ctypes.c_size_t, [p])):
            getattr(lib, name).restype, getattr(lib, name).argtypes = res, args
        self.rt = lib.qrt_new()
        self.host = lib.qrt_host_api(self.rt)

    def find_guest_contract(self, contract_id: int, min_major: int) -> GuestContractHandle:
        return GuestContractHandle(index=self.lib.qrt_find(self.rt, contract_id, min_major))

    def finish(self) -> int:
        """Unloads everything and ends the runtime; the number of errors it saw."""
        return int(self.lib.qrt_finish(self.rt))


class Logger(HostLogger):
    def log(self, level: LogLevel, message: str) -> None:
        print(f"[{int(level)}] {message}")

    def is_enabled(self, level: LogLevel) -> bool:
        return bool(level & LogLevel.IMPORTANT)


def main(argv: list[str]) -> int:
    rt = Runtime(argv[1])
    # The interface is a ctypes structure whose address the runtime keeps:
    # hold it for as long as the runtime may call it, and register it before
    # loading plug-ins.
    logger_interface = create_host_logger_interface(Logger(), ctypes.CDLL(argv[2]))
    rt.lib.qrt_add_host_contract(rt.rt, ctypes.addressof(logger_interface))
    if rt.lib.qrt_load(rt.rt, argv[3].encode()) != 0:
        return 1

    calc = MathCalcContractCaller.create(rt, 1)  # lowest major accepted: 1
    if calc is None:
        return 1
    status = calc.divide(Operands(left=1.0, right=0.0)).status
    print(f"add={calc.add(2, 3)} divide.status={status} describe={calc.describe('guide')}")
    try:
        calc.describe("")
        return 1
    except ContractError as e:
        # The plug-in's message travels with the code.
        print(f"failed call: code {e.code} message {e.plugin_message!r}")
    # Callers go before the runtime: a caller's __del__ reads the runtime's
    # revision counter and destroys its instance through the runtime. `del`
    # drops the last reference, so it runs here, not after the finish.
    del calc
    return 0 if rt.finish() == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
