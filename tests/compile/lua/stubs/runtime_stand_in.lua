-- The Lua side of runtime_stand_in.c, whose library check-generated-lua.sh
-- builds and names in QUILLMARC_LUA_RUNTIME_LIB: its functions declared and
-- the library returned, which also serves as the Lua loader library that
-- host/interface_factories.lua takes.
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
]])
return lib
