"""A Python host of examples/api.toml (not named host.py: that would hide the
generated package `host`): implements host.logger, loads a plug-in library,
calls math.calc, and keeps calling it across a hot reload, an unload and a
load again. `Runtime` stands for the runtime's own Python API (here over the
test tree's stand-in, tests/abi/qrt.h); the rest is the generated package
`host`.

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
    """What the generated callers need of a runtime, `host` (the HostApi
    address) and `find_guest_contract`, and the stand-in's calls that this
    host makes, each declared with its result and argument types: without
    them ctypes takes every result for a C int, which cuts a pointer to 32
    bits."""

    def __init__(self, path: str) -> None:
        p, c_int = ctypes.c_void_p, ctypes.c_int
        self.lib = lib = ctypes.CDLL(path)
        for name, res, args in (("qrt_new", p, []), ("qrt_host_api", p, [p]), ("qrt_add_host_contract", p, [p, p]),
                                ("qrt_load", c_int, [p, ctypes.c_char_p]), ("qrt_reload", c_int, [p]),
                                ("qrt_unload", c_int, [p]),
                                ("qrt_find", ctypes.c_uint32, [p, ctypes.c_uint64, ctypes.c_uint32]),
                                ("qrt_take_logs", ctypes.c_char_p, [p]), ("qrt_finish", ctypes.c_size_t, [p])):
            getattr(lib, name).restype, getattr(lib, name).argtypes = res, args
        self.rt = lib.qrt_new()
        self.host = lib.qrt_host_api(self.rt)

    def register(self, interface_address: int) -> None:
        """Registers a host contract's interface; before loading plug-ins."""
        if self.lib.qrt_add_host_contract(self.rt, interface_address) is None:
            raise RuntimeError("the runtime refused the host contract's interface")

    def load(self, path: str) -> bool:
        """Loads a plug-in library (library 0); False when it failed."""
        return int(self.lib.qrt_load(self.rt, path.encode())) == 0

    def reload(self) -> bool:
        """Closes the loaded library and opens its path again."""
        return int(self.lib.qrt_reload(self.rt)) == 0

    def unload(self) -> bool:
        return int(self.lib.qrt_unload(self.rt)) == 0

    def find_guest_contract(self, contract_id: int, min_major: int) -> GuestContractHandle:
        return GuestContractHandle(index=self.lib.qrt_find(self.rt, contract_id, min_major))

    def take_logs(self) -> str:
        """The lines logged through HostApi.log since the last take, each
        "LEVEL|SCOPE|MESSAGE" and a newline; ctypes copies the C string."""
        text: bytes = self.lib.qrt_take_logs(self.rt)
        return text.decode(errors="replace")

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
    plugin = argv[3]
    # The interface is a ctypes structure whose address the runtime keeps:
    # hold it for as long as the runtime may call it, and register it before
    # loading plug-ins.
    logger_interface = create_host_logger_interface(Logger(), ctypes.CDLL(argv[2]))
    rt.register(ctypes.addressof(logger_interface))
    if not rt.load(plugin):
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

    # A hot reload (stand-in: qrt_reload): the caller sees the registry
    # revision move on its next call and goes on with the new build and a
    # fresh instance; the old instance's state is gone.
    if not rt.reload():
        return 1
    print(f"after reload: add={calc.add(20, 22)}")

    # An unload (stand-in: qrt_unload): calls raise ContractError with
    # NotFound; is_valid() stays true (the caller was made, the plug-in need
    # not be loaded), reset() does nothing, and create gives None.
    rt.unload()
    try:
        calc.add(1, 1)
        return 1
    except ContractError as e:
        calc.reset()
        gone = MathCalcContractCaller.create(rt, 1)
        print(f"after unload: code {int(e.code)}, is_valid={int(calc.is_valid())}, "
              f"create gives {'nothing' if gone is None else 'a caller'}")

    # A later load brings the contract back: make the caller again.
    if not rt.load(plugin):
        return 1
    calc = MathCalcContractCaller.create(rt, 1)
    if calc is None:
        return 1
    print(f"after load: add={calc.add(2, 2)}")

    # Callers go before the runtime: a caller's __del__ reads the runtime's
    # revision counter and destroys its instance through the runtime. `del`
    # drops the last reference, so it runs here, not after the finish.
    del calc
    # The runtime keeps what callers log through HostApi.log (a plug-in's
    # failed host call, say): take it before the finish, which counts lines
    # that nobody took as errors.
    print(rt.take_logs(), end="")
    return 0 if rt.finish() == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
