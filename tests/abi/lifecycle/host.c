/* The lifecycle test's host (README.md beside this file): loads one
 * language's build 1 of life.probe into the runtime stand-in, brings about a
 * state, makes a change of build and prints what the change left:
 *
 *   lifecycle_host CHANGE STATE    one cell; prints "CHANGE<TAB>STATE<TAB>OUTCOME"
 *   lifecycle_host --repeat N      N changes in a row, a call after each; prints
 *                                  "repeat<TAB>N<TAB>OUTCOME" with the heap's growth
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
 * The environment says where the builds are:
 *   LIFECYCLE_PATH       the library that build 1 is loaded from
 *   LIFECYCLE_RENAMES    FROM>TO;... the renames that put build 2 at the
 *                        loaded paths (the library, and a VM bundle's files)
 *   LIFECYCLE_OTHER      build 2's library under a name of its own
 *   LIFECYCLE_OTHER_ENV  NAME=VALUE;... set before LIFECYCLE_OTHER loads (a
 *                        loader finds its bundle through its environment)
 *   LIFECYCLE_FIRST_ENV  the same for LIFECYCLE_PATH in --repeat, where
 *                        swaps go back and forth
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
 * read. Exit status 0 when the cell ran and the stand-in saw no error. */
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

static int in_arena(const Caller* c, const void* p, size_t len) {
    const uint8_t* b = p;
    if (len == 0) return 1;
    if (b >= c->region && b + len <= c->region + sizeof c->region) return 1;
    for (const ArenaOverflowBlock* o = c->arena.first_overflow; o != NULL; o = o->next) {
        const uint8_t* start = (const uint8_t*)o;
        if (b >= start && b + len <= start + o->capacity) return 1;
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

/* ---- The environment's settings ---- */

static const char* setting(const char* name) {
    const char* value = getenv(name);
    if (value == NULL || *value == '\0') {
        fprintf(stderr, "lifecycle_host: %s is not set\n", name);
        exit(2);
    }
    return value;
}

/* Applies "A>B;C>D" (rename A onto B) or "N=V;..." (setenv). */
static void each_item(const char* list, int renames) {
    char* copy = strdup(list);
    for (char* item = strtok(copy, ";"); item != NULL; item = strtok(NULL, ";")) {
        char* sep = strchr(item, renames ? '>' : '=');
        if (sep == NULL) continue;
        *sep = '\0';
        if (renames ? rename(item, sep + 1) != 0 : setenv(item, sep + 1, 1) != 0) {
            fprintf(stderr, "lifecycle_host: cannot %s %s\n", renames ? "rename" : "set", item);
            exit(2);
        }
    }
    free(copy);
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

static int run_cell(const char* change, const char* state) {
    const char* path = setting("LIFECYCLE_PATH");
    struct stat old;
    if (stat(path, &old) != 0) {
        fprintf(stderr, "lifecycle_host: %s is not there\n", path);
        return 2;
    }
    if (qrt_load(rt, path) != 0) {
        printf("%s\t%s\tbuild 1 did not load\n", change, state);
        return 1;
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
        return 2;
    }

    /* The change. */
    int second = -1, status = 0;
    if (strcmp(change, "reload") == 0) {
        each_item(setting("LIFECYCLE_RENAMES"), 1);
        status = qrt_reload(rt);
    } else if (strcmp(change, "unload-load") == 0) {
        each_item(setting("LIFECYCLE_RENAMES"), 1);
        status = qrt_unload(rt);
        if (status == 0) status = qrt_load(rt, path);
    } else if (strcmp(change, "swap") == 0) {
        each_item(getenv("LIFECYCLE_OTHER_ENV") != NULL ? getenv("LIFECYCLE_OTHER_ENV") : "", 0);
        status = qrt_swap(rt, 0, setting("LIFECYCLE_OTHER"));
    } else if (strcmp(change, "open") == 0) {
        each_item(getenv("LIFECYCLE_OTHER_ENV") != NULL ? getenv("LIFECYCLE_OTHER_ENV") : "", 0);
        second = qrt_open(rt, setting("LIFECYCLE_OTHER"));
        status = second >= 0 ? 0 : -1;
    } else {
        fprintf(stderr, "lifecycle_host: unknown change %s\n", change);
        return 2;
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
    printf("%s\t%s\t%s, %s%s%s%s%s\n", change, state, answer, old_build, held_outcome != NULL ? ", " : "",
           held_outcome != NULL ? held_outcome : "", notes[0] != '\0' ? ", " : "", notes);
    fflush(stdout);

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
    return 0;
}

/* ---- Many changes ---- */

static int run_repeat(long n) {
    const char* paths[2] = {setting("LIFECYCLE_PATH"), setting("LIFECYCLE_OTHER")};
    const char* envs[2] = {getenv("LIFECYCLE_FIRST_ENV"), getenv("LIFECYCLE_OTHER_ENV")};
    const char* bound_text = getenv("LIFECYCLE_HEAP_BOUND");
    const size_t bound = bound_text != NULL ? strtoul(bound_text, NULL, 10) : 262144;
    int at = 0;
    if (qrt_load(rt, paths[at]) != 0) {
        printf("repeat\t%ld\tbuild 1 did not load\n", n);
        return 1;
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
            each_item(envs[at] != NULL ? envs[at] : "", 0);
            status = qrt_swap(rt, 0, paths[at]);
            break;
        }
        if (status != 0 || build_of(&c, "in the run") != (uint32_t)(at + 1)) ++wrong;
        if (i == n / 10) tenth = heap_bytes();
    }
    caller_drop(&c);
    const size_t end = heap_bytes();
    const long long growth = (long long)end - (long long)tenth;
    char outcome[256];
    if (growth <= (long long)bound)
        snprintf(outcome, sizeof outcome, "heap flat");
    else
        snprintf(outcome, sizeof outcome, "heap grew by %lld bytes from change %ld to %ld", growth, n / 10, n);
    printf("repeat\t%ld\t%s%s%s%s\n", n, outcome, wrong != 0 ? ", " : "", wrong != 0 ? "wrong builds answered" : "",
           notes[0] != '\0' ? notes : "");
    fprintf(stderr, "lifecycle_host: the heap held %zu bytes after change %ld and %zu after change %ld\n", tenth,
            n / 10, end, n);
    return 0;
}

int main(int argc, char** argv) {
    rt = qrt_new();
    api = qrt_host_api(rt);
    int status;
    if (argc == 3 && strcmp(argv[1], "--repeat") == 0) {
        status = run_repeat(strtol(argv[2], NULL, 10));
    } else if (argc == 3) {
        status = run_cell(argv[1], argv[2]);
    } else {
        fprintf(stderr, "usage: lifecycle_host CHANGE STATE | --repeat N\n");
        return 2;
    }
    if (status == 2) return 2;
    return qrt_finish(rt) == 0 && status == 0 ? 0 : 1;
}
