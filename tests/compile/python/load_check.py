"""Byte-compiles every generated .py and .pyi file under a directory,
imports every generated module, with the runtime stand-ins on sys.path, and
resolves the annotations of every function and method that a module
defines (typing.get_type_hints), as documentation tools and frameworks do.

    python3 load_check.py GENERATED_DIR STUBS_DIR

Compiler warnings count as errors: a SyntaxWarning such as "'int' object
is not callable" marks code that fails when it runs. Exit status 0 when
everything compiles and imports, 1 otherwise.
"""
import importlib
import inspect
import pathlib
import sys
import traceback
import typing
import warnings


def check_annotations(module) -> None:
    """Raises when an annotation names something the module cannot see."""
    for _, obj in inspect.getmembers(module):
        if getattr(obj, "__module__", None) != module.__name__:
            continue
        if inspect.isclass(obj):
            for _, member in inspect.getmembers(obj, inspect.isfunction):
                if member.__module__ == module.__name__:
                    typing.get_type_hints(member)
        elif inspect.isfunction(obj):
            typing.get_type_hints(obj)


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve()
    stubs = pathlib.Path(sys.argv[2]).resolve()
    sys.path[:0] = [str(root), str(stubs)]
    sys.dont_write_bytecode = True
    failures = 0

    sources = sorted(p for p in root.rglob("*") if p.suffix in (".py", ".pyi"))
    for path in sources:
        rel = path.relative_to(root)
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                compile(path.read_text(encoding="utf-8"), str(rel), "exec", dont_inherit=True)
            print(f"compiled {rel}")
        except (SyntaxError, Warning) as exc:
            failures += 1
            print(f"error: {rel}: {exc!r}", file=sys.stderr)

    for path in sources:
        if path.suffix != ".py":
            continue
        rel = path.relative_to(root)
        module = ".".join(rel.with_suffix("").parts)
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                check_annotations(importlib.import_module(module))
            print(f"imported {module}")
        except Exception:
            failures += 1
            print(f"error: importing {module} failed:", file=sys.stderr)
            traceback.print_exc()

    if not sources:
        print("error: no Python files were generated", file=sys.stderr)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
