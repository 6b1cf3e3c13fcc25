#!/usr/bin/env bash
# Round trip of the Rust bindings: generates the host bindings (--api) and the
# guest bindings (--bundle) of one fixture, builds a host and a plug-in from
# them with cargo against the stub runtime packages, and runs the host, which
# calls every plug-in function and is called back.
#
#   run.sh QUILLMARC
#
# Exit status: 0 on success, 1 on any failure, 77 when cargo is not installed.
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
cp -R "$here/guest" "$here/host" "$work/"
"$quillmarc" generate --bundle "$fixture/bundle.toml" --lang rust --out "$work/guest/src" >/dev/null
"$quillmarc" generate --api "$fixture/api.toml" --lang rust --out "$work/host/src/bindings" >/dev/null

PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$work/target" \
    "$cargo" run --offline --quiet --manifest-path "$work/host/Cargo.toml"
