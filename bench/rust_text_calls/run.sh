#!/usr/bin/env bash
# Times the Rust bindings' calls that carry text, by hand (not in CI): a
# plug-in's call of a Rust host's `tag(text)` through the host's native thunk,
# which checks that the argument is UTF-8, and a Rust plug-in's call of the
# host's `name()`, whose string result its caller checks. The bindings are
# those of the Rust round trip's fixture, built with cargo --release against
# the stub runtime; run it once with each quillmarc to compare two builds.
#
#   bench/rust_text_calls/run.sh [QUILLMARC] [CALLS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
quillmarc="${1:-$root/build/quillmarc}"
calls="${2:-2000000}"
roundtrip="$root/tests/compile/rust_roundtrip"
fixture="$root/tests/fixtures/rust/guest_roundtrip"

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmarc-textbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp -R "$root/tests/compile/rust/stubs" "$work/stubs"
cp -R "$roundtrip/guest" "$roundtrip/host" "$work/"
cp "$here/main.rs" "$work/host/src/main.rs"
rm -f "$work/host/src/foreign.rs"
"$quillmarc" generate --bundle "$fixture/bundle.toml" --lang rust --out "$work/guest/src" >/dev/null
"$quillmarc" generate --api "$fixture/api.toml" --lang rust --out "$work/host/src/bindings" >/dev/null
CARGO_TARGET_DIR="$work/target" cargo run --release --offline --quiet --manifest-path "$work/host/Cargo.toml" -- "$calls"
