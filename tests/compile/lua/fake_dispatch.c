/* Native stand-ins for the dispatch functions of a contract interface, for
 * the behaviour scripts. LuaJIT cannot make a callback that takes a struct by
 * value, and the generated callers pass GuestContractInstance and
 * VmLoaderData by value; these trampolines unpack them and forward to a Lua
 * callback that takes only pointers and numbers. The layouts match
 * tests/compile/lua/stubs/quillmar_abi.lua. */
#include <stdint.h>

typedef struct { void* data; } GuestContractInstance;
typedef struct { void* data; } VmLoaderData;

typedef void (*ForwardFn)(uint32_t fn, void* instance_data, const void* args, void* out, void* arena, void* err);

static ForwardFn forward_native;
static ForwardFn forward_vm;

void fake_set_forward(ForwardFn native, ForwardFn vm) {
    forward_native = native;
    forward_vm = vm;
}

/* The VM call of a loader: the function index comes as an argument. */
void fake_vm_call(VmLoaderData loader, GuestContractInstance instance, uint32_t fn, const void* args, void* out,
                  void* arena, void* err) {
    (void)loader;
    forward_vm(fn, instance.data, args, out, arena, err);
}

/* One native function per index: the function table holds their addresses. */
#define FAKE_NATIVE(n)                                                                              \
    void fake_native_##n(GuestContractInstance instance, const void* args, void* out, void* err) { \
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
