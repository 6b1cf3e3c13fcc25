#!/usr/bin/env bash
# A stand-in for quillmarc that runs the real one ($QUILLMARC_REAL) and then
# makes the guest's handler of every.kind's scalars hand its first two
# arguments over swapped: code that still loads and runs but mixes up
# values, which the smoke round trip must report (exit 1).
set -euo pipefail
"$QUILLMARC_REAL" "$@"
out=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --out) out="$2"; shift 2 ;;
        *) shift ;;
    esac
done
if [[ -f "$out/guest/contracts.lua" ]]; then
    sed -i 's/instance:scalars(args_pack\[0\].a, args_pack\[0\].b,/instance:scalars(args_pack[0].b, args_pack[0].a,/' \
        "$out/guest/contracts.lua"
fi
