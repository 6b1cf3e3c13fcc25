#!/usr/bin/env python3
"""Prints how many registrations a native plug-in built from a bundle.toml
makes: one per plug-in and contract that one of its `implements` entries
selects (the entry equals "{name}@{major}.{minor}" of a plug-in contract of
the bundle's api.toml; an entry repeated adds nothing). Without a bundle part
(an api.toml given as the bundle) every plug-in contract is one.

    registrations.py API.toml BUNDLE.toml
"""

import sys
import tomllib


def version_key(name, version):
    parts = (str(version).split(".") + ["0", "0"])[:2]
    return "%s@%d.%d" % (name, int(parts[0]), int(parts[1]))


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        contracts = tomllib.load(f).get("plugin_contract", [])
    with open(argv[2], "rb") as f:
        bundle = tomllib.load(f)
    if "bundle" not in bundle:
        print(len(contracts))
        return 0
    # The first contract of a text is the one an entry selects.
    keys = {}
    for index, c in enumerate(contracts):
        keys.setdefault(version_key(c["name"], c.get("version", "1.0.0")), index)
    count = 0
    for plugin in bundle.get("plugin", []):
        count += len({keys[e] for e in plugin.get("implements", []) if e in keys})
    print(count)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
