"""The calculator plug-in of examples/bundle.toml in Python: the module that
a bundle's `file` names (loader "python"), beside the generated package
`guest`, which it imports as a top-level package."""
from guest.contracts import CALCULATORMathCalcPlugin, set_calculator_factory
from guest.host_contracts import HostLoggerContract
from guest.types import CalcResult, LogLevel, Operands, Status


class Calculator(CALCULATORMathCalcPlugin):
    def __init__(self, host_ptr: int) -> None:
        # A host-contract caller may be kept: Python has no Send/Sync rule.
        self.logger = HostLoggerContract.from_host(host_ptr)

    def add(self, a: int, b: int) -> int:
        return a + b

    def divide(self, operands: Operands) -> CalcResult:
        if operands.right == 0.0:
            if self.logger is not None:
                self.logger.log(LogLevel.WARN, "divide by zero")
                # A failed host call answers None, is logged through the host
                # and leaves its code and message here.
                if self.logger.last_error is not None:
                    raise RuntimeError(f"the host's logger failed: {self.logger.last_error!r}")
            return CalcResult(value=0.0, status=Status.DIVIDE_BY_ZERO)
        return CalcResult(value=operands.left / operands.right, status=Status.OK)

    def describe(self, name: str) -> str:
        if not name:
            raise ValueError("no name")  # the host sees the call fail (Panic)
        return "calculator for " + name

    def reset(self) -> None:
        pass


# Once, at import: the loader calls the factory with the HostApi address once
# per instance.
set_calculator_factory(Calculator)
