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
    void fake_vm_call(VmLoaderData, GuestContractInstance, uint32_t, const void*, void*, void*, void*);
    void fake_native_0(GuestContractInstance, const void*, void*, void*);
    void fake_native_1(GuestContractInstance, const void*, void*, void*);
    void fake_native_2(GuestContractInstance, const void*, void*, void*);
    void fake_native_3(GuestContractInstance, const void*, void*, void*);
]])

local M = {}
local alive = {}  -- the callbacks and tables the runtime side points at

-- A GuestContractInterface with `count` native functions (at most four),
-- natively dispatched, whose calls go to serve(fn, args, out, err). Returns
-- the interface (to switch its dispatch or shorten its table), a const
-- pointer to it, and the list of calls made: { via = "native" | "vm", fn,
-- instance }.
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
    gi.dispatch_type = 0
    gi.dispatch.native.functions = functions
    gi.dispatch.native.function_count = count
    gi.dispatch.vm.call = lib.fake_vm_call
    alive[#alive + 1] = { native_cb, vm_cb, functions, gi }
    return gi, ffi.cast("const GuestContractInterface*", gi), calls
end

return M
