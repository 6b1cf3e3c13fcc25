#!/usr/bin/env bash
# Builds the probe of a language's derived names: schemas that use every name
# of tests/harness/derived_names/<lang>.txt in every position a schema name
# takes, each followed by uses of every kind of type and of the schema's own
# records and enums (scripts/derived-names.py --probe), generated for one side and
# compiled with the language's toolchain check.
#
#   check-fixed-names.sh LANG (host|guest) [QUILLMARC]
#
# Exit status: that of the check (0 when the bindings build, 1 when not,
# 77 when the toolchain is absent), 2 on a usage error.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
[[ $# -ge 2 && $# -le 3 ]] || { echo "usage: $0 LANG (host|guest) [QUILLMARC]" >&2; exit 2; }
lang="$1"
side="$2"
quillmarc="${3:-$root/build/quillmarc}"
case "$side" in
    host) flag=--api; file=api.toml ;;
    guest) flag=--bundle; file=bundle.toml ;;
    *) echo "usage: $0 LANG (host|guest) [QUILLMARC]" >&2; exit 2 ;;
esac
command -v python3 >/dev/null 2>&1 || { echo "python3 not found; skipping" >&2; exit 77; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmarc-probe.XXXXXX")"
trap 'rm -rf "$work"' EXIT
python3 "$root/scripts/derived-names.py" --probe "$lang" "$work"
inputs=()
for kind in records enums flags; do inputs+=("$flag" "$work/$kind/$file"); done

# The checks of Rust, C# and Python take several inputs in one compiler run;
# the others take one at a time.
case "$lang" in
    rust) exec bash "$root/scripts/check-generated.sh" --lang rust "${inputs[@]}" "$quillmarc" ;;
    csharp) exec bash "$root/scripts/check-generated-csharp.sh" "${inputs[@]}" --quillmarc "$quillmarc" ;;
    python)
        # Then the smoke round trip, which calls every function: a name that
        # Python mangles inside a class body fails only when called.
        bash "$root/scripts/check-generated-python.sh" "${inputs[@]}" --quillmarc "$quillmarc"
        for kind in records enums flags; do
            bash "$root/scripts/check-generated-python.sh" --smoke "$work/$kind/api.toml" "$work/$kind/bundle.toml" \
                --quillmarc "$quillmarc" --no-pyright
        done
        exit 0 ;;
    cpp) script=check-generated-cpp.sh ;;
    lua) script=check-generated-lua.sh ;;
    js-quickjs) script=check-generated-ts.sh ;;
    *) echo "unknown language: $lang" >&2; exit 2 ;;
esac
status=0
for ((i = 0; i < ${#inputs[@]}; i += 2)); do
    set +e
    bash "$root/scripts/$script" "${inputs[i]}" "${inputs[i + 1]}" --quillmarc "$quillmarc"
    s=$?
    set -e
    if [[ $s -eq 77 ]]; then exit 77; fi
    if [[ $s -ne 0 ]]; then status=1; fi
done
exit $status
