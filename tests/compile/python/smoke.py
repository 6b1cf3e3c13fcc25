"""A joined round trip over any schema, such as a random one: the generated
host side of an api.toml calls the generated guest side of a bundle.toml (or
of the same api.toml) through the fake runtime of roundtrip.py.

    python3 smoke.py HOST_TREE GUEST_TREE

Every interface is implemented generically: the generated classes are found
by introspection and each method returns the default value of its annotated
return type. After the plug-in's quillmar_init, every function of every
registered plug-in contract is called through the host callers, through the
VM entry with the caller's arena and through the native function table, for
each registration in turn; every function of every host contract through the
plug-in's host-contract callers, with the host side registered natively and
through the generated interface factory (the loader's VM trampoline); and
every function of every peer the bundle provides through its peer callers,
on both dispatch paths. A call fails when it raises, when a runtime entry
reports an error, when it does not reach the implementation exactly once or
when its result does not have the annotated type. Exit status 0 when every
call passes, 1 otherwise, 77 without a C compiler.
"""
import ctypes
import enum
import importlib
import inspect
import pathlib
import sys
import tempfile
import traceback
import types
import typing

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import roundtrip  # noqa: E402  (the fake runtime; needs the path above)
from quillmar_abi import AbiError, AbiErrorCode, DispatchType, HostContractInterface  # noqa: E402

HOST_NATIVE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
# The methods of each kind of generated caller that belong to its own life
# cycle, not to a contract: a contract function of one of these names is
# renamed in that kind of caller only (a plug-in contract's `reset` is
# `reset_` in the host callers and `reset` in the peer callers), so every
# other method is a function of the schema and is called.
HOST_CALLER_OWN = {"__init__", "__del__", "__bool__", "create", "is_valid", "reset", "_live_revision", "_revalidate"}
PEER_OWN = {"__init__", "__del__", "resolve", "is_valid", "_live_revision", "_revalidate"}
HOST_CONTRACT_CALLER_OWN = {"__init__", "from_host", "is_valid"}

failures = []
reached = 0  # calls that arrived at an implementation


def fail(what):
    failures.append(what)


def optional_module(name):
    try:
        return importlib.import_module(name)
    except ModuleNotFoundError as e:
        if e.name != name:
            raise
        return None


def non_none(annotation):
    """The types an annotation allows besides None."""
    if typing.get_origin(annotation) in (typing.Union, types.UnionType):
        return [a for a in typing.get_args(annotation) if a is not type(None)]
    return [] if annotation in (None, type(None)) else [annotation]


def default_of(annotation):
    kinds = non_none(annotation)
    if not kinds:
        return None
    kind = kinds[0]
    if isinstance(kind, type) and issubclass(kind, enum.Flag):
        return kind(0)
    if isinstance(kind, type) and issubclass(kind, enum.Enum):
        members = list(kind)
        return members[0] if members else 0  # an enum without variants has no value
    if isinstance(kind, type) and issubclass(kind, ctypes._SimpleCData):
        return kind().value or 0
    if isinstance(kind, type):
        return kind()  # int, float, bool, str, bytes and the record classes
    raise TypeError(f"no default for the annotation {annotation!r}")


def methods(cls, own=frozenset()):
    """The contract methods a generated class defines, in declaration order,
    without the class's own methods `own`."""
    return [(name, fn) for name, fn in vars(cls).items() if inspect.isfunction(fn) and name not in own]


def implement(cls):
    """A subclass of a generated abstract class whose methods count the call
    and return the default of their annotated result."""
    namespace = {}
    for name, fn in methods(cls):
        result = typing.get_type_hints(fn).get("return")

        def method(self, *args, _result=result):
            global reached
            reached += 1
            return default_of(_result)
        namespace[name] = method
    return type("Smoke" + cls.__name__, (cls,), namespace)


def call_all(target, how, own, functions):
    """Calls every contract method of a generated caller (its methods but
    `own`) with default arguments; each call must reach the implementation
    once and return its annotated type, and the caller must have one method
    for each of the contract's `functions`."""
    calls = 0
    found = methods(type(target), own)
    if len(found) != functions:
        fail(f"{how}: {type(target).__name__} has {len(found)} contract methods for {functions} functions")
    for name, fn in found:
        hints = typing.get_type_hints(fn)
        params = list(inspect.signature(fn).parameters)[1:]
        where = f"{how}: {type(target).__name__}.{name}"
        before = reached
        try:
            result = getattr(target, name)(*[default_of(hints.get(p)) for p in params])
        except Exception:
            fail(f"{where} raised:\n{traceback.format_exc()}")
            continue
        calls += 1
        if reached != before + 1:
            fail(f"{where} reached the implementation {reached - before} times")
        allowed = non_none(hints.get("return"))
        if allowed and not isinstance(result, tuple(a for a in allowed if isinstance(a, type))):
            fail(f"{where} returned {result!r}, not {hints.get('return')!r}")
        if not allowed and result is not None:
            fail(f"{where} returned {result!r} without a result type")
    return calls


class SmokeRuntime(roundtrip.FakeRuntime):
    """The fake runtime, reporting what a plug-in raises and serving one
    chosen registration where several provide the same contract."""

    def __init__(self, lib):
        super().__init__(lib)
        self.preferred = None
        self.found = set()  # slots handed out
        self.peers = 0  # peers resolved
        self.host_functions = {}  # host contract id -> number of functions

    def _find(self, host, contract_id, min_version):
        if self.preferred is not None and self.slots[self.preferred][0] == contract_id:
            found = self.preferred
        else:
            found = super()._find(host, contract_id, min_version)
        self.found.add(found)
        return found

    def _invoke(self, reg, fn_id, token, args, out, arena, err):
        error = AbiError.from_address(err)
        try:
            reg["functions"][fn_id](self.instances[token], args or 0, out or 0, arena or 0, self.allocator(arena))
            error.code = AbiErrorCode.Ok
        except Exception:
            fail(f"{reg['contract']} function {fn_id} raised inside the plug-in:\n{traceback.format_exc()}")
            error.code = AbiErrorCode.Panic


def register_host_contracts(rt):
    """Implements every host contract, registers it through its generated
    factory (VM dispatch) and returns the records with a native twin each;
    `rt.host_functions` maps each contract id to its number of functions."""
    factories = optional_module("host.interface_factories")
    if factories is None:
        return []
    pairs = []
    for name, create in vars(factories).items():
        if not (inspect.isfunction(create) and name.startswith("create_") and create.__module__ == factories.__name__):
            continue
        impl = implement(typing.get_type_hints(create)["impl"])()
        vm = create(impl, rt.lib)
        bridge = factories._QuillmarPythonHostDispatchBridge.from_address(vm.user_data)
        count = len(methods(type(impl).__mro__[1]))
        rt.host_functions[vm.contract_id] = count

        def native_fn(i, bridge=bridge, name=name):
            def call(data, args, out, err):
                code = bridge.callback(i, args or 0, out or 0)
                if code != AbiErrorCode.Ok:
                    fail(f"native: the host dispatcher of {name} returned {code} for function {i}")
                AbiError.from_address(err).code = code
            return HOST_NATIVE_FN(call)
        fns = [native_fn(i) for i in range(count)]
        table = (ctypes.c_void_p * max(count, 1))(*[ctypes.cast(f, ctypes.c_void_p).value for f in fns])
        native = HostContractInterface()
        ctypes.pointer(native)[0] = vm
        native.dispatch_type = DispatchType.Native
        native.dispatch.native.function_count = count
        native.dispatch.native.functions = ctypes.addressof(table)
        rt.keep.extend([fns, table, native, vm])
        pairs.append((vm, native))
    return pairs


def registered_functions(rt, caller):
    """The number of functions of the registration a plug-in contract caller
    or peer resolved."""
    return len(rt.slots[caller._handle.index][1]["functions"])


def guest_side(rt, how):
    """Host contracts through the plug-in's callers, then its peers: the
    number of calls of each."""
    calls = peer_calls = 0
    host_contracts = optional_module("guest.host_contracts")
    if host_contracts is not None:
        for cls in vars(host_contracts).values():
            if inspect.isclass(cls) and cls.__module__ == host_contracts.__name__ and hasattr(cls, "from_host"):
                caller = cls.from_host(rt.host)
                if caller is None or not caller.is_valid():
                    fail(f"{how}: {cls.__name__}.from_host found nothing")
                    continue
                failed = rt.lib.roundtrip_failed_host_calls()
                contract_id = HostContractInterface.from_address(caller._interface).contract_id
                calls += call_all(caller, how, HOST_CONTRACT_CALLER_OWN, rt.host_functions[contract_id])
                if rt.lib.roundtrip_failed_host_calls() != failed:
                    fail(f"{how}: the host dispatcher of {cls.__name__} reported an error")
    peers = optional_module("guest.peer_callers")
    if peers is not None:
        for cls in vars(peers).values():
            if inspect.isclass(cls) and cls.__module__ == peers.__name__ and hasattr(cls, "resolve"):
                peer = cls.resolve(rt.host)
                if peer is None:
                    continue  # a peer this bundle does not provide
                rt.peers += 1
                peer_calls += call_all(peer, how + " peer", PEER_OWN, registered_functions(rt, peer))
                del peer
    return calls, peer_calls


def main() -> int:
    contracts = importlib.import_module("guest.contracts")
    callers = importlib.import_module("host.callers")
    with tempfile.TemporaryDirectory() as tmp:
        lib = roundtrip.build_loader(tmp)
        lib.roundtrip_failed_host_calls.restype = ctypes.c_uint
        rt = SmokeRuntime(lib)
        host_pairs = register_host_contracts(rt)

        setters = [fn for name, fn in vars(contracts).items()
                   if inspect.isfunction(fn) and name.startswith("set_") and name.endswith("_factory")]
        for setter in setters:
            plugin = typing.get_args(typing.get_type_hints(setter)["factory"])[1]
            setter(lambda host_ptr, cls=implement(plugin): cls())
        regs, err = contracts.quillmar_init(rt.host, 0)
        if err.code != AbiErrorCode.Ok:
            fail(f"quillmar_init returned {err.code}")
        if len(regs) != len(setters):
            fail(f"quillmar_init registered {len(regs)} contracts for {len(setters)} factories")
        for reg in regs:
            rt.load(reg, native=False)

        caller_classes = [cls for cls in vars(callers).values()
                          if inspect.isclass(cls) and cls.__module__ == callers.__name__ and hasattr(cls, "create")]
        host_calls = 0
        for native in (False, True):
            rt.reload(native)
            how = "native" if native else "vm"
            for index in range(len(rt.slots)):
                rt.preferred = index
                for cls in caller_classes:
                    caller = cls.create(rt)
                    if caller is None:
                        continue  # a contract no registration provides
                    host_calls += call_all(caller, how, HOST_CALLER_OWN, registered_functions(rt, caller))
                    del caller
            rt.preferred = None
        for index, slot in enumerate(rt.slots):
            if index not in rt.found:
                fail(f"no host caller reached the registration of {slot[1]['contract']}")

        for vm, native in host_pairs:
            rt.host_interfaces[native.contract_id] = native
        native_host, native_peer = guest_side(rt, "native")
        for vm, native in host_pairs:
            rt.host_interfaces[vm.contract_id] = vm
        rt.reload(native=False)
        vm_host, vm_peer = guest_side(rt, "vm")
        host_contract_calls, peer_calls = native_host + vm_host, native_peer + vm_peer
        guest_calls = host_contract_calls + peer_calls

        if sorted(rt.freed) != sorted((block, capacity, ctypes.sizeof(ctypes.c_void_p))
                                      for block, capacity in rt.blocks):
            fail("overflow blocks left after the callers were dropped")
        for addr in rt.fallback:
            roundtrip.libc.free(addr)

    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    print(f"smoke: {len(regs)} registrations, {len(caller_classes)} caller classes, {host_calls} host calls, "
          f"{len(host_pairs)} host contracts, {rt.peers} peers resolved, {guest_calls} calls from the plug-in, "
          f"{reached} reached an implementation")
    # The line the random-schema harness adds up over its seeds.
    print(f"calls: plugin={host_calls} host={host_contract_calls} peer={peer_calls}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
