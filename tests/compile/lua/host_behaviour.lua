-- The generated host modules of examples/api.toml at work: the interface
-- factory of host.logger driven through its bridge, and the math.calc caller
-- driven against a fake runtime whose function table points at the native
-- trampolines of fake_dispatch.c. Called by load.lua with the loaded modules.
local ffi = require("ffi")
jit.off()

local m = ...
local callers, contracts, factories = m.callers, m.contracts, m.interface_factories

local function check(cond, what)
    if not cond then error("check failed: " .. what, 2) end
end

local function fails_with(text, f, ...)
    local ok, err = pcall(f, ...)
    check(not ok, "expected an error containing " .. text)
    check(string.find(tostring(err), text, 1, true) ~= nil, "error '" .. tostring(err) .. "' lacks " .. text)
end

-- ---- host/interface_factories.lua: dispatch through the bridge ----
local logs, made = {}, 0
local function factory()
    made = made + 1
    local impl = { id = made }
    function impl:log(level, message) logs[#logs + 1] = { self.id, level, message } end
    function impl:is_enabled(level)
        if level == 99 then error("implementation failed") end
        return level == 4
    end
    return impl
end

fails_with("factory is nil", factories.create_host_logger_interface, nil, {})
fails_with("lua_bridge_lib is nil", factories.create_host_logger_interface, factory, nil)
local iface = factories.create_host_logger_interface(factory, {})
check(iface.contract_id == contracts.HOSTLOGGER_CONTRACT_ID, "interface contract id")
check(iface.singleton == true, "singleton flag")
check(iface.dispatch_type == 1, "VM dispatch type")
check(iface.contract_version.major == 1, "contract version")

local bridge = ffi.cast("QuillmarLuaHostDispatchBridge*", iface.user_data)
local text = "hello"
local log_args = ffi.new("HostLoggerLogArgs")
log_args.level = 2
log_args.message.ptr = text
log_args.message.len = #text
check(bridge.callback(nil, 0, log_args, nil) == 0, "log returns Ok")
check(logs[1][1] == 1 and logs[1][2] == 2 and logs[1][3] == "hello", "log receives its arguments")

local level = ffi.new("uint32_t[1]", 4)
local enabled = ffi.new("bool[1]")
check(bridge.callback(nil, 1, level, enabled) == 0 and enabled[0] == true, "is_enabled result")
level[0] = 99
check(bridge.callback(nil, 1, level, enabled) == 3, "a failing implementation gives Panic")
check(bridge.callback(nil, 7, nil, nil) == 6, "an unknown function gives FunctionNotAvailable")

local instance = ffi.new("HostContractInstance")
iface.create_instance(iface, nil, instance)
check(tonumber(ffi.cast("uintptr_t", instance.data)) == 1, "first instance id")
check(bridge.callback(instance.data, 0, log_args, nil) == 0 and logs[2][1] == 2, "an instance has its own implementation")
bridge.destroy_callback(instance.data)
check(bridge.callback(instance.data, 0, log_args, nil) == 6, "a destroyed instance is gone")
check(bridge.callback(nil, 0, log_args, nil) == 0, "the default implementation stays")

-- ---- host/callers.lua against a fake runtime ----
local kept = {}
local fake = require("fake_dispatch")
local gi, gi_ptr, calls, use = fake.guest_interface(4, function(fn, args, out, err)
    local e = ffi.cast("AbiError*", err)
    if fn == 0 then
        local a = ffi.cast("const MathCalcContractAddArgs*", args)
        ffi.cast("int32_t*", out)[0] = a.a + a.b
    elseif fn == 1 then
        local o = ffi.cast("const Operands*", args)
        if o.right == 0 then
            e.code = 1
            return
        end
        local r = ffi.cast("CalcResult*", out)
        r.value = o.left / o.right
        r.status = 0
    elseif fn == 2 then
        local sv = ffi.cast("const StringView*", args)
        kept[1] = "hello " .. ffi.string(sv.ptr, sv.len)
        local r = ffi.cast("StringView*", out)
        r.ptr = kept[1]
        r.len = #kept[1]
    end
end)

local revision = ffi.new("uint64_t[1]", 7)
local created, destroyed = 0, 0
local host = ffi.new("HostApi")
host.create_guest_instance = function(_, _, _, out)
    created = created + 1
    out.data = ffi.cast("void*", 100 + created)
end
host.revision_counter = function() return revision end
fake.by_value_entries(host, {
    resolve = function() return gi_ptr end,
    destroy = function() destroyed = destroyed + 1 end,
})
local host_ptr = ffi.cast("HostApi*", host)

local runtime = {
    find_guest_contract = function(_, id, min_major)
        check(id == callers.MATH_CALC_CONTRACT_ID and min_major == 0, "lookup by contract id")
        return ffi.new("GuestContractHandle", 5)
    end,
    resolve_guest_contract = function(_, handle) return handle.index == 5 and gi_ptr or nil end,
}

local w = callers.MathCalcContract_create(runtime, host_ptr)
check(w ~= nil and w:is_valid() and created == 1, "factory makes a live wrapper")
check(w:add(2, 3) == 5, "add")
check(calls[#calls].via == "native" and calls[#calls].instance == 101, "native call with the wrapper's instance")
local r = w:divide(ffi.new("Operands", { 6, 3 }))
check(r.value == 2, "divide returns the record")
fails_with("quillmar call failed (code 1)", w.divide, w, ffi.new("Operands", { 1, 0 }))
local sv = w:describe("bob")
check(ffi.string(sv.ptr, sv.len) == "hello bob", "describe returns the StringView")

use(true)
check(w:add(1, 1) == 2 and calls[#calls].via == "vm", "VM dispatch")
use(false)

revision[0] = 8
check(w:add(20, 22) == 42 and created == 2 and calls[#calls].instance == 102, "a new revision revalidates")

gi.dispatch.native.function_count = 2
fails_with("function not available in interface", w.describe, w, "x")
gi.dispatch.native.function_count = 4

w:destroy()
check(destroyed == 1 and not w:is_valid(), "destroy")
fails_with("invalid caller: interface is nil", w.add, w, 1, 2)

runtime.resolve_guest_contract = function() return nil end
check(callers.MathCalcContract_create(runtime, host_ptr) == nil, "no interface, no wrapper")
