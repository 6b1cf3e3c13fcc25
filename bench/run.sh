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
# under $TMPDIR or /tmp and removed afterwards), --skip-generate, --skip-sign,
# --skip-targets.
#
# The targets section compares this build with the one of commit $OLD_REV
# (built once into $QUILLMARC_OLD_DIR, by default under $TMPDIR or /tmp,
# outside the repository) and prints protoc and flatc on the same interface;
# it installs the Debian packages protobuf-compiler and flatbuffers-compiler
# when they are missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

tool="${QUILLMARC:-}"
if [[ -z "$tool" ]]; then
    cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DQUILLMARC_TESTS=OFF >/dev/null
    cmake --build "$root/build-bench" -j "$(nproc)" --target quillmarc >/dev/null
    tool="$root/build-bench/quillmarc"
fi
echo "quillmarc: $tool ($("$tool" --version)); $(nproc) cores; $(uname -m)"

old_rev="${OLD_REV:-1c547a3}"
old_dir="${QUILLMARC_OLD_DIR:-${TMPDIR:-/tmp}/quillmarc-old-$old_rev}"
old_args=()
if [[ " $* " != *" --skip-targets "* ]]; then
    if [[ ! -x "$old_dir/build/quillmarc" ]]; then
        rm -rf "$old_dir/src"
        mkdir -p "$old_dir/src"
        git -C "$root" archive "$old_rev" | tar -x -C "$old_dir/src"
        cmake -S "$old_dir/src" -B "$old_dir/build" -DCMAKE_BUILD_TYPE=Release -DQUILLMARC_TESTS=OFF >/dev/null
        cmake --build "$old_dir/build" -j "$(nproc)" --target quillmarc >/dev/null
    fi
    old_args=(--old-quillmarc "$old_dir/build/quillmarc")
    if ! command -v protoc >/dev/null 2>&1 || ! command -v flatc >/dev/null 2>&1; then
        bash "$root/scripts/install-deps.sh" --bench >/dev/null ||
            echo "note: protoc or flatc could not be installed; their figures stay empty" >&2
    fi
fi
exec python3 "$root/bench/bench.py" --quillmarc "$tool" "${old_args[@]}" "$@"
