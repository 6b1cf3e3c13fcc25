#!/usr/bin/env bash
# A host of a newer minor calls a function that a plug-in of the older minor
# lacks (host.cpp): through the C++ plug-in natively and through the Python
# and Lua loader stand-ins, the call fails with FunctionNotAvailable (6) and
# the plug-in's other functions go on working. The plug-ins are the guide's
# (docs/guide), built for examples/api.toml; the host is built for a copy of
# it at 1.1 with a fifth function.
#
#   tests/abi/older_minor/run.sh --quillmarc PATH
#
# Exit 77 when g++ is absent; a loader whose language is absent is skipped.
set -euo pipefail

root="$(cd "$(dirname "$0")/../../.." && pwd)"
quillmarc=""
[[ "${1:-}" == --quillmarc && -n "${2:-}" ]] && quillmarc="$2" || { echo "usage: run.sh --quillmarc PATH" >&2; exit 2; }
command -v g++ >/dev/null || { echo "g++ not found: skipped" >&2; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
gen() { "$quillmarc" generate "$1" "$2" --lang "$3" --out "$4" >/dev/null; }
cflags=(-Wall -Wextra -Werror -O1 -fPIC -shared -fvisibility=hidden "-I$root/tests/abi")

# math.calc at 1.1 with a fifth function, placed before the host contracts.
awk '/^\[\[host_contract\]\]/ && !done {
         print "[[plugin_contract.functions]]\nname = \"negate\"\nparams = [{ name = \"a\", type = \"i32\" }]\nreturn = \"i32\"\n"
         done = 1 }
     { print }' "$root/examples/api.toml" | sed '0,/^version = "1.0.0"/s//version = "1.1.0"/' >"$work/api.toml"
grep -qx 'name = "math.calc"' <(grep -B1 -x 'version = "1.1.0"' "$work/api.toml") ||
    { echo "examples/api.toml: math.calc is not the first contract" >&2; exit 1; }
gen --api "$work/api.toml" cpp "$work/host-gen"
gcc -std=gnu11 "${cflags[@]}" "$root/tests/abi/runtime_stand_in.c" -o "$work/libqrt.so" -ldl
g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -g -O1 "-I$root/tests/compile/cpp/stubs" "-I$work/host-gen" \
    "$root/tests/abi/older_minor/host.cpp" -o "$work/host" "-L$work" -lqrt "-Wl,-rpath,$work"

run() {  # run WHAT PLUGIN_LIBRARY
    local out
    out="$("$work/host" "$2" 2>&1)" || { echo "$out" >&2; echo "FAILED: $1" >&2; return 1; }
    grep -qxF "negate: code 6 function not available in interface" <<<"$out" ||
        { echo "$out" >&2; echo "FAILED: $1: unexpected output" >&2; return 1; }
    echo "$1: FunctionNotAvailable"
}
bundle_for() {  # bundle_for LOADER FILE: examples/bundle.toml for a loader of a VM language
    sed 's/^loader = "native"/loader = "'"$1"'"\nfile = "'"$2"'"/; s#^api = "api.toml"#api = "'"$root"'/examples/api.toml"#' \
        "$root/examples/bundle.toml" | sed '/^\[bundle.file/,/^$/d' >"$work/$1-bundle.toml"
}

gen --bundle "$root/examples/bundle.toml" cpp "$work/cpp-plugin"
g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -O1 -fPIC -shared -fno-gnu-unique "-I$root/tests/compile/cpp/stubs" \
    "-I$work/cpp-plugin" "$root/docs/guide/cpp/plugin.cpp" -o "$work/libcalc_cpp.so"
status=0
run "C++ plug-in" "$work/libcalc_cpp.so" || status=1

if command -v python3-config >/dev/null; then
    bundle_for python calculator.py
    gen --bundle "$work/python-bundle.toml" python "$work/py-plugin"
    cp "$root/docs/guide/python/calculator.py" "$work/py-plugin/"
    libdir="$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("LIBDIR"))')"
    libname="$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("INSTSONAME"))')"
    # shellcheck disable=SC2046
    gcc -std=gnu11 "${cflags[@]}" $(python3-config --includes) "-DQRT_LIBPYTHON=\"$libname\"" \
        "$root/tests/abi/python/loader.c" -o "$work/libcalc_py.so" $(python3-config --embed --ldflags) "-Wl,-rpath,$libdir"
    QRT_PYTHON_BUNDLE="$work/py-plugin" QRT_PYTHON_PLUGIN=calculator \
        QRT_PYTHON_PATH="$root/tests/abi/python:$root/tests/compile/python/stubs" PYTHONDONTWRITEBYTECODE=1 \
        run "Python loader" "$work/libcalc_py.so" || status=1
else
    echo "python3-config not found: the Python loader is skipped" >&2
fi

if command -v luajit >/dev/null && pkg-config --exists luajit; then
    bundle_for lua calculator.lua
    gen --bundle "$work/lua-bundle.toml" lua "$work/lua-plugin"
    cp "$root/docs/guide/lua/calculator.lua" "$work/lua-plugin/"
    # shellcheck disable=SC2046
    gcc -std=gnu11 "${cflags[@]}" $(pkg-config --cflags luajit) "$root/tests/abi/lua/loader.c" \
        -o "$work/libcalc_lua.so" $(pkg-config --libs luajit)
    QRT_LUA_LOADER="$root/tests/abi/lua/loader.lua" QRT_LUA_BUNDLE="$work/lua-plugin" QRT_LUA_PLUGIN=calculator.lua \
        QRT_LUA_STUBS="$root/tests/compile/lua/stubs" run "Lua loader" "$work/libcalc_lua.so" || status=1
else
    echo "luajit or LuaJIT's development files not found: the Lua loader is skipped" >&2
fi
exit "$status"
