"""The Python host of the smoke round trip over any api.toml: implements every
host contract with the values of smoke_values.py through the generated
interface factories, loads a plug-in library of any language into the C
runtime stand-in (tests/abi/runtime_stand_in.c, through ctypes), creates a
caller for every registration and calls every function natively, then
through the stand-in's virtual machine, each pass followed by the plug-in's
own calls (its export quillmar_smoke_guest_calls), and unloads.

    python3 smoke_host.py LIBQRT.so BRIDGE.so PLUGIN.so RESULT_KINDS API_TOML

BRIDGE.so holds the Python loader library's exports that the generated
factories name (tests/compile/python/roundtrip_loader.c). The generated
`host` package and the quillmar_abi stand-in must be on sys.path. The
api.toml says which fields of the records are enums.
"""
import ctypes
import inspect
import os
import sys
import typing

import smoke_values as sv
from quillmar_abi import GuestContractHandle

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from schema_types import load_api  # noqa: E402

NOT_FOUND = 0xFFFFFFFF


class Runtime:
    """The stand-in's host-facing functions, as the generated callers want a
    runtime (`host` and find_guest_contract); find_guest_contract answers
    only the registration `slot`, so that every registration gets a caller
    of its own."""

    def __init__(self, path):
        lib = self.lib = ctypes.CDLL(path)
        p, u32, u64, size = ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_size_t
        for name, res, args in [
            ("qrt_new", p, []), ("qrt_host_api", p, [p]), ("qrt_load_result_kinds", ctypes.c_int, [p, ctypes.c_char_p]),
            ("qrt_add_host_contract", p, [p, p]), ("qrt_load", ctypes.c_int, [p, ctypes.c_char_p]),
            ("qrt_unload", ctypes.c_int, [p]), ("qrt_use_vm", None, [p, ctypes.c_int]),
            ("qrt_slot_count", u32, [p]), ("qrt_slot_contract_id", u64, [p, u32]),
            ("qrt_live_instances", size, [p]), ("qrt_live_blocks", size, [p]),
            ("qrt_take_logs", ctypes.c_char_p, [p]), ("qrt_finish", size, [p]),
        ]:
            fn = getattr(lib, name)
            fn.restype, fn.argtypes = res, args
        self.rt = lib.qrt_new()
        self.host = lib.qrt_host_api(self.rt)
        self.slot = None

    def find_guest_contract(self, contract_id, min_version):
        if self.slot is not None and self.lib.qrt_slot_contract_id(self.rt, self.slot) == contract_id:
            return GuestContractHandle(index=self.slot)
        return GuestContractHandle(index=NOT_FOUND)

    def __getattr__(self, name):
        fn = getattr(self.lib, "qrt_" + name)
        return lambda *args: fn(self.rt, *args)


def classes(module, marker):
    if module is None:
        return []
    return [cls for cls in vars(module).values()
            if inspect.isclass(cls) and cls.__module__ == module.__name__ and hasattr(cls, marker)]


def main(argv):
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    types = sv.optional_module("host.types")
    if types is not None:
        sv.use_schema(load_api(argv[5], bundle=False), types)
    tally = sv.Tally("smoke host (Python)")
    rt = Runtime(argv[1])
    bridge = ctypes.CDLL(argv[2])
    plugin = argv[3]
    if rt.load_result_kinds(argv[4].encode()) != 0:
        tally.fail("host", "runtime", "result kinds refused")

    kept = []
    factories = sv.optional_module("host.interface_factories")
    for name, create in (vars(factories).items() if factories is not None else []):
        if inspect.isfunction(create) and name.startswith("create_") and create.__module__ == factories.__name__:
            impl = sv.implement(typing.get_type_hints(create)["impl"], tally, "host contract")()
            iface = create(impl, bridge)
            kept.append((impl, iface))
            if rt.add_host_contract(ctypes.addressof(iface)) is None:
                tally.fail("host", name, "the host contract was refused")

    if rt.load(plugin.encode()) != 0:
        tally.fail("host", "runtime", "the plug-in did not load")
    library = ctypes.CDLL(plugin, mode=os.RTLD_NOLOAD | os.RTLD_NOW)
    guest_calls = library.quillmar_smoke_guest_calls
    guest_calls.restype, guest_calls.argtypes = ctypes.c_int, [ctypes.c_void_p]

    caller_classes = classes(sv.optional_module("host.callers"), "create")
    callers = []
    for slot in range(rt.slot_count()):
        rt.slot = slot
        count = len(callers)
        callers += [c for c in (cls.create(rt) for cls in caller_classes) if c is not None]
        if len(callers) == count:
            tally.fail("host", "registration %d" % slot, "no host caller for its id")
    rt.slot = None

    for how in ("native", "vm"):
        if how == "vm":
            rt.use_vm(1)
        for index in range(len(callers)):  # no loop variable keeps a caller past clear()
            sv.call_all(callers[index], tally, how, "plugin")
        failed = guest_calls(rt.host)
        if failed != 0:
            tally.fail(how, "quillmar_smoke_guest_calls", "%d failure(s)" % failed)

    registrations = rt.slot_count()
    callers.clear()
    if rt.live_instances() != 0:
        tally.fail("host", "runtime", "instances left after every caller was destroyed")
    rt.unload()
    if rt.live_blocks() != 0:
        tally.fail("host", "runtime", "%d overflow block(s) never freed" % rt.live_blocks())
    logs = rt.take_logs()
    if logs:
        tally.fail("host", "runtime", "lines logged:\n" + logs.decode("utf-8", "replace"))
    errors = rt.finish()
    print("smoke: %d registrations, %d host-side calls, %d failures, %d runtime errors"
          % (registrations, tally.calls["plugin"], tally.failures, errors))
    tally.report()
    return 0 if tally.failures == 0 and errors == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
