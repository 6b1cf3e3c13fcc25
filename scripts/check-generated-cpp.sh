#!/usr/bin/env bash
# Generates the C++ bindings of one schema file and compiles every generated
# header against the stand-in runtime headers of tests/compile/cpp/stubs.
#
#   check-generated-cpp.sh (--api FILE | --bundle FILE) [--quillmarc PATH] [--run PROGRAM.cpp]
#
# Each header is compiled from its own translation unit, then all headers of
# one side together, so that a header missing an include or clashing with its
# neighbours is caught. With --run, PROGRAM.cpp is then built against the
# generated side (host for --api, guest for --bundle) with AddressSanitizer and
# UndefinedBehaviorSanitizer and run. Exit status: 0 when everything compiles
# (and the program passes), 1 with the compiler's or the program's errors
# otherwise, 2 on a usage error, 77 when g++ is absent.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
quillmarc="$root/build/quillmarc"
mode=""
input=""
program=""
usage="usage: $0 (--api FILE | --bundle FILE) [--quillmarc PATH] [--run PROGRAM.cpp]"

while [[ $# -gt 0 ]]; do
    case "$1" in
        --api | --bundle)
            [[ $# -ge 2 ]] || { echo "$usage" >&2; exit 2; }
            mode="$1"; input="$2"; shift 2 ;;
        --quillmarc)
            [[ $# -ge 2 ]] || { echo "$usage" >&2; exit 2; }
            quillmarc="$2"; shift 2 ;;
        --run)
            [[ $# -ge 2 ]] || { echo "$usage" >&2; exit 2; }
            program="$2"; shift 2 ;;
        *)
            echo "$usage" >&2; exit 2 ;;
    esac
done
[[ -n "$mode" ]] || { echo "$usage" >&2; exit 2; }

if ! command -v g++ >/dev/null 2>&1; then
    echo "g++ not found; skipping" >&2
    exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if ! "$quillmarc" generate "$mode" "$input" --lang cpp --out "$work/gen"; then
    echo "quillmarc generate $mode $input --lang cpp failed" >&2
    exit 1
fi

stubs="$root/tests/compile/cpp/stubs"
status=0
compile() {
    # $1: translation unit; the remaining arguments are include directories.
    local tu="$1"; shift
    local includes=()
    for dir in "$@"; do includes+=("-I$dir"); done
    if ! g++ -std=c++20 -fsyntax-only -Wall "${includes[@]}" "-I$stubs" "$tu"; then
        status=1
    fi
}

for side in host guest; do
    dir="$work/gen/$side"
    [[ -d "$dir" ]] || continue
    all="$work/all_$side.cpp"
    : >"$all"
    for header in "$dir"/*.hpp; do
        name="$(basename "$header")"
        tu="$work/${side}_${name%.hpp}.cpp"
        printf '#include "%s"\n' "$name" >"$tu"
        printf '#include "%s"\n' "$name" >>"$all"
        echo "compiling $side/$name"
        compile "$tu" "$dir"
    done
    echo "compiling every $side header together"
    compile "$all" "$dir"
done

if [[ -n "$program" && "$status" -eq 0 ]]; then
    side=host
    [[ "$mode" == "--bundle" ]] && side=guest
    echo "building and running $(basename "$program") against the $side side"
    if ! g++ -std=c++20 -Wall -g -fsanitize=address,undefined -fno-sanitize-recover=all \
            "-I$work/gen/$side" "-I$stubs" "-I$(cd "${program%/*}" && pwd)" "$program" -o "$work/behaviour"; then
        status=1
    elif ! "$work/behaviour"; then
        status=1
    fi
fi

exit "$status"
