/* The lifecycle test's host (README.md beside this file): loads one
 * language's build 1 of life.probe into the runtime stand-in, brings about a
 * state, makes a change of build and prints what the change left:
 *
 *   lifecycle_host CELL CHANGE STATE [CELL CHANGE STATE]...
 *       the cells in turn, each with a runtime of its own; prints
 *       "CHANGE<TAB>STATE<TAB>OUTCOME" for each as it ends
 *   lifecycle_host --repeat N CELL
 *       N changes in a row, a call after each; prints
 *       "repeat<TAB>N<TAB>OUTCOME" with the heap's growth
 *
 * CHANGE: reload (build 2 renamed onto the loaded paths, then qrt_reload),
 * unload-load (the same renames, qrt_unload, qrt_load of the same path), swap
 * (qrt_swap to build 2 under a file name of its own), open (qrt_open of build
 * 2 under its own name, beside build 1).
 * STATE: none (nothing called yet), called (a caller answered), failed (a
 * thread's caller failed a call, and the thread runs on until the cell ends),
 * held (a string, bytes and a record result held by three callers), instance
 * (a caller that made its instance and has not called).
 *
 * A cell's directory CELL holds build 1 as lib.so, and build 2 as next.so
 * (renamed onto lib.so by a reload or an unload and load) and as other.so (a
 * name of its own). For a loader of a VM language, whose library is the same
 * in both builds, the bundles are CELL/b1 and CELL/b2, and the environment
 * says how the loader finds them:
 *   LIFECYCLE_BUNDLE     NAME=SUFFIX: the loader's setting, set to CELL/bN
 *                        followed by SUFFIX before build N loads
 *   LIFECYCLE_VM_FILE    the bundle's file that differs, which a reload or an
 *                        unload and load renames from b2 onto b1's
 *   LIFECYCLE_HEAP_BOUND the bytes the heap may grow by from the tenth of a
 *                        --repeat run to its end (default 262144)
 *
 * The callers follow the revision as the generated ones do: when it moved,
 * they resolve their handle again and make a fresh instance. The outcome
 * names the build that answers after the change, whether the old build's
 * file is still mapped, and what became of the held results: on a VM path
 * (an interface with VirtualMachine dispatch) each must still read its bytes
 * and lie in its caller's arena; on the native path they are the plug-in's
 * memory, which the guide does not promise past a change, so they are not
 * read; and any error that the stand-in saw. Exit status 0 when every cell
 * ran. */
#define _GNU_SOURCE
#include <inttypes.h>
#include <malloc.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "../entry_points.h"
#include "../qrt.h"

/* The sanitizers' count of the bytes allocated and not freed, which mallinfo2
 * does not see in a process whose malloc is ASan's. */
size_t __sanitizer_get_current_allocated_bytes(void) __attribute__((weak));

enum { FN_BUILD_ID, FN_FAIL, FN_TEXT, FN_BYTES, FN_LABEL };

typedef struct Inner {
    Buffer data;
} Inner;
typedef struct Label {
    uint32_t build;
    StringView text;
    Inner inner;
} Label;

static QrtRuntime* rt;
static const HostApi* api;
static char notes[4096];

static void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void note(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    size_t used = strlen(notes);
    if (used + 3 >= sizeof notes) return;
    if (used != 0) {
        strcpy(notes + used, ", ");
        used += 2;
    }
    vsnprintf(notes + used, sizeof notes - used, format, ap);
    va_end(ap);
}

static uint64_t contract_id(void) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const unsigned char* p = (const unsigned char*)"guest_contract:life.probe@1"; *p != '\0'; ++p)
        h = (h ^ *p) * 0x100000001b3ULL;
    return h;
}

/* ---- A caller, as the generated ones behave ---- */

typedef struct Caller {
    GuestContractHandle handle;
    const GuestContractInterface* iface;
    GuestContractInstance instance;
    uint64_t revision;
    CallArena arena;
    uint8_t region[64];
} Caller;

static uint64_t revision(void) { return __atomic_load_n(api->revision_counter(api), __ATOMIC_ACQUIRE); }

static void make_instance(Caller* c) {
    c->revision = revision();
    c->iface = api->resolve_guest_contract(api, c->handle);
    c->instance = (GuestContractInstance){NULL, 0};
    if (c->iface != NULL) api->create_guest_instance(api, c->iface, NULL, &c->instance);
}

/* A small region, so that a result also reaches the arena's overflow blocks. */
static void caller_make(Caller* c, GuestContractHandle handle) {
    memset(c, 0, sizeof *c);
    c->handle = handle;
    c->arena = (CallArena){c->region, c->region + sizeof c->region, c->region, api, NULL};
    make_instance(c);
}

static void caller_drop(Caller* c) {
    if (c->iface != NULL && c->instance.data != NULL && revision() == c->revision)
        api->destroy_guest_instance(api, c->iface, c->instance);
    for (ArenaOverflowBlock* b = c->arena.first_overflow; b != NULL;) {
        ArenaOverflowBlock* next = b->next;
        api->free(api, (uint8_t*)b, b->capacity, _Alignof(ArenaOverflowBlock));
        b = next;
    }
    memset(c, 0, sizeof *c);
}

static AbiError call(Caller* c, uint32_t fn, void* out) {
    AbiError err = {(uint32_t)AbiErrorCode_Ok, {NULL, 0}};
    /* The revision moved: the old instance is abandoned, never destroyed. */
    if (revision() != c->revision) make_instance(c);
    if (c->iface == NULL) return (AbiError){(uint32_t)AbiErrorCode_NotFound, {NULL, 0}};
    const int sized = fn == FN_TEXT || fn == FN_BYTES || fn == FN_LABEL;
    if (c->iface->dispatch_type == DispatchType_Native) {
        AS_FUNCTION(GuestEntry, c->iface->dispatch.native.functions[fn])(c->instance, NULL, out, &err);
        return err;
    }
    if (sized) {
        c->arena.cur = c->arena.base;
        for (ArenaOverflowBlock* b = c->arena.first_overflow; b != NULL; b = b->next) b->used = sizeof *b;
    }
    c->iface->dispatch.vm.call(c->iface->dispatch.vm.loader_data, c->instance, fn, NULL, out, sized ? &c->arena : NULL,
                               &err);
    return err;
}

/* Whether [p, p + len) lies in the caller's region or one of its overflow
 * blocks (as addresses: the view may point anywhere). */
static int in_arena(const Caller* c, const void* p, size_t len) {
    const uintptr_t at = (uintptr_t)p;
    if (len == 0) return 1;
    const uintptr_t region = (uintptr_t)c->region;
    if (at >= region && at - region <= sizeof c->region && len <= sizeof c->region - (at - region)) return 1;
    for (const ArenaOverflowBlock* o = c->arena.first_overflow; o != NULL; o = o->next) {
        const uintptr_t start = (uintptr_t)o;
        if (at >= start && at - start <= o->capacity && len <= o->capacity - (at - start)) return 1;
    }
    return 0;
}

/* The build that a caller's build_id answers, or 0 with a note. */
static uint32_t build_of(Caller* c, const char* who) {
    uint32_t build = 0;
    const AbiError err = call(c, FN_BUILD_ID, &build);
    if (err.code != (uint32_t)AbiErrorCode_Ok) {
        note("%s: build_id failed with code %" PRIu32, who, err.code);
        return 0;
    }
    return build;
}

static GuestContractHandle find(void) { return api->find_guest_contract(api, contract_id(), 1); }

/* ---- The cell's files ---- */

static void path_in(char* out, size_t size, const char* cell, const char* name) {
    if ((size_t)snprintf(out, size, "%s/%s", cell, name) >= size) {
        fprintf(stderr, "lifecycle_host: %s/%s is too long\n", cell, name);
        exit(2);
    }
}

/* Points a VM language's loader at bundle `which` (1 or 2) of the cell. */
static void point_at(const char* cell, int which) {
    const char* setting = getenv("LIFECYCLE_BUNDLE");
    if (setting == NULL || *setting == '\0') return;
    const char* eq = strchr(setting, '=');
    char name[128], value[4096];
    if (eq == NULL || (size_t)(eq - setting) >= sizeof name) {
        fprintf(stderr, "lifecycle_host: LIFECYCLE_BUNDLE is not NAME=SUFFIX\n");
        exit(2);
    }
    memcpy(name, setting, (size_t)(eq - setting));
    name[eq - setting] = '\0';
    snprintf(value, sizeof value, "%s/b%d%s", cell, which, eq + 1);
    if (setenv(name, value, 1) != 0) abort();
}

/* Puts build 2 at build 1's paths, by renames, as a build would. */
static void rename_build_2(const char* cell) {
    char from[4096], to[4096];
    path_in(from, sizeof from, cell, "next.so");
    path_in(to, sizeof to, cell, "lib.so");
    int status = rename(from, to);
    const char* file = getenv("LIFECYCLE_VM_FILE");
    if (status == 0 && file != NULL && *file != '\0') {
        char name[1024];
        snprintf(name, sizeof name, "b2/%s", file);
        path_in(from, sizeof from, cell, name);
        snprintf(name, sizeof name, "b1/%s", file);
        path_in(to, sizeof to, cell, name);
        status = rename(from, to);
    }
    if (status != 0) {
        fprintf(stderr, "lifecycle_host: cannot rename %s onto %s\n", from, to);
        exit(2);
    }
}

/* Whether the file with this inode is mapped into the process. */
static int mapped(dev_t dev, ino_t ino) {
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[4096];
    int found = 0;
    while (maps != NULL && !found && fgets(line, sizeof line, maps) != NULL) {
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (sscanf(line, "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) == 3 && inode == (unsigned long long)ino &&
            major == major(dev) && minor == minor(dev))
            found = 1;
    }
    if (maps != NULL) fclose(maps);
    return found;
}

static size_t heap_bytes(void) {
    if (__sanitizer_get_current_allocated_bytes != NULL) return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

/* ---- The failed call on a thread that runs on ---- */

static pthread_mutex_t thread_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t thread_moved = PTHREAD_COND_INITIALIZER;
static int thread_failed, thread_may_end;
static AbiError thread_error;

static void* failing_thread(void* unused) {
    (void)unused;
    Caller c;
    caller_make(&c, find());
    uint32_t out = 0;
    const AbiError err = call(&c, FN_FAIL, &out);
    pthread_mutex_lock(&thread_lock);
    thread_error = err;
    thread_failed = 1;
    pthread_cond_broadcast(&thread_moved);
    while (!thread_may_end) pthread_cond_wait(&thread_moved, &thread_lock);
    pthread_mutex_unlock(&thread_lock);
    /* Dropped after the change: the caller calls nothing. */
    caller_drop(&c);
    return NULL;
}

/* ---- Held results ---- */

typedef struct Held {
    Caller text, bytes, label;
    StringView text_view;
    Buffer bytes_view;
    Label label_value;
    char* text_copy;
    char* bytes_copy;
    char* label_copy;
    char* inner_copy;
} Held;

static char* copy_of(const uint8_t* p, size_t n) {
    char* out = malloc(n + 1);
    if (out == NULL) abort();
    if (n != 0) memcpy(out, p, n);
    out[n] = '\0';
    return out;
}

static void hold(Held* h) {
    caller_make(&h->text, find());
    caller_make(&h->bytes, find());
    caller_make(&h->label, find());
    AbiError err = call(&h->text, FN_TEXT, &h->text_view);
    if (err.code != 0) note("text failed with code %" PRIu32, err.code);
    err = call(&h->bytes, FN_BYTES, &h->bytes_view);
    if (err.code != 0) note("bytes failed with code %" PRIu32, err.code);
    err = call(&h->label, FN_LABEL, &h->label_value);
    if (err.code != 0) note("label failed with code %" PRIu32, err.code);
    h->text_copy = copy_of(h->text_view.ptr, h->text_view.len);
    h->bytes_copy = copy_of(h->bytes_view.ptr, h->bytes_view.len);
    h->label_copy = copy_of(h->label_value.text.ptr, h->label_value.text.len);
    h->inner_copy = copy_of(h->label_value.inner.data.ptr, h->label_value.inner.data.len);
    if (strcmp(h->text_copy, "text of build 1") != 0 || h->bytes_view.len != 18 ||
        memcmp(h->bytes_copy, "bytes of build 1\0\xff", 18) != 0 || h->label_value.build != 1 ||
        strcmp(h->label_copy, "label of build 1") != 0 || strcmp(h->inner_copy, "inner bytes of build 1") != 0)
        note("the held results were not build 1's");
}

/* What the held results read after the change. */
static const char* held_after(Held* h) {
    if (h->text.iface == NULL || h->text.iface->dispatch_type == DispatchType_Native) return "held not read";
    const struct {
        const Caller* c;
        const uint8_t* p;
        size_t n;
        const char* was;
        size_t was_len;
    } views[] = {
        {&h->text, h->text_view.ptr, h->text_view.len, h->text_copy, strlen(h->text_copy)},
        {&h->bytes, h->bytes_view.ptr, h->bytes_view.len, h->bytes_copy, 18},
        {&h->label, h->label_value.text.ptr, h->label_value.text.len, h->label_copy, strlen(h->label_copy)},
        {&h->label, h->label_value.inner.data.ptr, h->label_value.inner.data.len, h->inner_copy,
         strlen(h->inner_copy)},
    };
    static const char* const names[] = {"text", "bytes", "label.text", "label.inner.data"};
    static char outcome[256];
    outcome[0] = '\0';
    for (size_t i = 0; i < sizeof views / sizeof views[0]; ++i) {
        /* A view outside its caller's arena is not read: it may be gone. */
        const char* what = !in_arena(views[i].c, views[i].p, views[i].n)  ? "outside the arena"
                           : views[i].n != views[i].was_len ||
                                     memcmp(views[i].p, views[i].was, views[i].n) != 0 ? "changed"
                                                                                        : NULL;
        if (what != NULL) {
            size_t used = strlen(outcome);
            snprintf(outcome + used, sizeof outcome - used, "%s%s %s", used == 0 ? "held " : "; ", names[i], what);
        }
    }
    return outcome[0] == '\0' ? "held same" : outcome;
}

static void release(Held* h) {
    caller_drop(&h->text);
    caller_drop(&h->bytes);
    caller_drop(&h->label);
    free(h->text_copy);
    free(h->bytes_copy);
    free(h->label_copy);
    free(h->inner_copy);
}

/* ---- One cell ---- */

/* A finished runtime stays reachable: its HostApi and interfaces stay valid
 * for the rest of the process. */
enum { MAX_RUNTIMES = 64 };
static QrtRuntime* runtimes[MAX_RUNTIMES];
static size_t runtime_count;

static void new_runtime(void) {
    if (runtime_count == MAX_RUNTIMES) {
        fprintf(stderr, "lifecycle_host: more than %d cells in one run\n", MAX_RUNTIMES);
        exit(2);
    }
    rt = runtimes[runtime_count++] = qrt_new();
    api = qrt_host_api(rt);
    notes[0] = '\0';
}

/* Ends the cell's runtime; what it saw goes into the notes. */
static void finish_runtime(void) {
    const size_t errors = qrt_finish(rt);
    if (errors != 0) note("the stand-in saw %zu error%s", errors, errors == 1 ? "" : "s");
}

static void run_cell(const char* cell, const char* change, const char* state) {
    char path[4096], other[4096];
    path_in(path, sizeof path, cell, "lib.so");
    path_in(other, sizeof other, cell, "other.so");
    struct stat old;
    if (stat(path, &old) != 0) {
        fprintf(stderr, "lifecycle_host: %s is not there\n", path);
        exit(2);
    }
    new_runtime();
    thread_failed = thread_may_end = 0;
    point_at(cell, 1);
    if (qrt_load(rt, path) != 0) {
        finish_runtime();
        printf("%s\t%s\tbuild 1 did not load, %s\n", change, state, notes);
        fflush(stdout);
        return;
    }

    /* The state. */
    Caller caller;
    int have_caller = 0;
    Held held;
    int holding = 0;
    pthread_t thread;
    int threaded = 0;
    if (strcmp(state, "called") == 0 || strcmp(state, "instance") == 0) {
        caller_make(&caller, find());
        have_caller = 1;
        if (strcmp(state, "called") == 0) {
            const uint32_t before = build_of(&caller, "before the change");
            if (before != 1) note("answered build %" PRIu32 " before the change", before);
        }
    } else if (strcmp(state, "failed") == 0) {
        if (pthread_create(&thread, NULL, failing_thread, NULL) != 0) abort();
        threaded = 1;
        pthread_mutex_lock(&thread_lock);
        while (!thread_failed) pthread_cond_wait(&thread_moved, &thread_lock);
        pthread_mutex_unlock(&thread_lock);
        if (thread_error.code == (uint32_t)AbiErrorCode_Ok) note("fail did not fail");
    } else if (strcmp(state, "held") == 0) {
        hold(&held);
        holding = 1;
    } else if (strcmp(state, "none") != 0) {
        fprintf(stderr, "lifecycle_host: unknown state %s\n", state);
        exit(2);
    }

    /* The change. */
    int second = -1, status = 0;
    if (strcmp(change, "reload") == 0) {
        rename_build_2(cell);
        status = qrt_reload(rt);
    } else if (strcmp(change, "unload-load") == 0) {
        rename_build_2(cell);
        status = qrt_unload(rt);
        if (status == 0) status = qrt_load(rt, path);
    } else if (strcmp(change, "swap") == 0) {
        point_at(cell, 2);
        status = qrt_swap(rt, 0, other);
    } else if (strcmp(change, "open") == 0) {
        point_at(cell, 2);
        second = qrt_open(rt, other);
        status = second >= 0 ? 0 : -1;
    } else {
        fprintf(stderr, "lifecycle_host: unknown change %s\n", change);
        exit(2);
    }
    if (status != 0) note("the change failed");

    /* What it left: the held results first, before any call rewinds an arena. */
    const char* held_outcome = holding ? held_after(&held) : NULL;
    Caller after;
    Caller* answering = have_caller ? &caller : holding ? &held.text : &after;
    if (answering == &after) caller_make(&after, find());
    const uint32_t build = build_of(answering, "after the change");
    char answer[128];
    if (build == 0) snprintf(answer, sizeof answer, "no build answers");
    else snprintf(answer, sizeof answer, "build %" PRIu32 " answers", build);
    if (second >= 0) {
        /* The second library's registration answers beside the first. */
        uint32_t other = 0;
        for (uint32_t i = 0; i < qrt_slot_count(rt); ++i) {
            if (qrt_slot_library(rt, i) == second && qrt_slot_contract_id(rt, i) == contract_id()) {
                Caller c;
                caller_make(&c, (GuestContractHandle){i});
                other = build_of(&c, "the second library");
                caller_drop(&c);
            }
        }
        size_t used = strlen(answer);
        snprintf(answer + used, sizeof answer - used, ", the second library's build %" PRIu32, other);
    }
    const char* old_build = mapped(old.st_dev, old.st_ino) ? "build 1 still mapped" : "build 1 unmapped";
    char outcome[512];
    snprintf(outcome, sizeof outcome, "%s, %s%s%s", answer, old_build, held_outcome != NULL ? ", " : "",
             held_outcome != NULL ? held_outcome : "");

    if (answering == &after) caller_drop(&after);
    if (have_caller) caller_drop(&caller);
    if (holding) release(&held);
    if (threaded) {
        pthread_mutex_lock(&thread_lock);
        thread_may_end = 1;
        pthread_cond_broadcast(&thread_moved);
        pthread_mutex_unlock(&thread_lock);
        pthread_join(thread, NULL);
    }
    finish_runtime();
    printf("%s\t%s\t%s%s%s\n", change, state, outcome, notes[0] != '\0' ? ", " : "", notes);
    fflush(stdout);
}

/* ---- Many changes ---- */

static void run_repeat(long n, const char* cell) {
    char paths[2][4096];
    path_in(paths[0], sizeof paths[0], cell, "lib.so");
    path_in(paths[1], sizeof paths[1], cell, "other.so");
    const char* bound_text = getenv("LIFECYCLE_HEAP_BOUND");
    const size_t bound = bound_text != NULL ? strtoul(bound_text, NULL, 10) : 262144;
    int at = 0;
    new_runtime();
    point_at(cell, 1);
    if (qrt_load(rt, paths[at]) != 0) {
        finish_runtime();
        printf("repeat\t%ld\tbuild 1 did not load, %s\n", n, notes);
        return;
    }
    Caller c;
    caller_make(&c, find());
    long wrong = 0;
    size_t tenth = 0;
    for (long i = 1; i <= n; ++i) {
        /* A reload, an unload and a load, a swap to the other build, in turn. */
        int status;
        switch (i % 3) {
        case 0:
            status = qrt_reload(rt);
            break;
        case 1:
            status = qrt_unload(rt);
            if (status == 0) status = qrt_load(rt, paths[at]);
            break;
        default:
            at = 1 - at;
            point_at(cell, at + 1);
            status = qrt_swap(rt, 0, paths[at]);
            break;
        }
        if (status != 0 || build_of(&c, "in the run") != (uint32_t)(at + 1)) ++wrong;
        if (i == n / 10) tenth = heap_bytes();
    }
    caller_drop(&c);
    const size_t end = heap_bytes();
    finish_runtime();
    const long long growth = (long long)end - (long long)tenth;
    char outcome[256];
    if (growth <= (long long)bound)
        snprintf(outcome, sizeof outcome, "heap flat");
    else
        snprintf(outcome, sizeof outcome, "heap grew by %lld bytes from change %ld to %ld", growth, n / 10, n);
    printf("repeat\t%ld\t%s%s%s%s%s\n", n, outcome, wrong != 0 ? ", " : "", wrong != 0 ? "wrong builds answered" : "",
           notes[0] != '\0' ? ", " : "", notes);
    fprintf(stderr, "lifecycle_host: the heap held %zu bytes after change %ld and %zu after change %ld\n", tenth,
            n / 10, end, n);
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--repeat") == 0) {
        run_repeat(strtol(argv[2], NULL, 10), argv[3]);
        return 0;
    }
    if (argc < 4 || (argc - 1) % 3 != 0) {
        fprintf(stderr, "usage: lifecycle_host CELL CHANGE STATE [CELL CHANGE STATE]... | --repeat N CELL\n");
        return 2;
    }
    for (int i = 1; i < argc; i += 3) run_cell(argv[i], argv[i + 1], argv[i + 2]);
    return 0;
}
