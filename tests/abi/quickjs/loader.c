/* A stand-in of the runtime's QuickJS loader as a native plug-in library: the
 * runtime stand-in loads it like any plug-in, and its quillmar_init starts a
 * QuickJS runtime of its own (one per load), evaluates the bundled plug-in
 * file that QRT_QUICKJS_BUNDLE names, calls the bundle's quillmar_init with
 * the bridge object, and registers each registration it returns behind the VM
 * entry below. What the loader passes and expects is written down once, in
 * docs/quickjs-loader.md; this file follows it.
 *
 * The bridge is the plug-in's only way to native memory, so every value it
 * takes from the plug-in is checked before it becomes an address, a word or a
 * size: a value of the wrong type or out of range throws in the plug-in, which
 * fails the call, and a block is freed only when this loader handed it out
 * with that size.
 *
 * One QuickJS runtime must not run on two threads at once: every entry takes
 * the load's lock, which a call from the plug-in back into its own VM (a peer
 * call of itself) takes again on the same thread. What a call hands out
 * without the caller's arena, its failure's message and its results, lies in
 * memory of the calling thread's own until that thread's next call
 * (per_thread.h), since the host reads it after the lock is let go. A failed
 * call writes nothing to stderr: its text is the host's to show. */
#define _GNU_SOURCE
#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <quickjs.h>

#include "per_thread.h"
#include "quillmar_abi.h"

#define QRT_EXPORT __attribute__((visibility("default")))
#define NO_HANDLE 0xFFFFFFFFu

enum { MAX_REGS = 64, MAX_DEPTH = 64, MAX_CACHED = 16 };

typedef struct Load Load;

typedef struct Reg {
    Load* load;
    GuestContractInterface iface;
    PluginDescriptor desc;
    char* name; /* may hold NUL bytes: name_len counts them */
    size_t name_len;
    int unnamed; /* registered under its contract name, as it gave no plug-in name */
    char* contract_name;
    JSValue object; /* the registration's interface object */
    uint32_t fn_count;
} Reg;

typedef struct Instance {
    Reg* reg;
    JSValue impl;
    struct Instance* next;
} Instance;

typedef struct Block {
    uint8_t* ptr;
    size_t size;
} Block;

/* A host contract as the plug-in last reached it: kept until the runtime's
 * revision moves, as a generated caller keeps its own. */
typedef struct Cached {
    uint64_t id;
    uint32_t min;
    uint64_t revision;
    const HostContractInterface* host_iface;
    HostContractInstance host_instance;
} Cached;

typedef struct Pending {
    const GuestContractInterface* iface;
    GuestContractInstance instance;
    uint64_t revision;
} Pending;

struct Load {
    const HostApi* host;
    JSRuntime* rt;
    JSContext* ctx;
    JSValue bridge;
    pthread_mutex_t lock;
    Reg regs[MAX_REGS];
    size_t reg_count;
    Instance* instances;
    Block* blocks; /* from bridge.alloc, not yet freed */
    size_t block_count;
    size_t block_cap;
    /* The calls running, innermost last: the arena token the wrapper got
     * and the caller's arena (null when it passed none). */
    struct {
        uint32_t token;
        CallArena* arena;
    } calls[MAX_DEPTH];
    size_t depth;
    uint32_t next_token;
    size_t nesting; /* entries into this load running on the thread that holds the lock */
    Cached hosts[MAX_CACHED];
    size_t host_count;
    Pending* pending; /* peer instances of the running call */
    size_t pending_count;
    size_t pending_cap;
    Load* next;
};

static pthread_mutex_t loads_lock = PTHREAD_MUTEX_INITIALIZER;
static Load* loads;

static AbiError fail(const char* message) {
    return (AbiError){(uint32_t)AbiErrorCode_Generic, {(const uint8_t*)message, strlen(message)}};
}

static char* copy_text(const char* s, size_t n) {
    char* c = malloc(n + 1);
    if (c == NULL) abort();
    memcpy(c, s, n);
    c[n] = '\0';
    return c;
}

/* Writes one line to stderr: the plug-in's texts (names, thrown messages)
 * with control bytes and backslashes escaped, so that a line stays a line. */
static void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void report(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char text[4096];
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    fputs("quickjs loader: ", stderr);
    for (const unsigned char* c = (const unsigned char*)text; *c != 0; ++c) {
        if (*c < 0x20 || *c == 0x7f || *c == '\\') fprintf(stderr, "\\x%02x", *c);
        else fputc(*c, stderr);
    }
    fputc('\n', stderr);
}

/* The text of a thrown value: an Error's message, else the value as text,
 * as UTF-8 of `*len` bytes, NULs included. QuickJS writes a lone surrogate
 * as the three bytes of its code point (ED A0..BF xx), which are not UTF-8:
 * each becomes U+FFFD (EF BF BD), as the generated glue sends one in a
 * string. */
static char* exception_text(JSContext* ctx, size_t* len) {
    JSValue e = JS_GetException(ctx);
    JSValue message = JS_IsError(ctx, e) ? JS_GetPropertyStr(ctx, e, "message") : JS_DupValue(ctx, e);
    size_t n = 0;
    const char* s = JS_ToCStringLen(ctx, &n, message);
    char* text = NULL;
    if (s != NULL) {
        text = copy_text(s, n);
        JS_FreeCString(ctx, s);
    } else {
        JS_FreeValue(ctx, JS_GetException(ctx));
        n = strlen("(an exception without text)");
        text = copy_text("(an exception without text)", n);
    }
    for (size_t i = 0; i + 2 < n; ++i) {
        const unsigned char* c = (const unsigned char*)text + i;
        if (c[0] == 0xED && c[1] >= 0xA0 && c[1] <= 0xBF && (c[2] & 0xC0) == 0x80) {
            memcpy(text + i, "\xEF\xBF\xBD", 3);
            i += 2;
        }
    }
    JS_FreeValue(ctx, message);
    JS_FreeValue(ctx, e);
    *len = n;
    return text;
}

/* ---- Values from the plug-in ---- */

/* A number (a boolean counts as 0 or 1, as the generated code writes flags). */
static int number(JSContext* ctx, JSValueConst v, double* out, const char* what) {
    if (JS_IsBool(v)) {
        *out = JS_ToBool(ctx, v) ? 1 : 0;
        return 0;
    }
    if (!JS_IsNumber(v)) {
        JS_ThrowTypeError(ctx, "%s: not a number", what);
        return -1;
    }
    return JS_ToFloat64(ctx, out, v);
}

/* An integer in [lo, hi]. */
static int integer(JSContext* ctx, JSValueConst v, double lo, double hi, double* out, const char* what) {
    if (number(ctx, v, out, what) != 0) return -1;
    if (*out != floor(*out) || *out < lo || *out > hi) {
        /* A whole number is printed whole (an address such as 4294967296, not
         * 4.29497e+09); anything else with every digit it has. */
        if (isfinite(*out) && *out == floor(*out)) {
            JS_ThrowRangeError(ctx, "%s: %.0f is not an integer in [%.0f, %.0f]", what, *out, lo, hi);
        } else {
            JS_ThrowRangeError(ctx, "%s: %.17g is not an integer in [%.0f, %.0f]", what, *out, lo, hi);
        }
        return -1;
    }
    return 0;
}

/* An address: a whole number below 2^53; null only where `may_be_null`. */
static int address(JSContext* ctx, JSValueConst v, int may_be_null, uint8_t** out, const char* what) {
    double d = 0;
    if (integer(ctx, v, may_be_null ? 0 : 1, 9007199254740991.0, &d, what) != 0) return -1;
    *out = (uint8_t*)(uintptr_t)(uint64_t)d;
    return 0;
}

static int word(JSContext* ctx, JSValueConst v, uint32_t* out, const char* what) {
    double d = 0;
    if (integer(ctx, v, -2147483648.0, 4294967295.0, &d, what) != 0) return -1;
    *out = (uint32_t)(int64_t)d;
    return 0;
}

static uint64_t halves_to_id(uint32_t lo, uint32_t hi) { return ((uint64_t)hi << 32) | lo; }

static JSValue pair(JSContext* ctx, uint64_t v) {
    JSValue a = JS_NewArray(ctx);
    JS_SetPropertyUint32(ctx, a, 0, JS_NewFloat64(ctx, (double)(uint32_t)v));
    JS_SetPropertyUint32(ctx, a, 1, JS_NewFloat64(ctx, (double)(uint32_t)(v >> 32)));
    return a;
}

static Load* load_of(JSContext* ctx) { return JS_GetContextOpaque(ctx); }

/* ---- The bridge: memory ---- */

static JSValue b_read(JSContext* ctx, JSValueConst this_val, int argc, JSValueConst* argv, int kind) {
    (void)this_val;
    uint8_t* p = NULL;
    if (argc < 1 || address(ctx, argv[0], 0, &p, "bridge read: address") != 0) return JS_EXCEPTION;
    switch (kind) {
        case 0: return JS_NewInt32(ctx, *p);
        case 1: {
            uint32_t v;
            memcpy(&v, p, 4);
            return JS_NewFloat64(ctx, v);
        }
        case 2: {
            int32_t v;
            memcpy(&v, p, 4);
            return JS_NewInt32(ctx, v);
        }
        case 3: {
            float v;
            memcpy(&v, p, 4);
            return JS_NewFloat64(ctx, v);
        }
        default: {
            double v;
            memcpy(&v, p, 8);
            return JS_NewFloat64(ctx, v);
        }
    }
}

static JSValue b_write(JSContext* ctx, JSValueConst this_val, int argc, JSValueConst* argv, int kind) {
    (void)this_val;
    uint8_t* p = NULL;
    if (argc < 2 || address(ctx, argv[0], 0, &p, "bridge write: address") != 0) return JS_EXCEPTION;
    double d = 0;
    uint32_t w = 0;
    switch (kind) {
        case 0:
            if (integer(ctx, argv[1], 0, 255, &d, "writeByte: value") != 0) return JS_EXCEPTION;
            *p = (uint8_t)d;
            break;
        case 1:
            if (word(ctx, argv[1], &w, "writeU32/writeI32: value") != 0) return JS_EXCEPTION;
            memcpy(p, &w, 4);
            break;
        case 3: {
            if (number(ctx, argv[1], &d, "writeF32: value") != 0) return JS_EXCEPTION;
            const float f = (float)d;
            memcpy(p, &f, 4);
            break;
        }
        default:
            if (number(ctx, argv[1], &d, "writeF64: value") != 0) return JS_EXCEPTION;
            memcpy(p, &d, 8);
            break;
    }
    return JS_UNDEFINED;
}

#define READER(name, kind) \
    static JSValue name(JSContext* c, JSValueConst t, int n, JSValueConst* a) { return b_read(c, t, n, a, kind); }
#define WRITER(name, kind) \
    static JSValue name(JSContext* c, JSValueConst t, int n, JSValueConst* a) { return b_write(c, t, n, a, kind); }
READER(b_read_byte, 0)
READER(b_read_u32, 1)
READER(b_read_i32, 2)
READER(b_read_f32, 3)
READER(b_read_f64, 4)
WRITER(b_write_byte, 0)
WRITER(b_write_word, 1)
WRITER(b_write_f32, 3)
WRITER(b_write_f64, 4)

/* Sizes the plug-in asks for stay below 2 GiB. */
#define MAX_SIZE 2147483647.0

static JSValue b_alloc(JSContext* ctx, JSValueConst this_val, int argc, JSValueConst* argv) {
    (void)this_val;
    Load* l = load_of(ctx);
    double d = 0;
    if (argc < 1 || integer(ctx, argv[0], 0, MAX_SIZE, &d, "alloc: size") != 0) return JS_EXCEPTION;
    const size_t size = d > 0 ? (size_t)d : 1;
    if (l->block_count == l->block_cap) {
        const size_t cap = l->block_cap != 0 ? l->block_cap * 2 : 64;
        Block* grown = realloc(l->blocks, cap * sizeof *grown);
        if (grown == NULL) return JS_ThrowOutOfMemory(ctx);
        l->blocks = grown;
        l->block_cap = cap;
    }
    uint8_t* p = l->host->alloc(l->host, size, 1);
    if (p == NULL) return JS_ThrowInternalError(ctx, "alloc: the host gave no block of %zu bytes", size);
    l->blocks[l->block_count++] = (Block){p, size};
    return pair(ctx, (uint64_t)(uintptr_t)p);
}

static JSValue b_free(JSContext* ctx, JSValueConst this_val, int argc, JSValueConst* argv) {
    (void)this_val;
    Load* l = load_of(ctx);
    uint32_t lo = 0, hi = 0;
    double size = 0, align = 0;
    if (argc < 4 || word(ctx, argv[0], &lo, "free: lo") != 0 || word(ctx, argv[1], &hi, "free: hi") != 0 ||
        integer(ctx, argv[2], 0, MAX_SIZE, &size, "free: size") != 0 ||
        integer(ctx, argv[3], 1, 1, &align, "free: alignment") != 0)
        return JS_EXCEPTION;
    uint8_t* p = (uint8_t*)(uintptr_t)halves_to_id(lo, hi);
    for (size_t i = 0; i < l->block_count; ++i) {
        if (l->blocks[i].ptr != p) continue;
        if (l->blocks[i].size != (size > 0 ? (size_t)size : 1))
            return JS_ThrowRangeError(ctx, "free: a block of %zu bytes freed as %.0f", l->blocks[i].size, size);
        l->host->free(l->host, p, l->blocks[i].size, 1);
        l->blocks[i] = l->blocks[--l->block_count];
        return JS_UNDEFINED;
    }
    return JS_ThrowRangeError(ctx, "free: 0x%llx is no block from alloc", (unsigned long long)(uintptr_t)p);
}

static uint8_t* bump(uint8_t* from, uint8_t* end, size_t size) {
    return (uintptr_t)end - (uintptr_t)from >= size ? from : NULL;
}

/* The call arena as the ABI lays it out: the primary region, then the
 * overflow blocks, then a new block from the host at the front of the chain,
 * which the caller frees at its teardown. */
static uint8_t* arena_alloc(CallArena* arena, size_t size) {
    uint8_t* p = arena->cur != NULL ? bump(arena->cur, arena->end, size) : NULL;
    if (p != NULL) {
        arena->cur = p + size;
        return p;
    }
    for (ArenaOverflowBlock* b = arena->first_overflow; b != NULL; b = b->next) {
        if (b->capacity - b->used >= size) {
            p = (uint8_t*)b + b->used;
            b->used += size;
            return p;
        }
    }
    if (arena->host == NULL) return NULL;
    size_t capacity = sizeof(ArenaOverflowBlock) + size;
    if (capacity < 4096) capacity = 4096;
    uint8_t* raw = arena->host->alloc(arena->host, capacity, _Alignof(ArenaOverflowBlock));
    if (raw == NULL) return NULL;
    ArenaOverflowBlock* block = (ArenaOverflowBlock*)(void*)raw;
    block->next = arena->first_overflow;
    block->used = sizeof(ArenaOverflowBlock) + size;
    block->capacity = capacity;
    arena->first_overflow = block;
    return raw + sizeof(ArenaOverflowBlock);
}

static JSValue b_arena_alloc(JSContext* ctx, JSValueConst this_val, int argc, JSValueConst* argv) {
    (void)this_val;
    Load* l = load_of(ctx);
    double d = 0, token = 0;
    if (argc < 2 || integer(ctx, argv[0], 0, MAX_SIZE, &d, "arenaAlloc: size") != 0 ||
        integer(ctx, argv[1], 0, 4294967295.0, &token, "arenaAlloc: arena") != 0)
        return JS_EXCEPTION;
    if (l->depth == 0 || l->calls[l->depth - 1].token != (uint32_t)token)
        return JS_ThrowRangeError(ctx, "arenaAlloc: not the arena of the running call");
    const size_t size = d > 0 ? (size_t)d : 1;
    CallArena* arena = l->calls[l->depth - 1].arena;
    /* Without an arena, the result is the calling thread's until its next call. */
    uint8_t* p = arena != NULL ? arena_alloc(arena, size) : per_thread_alloc(per_thread_get(), NULL, size);
    if (p == NULL) return JS_ThrowInternalError(ctx, "arenaAlloc: no room for %zu bytes", size);
    return pair(ctx, (uint64_t)(uintptr_t)p);
}

/* ---- The bridge: the runtime ---- */

static uint64_t revision_of(const HostApi* host) {
    return __atomic_load_n(host->revision_counter(host), __ATOMIC_ACQUIRE);
}

/* The id halves, a minimum version and, from `index_at`, the function index,
 * args and out. */
static int call_target(JSContext* ctx, int argc, JSValueConst* argv, int with_call, uint64_t* id, uint32_t* min,
                       uint32_t* index, uint8_t** args, uint8_t** out) {
    uint32_t lo = 0, hi = 0;
    if (argc < (with_call ? 6 : 3)) {
        JS_ThrowTypeError(ctx, "bridge: too few arguments");
        return -1;
    }
    if (word(ctx, argv[0], &lo, "contract id (low half)") != 0 || word(ctx, argv[1], &hi, "contract id (high half)") != 0 ||
        word(ctx, argv[2], min, "minimum version") != 0)
        return -1;
    *id = halves_to_id(lo, hi);
    if (!with_call) return 0;
    return word(ctx, argv[3], index, "function index") != 0 || address(ctx, argv[4], 1, args, "argsPtr") != 0 ||
                   address(ctx, argv[5], 1, out, "outPtr") != 0
               ? -1
               : 0;
}

typedef void (*NativeGuestEntry)(GuestContractInstance, const void*, void*, AbiError*);
typedef void (*NativeHostEntry)(const void*, const void*, void*, AbiError*);

static JSValue b_call_host(JSContext* ctx, JSValueConst this_val, int argc, JSValueConst* argv) {
    (void)this_val;
    Load* l = load_of(ctx);
    uint64_t id = 0;
    uint32_t min = 0, index = 0;
    uint8_t *args = NULL, *out = NULL;
    if (call_target(ctx, argc, argv, 1, &id, &min, &index, &args, &out) != 0) return JS_EXCEPTION;
    const uint64_t revision = revision_of(l->host);
    Cached* c = NULL;
    for (size_t i = 0; i < l->host_count; ++i) {
        if (l->hosts[i].id == id && l->hosts[i].min == min) c = &l->hosts[i];
    }
    if (c == NULL || c->revision != revision || c->host_iface == NULL) {
        if (c == NULL) {
            if (l->host_count == MAX_CACHED) return JS_NewInt32(ctx, AbiErrorCode_HostContractNotFound);
            c = &l->hosts[l->host_count++];
        }
        *c = (Cached){.id = id, .min = min, .revision = revision};
        c->host_instance = l->host->get_host_contract(l->host, id, min);
        c->host_iface = c->host_instance.data != NULL ? l->host->resolve_host_contract_interface(l->host, id, min) : NULL;
    }
    if (c->host_iface == NULL) return JS_NewInt32(ctx, AbiErrorCode_HostContractNotFound);
    const HostContractInterface* h = c->host_iface;
    AbiError err = {0, {NULL, 0}};
    /* The host wrote the record: a dispatch type that is neither is refused
     * before anything is called, a null VM entry point is unavailable. */
    if (h->dispatch_type != DispatchType_Native && h->dispatch_type != DispatchType_VirtualMachine) {
        return JS_NewInt32(ctx, AbiErrorCode_Generic);
    } else if (h->dispatch_type == DispatchType_VirtualMachine) {
        if (h->dispatch.vm.call == NULL) return JS_NewInt32(ctx, AbiErrorCode_FunctionNotAvailable);
        h->dispatch.vm.call(h->dispatch.vm.loader_data, (GuestContractInstance){NULL, 0}, index, args, out, NULL, &err);
    } else if (index >= h->dispatch.native.function_count || h->dispatch.native.functions[index] == NULL) {
        return JS_NewInt32(ctx, AbiErrorCode_FunctionNotAvailable);
    } else {
        NativeHostEntry f;
        const void* p = h->dispatch.native.functions[index];
        memcpy(&f, &p, sizeof f);
        f(c->host_instance.data, args, out, &err);
    }
    return JS_NewFloat64(ctx, err.code);
}

/* A peer instance made for one call, destroyed when the outermost call into
 * the plug-in ends: the peer's results stay valid while the plug-in's call
 * runs. One made before the revision moved is the runtime's to reclaim. */
static int defer_destroy(Load* l, const GuestContractInterface* iface, GuestContractInstance instance) {
    if (l->pending_count == l->pending_cap) {
        const size_t cap = l->pending_cap != 0 ? l->pending_cap * 2 : 16;
        Pending* grown = realloc(l->pending, cap * sizeof *grown);
        if (grown == NULL) return -1;
        l->pending = grown;
        l->pending_cap = cap;
    }
    l->pending[l->pending_count++] = (Pending){iface, instance, revision_of(l->host)};
    return 0;
}

static void destroy_pending(Load* l) {
    while (l->pending_count > 0) {
        const Pending p = l->pending[--l->pending_count];
        if (p.instance.data != NULL && revision_of(l->host) == p.revision)
            l->host->destroy_guest_instance(l->host, p.iface, p.instance);
    }
}

static JSValue b_find(JSContext* ctx, JSValueConst this_val, int argc, JSValueConst* argv) {
    (void)this_val;
    Load* l = load_of(ctx);
    uint64_t id = 0;
    uint32_t min = 0;
    if (call_target(ctx, argc, argv, 0, &id, &min, NULL, NULL, NULL) != 0) return JS_EXCEPTION;
    const GuestContractHandle handle = l->host->find_guest_contract(l->host, id, min);
    return handle.index == NO_HANDLE ? JS_NULL : JS_NewFloat64(ctx, handle.index);
}

static JSValue b_revision(JSContext* ctx, JSValueConst this_val, int argc, JSValueConst* argv) {
    (void)this_val;
    (void)argc;
    (void)argv;
    return pair(ctx, revision_of(load_of(ctx)->host));
}

static JSValue b_dispatch_peer(JSContext* ctx, JSValueConst this_val, int argc, JSValueConst* argv) {
    (void)this_val;
    Load* l = load_of(ctx);
    uint64_t id = 0;
    uint32_t min = 0, index = 0;
    uint8_t *args = NULL, *out = NULL;
    if (call_target(ctx, argc, argv, 1, &id, &min, &index, &args, &out) != 0) return JS_EXCEPTION;
    const GuestContractHandle handle = l->host->find_guest_contract(l->host, id, min);
    const GuestContractInterface* g = handle.index != NO_HANDLE ? l->host->resolve_guest_contract(l->host, handle) : NULL;
    if (g == NULL) return JS_NewInt32(ctx, AbiErrorCode_NotFound);
    GuestContractInstance instance = {NULL, 0};
    l->host->create_guest_instance(l->host, g, NULL, &instance);
    if (defer_destroy(l, g, instance) != 0) {
        if (instance.data != NULL) l->host->destroy_guest_instance(l->host, g, instance);
        return JS_ThrowOutOfMemory(ctx);
    }
    AbiError err = {0, {NULL, 0}};
    /* No arena: a VM peer answers strings and bytes in memory of its own,
     * valid until its next call, as it does for any caller without one. */
    if (g->dispatch_type != DispatchType_Native && g->dispatch_type != DispatchType_VirtualMachine) {
        return JS_NewInt32(ctx, AbiErrorCode_Generic);
    } else if (g->dispatch_type == DispatchType_VirtualMachine) {
        if (g->dispatch.vm.call == NULL) return JS_NewInt32(ctx, AbiErrorCode_FunctionNotAvailable);
        g->dispatch.vm.call(g->dispatch.vm.loader_data, instance, index, args, out, NULL, &err);
    } else if (index >= g->dispatch.native.function_count || g->dispatch.native.functions[index] == NULL) {
        return JS_NewInt32(ctx, AbiErrorCode_FunctionNotAvailable);
    } else {
        NativeGuestEntry f;
        const void* p = g->dispatch.native.functions[index];
        memcpy(&f, &p, sizeof f);
        f(instance, args, out, &err);
    }
    return JS_NewFloat64(ctx, err.code);
}

static JSValue make_bridge(JSContext* ctx) {
    static const struct {
        const char* name;
        JSCFunction* fn;
        int length;
    } table[] = {
        {"readByte", b_read_byte, 1},   {"readU32", b_read_u32, 1},       {"readI32", b_read_i32, 1},
        {"readF32", b_read_f32, 1},     {"readF64", b_read_f64, 1},       {"writeByte", b_write_byte, 2},
        {"writeU32", b_write_word, 2},  {"writeI32", b_write_word, 2},    {"writeF32", b_write_f32, 2},
        {"writeF64", b_write_f64, 2},   {"alloc", b_alloc, 1},            {"free", b_free, 4},
        {"arenaAlloc", b_arena_alloc, 2}, {"callHostContract", b_call_host, 6}, {"findByContract", b_find, 3},
        {"revision", b_revision, 0},    {"dispatchPeer", b_dispatch_peer, 6},
    };
    JSValue bridge = JS_NewObject(ctx);
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i)
        JS_SetPropertyStr(ctx, bridge, table[i].name, JS_NewCFunction(ctx, table[i].fn, table[i].name, table[i].length));
    return bridge;
}

/* ---- The interface ---- */

static void enter(Load* l) {
    pthread_mutex_lock(&l->lock);
    /* QuickJS measures its stack from where it was last entered: a call on
     * another thread has another stack. */
    if (l->nesting++ == 0) JS_UpdateStackTop(l->rt);
}

static void destroy_pending(Load* l);

static void leave(Load* l) {
    if (--l->nesting == 0) destroy_pending(l);
    pthread_mutex_unlock(&l->lock);
}

static Instance* live(Load* l, const void* data) {
    for (Instance* i = l->instances; i != NULL; i = i->next) {
        if (i == data) return i;
    }
    return NULL;
}

static void set_error(AbiError* err, uint32_t code, const char* text) {
    *err = (AbiError){code, {(const uint8_t*)text, text != NULL ? strlen(text) : 0}};
}

static void vm_call(VmLoaderData loader, GuestContractInstance instance, uint32_t fn, const void* args, void* out,
                    CallArena* arena, AbiError* err) {
    Reg* reg = loader.data;
    Load* l = reg->load;
    JSContext* ctx = l->ctx;
    enter(l);
    PerThread* pt = per_thread_enter();
    Instance* inst = live(l, instance.data);
    JSValue wrapper = JS_UNDEFINED;
    if (inst == NULL || inst->reg != reg) {
        set_error(err, AbiErrorCode_InvalidPointer, "not a live instance of this contract");
    } else if (fn >= reg->fn_count) {
        set_error(err, AbiErrorCode_FunctionNotAvailable, "no such function");
    } else {
        JSValue fns = JS_GetPropertyStr(ctx, reg->object, "functions");
        wrapper = JS_GetPropertyUint32(ctx, fns, fn);
        JS_FreeValue(ctx, fns);
        if (!JS_IsFunction(ctx, wrapper)) {
            JS_FreeValue(ctx, JS_GetException(ctx));
            set_error(err, AbiErrorCode_FunctionNotAvailable, "the plug-in set no wrapper for this function");
        } else if (l->depth == MAX_DEPTH) {
            set_error(err, AbiErrorCode_Generic, "calls nested too deep");
        } else {
            const uint32_t token = ++l->next_token;
            l->calls[l->depth].token = token;
            l->calls[l->depth].arena = arena;
            ++l->depth;
            JSValue argv[5] = {inst->impl, JS_NewFloat64(ctx, (double)(uintptr_t)args),
                               JS_NewFloat64(ctx, (double)(uintptr_t)out), JS_NewFloat64(ctx, token), l->bridge};
            JSValue status = JS_Call(ctx, wrapper, JS_UNDEFINED, 5, argv);
            --l->depth;
            double code = 0;
            if (JS_IsException(status)) {
                /* As a runtime's loader does: a throw fails the call as Panic
                 * with the thrown text, the calling thread's until its next
                 * failure. */
                size_t n = 0;
                char* text = exception_text(ctx, &n);
                *err = (AbiError){AbiErrorCode_Panic, {n != 0 ? (const uint8_t*)text : NULL, n}};
                per_thread_keep_message(pt, err);
                free(text);
            } else if (!JS_IsNumber(status) || JS_ToFloat64(ctx, &code, status) != 0 || code != floor(code) ||
                       code < 0 || code > 4294967295.0) {
                set_error(err, AbiErrorCode_Generic, "the wrapper answered no status");
            } else {
                set_error(err, (uint32_t)code, NULL);
            }
            JS_FreeValue(ctx, status);
        }
    }
    JS_FreeValue(ctx, wrapper);
    per_thread_leave(pt);
    leave(l);
}

static void create_instance(VmLoaderData loader, const HostApi* host, const void* args, GuestContractInstance* out) {
    (void)args;
    Reg* reg = loader.data;
    Load* l = reg->load;
    JSContext* ctx = l->ctx;
    *out = (GuestContractInstance){NULL, 0};
    enter(l);
    const uint64_t host_address = (uint64_t)(uintptr_t)host;
    JSValue factory = JS_GetPropertyStr(ctx, reg->object, "factory");
    JSValue impl = JS_UNDEFINED;
    if (JS_IsFunction(ctx, factory)) {
        JSValue argv[3] = {l->bridge, JS_NewFloat64(ctx, (double)(uint32_t)host_address),
                           JS_NewFloat64(ctx, (double)(uint32_t)(host_address >> 32))};
        impl = JS_Call(ctx, factory, JS_UNDEFINED, 3, argv);
    }
    /* A factory that is missing, throws or makes no object fails this
     * instance only: create gives nothing. */
    if (JS_IsException(impl)) {
        size_t len = 0;
        char* text = exception_text(ctx, &len);
        report("the factory of %s threw: %s", reg->contract_name, text);
        free(text);
    } else if (!JS_IsObject(impl)) {
        report("%s has no factory that makes an object", reg->contract_name);
    } else {
        Instance* inst = malloc(sizeof *inst);
        if (inst == NULL) abort();
        *inst = (Instance){reg, impl, l->instances};
        l->instances = inst;
        impl = JS_UNDEFINED;
        *out = (GuestContractInstance){inst, reg->iface.contract_id};
    }
    JS_FreeValue(ctx, impl);
    JS_FreeValue(ctx, factory);
    leave(l);
}

static void destroy_instance(VmLoaderData loader, const HostApi* host, GuestContractInstance instance) {
    (void)host;
    Reg* reg = loader.data;
    Load* l = reg->load;
    enter(l);
    for (Instance** at = &l->instances; *at != NULL; at = &(*at)->next) {
        if (*at != instance.data || (*at)->reg != reg) continue;
        Instance* inst = *at;
        *at = inst->next;
        JS_FreeValue(l->ctx, inst->impl);
        free(inst);
        break;
    }
    leave(l);
}

/* ---- Loading ---- */

static void free_load(Load* l) {
    for (Instance* i = l->instances; i != NULL;) {
        Instance* next = i->next;
        JS_FreeValue(l->ctx, i->impl);
        free(i);
        i = next;
    }
    for (size_t i = 0; i < l->reg_count; ++i) {
        JS_FreeValue(l->ctx, l->regs[i].object);
        free(l->regs[i].name);
        free(l->regs[i].contract_name);
    }
    JS_FreeValue(l->ctx, l->bridge);
    JS_FreeContext(l->ctx);
    JS_FreeRuntime(l->rt);
    /* The blocks from bridge.alloc that the plug-in still holds are the
     * host's: its HostApi may be gone by now, so they are left to it. */
    free(l->blocks);
    free(l->pending);
    pthread_mutex_destroy(&l->lock);
    free(l);
}

static char* read_file(const char* path, size_t* n) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    char* text = NULL;
    if (fseek(f, 0, SEEK_END) == 0) {
        const long size = ftell(f);
        if (size >= 0 && fseek(f, 0, SEEK_SET) == 0 && (text = malloc((size_t)size + 1)) != NULL) {
            *n = fread(text, 1, (size_t)size, f);
            text[*n] = '\0';
        }
    }
    fclose(f);
    return text;
}

/* Property `key` of `obj` as a whole number in [0, hi]. */
static int get_uint(JSContext* ctx, JSValueConst obj, const char* key, double hi, uint32_t* out) {
    JSValue v = JS_GetPropertyStr(ctx, obj, key);
    double d = 0;
    const int ok = JS_IsNumber(v) && JS_ToFloat64(ctx, &d, v) == 0 && d == floor(d) && d >= 0 && d <= hi;
    JS_FreeValue(ctx, v);
    *out = ok ? (uint32_t)d : 0;
    return ok ? 0 : -1;
}

/* Reads registration `reg` of the array the bundle's quillmar_init returned;
 * a message on failure. */
static const char* read_registration(Load* l, JSValueConst r, Reg* reg) {
    JSContext* ctx = l->ctx;
    uint32_t lo = 0, hi = 0;
    if (!JS_IsObject(r)) return "a registration that is not an object";
    if (get_uint(ctx, r, "contractLo", 4294967295.0, &lo) != 0 || get_uint(ctx, r, "contractHi", 4294967295.0, &hi) != 0)
        return "a registration whose contract id halves are not 32-bit words";
    /* The version word is the major times 65536: past 65535 a major no
     * longer fits 32 bits, but the number holds it exactly. */
    JSValue v = JS_GetPropertyStr(ctx, r, "version");
    double version = -1;
    const int whole = JS_IsNumber(v) && JS_ToFloat64(ctx, &version, v) == 0 && version == floor(version) && version >= 0 &&
                      version < 281474976710656.0;
    JS_FreeValue(ctx, v);
    if (!whole) return "a registration without a version word";
    if (get_uint(ctx, r, "fnCount", 65535, &reg->fn_count) != 0) return "a registration without a function count";
    JSValue name = JS_GetPropertyStr(ctx, r, "contractName");
    size_t n = 0;
    const char* s = JS_IsString(name) ? JS_ToCStringLen(ctx, &n, name) : NULL;
    JS_FreeValue(ctx, name);
    if (s == NULL) return "a registration without a contract name";
    reg->contract_name = copy_text(s, n);
    JS_FreeCString(ctx, s);
    /* The plug-in's own name, which tells two plug-ins of one contract
     * apart; a bundle generated before registrations carried it has none. */
    JSValue plugin = JS_GetPropertyStr(ctx, r, "pluginName");
    if (!JS_IsUndefined(plugin)) {
        s = JS_IsString(plugin) ? JS_ToCStringLen(ctx, &n, plugin) : NULL;
        if (s != NULL) {
            reg->name = copy_text(s, n);
            reg->name_len = n;
            JS_FreeCString(ctx, s);
        }
    }
    const int named = JS_IsUndefined(plugin) || reg->name != NULL;
    JS_FreeValue(ctx, plugin);
    if (!named) return "a registration whose plug-in name is not a string";
    reg->object = JS_GetPropertyStr(ctx, r, "interface");
    if (!JS_IsObject(reg->object)) return "a registration without an interface object";
    reg->load = l;
    reg->iface.contract_id = halves_to_id(lo, hi);
    reg->iface.contract_version = (Version){(uint32_t)(version / 65536), 0, 0};
    reg->iface.dispatch_type = DispatchType_VirtualMachine;
    reg->iface.create_instance = create_instance;
    reg->iface.destroy_instance = destroy_instance;
    reg->iface.dispatch.vm.call = vm_call;
    reg->iface.dispatch.vm.loader_data.data = reg;
    return NULL;
}

/* The plug-in name each registration goes by: its `pluginName`; without one,
 * its contract name, with "#k" for the k-th further such registration of the
 * same contract, so that two plug-ins of one contract keep registry slots of
 * their own. */
static void name_registration(Load* l, Reg* reg) {
    if (reg->name == NULL) {
        size_t same = 0;
        for (Reg* r = l->regs; r != reg; ++r) same += r->unnamed && strcmp(r->contract_name, reg->contract_name) == 0;
        char suffix[24] = "";
        if (same != 0) snprintf(suffix, sizeof suffix, "#%zu", same);
        const size_t n = strlen(reg->contract_name), m = strlen(suffix);
        reg->name = malloc(n + m + 1);
        if (reg->name == NULL) abort();
        memcpy(reg->name, reg->contract_name, n);
        memcpy(reg->name + n, suffix, m + 1);
        reg->name_len = n + m;
        reg->unnamed = 1;
    }
    reg->desc.name = (StringView){(const uint8_t*)reg->name, reg->name_len};
    reg->desc.contract_name = (StringView){(const uint8_t*)reg->contract_name, strlen(reg->contract_name)};
    reg->desc.version = reg->iface.contract_version;
}

/* Runs the bundle's quillmar_init and registers what it returns; the
 * message of the first failure, or null. */
static const char* init_bundle(Load* l, const char* path, const BundleInitContext* ctx_ptr) {
    JSContext* ctx = l->ctx;
    size_t n = 0;
    char* code = read_file(path, &n);
    if (code == NULL) return "the bundle file cannot be read";
    JSValue done = JS_Eval(ctx, code, n, path, JS_EVAL_TYPE_GLOBAL);
    free(code);
    if (JS_IsException(done)) {
        size_t len = 0;
        char* text = exception_text(ctx, &len);
        report("%s: %s", path, text);
        free(text);
        return "the bundle file does not evaluate";
    }
    JS_FreeValue(ctx, done);
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue exports = JS_GetPropertyStr(ctx, global, "quillmar_bundle");
    JSValue init = JS_IsObject(exports) ? JS_GetPropertyStr(ctx, exports, "quillmar_init") : JS_UNDEFINED;
    JS_FreeValue(ctx, exports);
    JS_FreeValue(ctx, global);
    if (!JS_IsFunction(ctx, init)) {
        JS_FreeValue(ctx, init);
        return "the bundle defines no quillmar_bundle.quillmar_init";
    }
    const uint64_t h = (uint64_t)(uintptr_t)l->host, c = (uint64_t)(uintptr_t)ctx_ptr;
    JSValue argv[5] = {JS_NewFloat64(ctx, (uint32_t)h), JS_NewFloat64(ctx, (uint32_t)(h >> 32)),
                       JS_NewFloat64(ctx, (uint32_t)c), JS_NewFloat64(ctx, (uint32_t)(c >> 32)), l->bridge};
    JSValue result = JS_Call(ctx, init, JS_UNDEFINED, 5, argv);
    JS_FreeValue(ctx, init);
    if (JS_IsException(result)) {
        size_t len = 0;
        char* text = exception_text(ctx, &len);
        report("quillmar_init threw: %s", text);
        free(text);
        return "the bundle's quillmar_init threw";
    }
    const char* failure = NULL;
    JSValue regs = JS_GetPropertyUint32(ctx, result, 0);
    JSValue err = JS_GetPropertyUint32(ctx, result, 1);
    uint32_t code_ = 1, count = 0;
    if (!JS_IsObject(err) || get_uint(ctx, err, "code", 4294967295.0, &code_) != 0) {
        failure = "the bundle's quillmar_init answered no [registrations, error] pair";
    } else if (code_ != 0) {
        failure = "the bundle's quillmar_init failed";
        JSValue m = JS_GetPropertyStr(ctx, err, "message");
        const char* s = JS_ToCString(ctx, m);
        report("quillmar_init: code %u: %s", code_, s != NULL ? s : "");
        if (s != NULL) JS_FreeCString(ctx, s);
        JS_FreeValue(ctx, m);
    } else if (!JS_IsArray(ctx, regs) || get_uint(ctx, regs, "length", MAX_REGS, &count) != 0) {
        failure = "the bundle's registrations are not an array of at most 64";
    }
    for (uint32_t i = 0; failure == NULL && i < count; ++i) {
        JSValue r = JS_GetPropertyUint32(ctx, regs, i);
        Reg* reg = &l->regs[l->reg_count++];
        reg->object = JS_UNDEFINED;
        failure = read_registration(l, r, reg);
        JS_FreeValue(ctx, r);
        if (failure == NULL) name_registration(l, reg);
    }
    JS_FreeValue(ctx, regs);
    JS_FreeValue(ctx, err);
    JS_FreeValue(ctx, result);
    JS_FreeValue(ctx, JS_GetException(ctx));
    for (size_t i = 0; failure == NULL && i < l->reg_count; ++i) {
        AbiError e = {0, {NULL, 0}};
        l->host->register_guest_contract(l->host, &l->regs[i].desc, &l->regs[i].iface, &e);
        if (e.code != 0) failure = "the runtime refused a registration";
    }
    return failure;
}

QRT_EXPORT uint32_t quillmar_abi_version(void) { return 1U; }

QRT_EXPORT AbiError quillmar_init(const HostApi* host, const BundleInitContext* ctx) {
    if (host == NULL || ctx == NULL) return fail("null parameter in quillmar_init");
    const char* path = getenv("QRT_QUICKJS_BUNDLE");
    if (path == NULL || *path == '\0') return fail("QRT_QUICKJS_BUNDLE unset");
    Load* l = calloc(1, sizeof *l);
    if (l == NULL) return fail("out of memory");
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&l->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    l->host = host;
    l->rt = JS_NewRuntime();
    l->ctx = l->rt != NULL ? JS_NewContext(l->rt) : NULL;
    if (l->ctx == NULL) {
        if (l->rt != NULL) JS_FreeRuntime(l->rt);
        pthread_mutex_destroy(&l->lock);
        free(l);
        return fail("QuickJS does not start");
    }
    JS_SetContextOpaque(l->ctx, l);
    l->bridge = make_bridge(l->ctx);
    /* Linked in first: the runtime may call an interface from inside
     * register_guest_contract's caller before this returns. */
    pthread_mutex_lock(&loads_lock);
    l->next = loads;
    loads = l;
    pthread_mutex_unlock(&loads_lock);
    enter(l);
    const char* failure = init_bundle(l, path, ctx);
    leave(l);
    if (failure != NULL) {
        report("%s: %s", path, failure);
        return fail(failure);
    }
    return (AbiError){(uint32_t)AbiErrorCode_Ok, {NULL, 0}};
}

/* Unloading the library ends its QuickJS runtimes; the runtime has destroyed
 * the instances through the interfaces before. */
__attribute__((destructor)) static void close_loads(void) {
    pthread_mutex_lock(&loads_lock);
    while (loads != NULL) {
        Load* l = loads;
        loads = l->next;
        free_load(l);
    }
    pthread_mutex_unlock(&loads_lock);
}

/* The smoke round trip's entry into the plug-in (scripts/check-abi-matrix.sh
 * --smoke): the bundle's quillmar_smoke_guest_calls, which calls every host
 * contract and peer function and answers [failures, host calls, peer calls];
 * prints the "calls:" line and answers the failures, or -1 when no bundle
 * loaded for `host` has that entry. */
QRT_EXPORT int quillmar_smoke_guest_calls(const HostApi* host) {
    pthread_mutex_lock(&loads_lock);
    Load* l = loads;
    while (l != NULL && l->host != host) l = l->next;
    pthread_mutex_unlock(&loads_lock);
    if (l == NULL) return -1;
    enter(l);
    JSContext* ctx = l->ctx;
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue exports = JS_GetPropertyStr(ctx, global, "quillmar_bundle");
    JSValue entry = JS_GetPropertyStr(ctx, exports, "quillmar_smoke_guest_calls");
    JSValue messages = JS_GetPropertyStr(ctx, exports, "quillmar_smoke_messages");
    int failures = -1;
    if (JS_IsFunction(ctx, entry)) {
        const uint64_t h = (uint64_t)(uintptr_t)host;
        JSValue argv[3] = {JS_NewFloat64(ctx, (uint32_t)h), JS_NewFloat64(ctx, (uint32_t)(h >> 32)), l->bridge};
        JSValue r = JS_Call(ctx, entry, JS_UNDEFINED, 3, argv);
        uint32_t counts[3] = {0, 0, 0};
        if (JS_IsException(r)) {
            size_t len = 0;
            char* text = exception_text(ctx, &len);
            report("FAILED: quillmar_smoke_guest_calls threw: %s", text);
            free(text);
        } else {
            const char* keys[3] = {"0", "1", "2"};
            int ok = 1;
            for (int i = 0; i < 3; ++i) ok = ok && get_uint(ctx, r, keys[i], 4294967295.0, &counts[i]) == 0;
            if (ok) {
                failures = (int)counts[0];
                printf("calls: plugin=0 host=%u peer=%u\n", counts[1], counts[2]);
                fflush(stdout);
            }
        }
        JS_FreeValue(ctx, r);
        if (JS_IsFunction(ctx, messages)) {
            JSValue text = JS_Call(ctx, messages, JS_UNDEFINED, 0, NULL);
            const char* s = JS_IsString(text) ? JS_ToCString(ctx, text) : NULL;
            if (s != NULL && *s != '\0') fprintf(stderr, "%s\n", s);
            if (s != NULL) JS_FreeCString(ctx, s);
            JS_FreeValue(ctx, text);
        }
    }
    JS_FreeValue(ctx, messages);
    JS_FreeValue(ctx, entry);
    JS_FreeValue(ctx, exports);
    JS_FreeValue(ctx, global);
    JS_FreeValue(ctx, JS_GetException(ctx));
    leave(l);
    return failures;
}
