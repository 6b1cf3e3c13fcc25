#!/usr/bin/env bash
# Generates the C++ bindings of one schema file and compiles them against the
# stand-in runtime headers of tests/compile/cpp/stubs, strictly
# (-std=c++20 -Wall -Wextra -Wpedantic -Werror).
#
#   check-generated-cpp.sh (--api FILE | --bundle FILE) [--quillmarc PATH] [--run PROGRAM.cpp]
#                          [--roundtrip DIR]
#
# Each header is checked from its own translation unit (one compiler run for
# all of them), so that a header missing an include is caught. Then every
# header of a side is compiled into two object files, in opposite orders, and
# the two are linked into one shared object: a definition in a header that is
# not inline shows up as a multiple definition. guest/init.hpp defines the
# module's exported entry points and so goes into one of the two only.
# With --run, PROGRAM.cpp is then built against the generated side (host for
# --api, guest for --bundle) with AddressSanitizer and
# UndefinedBehaviorSanitizer and run. With --roundtrip (and --bundle), the
# host side of the api.toml that the bundle names is generated too;
# DIR/guest_*.cpp are built with the guest headers into a shared library and
# DIR/host_program.cpp with the host headers into a program that loads it,
# both with the sanitizers, and the program runs. Exit status: 0 when everything compiles
# (and the program passes), 1 with the compiler's or the program's errors
# otherwise, 2 on a usage error, 77 when g++ is absent.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
source "$root/scripts/lib/check-common.sh"
usage="usage: $0 (--api FILE | --bundle FILE) [--quillmarc PATH] [--run PROGRAM.cpp] [--roundtrip DIR]"
roundtrip=""
args=()
while [[ $# -gt 0 ]]; do
    if [[ "$1" == --roundtrip ]]; then
        [[ $# -ge 2 ]] || usage_error
        roundtrip="$(cd "$2" && pwd)"
        shift 2
    else
        args+=("$1")
        shift
    fi
done
parse_check_args none "${args[@]}"
[[ -z "$roundtrip" || "$mode" == --bundle ]] || usage_error

require_tool g++

make_work_dir
generate_bindings "$mode" cpp
if [[ -n "$roundtrip" ]]; then
    api_name="$(sed -n 's/^api *= *"\(.*\)" *$/\1/p' "$input" | head -n 1)"
    input="$(dirname "$input")/$api_name"
    generate_bindings --api cpp
fi

stubs="$root/tests/compile/cpp/stubs"
strict=(-std=c++20 -Wall -Wextra -Wpedantic -Werror "-I$stubs")
status=0

for side in host guest; do
    dir="$work/gen/$side"
    [[ -d "$dir" ]] || continue
    headers=()
    for header in "$dir"/*.hpp; do headers+=("$(basename "$header")"); done

    alone=()
    for name in "${headers[@]}"; do
        tu="$work/${side}_alone_${name%.hpp}.cpp"
        printf '#include "%s"\n' "$name" >"$tu"
        alone+=("$tu")
    done
    echo "compiling each $side header alone: ${headers[*]}"
    g++ "${strict[@]}" "-I$dir" -fsyntax-only "${alone[@]}" || status=1

    first="$work/${side}_first.cpp"
    second="$work/${side}_second.cpp"
    : >"$first"
    : >"$second"
    for name in "${headers[@]}"; do printf '#include "%s"\n' "$name" >>"$first"; done
    for ((i = ${#headers[@]} - 1; i >= 0; i--)); do
        [[ "${headers[i]}" == init.hpp ]] && continue
        printf '#include "%s"\n' "${headers[i]}" >>"$second"
    done
    echo "compiling every $side header into two objects and linking them"
    if g++ "${strict[@]}" "-I$dir" -fPIC -c "$first" -o "$work/${side}_first.o" &&
        g++ "${strict[@]}" "-I$dir" -fPIC -c "$second" -o "$work/${side}_second.o"; then
        # The plug-in's own factories are left undefined: a shared object may
        # leave them to its other sources.
        g++ -shared "$work/${side}_first.o" "$work/${side}_second.o" -o "$work/lib${side}_check.so" || status=1
    else
        status=1
    fi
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

if [[ -n "$roundtrip" && "$status" -eq 0 ]]; then
    echo "building the guest library and the host program of the round trip"
    sanitize=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=all
              "-I$stubs")
    if ! g++ "${sanitize[@]}" -fPIC -shared "-I$work/gen/guest" "$roundtrip"/guest_*.cpp -o "$work/libguest.so"; then
        status=1
    elif ! g++ "${sanitize[@]}" "-I$work/gen/host" "$roundtrip/host_program.cpp" -o "$work/host_program" -ldl; then
        status=1
    elif ! "$work/host_program" "$work/libguest.so"; then
        status=1
    fi
fi

exit "$status"
