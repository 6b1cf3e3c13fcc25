#!/usr/bin/env bash
# Generates the Lua bindings of every schema fixture (tests/fixtures and
# examples), each given to --api and to --bundle, and checks that no
# generated module stores a global but the loader's entry point
# quillmar_init (tests/compile/lua/globals.lua reads their bytecode), so that
# the modules of several schemas can share one LuaJIT state.
#
#   check-lua-globals.sh [--quillmarc PATH | PATH]
#
# Exit status: 0 when none does, 1 when one does, 2 on a usage error, 77 when
# luajit is absent. A schema that generation refuses is left out.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
source "$root/scripts/lib/check-common.sh"
usage="usage: $0 [--quillmarc PATH | PATH]"

quillmarc="$root/build/quillmarc"
case "$#:${1:-}" in
    0:) ;;
    2:--quillmarc) quillmarc="$2" ;;
    1:-*) usage_error ;;
    1:*) quillmarc="$1" ;;
    *) usage_error ;;
esac
require_tool luajit
make_work_dir

cd "$root"
# Two generations at a time; each into a directory of its own.
{ find tests/fixtures -name '*.toml' | sort; echo examples/api.toml; echo examples/bundle.toml; } |
    awk -v work="$work" '{ print "--api", $0, work "/" NR "a"; print "--bundle", $0, work "/" NR "b" }' |
    xargs -P 2 -L 1 sh -c '"$0" generate "$1" "$2" --lang lua --out "$3" >/dev/null 2>&1 || true' "$quillmarc"
mapfile -t files < <(find "$work" -name '*.lua' | sort)
luajit tests/compile/lua/globals.lua "${files[@]}"
