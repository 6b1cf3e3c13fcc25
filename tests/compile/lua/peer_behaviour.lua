-- The peer caller of math.calc in the guest modules of
-- tests/fixtures/schema/full/bundle.toml at work, against a fake host whose
-- function table points at the native trampolines of fake_dispatch.c. Called
-- by load.lua with the loaded modules.
local ffi = require("ffi")
jit.off()

local m = ...
local peers = m.peer_callers

local function check(cond, what)
    if not cond then error("check failed: " .. what, 2) end
end

local fake = require("fake_dispatch")
local gi, gi_ptr, calls, use = fake.guest_interface(3, function(fn, args, out, err)
    if fn == 1 then
        local value = ffi.cast("const int64_t*", args)[0]
        if value == 0 then
            ffi.cast("AbiError*", err).code = 1
            return
        end
        ffi.cast("int64_t*", out)[0] = -value
    elseif fn == 2 then
        local a = ffi.cast("const MathCalcPeerAddArgs*", args)
        ffi.cast("double*", out)[0] = (a.a + a.b) * a.scale
    end
end)

local revision = ffi.new("uint64_t[1]", 1)
local created, resolvable = 0, true
local host = ffi.new("HostApi")
fake.by_value_entries(host, {
    find = function(id, min_major)
        check(id == peers.MATHCALCPEER_ID and min_major == 1, "lookup by contract id and minimum major")
        return 9
    end,
    resolve = function(index)
        if resolvable and index == 9 then return gi_ptr end
        return nil
    end,
})
host.create_guest_instance = function(_, _, _, out)
    created = created + 1
    out.data = ffi.cast("void*", 200 + created)
end
host.revision_counter = function() return revision end
local host_addr = tonumber(ffi.cast("uintptr_t", ffi.cast("HostApi*", host)))

check(peers.MathCalcPeer.resolve(nil) == nil and peers.MathCalcPeer.resolve(0) == nil, "no host, no caller")
local peer = peers.MathCalcPeer.resolve(host_addr)
check(peer ~= nil and peer:is_valid() and created == 1, "resolve")
check(peer:negate(5) == -5 and calls[#calls].instance == 201, "negate through native dispatch")
check(peer:add(1, 2, 0.5) == 1.5, "add packs its arguments")
check(peer:negate(0) == nil, "a failed call gives nil")

use(true)
check(peer:negate(3) == -3 and calls[#calls].via == "vm", "VM dispatch")
use(false)

revision[0] = 2
check(peer:negate(4) == -4 and created == 2 and calls[#calls].instance == 202, "a new revision revalidates")
gi.dispatch.native.function_count = 1
check(peer:negate(4) == nil, "a function beyond the table gives nil")
gi.dispatch.native.function_count = 3

revision[0] = 3
resolvable = false
local before = #calls
check(peer:negate(4) == nil and #calls == before, "a contract that no longer resolves is not called")
