"""A host application's own module over the generated host side of
tests/fixtures/schema/full, type-checked with mypy and pyright as a user's
project would be: it handles ContractError by its code, raises one of its
own, reads the plug-in's message on one, makes a caller from a runtime's
handle, and reads enum members and records as the stubs declare them."""
from __future__ import annotations

from quillmar_abi import GuestContractHandle

from host.callers import CALL_ARENA_BUF_LEN, ContractError, MathCalcContractCaller
from host.types import Access, Color, Point, Shape


def caller_from_handle(handle: GuestContractHandle, host: int) -> MathCalcContractCaller:
    # The constructor takes the handle the runtime's find_guest_contract gave.
    return MathCalcContractCaller(handle, host)


def negate_or_code(caller: MathCalcContractCaller, value: int) -> int:
    try:
        return caller.negate(value)
    except ContractError as e:
        print(e.plugin_message)
        return e.code


def refuse(reason: str) -> None:
    raise ContractError(reason, code=2)


def refuse_generic(reason: str) -> ContractError:
    return ContractError(reason)


def flags() -> int:
    both: Access = Access.READ | Access.WRITE
    return int(both) + Access.ALL.value + Color.BLUE.value + CALL_ARENA_BUF_LEN


def origin_x(shape: Shape) -> float:
    point: Point = shape.origin
    return point.x + Point(x=1.0, y=2.0).y
