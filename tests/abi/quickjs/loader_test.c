/* The QuickJS loader stand-in's own checks, over the hand-written bundle
 * probe_bundle.js behind the runtime stand-in: a function index that the
 * plug-in lacks answers FunctionNotAvailable, a factory that throws fails that
 * instance's creation only, wrong values handed to the bridge fail the call
 * instead of reaching memory, a thrown TypeError fails the call with its text,
 * calls from several threads into one VM run one at a time, and each
 * registration goes by its plug-in's name.
 *
 *   loader_test LOADER.so   (QRT_QUICKJS_BUNDLE names the bundle) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "qrt.h"
#include "quillmar_abi.h"

static int failures;
static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static const uint64_t PROBE_ID = 0x5566778811223344ULL;
static const GuestContractInterface* iface;
static const HostApi* host;

static AbiError call(GuestContractInstance inst, uint32_t fn, uint32_t arg, uint32_t* out) {
    AbiError err = {99, {NULL, 0}};
    iface->dispatch.vm.call(iface->dispatch.vm.loader_data, inst, fn, &arg, out, NULL, &err);
    return err;
}

enum { THREADS = 4, CALLS = 2000 };

static void* hammer(void* arg) {
    GuestContractInstance* inst = arg;
    for (int i = 0; i < CALLS; ++i) {
        uint32_t out = 0;
        if (call(*inst, 0, (uint32_t)i, &out).code != 0) return (void*)1;
    }
    return NULL;
}

/* The names the loader registers under, as a HostApi of this test's own
 * sees them. */
enum { MAX_SEEN = 8 };
static char seen[MAX_SEEN][64];
static size_t seen_count;

static void spy_register(const HostApi* h, const PluginDescriptor* d, const GuestContractInterface* i, AbiError* e) {
    (void)h;
    (void)i;
    if (seen_count < MAX_SEEN)
        snprintf(seen[seen_count++], sizeof seen[0], "%.*s %.*s", (int)d->name.len, (const char*)d->name.ptr,
                 (int)d->contract_name.len, (const char*)d->contract_name.ptr);
    *e = (AbiError){AbiErrorCode_Ok, {NULL, 0}};
}

/* Two plug-ins of one contract register under their own names; a
 * registration without a plug-in name goes by its contract name, numbered
 * among such registrations of that contract. */
static void check_names(const char* loader) {
    static HostApi spy;
    static const char ctx = 0;
    spy = *host;
    spy.register_guest_contract = spy_register;
    void* lib = dlopen(loader, RTLD_NOW | RTLD_LOCAL);
    AbiError (*init)(const HostApi*, const BundleInitContext*) = NULL;
    if (lib != NULL) *(void**)&init = dlsym(lib, "quillmar_init");
    check(init != NULL && init(&spy, (const BundleInitContext*)(const void*)&ctx).code == 0,
          "the probe bundle loads for the names' check");
    static const char* const expected[] = {"probe-a probe.one@1", "probe-b probe.one@1", "probe.one@1 probe.one@1",
                                           "probe.one@1#1 probe.one@1"};
    int same = seen_count == sizeof expected / sizeof expected[0];
    for (size_t k = 0; same && k < seen_count; ++k) same = strcmp(seen[k], expected[k]) == 0;
    if (!same) {
        for (size_t k = 0; k < seen_count; ++k) fprintf(stderr, "registered: %s\n", seen[k]);
    }
    check(same, "each registration goes by its plug-in's name, else by its contract's");
    if (lib != NULL) dlclose(lib);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: loader_test LOADER.so\n");
        return 2;
    }
    QrtRuntime* rt = qrt_new();
    host = qrt_host_api(rt);
    check(qrt_load(rt, argv[1]) == 0, "the probe bundle loads");
    /* The interface the loader registered, not the runtime's own that callers
     * resolve: what is checked here is what the loader does with what it is
     * handed, which the runtime's interface would check first. */
    iface = qrt_slot_interface(rt, host->find_guest_contract(host, PROBE_ID, 1).index);
    check(iface != NULL && iface->dispatch_type == DispatchType_VirtualMachine, "probe.one is registered behind the VM");
    if (iface == NULL) return 1;

    /* Every second instance's factory throws: that creation gives nothing,
     * the others work. */
    GuestContractInstance made[4];
    for (int i = 0; i < 4; ++i) host->create_guest_instance(host, iface, NULL, &made[i]);
    check(made[0].data != NULL && made[2].data != NULL, "instances whose factory answers are made");
    check(made[1].data == NULL && made[3].data == NULL, "an instance whose factory throws is not made");
    check(qrt_live_instances(rt) == 2, "two live instances");

    uint32_t out = 0;
    /* fn 2 is declared but has no wrapper; fn 3 is beyond the contract. */
    const uint32_t missing[] = {2, 3, 1000};
    for (size_t i = 0; i < 3; ++i)
        check(call(made[0], missing[i], 0, &out).code == AbiErrorCode_FunctionNotAvailable,
              "a function the plug-in does not have answers FunctionNotAvailable");
    check(call((GuestContractInstance){&out, PROBE_ID}, 0, 0, &out).code == AbiErrorCode_InvalidPointer,
          "an instance the loader did not make is refused");

    /* Wrong values handed to the bridge throw in the plug-in: the call fails
     * as Panic with the text; a status that is no number fails as Generic. */
    const struct {
        uint32_t what;
        uint32_t code;
        const char* text;
    } wrong[] = {
        {0, AbiErrorCode_Panic, ": 1099511627776 is not an integer in [-2147483648, 4294967295]"},  {1, AbiErrorCode_Panic, "writeByte: value"},
        {2, AbiErrorCode_Panic, "is no block from alloc"}, {3, AbiErrorCode_Panic, "address"},
        {4, AbiErrorCode_Generic, "no status"},            {5, AbiErrorCode_Panic, "not the arena of the running call"},
        {6, AbiErrorCode_Panic, "freed as 4"},             {7, AbiErrorCode_Ok, ""},
        {8, AbiErrorCode_Panic, "result of `misbehave`: 5 is not a string"},
    };
    for (size_t i = 0; i < sizeof wrong / sizeof wrong[0]; ++i) {
        out = 0x5A5A5A5A;
        const AbiError err = call(made[0], 1, wrong[i].what, &out);
        char what[160];
        snprintf(what, sizeof what, "misbehaviour %u: code %u, message '%.*s'", wrong[i].what, err.code,
                 (int)err.message.len, err.message.ptr != NULL ? (const char*)err.message.ptr : "");
        const size_t n = strlen(wrong[i].text);
        check(err.code == wrong[i].code &&
                  (n == 0 || (err.message.ptr != NULL && memmem(err.message.ptr, err.message.len, wrong[i].text, n) != NULL)),
              what);
        check(out == 0x5A5A5A5A || wrong[i].what != 0, "a refused word writes nothing");
    }
    /* One block was freed with the wrong size above and is still the
     * plug-in's; every other block went back. */
    check(qrt_block_count(rt) == 1, "the blocks freed through the bridge went back to the host");

    /* Several threads into one VM: the calls run one at a time (the wrapper
     * throws when it finds another inside) and all arrive. */
    pthread_t threads[THREADS];
    for (int i = 0; i < THREADS; ++i) pthread_create(&threads[i], NULL, hammer, &made[i % 2 == 0 ? 0 : 2]);
    int thread_failures = 0;
    for (int i = 0; i < THREADS; ++i) {
        void* r = NULL;
        pthread_join(threads[i], &r);
        thread_failures += r != NULL;
    }
    check(thread_failures == 0, "every call from every thread answered Ok");
    check(call(made[0], 0, 0, &out).code == 0 && out == THREADS * CALLS + 1, "every call from every thread arrived");

    check_names(argv[1]);

    host->destroy_guest_instance(host, iface, made[0]);
    host->destroy_guest_instance(host, iface, made[2]);
    check(qrt_reload(rt) == 0, "the probe bundle reloads");
    check(qrt_unload(rt) == 0, "the probe bundle unloads");
    const size_t errors = qrt_finish(rt);
    if (failures != 0 || errors != 0) {
        fprintf(stderr, "QuickJS loader: %d failed check(s), %zu runtime error(s)\n", failures, errors);
        return 1;
    }
    printf("QuickJS loader: all checks passed\n");
    return 0;
}
