-- The Lua host of the smoke round trip of any schema, through the C runtime
-- stand-in (tests/abi/runtime_stand_in.c): implements every host contract
-- with the generated interface factory (served natively through a twin of
-- the factory's interface, and through the factory's own VM interface), loads
-- a plug-in library of another language, such as the C++ one that
-- tests/compile/cpp/smoke/write_smoke.py writes, and calls every function of
-- every registration through the generated host callers, natively and then
-- through the stand-in's virtual machine, together with the plug-in's own
-- calls of the host contracts and its peers (quillmar_smoke_guest_calls)
-- each time. The values and checks are those of
-- tests/compile/lua/smoke_calls.lua, the same convention as the C++ side.
--
--   luajit smoke_host.lua GEN_DIR STUBS_DIR LIBQRT.so BRIDGE.so PLUGIN.so RESULT_KINDS SCHEMA.lua SMOKE_CALLS.lua
--
-- BRIDGE.so holds the Lua loader library's exports that the generated
-- factory names (tests/compile/lua/runtime_stand_in.c); SCHEMA.lua is what
-- tests/compile/lua/smoke_schema.py wrote for the api.toml.
local ffi = require("ffi")
jit.off()  -- C calls that call back into Lua must not run from compiled traces

local gen, stubs, qrt_path, bridge_path, plugin, kinds, schema_path, calls_path = unpack(arg)
package.path = stubs .. "/?.lua;" .. package.path
require("quillmar_abi")
local modules = {}
for _, name in ipairs({ "types", "callers", "contracts", "interface_factories" }) do
    local chunk = loadfile(gen .. "/host/" .. name .. ".lua")
    if chunk ~= nil then modules[name] = chunk() end
end
local S = dofile(calls_path)(dofile(schema_path), modules.types or {})
local fail = S.fail

-- The runtime stand-in's calls, declared from tests/abi/qrt.h, and the
-- plug-in's entry for its own calls.
local q = require("qrt")(qrt_path)
ffi.cdef("int quillmar_smoke_guest_calls(const HostApi*);")
local bridge = ffi.load(bridge_path)
local rt = q.qrt_new()
local host = ffi.cast("const HostApi*", q.qrt_host_api(rt))

if q.qrt_load_result_kinds(rt, kinds) ~= 0 then fail("the result kinds were not read") end
-- The runtime keeps pointers to these interfaces: they live to the end.
local hosts = S.host_contracts(modules, bridge)
for _, h in ipairs(hosts) do
    local token = q.qrt_add_host_contract(rt, h.native)
    if token == nil or q.qrt_set_host_contract_vm(rt, token, h.vm) ~= 0 then
        fail("the stand-in refused the host contract " .. h.desc.name)
    end
end
if q.qrt_load(rt, plugin) ~= 0 then
    fail("the plug-in did not load")
    os.exit(1)
end
-- A second reference to the library only finds the smoke entry.
local guest_calls = ffi.load(plugin).quillmar_smoke_guest_calls

local function handles(id)
    local list = {}
    for i = 0, q.qrt_slot_count(rt) - 1 do
        if q.qrt_slot_contract_id(rt, i) == id then list[#list + 1] = ffi.new("GuestContractHandle", { i }) end
    end
    return list
end
local function resolve(handle) return host.resolve_guest_contract(host, handle) end

local reached, guest_failures = {}, 0
for _, vm in ipairs({ false, true }) do
    q.qrt_use_vm(rt, vm and 1 or 0)
    for id in pairs(S.call_plugin_callers(modules.callers, host, handles, resolve, vm and "vm" or "native", false)) do
        reached[id] = true
    end
    guest_failures = guest_failures + guest_calls(host)
end
for i = 0, q.qrt_slot_count(rt) - 1 do
    if not reached[tostring(q.qrt_slot_contract_id(rt, i))] then
        fail("registration " .. i .. " has no host caller for its id")
    end
end
local registrations = tonumber(q.qrt_slot_count(rt))
collectgarbage()
if q.qrt_live_instances(rt) ~= 0 then fail("instances left after every caller was destroyed") end
q.qrt_unload(rt)
if q.qrt_live_blocks(rt) ~= 0 then fail(tonumber(q.qrt_live_blocks(rt)) .. " overflow block(s) never freed") end
local logs = ffi.string(q.qrt_take_logs(rt))
if logs ~= "" then fail("lines logged:\n" .. logs) end
local errors = tonumber(q.qrt_finish(rt))
print(string.format("smoke: Lua host: %d registrations, %d failures, %d in the plug-in's calls, %d runtime errors",
                    registrations, #S.failures, guest_failures, errors))
S.report()
os.exit((#S.failures == 0 and guest_failures == 0 and errors == 0) and 0 or 1)
