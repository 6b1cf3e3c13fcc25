-- The modules of two schemas in one LuaJIT state (tests/fixtures/lua/two_schemas):
-- host.log 1.0 with write and 2.0 with emit, calc 1.0 with add and 2.0 with
-- mul, under the same class names. Each schema's callers are made from its
-- own classes and call its own contract's functions, joined through the
-- runtime stand-in of runtime_stand_in.c. Called by load.lua with the
-- modules by label.
local ffi = require("ffi")
jit.off()  -- C calls that call back into Lua must not run from compiled traces

local m = ...
local one = { host = m.host, guest = m.guest }
local two = { host = m["with0.host"], guest = m["with0.guest"] }

local function check(cond, what)
    if not cond then error("check failed: " .. what, 2) end
end
local function addr(p) return tonumber(ffi.cast("uintptr_t", ffi.cast("const void*", p))) end

local rt = require("runtime_stand_in")
local api = rt.stand_in_host_api()

-- ---- Host contracts: host.log 1.0 and 2.0 ----
local said = {}
local function logger(method)
    return function()
        return { [method] = function(_, level, text) said[#said + 1] = method .. " " .. level .. " " .. text end }
    end
end
local log1 = one.host.interface_factories.create_host_log_interface(logger("write"), rt)
local log2 = two.host.interface_factories.create_host_log_interface(logger("emit"), rt)
check(rt.stand_in_register_host(log1) == 1 and rt.stand_in_register_host(log2) == 1, "both host contracts")

local class1, class2 = one.host.contracts.HostLog, two.host.contracts.HostLog
check(class1.write ~= nil and class1.emit == nil and class2.emit ~= nil and class2.write == nil,
      "each host module keeps its own class")
local ok, err = pcall(class1.write, class1:new(), 1, "x")
check(not ok and string.find(err, "abstract method: write", 1, true), "the class's own abstract method")

local c1 = one.guest.host_contracts.HostLogContract.from_host(api)
local c2 = two.guest.host_contracts.HostLogContract.from_host(api)
check(c1 ~= nil and c2 ~= nil, "both callers")
check(c1.write ~= nil and c1.emit == nil and c2.emit ~= nil and c2.write == nil,
      "each caller is made from its own schema's class")
c1:write(1, "a")
c2:emit(2, "b")
check(said[1] == "write 1 a" and said[2] == "emit 2 b", "each caller reaches its own host contract")

-- ---- Plug-in contracts: calc 1.0 and 2.0, served by the two plug-ins ----
one.guest.contracts.set_one_factory(function() return { add = function(_, a, b) return a + b end } end)
two.guest.contracts.set_two_factory(function() return { mul = function(_, a, b) return a * b end } end)
local kept = {}
local _, serve = rt.guest_loader(api, function(inst, fn, args, out, _, e)
    if not pcall(inst.reg.functions[fn], inst.impl, addr(args), addr(out)) then e.code = 3 end
end)
for _, side in ipairs({ { one, "_register_ONE" }, { two, "_register_TWO" } }) do
    local regs = {}
    side[1].guest.contracts[side[2]](regs)
    local iface = ffi.new("GuestContractInterface")
    iface.contract_id = side[1].host.callers.CALC_CONTRACT_ID
    iface.contract_version.major = regs.calc.contract_version
    check(rt.stand_in_fill_guest_interface(iface, 1, 0) == 1, "one function")
    serve(iface, regs.calc)
    kept[#kept + 1] = iface
    check(rt.stand_in_register_guest(iface) == 1, "register calc " .. regs.calc.contract_version)
end

local p1 = one.guest.peer_callers.CalcPeer.resolve(addr(api))
local p2 = two.guest.peer_callers.CalcPeer.resolve(addr(api))
check(p1 ~= nil and p2 ~= nil, "both peers")
check(p1.add ~= nil and p1.mul == nil and p2.mul ~= nil and p2.add == nil,
      "each peer caller is made from its own schema's class")
check(p1:add(2, 3) == 5 and p2:mul(2, 3) == 6, "each peer caller reaches its own contract")

local runtime = {
    find_guest_contract = function(_, id, min) return api.find_guest_contract(api, id, min) end,
    resolve_guest_contract = function(_, handle) return api.resolve_guest_contract(api, handle) end,
}
local w1 = one.host.callers.CalcContract_create(runtime, api)
local w2 = two.host.callers.CalcContract_create(runtime, api)
check(w1:add(4, 5) == 9 and w2:mul(4, 5) == 20, "each host caller reaches its own contract")
w1:destroy()
w2:destroy()
