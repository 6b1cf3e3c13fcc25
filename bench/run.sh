#!/usr/bin/env bash
# Benchmarks `quillmarc generate` at three input sizes for every language
# whose generator is built, and `quillmarc sign` / `verify` on large bundles
# beside sha256sum and openssl. Prints figures; never fails on speed.
#
#   bench/run.sh [OPTIONS]     (see bench/bench.py --help)
#
# Builds a Release quillmarc in build-bench first unless QUILLMARC names one.
# Common options: --sizes 10 100 1000, --functions 20, --repeat 3,
# --files 4096 --total-mib 1024 --single-mib 1024 (bundle sizes, created
# under $TMPDIR or /tmp and removed afterwards), --skip-generate, --skip-sign.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

tool="${QUILLMARC:-}"
if [[ -z "$tool" ]]; then
    cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DQUILLMARC_TESTS=OFF >/dev/null
    cmake --build "$root/build-bench" -j "$(nproc)" --target quillmarc >/dev/null
    tool="$root/build-bench/quillmarc"
fi
echo "quillmarc: $tool ($("$tool" --version)); $(nproc) cores; $(uname -m)"
exec python3 "$root/bench/bench.py" --quillmarc "$tool" "$@"
