/* Stand-in for the native exports of the runtime's Python loader library and
 * for the runtime's host API calls that return records by value, which
 * ctypes callbacks cannot do. Built by roundtrip.py with the C compiler
 * against the one declaration of the ABI records, tests/abi/quillmar_abi.h:
 * the instance stubs and the VM trampoline take the place of an interface's
 * create_instance, destroy_instance and dispatch.vm.call, so they have those
 * members' signatures. */
#include "quillmar_abi.h"

/* The record that a generated interface factory points loader_data at. */
typedef struct {
    uint32_t (*callback)(uint32_t fn_id, const void* args, void* out);
} QuillmarPythonHostDispatchBridge;

/* The instance is the interface's user_data (the bridge), never null. */
void quillmar_python_host_create_instance(const HostContractInterface* self, const void* args,
                                          HostContractInstance* out_instance) {
    (void)args;
    out_instance->data = self->user_data;
}

void quillmar_python_host_destroy_instance(const HostContractInterface* self, HostContractInstance instance) {
    (void)self;
    (void)instance;
}

/* Calls through the trampoline whose callback reported an error: the
 * generated guest callers turn such an error into a plain None, so a test
 * reads it here. */
static unsigned failed_host_calls;

unsigned roundtrip_failed_host_calls(void) {
    return failed_host_calls;
}

/* The VM trampoline: hands the call to the bridge's scalar-only callback. */
void quillmar_python_host_vm_dispatch(VmLoaderData loader_data, GuestContractInstance instance, uint32_t fn_id,
                                      const void* args, void* out, CallArena* arena, AbiError* err) {
    (void)instance;
    (void)arena;
    const QuillmarPythonHostDispatchBridge* bridge = (const QuillmarPythonHostDispatchBridge*)loader_data.data;
    err->code = bridge->callback(fn_id, args, out);
    if (err->code != 0) ++failed_host_calls;
}

/* HostApi.get_host_contract returns a HostContractInstance by value; the
 * fake runtime answers through a callback that returns the data pointer. */
static void* (*host_contract_data)(void* host, uint64_t id, uint32_t min_version);

void roundtrip_set_host_contract_data(void* (*callback)(void*, uint64_t, uint32_t)) {
    host_contract_data = callback;
}

HostContractInstance roundtrip_get_host_contract(const HostApi* host, uint64_t id, uint32_t min_version) {
    HostContractInstance instance = {host_contract_data ? host_contract_data((void*)host, id, min_version) : NULL};
    return instance;
}
