#!/usr/bin/env bash
# Generates the Python bindings of one schema file, byte-compiles every
# generated .py and .pyi file and imports every generated module against the
# stand-in runtime modules of tests/compile/python/stubs.
#
#   check-generated-python.sh (--api FILE | --bundle FILE) [QUILLMARC | --quillmarc PATH] [--run PROGRAM.py]
#
# With --run, PROGRAM.py is then run with the generated directory as its only
# argument and the generated tree and the stubs on PYTHONPATH, to exercise
# the generated callers against a fake runtime. Exit status: 0 when
# everything loads (and the program passes), 1 with the errors otherwise,
# 2 on a usage error, 77 when python3 is absent. QUILLMARC defaults to
# build/quillmarc.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
source "$root/scripts/lib/check-common.sh"
usage="usage: $0 (--api FILE | --bundle FILE) [QUILLMARC | --quillmarc PATH] [--run PROGRAM.py]"
parse_check_args path "$@"

require_tool python3

make_work_dir
generate_bindings "$mode" python

stubs="$root/tests/compile/python/stubs"
status=0
python3 -B "$root/tests/compile/python/load_check.py" "$work/gen" "$stubs" || status=1

if [[ -n "$program" && "$status" -eq 0 ]]; then
    echo "running $(basename "$program") against the generated bindings"
    PYTHONPATH="$work/gen:$stubs" python3 -B "$program" "$work/gen" || status=1
fi

exit "$status"
