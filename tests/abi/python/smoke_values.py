"""The values of the smoke round trip in Python, the same as the C++ side's
(tests/compile/cpp/smoke/smoke.hpp), so that a Python side meets a side of
any language: argument k of a call and the result of function k are
make(type, k), a number k + 1 (a pointer too: the Python bindings give it as
`int`), a bool that alternates, "smoke" for a string and 1, 2, 3 for bytes,
the first variant of an enum (a bit set's value k + 1; an enum without
variants 0) and a record, which is not compared: as constructed, but for its
enums once a side has named its schema (use_schema), each set (at any depth)
as argument 0 of its type would be. The generated classes are found by
introspection, with the helpers of the Python joined smoke
(tests/compile/python/smoke.py).
"""
import ctypes
import enum
import inspect
import os
import re
import sys
import traceback
import typing

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "compile", "python"))
from smoke import methods, non_none, optional_module  # noqa: E402,F401  (re-exported)

TEXT = "smoke"
BYTES = bytes([1, 2, 3])

# What use_schema learnt: the schema (tests/abi/schema_types.py) and the
# generated classes of its records and enums, both ways.
_api = None
_class_of = {}
_name_of = {}


def use_schema(api, types_module):
    """Sets the enums of every record that make() returns from now on, which
    takes the schema: the generated record keeps an enum field as a plain
    integer. A declared name stays as it is in `types_module` unless the
    bindings had to escape it; then it has trailing "_" added, one declared
    name after the other in sorted order, until it names no declaration and
    no earlier escape."""
    global _api
    classes = {name: c for name, c in vars(types_module).items()
               if inspect.isclass(c) and c.__module__ == types_module.__name__}
    declared = set(api.records) | set(api.enums)

    def fits(name, cls):
        # A record's class has its fields, each named as declared or escaped
        # the same way (an argument class of a contract function may have
        # taken the record's own name).
        if name in api.enums:
            return issubclass(cls, int)
        if not issubclass(cls, ctypes.Structure) or len(cls._fields_) != len(api.records[name]):
            return False
        return all(g.startswith(f) and g[len(f):] == "_" * (len(g) - len(f))
                   for (g, *_), (f, _) in zip(cls._fields_, api.records[name]))

    used = set()
    for name in sorted(declared):
        escaped = name
        if not (name in classes and fits(name, classes[name])):
            escaped += "_"
            while escaped in declared or escaped in used or not (escaped in classes and fits(name, classes[escaped])):
                escaped += "_"
                if len(escaped) > len(name) + 8:
                    raise LookupError("no generated class for %s in %s" % (name, types_module.__name__))
            used.add(escaped)
        _class_of[name] = classes[escaped]
        _name_of[classes[escaped]] = name
    _api = api


def _fill(value, name):
    """`value`, a record `name`, with every enum in it set by make(..., 0)."""
    for (field, *_), (_, text) in zip(type(value)._fields_, _api.records[name]):
        kind = _api.resolve(text)
        if kind.startswith("enum:"):
            setattr(value, field, int(make(_class_of[kind[len("enum:"):]], 0)))
        elif kind.startswith("record:"):
            _fill(getattr(value, field), kind[len("record:"):])  # a view of the field, set in place
    return value


def make(annotation, k):
    kinds = non_none(annotation)
    if not kinds:
        return None
    kind = kinds[0]
    if kind is bool:
        return k % 2 == 0
    if kind is str:
        return TEXT
    if kind is bytes:
        return BYTES
    if isinstance(kind, type) and issubclass(kind, enum.IntFlag):
        return kind(k + 1)
    if isinstance(kind, type) and issubclass(kind, enum.Enum):
        return next(iter(kind))
    if kind is int or kind is float:
        return kind(k + 1)
    if isinstance(kind, type) and issubclass(kind, int):
        # An enum without variants: 0, unless it is a bit set (its generated
        # class is a plain int then, so only the schema tells), whose value
        # is k + 1 as on every side.
        if _api is not None and _api.enums.get(_name_of.get(kind), {}).get("bitflag"):
            return kind(k + 1)
        return kind(0)
    if isinstance(kind, type):
        return _fill(kind(), _name_of[kind]) if _api is not None else kind()  # a record
    raise TypeError("no smoke value for the annotation %r" % (annotation,))


def same(annotation, got, want):
    kinds = non_none(annotation)
    if kinds and isinstance(kinds[0], type) and not issubclass(kinds[0], (int, float, str, bytes)):
        return isinstance(got, kinds[0])  # records are not compared
    if isinstance(want, (str, bytes)):
        return type(got) is type(want) and got == want
    return isinstance(got, (int, float)) and isinstance(got, bool) == isinstance(want, bool) and got == want


class Tally:
    def __init__(self, who):
        self.who = who
        self.calls = {"plugin": 0, "host": 0, "peer": 0}
        self.failures = 0

    def fail(self, how, what, why):
        self.failures += 1
        print("FAILED: %s: %s: %s: %s" % (self.who, how, what, why), file=sys.stderr)

    def report(self):
        print("calls: plugin=%(plugin)d host=%(host)d peer=%(peer)d" % self.calls)
        sys.stdout.flush()


def implement(cls, tally, how):
    """A subclass of a generated abstract class: function k checks that
    argument j is make(j) and returns make(k); a wrong argument raises, which
    reaches the caller as the failure of the call."""
    namespace = {}
    for index, (name, fn) in enumerate(methods(cls)):
        hints = typing.get_type_hints(fn)
        params = list(inspect.signature(fn).parameters)[1:]

        def method(self, *args, _name=name, _index=index, _hints=hints, _params=params):
            for j, (param, got) in enumerate(zip(_params, args)):
                if not same(_hints.get(param), got, make(_hints.get(param), j)):
                    tally.fail(how, "%s.%s" % (cls.__name__, _name), "argument %d arrived as %r" % (j, got))
                    raise ValueError("argument %d arrived changed" % j)
            if len(args) != len(_params):
                tally.fail(how, "%s.%s" % (cls.__name__, _name), "%d arguments arrived" % len(args))
            return make(_hints.get("return"), _index)
        namespace[name] = method
    return type("Smoke" + cls.__name__, (cls,), namespace)


# Every contract function of a generated caller passes its function id to
# the dispatch entry; the caller's own methods (create, resolve, ...; a
# contract function of such a name is renamed) do not.
FUNCTION_ID = re.compile(r"\.dispatch\.vm\.call\([^,]+, [^,]+, (\d+),")


def contract_functions(cls):
    """[(function id, name, function)] of a generated caller class."""
    out = []
    for name, fn in methods(cls):
        found = FUNCTION_ID.search(inspect.getsource(fn))
        if found:
            out.append((int(found.group(1)), name, fn))
    return out


def call_all(target, tally, how, kind):
    """Calls every contract function of a generated caller with the
    arguments make(j) and checks that function k returned make(k)."""
    for index, name, fn in contract_functions(type(target)):
        hints = typing.get_type_hints(fn)
        params = list(inspect.signature(fn).parameters)[1:]
        what = "%s.%s" % (type(target).__name__, name)
        tally.calls[kind] += 1
        try:
            got = getattr(target, name)(*[make(hints.get(p), j) for j, p in enumerate(params)])
        except Exception:  # noqa: BLE001 - any failure of a call is reported with its trace
            tally.fail(how, what, "raised:\n" + traceback.format_exc())
            continue
        if non_none(hints.get("return")):
            want = make(hints.get("return"), index)
            if not same(hints.get("return"), got, want):
                tally.fail(how, what, "returned %r, not %r" % (got, want))
        elif got is not None:
            tally.fail(how, what, "returned %r without a result type" % (got,))
