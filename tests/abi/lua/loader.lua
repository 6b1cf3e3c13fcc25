-- The Lua half of the loader stand-in (loader.c): loads a bundle's generated
-- guest side and its plug-in into this state, runs the guest's quillmar_init
-- and registers every contract it returns with the runtime behind loader.c's
-- VM entry. The VM entry hands the guest's ABI functions an allocator for
-- variable-size results (the caller's call arena, with overflow blocks from
-- HostApi.alloc, or, when the caller passes none, memory that loader.c keeps
-- for the calling thread until that thread's next call) and turns a Lua error
-- into Panic with the error's text as the message, which loader.c copies for
-- the calling thread before another thread may enter. A failed call writes
-- nothing to stderr: its text is the host's to show.
--
-- Settings: QRT_LUA_BUNDLE (the directory holding guest/ and the plug-in),
-- QRT_LUA_PLUGIN (the plug-in file), QRT_LUA_STUBS (the runtime module
-- stand-ins).
local host_ptr, ctx_ptr, set_loader_ptr, fill_ptr, scratch_ptr = ...
local ffi = require("ffi")
local bit = require("bit")
local bundle = assert(os.getenv("QRT_LUA_BUNDLE"))
package.path = assert(os.getenv("QRT_LUA_STUBS")) .. "/?.lua;" .. package.path
require("quillmar_abi")

ffi.cdef([[
    typedef void (*QrtLuaForward)(void*, uint32_t, void*, const void*, void*, CallArena*, AbiError*);
    typedef void (*QrtLuaCreate)(void*, const HostApi*, GuestContractInstance*);
    typedef void (*QrtLuaDestroy)(void*, void*);
]])
local set_loader = ffi.cast("void (*)(QrtLuaForward, QrtLuaCreate, QrtLuaDestroy)", set_loader_ptr)
local fill = ffi.cast("void (*)(GuestContractInterface*, uintptr_t)", fill_ptr)
local scratch_alloc = ffi.cast("uint8_t* (*)(size_t)", scratch_ptr)
local host = ffi.cast("const HostApi*", host_ptr)

local function addr(p) return tonumber(ffi.cast("uintptr_t", p)) end

local types = assert(loadfile(bundle .. "/guest/types.lua"))()
package.loaded["guest.types"] = types
local contracts = assert(loadfile(bundle .. "/guest/contracts.lua"))()
local modules = { contracts = contracts, types = types }
for _, name in ipairs({ "host_contracts", "peer_callers" }) do
    local f = loadfile(bundle .. "/guest/" .. name .. ".lua")
    if f then modules[name] = f() end
end
assert(loadfile(bundle .. "/" .. assert(os.getenv("QRT_LUA_PLUGIN"))))(modules)

-- The call-arena allocation of the ABI: the primary region, then the
-- retained overflow blocks, then a new block at the front of the chain.
local HEADER = ffi.sizeof("ArenaOverflowBlock")
local BLOCK_ALIGN = ffi.alignof("ArenaOverflowBlock")
local function bump(from, to, size)
    return from + size <= to and from or nil
end
local function arena_alloc(arena, size)
    if arena == nil or addr(arena) == 0 then
        local block = scratch_alloc(size)
        if block == nil then error("no memory for a result of " .. size .. " bytes") end
        return block
    end
    arena = ffi.cast("CallArena*", arena)
    local at = bump(addr(arena.cur), addr(arena["end"]), size)
    if at then
        arena.cur = ffi.cast("uint8_t*", at + size)
        return ffi.cast("uint8_t*", at)
    end
    local block = arena.first_overflow
    while block ~= nil do
        local base = addr(block)
        at = bump(base + tonumber(block.used), base + tonumber(block.capacity), size)
        if at then
            block.used = at - base + size
            return ffi.cast("uint8_t*", at)
        end
        block = block.next
    end
    if arena.host == nil then error("the arena has no host for an overflow block") end
    local capacity = math.max(4096, HEADER + size)
    local raw = arena.host.alloc(arena.host, capacity, BLOCK_ALIGN)
    if raw == nil then error("the host gave no overflow block") end
    local b = ffi.cast("ArenaOverflowBlock*", raw)
    b.next, b.used, b.capacity = arena.first_overflow, HEADER + size, capacity
    arena.first_overflow = b
    return ffi.cast("uint8_t*", addr(raw) + HEADER)
end

-- Instance tokens: the registry revision at this load, times 2^24, plus a
-- count. No earlier load of this library saw that revision, so a new state
-- never hands out the token of an instance of an old one, which a caller
-- that a reload overtook may still hold.
local TOKENS_PER_LOAD = 2 ^ 24
local revision_ptr = host.revision_counter(host)
local first_token = (revision_ptr ~= nil and tonumber(revision_ptr[0]) or 0) * TOKENS_PER_LOAD
local regs_by_number, instances, next_instance = {}, {}, first_token + 1
-- The text of the last failed call, which its AbiError points at until
-- loader.c has copied it.
local last_error = ""
local NOT_AVAILABLE = "function not available in interface"
local forward = ffi.cast("QrtLuaForward", function(reg, fn, data, args, out, arena, err)
    last_error = ""
    local inst = instances[addr(data)]
    local handler = inst and regs_by_number[addr(reg)].functions[fn]
    if handler == nil then
        -- FunctionNotAvailable: a plug-in built for an older minor of the
        -- contract lacks the functions added since.
        err.code = 6
        err.message.ptr, err.message.len = NOT_AVAILABLE, #NOT_AVAILABLE
        return
    end
    local ok, message = pcall(handler, inst, addr(args), addr(out), arena, arena_alloc)
    if ok then
        err.code = 0
    else
        -- As a runtime's Lua loader does: a Lua error fails the call as Panic
        -- with the error's text ("plugin.lua:12: text") as its message.
        last_error = tostring(message)
        err.code = 3
        err.message.ptr, err.message.len = last_error, #last_error
    end
end)
-- A factory that raises, or gives nothing, fails the creation of that one
-- instance: the runtime gets a null instance and the error goes to the
-- loader's log. An error let out of this callback would end the process
-- (LuaJIT has no protected frame between it and the host).
local create = ffi.cast("QrtLuaCreate", function(reg, host_arg, out)
    local r = regs_by_number[addr(reg)]
    out.data, out.contract_id = nil, 0
    if next_instance - first_token >= TOKENS_PER_LOAD then
        io.stderr:write("lua guest: no instance token left in this load\n")
        return
    end
    local ok, impl = pcall(r.factory, host_arg)
    if not ok or impl == nil then
        io.stderr:write("lua guest: the factory made no instance: " .. tostring(impl) .. "\n")
        return
    end
    instances[next_instance] = impl
    out.data = ffi.cast("void*", next_instance)
    out.contract_id = r.contract_id
    next_instance = next_instance + 1
end)
local destroy = ffi.cast("QrtLuaDestroy", function(_, data) instances[addr(data)] = nil end)
set_loader(forward, create, destroy)

local function fnv1a64(text)
    local h = 0xCBF29CE484222325ULL
    for i = 1, #text do h = bit.bxor(h, text:byte(i)) * 0x100000001B3ULL end
    return h
end

local regs, err = quillmar_init(host_ptr, ctx_ptr)
if err.code ~= 0 then return err.code end
local kept = {}
local number = 0
for contract, reg in pairs(regs) do
    number = number + 1
    regs_by_number[number] = reg
    reg.contract_id = fnv1a64("guest_contract:" .. contract .. "@" .. reg.contract_version)
    local iface = ffi.new("GuestContractInterface")
    iface.contract_id = reg.contract_id
    iface.contract_version.major = reg.contract_version
    fill(iface, number)
    local name, cname = reg.plugin_name, contract .. "@" .. reg.contract_version
    local desc = ffi.new("PluginDescriptor")
    desc.name.ptr, desc.name.len = ffi.cast("const uint8_t*", name), #name
    desc.contract_name.ptr, desc.contract_name.len = ffi.cast("const uint8_t*", cname), #cname
    desc.version.major = reg.contract_version
    local e = ffi.new("AbiError")
    host.register_guest_contract(host, desc, iface, e)
    if e.code ~= 0 then return tonumber(e.code) end
    kept[#kept + 1] = { iface, desc, name, cname }
end
-- Everything the registered interfaces point at lives as long as the state.
_G.qrt_lua_loader_kept = { kept, forward, create, destroy }
return 0
