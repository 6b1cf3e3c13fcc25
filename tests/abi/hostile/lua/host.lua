-- The hostile peer's Lua host (tests/abi/hostile/README.md) in LuaJIT: the
-- generated host side of tests/fixtures/abi/hostile/api.toml with
-- host.hostile's echo implementation, loading the peer's plug-in library
-- into the runtime stand-in and running the loop every host column runs:
--
--   loop: f = next_case(); stop at 0xFFFFFFFF
--         call f with ordinary arguments (false, Off, "", no bytes, the zero
--         Nest); when f is an echo function, send what it answered back
--         through the echo function of its type (a Nest through echo_nest)
--         every failure of a call: failed(code, message), then on
--
-- The peer judges what arrives; this program never looks at a value.
--
--   luajit host.lua GEN_DIR STUBS_DIR LIBQRT.so BRIDGE.so PEER.so
--
-- BRIDGE.so holds the Lua loader library's exports that the generated
-- factory names (tests/compile/lua/runtime_stand_in.c).
local ffi = require("ffi")
jit.off() -- the peer's calls of host.hostile come back into Lua through C callbacks

local gen, stubs, qrt_path, bridge_path, peer_path = unpack(arg)
package.path = stubs .. "/?.lua;" .. package.path
require("quillmar_abi")
local T = assert(loadfile(gen .. "/host/types.lua"))()
local callers = assert(loadfile(gen .. "/host/callers.lua"))()
local contracts = assert(loadfile(gen .. "/host/contracts.lua"))()
local factories = assert(loadfile(gen .. "/host/interface_factories.lua"))()

local q = require("qrt")(qrt_path)
local rt = q.qrt_new()
local host = ffi.cast("const HostApi*", q.qrt_host_api(rt))
local runtime = {
    find_guest_contract = function(_, id, min)
        return ffi.new("GuestContractHandle", { q.qrt_find(rt, id, min) })
    end,
    resolve_guest_contract = function(_, handle) return host.resolve_guest_contract(host, handle) end,
}

-- host.hostile answers its arguments as they came: strings and bytes arrive
-- as Lua strings and go back as views of themselves, which echo_packed keeps
-- until its next call.
local Echo = setmetatable({}, { __index = contracts.Hostile })
Echo.__index = Echo
function Echo:echo_bool(v) return v end
function Echo:echo_mode(v) return v end
function Echo:echo_text(v) return v end
function Echo:echo_data(v) return v end
function Echo:echo_packed(tag, flag, mode, text, data)
    self.kept = { text, data }
    return T.Nest({ tag, { flag, mode, { text, #text }, { ffi.cast("uint8_t*", data), #data, #data } } })
end
function Echo:echo_nest(v) return v end

local DONE = 0xFFFFFFFF

-- Calls function f of hostile.peer with ordinary arguments and sends an echo
-- function's answer back (a view as the Lua string it reads as).
local function run(peer, f)
    if f == 0 then
        peer:echo_bool(peer:echo_bool(false))
    elseif f == 1 then
        peer:echo_mode(peer:echo_mode(T.Mode.Off))
    elseif f == 2 then
        local v = peer:echo_text("")
        peer:echo_text(ffi.string(v.ptr, v.len))
    elseif f == 3 then
        local v = peer:echo_data("")
        peer:echo_data(ffi.string(v.ptr, v.len))
    elseif f == 4 then
        peer:echo_nest(peer:echo_packed(0, false, T.Mode.Off, "", ""))
    elseif f == 5 then
        peer:echo_nest(peer:echo_nest(T.Nest()))
    elseif f == 6 then
        peer:via_bool()
    elseif f == 7 then
        peer:via_mode()
    elseif f == 8 then
        peer:via_text()
    elseif f == 9 then
        peer:via_data()
    elseif f == 10 then
        peer:via_nest()
    else
        error("next_case named function " .. tostring(f), 0)
    end
end

local iface = factories.create_host_hostile_interface(function() return setmetatable({}, Echo) end, ffi.load(bridge_path))
local ok = q.qrt_add_host_contract(rt, iface) ~= nil and q.qrt_load(rt, peer_path) == 0
if ok then
    local peer = callers.HostilePeerContract_create(runtime, host, 1)
    if peer == nil then
        q.qrt_fail(rt, "hostile.peer did not resolve")
    else
        local f = peer:next_case()
        while f ~= DONE do
            local done, err = pcall(run, peer, f)
            if not done then
                -- A caller's error: "quillmar call failed (code N): ..." when
                -- the plug-in failed, its own text otherwise; the file and
                -- line of this program's call go, as they change with it.
                local message = tostring(err):gsub("^[^\n]-:%d+: ", "", 1)
                peer:failed(tonumber(message:match("^quillmar call failed %(code (%d+)%)")) or DONE, message)
            end
            f = peer:next_case()
        end
        peer:destroy()
    end
end
os.exit(q.qrt_finish(rt) == 0 and ok and 0 or 1)
