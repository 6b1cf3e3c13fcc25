#!/usr/bin/env bash
# Generates the TypeScript bindings (--lang js-quickjs) with quillmarc and
# checks them with the real tools, pinned in the repository's package.json
# (installed by scripts/install-deps.sh with `npm ci`).
#
#   check-generated-ts.sh (--api FILE | --bundle FILE) [--quillmarc PATH | QUILLMARC]
#                         [--roundtrip DIR]
#   check-generated-ts.sh --smoke API BUNDLE [--quillmarc PATH | QUILLMARC]
#
# QUILLMARC defaults to build/quillmarc under the source tree.
#
# tsc runs in strict mode plus noUncheckedIndexedAccess and
# exactOptionalPropertyTypes, which many projects add to it.
#
# --api checks the Deno host side: tsc against declaration stubs of Deno and
# of the runtime's SDK (tests/compile/ts/stubs), then `deno check` with real
# Deno, the SDK module 'quillmar' mapped by an import map to the stand-in
# tests/compile/ts/sdk/quillmar.ts, as the README tells a host author to map
# the runtime's own.
#
# Both sides then pass `deno lint` with its default rules.
#
# --bundle checks the QuickJS guest side: tsc with the ES2022 library alone
# (QuickJS has no DOM; the stub of the loader's globals declares none), then
# the build command of the generated README.md, run as written where the
# README sits, and, when the input has a bundle part, the
# file that the manifest names loaded into QuickJS (quickjs-emscripten, run
# by Deno) and its quillmar_init called with a bridge that checks every
# memory access (tests/compile/ts/sdk/testbed.ts).
#
# --roundtrip DIR (with --bundle) also generates the host side of the same
# interface and runs the joined round trip of DIR: DIR/guest.ts, the plug-in
# author's code, is bundled with the generated guest by the README's command,
# and DIR/host.ts, type-checked and run by one Deno process, drives it
# through the generated host callers.
#
# --smoke API BUNDLE runs the guest checks of BUNDLE and a joined round trip
# over any interface, such as a random one: the host side of API and the
# guest side of BUNDLE are generated, tests/compile/ts/smoke/make_driver.mjs
# reads their types with the TypeScript checker and writes a plug-in
# implementation returning default values plus a Deno host driver; the guest
# built with them by the README's command is loaded twice (bundle and peer)
# and every plug-in contract function is called through the generated host
# callers (before and after a reload), every host contract function through
# the guest's host-contract callers and every peer function through its peer
# callers (tests/compile/ts/sdk/smoke.ts); every contract that the bundle's
# plug-ins implement must be registered, by each plug-in that implements it
# under its own name, and each of its functions reached. One Deno process does the loading
# check of the README's build and the whole smoke.
#
# Exit status: 0 when every check passes, 1 when generation or a check fails
# (the tools' messages are shown), 2 on a usage error, 77 when the tools are
# not installed.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
stubs="$root/tests/compile/ts/stubs"
sdk="$root/tests/compile/ts/sdk"
bin="$root/node_modules/.bin"

usage() {
    echo "usage: $0 (--api FILE | --bundle FILE | --smoke API BUNDLE) [--quillmarc PATH | QUILLMARC] [--roundtrip DIR]" >&2
    exit 2
}

input=""
side=""
roundtrip=""
smoke_api=""
quillmarc="$root/build/quillmarc"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --api) [[ $# -ge 2 && -z "$side" ]] || usage; side=host; input="$2"; shift 2 ;;
        --bundle) [[ $# -ge 2 && -z "$side" ]] || usage; side=guest; input="$2"; shift 2 ;;
        --smoke) [[ $# -ge 3 && -z "$side" ]] || usage; side=guest; smoke_api="$2"; input="$3"; shift 3 ;;
        --quillmarc) [[ $# -ge 2 ]] || usage; quillmarc="$2"; shift 2 ;;
        --roundtrip) [[ $# -ge 2 ]] || usage; roundtrip="$2"; shift 2 ;;
        -h|--help) usage ;;
        -*) usage ;;
        *) quillmarc="$1"; shift ;;
    esac
done
[[ -n "$side" ]] || usage
[[ -z "$roundtrip" || "$side" == guest ]] || usage
[[ -z "$roundtrip" || -z "$smoke_api" ]] || usage

for tool in tsc deno rolldown; do
    if [[ ! -x "$bin/$tool" ]]; then
        echo "skipped: $bin/$tool not found (run scripts/install-deps.sh, which runs npm ci)" >&2
        exit 77
    fi
done
if [[ -n "$smoke_api" ]] && ! command -v node >/dev/null 2>&1; then
    echo "skipped: node not found (run scripts/install-deps.sh)" >&2
    exit 77
fi
[[ -f "$input" ]] || { echo "error: input file not found: $input" >&2; exit 1; }
if [[ -n "$smoke_api" ]]; then
    [[ -f "$smoke_api" ]] || { echo "error: input file not found: $smoke_api" >&2; exit 1; }
    smoke_api="$(cd "$(dirname "$smoke_api")" && pwd)/$(basename "$smoke_api")"
fi
[[ -x "$quillmarc" ]] || { echo "error: quillmarc binary not found: $quillmarc" >&2; exit 1; }
input="$(cd "$(dirname "$input")" && pwd)/$(basename "$input")"

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmarc-ts.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export DENO_DIR="${QUILLMARC_DENO_DIR:-$work/deno-dir}"
export DENO_NO_UPDATE_CHECK=1 NO_COLOR=1

generate() {  # generate (--api | --bundle) [INPUT]
    if ! "$quillmarc" generate "$1" "${2:-$input}" --lang js-quickjs --out "$work/gen" >/dev/null; then
        echo "error: quillmarc generate $1 failed for ${2:-$input}" >&2
        exit 1
    fi
}

# A JSON list of strings (the paths of mktemp and of the source tree hold no
# quotes or backslashes that would need escaping).
json_list() {
    local out="" f
    for f in "$@"; do
        [[ -n "$out" ]] && out+=", "
        out+="\"$f\""
    done
    printf '%s' "$out"
}

typecheck() {  # typecheck GEN_DIR LIB STUB...
    local dir="$1" lib="$2"
    shift 2
    local generated
    mapfile -t generated < <(find "$dir" -name '*.ts' -type f | LC_ALL=C sort)
    if [[ ${#generated[@]} -eq 0 ]]; then
        echo "error: quillmarc wrote no TypeScript files under $dir" >&2
        exit 1
    fi
    cat > "$work/tsconfig.json" <<EOF
{
  "compilerOptions": {
    "strict": true,
    "noUncheckedIndexedAccess": true,
    "exactOptionalPropertyTypes": true,
    "target": "ES2020",
    "module": "ESNext",
    "moduleResolution": "bundler",
    "allowImportingTsExtensions": true,
    "lib": ["$lib"],
    "types": [],
    "noEmit": true,
    "noImplicitReturns": true,
    "noImplicitOverride": true,
    "noFallthroughCasesInSwitch": true,
    "forceConsistentCasingInFileNames": true
  },
  "files": [$(json_list "$@" "${generated[@]}")]
}
EOF
    if ! "$bin/tsc" --pretty false -p "$work/tsconfig.json"; then
        echo "error: the generated TypeScript for $input does not type-check (tsc)" >&2
        exit 1
    fi
}

# The import map of every Deno run: the SDK stand-in as 'quillmar', the
# testbed, and QuickJS from the repository's node_modules (no network). Deno
# applies a configuration to the modules under its folder, so the stand-ins
# are copied there.
cp -r "$sdk" "$work/sdk"
sdk="$work/sdk"
cat > "$work/deno.json" <<EOF
{
  "nodeModulesDir": "manual",
  "compilerOptions": { "strict": true },
  "imports": {
    "quillmar": "$sdk/quillmar.ts",
    "testbed": "$sdk/testbed.ts",
    "smoke": "$sdk/smoke.ts",
    "quickjs-emscripten": "npm:quickjs-emscripten@0.32.0"
  }
}
EOF
ln -s "$root/node_modules" "$work/node_modules"
cp "$root/package.json" "$work/package.json"
deno_run() {
    (cd "$work" && "$bin/deno" "$1" --config "$work/deno.json" "${@:2}")
}

lint() {  # lint FILE...: deno lint's default rules
    if ! deno_run lint --quiet "$@"; then
        echo "error: the generated TypeScript for $input does not pass deno lint" >&2
        exit 1
    fi
}

# Runs the Build command of the generated README.md where the README sits,
# with its entry and output replaced when given.
readme_build() {  # readme_build [ENTRY OUTPUT]
    local cmd
    cmd="$(awk '/^```bash$/ {getline; print; exit}' "$work/gen/README.md")"
    [[ "$cmd" == rolldown\ * ]] || { echo "error: no rolldown command in the generated README.md" >&2; exit 1; }
    if [[ $# -eq 2 ]]; then
        cmd="${cmd/guest\/index.ts/$1}"
        cmd="${cmd% --file *} --file $2"
    fi
    if ! (cd "$work/gen" && PATH="$bin:$PATH" bash -c "$cmd" >"$work/rolldown.log" 2>&1); then
        cat "$work/rolldown.log" >&2
        echo "error: the README's build command failed: $cmd" >&2
        exit 1
    fi
    # rolldown reports each warning on a line of its own under a [CODE] tag.
    if grep -qE '^\[[A-Z_]+\]' "$work/rolldown.log"; then
        cat "$work/rolldown.log" >&2
        echo "error: the README's build command warns: $cmd" >&2
        exit 1
    fi
}

if [[ "$side" == host ]]; then
    generate --api
    typecheck "$work/gen/host" ES2020 "$stubs/deno.d.ts" "$stubs/quillmar.d.ts"
    mapfile -t files < <(find "$work/gen/host" -name '*.ts' -type f | LC_ALL=C sort)
    if ! deno_run check --quiet "${files[@]}"; then
        echo "error: the generated TypeScript for $input does not pass deno check" >&2
        exit 1
    fi
    lint "${files[@]}"
    echo "ok: generated host TypeScript for $input passes tsc, deno check and deno lint (${#files[@]} files)"
    exit 0
fi

generate --bundle
extra=()
if [[ -n "$smoke_api" ]]; then
    # The host side next to the guest side, and the smoke's code of both
    # read from their types; the plug-in half is type-checked with the guest.
    generate --api "$smoke_api"
    if ! node "$root/tests/compile/ts/smoke/make_driver.mjs" "$work/gen" "$work" \
            "$stubs/deno.d.ts" "$stubs/quillmar.d.ts" "$stubs/quickjs.d.ts"; then
        echo "error: no smoke driver could be written for $smoke_api and $input" >&2
        exit 1
    fi
    extra=("$work/gen/smoke_entry.ts")
fi
typecheck "$work/gen/guest" ES2022 "$stubs/quickjs.d.ts" "${extra[@]}"
mapfile -t files < <(find "$work/gen/guest" -name '*.ts' -type f | LC_ALL=C sort)
lint "${files[@]}"
readme_build
if [[ -f "$work/gen/manifest.toml" ]]; then
    # The path as TOML reads it (escapes decoded); for a platform table the
    # README builds the file of its first entry that is not empty.
    file="$(python3 -c '
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    entry = tomllib.load(f).get("file", "")
def paths(value):
    if isinstance(value, dict):
        for v in value.values():
            yield from paths(v)
    elif value:
        yield value
sys.stdout.write(next(paths(entry), "bundle.js"))
' "$work/gen/manifest.toml")"
    [[ -f "$work/gen/$file" ]] || { echo "error: the README's build did not write $file, which the manifest names" >&2; exit 1; }
    registrations="$(grep -c 'registrations.push' "$work/gen/guest/init.ts" || true)"
fi
if [[ -n "$smoke_api" ]]; then
    readme_build smoke_entry.ts smoke_bundle.js
    # The contracts that the plug-ins implement, read from the input itself
    # (an entry matches a contract of the bundle's api file as
    # name@major.minor), with their numbers of functions: the smoke fails
    # unless the guest registers each and the host reaches every function.
    implemented="$(python3 -c '
import json, os, sys, tomllib
path = sys.argv[1]
try:
    with open(path, "rb") as f:
        bundle = tomllib.load(f)
    contracts = []
    api = bundle.get("bundle", {}).get("api")
    if isinstance(api, str):
        with open(os.path.join(os.path.dirname(path), api), "rb") as f:
            contracts = tomllib.load(f).get("plugin_contract", [])
    keys = {}
    for c in contracts:
        major, minor = (str(c["version"]).split(".") + ["0"])[:2]
        name = "%s@%d" % (c["name"], int(major))
        keys.setdefault("%s.%d" % (name, int(minor)), (name, len(c.get("functions", []))))
    implemented = dict(keys[e] for p in bundle.get("plugin", []) for e in p.get("implements", []) if e in keys)
    pairs = [[p["name"], keys[e][0]] for p in bundle.get("plugin", []) for e in p.get("implements", []) if e in keys]
except (OSError, ValueError, KeyError, TypeError) as e:
    print("note: the implemented contracts of %s are unknown (%s); the smoke does not count them" % (path, e),
          file=sys.stderr)
    implemented = {}
    pairs = []
sys.stdout.write(json.dumps({"contracts": implemented, "plugins": pairs}))
' "$input")"
    if [[ -z "${file:-}" ]]; then
        # Without a bundle part there is no file to load but the smoke's own.
        file=smoke_bundle.js
        registrations="$(grep -c 'registrations.push' "$work/gen/guest/init.ts" || true)"
    fi
    if ! deno_run run --quiet --check --allow-read --allow-ffi --allow-env "$work/smoke_host.ts" \
            "$work/gen/$file" "$registrations" "$work/gen/smoke_bundle.js" "$implemented"; then
        echo "error: the smoke round trip failed for $smoke_api and $input" >&2
        exit 1
    fi
    echo "ok: generated guest TypeScript for $input passes tsc, builds with the README's command and passes the smoke round trip with $smoke_api"
    exit 0
fi
if [[ -f "$work/gen/manifest.toml" ]]; then
    if ! deno_run run --quiet --allow-read --allow-ffi --allow-env "$sdk/load_bundle.ts" "$work/gen/$file" "$registrations"; then
        echo "error: the built guest of $input does not load in QuickJS" >&2
        exit 1
    fi
fi
echo "ok: generated guest TypeScript for $input passes tsc and deno lint and builds with the README's command"

[[ -n "$roundtrip" ]] || exit 0
generate --api
cp "$roundtrip/guest.ts" "$work/gen/roundtrip_entry.ts"
readme_build roundtrip_entry.ts roundtrip_bundle.js
cp "$roundtrip/host.ts" "$work/host.ts"
if ! deno_run run --quiet --check --allow-read --allow-ffi --allow-env "$work/host.ts" "$work/gen/roundtrip_bundle.js"; then
    echo "error: the round trip $roundtrip failed for $input" >&2
    exit 1
fi
echo "ok: round trip $(basename "$roundtrip") passed"
