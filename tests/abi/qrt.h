/* The host-facing functions of the runtime stand-in (runtime_stand_in.c),
 * for host programs in C and C++. Other languages bind the same names
 * through their FFI (tests/compile/lua/stubs/qrt.lua reads this file).
 *
 * A runtime holds numbered plug-in libraries: library 0 is the one that
 * qrt_load, qrt_reload and qrt_unload act on, and qrt_open adds 1, 2, ...
 * A registry change (qrt_load, qrt_reload, qrt_unload, qrt_open, qrt_swap,
 * qrt_close, qrt_use_vm, qrt_finish) moves the revision as it begins and
 * waits for the calls in flight. One asked for from inside a call into a
 * plug-in is refused: nothing changes, the revision stays, and the
 * function returns -1 (qrt_use_vm nothing, qrt_finish the error count). A
 * refusal, and every failure that a comment below calls reported, prints a
 * "FAILED: runtime: " line on stderr and counts an error (qrt_errors), so
 * that qrt_finish returns more than 0. After qrt_finish every change
 * returns -1 and is reported. */
#ifndef QUILLMAR_QRT_H
#define QUILLMAR_QRT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QrtRuntime QrtRuntime;

/* A runtime with no library loaded; qrt_finish ends its run. */
QrtRuntime* qrt_new(void);
/* The runtime's `const HostApi*` (quillmar_abi.h), valid for the rest of the process. */
const void* qrt_host_api(QrtRuntime* rt);
/* What each function of a contract returns, one letter each in index order, for the
 * stand-in's VM: 'f' fixed-size or none, 's' a string, 'b' bytes, 'r' a record or enum.
 * 0, or -1 for another letter, more than 256 functions or more than 64 contracts.
 * The VM reads the kinds without the lock: set a contract's before its first call. */
int qrt_set_result_kinds(QrtRuntime* rt, uint64_t contract_id, const char* kinds);
/* qrt_set_result_kinds for each "0xID KINDS" line of a file (tests/abi/result_kinds.py
 * writes it). 0, or -1 (a file it cannot read is reported). */
int qrt_load_result_kinds(QrtRuntime* rt, const char* path);
/* Registers a host contract's `const HostContractInterface*`, which must stay where it is,
 * before plug-ins are loaded. A token for qrt_set_host_contract_vm, or null (reported) for a
 * null or incomplete interface or one past the 64th. */
void* qrt_add_host_contract(QrtRuntime* rt, const void* native_interface);
/* The VM variant of the host contract behind `token`, served while qrt_use_vm is on.
 * 0, or -1 (reported) when it does not match the native one. */
int qrt_set_host_contract_vm(QrtRuntime* rt, void* token, const void* vm_interface);
/* The VM entry point for host contracts (a VmDispatch call function), as a data
 * pointer, for a host's VM factory beside the token. */
void* qrt_host_vm_dispatch_address(void);
/* Loads the plug-in library at `path` as library 0, first unloading what library 0
 * held; `path` goes to dlopen, which searches the library path for a name without
 * a slash. 0, or -1 (reported). */
int qrt_load(QrtRuntime* rt, const char* path);
/* Hot reload of library 0: its instances are destroyed, it is closed and its path
 * opened again. 0, or -1 (reported; not reported when nothing was ever loaded). */
int qrt_reload(QrtRuntime* rt);
/* Unloads library 0: its instances are destroyed and its contracts go (its path is
 * kept for qrt_reload). 0, or -1 when refused. */
int qrt_unload(QrtRuntime* rt);
/* Loads one more library beside those loaded, with registry slots of its own.
 * Its number (1 and up), or -1 (reported). */
int qrt_open(QrtRuntime* rt, const char* path);
/* Replaces library `lib` by the build at `path`, opened before the old build's
 * instances are destroyed and the old build is closed. 0, or -1: reported when the
 * open fails, which leaves the library unloaded; not for a `lib` no library has. */
int qrt_swap(QrtRuntime* rt, int lib, const char* path);
/* Unloads library `lib` (0 as qrt_unload does). 0, or -1 (not reported) for a `lib`
 * that no library has. */
int qrt_close(QrtRuntime* rt, int lib);
/* Serves every contract natively (0) or through the stand-in's VM (1) from now on;
 * every live instance is destroyed, as in a reload. */
void qrt_use_vm(QrtRuntime* rt, int on);
/* What HostApi.find_guest_contract gives, as the handle's index: the first slot of
 * `contract_id` whose major is `min_major` or more, 0xFFFFFFFF for none. */
uint32_t qrt_find(QrtRuntime* rt, uint64_t contract_id, uint32_t min_major);
/* The accessors below read the registry and the counters under the runtime's lock,
 * so any thread may call them; a figure may be stale as soon as it is returned while
 * other threads call or change. */
/* The number of registry slots; a handle's index is its slot's. */
uint32_t qrt_slot_count(QrtRuntime* rt);
/* The contract id registered in slot `index`, 0 for a vacant slot. */
uint64_t qrt_slot_contract_id(QrtRuntime* rt, uint32_t index);
/* The library that registered slot `index`, -1 for a vacant slot. */
int qrt_slot_library(QrtRuntime* rt, uint32_t index);
/* The interface as the plug-in registered it in slot `index` (null for a vacant
 * slot), not the runtime's own that callers resolve. */
const void* qrt_slot_interface(QrtRuntime* rt, uint32_t index);
/* The registry revision: 1 at first, one more as each registry change begins. */
uint64_t qrt_revision(QrtRuntime* rt);
/* Plug-in instances that a factory made (not a null one) and that are not destroyed. */
size_t qrt_live_instances(QrtRuntime* rt);
/* Call arenas' overflow blocks from HostApi.alloc that are not freed. */
size_t qrt_live_blocks(QrtRuntime* rt);
/* Call arenas' overflow blocks that HostApi.alloc gave out, in all. */
size_t qrt_blocks_allocated(QrtRuntime* rt);
/* Every block from HostApi.alloc that is not freed, whoever allocated it. */
size_t qrt_block_count(QrtRuntime* rt);
/* While on, each create_guest_instance from outside a plug-in call is followed
 * by a reload (qrt_reload) as it returns. */
void qrt_reload_after_create(QrtRuntime* rt, int on);
/* While on, every HostApi.alloc fails (returns null). */
void qrt_refuse_allocs(QrtRuntime* rt, int on);
/* The allocations that qrt_refuse_allocs made fail. */
size_t qrt_refused_allocs(QrtRuntime* rt);
/* Calls through the stand-in's VM entries, plug-ins' and host contracts' alike. */
size_t qrt_vm_calls(QrtRuntime* rt);
/* String and byte results that the VM copied into the runtime's memory for a caller
 * that passed no arena. */
size_t qrt_scratch_copies(QrtRuntime* rt);
/* Plug-in instances that a factory made (not a null one), in all. */
size_t qrt_creates(QrtRuntime* rt);
/* Of those, the ones destroyed, by their caller or by a registry change. */
size_t qrt_destroys(QrtRuntime* rt);
/* Host contract instances made through the host's interfaces and not ended. */
size_t qrt_host_instances(QrtRuntime* rt);
/* The errors the runtime saw so far, each printed as a "FAILED: runtime: " line. */
size_t qrt_errors(QrtRuntime* rt);
/* The lines logged through HostApi.log since the last call, each "LEVEL|SCOPE|MESSAGE"
 * and a newline ("" for none); valid until this runtime's next qrt_take_logs or qrt_finish. */
const char* qrt_take_logs(QrtRuntime* rt);
/* Records a failure that the host program found, as an error (reported). */
void qrt_fail(QrtRuntime* rt, const char* what);
/* Ends the run once every caller is gone: unloads every library, reports what is
 * left (host contract instances, overflow blocks, log lines not taken) and returns
 * the number of errors, 0 for a clean run. */
size_t qrt_finish(QrtRuntime* rt);

#ifdef __cplusplus
}
#endif

#endif
