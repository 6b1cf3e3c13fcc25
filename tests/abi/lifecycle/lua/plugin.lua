-- The lifecycle test's Lua plug-in (README.md beside this file), run by the
-- Lua loader stand-in. BUILD tells the builds apart (the runner writes build 2
-- from this file). The record's views point into strings that the instance
-- keeps, as the guide asks of a plug-in that returns views itself; the loader
-- must copy them into the call's arena all the same.
local ffi = require("ffi")
local m = ...
local T = m.types

local BUILD = 1

local Probe = {}
Probe.__index = Probe

function Probe:build_id() return BUILD end
function Probe:fail() error("build " .. BUILD .. " fails", 0) end
function Probe:text() return "text of build " .. BUILD end
function Probe:bytes() return "bytes of build " .. BUILD .. "\0\255" end
function Probe:label()
    local text, data = self.label_text, self.inner_data
    return T.Label({ BUILD, { ffi.cast("const uint8_t*", text), #text },
        { { ffi.cast("uint8_t*", ffi.cast("const uint8_t*", data)), #data, #data } } })
end

m.contracts.set_life_impl_factory(function()
    return setmetatable({ label_text = "label of build " .. BUILD, inner_data = "inner bytes of build " .. BUILD }, Probe)
end)
