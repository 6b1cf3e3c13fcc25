#!/usr/bin/env bash
# Round trip of the Rust bindings: generates the host bindings (--api) and the
# guest bindings (--bundle) of one fixture, builds a host and a plug-in from
# them with cargo against the stub runtime packages, and runs the host, which
# calls every plug-in function and is called back.
# With "probe" it checks instead that safe code cannot misuse the host
# callers: a crate with #![forbid(unsafe_code)] (probe/) that makes a caller
# from a made-up host pointer and passes a made-up view to a method must be
# refused at compile time, each with E0133, while its call of a method taking
# only scalars compiles.
#
#   run.sh QUILLMARC [probe]
#
# Exit status: 0 on success (the probe: exactly the two calls are refused), 1
# on any failure, 77 when cargo is not installed.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
fixture="$root/tests/fixtures/rust/guest_roundtrip"
quillmarc="${1:-$root/build/quillmarc}"
[[ -x "$quillmarc" ]] || { echo "error: quillmarc binary not found: $quillmarc" >&2; exit 1; }

if command -v cargo >/dev/null 2>&1; then
    cargo="$(command -v cargo)"
elif [[ -x "${CARGO_HOME:-$HOME/.cargo}/bin/cargo" ]]; then
    cargo="${CARGO_HOME:-$HOME/.cargo}/bin/cargo"
else
    echo "skip: cargo not found" >&2
    exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmarc-roundtrip.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The crates refer to the stub packages as ../stubs; copy all three side by side.
cp -R "$root/tests/compile/rust/stubs" "$work/stubs"

if [[ "${2:-}" == probe ]]; then
    cp -R "$here/probe_bindings" "$here/probe" "$work/"
    "$quillmarc" generate --api "$fixture/api.toml" --lang rust --out "$work/probe_bindings/src/bindings" >/dev/null
    if PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$work/target" "$cargo" check --offline --quiet \
        --message-format=short --manifest-path "$work/probe/Cargo.toml" 2>"$work/errors"; then
        echo "error: safe code made a host caller from a made-up pointer (the probe compiled)" >&2
        exit 1
    fi
    errors="$(grep -E '^[^ ]+: error' "$work/errors" || true)"
    refused="$(grep -cE 'error\[E0133\]: call to unsafe function `(MathCalcContract::new|TextToolsContract::upper)`' \
        <<<"$errors" || true)"
    if [[ "$refused" -ne 2 || "$(grep -c . <<<"$errors")" -ne 2 ]]; then
        echo "error: the probe should fail with exactly the two unsafe calls; cargo said:" >&2
        cat "$work/errors" >&2
        exit 1
    fi
    echo "ok: safe code cannot make a host caller from a made-up pointer nor pass a made-up view"
    exit 0
fi
cp -R "$here/guest" "$here/host" "$work/"
"$quillmarc" generate --bundle "$fixture/bundle.toml" --lang rust --out "$work/guest/src" >/dev/null
"$quillmarc" generate --api "$fixture/api.toml" --lang rust --out "$work/host/src/bindings" >/dev/null

PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$work/target" \
    "$cargo" run --offline --quiet --manifest-path "$work/host/Cargo.toml"
