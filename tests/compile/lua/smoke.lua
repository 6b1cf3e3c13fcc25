-- A joined round trip over any schema, such as a random one: the generated
-- host side of an api.toml calls the generated guest side of a bundle.toml in
-- one LuaJIT state, through the runtime stand-in of runtime_stand_in.c. Called
-- by load.lua with the modules by side (check-generated-lua.sh --smoke).
--
-- Every plug-in contract that the guest's quillmar_init registers is
-- implemented after smoke_calls.lua (each function checks its arguments and
-- returns the smoke value of its result type), and every function of it is
-- called through the host callers, natively and then through the VM entry.
-- Every host contract is implemented the same way and made by its generated
-- interface factory; the plug-in's host-contract callers call every function
-- of it through a native twin of that interface and through the interface
-- itself (the loader's VM trampoline). Every peer that the bundle provides is
-- called through the plug-in's peer callers on both paths. A call fails when
-- it raises or answers nil where a result is due, when an argument or result
-- is not the value sent, or when it does not reach the implementation exactly
-- once. QUILLMARC_LUA_SMOKE_SCHEMA names what smoke_schema.py wrote for the
-- api.toml. Prints the "calls:" line that the random-schema harness adds up.
local ffi = require("ffi")
jit.off()  -- C calls that call back into Lua must not run from compiled traces

local m = ...
local host, guest = m.host, m.guest
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local schema = dofile(assert(os.getenv("QUILLMARC_LUA_SMOKE_SCHEMA"), "QUILLMARC_LUA_SMOKE_SCHEMA is not set"))
local S = dofile(here .. "smoke_calls.lua")(schema, host.types or guest.types or {})
local fail, addr = S.fail, S.addr

local rt = require("runtime_stand_in")
local api = rt.stand_in_host_api()

-- ---- Host contracts: made by the generated factories ----
-- Each is registered as its native twin, switched to the factory's VM
-- interface and back in place: the plug-in's callers read the dispatch type
-- on every call.
local hosts = S.host_contracts(host, rt)
for _, h in ipairs(hosts) do
    if rt.stand_in_register_host(h.native) ~= 1 then fail("the stand-in took no more host contracts") end
end
local function host_path(native)
    for _, h in ipairs(hosts) do
        if native then
            h.native.dispatch_type = 0
            h.native.dispatch.native.functions = h.fns
            h.native.dispatch.native.function_count = #h.desc.functions
        else
            h.native.dispatch_type = h.vm.dispatch_type
            h.native.dispatch.vm.call = h.vm.dispatch.vm.call
            h.native.dispatch.vm.loader_data = h.vm.dispatch.vm.loader_data
        end
    end
end

-- ---- The plug-in: its registrations behind the stand-in's loader ----
S.set_factories(guest.contracts)
local scratch = {}
local function arena_alloc(arena, size)
    if arena ~= nil then
        local at = arena.cur
        assert(arena["end"] - at >= size, "arena overflow")
        arena.cur = at + size
        return at
    end
    local block = ffi.new("uint8_t[?]", math.max(size, 1))
    scratch[#scratch + 1] = block
    return block
end
local _, serve = rt.guest_loader(api, function(inst, fn, args, out, arena, err)
    scratch = {}
    local handler = inst and inst.reg.functions[fn]
    if handler == nil then
        err.code = 6
        return
    end
    local ok, message = pcall(handler, inst.impl, addr(args), addr(out), arena, arena_alloc)
    if ok then
        err.code = 0
    else
        io.stderr:write("plug-in: " .. tostring(message) .. "\n")
        err.code = 3
    end
end)

local regs, err = quillmar_init(api, api)
if err.code ~= 0 then fail("quillmar_init returned " .. tostring(err.code) .. ": " .. tostring(err.message)) end
local registered = S.plugin_registrations(regs)
for _, r in ipairs(registered) do
    r.iface = ffi.new("GuestContractInterface")
    r.iface.contract_id = r.desc.id
    r.iface.contract_version.major = r.reg.contract_version
    if rt.stand_in_fill_guest_interface(r.iface, #r.desc.functions, 0) ~= 1 then
        fail(r.contract .. ": more functions than the stand-in's native table")
    end
    serve(r.iface, r.reg)
    if rt.stand_in_register_guest(r.iface) ~= 1 then fail("the stand-in took no more plug-in contracts") end
end
local function guest_path(vm)
    for _, r in ipairs(registered) do rt.stand_in_fill_guest_interface(r.iface, #r.desc.functions, vm and 1 or 0) end
end

-- ---- The host calls the plug-in ----
local function handles(id)  -- none for a contract that no plug-in registered
    local handle = api.find_guest_contract(api, id, 0)
    return handle.index ~= 0 and { handle } or {}
end
local function resolve(handle) return api.resolve_guest_contract(api, handle) end
local reached = {}
for _, vm in ipairs({ false, true }) do
    guest_path(vm)
    for id in pairs(S.call_plugin_callers(host.callers, api, handles, resolve, vm and "vm" or "native", true)) do
        reached[id] = true
    end
end
for _, r in ipairs(registered) do
    if not reached[tostring(r.desc.id)] then fail("no host caller reached the registration of " .. r.contract) end
end

-- ---- The plug-in calls the host's contracts and its peers ----
host_path(true)
guest_path(false)
S.guest_calls(guest, api, "native", true, true)
host_path(false)
guest_path(true)
S.guest_calls(guest, api, "vm", true, true)

print(string.format("smoke: %d registrations, %d host contracts, %d calls reached an implementation, %d failures",
                    #registered, #hosts, S.reached, #S.failures))
S.report()
if #S.failures > 0 then error(#S.failures .. " smoke failure(s)") end
