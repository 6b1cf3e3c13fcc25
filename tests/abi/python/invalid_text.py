"""The invalid-text round of the every-type run (tests/abi/every_type.md), as
tests/abi/cpp/invalid_text.hpp has it: the texts a C++ side sends (four that
are not UTF-8, then one that is), each with its invalid sequences replaced by
U+FFFD, and the letters that say what a receiver did (F the call failed, B
the bytes arrived unchanged, R replaced, X anything else)."""
import os

SENT = [b"ab\xE2\x82", b"a\x80b", b"a\xED\xA0\x80b", b"a\xC0\x80b", "n\0l é 😀".encode()]
REPLACED = [b"ab\xEF\xBF\xBD", b"a\xEF\xBF\xBDb", b"a" + b"\xEF\xBF\xBD" * 3 + b"b", b"a" + b"\xEF\xBF\xBD" * 2 + b"b",
            SENT[4]]


def request(k):
    """The text that asks a C++ side for SENT[k]."""
    return "invalid:%d" % k


def outcome(k, got):
    """The letter of what arrived of text k: None for a failed call, else
    its bytes (or its str, taken as its UTF-8)."""
    if got is None:
        return "F"
    if isinstance(got, str):
        got = got.encode("utf-8", "surrogatepass")
    return "B" if got == SENT[k] else "R" if got == REPLACED[k] else "X"


def code(letters):
    """The letters as the number that crosses as a double (base 4)."""
    return float(sum("FBRX".index(c) * 4 ** k for k, c in enumerate(letters)))


def expected(variable, at):
    """The letters a receiver of the kind that the table row in the
    environment gives for case `at` must show, or None without the row."""
    row = os.environ.get(variable)
    return None if row is None else row[at] * (len(SENT) - 1) + "B"
