#!/usr/bin/env bash
# The loaders' thread checks: the Lua, Python and QuickJS loader stand-ins
# and the runtime stand-in's own VM and native table, each with the probe
# plug-in of its language, everything built with the sanitizers. failures.c
# reads each thread's failures and results; reloads.c reloads and unloads
# while three threads call (then, with the native probe, makes 10,000 changes
# with the heap flat; with Python, swaps the loader library, opens it twice,
# fails a reload without the bundle and reloads a few hundred times more).
# The native probe's runs are repeated with the runtime stand-in under
# ThreadSanitizer. A failed call writes nothing to stderr, so each run's
# stderr must stay empty. A loader whose language is missing is skipped with
# its reason; exit 77 when none ran.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
here="$root/tests/abi/threads"
abi="$root/tests/abi"
source "$root/scripts/lib/quickjs.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sanitize=(-g -O1 -fsanitize=address,undefined -fno-sanitize-recover=all)
cc=(gcc -std=gnu11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}")
"${cc[@]}" -fPIC -shared -fvisibility=hidden "$abi/runtime_stand_in.c" -o "$work/libqrt.so" -ldl
for program in failures reloads; do
    "${cc[@]}" "-I$abi" "$here/$program.c" -o "$work/$program" "-L$work" -lqrt "-Wl,-rpath,$work" -lpthread -ldl
done
# The interpreters' own allocations at exit are not leaks of the loaders.
printf 'leak:libpython\nleak:libluajit\n' >"$work/lsan.supp"
ran=0
failed=0
run() {  # run KIND LIBRARY [VAR=VALUE...]   (the programs from $bin, by default $work)
    local kind="$1" lib="$2" program
    shift 2
    for program in failures reloads; do
        if ! env "$@" "${bin:-$work}/$program" "$lib" "$kind" 2>"$work/$kind.err"; then
            cat "$work/$kind.err" >&2
            failed=1
        elif [[ -s "$work/$kind.err" ]]; then
            echo "FAILED: $kind ($program): the run wrote to stderr:" >&2
            head -c 2000 "$work/$kind.err" >&2
            failed=1
        fi
    done
    ran=$((ran + 1))
}

"${cc[@]}" -fPIC -shared -fvisibility=hidden "-I$abi" "$here/native_probe.c" -o "$work/libnative.so"
run native "$work/libnative.so"

# The runtime's gate under ThreadSanitizer (the native probe, a few seconds):
# calls on three threads meet reloads and unloads, and the calling threads
# end and new ones take their place.
tsan=(gcc -std=gnu11 -Wall -Wextra -Wpedantic -Werror -g -O1 -fsanitize=thread)
mkdir "$work/tsan"
"${tsan[@]}" -fPIC -shared -fvisibility=hidden "$abi/runtime_stand_in.c" -o "$work/tsan/libqrt.so" -ldl
for program in failures reloads; do
    "${tsan[@]}" "-I$abi" "$here/$program.c" -o "$work/tsan/$program" "-L$work/tsan" -lqrt "-Wl,-rpath,$work/tsan" -lpthread -ldl
done
"${tsan[@]}" -fPIC -shared -fvisibility=hidden "-I$abi" "$here/native_probe.c" -o "$work/tsan/libnative.so"
bin="$work/tsan" run native "$work/tsan/libnative.so"

if command -v luajit >/dev/null && pkg-config --exists luajit; then
    # shellcheck disable=SC2046
    "${cc[@]}" -fPIC -shared -fvisibility=hidden "-I$abi" $(pkg-config --cflags luajit) "$abi/lua/loader.c" \
        -o "$work/liblua.so" $(pkg-config --libs luajit)
    run lua "$work/liblua.so" LSAN_OPTIONS="suppressions=$work/lsan.supp:print_suppressions=0" QRT_LUA_LOADER="$abi/lua/loader.lua" QRT_LUA_BUNDLE="$here/lua" \
        QRT_LUA_PLUGIN=probe.lua QRT_LUA_STUBS="$root/tests/compile/lua/stubs"
else
    echo "skipped: Lua (luajit or LuaJIT's development files missing)"
fi

if command -v python3-config >/dev/null; then
    libname="$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("INSTSONAME"))')"
    libdir="$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("LIBDIR"))')"
    # shellcheck disable=SC2046
    gcc -std=gnu11 -Wall -Wextra -Werror "${sanitize[@]}" -fPIC -shared -fvisibility=hidden "-I$abi" \
        $(python3-config --includes) "-DQRT_LIBPYTHON=\"$libname\"" "$abi/python/loader.c" \
        -o "$work/libpython_loader.so" $(python3-config --embed --ldflags) "-Wl,-rpath,$libdir"
    run python "$work/libpython_loader.so" LSAN_OPTIONS="suppressions=$work/lsan.supp:print_suppressions=0" PYTHONDONTWRITEBYTECODE=1 \
        QRT_PYTHON_BUNDLE="$here/python" QRT_PYTHON_PLUGIN=probe \
        QRT_PYTHON_PATH="$abi/python:$root/tests/compile/python/stubs"
else
    echo "skipped: Python (python3-config missing)"
fi

if quickjs_present 2>/dev/null; then
    archive="$(quickjs_archive "$work/quickjs")"
    quickjs_loader "$work/libquickjs.so" "$archive" "${sanitize[@]}"
    run quickjs "$work/libquickjs.so" QRT_QUICKJS_BUNDLE="$here/probe.js"
else
    echo "skipped: QuickJS (its C sources are missing)"
fi
[[ $failed == 0 ]] || exit 1
[[ $ran != 0 ]] || exit 77
