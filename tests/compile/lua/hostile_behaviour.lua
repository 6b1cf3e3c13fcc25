-- The bindings of tests/fixtures/lua/hostile in one state: free text comes
-- through as written, plug-ins whose names are no identifiers keep apart,
-- and names that the bindings use themselves are escaped where they would
-- clash. Called by load.lua with the modules by side.
local ffi = require("ffi")

local m = ...
local host, guest = m.host, m.guest

local function check(cond, what)
    if not cond then error("check failed: " .. what, 2) end
end

-- Enum values: x1 inside the number 0x1 is no reference; the enum named ffi
-- and the one named bit keep their names in the module's table.
local T = guest.types
check(T.ffi.y == 7 and T.ffi.z == 65528, "values of the enum ffi")
check(T.bit.hi == 0x4000000000000000ULL and T.bit.both == 0x4000000000000001ULL, "u64 values beyond 2^53")
check(ffi.offsetof(T.StringView, "complex__") == 2 and T.size_t().restrict_ == 0, "records named like C and runtime types")
check(ffi.offsetof("StringView", "len") ~= nil, "the runtime's StringView stays")

-- Every plug-in gets its own factory; each registration names its plug-in
-- exactly as written.
local names = { "a-b", "b.c", "say \"hi\" ]] -- \\ \n\r\u{2028}\u{a0}]=]", "9 lives" }
local sets = { "set_a_b_factory", "set_b_c_factory",
               "set_say__hi____________\u{2028}\u{a0}____factory", "set_9_lives_factory" }
local factories = {}
for i, set in ipairs(sets) do
    check(type(guest.contracts[set]) == "function", set)
    factories[i] = function() return names[i] end
    guest.contracts[set](factories[i])
end
local regs, err = quillmar_init(1, 1)
check(err.code == 0, "init")
-- All four implement odd.names: the last registration wins.
check(regs["odd.names"].plugin_name == names[4] and regs["odd.names"].factory == factories[4], "last registration")

-- Methods keep apart from the fixed ones of each class.
local P = guest.peer_callers.OddNamesPeer
check(P.resolve ~= P.resolve_ and type(P.resolve_) == "function" and P.__index == P, "peer methods")
local H = guest.host_contracts.HostOddContract
check(type(H.__call_) == "function" and type(H.from_host_) == "function" and H.__call == nil, "host caller methods")
local HostOdd = host.contracts.HostOdd
check(type(HostOdd.__call_) == "function" and HostOdd.__index == HostOdd, "host contract class")
