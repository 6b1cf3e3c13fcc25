"""A host application's own module over the generated host side of
tests/fixtures/schema/full, type-checked with mypy and pyright as a user's
project would be: it handles ContractError by its code, raises one of its
own, and reads enum members and records as the stubs declare them."""
from __future__ import annotations

from host.callers import CALL_ARENA_BUF_LEN, ContractError, MathCalcContractCaller
from host.types import Access, Color, Point, Shape


def negate_or_code(caller: MathCalcContractCaller, value: int) -> int:
    try:
        return caller.negate(value)
    except ContractError as e:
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
