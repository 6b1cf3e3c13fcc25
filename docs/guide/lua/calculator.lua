-- The calculator plug-in of examples/bundle.toml in Lua (loader = "lua",
-- file = "calculator.lua"). The loader runs this file in the LuaJIT state of
-- the bundle after the generated guest modules and hands them over as the
-- chunk's argument (`...`): contracts, types, host_contracts (and
-- peer_callers when the bundle calls peers).
local ffi = require("ffi")
local m = ...
local T = m.types
local HostLoggerContract = m.host_contracts.HostLoggerContract

local Calculator = {}
Calculator.__index = Calculator

-- i32 arguments and results are Lua numbers.
function Calculator:add(a, b) return a + b end

-- A record argument is a cdata copy of its own; a record result may be a
-- cdata of its type (or a table that initialises one). Enums are numbers.
function Calculator:divide(operands)
    if operands.right == 0 then
        -- A failed host call gives nil and the error ({ code, message });
        -- the caller has logged it already.
        local enabled, err = self.logger:is_enabled(T.LogLevel.Warn)
        if err == nil and enabled then self.logger:log(T.LogLevel.Warn, "divide by zero") end
        return T.CalcResult({ 0, T.Status.DivideByZero })
    end
    return T.CalcResult({ operands.left / operands.right, T.Status.Ok })
end

-- A StringView argument is a cdata (ptr, len) over the caller's bytes, valid
-- during the call: read it with ffi.string. A returned Lua string is copied
-- for the host by the glue.
function Calculator:describe(name)
    if name.len == 0 then error("describe needs a name") end -- the host sees Panic and this text
    return "calculator for " .. ffi.string(name.ptr, name.len)
end

function Calculator:reset() end

-- One factory per plug-in, set when the file runs; the glue calls it once per
-- instance with the HostApi pointer. It must return something for every call
-- on that instance.
m.contracts.set_calculator_factory(function(host)
    local logger = HostLoggerContract.from_host(host) -- nil when the host has no host.logger
    return setmetatable({ logger = assert(logger, "the host registers host.logger") }, Calculator)
end)
