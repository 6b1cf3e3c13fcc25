-- The plug-in of the smoke round trip of any schema in Lua, run by the loader
-- stand-in (loader.lua) with the generated guest modules before the guest's
-- quillmar_init: every plug-in contract that quillmar_init registers is
-- implemented by tests/compile/lua/smoke_calls.lua (arguments checked, the
-- smoke value of the result type returned, as the C++ side of
-- tests/compile/cpp/smoke does), and the global qrt_lua_smoke_guest_calls,
-- which smoke_loader.c exports as quillmar_smoke_guest_calls, calls every
-- function of every host contract and of every peer that resolves.
--
-- Settings: QRT_LUA_SMOKE_CALLS (smoke_calls.lua), QRT_LUA_SMOKE_SCHEMA
-- (what tests/compile/lua/smoke_schema.py wrote for the api.toml).
jit.off()  -- C calls that call back into Lua must not run from compiled traces
local m = ...
local schema = dofile(assert(os.getenv("QRT_LUA_SMOKE_SCHEMA"), "QRT_LUA_SMOKE_SCHEMA is not set"))
local S = dofile(assert(os.getenv("QRT_LUA_SMOKE_CALLS"), "QRT_LUA_SMOKE_CALLS is not set"))(schema, m.types or {})

S.set_factories(m.contracts)
local init = quillmar_init
function quillmar_init(host_ptr, ctx_ptr)
    local regs, err = init(host_ptr, ctx_ptr)
    if err.code == 0 then S.plugin_registrations(regs) end
    return regs, err
end

-- The host's implementations are not in this state; the peers' are.
function qrt_lua_smoke_guest_calls(host_ptr)
    local failed = #S.failures
    S.counts.plugin, S.counts.host, S.counts.peer = 0, 0, 0
    S.guest_calls(m, host_ptr, "lua guest", false, true)
    print(string.format("smoke: guest side (Lua): %d calls, %d failed", S.counts.host + S.counts.peer,
                        #S.failures - failed))
    S.report()
    io.stdout:flush()
    return #S.failures - failed
end
