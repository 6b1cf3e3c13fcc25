-- The benchmark's plug-in in Lua, run by the Lua loader stand-in
-- (tests/abi/lua/loader.lua) with the generated guest modules.
local ffi = require("ffi")
local m = ...

local Calls = {}
Calls.__index = Calls
function Calls:add(a, b) return a + b end
function Calls:echo(text) return ffi.string(text.ptr, text.len) end
function Calls:noop() end

m.contracts.set_bench_calls_impl_factory(function() return setmetatable({}, Calls) end)
