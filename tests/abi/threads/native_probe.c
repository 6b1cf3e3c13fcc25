/* The probe plug-in of the loaders' thread checks (failures.c) as a native
 * library, for the runtime stand-in's own VM: contract probe.threads@1,
 * whose function 0 fails with its string argument as the message and 1
 * answers that string, both kept for the calling thread (per_thread.h) as a
 * native plug-in must keep what it hands out. Function 2 (reloads.c, on the
 * native path only) holds the call until it is let go, and then looks the
 * contract up through the host: a call that comes back into the runtime. */
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "per_thread.h"
#include "quillmar_abi.h"
#include "probe_hold.h"

#define QRT_EXPORT __attribute__((visibility("default")))

static void fail(GuestContractInstance instance, const void* args, void* out, AbiError* err) {
    (void)instance;
    (void)out;
    *err = (AbiError){(uint32_t)AbiErrorCode_Panic, *(const StringView*)args};
    per_thread_keep_message(per_thread_get(), err);
}

static void echo(GuestContractInstance instance, const void* args, void* out, AbiError* err) {
    (void)instance;
    const StringView text = *(const StringView*)args;
    PerThread* pt = per_thread_get();
    per_thread_release(pt, NULL);
    uint8_t* copy = per_thread_alloc(pt, NULL, text.len);
    if (copy == NULL) {
        *err = (AbiError){(uint32_t)AbiErrorCode_Generic, {(const uint8_t*)"out of memory", 13}};
        return;
    }
    if (text.len != 0) memcpy(copy, text.ptr, text.len);
    *(StringView*)out = (StringView){copy, text.len};
    *err = (AbiError){(uint32_t)AbiErrorCode_Ok, {NULL, 0}};
}

static void hold(GuestContractInstance instance, const void* args, void* out, AbiError* err) {
    (void)instance;
    (void)out;
    ProbeHold* h = *(ProbeHold* const*)args;
    __atomic_store_n(&h->entered, 1, __ATOMIC_RELEASE);
    while (!__atomic_load_n(&h->release, __ATOMIC_ACQUIRE)) {
        const struct timespec pause = {0, 1000000L};
        nanosleep(&pause, NULL);
    }
    h->found = h->host->find_guest_contract(h->host, 0x740553b1a8af69f6ULL, 1);
    *err = (AbiError){(uint32_t)AbiErrorCode_Ok, {NULL, 0}};
}

static void create(VmLoaderData loader, const HostApi* host, const void* args, GuestContractInstance* out) {
    (void)loader;
    (void)host;
    (void)args;
    static char instance;
    *out = (GuestContractInstance){&instance, 0x740553b1a8af69f6ULL};
}

static void destroy(VmLoaderData loader, const HostApi* host, GuestContractInstance instance) {
    (void)loader;
    (void)host;
    (void)instance;
}

typedef void (*Entry)(GuestContractInstance, const void*, void*, AbiError*);
static const Entry entries[] = {fail, echo, hold};
static const void* functions[3];
static GuestContractInterface iface;

QRT_EXPORT uint32_t quillmar_abi_version(void) { return 1U; }

QRT_EXPORT AbiError quillmar_init(const HostApi* host, const BundleInitContext* ctx) {
    if (host == NULL || ctx == NULL)
        return (AbiError){(uint32_t)AbiErrorCode_Generic, {(const uint8_t*)"null parameter", 14}};
    for (size_t i = 0; i < 3; ++i) memcpy(&functions[i], &entries[i], sizeof entries[i]);
    iface = (GuestContractInterface){.contract_id = 0x740553b1a8af69f6ULL,
                                     .contract_version = {1, 0, 0},
                                     .dispatch_type = DispatchType_Native,
                                     .create_instance = create,
                                     .destroy_instance = destroy,
                                     .dispatch.native = {3, functions}};
    static const char name[] = "probe-threads", contract[] = "probe.threads@1";
    const PluginDescriptor desc = {{(const uint8_t*)name, sizeof name - 1},
                                   {(const uint8_t*)contract, sizeof contract - 1},
                                   {1, 0, 0}};
    AbiError err = {0, {NULL, 0}};
    host->register_guest_contract(host, &desc, &iface, &err);
    return err;
}
