#!/usr/bin/env bash
# Runs rust_pieces_check over the fixtures with rustfmt on PATH (the one next
# to cargo when it is not on PATH already). Exit 77 without rustfmt.
#
#   run.sh CHECK_BINARY PIECE_BYTES SOURCE_DIR [FIXTURE_DIR...]
#
# FIXTURE_DIR names directories of tests/fixtures (rust, schema, ...); without
# one, every fixture is formatted, one rustfmt per item, which takes minutes.
set -euo pipefail
check="$1"
piece="$2"
root="$3"
shift 3
dirs=()
for name in "${@:-.}"; do
    dirs+=("$root/tests/fixtures/$name")
done
rustfmt_dir=""
if command -v rustfmt >/dev/null 2>&1; then
    rustfmt_dir="$(dirname "$(command -v rustfmt)")"
elif [[ -x "${CARGO_HOME:-$HOME/.cargo}/bin/rustfmt" ]]; then
    rustfmt_dir="${CARGO_HOME:-$HOME/.cargo}/bin"
else
    echo "skip: rustfmt not found" >&2
    exit 77
fi
# rustup's proxy costs a lookup per run; call the toolchain's own binary.
if [[ -x "$rustfmt_dir/rustup" ]] && real="$("$rustfmt_dir/rustup" which rustfmt 2>/dev/null)"; then
    rustfmt_dir="$(dirname "$real")"
fi
mapfile -t inputs < <(find "${dirs[@]}" \( -name api.toml -o -name bundle.toml \) | sort)
PATH="$rustfmt_dir:$PATH" exec "$check" "$piece" "${inputs[@]}"
