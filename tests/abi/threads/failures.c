/* The loader stand-ins and the runtime stand-in's VM with several threads:
 * four threads, each with its own instance of the probe plug-in
 * (probe.threads@1: lua/, python/, probe.js, native_probe.c), fail calls with
 * texts of their own, short and of 300 KB, and have texts echoed as results
 * without an arena. Each thread reads the message and the result as the call
 * returns, as a generated caller does, and every byte must be its own: what a
 * loader hands out without the caller's arena lies in memory of the calling
 * thread's until that thread's next call. Then the special texts of the
 * plug-in's language (a NUL, lone surrogates, exceptions that are not errors)
 * arrive as the table below says, and with Python a thread keeps one thread
 * state from its first call to its end, across a reload too.
 *
 *   failures LIBRARY KIND   (KIND: lua, python, quickjs, native; the
 *                            loaders' settings in the environment) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qrt.h"
#include "quillmar_abi.h"

static const uint64_t PROBE_ID = 0x740553b1a8af69f6ULL;
enum { THREADS = 4, CALLS = 1000, LONG_TEXT = 300000 };
/* Every how many calls a text is long: QuickJS's plug-in reads and writes
 * one byte per bridge call, 300,000 of them for a long text. */
static size_t long_every;

static int failures;
static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static const char* kind;
static const HostApi* host;
static const GuestContractInterface* iface;

static AbiError call(GuestContractInstance inst, uint32_t fn, const void* args, void* out) {
    AbiError err = {99, {NULL, 0}};
    iface->dispatch.vm.call(iface->dispatch.vm.loader_data, inst, fn, args, out, NULL, &err);
    return err;
}

/* The message a failure of function 0 with `text` carries: the Python
 * loader's is the exception's type and text, at most 65536 bytes. */
static size_t expected_message(const char* text, size_t n, char* out) {
    if (strcmp(kind, "python") != 0) {
        memcpy(out, text, n);
        return n;
    }
    static const char prefix[] = "RuntimeError: ", cut[] = " [cut]";
    const size_t p = sizeof prefix - 1, limit = 65536;
    memcpy(out, prefix, p);
    if (p + n <= limit) {
        memcpy(out + p, text, n);
        return p + n;
    }
    const size_t kept = limit - p - (sizeof cut - 1);
    memcpy(out + p, text, kept);
    memcpy(out + p + kept, cut, sizeof cut - 1);
    return limit;
}

typedef struct Worker {
    int index;
    GuestContractInstance inst;
    int wrong;
    char first[200];
} Worker;

static void wrong(Worker* w, const char* what, size_t call_number, const uint8_t* got, size_t len) {
    if (w->wrong++ == 0)
        snprintf(w->first, sizeof w->first, "thread %d call %zu: %s: '%.40s' (%zu bytes)", w->index, call_number, what,
                 got != NULL ? (const char*)got : "", len);
}

static void* work(void* arg) {
    Worker* w = arg;
    char* text = malloc(LONG_TEXT);
    char* expected = malloc(LONG_TEXT + 64);
    if (text == NULL || expected == NULL) abort();
    for (size_t i = 0; i < CALLS; ++i) {
        size_t n = (size_t)snprintf(text, 64, "thread%d-call%zu", w->index, i);
        if (i % long_every == long_every - 1) {
            for (; n < LONG_TEXT; ++n) text[n] = (char)('a' + (size_t)(w->index * 7 + i + n) % 26);
        }
        const StringView arg_view = {(const uint8_t*)text, n};
        const size_t m = expected_message(text, n, expected);
        /* Read as the call returns, as a generated caller does. */
        const AbiError err = call(w->inst, 0, &arg_view, NULL);
        if (err.code != AbiErrorCode_Panic || err.message.len != m || err.message.ptr == NULL ||
            memcmp(err.message.ptr, expected, m) != 0)
            wrong(w, "failure message", i, err.message.ptr, err.message.len);
        StringView out = {NULL, 0};
        const AbiError echoed = call(w->inst, 1, &arg_view, &out);
        if (echoed.code != 0 || out.len != n || out.ptr == NULL || memcmp(out.ptr, text, n) != 0)
            wrong(w, "echoed result", i, out.ptr, out.len);
    }
    free(expected);
    free(text);
    return NULL;
}

static void four_threads(void) {
    Worker workers[THREADS];
    pthread_t threads[THREADS];
    for (int t = 0; t < THREADS; ++t) {
        workers[t] = (Worker){.index = t};
        host->create_guest_instance(host, iface, NULL, &workers[t].inst);
        check(workers[t].inst.data != NULL, "each thread's instance is made");
    }
    for (int t = 0; t < THREADS; ++t) pthread_create(&threads[t], NULL, work, &workers[t]);
    for (int t = 0; t < THREADS; ++t) pthread_join(threads[t], NULL);
    for (int t = 0; t < THREADS; ++t) {
        char what[320];
        snprintf(what, sizeof what, "%s: %d of %d texts wrong on thread %d, first %s", kind, workers[t].wrong,
                 2 * CALLS, t, workers[t].first);
        check(workers[t].wrong == 0, what);
        host->destroy_guest_instance(host, iface, workers[t].inst);
    }
}

/* The special texts of function 2 and the message each must arrive as. */
typedef struct Special {
    const char* kind;
    uint32_t k;
    const char* message;
    size_t len;
} Special;
#define TEXT(s) s, sizeof s - 1
static const Special specials[] = {
    {"lua", 0, TEXT("a\0b")},
    {"lua", 1, TEXT("42")},
    {"python", 0, TEXT("ValueError: a\0b")},
    {"python", 1, TEXT("ValueError: a\xEF\xBF\xBD" "b")},
    {"python", 2, TEXT("SystemExit: bye")},
    {"python", 3, TEXT("KeyboardInterrupt")},
    {"python", 4, TEXT("Unprintable: <the exception's text cannot be read>")},
    {"quickjs", 0, TEXT("a\0b")},
    {"quickjs", 1, TEXT("a\xEF\xBF\xBD" "b")},
    {"quickjs", 2, TEXT("\xEF\xBF\xBD")},
    {"quickjs", 3, TEXT("\xF0\x9F\x98\x80")},
    {"quickjs", 4, TEXT("plain")},
};

static void special_texts(void) {
    GuestContractInstance inst = {NULL, 0};
    host->create_guest_instance(host, iface, NULL, &inst);
    for (size_t i = 0; i < sizeof specials / sizeof specials[0]; ++i) {
        const Special* s = &specials[i];
        if (strcmp(s->kind, kind) != 0) continue;
        const AbiError err = call(inst, 2, &s->k, NULL);
        char what[200];
        snprintf(what, sizeof what, "%s: special text %u arrives whole as Panic (code %u, %zu bytes)", kind, s->k,
                 err.code, err.message.len);
        check(err.code == AbiErrorCode_Panic && err.message.len == s->len && err.message.ptr != NULL &&
                  memcmp(err.message.ptr, s->message, s->len) == 0,
              what);
    }
    host->destroy_guest_instance(host, iface, inst);
}

/* ---- Python: a thread state per thread ---- */

static QrtRuntime* rt;
static const char* library;

static size_t thread_states(void) {
    void* lib = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    size_t (*count)(void) = NULL;
    if (lib != NULL) *(void**)&count = dlsym(lib, "qrt_python_thread_states");
    const size_t n = count != NULL ? count() : 0;
    if (lib != NULL) dlclose(lib);
    return n;
}

static void resolve(void) {
    iface = host->resolve_guest_contract(host, host->find_guest_contract(host, PROBE_ID, 1));
}

/* A thread that calls, lets the main thread look (and reload), calls again
 * and ends. */
static pthread_mutex_t step_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t step_moved = PTHREAD_COND_INITIALIZER;
static int step;

static void wait_step(int at_least) {
    pthread_mutex_lock(&step_lock);
    while (step < at_least) pthread_cond_wait(&step_moved, &step_lock);
    pthread_mutex_unlock(&step_lock);
}

static void set_step(int to) {
    pthread_mutex_lock(&step_lock);
    step = to;
    pthread_cond_broadcast(&step_moved);
    pthread_mutex_unlock(&step_lock);
}

static int one_echo(void) {
    GuestContractInstance inst = {NULL, 0};
    host->create_guest_instance(host, iface, NULL, &inst);
    const StringView arg_view = {(const uint8_t*)"x", 1};
    StringView out = {NULL, 0};
    const int ok = inst.data != NULL && call(inst, 1, &arg_view, &out).code == 0 && out.len == 1;
    host->destroy_guest_instance(host, iface, inst);
    return ok;
}

static void* caller_in_steps(void* arg) {
    int* ok = arg;
    *ok = one_echo();
    set_step(1);
    wait_step(2);
    *ok = *ok && one_echo();
    return NULL;
}

static double seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

enum { TIMED = 2000 };
static double echo_cost;
static void* timed_echoes(void* arg) {
    (void)arg;
    GuestContractInstance inst = {NULL, 0};
    host->create_guest_instance(host, iface, NULL, &inst);
    const StringView arg_view = {(const uint8_t*)"x", 1};
    const double start = seconds();
    for (int i = 0; i < TIMED; ++i) {
        StringView out = {NULL, 0};
        (void)call(inst, 1, &arg_view, &out);
    }
    echo_cost = (seconds() - start) / TIMED;
    host->destroy_guest_instance(host, iface, inst);
    return NULL;
}

static void python_thread_states(size_t before) {
    check(before != 0, "python: the loader counts the interpreter's thread states");
    check(thread_states() == before, "python: the four threads' states went when they ended");
    /* One thread state per thread, from its first call to its end. */
    for (int reload = 0; reload < 2; ++reload) {
        set_step(0);
        int ok = 0;
        pthread_t t;
        pthread_create(&t, NULL, caller_in_steps, &ok);
        wait_step(1);
        check(thread_states() == before + 1, "python: a calling thread keeps its thread state between calls");
        if (reload) {
            /* Across a reload the new load takes the state over. */
            check(qrt_reload(rt) == 0, "python: the probe reloads");
            resolve();
        }
        set_step(2);
        pthread_join(t, NULL);
        check(ok, "python: the thread's calls answer");
        check(thread_states() == before, reload ? "python: a state kept across a reload goes when its thread ends"
                                                : "python: a thread's state goes when the thread ends");
    }
    /* What a call costs on another thread than the interpreter's first, as
     * on it (shown, not checked). */
    timed_echoes(NULL);
    const double first = echo_cost;
    pthread_t t;
    pthread_create(&t, NULL, timed_echoes, NULL);
    pthread_join(t, NULL);
    printf("python: a call costs %.1f us on the interpreter's first thread, %.1f us on another\n", first * 1e6,
           echo_cost * 1e6);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: failures LIBRARY lua|python|quickjs|native\n");
        return 2;
    }
    library = argv[1];
    kind = argv[2];
    long_every = strcmp(kind, "quickjs") == 0 ? 500 : 100;
    rt = qrt_new();
    host = qrt_host_api(rt);
    const int native = strcmp(kind, "native") == 0;
    if (native) {
        /* The runtime stand-in's own VM: fn 0 answers nothing, fn 1 a string. */
        check(qrt_set_result_kinds(rt, PROBE_ID, "fs") == 0, "the probe's result kinds are set");
        qrt_use_vm(rt, 1);
    }
    check(qrt_load(rt, library) == 0, "the probe loads");
    resolve();
    check(iface != NULL && iface->dispatch_type == DispatchType_VirtualMachine, "probe.threads is behind a VM");
    if (iface == NULL) return 1;
    const size_t states = strcmp(kind, "python") == 0 ? thread_states() : 0;
    four_threads();
    special_texts();
    if (strcmp(kind, "python") == 0) python_thread_states(states);
    check(qrt_unload(rt) == 0, "the probe unloads");
    const size_t errors = qrt_finish(rt);
    if (failures != 0 || errors != 0) {
        fprintf(stderr, "%s: %d failed check(s), %zu runtime error(s)\n", kind, failures, errors);
        return 1;
    }
    printf("%s: every text arrived whole on every thread\n", kind);
    return 0;
}
