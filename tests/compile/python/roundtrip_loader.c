/* Stand-in for the native exports of the runtime's Python loader library and
 * for the runtime's host API calls that return records by value, which
 * ctypes callbacks cannot do. Built by roundtrip.py with the C compiler. */
#include <stdint.h>
#include <stddef.h>

typedef struct { void* data; } LoaderData;
typedef struct { void* data; } Instance;
typedef struct {
    uint32_t code;
    uint32_t pad;
    const void* message_ptr;
    size_t message_len;
} AbiError;

/* The record that a generated interface factory points loader_data at. */
typedef struct {
    uint32_t (*callback)(uint32_t fn_id, void* args, void* out);
} QuillmarPythonHostDispatchBridge;

Instance quillmar_python_host_create_instance(void* user_data, const void* args) {
    (void)args;
    Instance instance = {user_data};
    return instance;
}

void quillmar_python_host_destroy_instance(void* user_data, Instance instance) {
    (void)user_data;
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
void quillmar_python_host_vm_dispatch(LoaderData loader_data, Instance instance, uint32_t fn_id, void* args,
                                      void* out, void* arena, AbiError* err) {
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

Instance roundtrip_get_host_contract(void* host, uint64_t id, uint32_t min_version) {
    Instance instance = {host_contract_data ? host_contract_data(host, id, min_version) : NULL};
    return instance;
}
