#!/usr/bin/env python3
"""Writes the api.toml and bundle.toml of random-schema harness seeds
(tests/harness/random_schema.py) for the cross-language matrix, and prints
the directory of each seed whose api.toml and bundle.toml `quillmarc
validate` both accepts (only those can be joined).

    write_seeds.py QUILLMARC OUT_DIR SEED...
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import random_schema as rs  # noqa: E402


def main(argv):
    quillmarc, out = argv[1], argv[2]
    for seed in (int(s) for s in argv[3:]):
        d = rs.Draw(seed)
        api = rs.draw_api(d)
        bundle = rs.draw_bundle(d, api)
        directory = os.path.join(out, "seed-%d" % seed)
        rs.write_case(directory, rs.write_api(api), rs.write_bundle(bundle))
        if all(rs.validate(quillmarc, directory, side)[0] == 0 for side in ("host", "guest")):
            print(directory)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
