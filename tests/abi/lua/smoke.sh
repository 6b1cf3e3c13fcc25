# The Lua sides of the smoke round trip over any schema, for
# scripts/check-abi-matrix.sh (--smoke, --seeds), which sources this file:
# smoke_guest_lua, smoke_guest_env_lua, smoke_host_lua and smoke_host_run_lua
# as that script describes them. Both sides take their values, calls and
# checks from tests/compile/lua/smoke_calls.lua, which needs the type of
# every parameter and result (the generated Lua does not say them):
# tests/compile/lua/smoke_schema.py writes them per schema. The plug-in is
# the generated guest side with smoke_plugin.lua behind the LuaJIT loader
# stand-in (smoke_loader.c, loader.lua), the host the generated host side
# run by luajit with smoke_host.lua.

lua_smoke="$root/tests/abi/lua"
lua_smoke_calls="$root/tests/compile/lua/smoke_calls.lua"
lua_smoke_stubs="$root/tests/compile/lua/stubs"

# The loader library does not depend on the schema: built once.
smoke_guest_lua() {
    pkg-config --exists luajit || { echo "LuaJIT's development files not found (libluajit-5.1-dev)" >&2; return 1; }
    if [[ ! -f "$work/lua-smoke-loader.so" ]]; then
        gcc -std=gnu11 -Wall -Wextra -Werror "${sanitize[@]}" -fPIC -shared -fvisibility=hidden "-I$abi" \
            $(pkg-config --cflags luajit) "$lua_smoke/smoke_loader.c" -o "$work/lua-smoke-loader.so" \
            $(pkg-config --libs luajit) || return 1
    fi
    generate --bundle "$2" lua "$1/bundle" &&
        python3 "$root/tests/compile/lua/smoke_schema.py" --bundle "$2" >"$1/smoke_schema.lua" &&
        cp "$lua_smoke/smoke_plugin.lua" "$1/bundle/" &&
        cp "$work/lua-smoke-loader.so" "$1/libguest.so"
}
# A Lua guest reports its failures on stderr and in its count; the
# interpreter's own allocations at exit are not leaks of the bindings.
smoke_guest_env_lua() {
    export QRT_LUA_LOADER="$lua_smoke/loader.lua" QRT_LUA_BUNDLE="$1/bundle" QRT_LUA_PLUGIN=smoke_plugin.lua
    export QRT_LUA_STUBS="$lua_smoke_stubs" QRT_LUA_SMOKE_SCHEMA="$1/smoke_schema.lua"
    export QRT_LUA_SMOKE_CALLS="$lua_smoke_calls" LSAN_OPTIONS="suppressions=$work/lsan.supp"
}

# The bridge holds the Lua loader's exports that the generated interface
# factories name; it does not depend on the schema either.
smoke_host_lua() {
    command -v luajit >/dev/null 2>&1 || { echo "luajit not found" >&2; return 1; }
    if [[ ! -f "$work/lua-smoke-bridge.so" ]]; then
        gcc -Wall -Wextra -Werror "${sanitize[@]}" -fPIC -shared "-I$abi" \
            "$root/tests/compile/lua/runtime_stand_in.c" -o "$work/lua-smoke-bridge.so" || return 1
    fi
    generate --api "$2" lua "$1/gen" &&
        python3 "$root/tests/compile/lua/smoke_schema.py" "$2" >"$1/smoke_schema.lua"
}
smoke_host_run_lua() {
    foreign luajit "$lua_smoke/smoke_host.lua" "$1/gen" "$lua_smoke_stubs" "$work/libqrt.so" \
        "$work/lua-smoke-bridge.so" "$2" "$3" "$1/smoke_schema.lua" "$lua_smoke_calls"
}
