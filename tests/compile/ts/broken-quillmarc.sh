#!/usr/bin/env bash
# A stand-in for quillmarc that writes TypeScript with a type error on the
# side asked for, so the check script's own failure path is tested: the
# script must report it (exit 1), not pass or skip.
set -euo pipefail
out=""
side=host
while [[ $# -gt 0 ]]; do
    case "$1" in
        --out) out="$2"; shift 2 ;;
        --bundle) side=guest; shift 2 ;;
        *) shift ;;
    esac
done
mkdir -p "$out/$side"
printf 'export const broken: number = "not a number";\n' > "$out/$side/types.ts"
