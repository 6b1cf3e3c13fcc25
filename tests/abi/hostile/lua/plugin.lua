-- The hostile peer's Lua plug-in (tests/abi/hostile/README.md): the
-- generated guest side of tests/fixtures/abi/hostile/bundle.toml, run by the
-- Lua loader stand-in (tests/abi/lua/loader.lua), with the smallest
-- implementation a column needs. echo_* answer their arguments as they came
-- (a StringView result can only be a Lua string, so echo_text answers the
-- text it was given); via_* call host.hostile's echo function of their type
-- through the generated host-contract caller with ordinary arguments and
-- answer what it gives, or raise its error. Whatever the peer's bad values do
-- here is the glue's doing.
local ffi = require("ffi")
local m = ...
local T = m.types
local HostileContract = m.host_contracts.HostileContract

local Plugin = {}
Plugin.__index = Plugin

function Plugin:echo_bool(v) return v end
function Plugin:echo_mode(v) return v end
function Plugin:echo_text(v) return ffi.string(v.ptr, v.len) end
function Plugin:echo_data(v) return v end
function Plugin:echo_packed(tag, flag, mode, text, data) return T.Nest({ tag, { flag, mode, text, data } }) end
function Plugin:echo_nest(v) return v end

-- A host-contract caller answers a failure with nil and the error (which it
-- has logged); the relay fails its own call with the error's text.
local function relay(value, err)
    if err ~= nil then error(err.message, 0) end
    return value
end
function Plugin:via_bool() return relay(self.hostile:echo_bool(false)) end
function Plugin:via_mode() return relay(self.hostile:echo_mode(T.Mode.Off)) end
function Plugin:via_text() return relay(self.hostile:echo_text("")) end
function Plugin:via_data() return relay(self.hostile:echo_data("")) end
function Plugin:via_nest() return relay(self.hostile:echo_nest(T.Nest())) end

-- Only the C peer answers these; a host drives them.
function Plugin:next_case() error("next_case is the peer's", 0) end
function Plugin:failed() error("failed is the peer's", 0) end

m.contracts.set_hostile_impl_factory(function(host)
    return setmetatable({ hostile = assert(HostileContract.from_host(host), "host.hostile is not there") }, Plugin)
end)
