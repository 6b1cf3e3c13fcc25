-- The generated guest modules of examples/bundle.toml at work: the handlers
-- and quillmar_init of guest/contracts.lua, and the host.logger caller of
-- guest/host_contracts.lua against a fake host whose function table holds Lua
-- callbacks. Called by load.lua with the loaded modules.
local ffi = require("ffi")
jit.off()

local m = ...
local contracts, host_contracts = m.contracts, m.host_contracts

local function check(cond, what)
    if not cond then error("check failed: " .. what, 2) end
end

local function addr(cdata) return tonumber(ffi.cast("uintptr_t", ffi.cast("const void*", cdata))) end

-- ---- guest/contracts.lua ----
local regs, err = quillmar_init(nil, 1)
check(next(regs) == nil and err.code == 1 and err.message == "null host or ctx pointer in quillmar_init", "null pointers")
regs, err = quillmar_init(1, 1)
check(next(regs) == nil and err.code == 1 and err.message == "set_calculator_factory(...) was not called at import time",
      "missing factory")

local impl = {}
function impl:add(a, b) return a + b end
function impl:divide(o) return ffi.new("CalcResult", { o.left / o.right, 0 }) end
function impl:describe(name) return "hi " .. ffi.string(name.ptr, name.len) end
function impl:reset() self.was_reset = true end
local function factory() return impl end
contracts.set_calculator_factory(factory)
regs, err = quillmar_init(1, 1)
check(err.code == 0, "init succeeds")
local reg = regs["math.calc"]
check(reg.contract_version == 1 and reg.plugin_name == "calculator" and reg.factory == factory, "registration")
local fns = reg.functions

local add_args = ffi.new("MathCalcContractAddArgs", { 2, 40 })
local sum = ffi.new("int32_t[1]")
fns[0](impl, addr(add_args), addr(sum), nil, nil)
check(sum[0] == 42, "add stores its result")
fns[0](impl, addr(add_args), 0, nil, nil)
check(not pcall(fns[0], { add = function() return nil end }, addr(add_args), addr(sum)), "nil result is refused")
check(not pcall(fns[0], {}, addr(add_args), addr(sum)), "missing implementation is refused")

local operands = ffi.new("Operands", { 9, 3 })
local result = ffi.new("CalcResult")
fns[1](impl, addr(operands), addr(result), nil, nil)
check(result.value == 3, "divide stores the record")

local arena = {}
local function arena_alloc(_, size)
    local block = ffi.new("uint8_t[?]", size)
    arena[#arena + 1] = block
    return block
end
local name = "bob"
local sv = ffi.new("StringView")
sv.ptr = name
sv.len = #name
local out_sv = ffi.new("StringView")
fns[2](impl, addr(sv), addr(out_sv), nil, arena_alloc)
check(ffi.string(out_sv.ptr, out_sv.len) == "hi bob", "describe copies its string into the arena")

fns[3](impl, 0, 0, nil, nil)
check(impl.was_reset, "reset")

-- ---- guest/host_contracts.lua ----
local logged = {}
local log_fn = ffi.cast("void (*)(const void*, const void*, void*, AbiError*)", function(data, args)
    local a = ffi.cast("const HostLoggerContractLogArgs*", args)
    logged[#logged + 1] = { addr(data), a.level, ffi.string(a.message.ptr, a.message.len) }
end)
local enabled_fn = ffi.cast("void (*)(const void*, const void*, void*, AbiError*)", function(_, args, out, e)
    local level = ffi.cast("const uint32_t*", args)[0]
    if level == 99 then
        e.code = 1
        return
    end
    ffi.cast("bool*", out)[0] = level == 4
end)
local table_ = ffi.new("const void*[2]", log_fn, enabled_fn)
local hi = ffi.new("HostContractInterface")
hi.dispatch_type = 0
hi.dispatch.native.functions = table_
hi.dispatch.native.function_count = 2
local hi_ptr = ffi.cast("const HostContractInterface*", hi)

local host = ffi.new("HostApi")
host.resolve_host_contract_interface = function(_, id)
    if id == host_contracts.HOSTLOGGERCONTRACT_ID then return hi_ptr end
    return nil
end
require("fake_dispatch").by_value_entries(host, { host_contract = function() return ffi.cast("void*", 77) end })

check(host_contracts.HostLoggerContract.from_host(nil) == nil, "nil host")
local caller = host_contracts.HostLoggerContract.from_host(addr(host))
check(caller ~= nil and caller:is_valid(), "from_host")
caller:log(3, "hello")
check(logged[1][1] == 77 and logged[1][2] == 3 and logged[1][3] == "hello", "log packs its arguments")
check(caller:is_enabled(4) == true and caller:is_enabled(5) == false, "is_enabled result")
check(caller:is_enabled(99) == nil, "a failed call gives nil")
hi.dispatch.native.function_count = 1
check(caller:is_enabled(4) == nil, "a function beyond the table gives nil")
hi.dispatch_type = 5
check(caller:log(1, "x") == nil and #logged == 1, "an unknown dispatch type calls nothing")

host.resolve_host_contract_interface = function() return nil end
check(host_contracts.HostLoggerContract.from_host(addr(host)) == nil, "no interface, no caller")
