/* A small stand-in of the runtime for the joined round trip of the Lua
 * bindings (roundtrip.lua): the host record with its contract registry,
 * instance bookkeeping and revision counter, the two exports of the Lua
 * loader library that host/interface_factories.lua names, and the native and
 * virtual-machine dispatch of plug-in contracts. A plug-in's handlers live in
 * Lua (guest/contracts.lua); LuaJIT cannot make a callback that takes a
 * struct by value, so the dispatch entries here unpack the instance and
 * forward to a Lua callback that takes only pointers and numbers, as the
 * runtime's Lua loader does. The records are those of tests/abi/quillmar_abi.h,
 * which the Lua stand-in declares too. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "quillmar_abi.h"

/* ---- The Lua loader library's exports for host contracts ---- */

typedef uint32_t (*QuillmarLuaHostDispatchCallback)(void*, uint32_t, const void*, void*);
typedef void (*QuillmarLuaHostDestroyCallback)(void*);
typedef struct QuillmarLuaHostDispatchBridge {
    QuillmarLuaHostDispatchCallback callback;
    QuillmarLuaHostDestroyCallback destroy_callback;
} QuillmarLuaHostDispatchBridge;

void quillmar_lua_host_vm_dispatch(VmLoaderData loader, GuestContractInstance instance, uint32_t fn, const void* args,
                                   void* out, CallArena* arena, AbiError* err) {
    (void)arena;
    const QuillmarLuaHostDispatchBridge* bridge = loader.data;
    err->code = bridge->callback(instance.data, fn, args, out);
}

void quillmar_lua_host_destroy_instance(const HostContractInterface* iface, HostContractInstance instance) {
    const QuillmarLuaHostDispatchBridge* bridge = iface->user_data;
    bridge->destroy_callback(instance.data);
}

/* ---- Plug-in contracts: the loader's side, forwarded to Lua ---- */

typedef void (*GuestForwardFn)(uint32_t fn, void* instance_data, const void* args, void* out, CallArena* arena,
                               AbiError* err);
typedef void (*GuestCreateFn)(const GuestContractInterface* iface, GuestContractInstance* out);
typedef void (*GuestDestroyFn)(void* instance_data);

static GuestForwardFn guest_forward;
static GuestCreateFn guest_create;
static GuestDestroyFn guest_destroy;

void stand_in_set_guest_loader(GuestForwardFn forward, GuestCreateFn create, GuestDestroyFn destroy) {
    guest_forward = forward;
    guest_create = create;
    guest_destroy = destroy;
}

/* The VM call of the Lua loader: a real call arena for variable-size results. */
void stand_in_vm_call(VmLoaderData loader, GuestContractInstance instance, uint32_t fn, const void* args, void* out,
                      CallArena* arena, AbiError* err) {
    (void)loader;
    static uint8_t memory[4096];
    CallArena own = {memory, memory + sizeof memory, memory, NULL, NULL};
    guest_forward(fn, instance.data, args, out, arena != NULL ? arena : &own, err);
}

#define NATIVE(n)                                                                                    \
    static void native_##n(GuestContractInstance instance, const void* args, void* out, AbiError* err) { \
        guest_forward(n, instance.data, args, out, NULL, err);                                          \
    }
NATIVE(0) NATIVE(1) NATIVE(2) NATIVE(3) NATIVE(4) NATIVE(5) NATIVE(6) NATIVE(7)
NATIVE(8) NATIVE(9) NATIVE(10) NATIVE(11) NATIVE(12) NATIVE(13) NATIVE(14) NATIVE(15)
NATIVE(16) NATIVE(17) NATIVE(18) NATIVE(19) NATIVE(20) NATIVE(21) NATIVE(22) NATIVE(23)

static const void* const native_table[] = {
    (const void*)native_0,  (const void*)native_1,  (const void*)native_2,  (const void*)native_3,
    (const void*)native_4,  (const void*)native_5,  (const void*)native_6,  (const void*)native_7,
    (const void*)native_8,  (const void*)native_9,  (const void*)native_10, (const void*)native_11,
    (const void*)native_12, (const void*)native_13, (const void*)native_14, (const void*)native_15,
    (const void*)native_16, (const void*)native_17, (const void*)native_18, (const void*)native_19,
    (const void*)native_20, (const void*)native_21, (const void*)native_22, (const void*)native_23,
};

/* Fills `iface` for native dispatch over `count` functions, or for the VM;
 * the two share the dispatch union, so a switch fills it anew. */
int stand_in_fill_guest_interface(GuestContractInterface* iface, uint32_t count, int vm) {
    if (count > sizeof native_table / sizeof native_table[0]) return 0;
    if (vm) {
        iface->dispatch_type = DispatchType_VirtualMachine;
        iface->dispatch.vm.call = stand_in_vm_call;
        iface->dispatch.vm.loader_data.data = NULL;
    } else {
        iface->dispatch_type = DispatchType_Native;
        iface->dispatch.native.functions = native_table;
        iface->dispatch.native.function_count = count;
    }
    return 1;
}

/* ---- The host record ---- */

enum { MAX_CONTRACTS = 16, MAX_HOST_INSTANCES = 64 };

static const GuestContractInterface* guests[MAX_CONTRACTS];
static size_t guest_count;
static const HostContractInterface* hosts[MAX_CONTRACTS];
static size_t host_count;
static struct {
    const HostContractInterface* iface;
    HostContractInstance instance;
} host_instances[MAX_HOST_INSTANCES];
static size_t host_instance_count;
static uint64_t revision = 1;
static int guest_created, guest_destroyed;

static const HostContractInterface* find_host(uint64_t id, uint32_t min_major) {
    for (size_t i = 0; i < host_count; ++i) {
        if (hosts[i]->contract_id == id && hosts[i]->contract_version.major >= min_major) return hosts[i];
    }
    return NULL;
}

static const HostContractInterface* resolve_host_contract_interface(const HostApi* host, uint64_t id, uint32_t min) {
    (void)host;
    return find_host(id, min);
}

/* A singleton contract has one instance for everyone; any other gets one
 * per request. The runtime keeps them until it releases them. */
static HostContractInstance get_host_contract(const HostApi* host, uint64_t id, uint32_t min) {
    (void)host;
    const HostContractInstance none = {NULL};
    const HostContractInterface* iface = find_host(id, min);
    if (iface == NULL || host_instance_count == MAX_HOST_INSTANCES) return none;
    if (iface->singleton) {
        for (size_t i = 0; i < host_instance_count; ++i) {
            if (host_instances[i].iface == iface) return host_instances[i].instance;
        }
    }
    host_instances[host_instance_count].iface = iface;
    host_instances[host_instance_count].instance.data = NULL;
    iface->create_instance(iface, NULL, &host_instances[host_instance_count].instance);
    return host_instances[host_instance_count++].instance;
}

/* A handle's index is the registry slot plus one; 0 finds nothing. */
static GuestContractHandle find_guest_contract(const HostApi* host, uint64_t id, uint32_t min_major) {
    (void)host;
    for (size_t i = 0; i < guest_count; ++i) {
        if (guests[i] != NULL && guests[i]->contract_id == id && guests[i]->contract_version.major >= min_major) {
            const GuestContractHandle found = {(uint32_t)(i + 1)};
            return found;
        }
    }
    const GuestContractHandle none = {0};
    return none;
}

static const GuestContractInterface* resolve_guest_contract(const HostApi* host, GuestContractHandle handle) {
    (void)host;
    if (handle.index == 0 || handle.index > guest_count) return NULL;
    return guests[handle.index - 1];
}

static void create_guest_instance(const HostApi* host, const GuestContractInterface* iface, const void* args,
                                  GuestContractInstance* out) {
    (void)host;
    (void)args;
    ++guest_created;
    guest_create(iface, out);
}

static void destroy_guest_instance(const HostApi* host, const GuestContractInterface* iface,
                                   GuestContractInstance instance) {
    (void)host;
    (void)iface;
    ++guest_destroyed;
    guest_destroy(instance.data);
}

static const uint64_t* revision_counter(const HostApi* host) {
    (void)host;
    return &revision;
}

/* What the plug-in side logs, one "level scope: message" line each, kept
 * until taken. */
static char logs[4096];
static size_t logs_len;

static void log_line(const HostApi* host, uint32_t level, StringView scope, StringView message) {
    (void)host;
    const int n = snprintf(logs + logs_len, sizeof logs - logs_len, "%u %.*s: %.*s\n", level, (int)scope.len,
                           (const char*)scope.ptr, (int)message.len, (const char*)message.ptr);
    if (n > 0) logs_len = logs_len + (size_t)n < sizeof logs ? logs_len + (size_t)n : sizeof logs - 1;
}

const char* stand_in_take_logs(void) {
    static char taken[sizeof logs];
    memcpy(taken, logs, logs_len + 1);
    logs_len = 0;
    logs[0] = '\0';
    return taken;
}

/* The entries that the Lua bindings call; the others stay null. */
static const HostApi host_api = {
    .log = log_line,
    .revision_counter = revision_counter,
    .find_guest_contract = find_guest_contract,
    .resolve_guest_contract = resolve_guest_contract,
    .create_guest_instance = create_guest_instance,
    .destroy_guest_instance = destroy_guest_instance,
    .resolve_host_contract_interface = resolve_host_contract_interface,
    .get_host_contract = get_host_contract,
};

const HostApi* stand_in_host_api(void) { return &host_api; }

int stand_in_register_host(const HostContractInterface* iface) {
    if (host_count == MAX_CONTRACTS) return 0;
    hosts[host_count++] = iface;
    return 1;
}

/* Registers a plug-in contract, or replaces the one of the same id (a
 * reload). Either way the registry's revision moves on. */
int stand_in_register_guest(const GuestContractInterface* iface) {
    ++revision;
    for (size_t i = 0; i < guest_count; ++i) {
        if (guests[i] != NULL && guests[i]->contract_id == iface->contract_id) {
            guests[i] = iface;
            return 1;
        }
    }
    if (guest_count == MAX_CONTRACTS) return 0;
    guests[guest_count++] = iface;
    return 1;
}

/* Unloads the plug-in contract of `id`: its handle resolves to nothing. */
void stand_in_unload_guest(uint64_t id) {
    ++revision;
    for (size_t i = 0; i < guest_count; ++i) {
        if (guests[i] != NULL && guests[i]->contract_id == id) guests[i] = NULL;
    }
}

/* Gives every host contract instance back, as the runtime does when the
 * plug-ins that asked for them are unloaded. */
void stand_in_release_host_instances(void) {
    for (size_t i = 0; i < host_instance_count; ++i) {
        host_instances[i].iface->destroy_instance(host_instances[i].iface, host_instances[i].instance);
    }
    host_instance_count = 0;
}

int stand_in_guest_created(void) { return guest_created; }
int stand_in_guest_destroyed(void) { return guest_destroyed; }
