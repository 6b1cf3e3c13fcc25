#!/usr/bin/env bash
# The QuickJS guest's own UTF-8 encoder, the one it uses where TextEncoder is
# absent (as in QuickJS), against Deno's TextEncoder over a table of texts
# (cases.ts): lone surrogates must go out as U+FFFD without taking the unit
# after them, pairs as their 4-byte sequence. The encoder is cut out of a
# generated guest module and run with TextEncoder hidden from it.
#
#   run.sh QUILLMARC
#
# Exit status: 0 when every case agrees, 1 on a difference or failure, 77 when
# Deno is not installed.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../../.." && pwd)"
quillmarc="${1:-$root/build/quillmarc}"
deno="$root/node_modules/.bin/deno"
[[ -x "$deno" ]] || { echo "skipped: $deno not found (run scripts/install-deps.sh)" >&2; exit 77; }
[[ -x "$quillmarc" ]] || { echo "error: quillmarc binary not found: $quillmarc" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmarc-utf8enc.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export DENO_DIR="$work/deno-dir" DENO_NO_UPDATE_CHECK=1 NO_COLOR=1

"$quillmarc" generate --bundle "$root/examples/bundle.toml" --lang js-quickjs --out "$work/gen" >/dev/null
module="$(grep -rl --include='*.ts' '^function _qmEncodeUtf8(' "$work/gen" | LC_ALL=C sort | head -n 1)"
[[ -n "$module" ]] || { echo "error: no generated module defines _qmEncodeUtf8" >&2; exit 1; }
{
    # A parameter named TextEncoder hides the global from the encoder's probe.
    echo 'export function withoutTextEncoder(TextEncoder: undefined): (str: string) => Uint8Array {'
    echo '    void TextEncoder;'
    sed -n '/^function _qmEncodeUtf8(/,/^}$/p' "$module"
    echo '    return _qmEncodeUtf8;'
    echo '}'
} > "$work/encoder.ts"
cp "$here/cases.ts" "$work/cases.ts"
"$deno" run --quiet --no-config "$work/cases.ts"
