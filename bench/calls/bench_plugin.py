"""The benchmark's plug-in in Python, imported by the Python loader stand-in
(tests/abi/python/loader.py) before the guest's quillmar_init."""
from guest.contracts import BENCH_CALLS_IMPLBenchCallsPlugin, set_bench_calls_impl_factory


class Calls(BENCH_CALLS_IMPLBenchCallsPlugin):
    def add(self, a: int, b: int) -> int:
        return a + b

    def echo(self, text: str) -> str:
        return text

    def noop(self) -> None:
        pass


set_bench_calls_impl_factory(lambda host_ptr: Calls())
