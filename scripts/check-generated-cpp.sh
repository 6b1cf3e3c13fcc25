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
source "$root/scripts/lib/check-common.sh"
usage="usage: $0 (--api FILE | --bundle FILE) [--quillmarc PATH] [--run PROGRAM.cpp]"
parse_check_args none "$@"

require_tool g++

make_work_dir
generate_bindings "$mode" cpp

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
