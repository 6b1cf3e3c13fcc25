-- The Lua side of runtime_stand_in.c, whose library check-generated-lua.sh
-- builds and names in QUILLMARC_LUA_RUNTIME_LIB: its functions declared, and
-- a table that reaches them (and serves as the Lua loader library that
-- host/interface_factories.lua takes) with guest_loader beside them.
local ffi = require("ffi")
require("quillmar_abi")

local lib = ffi.load(assert(os.getenv("QUILLMARC_LUA_RUNTIME_LIB"), "QUILLMARC_LUA_RUNTIME_LIB is not set"))
ffi.cdef([[
    typedef void (*StandInGuestForward)(uint32_t, void*, const void*, void*, CallArena*, AbiError*);
    typedef void (*StandInGuestCreate)(const GuestContractInterface*, GuestContractInstance*);
    typedef void (*StandInGuestDestroy)(void*);
    void stand_in_set_guest_loader(StandInGuestForward, StandInGuestCreate, StandInGuestDestroy);
    int stand_in_fill_guest_interface(GuestContractInterface*, uint32_t, int);
    const HostApi* stand_in_host_api(void);
    int stand_in_register_host(const HostContractInterface*);
    int stand_in_register_guest(const GuestContractInterface*);
    void stand_in_unload_guest(uint64_t);
    void stand_in_release_host_instances(void);
    int stand_in_guest_created(void);
    int stand_in_guest_destroyed(void);
    const char* stand_in_take_logs(void);
]])

local M = setmetatable({}, { __index = lib })
local alive = {}  -- the callbacks the stand-in points at
local function addr(p) return tonumber(ffi.cast("uintptr_t", ffi.cast("const void*", p))) end

-- The Lua loader's side of plug-in contracts: an instance that the runtime
-- creates through an interface given to serve(iface, registration) holds
-- that registration and an implementation made by its factory, and each call
-- runs call(instance, fn, args, out, arena, err), instance nil when it is not
-- live. Returns the live instances by id, and serve.
function M.guest_loader(api, call)
    local instances, next_instance, registration_of = {}, 1, {}
    local forward = ffi.cast("StandInGuestForward", function(fn, data, args, out, arena, err)
        call(instances[addr(data)], fn, args, out, arena, err)
    end)
    local create = ffi.cast("StandInGuestCreate", function(iface, out)
        local reg = registration_of[addr(iface)]
        instances[next_instance] = { reg = reg, impl = reg.factory(api) }
        out.data = ffi.cast("void*", next_instance)
        next_instance = next_instance + 1
    end)
    local destroy = ffi.cast("StandInGuestDestroy", function(data) instances[addr(data)] = nil end)
    lib.stand_in_set_guest_loader(forward, create, destroy)
    alive[#alive + 1] = { forward, create, destroy }
    return instances, function(iface, reg) registration_of[addr(iface)] = reg end
end

return M
