/* The Lua loader stand-in (loader.c) with the entry that the smoke round trip
 * of any schema asks a plug-in library for (tests/compile/cpp/smoke/
 * write_smoke.py): quillmar_smoke_guest_calls runs the plug-in's own calls of
 * every host contract and peer function, which smoke_plugin.lua defines in the
 * loader's Lua state as the global qrt_lua_smoke_guest_calls. */
#include "loader.c"

__attribute__((visibility("default"))) int quillmar_smoke_guest_calls(const HostApi* host) {
    if (state == NULL) return 1;
    lua_getglobal(state, "qrt_lua_smoke_guest_calls");
    lua_pushlightuserdata(state, (void*)host);
    if (lua_pcall(state, 1, 1, 0) != 0) {
        fprintf(stderr, "FAILED: lua guest calls: %s\n", lua_tolstring(state, -1, NULL));
        lua_settop(state, 0);
        return 1;
    }
    const int failures = (int)lua_tonumber(state, -1);
    lua_settop(state, 0);
    return failures;
}
