#!/usr/bin/env bash
# Generates the C++ bindings of one schema file and compiles them against the
# stand-in runtime headers of tests/compile/cpp/stubs, strictly
# (-std=c++20 -Wall -Wextra -Wpedantic -Werror).
#
#   check-generated-cpp.sh (--api FILE | --bundle FILE) [--quillmarc PATH] [--run PROGRAM.cpp]
#                          [--roundtrip DIR]
#   check-generated-cpp.sh (--smoke API BUNDLE)... [--also-at LEVEL]... [--quillmarc PATH]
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
# both with the sanitizers, and the program runs.
#
# --smoke joins the host side of any api.toml with the guest side of a
# bundle.toml (or of the same api.toml, for a guest side without a bundle
# part), as for a random schema: tests/compile/cpp/smoke/write_smoke.py reads
# the generated headers and writes an implementation of every contract and the
# calls of every function. The guest headers are checked alone as above, then
# built strictly with the sanitizers from the same two translation units into
# the plug-in library; the host headers are built with the fake runtime of
# tests/compile/cpp/smoke into a program that loads the library and calls
# every function both ways round, natively and through a fake virtual
# machine. The host side's own two-unit check is --api's. All of that is
# built without optimisation (-O0). Some warnings come only at one level, so
# with --also-at LEVEL (such as -O2) the same three units are compiled again,
# strictly and without the sanitizers, at each LEVEL given.
#
# Exit status: 0 when everything compiles (and the program passes), 1 with the
# compiler's or the program's errors otherwise, 2 on a usage error, 77 when g++
# (or python3, for --smoke) is absent.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
source "$root/scripts/lib/check-common.sh"
usage="usage: $0 ((--api FILE | --bundle FILE) [--run PROGRAM.cpp] [--roundtrip DIR] | (--smoke API BUNDLE)... [--also-at LEVEL]...) [--quillmarc PATH]"
roundtrip=""
smokes=()
levels=()
args=()
while [[ $# -gt 0 ]]; do
    if [[ "$1" == --roundtrip ]]; then
        [[ $# -ge 2 ]] || usage_error
        roundtrip="$(cd "$2" && pwd)"
        shift 2
    elif [[ "$1" == --smoke ]]; then
        [[ $# -ge 3 ]] || usage_error
        smokes+=("$2" "$3")
        shift 3
    elif [[ "$1" == --also-at ]]; then
        [[ $# -ge 2 && "$2" =~ ^-O[0-3sg]?$ ]] || usage_error
        levels+=("$2")
        shift 2
    else
        args+=("$1")
        shift
    fi
done

stubs="$root/tests/compile/cpp/stubs"
strict=(-std=c++20 -Wall -Wextra -Wpedantic -Werror "-I$stubs")
sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=all)
status=0

# Fills `headers` with the names of the headers in $1, compiles each from a
# translation unit of its own (one compiler run), and writes $2_first.cpp
# (every header) and $2_second.cpp (every header but init.hpp, in the
# opposite order); sets status=1 when a header fails alone.
check_alone_and_write_units() {
    local dir="$1" prefix="$2" name tu i
    headers=()
    for name in "$dir"/*.hpp; do headers+=("$(basename "$name")"); done
    local alone=()
    for name in "${headers[@]}"; do
        tu="${prefix}_alone_${name%.hpp}.cpp"
        printf '#include "%s"\n' "$name" >"$tu"
        alone+=("$tu")
    done
    echo "compiling each header of $dir alone: ${headers[*]}"
    g++ "${strict[@]}" "-I$dir" -fsyntax-only "${alone[@]}" || status=1
    : >"${prefix}_first.cpp"
    : >"${prefix}_second.cpp"
    for name in "${headers[@]}"; do printf '#include "%s"\n' "$name" >>"${prefix}_first.cpp"; done
    for ((i = ${#headers[@]} - 1; i >= 0; i--)); do
        [[ "${headers[i]}" == init.hpp ]] && continue
        printf '#include "%s"\n' "${headers[i]}" >>"${prefix}_second.cpp"
    done
}

if [[ ${#smokes[@]} -gt 0 ]]; then
    # Only --quillmarc may come with --smoke: a stand-in input lets the shared
    # reader take it, and any --api or --bundle given would replace it.
    parse_check_args none --api - "${args[@]}"
    [[ "$input" == - && -z "$program" && -z "$roundtrip" ]] || usage_error
    require_tool g++
    require_tool python3
    make_work_dir
    smoke_dir="$root/tests/compile/cpp/smoke"
    index=0
    overall=0
    set -- "${smokes[@]}"
    while [[ $# -gt 0 ]]; do
        index=$((index + 1))
        dir="$work/s$index"
        echo "smoke $index: host side of $1, guest side of $2"
        if ! "$quillmarc" generate --api "$1" --lang cpp --out "$dir/api" >/dev/null ||
            ! "$quillmarc" generate --bundle "$2" --lang cpp --out "$dir/bundle" >/dev/null; then
            echo "quillmarc generate failed" >&2
            exit 1
        fi
        shift 2
        host="$dir/api/host"
        guest="$dir/bundle/guest"
        status=0
        check_alone_and_write_units "$guest" "$dir/guest"
        if [[ "$status" -eq 0 ]] && python3 "$smoke_dir/write_smoke.py" "$host" "$guest" "$dir"; then
            cat "$dir/guest_smoke.cpp" >>"$dir/guest_first.cpp"
            echo "building the plug-in library and the host program, and running it"
            if ! g++ "${strict[@]}" "${sanitize[@]}" "-I$guest" "-I$smoke_dir" -fPIC -shared \
                    "$dir/guest_first.cpp" "$dir/guest_second.cpp" -o "$dir/libguest.so" ||
                ! g++ "${strict[@]}" "${sanitize[@]}" "-I$host" "-I$smoke_dir" "$dir/host_smoke.cpp" \
                    -o "$dir/host_smoke" -ldl ||
                ! "$dir/host_smoke" "$dir/libguest.so"; then
                status=1
            fi
        else
            status=1
        fi
        for level in "${levels[@]}"; do
            [[ "$status" -eq 0 ]] || break
            echo "compiling the plug-in library's units and the host program again at $level"
            for unit in "$dir/guest_first.cpp" "$dir/guest_second.cpp"; do
                g++ "${strict[@]}" "$level" "-I$guest" "-I$smoke_dir" -fPIC -c "$unit" -o /dev/null || status=1
            done
            g++ "${strict[@]}" "$level" "-I$host" "-I$smoke_dir" -c "$dir/host_smoke.cpp" -o /dev/null || status=1
        done
        [[ "$status" -eq 0 ]] || overall=1
    done
    exit "$overall"
fi

parse_check_args none "${args[@]}"
[[ ( -z "$roundtrip" || "$mode" == --bundle ) && ${#levels[@]} -eq 0 ]] || usage_error

require_tool g++

make_work_dir
generate_bindings "$mode" cpp
if [[ -n "$roundtrip" ]]; then
    api_name="$(sed -n 's/^api *= *"\(.*\)" *$/\1/p' "$input" | head -n 1)"
    input="$(dirname "$input")/$api_name"
    generate_bindings --api cpp
fi

for side in host guest; do
    dir="$work/gen/$side"
    [[ -d "$dir" ]] || continue
    check_alone_and_write_units "$dir" "$work/$side"
    first="$work/${side}_first.cpp"
    second="$work/${side}_second.cpp"
    echo "compiling every $side header into two objects and linking them"
    # The plug-in's own factories, which the guest headers declare with hidden
    # visibility, are defined in a third object, as a plug-in's sources must.
    factories="$work/${side}_factories.cpp"
    printf '#include "interfaces.hpp"\n' >"$factories"
    sed -n 's/^\[\[gnu::visibility("hidden")\]\] \([A-Za-z0-9_]*\)\* \(quillmar_create_[A-Za-z0-9_]*\)(const HostApi\* host);$/quillmar_plugin::\1* quillmar_plugin::\2(const HostApi*) { return nullptr; }/p' \
        "$dir/interfaces.hpp" 2>/dev/null >>"$factories" || true
    objects=("$work/${side}_first.o" "$work/${side}_second.o")
    [[ "$side" == guest ]] && objects+=("$work/${side}_factories.o")
    if g++ "${strict[@]}" "-I$dir" -fPIC -c "$first" -o "$work/${side}_first.o" &&
        g++ "${strict[@]}" "-I$dir" -fPIC -c "$second" -o "$work/${side}_second.o" &&
        { [[ "$side" != guest ]] || g++ "${strict[@]}" "-I$dir" -fPIC -c "$factories" -o "$work/${side}_factories.o"; }; then
        g++ -shared "${objects[@]}" -o "$work/lib${side}_check.so" || status=1
    else
        status=1
    fi
done

if [[ -n "$program" && "$status" -eq 0 ]]; then
    side=host
    [[ "$mode" == "--bundle" ]] && side=guest
    echo "building and running $(basename "$program") against the $side side"
    if ! g++ -std=c++20 -Wall -g "${sanitize[@]}" \
            "-I$work/gen/$side" "-I$stubs" "-I$(cd "${program%/*}" && pwd)" "$program" -o "$work/behaviour"; then
        status=1
    elif ! "$work/behaviour"; then
        status=1
    fi
fi

if [[ -n "$roundtrip" && "$status" -eq 0 ]]; then
    echo "building the guest library and the host program of the round trip"
    joined=("${strict[@]}" -g -O1 "${sanitize[@]}")
    if ! g++ "${joined[@]}" -fPIC -shared "-I$work/gen/guest" "$roundtrip"/guest_*.cpp -o "$work/libguest.so"; then
        status=1
    elif ! g++ "${joined[@]}" "-I$work/gen/host" "$roundtrip/host_program.cpp" -o "$work/host_program" -ldl; then
        status=1
    elif ! "$work/host_program" "$work/libguest.so"; then
        status=1
    fi
fi

exit "$status"
