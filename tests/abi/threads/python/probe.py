"""The probe plug-in of the loaders' thread checks (../failures.c), written by
hand: contract probe.threads@1, whose function 0 fails with its string
argument as the exception's text, 1 answers that string, 2 fails with the
special case number k of failures.c."""
import ctypes

from guest.contracts import REGISTRATIONS
from quillmar_abi import StringView


def _text(args):
    sv = StringView.from_address(args)
    return ctypes.string_at(sv.ptr, sv.len).decode("utf-8") if sv.len else ""


def fail(_impl, args, _out, _arena, _alloc):
    raise RuntimeError(_text(args))


def echo(_impl, args, out, _arena, alloc):
    data = _text(args).encode("utf-8")
    at = alloc(len(data), 1)
    ctypes.memmove(at, data, len(data))
    result = StringView.from_address(out)
    result.ptr, result.len = at, len(data)


class Unprintable(Exception):
    def __str__(self):
        raise ValueError("no text")


SPECIALS = [
    lambda: ValueError("a\0b"),
    lambda: ValueError("a\ud800b"),
    lambda: SystemExit("bye"),
    KeyboardInterrupt,
    Unprintable,
]


def special(_impl, args, _out, _arena, _alloc):
    raise SPECIALS[ctypes.c_uint32.from_address(args).value]()


REGISTRATIONS.append({"contract": "probe.threads@1", "factory": lambda _host: object(),
                      "functions": [fail, echo, special], "plugin_name": "probe-threads"})
