"""The smoke plug-in in Python over the guest side generated from any
bundle.toml; the loader stand-in (loader.py) imports it before the guest's
quillmar_init. Every plug-in contract is implemented with the values of
smoke_values.py, and smoke_guest_calls (the library's export
quillmar_smoke_guest_calls) calls every function of every host contract and
of every peer that resolves."""
import ctypes
import inspect
import os
import re
import sys
import typing

import smoke_values as sv
from quillmar_abi import HostApi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from schema_types import load_api  # noqa: E402

contracts = __import__("guest.contracts", fromlist=["contracts"])
tally = sv.Tally("smoke guest (Python)")
# The schema, as the host side takes it: only it tells a bit set without
# variants (a plain int class) from another enum without variants.
_types = sv.optional_module("guest.types")
if _types is not None and os.environ.get("QRT_SMOKE_BUNDLE"):
    sv.use_schema(load_api(os.environ["QRT_SMOKE_BUNDLE"], bundle=True), _types)

for _name, _setter in list(vars(contracts).items()):
    if inspect.isfunction(_setter) and _name.startswith("set_") and _name.endswith("_factory"):
        _plugin = typing.get_args(typing.get_type_hints(_setter)["factory"])[1]
        _setter(lambda host_ptr, cls=sv.implement(_plugin, tally, "plug-in"): cls())


def _classes(module, marker):
    if module is None:
        return []
    return [cls for cls in vars(module).values()
            if inspect.isclass(cls) and cls.__module__ == module.__name__ and hasattr(cls, marker)]


def smoke_guest_calls(host_ptr):
    before = tally.failures
    tally.calls = dict.fromkeys(tally.calls, 0)
    for cls in _classes(sv.optional_module("guest.host_contracts"), "from_host"):
        caller = cls.from_host(host_ptr)
        if caller is None or not caller.is_valid():
            tally.fail("guest", cls.__name__, "from_host found no host contract")
            continue
        sv.call_all(caller, tally, "guest", "host")
    host = ctypes.cast(host_ptr, ctypes.POINTER(HostApi)).contents
    for cls in _classes(sv.optional_module("guest.peer_callers"), "resolve"):
        peer = cls.resolve(host_ptr)
        if peer is None:
            # The contract id is written into resolve itself.
            found = re.search(r"find_guest_contract\(host_ptr, (0x[0-9a-f]+),", inspect.getsource(cls.resolve))
            if found is None:
                tally.fail("guest", cls.__name__, "no contract id in resolve")
            elif host.resolve_guest_contract(host_ptr, host.find_guest_contract(host_ptr, int(found.group(1), 16), 0)):
                tally.fail("guest", cls.__name__, "resolve found no peer although the contract is registered")
            continue
        sv.call_all(peer, tally, "guest", "peer")
        del peer
    print("smoke: guest side (Python): %d calls, %d failed" % (tally.calls["host"] + tally.calls["peer"],
                                                               tally.failures - before))
    tally.report()
    return tally.failures - before
