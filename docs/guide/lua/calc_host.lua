-- A Lua host of examples/api.toml in LuaJIT: implements host.logger, loads a
-- plug-in library and calls math.calc. Two libraries stand for the runtime:
-- LIBQRT, the runtime stand-in (tests/abi/runtime_stand_in.c), whose qrt_*
-- calls stand for the runtime's own, and BRIDGE, the two functions of the
-- runtime's Lua loader library that a host contract's interface points at
-- (tests/compile/lua/runtime_stand_in.c); everything else is the generated
-- host side.
--
--   luajit calc_host.lua GEN_DIR LIBQRT BRIDGE PLUGIN_LIBRARY
--
-- with the runtime's Lua modules (quillmar_abi) and the stand-in's
-- declarations (qrt, tests/compile/lua/stubs/) on package.path.
local ffi = require("ffi")
local bit = require("bit")
jit.off() -- C calls that call back into Lua must not run from compiled traces

local gen, qrt_path, bridge_path, plugin = unpack(arg)

-- The runtime's ABI declarations first: the generated modules use them and
-- require none of each other, so types.lua comes before the others.
require("quillmar_abi")
package.path = gen .. "/?.lua;" .. package.path
local T = require("host.types")
local callers = require("host.callers")
local contracts = require("host.contracts")
local factories = require("host.interface_factories")

-- The runtime (stand-in), declared from tests/abi/qrt.h. What the generated
-- callers need of it is an object with find_guest_contract and
-- resolve_guest_contract, called as methods.
local q = require("qrt")(qrt_path)
local rt = q.qrt_new()
local host = ffi.cast("const HostApi*", q.qrt_host_api(rt))
local runtime = {
    find_guest_contract = function(_, id, min_major)
        return ffi.new("GuestContractHandle", { q.qrt_find(rt, id, min_major) })
    end,
    resolve_guest_contract = function(_, handle) return host.resolve_guest_contract(host, handle) end,
}

-- host.logger: a table with the contract's methods. Arguments arrive as Lua
-- values: the LogLevel as a number, the StringView as a Lua string.
local Logger = setmetatable({}, { __index = contracts.HostLogger })
Logger.__index = Logger
function Logger:log(level, message) print(string.format("[%d] %s", level, message)) end
function Logger:is_enabled(level) return bit.band(level, T.LogLevel.Important) ~= 0 end

-- The factory takes a function that makes an implementation per instance and
-- the bridge library, whose two functions (quillmar_lua_host_vm_dispatch,
-- quillmar_lua_host_destroy_instance) the interface points at. The interface
-- lives as long as the state, and keeps the library loaded; register it
-- before loading plug-ins.
local logger = factories.create_host_logger_interface(function() return setmetatable({}, Logger) end,
                                                      ffi.load(bridge_path))
q.qrt_add_host_contract(rt, logger)
if q.qrt_load(rt, plugin) ~= 0 then os.exit(1) end
collectgarbage() -- the inline ffi.load handle is the interface's to keep: host.logger still answers

-- The lowest major version accepted is the last argument (0, any, when left out).
local calc = callers.MathCalcContract_create(runtime, host, 1)
if calc == nil then os.exit(1) end
local r = calc:divide(T.Operands({ 1, 0 }))   -- a record goes as a cdata of its type
local d = calc:describe("guide")              -- a StringView result is a cdata view:
local described = ffi.string(d.ptr, d.len)    -- copy it before the next call
print(string.format("add=%d divide.status=%d describe=%s", calc:add(2, 3), r.status, described))

-- A failed call is a Lua error with the code and the plug-in's message; so is
-- a wrong argument, before anything is sent. Raised at level 2, the text
-- begins with the file and line of the Lua code that called the method; pcall
-- calling the method itself gives none.
local ok, err = pcall(function()
    local text = calc:describe("")
    return text
end)
print("failed call: " .. tostring(not ok and err))
ok, err = pcall(calc.describe, calc, nil)
print("wrong argument: " .. tostring(not ok and err))

calc:destroy() -- before the runtime finishes; the collector would do it too late
os.exit(q.qrt_finish(rt) == 0 and 0 or 1)
