#!/usr/bin/env bash
# Probe of the Rust host callers' safety: a crate with #![forbid(unsafe_code)]
# (probe/) uses the host bindings that quillmarc generates for the round-trip
# fixture. Making a caller from a made-up host pointer and passing a made-up
# view to a method must be refused at compile time, each with E0133, while the
# call of a method taking only scalars compiles.
#
#   run.sh QUILLMARC
#
# Exit status: 0 when exactly the two calls are refused, 1 otherwise, 77 when
# cargo is not installed.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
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

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmarc-probe.XXXXXX")"
trap 'rm -rf "$work"' EXIT

cp -R "$root/tests/compile/rust/stubs" "$work/stubs"
cp -R "$here/bindings" "$here/probe" "$work/"
# The text as generated: the formatter changes nothing the probe looks at.
mkdir -p "$work/empty-path"
PATH="$work/empty-path" "$quillmarc" generate --api "$root/tests/fixtures/rust/guest_roundtrip/api.toml" \
    --lang rust --out "$work/bindings/src/bindings" >/dev/null

if PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$work/target" \
    "$cargo" check --offline --quiet --message-format=short --manifest-path "$work/probe/Cargo.toml" \
    2>"$work/errors"; then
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
