#!/usr/bin/env bash
# A stand-in for quillmarc that runs the real one ($QUILLMARC_REAL) and then
# makes the guest write the high half of every {lo, hi} result as 0: code
# that still type-checks, builds and loads but loses data, which the smoke
# round trip must report (exit 1).
set -euo pipefail
"$QUILLMARC_REAL" "$@"
out=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --out) out="$2"; shift 2 ;;
        *) shift ;;
    esac
done
if [[ -f "$out/guest/contracts.ts" ]]; then
    sed -i 's/quillmar.writeU32(out_ptr + 4, _v[0-9]*.hi);/quillmar.writeU32(out_ptr + 4, 0);/' "$out/guest/contracts.ts"
fi
