"""The hostile peer's Python plug-in (tests/abi/hostile/README.md): the
generated guest side of tests/fixtures/abi/hostile/bundle.toml behind the
Python loader stand-in, with the smallest implementation a column needs.
echo_* answer their arguments (hostile_echo.py, shared with the host); via_*
call host.hostile's echo function of their type through the generated
host-contract caller with ordinary arguments and answer what it gives, or
raise when the caller reports a failure (it answers None and leaves the
failure in last_error). Whatever the peer's bad values do here is the glue's
doing: this module never looks at a value.
"""
from hostile_echo import Echoes
from guest.contracts import HOSTILE_IMPLHostilePeerPlugin, set_hostile_impl_factory
from guest.host_contracts import HostileContract
from guest.types import Leaf, Mode, Nest


class Plugin(Echoes, HOSTILE_IMPLHostilePeerPlugin):
    leaf_type, nest_type = Leaf, Nest

    def __init__(self, host_ptr):
        self.host_ptr = host_ptr

    def via_bool(self):
        return self.relay("echo_bool", False)

    def via_mode(self):
        return self.relay("echo_mode", Mode.OFF)

    def via_text(self):
        return self.relay("echo_text", "")

    def via_data(self):
        return self.relay("echo_data", b"")

    def via_nest(self):
        return self.relay("echo_nest", Nest())

    def relay(self, name, argument):
        hostile = HostileContract.from_host(self.host_ptr)
        if hostile is None:
            raise RuntimeError("host.hostile is not there")
        result = getattr(hostile, name)(argument)
        error = hostile.last_error
        if error is not None:
            raise RuntimeError(f"host.hostile's {name} failed with code {error.code}: {error.message}")
        return result

    # Only the C peer answers these; a host drives them.
    def next_case(self):
        raise RuntimeError("next_case is the peer's")

    def failed(self, code, message):
        raise RuntimeError("failed is the peer's")


set_hostile_impl_factory(Plugin)
