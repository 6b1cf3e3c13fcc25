"""Runs mypy in its default mode over generated Python trees, in one process
(mypy's start-up and its cache of the standard library's stubs are paid
once, not once per tree).

    python3 mypy_trees.py CACHE_DIR STUBS_DIR TREE...

Each tree is checked twice, since mypy reads a module's .pyi in place of its
.py wherever both exist: once as a user's code sees it (each module's stub
where it has one) and once module by module (every .py). A .py file at
the top of a tree (a user's module) is checked in both runs. Exit status 0
when mypy reports nothing, 1 otherwise.
"""
import os
import pathlib
import sys

from mypy import api


def main() -> int:
    cache, stubs, *trees = sys.argv[1:]
    os.environ["MYPYPATH"] = stubs
    status = 0
    for tree in trees:
        root = pathlib.Path(tree)
        os.chdir(root)
        users = sorted(str(p.name) for p in root.glob("*.py"))
        modules = sorted(str(p.relative_to(root)) for p in root.glob("*/*.py"))
        stubbed = [m + "i" if (root / (m + "i")).exists() else m for m in modules]
        common = ["--cache-dir", cache, "--explicit-package-bases", "--python-version", "3.11", "--no-error-summary"]
        for view, sources in (("stubs", stubbed + users), ("modules", modules + users)):
            out, err, code = api.run(common + sources)
            if code != 0:
                status = 1
                print(f"mypy over {root.name} ({view}):\n{out}{err}", end="", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
