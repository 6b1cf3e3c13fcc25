#!/usr/bin/env bash
# Generates the Lua bindings of one schema file and loads them with LuaJIT
# against the stand-in runtime modules of tests/compile/lua/stubs.
#
#   check-generated-lua.sh (--api FILE | --bundle FILE) [--quillmarc PATH | PATH] [--run SCRIPT.lua]
#                          [--with FILE]... [--joined-run SCRIPT.lua]
#   check-generated-lua.sh --smoke API BUNDLE [--quillmarc PATH | PATH]
#
# The quillmarc path defaults to build/quillmarc. Both sides are generated
# from the one input, whichever flag names it (the guest side of an api.toml
# has no bundle part). Each side is loaded in a LuaJIT process of its own, so
# that neither leans on the other's declarations, and then both sides
# together in one state, as a program that is host and plug-in at once loads
# them; each --with FILE adds the host and guest side of another schema to
# that state. The modules are loaded in the order the runtime loads them
# (types first), so each module's Lua is parsed and each of its ffi.cdef
# blocks is parsed by LuaJIT's C parser.
#
# With --run, SCRIPT.lua is called in the single-side process of the side
# that the input's flag names (host for --api, guest for --bundle), with that
# side's modules; with --joined-run, in the joined state with the modules by
# label (host, guest). For either, the native trampolines of
# tests/compile/lua/fake_dispatch.c and the runtime stand-in
# tests/compile/lua/runtime_stand_in.c are built with cc and named by
# QUILLMARC_LUA_FAKE_LIB and QUILLMARC_LUA_RUNTIME_LIB, and a copy of the
# latter that nothing loads by itself by QUILLMARC_LUA_BRIDGE_LIB. Exit status: 0 when
# everything loads (and the scripts pass), 1 with the errors otherwise, 2 on
# a usage error, 77 when luajit (or, for a script, cc) is absent.
#
# --smoke API BUNDLE generates the host side of any api.toml and the guest
# side of any bundle.toml, loads each as above and runs
# tests/compile/lua/smoke.lua in the joined state: every plug-in, host
# contract and peer function called with the smoke values on both dispatch
# paths, and the "calls:" line printed that the random-schema harness adds up.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
source "$root/scripts/lib/check-common.sh"
usage="usage: $0 ((--api FILE | --bundle FILE) [--run SCRIPT.lua] [--with FILE]... [--joined-run SCRIPT.lua] | --smoke API BUNDLE) [--quillmarc PATH | PATH]"

# The options only this check knows; the rest go to the shared parser.
others=()
joined_run=""
smoke_api=""
rest=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --smoke)
            [[ $# -ge 3 && -z "$smoke_api" ]] || usage_error
            smoke_api="$2"; rest+=(--bundle "$3"); shift 3 ;;
        --with)
            [[ $# -ge 2 ]] || usage_error
            others+=("$2"); shift 2 ;;
        --joined-run)
            [[ $# -ge 2 ]] || usage_error
            joined_run="$2"; shift 2 ;;
        *)
            rest+=("$1"); shift ;;
    esac
done
parse_check_args path "${rest[@]}"
if [[ -n "$smoke_api" ]]; then
    [[ -z "$program" && -z "$joined_run" && ${#others[@]} -eq 0 ]] || usage_error
    joined_run="$root/tests/compile/lua/smoke.lua"
fi

require_tool luajit
if [[ -n "$program" || -n "$joined_run" ]]; then
    require_tool cc
fi

make_work_dir

# Generates both sides of schema file $1 into $2.
generate_both() {
    local file="$1" out="$2" flag
    for flag in --api --bundle; do
        if ! "$quillmarc" generate "$flag" "$file" --lang lua --out "$out"; then
            echo "quillmarc generate $flag $file --lang lua failed" >&2
            exit 1
        fi
    done
}

# Prints the --dir group of load.lua for side $2 of the bindings in $1.
load_group() {
    local dir="$1/$2" label="$3" order name file
    case "$2" in
        host) order=(types callers contracts interface_factories) ;;
        guest) order=(types contracts host_contracts peer_callers) ;;
    esac
    local modules=()
    for name in "${order[@]}"; do
        [[ -f "$dir/$name.lua" ]] && modules+=("$name")
    done
    # Any other generated module is loaded after the known ones.
    for file in "$dir"/*.lua; do
        name="$(basename "$file" .lua)"
        [[ " ${order[*]} " == *" $name "* ]] || modules+=("$name")
    done
    printf '%s\n' --dir "$label" "$dir" "${modules[@]}"
}

absolute() { echo "$(cd "${1%/*}" && pwd)/$(basename "$1")"; }

if [[ -n "$smoke_api" ]]; then
    for side in --api --bundle; do
        file="$([[ "$side" == --api ]] && echo "$smoke_api" || echo "$input")"
        if ! "$quillmarc" generate "$side" "$file" --lang lua --out "$work/gen"; then
            echo "quillmarc generate $side $file --lang lua failed" >&2
            exit 1
        fi
    done
    python3 "$root/tests/compile/lua/smoke_schema.py" "$smoke_api" >"$work/smoke_schema.lua"
    export QUILLMARC_LUA_SMOKE_SCHEMA="$work/smoke_schema.lua"
else
    generate_both "$input" "$work/gen"
fi
for i in "${!others[@]}"; do
    generate_both "${others[$i]}" "$work/with$i"
done

stubs="$root/tests/compile/lua/stubs"
if [[ -n "$program" || -n "$joined_run" ]]; then
    if ! cc -shared -fPIC -Wall -Wextra -Werror -I "$root/tests/abi" -o "$work/libfake_dispatch.so" "$root/tests/compile/lua/fake_dispatch.c" ||
        ! cc -shared -fPIC -Wall -Wextra -Werror -I "$root/tests/abi" -o "$work/libruntime_stand_in.so" \
            "$root/tests/compile/lua/runtime_stand_in.c"; then
        echo "building the native stand-ins failed" >&2
        exit 1
    fi
    # A copy that nothing else loads: the bridge library of a host that
    # keeps no handle of its own.
    cp "$work/libruntime_stand_in.so" "$work/libbridge_copy.so"
    export QUILLMARC_LUA_FAKE_LIB="$work/libfake_dispatch.so"
    export QUILLMARC_LUA_RUNTIME_LIB="$work/libruntime_stand_in.so"
    export QUILLMARC_LUA_BRIDGE_LIB="$work/libbridge_copy.so"
fi
loader="$root/tests/compile/lua/load.lua"
status=0

for side in host guest; do
    mapfile -t group < <(load_group "$work/gen" "$side" "$side")
    run=()
    # --run belongs to the side that the input's flag names.
    if [[ -n "$program" && "$side" == "$([[ "$mode" == --api ]] && echo host || echo guest)" ]]; then
        run=(-- "$(absolute "$program")")
    fi
    echo "loading $side"
    if ! (cd "$work" && luajit "$loader" "$stubs" "${group[@]}" "${run[@]}"); then
        status=1
    fi
done

joined=()
for side in host guest; do
    mapfile -t group < <(load_group "$work/gen" "$side" "$side")
    joined+=("${group[@]}")
done
for i in "${!others[@]}"; do
    for side in host guest; do
        mapfile -t group < <(load_group "$work/with$i" "$side" "with$i.$side")
        joined+=("${group[@]}")
    done
done
run=()
[[ -n "$joined_run" ]] && run=(-- "$(absolute "$joined_run")")
echo "loading host and guest${others[*]:+ with ${others[*]}} into one state"
if ! (cd "$work" && luajit "$loader" "$stubs" "${joined[@]}" "${run[@]}"); then
    status=1
fi

exit "$status"
