/* Reloads and unloads while other threads call: three threads call the probe
 * plug-in (probe.threads@1, as for failures.c) through callers of their own,
 * each doing what a generated caller does (it reads the revision, and after a
 * change it reads the revision again before it resolves and makes a fresh
 * instance), while the main thread reloads the plug-in every few
 * milliseconds and now and then unloads it and loads it again. Every call
 * must answer exactly (a failure with its own text, an echo of its own text
 * into the caller's arena) or fail with NotFound (the plug-in is unloaded, or
 * a change overtook the call), and the sanitizers must see nothing: no call
 * runs in a closed interpreter or an unmapped library. A native plug-in is
 * called on both paths: through the runtime's native table and through its
 * VM; on the native path only the failures are read, since a native string
 * result lies in the plug-in's memory, which a reload may take the moment
 * the call returns.
 *
 * With the native probe, a change must wait for a call that is held inside
 * the plug-in, for as long as it is held, and hold a look-up that another
 * thread begins meanwhile until it is done, while the held call, let go,
 * comes back into the runtime (a look-up) and passes at once. Then the
 * runtime's heap must stay flat over 10,000
 * more changes (reloads, swaps, unloads and loads, each taking a live
 * instance): a change used to leave a few hundred bytes behind that nothing
 * freed.
 *
 * The Lua and Python loaders then hand out instance tokens of their own after
 * a reload (the QuickJS loader's are its records' addresses, and the native
 * probe's one instance is static).
 *
 * With the Python loader, a library of the loader is then swapped for a
 * new build, to its own path and to a copy under another name, while an
 * instance of the old build lives, and opened a second time beside the
 * first; each library's contract must answer after each step, and a live
 * instance of the first library still answers once the second is open (a
 * load used to let go of the records behind the loads before it). With a
 * bundle directory that is not there, a reload and a first load in another
 * runtime fail, and the next reload with the bundle back succeeds.
 *
 * Then the plug-in is reloaded a few hundred times
 * more: sys.path, sys.modules and the importer cache must hold as many
 * entries after the last reload as after the tenth (each reload put the
 * loader's directories on sys.path again, and so made every later import
 * slower), the interpreter's objects stay as many within a little, and the
 * last reloads cost no more than three times the first (CPU time, shown).
 *
 *   reloads LIBRARY KIND   (KIND: native, lua, python, quickjs; the loaders'
 *                           settings in the environment) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "probe_hold.h"
#include "qrt.h"
#include "quillmar_abi.h"

/* The bytes that malloc has handed out and not had back: AddressSanitizer's
 * allocator keeps its own count; ThreadSanitizer's gives none to read. */
#if defined(__SANITIZE_ADDRESS__)
enum { HEAP_COUNTED = 1 };
size_t __sanitizer_get_current_allocated_bytes(void); /* the sanitizer's allocator interface */
static size_t heap_in_use(void) { return __sanitizer_get_current_allocated_bytes(); }
#elif defined(__SANITIZE_THREAD__)
enum { HEAP_COUNTED = 0 };
static size_t heap_in_use(void) { return 0; }
#else
#include <malloc.h>
enum { HEAP_COUNTED = 1 };
static size_t heap_in_use(void) { return mallinfo2().uordblks; }
#endif

static const uint64_t PROBE_ID = 0x740553b1a8af69f6ULL;
enum { THREADS = 3, ROUNDS = 60, PY_RELOADS = 300, PY_SAMPLE = 30, WARM_CHANGES = 1000, CHANGES = 10000 };

static QrtRuntime* rt;
static const HostApi* host;
static const char* kind;
static GuestContractHandle handle;

static int failures;
static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s: %s\n", kind, what);
        ++failures;
    }
}

/* ---- A caller, as the generated ones work ---- */

typedef struct Caller {
    const uint64_t* revision;
    uint64_t cached;
    const GuestContractInterface* iface;
    GuestContractInstance inst;
    uint8_t region[512];
    CallArena arena;
} Caller;

static uint64_t live_revision(const Caller* c) { return __atomic_load_n(c->revision, __ATOMIC_ACQUIRE); }

/* The revision first: a change after this read moves it again, and the next
 * call looks again; read after the instance is made, a change between the
 * two would leave a dead instance marked current. */
static void make_current(Caller* c) {
    c->cached = live_revision(c);
    c->iface = host->resolve_guest_contract(host, handle);
    c->inst = (GuestContractInstance){NULL, 0};
    if (c->iface != NULL) host->create_guest_instance(host, c->iface, NULL, &c->inst);
}

static void caller_init(Caller* c) {
    memset(c, 0, sizeof *c);
    c->revision = host->revision_counter(host);
    c->arena = (CallArena){c->region, c->region + sizeof c->region, c->region, host, NULL};
    make_current(c);
}

static AbiError call(Caller* c, uint32_t fn, const void* args, void* out, int variable) {
    AbiError err = {99, {NULL, 0}};
    if (live_revision(c) != c->cached) make_current(c);
    if (c->iface == NULL) {
        err.code = AbiErrorCode_NotFound;
    } else if (c->iface->dispatch_type == DispatchType_VirtualMachine) {
        c->arena.cur = c->arena.base;
        c->iface->dispatch.vm.call(c->iface->dispatch.vm.loader_data, c->inst, fn, args, out,
                                   variable ? &c->arena : NULL, &err);
    } else if (fn >= c->iface->dispatch.native.function_count) {
        err.code = AbiErrorCode_FunctionNotAvailable;
    } else {
        void (*entry)(GuestContractInstance, const void*, void*, AbiError*);
        memcpy(&entry, &c->iface->dispatch.native.functions[fn], sizeof entry);
        entry(c->inst, args, out, &err);
    }
    return err;
}

static void caller_drop(Caller* c) {
    if (c->iface != NULL && c->inst.data != NULL && live_revision(c) == c->cached)
        host->destroy_guest_instance(host, c->iface, c->inst);
    for (ArenaOverflowBlock* b = c->arena.first_overflow; b != NULL;) {
        ArenaOverflowBlock* next = b->next;
        host->free(host, (uint8_t*)b, b->capacity, _Alignof(ArenaOverflowBlock));
        b = next;
    }
}

/* ---- The calling threads ---- */

/* The message of a failure of function 0 with `text`: the Python loader's
 * begins with the exception's type. */
static size_t expected_message(const char* text, size_t n, char* out) {
    const char* prefix = strcmp(kind, "python") == 0 ? "RuntimeError: " : "";
    const size_t p = strlen(prefix);
    memcpy(out, prefix, p);
    memcpy(out + p, text, n);
    return p + n;
}

static int stop;
static int echoes; /* whether string results are read (not on the native path) */

typedef struct Worker {
    int index;
    size_t answered;
    size_t gone;
    size_t wrong;
    char first[200];
} Worker;

static void wrong(Worker* w, const char* what, size_t i, AbiError err, const uint8_t* got, size_t len) {
    if (w->wrong++ == 0)
        snprintf(w->first, sizeof w->first, "thread %d call %zu: %s: code %u, '%.40s' (%zu bytes)", w->index, i, what,
                 err.code, got != NULL ? (const char*)got : "", len);
}

static void* work(void* arg) {
    Worker* w = arg;
    Caller c;
    caller_init(&c);
    char text[64], expected[96];
    for (size_t i = 0; !__atomic_load_n(&stop, __ATOMIC_ACQUIRE); ++i) {
        const size_t n = (size_t)snprintf(text, sizeof text, "thread%d-call%zu", w->index, i);
        const StringView arg_view = {(const uint8_t*)text, n};
        const size_t m = expected_message(text, n, expected);
        /* Read as the call returns, as a generated caller does. */
        const AbiError failed = call(&c, 0, &arg_view, NULL, 0);
        if (failed.code == AbiErrorCode_NotFound) {
            ++w->gone;
        } else if (failed.code == AbiErrorCode_Panic && failed.message.len == m && failed.message.ptr != NULL &&
                   memcmp(failed.message.ptr, expected, m) == 0) {
            ++w->answered;
        } else {
            wrong(w, "failure", i, failed, failed.message.ptr, failed.message.len);
        }
        if (!echoes) continue;
        StringView out = {NULL, 0};
        const AbiError echoed = call(&c, 1, &arg_view, &out, 1);
        if (echoed.code == AbiErrorCode_NotFound) {
            ++w->gone;
        } else if (echoed.code == AbiErrorCode_Ok && out.len == n && out.ptr != NULL && memcmp(out.ptr, text, n) == 0) {
            ++w->answered;
        } else {
            wrong(w, "echo", i, echoed, out.ptr, out.len);
        }
    }
    caller_drop(&c);
    return NULL;
}

static void pause_ms(long ms) {
    const struct timespec t = {0, ms * 1000000L};
    nanosleep(&t, NULL);
}

/* ROUNDS changes under THREADS calling threads: reloads, and every sixth an
 * unload, a pause with nothing loaded, and a load. */
static void changes_under_calls(const char* library, const char* path) {
    Worker workers[THREADS];
    pthread_t threads[THREADS];
    __atomic_store_n(&stop, 0, __ATOMIC_RELEASE);
    for (int t = 0; t < THREADS; ++t) {
        workers[t] = (Worker){.index = t};
        pthread_create(&threads[t], NULL, work, &workers[t]);
    }
    int reloads = 0, unloads = 0;
    for (int r = 0; r < ROUNDS; ++r) {
        pause_ms(1 + r % 3);
        if (r % 6 == 5) {
            check(qrt_unload(rt) == 0, "the probe unloads");
            pause_ms(2);
            check(qrt_load(rt, library) == 0, "the probe loads again");
            ++unloads;
        } else {
            check(qrt_reload(rt) == 0, "the probe reloads");
            ++reloads;
        }
    }
    pause_ms(5);
    __atomic_store_n(&stop, 1, __ATOMIC_RELEASE);
    size_t answered = 0, gone = 0;
    for (int t = 0; t < THREADS; ++t) {
        pthread_join(threads[t], NULL);
        char what[320];
        snprintf(what, sizeof what, "%s path: %zu call(s) answered wrong on thread %d, first %s", path,
                 workers[t].wrong, t, workers[t].first);
        check(workers[t].wrong == 0, what);
        snprintf(what, sizeof what, "%s path: thread %d had no call answered", path, t);
        check(workers[t].answered != 0, what);
        answered += workers[t].answered;
        gone += workers[t].gone;
    }
    printf("%s, %s path: %d reloads and %d unloads under %d calling threads: %zu calls answered, %zu failed with "
           "NotFound\n",
           kind, path, reloads, unloads, THREADS, answered, gone);
}

/* ---- A change while a call is held inside the plug-in ---- */

typedef struct Held {
    ProbeHold hold;
    int status;
    int finished; /* atomic */
} Held;

static void finish(int* finished) { __atomic_store_n(finished, 1, __ATOMIC_RELEASE); }

static void* held_call(void* arg) {
    Held* h = arg;
    const GuestContractInterface* iface = host->resolve_guest_contract(host, handle);
    GuestContractInstance inst = {NULL, 0};
    if (iface != NULL) host->create_guest_instance(host, iface, NULL, &inst);
    AbiError err = {99, {NULL, 0}};
    const ProbeHold* args = &h->hold;
    if (inst.data != NULL && iface->dispatch_type == DispatchType_Native && iface->dispatch.native.function_count > 2) {
        void (*entry)(GuestContractInstance, const void*, void*, AbiError*);
        memcpy(&entry, &iface->dispatch.native.functions[2], sizeof entry);
        entry(inst, &args, NULL, &err);
    }
    h->status = (int)err.code;
    /* The instance goes with the reload that waited for this call. */
    finish(&h->finished);
    return NULL;
}

static void* reload_now(void* arg) {
    Held* h = arg;
    h->status = qrt_reload(rt);
    finish(&h->finished);
    return NULL;
}

static void* look_up(void* arg) {
    Held* h = arg;
    h->hold.found = host->find_guest_contract(host, PROBE_ID, 1);
    finish(&h->finished);
    return NULL;
}

static int finished(const Held* h) { return __atomic_load_n(&h->finished, __ATOMIC_ACQUIRE); }

static void change_waits_for_a_held_call(void) {
    Held call = {{host, 0, 0, {0xFFFFFFFFu}}, 99, 0}, change = {{0}, 99, 0}, later = {{0}, 99, 0};
    pthread_t threads[3];
    pthread_create(&threads[0], NULL, held_call, &call);
    while (!__atomic_load_n(&call.hold.entered, __ATOMIC_ACQUIRE) && !finished(&call)) pause_ms(1);
    const uint64_t before = qrt_revision(rt);
    pthread_create(&threads[1], NULL, reload_now, &change);
    /* The change has begun once the revision moves; a look-up after that
     * waits for it. */
    while (qrt_revision(rt) == before) pause_ms(1);
    pthread_create(&threads[2], NULL, look_up, &later);
    pause_ms(50);
    check(!finished(&change), "the reload waits while a call is held in the plug-in");
    check(!finished(&later), "a look-up waits while the reload waits");
    __atomic_store_n(&call.hold.release, 1, __ATOMIC_RELEASE);
    for (int t = 0; t < 3; ++t) pthread_join(threads[t], NULL);
    check(call.status == AbiErrorCode_Ok && call.hold.found.index == handle.index,
          "the held call, let go, looks the contract up at once and returns");
    check(change.status == 0, "the reload succeeds once the call returns");
    check(later.hold.found.index == handle.index, "the look-up finds the reloaded contract");
}

/* ---- The heap over many changes ---- */

static double wall_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* `n` changes of library 0, each with an instance live for it to take:
 * reloads, every fourth a swap to the same path, every tenth an unload and
 * a load. */
static void changes(const char* library, int n) {
    for (int i = 0; i < n; ++i) {
        const GuestContractInterface* iface = host->resolve_guest_contract(host, handle);
        GuestContractInstance inst = {NULL, 0};
        if (iface != NULL) host->create_guest_instance(host, iface, NULL, &inst);
        int status = 0;
        if (i % 10 == 9) status = qrt_unload(rt) | qrt_load(rt, library);
        else if (i % 4 == 3) status = qrt_swap(rt, 0, library);
        else status = qrt_reload(rt);
        if (inst.data == NULL || status != 0) {
            check(0, "each change finds an instance to take and succeeds");
            return;
        }
    }
}

static void heap_over_changes(const char* library) {
    changes(library, WARM_CHANGES);
    const size_t before = heap_in_use();
    const double start = wall_seconds();
    changes(library, CHANGES);
    const double spent = wall_seconds() - start;
    const size_t after = heap_in_use();
    const long grown = (long)after - (long)before;
    char what[200];
    snprintf(what, sizeof what, "the heap grew by %ld bytes over %d changes", grown, CHANGES);
    check(grown < 64 * 1024, what);
    printf("%s: %d changes, each taking an instance: the heap grew by %ld bytes; %.0f us per change\n", kind,
           CHANGES, grown, spent / CHANGES * 1e6);
}

/* ---- A loader's instance tokens across loads ----
 *
 * The first instance of two loads, each made through the interface that the
 * loader registered (not the runtime's): the second load's token must not be
 * the first one's, or a caller that a reload overtook would name an instance
 * of the new load. */
static void tokens_across_loads(void) {
    const void* before = NULL;
    for (int load = 0; load < 2; ++load) {
        check(qrt_reload(rt) == 0, "the probe reloads");
        const GuestContractInterface* registered = qrt_slot_interface(rt, handle.index);
        GuestContractInstance inst = {NULL, 0};
        if (registered != NULL) host->create_guest_instance(host, registered, NULL, &inst);
        check(inst.data != NULL, "an instance is made through the registered interface");
        if (load == 1) check(inst.data != before, "a new load hands out a token of its own, not the old load's");
        before = inst.data;
        if (inst.data != NULL) host->destroy_guest_instance(host, registered, inst);
    }
}

/* ---- Python: a loader library swapped, opened twice, without its bundle ---- */

/* An instance of probe.threads made through the runtime's interface of the
 * slot that library `lib` of `r` registered; null when there is none. */
static GuestContractInstance instance_of(QrtRuntime* r, int lib, const GuestContractInterface** iface) {
    const HostApi* h = qrt_host_api(r);
    GuestContractInstance inst = {NULL, 0};
    *iface = NULL;
    for (uint32_t i = 0; i < qrt_slot_count(r); ++i) {
        if (qrt_slot_library(r, i) != lib || qrt_slot_contract_id(r, i) != PROBE_ID) continue;
        *iface = h->resolve_guest_contract(h, (GuestContractHandle){i});
        if (*iface != NULL) h->create_guest_instance(h, *iface, NULL, &inst);
    }
    return inst;
}

/* Whether `inst` echoes a text through `iface` into an arena. */
static int echoes_through(QrtRuntime* r, const GuestContractInterface* iface, GuestContractInstance inst) {
    if (iface == NULL || inst.data == NULL) return 0;
    const HostApi* h = qrt_host_api(r);
    uint8_t region[256];
    CallArena arena = {region, region + sizeof region, region, h, NULL};
    const StringView text = {(const uint8_t*)"still here", 10};
    StringView out = {NULL, 0};
    AbiError err = {99, {NULL, 0}};
    iface->dispatch.vm.call(iface->dispatch.vm.loader_data, inst, 1, &text, &out, &arena, &err);
    return err.code == AbiErrorCode_Ok && out.len == text.len && memcmp(out.ptr, text.ptr, text.len) == 0;
}

/* Whether library `lib` of `r` answers through a fresh instance. */
static int answers(QrtRuntime* r, int lib) {
    const GuestContractInterface* iface = NULL;
    const GuestContractInstance inst = instance_of(r, lib, &iface);
    const int ok = echoes_through(r, iface, inst);
    const HostApi* h = qrt_host_api(r);
    if (inst.data != NULL) h->destroy_guest_instance(h, iface, inst);
    return ok;
}

/* stderr goes to /dev/null while a load fails on purpose (the traceback and
 * the runtime's report of the failed load), and comes back after. */
static int quiet_stderr(int saved) {
    fflush(stderr);
    if (saved < 0) {
        saved = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
        return saved;
    }
    dup2(saved, 2);
    close(saved);
    return -1;
}

static void python_libraries(const char* library) {
    QrtRuntime* r = qrt_new();
    check(qrt_load(r, library) == 0, "a second runtime loads the probe");
    const GuestContractInterface* iface = NULL;
    instance_of(r, 0, &iface);
    check(qrt_swap(r, 0, library) == 0, "the loader swaps to its own path with an instance live");
    check(answers(r, 0), "the probe answers after a swap to the same path");
    char copy[] = "/tmp/quillmar-loader-copy-XXXXXX";
    const int fd = mkstemp(copy);
    char command[512];
    snprintf(command, sizeof command, "cp '%s' '%s'", library, copy);
    check(fd >= 0 && system(command) == 0, "the loader library is copied");
    if (fd >= 0) close(fd);
    instance_of(r, 0, &iface);
    check(qrt_swap(r, 0, copy) == 0, "the loader swaps to a copy with an instance live");
    check(answers(r, 0), "the probe answers after a swap to a copy");
    const GuestContractInstance first = instance_of(r, 0, &iface);
    check(qrt_open(r, library) == 1, "the loader opens a second time beside the copy");
    check(echoes_through(r, iface, first), "an instance of the first library answers once the second is open");
    check(answers(r, 0) && answers(r, 1), "both libraries answer");
    const HostApi* h = qrt_host_api(r);
    h->destroy_guest_instance(h, iface, first);
    check(qrt_close(r, 1) == 0, "the second library closes");
    check(answers(r, 0), "the first library answers once the second is closed");

    const char* bundle = getenv("QRT_PYTHON_BUNDLE");
    char* kept = bundle != NULL ? strdup(bundle) : NULL;
    setenv("QRT_PYTHON_BUNDLE", "/nonexistent/quillmar-bundle", 1);
    const int saved = quiet_stderr(-1);
    const int reloaded = qrt_reload(r);
    QrtRuntime* other = qrt_new();
    const int loaded = qrt_load(other, library);
    quiet_stderr(saved);
    check(reloaded == -1, "a reload without the bundle fails");
    check(!answers(r, 0), "nothing of the library answers after the failed reload");
    check(loaded == -1, "a first load without the bundle in another runtime fails");
    if (kept != NULL) setenv("QRT_PYTHON_BUNDLE", kept, 1);
    free(kept);
    check(qrt_reload(r) == 0 && answers(r, 0), "a reload with the bundle back succeeds and answers");
    check(qrt_finish(other) == 1, "the failed first load is the other runtime's one error");
    check(qrt_finish(r) == 1, "the failed reload is the runtime's one error");
    unlink(copy);
}

/* ---- Python: what a reload leaves ---- */

static double cpu_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int python_counts(const char* library, size_t out[4]) {
    void* lib = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    int (*counts)(size_t*) = NULL;
    if (lib != NULL) *(void**)&counts = dlsym(lib, "qrt_python_counts");
    const int status = counts != NULL ? counts(out) : -1;
    if (lib != NULL) dlclose(lib);
    return status;
}

static void python_reloads(const char* library) {
    static const char* const names[] = {"sys.path", "sys.modules", "sys.path_importer_cache", "gc objects"};
    size_t early[4] = {0}, late[4] = {0};
    double first = 0, last = 0;
    for (int r = 1; r <= PY_RELOADS; ++r) {
        const double start = cpu_seconds();
        if (qrt_reload(rt) != 0) {
            check(0, "the probe reloads");
            return;
        }
        const double spent = cpu_seconds() - start;
        if (r > 10 && r <= 10 + PY_SAMPLE) first += spent;
        if (r > PY_RELOADS - PY_SAMPLE) last += spent;
        if (r == 10) check(python_counts(library, early) == 0, "the interpreter's counts are read");
    }
    check(python_counts(library, late) == 0, "the interpreter's counts are read");
    for (int i = 0; i < 3; ++i) {
        char what[200];
        snprintf(what, sizeof what, "%s: %zu entries after reload 10, %zu after reload %d", names[i], early[i], late[i],
                 PY_RELOADS);
        check(late[i] == early[i], what);
    }
    char what[200];
    snprintf(what, sizeof what, "%s: %zu after reload 10, %zu after reload %d", names[3], early[3], late[3], PY_RELOADS);
    check(late[3] <= early[3] + early[3] / 50, what);
    printf("python: %d reloads: sys.path holds %zu entries at the end; %d reloads cost %.0f ms of CPU after the tenth, %.0f ms "
           "at the end\n",
           PY_RELOADS, late[0], PY_SAMPLE, first * 1e3, last * 1e3);
    snprintf(what, sizeof what, "the last %d reloads cost %.0f ms of CPU, the %d after the tenth %.0f ms", PY_SAMPLE,
             last * 1e3, PY_SAMPLE, first * 1e3);
    check(last <= 3 * first, what);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: reloads LIBRARY lua|python|quickjs|native\n");
        return 2;
    }
    const char* library = argv[1];
    kind = argv[2];
    rt = qrt_new();
    host = qrt_host_api(rt);
    const int native = strcmp(kind, "native") == 0;
    /* For the runtime's own VM: fn 0 answers nothing, fn 1 a string. */
    if (native) check(qrt_set_result_kinds(rt, PROBE_ID, "fs") == 0, "the probe's result kinds are set");
    check(qrt_load(rt, library) == 0, "the probe loads");
    handle = host->find_guest_contract(host, PROBE_ID, 1);
    check(handle.index != 0xFFFFFFFFu, "probe.threads is registered");
    if (handle.index == 0xFFFFFFFFu) return 1;
    if (native) {
        echoes = 0;
        changes_under_calls(library, "native");
        change_waits_for_a_held_call();
        qrt_use_vm(rt, 1);
    }
    echoes = 1;
    changes_under_calls(library, "VM");
    if (native && HEAP_COUNTED) heap_over_changes(library);
    if (strcmp(kind, "lua") == 0 || strcmp(kind, "python") == 0) tokens_across_loads();
    if (strcmp(kind, "python") == 0) {
        python_libraries(library);
        python_reloads(library);
    }
    check(qrt_unload(rt) == 0, "the probe unloads");
    const size_t errors = qrt_finish(rt);
    if (failures != 0 || errors != 0) {
        fprintf(stderr, "%s: %d failed check(s), %zu runtime error(s)\n", kind, failures, errors);
        return 1;
    }
    return 0;
}
