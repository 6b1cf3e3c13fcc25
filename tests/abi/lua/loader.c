/* A stand-in of the runtime's Lua loader as a native plug-in library: the
 * runtime stand-in loads it like any plug-in, and its quillmar_init starts a
 * LuaJIT state (one per load), runs loader.lua, which loads the guest side
 * generated in Lua and its plug-in and registers each contract that the
 * guest's quillmar_init returns behind the VM entry below.
 *
 * LuaJIT cannot make a callback that takes a record by value, so the entries
 * of the interface are these C functions: they unpack the loader data and
 * the instance and hand pointers and numbers to the Lua callbacks that
 * loader.lua installs.
 *
 * A LuaJIT state runs one thread at a time, and a host may call the bundle
 * from several (each with its own caller): every entry into the state takes
 * one lock, recursive, since a call may come back into the bundle on the
 * same thread (a peer call through the host). What a call hands out without
 * the caller's arena, its failure's message and its results, lies in memory
 * of the calling thread's own until that thread's next call (per_thread.h),
 * since the host reads it after the lock is let go.
 *
 * QRT_LUA_LOADER names loader.lua, QRT_LUA_PATH is prepended to
 * package.path; loader.lua reads its own settings from the environment. */
#define _GNU_SOURCE /* the recursive mutex initialiser */
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include "per_thread.h"
#include "quillmar_abi.h"


typedef void (*Forward)(void* reg, uint32_t fn, void* data, const void* args, void* out, CallArena* arena,
                        AbiError* err);
typedef void (*Create)(void* reg, const HostApi* host, GuestContractInstance* out);
typedef void (*Destroy)(void* reg, void* data);

static lua_State* state;
static pthread_mutex_t state_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static Forward forward;
static Create create;
static Destroy destroy;

static void vm_call(VmLoaderData loader, GuestContractInstance instance, uint32_t fn, const void* args, void* out,
                    CallArena* arena, AbiError* err) {
    forward(loader.data, fn, instance.data, args, out, arena, err);
}

static void create_instance(VmLoaderData loader, const HostApi* host, const void* args, GuestContractInstance* out) {
    (void)args;
    create(loader.data, host, out);
}

static void destroy_instance(VmLoaderData loader, const HostApi* host, GuestContractInstance instance) {
    (void)host;
    destroy(loader.data, instance.data);
}

static void serialised_vm_call(VmLoaderData loader, GuestContractInstance instance, uint32_t fn, const void* args,
                               void* out, CallArena* arena, AbiError* err) {
    pthread_mutex_lock(&state_lock);
    PerThread* pt = per_thread_enter();
    vm_call(loader, instance, fn, args, out, arena, err);
    /* The message is a Lua string that the next failure on any thread lets
     * go: copied while the state is still this thread's. */
    per_thread_keep_message(pt, err);
    per_thread_leave(pt);
    pthread_mutex_unlock(&state_lock);
}

/* Called from loader.lua: room for a result of a call whose caller passed
 * no arena, the calling thread's until its next call. */
static uint8_t* scratch_alloc(size_t size) { return per_thread_alloc(per_thread_get(), NULL, size); }

static void serialised_create_instance(VmLoaderData loader, const HostApi* host, const void* args,
                                       GuestContractInstance* out) {
    pthread_mutex_lock(&state_lock);
    create_instance(loader, host, args, out);
    pthread_mutex_unlock(&state_lock);
}

static void serialised_destroy_instance(VmLoaderData loader, const HostApi* host, GuestContractInstance instance) {
    pthread_mutex_lock(&state_lock);
    destroy_instance(loader, host, instance);
    pthread_mutex_unlock(&state_lock);
}

/* Called from loader.lua: the callbacks, and one interface to fill for each
 * registration (its loader data is the registration's number). */
static void set_loader(Forward f, Create c, Destroy d) {
    forward = f;
    create = c;
    destroy = d;
}

static void fill_interface(GuestContractInterface* iface, uintptr_t reg) {
    iface->dispatch_type = DispatchType_VirtualMachine;
    iface->create_instance = serialised_create_instance;
    iface->destroy_instance = serialised_destroy_instance;
    iface->dispatch.vm.call = serialised_vm_call;
    iface->dispatch.vm.loader_data.data = (void*)reg;
}

__attribute__((visibility("default"))) uint32_t quillmar_abi_version(void) { return 1U; }

static AbiError fail(const char* message) {
    AbiError err = {(uint32_t)AbiErrorCode_Generic, {(const uint8_t*)message, 0}};
    while (message[err.message.len] != '\0') ++err.message.len;
    return err;
}

static AbiError init_state(const HostApi* host, const BundleInitContext* ctx, const char* script);

__attribute__((visibility("default"))) AbiError quillmar_init(const HostApi* host, const BundleInitContext* ctx) {
    if (host == NULL || ctx == NULL) return fail("null parameter in quillmar_init");
    const char* script = getenv("QRT_LUA_LOADER");
    if (script == NULL) return fail("QRT_LUA_LOADER unset");
    pthread_mutex_lock(&state_lock);
    const AbiError result = init_state(host, ctx, script);
    pthread_mutex_unlock(&state_lock);
    return result;
}

static AbiError init_state(const HostApi* host, const BundleInitContext* ctx, const char* script) {
    if (state == NULL) {
        state = luaL_newstate();
        luaL_openlibs(state);
    }
    void (*set)(Forward, Create, Destroy) = set_loader;
    void (*fill)(GuestContractInterface*, uintptr_t) = fill_interface;
    uint8_t* (*scratch)(size_t) = scratch_alloc;
    void* entries[3];
    __builtin_memcpy(&entries[0], &set, sizeof set);
    __builtin_memcpy(&entries[1], &fill, sizeof fill);
    __builtin_memcpy(&entries[2], &scratch, sizeof scratch);
    if (luaL_loadfile(state, script) != 0) {
        fprintf(stderr, "lua loader: %s\n", lua_tolstring(state, -1, NULL));
        lua_settop(state, 0);
        return fail("loader.lua does not load");
    }
    lua_pushlightuserdata(state, (void*)host);
    lua_pushlightuserdata(state, (void*)ctx);
    lua_pushlightuserdata(state, entries[0]);
    lua_pushlightuserdata(state, entries[1]);
    lua_pushlightuserdata(state, entries[2]);
    if (lua_pcall(state, 5, 1, 0) != 0) {
        fprintf(stderr, "lua loader: %s\n", lua_tolstring(state, -1, NULL));
        lua_settop(state, 0);
        return fail("loader.lua failed");
    }
    const double code = lua_tonumber(state, -1);
    lua_settop(state, 0);
    if (code != 0) return fail("the Lua guest's quillmar_init failed");
    return (AbiError){(uint32_t)AbiErrorCode_Ok, {NULL, 0}};
}

/* Unloading the library ends its Lua state; the runtime has destroyed the
 * instances through the interfaces before. */
__attribute__((destructor)) static void close_state(void) {
    if (state != NULL) lua_close(state);
    state = NULL;
}
