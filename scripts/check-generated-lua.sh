#!/usr/bin/env bash
# Generates the Lua bindings of one schema file and loads every generated
# module with LuaJIT against the stand-in runtime modules of
# tests/compile/lua/stubs.
#
#   check-generated-lua.sh (--api FILE | --bundle FILE) [--quillmarc PATH | PATH] [--run SCRIPT.lua]
#
# The quillmarc path defaults to build/quillmarc. Each side (host, guest) is
# loaded in its own luajit process, since LuaJIT's FFI keeps one set of C
# declarations per state. The modules are required in the order the runtime
# loads them (types first), so each module's Lua is parsed and each of its
# ffi.cdef blocks is parsed by LuaJIT's C parser. With --run, SCRIPT.lua is
# then called in the same process with the loaded modules; the native
# trampolines of tests/compile/lua/fake_dispatch.c are built for it with cc and
# named by QUILLMARC_LUA_FAKE_LIB. Exit status: 0 when everything loads (and
# the script passes), 1 with the errors otherwise, 2 on a usage error, 77 when
# luajit (or, with --run, cc) is absent.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
source "$root/scripts/lib/check-common.sh"
usage="usage: $0 (--api FILE | --bundle FILE) [--quillmarc PATH | PATH] [--run SCRIPT.lua]"
parse_check_args path "$@"

require_tool luajit

if [[ -n "$program" ]]; then
    require_tool cc
fi

make_work_dir
generate_bindings "$mode" lua

stubs="$root/tests/compile/lua/stubs"
if [[ -n "$program" ]]; then
    if ! cc -shared -fPIC -Wall -Wextra -o "$work/libfake_dispatch.so" "$root/tests/compile/lua/fake_dispatch.c"; then
        echo "building fake_dispatch.c failed" >&2
        exit 1
    fi
    export QUILLMARC_LUA_FAKE_LIB="$work/libfake_dispatch.so"
fi
loader="$root/tests/compile/lua/load.lua"
status=0
found=0
for side in host guest; do
    dir="$work/gen/$side"
    [[ -d "$dir" ]] || continue
    found=1
    case "$side" in
        host) order=(types callers contracts interface_factories) ;;
        guest) order=(types contracts host_contracts peer_callers) ;;
    esac
    modules=()
    for name in "${order[@]}"; do
        [[ -f "$dir/$name.lua" ]] && modules+=("$name")
    done
    # Any other generated module is loaded after the known ones.
    for file in "$dir"/*.lua; do
        name="$(basename "$file" .lua)"
        [[ " ${order[*]} " == *" $name "* ]] || modules+=("$name")
    done
    run=()
    [[ -n "$program" ]] && run=(-- "$(cd "${program%/*}" && pwd)/$(basename "$program")")
    echo "loading $side: ${modules[*]}"
    if ! (cd "$work" && luajit "$loader" "$dir" "$stubs" "${modules[@]}" "${run[@]}"); then
        status=1
    fi
done
if [[ "$found" -eq 0 ]]; then
    echo "no host/ or guest/ directory was generated" >&2
    status=1
fi

exit "$status"
