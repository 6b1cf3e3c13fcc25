#!/usr/bin/env bash
# A stand-in for quillmarc that runs the real one ($QUILLMARC_REAL) and then
# drops the last registration from the guest's quillmar_init: code that still
# type-checks, builds and loads but leaves an implemented contract out, which
# the smoke round trip must report (exit 1).
set -euo pipefail
"$QUILLMARC_REAL" "$@"
out=""
guest=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --out) out="$2"; shift 2 ;;
        --bundle) guest=1; shift ;;
        *) shift ;;
    esac
done
# Only right after the guest side is written (the host side leaves it there).
if [[ -n "$guest" && -f "$out/guest/init.ts" ]]; then
    python3 - "$out/guest/init.ts" <<'PY'
import re, sys
path = sys.argv[1]
with open(path, encoding="utf-8") as f:
    text = f.read()
blocks = list(re.finditer(r"    // Register plugin: [^\n]*\n    registrations\.push\(\{\n(?:        [^\n]*\n)*    \}\);\n\n", text))
if blocks:
    # The entry is built but not pushed: what it names stays used.
    block = blocks[-1].group(0).replace("registrations.push({", "void ({", 1)
    text = text[:blocks[-1].start()] + block + text[blocks[-1].end():]
with open(path, "w", encoding="utf-8") as f:
    f.write(text)
PY
fi
