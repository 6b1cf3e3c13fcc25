"""Runs the bindings of tests/fixtures/python/hostile through the fake
runtime of roundtrip.py: host callers whose functions and parameters carry
the generator's escape call a guest whose names clash the same way, so a
local or member that an escaped name would have replaced shows as a wrong
value.

    python3 hostile_behaviour.py HOST_TREE GUEST_TREE

GUEST_TREE is generated from the api.toml (no bundle part). Exit status 0
when every check passes, 77 without a C compiler.
"""
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from roundtrip import FakeRuntime, build_loader, check  # noqa: E402


def main() -> int:
    import guest.contracts as contracts
    from guest.types import Optional_ as GOptional, Slot as GSlot, Tone as GTone
    from host.callers import OddNamesContractCaller
    from host.types import Any_, Optional_, Slot, Tone, ctypes_

    calls = []

    class Names(contracts.OddNamesGuestContract):
        def reset(self):
            calls.append("reset")

        def wrap(self, a):
            return GOptional.SOME if a.inner.v == 9 and a.opt == 1 else GOptional(0)

        def create(self, args_, out_val_):
            return args_ * 10 + out_val_

        def is_valid(self, result_):
            return result_ + "!"

        def resolve(self, packed_, err_):
            check(isinstance(err_, GTone), "enum in an argument record")
            return packed_ + bytes([int(err_)])

        def _revalidate(self, iface_):
            return GSlot(from_address__=iface_.from_address__ + 1, _fields__=iface_._fields__,
                         from_address_=iface_.from_address_)

        def __(self, __, ctypes__, Tone_):
            check((__, ctypes__) == (0xABC, 5), "Ptr and u64 beside an enum")
            return GTone(Tone_)

        def from_host(self, dispatch_fn_, bytes_):
            return int(dispatch_fn_ * 2) + bytes_

        def destroy(self, len_, len_bytes_):
            calls.append((len_, len_bytes_))

        def live_revision(self, Slot_):
            return Slot_.from_address__ == 7

        def _host(self, arena_alloc_):
            calls.append(arena_alloc_)

    with tempfile.TemporaryDirectory() as tmp:
        rt = FakeRuntime(build_loader(tmp))
        contracts.set_ODD_NAMES_factory(lambda host: Names())
        contracts.set_ODD_MORE_factory(lambda host: contracts.OddMoreGuestContract())
        contracts.set_ODD_factory(lambda host: contracts.OddGuestContract())
        regs, err = contracts.quillmar_init(rt.host, 0)
        check(err.code == 0 and len(regs) == 3, "init")
        for native in (False, True):
            rt.slots.clear()
            rt.load(regs[0], native)
            caller = OddNamesContractCaller.create(rt)
            check(caller is not None and caller.is_valid(), "the lifecycle is_valid stays the caller's own")
            check(caller.reset_() is None and calls[-1] == "reset", "reset() of the contract")
            check(caller.create_(3, 4) == 34, "create() of the contract, parameters args and out_val")
            check(caller.is_valid_("hi") == "hi!", "is_valid() of the contract, parameter result")
            check(caller.resolve(b"ab", Tone.A_B_) == b"ab\x02", "Buffer and enum parameters packed and err")
            slot = caller._revalidate_(Slot(from_address__=1, _fields__=0x10, from_address_=int(Tone.X1)))
            check((slot.from_address__, slot._fields__, slot.from_address_) == (2, 0x10, 1), "escaped fields")
            check(caller.__(0xABC, 5, Tone.V__D) == Tone.V__D, "function and parameter named __")
            check(caller.from_host(1.5, 4) == 7, "parameters dispatch_fn and bytes")
            check(caller.destroy("x", "y") is None and calls[-1] == ("x", "y"), "parameters len and len_bytes")
            check(caller.live_revision(Slot(from_address__=7)) is True, "live_revision() of the contract")
            check(caller._host_(b"z") is None and calls[-1] == b"z", "function _host, parameter arena_alloc")
            check(caller.wrap(Any_(inner=ctypes_(v=9), opt=int(Optional_.SOME))) == Optional_.SOME,
                  "records and enums named like module names")
            made = len(rt.instances)
            caller.reset()
            check(len(rt.instances) == made and rt.destroyed, "the lifecycle reset() still renews the instance")
    print("hostile names behaviour: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
