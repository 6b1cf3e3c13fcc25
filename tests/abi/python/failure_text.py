"""The message that the Python loader stand-in (loader.py) sends with a
failed call, as the guide promises it: the exception's type and str(e),
UTF-8 with a lone surrogate as U+FFFD, at most 65,536 bytes in all (a longer
text is cut at a character and ends with " [cut]", counted in the limit);
the type alone for an empty text; a fixed text in place of one that str(e)
cannot give.

    python3 failure_text.py
"""
import pathlib
import sys

here = pathlib.Path(__file__).resolve().parent
sys.path[:0] = [str(here), str(here.parent.parent / "compile" / "python" / "stubs")]

from loader import failure_text  # noqa: E402 - after the path it needs


class Unreadable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


class NotText(Exception):
    def __str__(self):
        return 5  # str() refuses it with TypeError


UNREAD = b"<the exception's text cannot be read>"
CASES = [
    (ValueError("no name"), b"ValueError: no name"),
    (ValueError(), b"ValueError"),
    (ValueError(""), b"ValueError"),
    (Unreadable(), b"Unreadable: " + UNREAD),
    (NotText(), b"NotText: " + UNREAD),
    (ValueError("a\ud800b"), "ValueError: a\ufffdb".encode()),
    # 65,536 bytes exactly stay whole; one more is cut to 65,530 and " [cut]".
    (ValueError("x" * 65524), b"ValueError: " + b"x" * 65524),
    (ValueError("x" * 65525), b"ValueError: " + b"x" * 65518 + b" [cut]"),
    # A cut inside a two-byte character drops the whole character.
    (ValueError("x" + "\u00e9" * 40000), b"ValueError: x" + "\u00e9".encode() * 32758 + b" [cut]"),
]


def main() -> int:
    wrong = 0
    for exception, want in CASES:
        got = failure_text(exception)
        if got != want:
            wrong += 1
            print(f"FAILED: {type(exception).__name__}: got {got[:60]!r}... ({len(got)} bytes), "
                  f"want {want[:60]!r}... ({len(want)} bytes)", file=sys.stderr)
    if wrong:
        return 1
    print(f"failure texts: {len(CASES)} ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
