-- The guest modules of tests/fixtures/lua/odd/bundle.toml at work: a plug-in
-- with two contracts registers both, plug-in names that are no Lua
-- identifiers still work, and a record embeds one declared after it in the
-- schema. Called by load.lua with the loaded modules.
local ffi = require("ffi")

local m = ...
local contracts = m.contracts

local function check(cond, what)
    if not cond then error("check failed: " .. what, 2) end
end

check(ffi.sizeof("Scene") == ffi.sizeof("Shape") + 8, "Scene embeds Shape")

local renderer = function() return {} end
local counter = function() return {} end
contracts.set_2d_renderer_factory(renderer)
local regs, err = quillmar_init(1, 1)
check(err.code == 1 and err.message == "set_stats__counter__v2_factory(...) was not called at import time",
      "the second plug-in's factory is checked")
contracts.set_stats__counter__v2_factory(counter)
regs, err = quillmar_init(1, 1)
check(err.code == 0, "init succeeds")
check(regs["scene.render"].factory == renderer and regs["scene.render"].plugin_name == "2d-renderer",
      "the first contract of a two-contract plug-in is registered")
-- The later plug-in's registration of scene.stats replaces the earlier one.
check(regs["scene.stats"].factory == counter and regs["scene.stats"].plugin_name == "stats \"counter\" v2",
      "a plug-in name with quotes stays a string")
