"""The Python host of the call-cost benchmark (bench/calls/run.sh): times
each function of bench.calls through the generated caller and as a raw call
of the same function-table entry, in alternating batches, and prints
"sample FUNCTION GEN_NS RAW_NS" per function and pair of batches.

    python3 bench_host.py LIBQRT.so PLUGIN.so TARGET_MS ROUNDS

The generated host side and the runtime module stand-in come from PYTHONPATH.
"""
import ctypes
import sys
import time

from quillmar_abi import AbiError, GuestContractHandle, GuestContractInstance, GuestContractInterface, HostApi, StringView

from host.callers import BENCH_CALLS_CONTRACT_ID, BenchCallsContractCaller
from host.types import BenchCallsContractAddArgs

ENTRY = ctypes.CFUNCTYPE(None, GuestContractInstance, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)


class Runtime:
    """The stand-in as the generated caller wants a runtime."""

    def __init__(self, path):
        lib = self.lib = ctypes.CDLL(path)
        p = ctypes.c_void_p
        for name, res, args in [("qrt_new", p, []), ("qrt_host_api", p, [p]), ("qrt_load", ctypes.c_int, [p, ctypes.c_char_p]),
                                ("qrt_unload", ctypes.c_int, [p]), ("qrt_find", ctypes.c_uint32, [p, ctypes.c_uint64, ctypes.c_uint32]),
                                ("qrt_finish", ctypes.c_size_t, [p])]:
            fn = getattr(lib, name)
            fn.restype, fn.argtypes = res, args
        self.rt = lib.qrt_new()
        self.host = lib.qrt_host_api(self.rt)

    def find_guest_contract(self, contract_id, min_version):
        return GuestContractHandle(index=self.lib.qrt_find(self.rt, contract_id, min_version))


def fail(what):
    print("FAILED: bench host (Python): " + what, file=sys.stderr)
    sys.exit(1)


def per_call(n, f):
    # This thread's CPU time: on a shared machine the time the thread waits
    # for a core is not the call's.
    start = time.thread_time_ns()
    f(n)
    return (time.thread_time_ns() - start) / n
# Each round is this many pairs of short batches, generated and raw in turn,
# each pair one sample: a stretch of a busy machine's noise spoils one pair and
# falls on both of its batches alike.
SLICES = 16


def calibrate(target_ms, f):
    n = 16
    while per_call(n, f) * n * SLICES < target_ms * 1e6 and n < 1 << 30:
        n *= 2
    return n


def measure(name, target_ms, rounds, gen, raw):
    n = calibrate(target_ms, gen)
    # Round -1 warms both paths up and is not reported.
    for round_ in range(-1, rounds):
        for slice_ in range(SLICES):
            if (round_ + slice_) % 2 == 0:
                g = per_call(n, gen)
                r = per_call(n, raw)
            else:
                r = per_call(n, raw)
                g = per_call(n, gen)
            if round_ >= 0:
                print(f"sample {name} {g:.3f} {r:.3f}", flush=True)


def main(argv):
    if len(argv) != 5:
        print("usage: bench_host.py LIBQRT.so PLUGIN.so TARGET_MS ROUNDS", file=sys.stderr)
        return 2
    target_ms, rounds = float(argv[3]), int(argv[4])
    rt = Runtime(argv[1])
    if rt.lib.qrt_load(rt.rt, argv[2].encode()) != 0:
        fail("the plug-in does not load")
    caller = BenchCallsContractCaller.create(rt, 1)
    if caller is None:
        fail("no caller for bench.calls")
    text = "sixteen bytes ok"
    if caller.add(2, 3) != 5 or caller.echo(text) != text:
        fail("add or echo answers wrongly")

    # The raw call: the entry's function object, the instance, the argument
    # records, the result slots and the error made once, and their addresses
    # taken once.
    api = ctypes.cast(rt.host, ctypes.POINTER(HostApi)).contents
    handle = rt.find_guest_contract(BENCH_CALLS_CONTRACT_ID, 1)
    iface_addr = api.resolve_guest_contract(rt.host, handle)
    iface = GuestContractInterface.from_address(iface_addr)
    if iface.dispatch_type != 0:
        fail("the plug-in is not native")
    instance = GuestContractInstance()
    api.create_guest_instance(rt.host, iface_addr, None, ctypes.byref(instance))
    table = ctypes.cast(iface.dispatch.native.functions, ctypes.POINTER(ctypes.c_void_p))
    add_fn, echo_fn, noop_fn = (ENTRY(table[i]) for i in range(3))
    add_args = BenchCallsContractAddArgs()
    add_out = ctypes.c_int32()
    text_bytes = text.encode()
    echo_args = StringView(ptr=ctypes.cast(ctypes.c_char_p(text_bytes), ctypes.c_void_p), len=len(text_bytes))
    echo_out = StringView()
    err = AbiError()
    add_args_p, add_out_p = ctypes.addressof(add_args), ctypes.addressof(add_out)
    echo_args_p, echo_out_p = ctypes.addressof(echo_args), ctypes.addressof(echo_out)
    err_p = ctypes.addressof(err)

    def gen_add(n):
        add = caller.add
        for i in range(n):
            add(i & 1023, 1)

    def raw_add(n):
        for i in range(n):
            add_args.a = i & 1023
            add_args.b = 1
            add_fn(instance, add_args_p, add_out_p, err_p)
            if err.code:
                fail("raw add")
            _ = add_out.value

    def gen_echo(n):
        echo = caller.echo
        for _ in range(n):
            echo(text)

    def raw_echo(n):
        for _ in range(n):
            echo_fn(instance, echo_args_p, echo_out_p, err_p)
            if err.code:
                fail("raw echo")
            _ = echo_out.len

    def gen_noop(n):
        noop = caller.noop
        for _ in range(n):
            noop()

    def raw_noop(n):
        for _ in range(n):
            noop_fn(instance, None, None, err_p)
            if err.code:
                fail("raw noop")

    measure("add", target_ms, rounds, gen_add, raw_add)
    measure("echo", target_ms, rounds, gen_echo, raw_echo)
    measure("noop", target_ms, rounds, gen_noop, raw_noop)
    api.destroy_guest_instance(rt.host, iface_addr, instance)
    del caller
    if rt.lib.qrt_unload(rt.rt) != 0:
        fail("the plug-in does not unload")
    return 0 if rt.lib.qrt_finish(rt.rt) == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
