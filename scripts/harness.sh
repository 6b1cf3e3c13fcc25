#!/usr/bin/env bash
# Runs the random-schema harness (tests/harness/random_schema.py) for long
# runs: every schema that `quillmarc validate` accepts must give host and
# guest bindings that build in all six languages.
#
#   scripts/harness.sh [N | A..B | A,B,C] [harness options...]
#
# N runs seeds 0 to N-1 (default 300; --first S starts at S instead). Useful
# options: --langs rust,cpp  -j 8  --keep DIR  --quillmarc PATH  --cxx clang++-16
# --shrink-seconds S (0 turns shrinking off). See --help for the rest.
# Exit status: 0 when every check passed, 1 when any failed, 2 on a usage
# error, 77 when python3 or every toolchain is absent.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
if ! command -v python3 >/dev/null 2>&1; then
    echo "python3 not found; skipping" >&2
    exit 77
fi
seeds="300"
if [[ $# -gt 0 && "$1" != -* ]]; then
    seeds="$1"
    shift
fi
exec python3 -B "$root/tests/harness/random_schema.py" --seeds "$seeds" "$@"
