-- A plug-in contract served by Lua, for the behaviour scripts: the Lua side
-- of fake_dispatch.c, whose library check-generated-lua.sh builds and names
-- in QUILLMARC_LUA_FAKE_LIB. Its native entries and its virtual-machine call
-- forward to one Lua function, so a script sees what the generated callers
-- pass on either dispatch path.
local ffi = require("ffi")
require("quillmar_abi")

local lib = ffi.load(assert(os.getenv("QUILLMARC_LUA_FAKE_LIB"), "QUILLMARC_LUA_FAKE_LIB is not set"))
ffi.cdef([[
    typedef void (*FakeForwardFn)(uint32_t, void*, const void*, void*, void*, void*);
    void fake_set_forward(FakeForwardFn native, FakeForwardFn vm);
    void fake_vm_call(VmLoaderData, GuestContractInstance, uint32_t, const void*, void*, CallArena*, AbiError*);
    void fake_native_0(GuestContractInstance, const void*, void*, AbiError*);
    void fake_native_1(GuestContractInstance, const void*, void*, AbiError*);
    void fake_native_2(GuestContractInstance, const void*, void*, AbiError*);
    void fake_native_3(GuestContractInstance, const void*, void*, AbiError*);
    typedef uint32_t (*FakeFindFn)(uint64_t, uint32_t);
    typedef const GuestContractInterface* (*FakeResolveFn)(uint32_t);
    typedef void (*FakeDestroyFn)(const GuestContractInterface*, void*);
    typedef void* (*FakeHostContractFn)(uint64_t, uint32_t);
    void fake_set_host_forward(FakeFindFn, FakeResolveFn, FakeDestroyFn, FakeHostContractFn);
    GuestContractHandle fake_find_guest_contract(const HostApi*, uint64_t, uint32_t);
    const GuestContractInterface* fake_resolve_guest_contract(const HostApi*, GuestContractHandle);
    void fake_destroy_guest_instance(const HostApi*, const GuestContractInterface*, GuestContractInstance);
    HostContractInstance fake_get_host_contract(const HostApi*, uint64_t, uint32_t);
]])

local M = {}
local alive = {}  -- the callbacks and tables the runtime side points at

-- A GuestContractInterface with `count` native functions (at most four),
-- natively dispatched, whose calls go to serve(fn, args, out, err). Returns
-- the interface (to shorten its table), a const pointer to it, the list of
-- calls made: { via = "native" | "vm", fn, instance }, and use(vm), which
-- switches its dispatch (native and VM share the dispatch union, so the
-- switch fills it anew).
function M.guest_interface(count, serve)
    local calls = {}
    local function forward(via)
        return function(fn, instance_data, args, out, _, err)
            calls[#calls + 1] = { via = via, fn = fn, instance = tonumber(ffi.cast("uintptr_t", instance_data)) }
            serve(fn, args, out, err)
        end
    end
    local native_cb = ffi.cast("FakeForwardFn", forward("native"))
    local vm_cb = ffi.cast("FakeForwardFn", forward("vm"))
    lib.fake_set_forward(native_cb, vm_cb)
    local functions = ffi.new("const void*[4]", lib.fake_native_0, lib.fake_native_1, lib.fake_native_2,
                              lib.fake_native_3)
    local gi = ffi.new("GuestContractInterface")
    local function use(vm)
        if vm then
            gi.dispatch_type = 1
            gi.dispatch.vm.call = lib.fake_vm_call
            gi.dispatch.vm.loader_data.data = nil
        else
            gi.dispatch_type = 0
            gi.dispatch.native.functions = functions
            gi.dispatch.native.function_count = count
        end
    end
    use(false)
    alive[#alive + 1] = { native_cb, vm_cb, functions, gi }
    return gi, ffi.cast("const GuestContractInterface*", gi), calls, use
end

-- Fills the entries of `host` (a HostApi) that pass a record by value with
-- native trampolines forwarding to Lua functions, each optional:
-- find(id, min_major) -> handle index; resolve(index) -> interface pointer or
-- nil; destroy(interface, instance data); host_contract(id, min_version) ->
-- instance data pointer or nil.
function M.by_value_entries(host, fns)
    local none = function() return nil end
    local find = ffi.cast("FakeFindFn", fns.find or function() return 0xFFFFFFFF end)
    local resolve = ffi.cast("FakeResolveFn", fns.resolve or none)
    local destroy = ffi.cast("FakeDestroyFn", fns.destroy or none)
    local host_contract = ffi.cast("FakeHostContractFn", fns.host_contract or none)
    lib.fake_set_host_forward(find, resolve, destroy, host_contract)
    host.find_guest_contract = lib.fake_find_guest_contract
    host.resolve_guest_contract = lib.fake_resolve_guest_contract
    host.destroy_guest_instance = lib.fake_destroy_guest_instance
    host.get_host_contract = lib.fake_get_host_contract
    alive[#alive + 1] = { find, resolve, destroy, host_contract }
end

return M
