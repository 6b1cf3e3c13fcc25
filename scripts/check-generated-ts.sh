#!/usr/bin/env bash
# Generates the TypeScript bindings (--lang js-quickjs) with quillmarc and
# type-checks them with tsc against declaration stubs of the runtimes they
# run in.
#
#   check-generated-ts.sh (--api FILE | --bundle FILE) [QUILLMARC]
#
# QUILLMARC defaults to build/quillmarc under the source tree. --api checks
# the Deno host side, --bundle the QuickJS guest side; the option picks the
# side, as it does for `quillmarc generate`.
#
# How the modules are resolved: the generated modules import each other
# without an extension ("./types", "./contracts"), which tsc 4.8 resolves by
# itself with "moduleResolution": "node" (it finds types.ts next to the
# importer), so the generated files are checked where quillmarc wrote them,
# unchanged. The runtime's Deno SDK module, imported as 'quillmar', is an
# ambient module declared in tests/compile/ts/stubs/quillmar.d.ts, and the
# Deno namespace and the QuickJS globals are global declarations in the other
# stubs; no `paths` mapping and no copying is needed. The stubs of the side
# being checked are listed in a tsconfig.json written next to the generated
# files, which runs tsc in strict mode for ES2020 with no default library
# beyond ES2020 and no @types packages, so nothing outside the stubs can
# satisfy a reference.
#
# Exit status: 0 when the generated code type-checks, 1 when generation or
# the type check fails (the tool's and tsc's messages are shown), 2 on a usage
# error, 77 when tsc is not installed.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
stubs="$root/tests/compile/ts/stubs"

usage() {
    echo "usage: $0 (--api FILE | --bundle FILE) [QUILLMARC]" >&2
    exit 2
}

input=""
side=""
quillmarc="$root/build/quillmarc"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --api) [[ $# -ge 2 && -z "$side" ]] || usage; side=host; input="$2"; shift 2 ;;
        --bundle) [[ $# -ge 2 && -z "$side" ]] || usage; side=guest; input="$2"; shift 2 ;;
        -h|--help) usage ;;
        -*) usage ;;
        *) quillmarc="$1"; shift ;;
    esac
done
[[ -n "$side" ]] || usage

if ! command -v tsc >/dev/null 2>&1; then
    echo "skipped: tsc not found (install the Debian package node-typescript)" >&2
    exit 77
fi
[[ -f "$input" ]] || { echo "error: input file not found: $input" >&2; exit 1; }
[[ -x "$quillmarc" ]] || { echo "error: quillmarc binary not found: $quillmarc" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmarc-ts.XXXXXX")"
trap 'rm -rf "$work"' EXIT

flag="--api"
[[ "$side" == guest ]] && flag="--bundle"
if ! "$quillmarc" generate "$flag" "$input" --lang js-quickjs --out "$work/gen"; then
    echo "error: quillmarc generate failed for $input" >&2
    exit 1
fi

if [[ "$side" == host ]]; then
    stub_files=("$stubs/deno.d.ts" "$stubs/quillmar.d.ts")
    gen_dir="$work/gen/host"
else
    stub_files=("$stubs/quickjs.d.ts")
    gen_dir="$work/gen/guest"
fi

mapfile -t generated < <(find "$gen_dir" -name '*.ts' -type f | LC_ALL=C sort)
if [[ ${#generated[@]} -eq 0 ]]; then
    echo "error: quillmarc wrote no TypeScript files under $gen_dir" >&2
    exit 1
fi

# The file list as JSON strings (paths of mktemp and of the source tree hold
# no quotes or backslashes that would need escaping).
files_json=""
for f in "${stub_files[@]}" "${generated[@]}"; do
    [[ -n "$files_json" ]] && files_json+=", "
    files_json+="\"$f\""
done

cat > "$work/gen/tsconfig.json" <<EOF
{
  "compilerOptions": {
    "strict": true,
    "target": "ES2020",
    "module": "ES2020",
    "moduleResolution": "node",
    "lib": ["ES2020"],
    "types": [],
    "noEmit": true,
    "noImplicitReturns": true,
    "noImplicitOverride": true,
    "noFallthroughCasesInSwitch": true,
    "forceConsistentCasingInFileNames": true
  },
  "files": [$files_json]
}
EOF

if ! tsc --pretty false -p "$work/gen/tsconfig.json"; then
    echo "error: the generated TypeScript for $input does not type-check" >&2
    exit 1
fi
echo "ok: generated TypeScript for $input type-checks ($side side, ${#generated[@]} files)"
