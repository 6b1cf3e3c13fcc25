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
# --every-fixture generates one side of every *.toml under tests/fixtures and
# examples that quillmarc generates from (the host side of an api.toml, the
# guest side of a bundle.toml) and compiles all its headers together, one
# translation unit per side, -j N at a time (default 2), strictly; for clang
# the standard and runtime headers come precompiled once.
#
# Every mode compiles with g++ unless --cxx names another compiler (such as
# clang++-16); --libcxx builds against LLVM's libc++ (-stdlib=libc++, clang
# only) instead of the compiler's default standard library.
#
# Exit status: 0 when everything compiles (and the program passes), 1 with the
# compiler's or the program's errors otherwise, 2 on a usage error, 77 when the
# compiler (or python3, for --smoke; or libc++, for --libcxx) is absent.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
source "$root/scripts/lib/check-common.sh"
usage="usage: $0 ((--api FILE | --bundle FILE) [--run PROGRAM.cpp] [--roundtrip DIR] | (--smoke API BUNDLE)... [--also-at LEVEL]... | --every-fixture [-j N]) [--cxx COMPILER] [--libcxx] [--quillmarc PATH]"
roundtrip=""
cxx=g++
libcxx=0
every=0
jobs=2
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
    elif [[ "$1" == --cxx ]]; then
        [[ $# -ge 2 && -n "$2" ]] || usage_error
        cxx="$2"
        shift 2
    elif [[ "$1" == --libcxx ]]; then
        libcxx=1
        shift
    elif [[ "$1" == --every-fixture ]]; then
        every=1
        shift
    elif [[ "$1" == -j ]]; then
        [[ $# -ge 2 && "$2" =~ ^[1-9][0-9]*$ ]] || usage_error
        jobs="$2"
        shift 2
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
stdlib=()
[[ "$libcxx" == 0 ]] || stdlib=(-stdlib=libc++)
strict=(-std=c++20 -Wall -Wextra -Wpedantic -Werror "${stdlib[@]}" "-I$stubs")
# bool and enum are part of undefined in g++ and clang; named, they stay on
# whatever a compiler's default set: a byte other than 0 or 1 loaded as a
# bool, or an enum value out of its type's range, ends the run.
sanitize=(-fsanitize=address,undefined,bool,enum -fno-sanitize-recover=all)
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
    "$cxx" "${strict[@]}" "-I$dir" -fsyntax-only "${alone[@]}" || status=1
    : >"${prefix}_first.cpp"
    : >"${prefix}_second.cpp"
    for name in "${headers[@]}"; do printf '#include "%s"\n' "$name" >>"${prefix}_first.cpp"; done
    for ((i = ${#headers[@]} - 1; i >= 0; i--)); do
        [[ "${headers[i]}" == init.hpp ]] && continue
        printf '#include "%s"\n' "${headers[i]}" >>"${prefix}_second.cpp"
    done
}

# Exits with status 77 (skipped) when the compiler, or with --libcxx libc++,
# is not installed.
require_compiler() {
    require_tool "$cxx"
    if [[ "$libcxx" == 1 ]] && ! printf '#include <version>\n' | "$cxx" -std=c++20 "${stdlib[@]}" -x c++ -fsyntax-only - 2>/dev/null; then
        echo "libc++ not found for $cxx; skipping" >&2
        exit 77
    fi
}

if [[ "$every" == 1 ]]; then
    parse_check_args none --api - "${args[@]}"
    [[ "$input" == - && -z "$program" && -z "$roundtrip" && ${#smokes[@]} -eq 0 && ${#levels[@]} -eq 0 ]] || usage_error
    require_compiler
    make_work_dir
    # The standard and runtime headers that the generated headers include,
    # parsed once, as most of a unit's time goes on them. -Winvalid-pch
    # makes a precompiled header that g++ cannot use an error, not a silent
    # slow path.
    printf '#include <%s>\n' array atomic cstddef cstdint cstdio cstring exception memory optional span string_view \
        >"$work/prelude.hpp"
    printf '#include "quillmar/%s.hpp"\n' abi error guest runtime >>"$work/prelude.hpp"
    if "$cxx" --version 2>/dev/null | grep -q clang; then
        "$cxx" "${strict[@]}" -x c++-header "$work/prelude.hpp" -o "$work/prelude.pch" || exit 1
        pch=(-include-pch "$work/prelude.pch")
    else
        "$cxx" "${strict[@]}" -x c++-header "$work/prelude.hpp" -o "$work/prelude.hpp.gch" || exit 1
        pch=(-Winvalid-pch -include "$work/prelude.hpp")
    fi
    sides=0
    : >"$work/units"
    while IFS= read -r file; do
        flag=--api side=host
        if grep -q '\[bundle\]' "$file"; then flag=--bundle side=guest; fi
        sides=$((sides + 1))
        out="$work/$sides"
        set +e
        "$quillmarc" generate "$flag" "$file" --lang cpp --out "$out" >"$work/generate.log" 2>&1
        generated=$?
        set -e
        # An input that quillmarc refuses has no side to check; a crash fails.
        if [[ "$generated" -eq 1 ]]; then
            sides=$((sides - 1))
            continue
        elif [[ "$generated" -ne 0 ]]; then
            cat "$work/generate.log" >&2
            echo "FAILED: quillmarc generate $flag $file" >&2
            exit 1
        fi
        for name in "$out/$side"/*.hpp; do printf '#include "%s"\n' "${name##*/}"; done >"$out/unit.cpp"
        printf '%s\t%s\t%s\n' "$out/$side" "$out/unit.cpp" "$file" >>"$work/units"
    done < <(find "$root/tests/fixtures" "$root/examples" -name '*.toml' | LC_ALL=C sort)
    echo "compiling $sides fixture sides with $cxx ${stdlib[*]}, $jobs at a time"
    compile_unit() {  # compile_unit INCLUDE_DIR UNIT: UNIT.log, and UNIT.failed when it fails
        "$cxx" "${strict[@]}" "${pch[@]}" "-I$1" -fsyntax-only "$2" >"${2%.cpp}.log" 2>&1 || : >"${2%.cpp}.failed"
    }
    running=0
    while IFS=$'\t' read -r dir unit file; do
        compile_unit "$dir" "$unit" &
        running=$((running + 1))
        if [[ "$running" -ge "$jobs" ]]; then
            wait -n || true
            running=$((running - 1))
        fi
    done <"$work/units"
    wait
    failed=0
    while IFS=$'\t' read -r dir unit file; do
        if [[ -e "${unit%.cpp}.failed" ]]; then
            failed=$((failed + 1))
            echo "FAILED: ${file#"$root"/}" >&2
            head -n 20 "${unit%.cpp}.log" >&2
        fi
    done <"$work/units"
    echo "$((sides - failed)) of $sides fixture sides compile"
    [[ "$failed" -eq 0 ]] && exit 0
    exit 1
fi

if [[ ${#smokes[@]} -gt 0 ]]; then
    # Only --quillmarc may come with --smoke: a stand-in input lets the shared
    # reader take it, and any --api or --bundle given would replace it.
    parse_check_args none --api - "${args[@]}"
    [[ "$input" == - && -z "$program" && -z "$roundtrip" ]] || usage_error
    require_compiler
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
            if ! "$cxx" "${strict[@]}" "${sanitize[@]}" "-I$guest" "-I$smoke_dir" -fPIC -shared \
                    "$dir/guest_first.cpp" "$dir/guest_second.cpp" -o "$dir/libguest.so" ||
                ! "$cxx" "${strict[@]}" "${sanitize[@]}" "-I$host" "-I$smoke_dir" "$dir/host_smoke.cpp" \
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
                "$cxx" "${strict[@]}" "$level" "-I$guest" "-I$smoke_dir" -fPIC -c "$unit" -o /dev/null || status=1
            done
            "$cxx" "${strict[@]}" "$level" "-I$host" "-I$smoke_dir" -c "$dir/host_smoke.cpp" -o /dev/null || status=1
        done
        [[ "$status" -eq 0 ]] || overall=1
    done
    exit "$overall"
fi

parse_check_args none "${args[@]}"
[[ ( -z "$roundtrip" || "$mode" == --bundle ) && ${#levels[@]} -eq 0 ]] || usage_error

require_compiler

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
    if "$cxx" "${strict[@]}" "-I$dir" -fPIC -c "$first" -o "$work/${side}_first.o" &&
        "$cxx" "${strict[@]}" "-I$dir" -fPIC -c "$second" -o "$work/${side}_second.o" &&
        { [[ "$side" != guest ]] || "$cxx" "${strict[@]}" "-I$dir" -fPIC -c "$factories" -o "$work/${side}_factories.o"; }; then
        "$cxx" "${stdlib[@]}" -shared "${objects[@]}" -o "$work/lib${side}_check.so" || status=1
    else
        status=1
    fi
done

if [[ -n "$program" && "$status" -eq 0 ]]; then
    side=host
    [[ "$mode" == "--bundle" ]] && side=guest
    echo "building and running $(basename "$program") against the $side side"
    if ! "$cxx" -std=c++20 -Wall -g "${stdlib[@]}" "${sanitize[@]}" \
            "-I$work/gen/$side" "-I$stubs" "-I$(cd "${program%/*}" && pwd)" "$program" -o "$work/behaviour"; then
        status=1
    elif ! "$work/behaviour"; then
        status=1
    fi
fi

if [[ -n "$roundtrip" && "$status" -eq 0 ]]; then
    echo "building the guest library and the host program of the round trip"
    joined=("${strict[@]}" -g -O1 "${sanitize[@]}")
    if ! "$cxx" "${joined[@]}" -fPIC -shared "-I$work/gen/guest" "$roundtrip"/guest_*.cpp -o "$work/libguest.so"; then
        status=1
    elif ! "$cxx" "${joined[@]}" "-I$work/gen/host" "$roundtrip/host_program.cpp" -o "$work/host_program" -ldl; then
        status=1
    elif ! "$work/host_program" "$work/libguest.so"; then
        status=1
    fi
fi

exit "$status"
