"""Exercises the Python bindings generated from examples/api.toml against a
fake runtime built from ctypes callbacks.

    python3 behaviour.py GENERATED_DIR

Runs the host-side checks when GENERATED_DIR holds host/, the guest-side
checks when it holds guest/. The generated tree and the runtime stand-ins
(tests/compile/python/stubs) must be on PYTHONPATH. Exit status 0 when every
check passes.
"""
import ctypes
import pathlib
import struct
import sys

from quillmar_abi import (
    AbiError,
    AbiErrorCode,
    DispatchType,
    GuestContractHandle,
    GuestContractInstance,
    GuestContractInterface,
    HostApi,
    HostContractInstance,
    HostContractInterface,
    StringView,
    VmDispatch,
)

NATIVE_FN = ctypes.CFUNCTYPE(None, GuestContractInstance, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
HOST_NATIVE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
API_FIELDS = dict(HostApi._fields_)
IFACE_FIELDS = dict(HostContractInterface._fields_)
VM_CALL = dict(VmDispatch._fields_)["call"]


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def view_of(data: bytes, keep: list) -> StringView:
    buf = ctypes.create_string_buffer(data, len(data))
    keep.append(buf)
    return StringView(ptr=ctypes.addressof(buf), len=len(data))


def function_table(callbacks, keep: list) -> int:
    table = (ctypes.c_void_p * len(callbacks))(*[ctypes.cast(cb, ctypes.c_void_p).value for cb in callbacks])
    keep.extend(callbacks)
    keep.append(table)
    return ctypes.addressof(table)


class FakeHost:
    """A HostApi whose one guest contract is served by Python callbacks."""

    def __init__(self, with_counter: bool = True):
        self.keep = []
        self.events = []
        self.present = True
        self.revision = ctypes.c_uint64(7)
        self.interface = GuestContractInterface()
        self.api = HostApi()
        self._set("resolve_guest_contract", self._resolve)
        self._set("create_guest_instance", self._create)
        self._set("destroy_guest_instance", self._destroy)
        self._set("revision_counter", (lambda host: ctypes.addressof(self.revision)) if with_counter else (lambda host: None))
        self._set("free", lambda host, block, capacity, align: None)
        self.host = ctypes.addressof(self.api)

    def _set(self, name, fn):
        cb = API_FIELDS[name](fn)
        self.keep.append(cb)
        setattr(self.api, name, cb)

    def _resolve(self, host, handle):
        self.events.append(("resolve", handle))
        return ctypes.addressof(self.interface) if self.present else None

    def _create(self, host, interface, args, out):
        self.events.append(("create",))
        GuestContractInstance.from_address(out).data = 0x1000 + len(self.events)

    def _destroy(self, host, interface, instance):
        self.events.append(("destroy", instance.data))


class FakeRuntime:
    def __init__(self, host: FakeHost, found: bool = True):
        self.host = host.host
        self.found = found

    def find_guest_contract(self, contract_id, min_version):
        return GuestContractHandle(index=3 if self.found else 0xFFFFFFFF)


def host_side():
    from host.callers import ContractError, MathCalcContractCaller
    from host.types import CalcResult, MathCalcContractAddArgs, Operands

    fake = FakeHost()
    keep = []
    calls = []

    def add(inst, args, out, err):
        a = MathCalcContractAddArgs.from_address(args)
        calls.append(("add", inst.data))
        ctypes.c_int32.from_address(out).value = a.a + a.b

    def divide(inst, args, out, err):
        o = Operands.from_address(args)
        r = CalcResult.from_address(out)
        r.value = o.left / o.right
        r.status = 0

    reply = ctypes.create_string_buffer(b"described", 9)

    def describe(inst, args, out, err):
        sv = StringView.from_address(args)
        calls.append(("describe", ctypes.string_at(sv.ptr, sv.len)))
        res = StringView.from_address(out)
        res.ptr = ctypes.addressof(reply)
        res.len = 9

    def reset(inst, args, out, err):
        check(not args and not out, "reset passes null args and out")
        calls.append(("reset",))

    fns = [NATIVE_FN(f) for f in (add, divide, describe, reset)]
    fake.interface.dispatch_type = DispatchType.Native
    fake.interface.dispatch.native.function_count = 4
    fake.interface.dispatch.native.functions = function_table(fns, keep)

    check(MathCalcContractCaller.create(FakeRuntime(fake, found=False)) is None, "no provider gives None")
    caller = MathCalcContractCaller.create(FakeRuntime(fake))
    check(caller is not None and caller.is_valid() and bool(caller), "caller created")
    check(caller.add(2, 40) == 42, "native add: ints in, int out")
    check(calls[-1][1] != 0, "instance passed by value")
    check(caller.divide(Operands(left=9.0, right=3.0)).value == 3.0, "record argument and result")
    result = caller.describe("hi")
    check(calls[-1] == ("describe", b"hi"), "str argument passed as a StringView")
    check(result == "described", "StringView result copied out as str")
    # The contract's own reset() meets the caller's lifecycle reset(): the
    # contract function gets the escape.
    check(caller.reset_() is None and calls[-1] == ("reset",), "function without parameters or result")
    made = len(calls), sum(1 for e in fake.events if e[0] == "destroy")
    caller.reset()
    check((len(calls), sum(1 for e in fake.events if e[0] == "destroy")) == (made[0], made[1] + 1),
          "lifecycle reset renews the instance without calling the contract")

    # Too short a native table: the function is not available.
    fake.interface.dispatch.native.function_count = 1
    try:
        caller.divide(Operands(left=1.0, right=1.0))
        check(False, "missing function raises")
    except ContractError as e:
        check(e.code == AbiErrorCode.FunctionNotAvailable, "FunctionNotAvailable code")

    # VM dispatch: the arena goes only with variable-size results.
    arenas = []

    def vm_call(loader_data, instance, fn_id, args, out, arena, err):
        arenas.append((fn_id, arena))
        if fn_id == 0:
            a = MathCalcContractAddArgs.from_address(args)
            if a.a < 0:
                AbiError.from_address(err).code = 5
                return
            ctypes.c_int32.from_address(out).value = a.a * 100 + a.b
        elif fn_id == 2:
            res = StringView.from_address(out)
            res.ptr = ctypes.addressof(reply)
            res.len = 4

    vm = VM_CALL(vm_call)
    keep.append(vm)
    fake.interface.dispatch_type = DispatchType.VirtualMachine
    fake.interface.dispatch.vm.call = vm
    check(caller.add(1, 2) == 102, "VM add")
    check(caller.describe("x") == "desc", "VM describe")
    check(arenas[0] == (0, None) and arenas[1][0] == 2 and arenas[1][1], "arena only for variable-size results")
    try:
        caller.add(-1, 0)
        check(False, "error code raises")
    except ContractError as e:
        check(e.code == 5 and "code 5" in str(e), "ContractError carries the code")

    # A reload re-resolves by handle and creates a fresh instance.
    resolves = sum(1 for e in fake.events if e[0] == "resolve")
    fake.revision.value += 1
    check(caller.add(0, 1) == 1, "call after reload")
    check(sum(1 for e in fake.events if e[0] == "resolve") == resolves + 1, "re-resolved after reload")
    # An unload leaves the handle unresolvable.
    fake.present = False
    fake.revision.value += 1
    try:
        caller.add(0, 1)
        check(False, "call after unload raises")
    except ContractError as e:
        check(e.code == AbiErrorCode.NotFound, "NotFound after unload")
    fake.present = True

    # Teardown destroys the instance of a current caller.
    current = MathCalcContractCaller.create(FakeRuntime(fake))
    before = len([e for e in fake.events if e[0] == "destroy"])
    del current
    check(len([e for e in fake.events if e[0] == "destroy"]) == before + 1, "__del__ destroys the instance")

    # A runtime without a revision counter still gives a working caller.
    plain = FakeHost(with_counter=False)
    plain.interface.dispatch_type = DispatchType.Native
    plain.interface.dispatch.native.function_count = 4
    plain.interface.dispatch.native.functions = fake.interface.dispatch.native.functions
    no_counter = MathCalcContractCaller.create(FakeRuntime(plain))
    check(no_counter is not None and no_counter.add(3, 4) == 7, "caller without revision counter")

    host_factories()
    print("host-side behaviour: ok")


def host_factories():
    from host.contracts import HOSTLOGGER_CONTRACT_ID, HostLogger
    from host.interface_factories import _HostLoggerLogArgs, create_host_logger_interface
    from host.types import LogLevel

    class Logger(HostLogger):
        def __init__(self):
            self.lines = []

        def log(self, level, message):
            if message == "boom":
                raise ValueError(message)
            self.lines.append((level, message))

        def is_enabled(self, level):
            return level == LogLevel.ERROR

    class BridgeLib:
        quillmar_python_host_create_instance = IFACE_FIELDS["create_instance"](lambda iface, args, out: None)
        quillmar_python_host_destroy_instance = IFACE_FIELDS["destroy_instance"](lambda iface, instance: None)
        quillmar_python_host_vm_dispatch = VM_CALL(lambda *args: None)

    impl = Logger()
    iface = create_host_logger_interface(impl, BridgeLib())
    bridge = iface._keepalive[0]
    check(iface.contract_id == HOSTLOGGER_CONTRACT_ID and iface.singleton, "interface identity")
    check(iface.user_data == ctypes.addressof(bridge) == iface.dispatch.vm.loader_data.data, "bridge anchored")
    check(iface.dispatch_type == DispatchType.VirtualMachine, "VM dispatch")

    level = ctypes.c_uint32(int(LogLevel.ERROR))
    out = ctypes.c_bool(False)
    rc = bridge.callback(1, ctypes.addressof(level), ctypes.addressof(out))
    check(rc == AbiErrorCode.Ok and out.value, "scalar result through the dispatcher")

    keep = []
    packed = _HostLoggerLogArgs(level=int(LogLevel.INFO), message=view_of("héllo".encode(), keep))
    check(bridge.callback(0, ctypes.addressof(packed), 0) == AbiErrorCode.Ok, "packed arguments")
    check(impl.lines == [(LogLevel.INFO, "héllo")], "enum and string unpacked")
    check(bridge.callback(9, 0, 0) == AbiErrorCode.FunctionNotAvailable, "unknown function id")
    boom = _HostLoggerLogArgs(level=1, message=view_of(b"boom", keep))
    check(bridge.callback(0, ctypes.addressof(boom), 0) == AbiErrorCode.Panic, "exception becomes Panic")


def guest_side():
    import guest.contracts as contracts
    from guest.host_contracts import HostLoggerContract
    from guest.types import CalcResult, LogLevel, Operands

    regs, err = contracts.quillmar_init(0, 0)
    check(regs == [] and err.code == AbiErrorCode.Generic, "unset factory fails init")

    class Impl(contracts.MathCalcGuestContract):
        def add(self, a, b):
            return a + b

        def divide(self, operands):
            return CalcResult(value=operands.left / operands.right, status=0)

        def describe(self, name):
            return "hello " + name

        def reset(self):
            self.was_reset = True

    contracts.set_MATH_CALC_factory(lambda host: Impl())
    regs, err = contracts.quillmar_init(0, 0)
    check(err.code == AbiErrorCode.Ok and len(regs) == 1, "init registers the contract")
    reg = regs[0]
    check(reg["contract"] == "math.calc@1" and reg["plugin_name"] == "math.calc", "registration texts")
    add, divide, describe, reset = reg["functions"]
    impl = reg["factory"](0)

    keep = []
    args = ctypes.create_string_buffer(struct.pack("<ii", 20, 22), 8)
    out = ctypes.c_int32()
    add(impl, ctypes.addressof(args), ctypes.addressof(out), 0, None)
    check(out.value == 42, "packed scalar arguments and result")

    ops = Operands(left=1.0, right=4.0)
    res = CalcResult()
    divide(impl, ctypes.addressof(ops), ctypes.addressof(res), 0, None)
    check(res.value == 0.25, "record argument and result")

    arena = ctypes.create_string_buffer(64)
    name = view_of(b"bob", keep)
    out_view = StringView()
    describe(impl, ctypes.addressof(name), ctypes.addressof(out_view), 0, lambda size, align: ctypes.addressof(arena))
    check(ctypes.string_at(out_view.ptr, out_view.len) == b"hello bob", "StringView through the arena")

    reset(impl, 0, 0, 0, None)
    check(impl.was_reset, "no-argument wrapper")
    try:
        add(impl, 0, ctypes.addressof(out), 0, None)
        check(False, "null args raise")
    except RuntimeError:
        pass

    # Host-contract callers over a native function table.
    seen = []

    def log(data, args, out, err):
        class Pack(ctypes.Structure):
            _fields_ = [("level", ctypes.c_uint32), ("message", StringView)]
        p = Pack.from_address(args)
        seen.append((data, p.level, ctypes.string_at(p.message.ptr, p.message.len)))

    def is_enabled(data, args, out, err):
        level = ctypes.c_uint32.from_address(args).value
        if level == 0:
            AbiError.from_address(err).code = 1
            return
        ctypes.c_bool.from_address(out).value = level == 2

    iface = HostContractInterface()
    iface.dispatch_type = DispatchType.Native
    iface.dispatch.native.function_count = 2
    iface.dispatch.native.functions = function_table([HOST_NATIVE_FN(log), HOST_NATIVE_FN(is_enabled)], keep)
    logger = HostLoggerContract(ctypes.addressof(iface), HostContractInstance(data=1234))
    check(logger.is_valid(), "host caller valid")
    check(logger.log(LogLevel.INFO, "hi there") is None and seen == [(1234, 4, b"hi there")], "host log call")
    check(logger.is_enabled(LogLevel.WARN) is True, "host scalar result")
    check(logger.is_enabled(0) is None, "error code gives None")
    iface.dispatch.native.function_count = 1
    check(logger.is_enabled(LogLevel.WARN) is None, "missing function gives None")
    check(HostLoggerContract(0, HostContractInstance()).is_enabled(LogLevel.WARN) is None, "no interface gives None")
    check(HostLoggerContract.from_host(0) is None, "null host gives None")
    print("guest-side behaviour: ok")


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    ran = False
    if (root / "host").is_dir():
        host_side()
        ran = True
    if (root / "guest").is_dir():
        guest_side()
        ran = True
    return 0 if ran else 1


if __name__ == "__main__":
    sys.exit(main())
