/* The host-facing functions of the runtime stand-in (runtime_stand_in.c),
 * for host programs in C and C++. Other languages bind the same names
 * through their FFI. */
#ifndef QUILLMAR_QRT_H
#define QUILLMAR_QRT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QrtRuntime QrtRuntime;

QrtRuntime* qrt_new(void);
/* Returns `const HostApi*` of the ABI header in use. */
const void* qrt_host_api(QrtRuntime* rt);
int qrt_set_result_kinds(QrtRuntime* rt, uint64_t contract_id, const char* kinds);
int qrt_load_result_kinds(QrtRuntime* rt, const char* path);
void* qrt_add_host_contract(QrtRuntime* rt, const void* native_interface);
int qrt_set_host_contract_vm(QrtRuntime* rt, void* token, const void* vm_interface);
/* The VM entry point for host contracts (a VmDispatch call function). */
void* qrt_host_vm_dispatch_address(void);
int qrt_load(QrtRuntime* rt, const char* path);
int qrt_reload(QrtRuntime* rt);
int qrt_unload(QrtRuntime* rt);
int qrt_open(QrtRuntime* rt, const char* path);
int qrt_swap(QrtRuntime* rt, int lib, const char* path);
int qrt_close(QrtRuntime* rt, int lib);
void qrt_use_vm(QrtRuntime* rt, int on);
uint32_t qrt_find(QrtRuntime* rt, uint64_t contract_id, uint32_t min_major);
uint32_t qrt_slot_count(QrtRuntime* rt);
uint64_t qrt_slot_contract_id(QrtRuntime* rt, uint32_t index);
int qrt_slot_library(QrtRuntime* rt, uint32_t index);
const void* qrt_slot_interface(QrtRuntime* rt, uint32_t index);
uint64_t qrt_revision(QrtRuntime* rt);
size_t qrt_live_instances(QrtRuntime* rt);
size_t qrt_live_blocks(QrtRuntime* rt);
size_t qrt_blocks_allocated(QrtRuntime* rt);
size_t qrt_block_count(QrtRuntime* rt);
/* While on, each create_guest_instance from outside a plug-in call is followed
 * by a reload as it returns. */
void qrt_reload_after_create(QrtRuntime* rt, int on);
void qrt_refuse_allocs(QrtRuntime* rt, int on);
size_t qrt_refused_allocs(QrtRuntime* rt);
size_t qrt_vm_calls(QrtRuntime* rt);
size_t qrt_scratch_copies(QrtRuntime* rt);
size_t qrt_creates(QrtRuntime* rt);
size_t qrt_destroys(QrtRuntime* rt);
/* Host contract instances made through the host's interfaces and not ended. */
size_t qrt_host_instances(QrtRuntime* rt);
size_t qrt_errors(QrtRuntime* rt);
const char* qrt_take_logs(QrtRuntime* rt);
void qrt_fail(QrtRuntime* rt, const char* what);
size_t qrt_finish(QrtRuntime* rt);

#ifdef __cplusplus
}
#endif

#endif
