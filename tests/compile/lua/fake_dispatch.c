/* Native stand-ins for the dispatch functions of a contract interface, for
 * the behaviour scripts. LuaJIT cannot make a callback that takes a struct by
 * value, and the generated callers pass GuestContractInstance and
 * VmLoaderData by value; these trampolines unpack them and forward to a Lua
 * callback that takes only pointers and numbers. The records are those of
 * tests/abi/quillmar_abi.h, which the Lua stand-in declares too. */
#include <stdint.h>

#include "quillmar_abi.h"

typedef void (*ForwardFn)(uint32_t fn, void* instance_data, const void* args, void* out, void* arena, void* err);

static ForwardFn forward_native;
static ForwardFn forward_vm;

void fake_set_forward(ForwardFn native, ForwardFn vm) {
    forward_native = native;
    forward_vm = vm;
}

/* The VM call of a loader: the function index comes as an argument. */
void fake_vm_call(VmLoaderData loader, GuestContractInstance instance, uint32_t fn, const void* args, void* out,
                  CallArena* arena, AbiError* err) {
    (void)loader;
    forward_vm(fn, instance.data, args, out, arena, err);
}

/* One native function per index: the function table holds their addresses. */
#define FAKE_NATIVE(n)                                                                              \
    void fake_native_##n(GuestContractInstance instance, const void* args, void* out, AbiError* err) { \
        forward_native(n, instance.data, args, out, 0, err);                                       \
    }
FAKE_NATIVE(0)
FAKE_NATIVE(1)
FAKE_NATIVE(2)
FAKE_NATIVE(3)
FAKE_NATIVE(4)
FAKE_NATIVE(5)
FAKE_NATIVE(6)
FAKE_NATIVE(7)

/* The HostApi entries that take or return a record by value, which LuaJIT
 * callbacks cannot: each forwards the record's one member to a Lua callback. */
typedef uint32_t (*FindFn)(uint64_t id, uint32_t min_major);
typedef const GuestContractInterface* (*ResolveFn)(uint32_t index);
typedef void (*DestroyFn)(const GuestContractInterface* iface, void* instance_data);
typedef void* (*HostContractFn)(uint64_t id, uint32_t min_version);

static FindFn forward_find;
static ResolveFn forward_resolve;
static DestroyFn forward_destroy;
static HostContractFn forward_host_contract;

void fake_set_host_forward(FindFn find, ResolveFn resolve, DestroyFn destroy, HostContractFn host_contract) {
    forward_find = find;
    forward_resolve = resolve;
    forward_destroy = destroy;
    forward_host_contract = host_contract;
}

GuestContractHandle fake_find_guest_contract(const HostApi* host, uint64_t id, uint32_t min_major) {
    (void)host;
    const GuestContractHandle handle = {forward_find(id, min_major)};
    return handle;
}

const GuestContractInterface* fake_resolve_guest_contract(const HostApi* host, GuestContractHandle handle) {
    (void)host;
    return forward_resolve(handle.index);
}

void fake_destroy_guest_instance(const HostApi* host, const GuestContractInterface* iface,
                                 GuestContractInstance instance) {
    (void)host;
    forward_destroy(iface, instance.data);
}

HostContractInstance fake_get_host_contract(const HostApi* host, uint64_t id, uint32_t min_version) {
    (void)host;
    const HostContractInstance instance = {forward_host_contract(id, min_version)};
    return instance;
}
