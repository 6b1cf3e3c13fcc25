/* One runtime stand-in for the cross-language runs: a host of any language
 * (through its FFI) and plug-ins of any language meet here, at the records of
 * quillmar_abi.h and nothing else.
 *
 * What it does, as the runtime must:
 *   - loads a native plug-in library (dlopen), checks quillmar_abi_version,
 *     runs quillmar_init with its HostApi and keeps every registration in a
 *     registry slot; the slot's handle stays the same across reloads. A
 *     loader library of a VM language (tests/abi/python/loader.c) is such a
 *     plug-in too, and registers interfaces with VirtualMachine dispatch;
 *   - resolves guest contracts by id and minimum major version, host
 *     contracts by id and minimum version;
 *   - creates and destroys instances through the interfaces, and reclaims the
 *     live ones itself on reload and unload;
 *   - makes host contract instances through the host's interfaces and ends
 *     each one: a singleton's one instance, and the one a plug-in instance
 *     asks for while it is being created or called through the stand-in's
 *     VM, which ends after that plug-in instance; an ask the stand-in does
 *     not tie to a plug-in instance (one during a call on the native path,
 *     as a runtime whose native calls go straight to the plug-in could not)
 *     gets one instance per contract, shared, which ends with the runtime.
 *     So a plug-in that asks once per call makes no instance per call;
 *   - may be entered from several threads: its bookkeeping is under one
 *     lock, which it never holds while plug-in or host code runs, so a
 *     loader that serialises its own VM cannot deadlock against it;
 *   - never lets a registry change (load, reload, unload, open, swap, close,
 *     switch of the dispatch path, finish) run over a call: every entry into
 *     plug-in code (a call, creating or destroying an instance) and every
 *     look-up passes a gate that marks the calling thread inside; a change
 *     closes the gate, waits until no thread's mark is left set, and opens
 *     it again when the new library is in. Without a change a call passes
 *     it without a lock, writing only its own thread's mark (a thread's
 *     first call takes one under the gate's mutex), so that calls on several
 *     threads do not slow each other down. A thread
 *     that is inside already passes at once, so that a call that comes back
 *     in (a peer call, a host contract that calls a plug-in) does not wait
 *     for a change that waits for it; a change asked for from inside a call
 *     is refused. One gate serves every library of the runtime, so that two
 *     changes can never wait for each other;
 *   - hands out interfaces of its own, never a plug-in's: each registry slot
 *     has two pairs of them (the native table, whose entries are the
 *     runtime's trampolines, and the VM entry), which stay valid for the
 *     rest of the process, so that a caller that resolved one before a
 *     reload never reaches into an unmapped library. A load that registers
 *     the interface of the load before (its library mapped again where it
 *     was) is served through the same pair, any other load through the
 *     other pair, so that its interface is another than the one before.
 *     The instances it hands out are tokens of its own records, tied to the
 *     load that made them: a call that a change overtook (its caller read
 *     the revision before the change, its call came after) finds its
 *     instance gone and fails with NotFound, and the caller's next call
 *     follows the change (on the thread that made the change it is an error
 *     of the caller, which had seen the revision move). A record serves the
 *     next instance as soon as its own has gone, under a token of its own,
 *     so that the runtime's memory stays the same over any number of
 *     changes. Made through the interface that the plug-in registered
 *     (qrt_slot_interface), an instance is the plug-in's own. With
 *     QRT_REGISTERED_INTERFACES=1 in the environment, resolve_guest_contract
 *     hands out that interface itself, as a runtime without reloads may, so
 *     that what a plug-in writes into its record reaches the host's callers. A failed call's
 *     message is copied for the calling thread before the call leaves the
 *     gate, so that a reload right after it cannot take the text away;
 *   - bumps the registry revision as every change begins, so cached callers
 *     re-resolve, and their look-ups wait until the change is done;
 *   - holds several plug-in libraries at once (qrt_open): each library's
 *     registrations keep slots of their own, so two builds of one plug-in,
 *     or two bundles with plug-ins of the same name, stand side by side; a
 *     library swapped for a new build (qrt_swap) binds the new build's
 *     registrations into its old slots before the old build is closed;
 *   - serves every contract either natively (its table's entries call the
 *     interface as registered) or through a virtual machine of its own: an
 *     interface with VirtualMachine dispatch that runs the native entry and
 *     then moves a string or byte result into the caller's call arena, as a
 *     VM loader must, since a VM's memory is not the caller's. The arena
 *     spills into overflow blocks allocated through HostApi.alloc, which the
 *     callers free at teardown. A caller that passes no arena gets a copy
 *     owned by the runtime instead, kept for the calling thread until that
 *     thread's next such call through the same interface (per_thread.h), so
 *     that callers on other threads never free it under this one.
 *
 * It is strict where the ABI is: whatever it sees go wrong (an instance
 * destroyed twice or through another interface, a block freed with another
 * size or alignment than it was allocated with, an arena passed where the
 * result is fixed-size or missing where it is not, a call beyond a function
 * table) is kept as an error, printed, and counted by qrt_finish. Lines that
 * callers log through HostApi.log are kept for the host to inspect.
 *
 * The host-facing functions (qrt_*) are this stand-in's own; a host program of
 * any language drives a run through them. qrt_finish ends a run, but the
 * HostApi, the revision counter and the interfaces it handed out stay valid
 * for the rest of the process, with the revision moved: a caller that the host
 * drops after the finish sees the change and calls nothing, and anything else
 * it asks of the finished runtime does nothing (a call is reported). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "entry_points.h"
#include "per_thread.h"
#include "quillmar_abi.h"

/* The runtime owns this record; generated code only passes it on. */
struct BundleInitContext {
    uint32_t reserved;
};

enum {
    MAX_SLOTS = 64,
    MAX_HOST = 64,
    MAX_KINDS = 64,
    MAX_LIVE = 1024,
    MAX_BLOCKS = 4096,
    MAX_FNS = 256,
    MAX_LIBS = 16,
    MAX_HELD = 8,
    MAX_TRAMPOLINES = 1024, /* the longest native function table served */
    SLAB_RECORDS = 64,
    MAX_SLABS = (MAX_LIVE + SLAB_RECORDS - 1) / SLAB_RECORDS
};

#define NO_HANDLE 0xFFFFFFFFu
#define QRT_EXPORT __attribute__((visibility("default")))

typedef struct QrtRuntime QrtRuntime;
typedef struct Slot Slot;

/* An interface that the runtime hands out for a registry slot: what callers
 * resolve, call and create instances through. Part of its slot, so never
 * freed: a caller may hold it across reloads (see register_locked). */
typedef struct Guard {
    GuestContractInterface iface; /* first: the interface's address is the guard's */
    Slot* slot;
} Guard;

struct Slot {
    /* The plug-in name as the ABI gives it, pointer and length: a name may
     * hold NUL bytes, so two names are the same only when all their bytes
     * are. The copy ends with a NUL only for messages. */
    char* name;
    size_t name_len;
    char* contract;
    uint64_t contract_id;
    const GuestContractInterface* native; /* as registered; null: vacant (unloaded) */
    /* What the runtime hands out for the current load: the native table
     * through the runtime's trampolines (null for an interface that the
     * plug-in's loader registered behind its own VM), and the VM entry. They
     * are a pair of `guards` ([pair][0] the native table, [pair][1] the VM
     * entry): a load keeps the pair of the one before when it registered the
     * same interface (its library mapped again where it was), and takes the
     * other pair when not. */
    Guard* direct;
    Guard* vm;
    Guard guards[2][2];
    int pair;
    const GuestContractInterface* paired; /* the registration the pair was set for */
    int seen;   /* registered by the current load */
    size_t lib; /* the library that registered it */
    QrtRuntime* rt;
};

/* A host contract instance that the runtime made and must end, through the
 * interface that made it, with what create_instance gave. */
typedef struct HostHeld {
    struct HostSlot* slot;
    const HostContractInterface* iface;
    HostContractInstance made;
    HostContractInstance given; /* what plug-ins get: a VM interface's null is its bridge */
} HostHeld;

typedef struct HostSlot {
    const HostContractInterface* native;
    const HostContractInterface* vm; /* made by the host's VM factory, may be null */
    QrtRuntime* rt;
    /* The instance for asks that no plug-in instance owns (and a singleton's
     * only one), per interface: [0] native, [1] the VM variant. */
    HostHeld shared[2];
    /* The native instance behind the VM variant's calls (host_vm_call). */
    HostHeld behind_vm;
} HostSlot;

typedef struct Kinds {
    uint64_t contract_id;
    char kinds[MAX_FNS + 1];
} Kinds;

/* An instance that the runtime made. Made through one of its own interfaces
 * (`guard`), the caller holds the record's token as the instance, and the
 * plug-in's instance stays behind it. A token names the runtime, the record
 * and the record's generation, which moves each time the record serves a
 * new instance: a record whose instance went (destroyed, or taken by a
 * registry change) serves the next one at once, and a caller that still
 * holds the old token finds it no longer live, without the lock. Records
 * are never freed, so a token read without the lock always names memory.
 * Made through the plug-in's interface itself (qrt_slot_interface), the
 * caller holds the plug-in's instance. */
typedef struct Live {
    QrtRuntime* rt;   /* set once, as the record is made */
    uint32_t index;   /* in its runtime, set once */
    uint64_t token;   /* of its current (or last) instance */
    uint64_t live_token; /* the token while the instance lives, else 0; atomic, read without the lock */
    Guard* guard; /* null: made through the registered interface */
    const GuestContractInterface* iface; /* the registered interface that made it, and destroys it */
    GuestContractInstance instance; /* what the plug-in's factory gave */
    int counted; /* the factory gave an instance (not a null one) */
    size_t lib; /* the library whose interface created it */
    /* Host contract instances it asked for, one per contract, ended after it. */
    HostHeld held[MAX_HELD];
    size_t held_count;
    struct Live* next; /* among the spare ones */
    /* How the last instance that ended ended: its token, whether a registry
     * change took it, by which thread, and whether that change was
     * qrt_reload_after_create's reload, which stands for another thread's. */
    uint64_t ended_token;
    int ended_by_change;
    pthread_t buried_by;
    int buried_for_another;
} Live;

/* A plug-in library: library 0 is the one that qrt_load, qrt_reload and
 * qrt_unload manage, the others come from qrt_open. */
typedef struct Library {
    void* handle;
    char* path;
} Library;

typedef struct Block {
    uint8_t* ptr;
    size_t size;
    size_t align;
} Block;

/* A call arena's overflow block as the callers allocate them; anything else
 * (an error message a plug-in wrote into runtime memory) is the runtime's to
 * free, and not counted as a caller's. */
static int overflow_like(size_t size, size_t align) { return size >= 4096 && align == _Alignof(ArenaOverflowBlock); }

/* A thread's mark at one runtime's gate: set while the thread is inside a
 * call into that runtime (its outermost one), written by that thread alone,
 * read by a change. A line of its own, so that no two threads' marks share
 * one. */
typedef struct Mark {
    _Alignas(64) int inside; /* atomic */
    int owned; /* a running thread has it; under the runtime's gate mutex */
    QrtRuntime* rt; /* set once */
    struct Mark* next; /* the runtime's marks, newest first; never freed */
    struct Mark* next_own; /* the owning thread's marks */
} Mark;

struct QrtRuntime {
    HostApi api; /* first: the HostApi pointer is the runtime's address */
    /* The gate of every call into plug-in code (see the top): `gate` guards
     * the owners of the marks and the waits for `changing`, and is never
     * held with `lock`. */
    pthread_mutex_t gate;
    pthread_cond_t gate_moved;
    Mark* marks; /* every mark of the runtime, newest first; atomic */
    /* What every call reads, on a line that only a change writes. */
    _Alignas(64) int changing; /* a registry change holds new calls; atomic */
    uint64_t revision;
    uint64_t number; /* in its instances' tokens; set once */
    QrtRuntime* next_runtime; /* set once */
    _Alignas(64) pthread_mutex_t lock; /* recursive; guards everything below */
    int finished;        /* qrt_finish ran: what is left serves late callers */
    int use_vm;
    Library libs[MAX_LIBS];
    size_t lib_count;
    size_t loading; /* the library whose quillmar_init runs */
    Slot slots[MAX_SLOTS];
    size_t slot_count;
    HostSlot hosts[MAX_HOST];
    size_t host_count;
    Kinds kinds[MAX_KINDS];
    size_t kind_count;
    Live* live[MAX_LIVE];
    size_t live_count;
    size_t live_counted; /* of them, those with a plug-in instance behind */
    Live* spare; /* whose instance went, to serve the next one */
    struct Slab* slabs[MAX_SLABS]; /* where records are made, by index; atomic */
    uint32_t record_count;
    Block blocks[MAX_BLOCKS];
    size_t block_count;
    size_t blocks_allocated;
    int refuse_allocs; /* qrt_refuse_allocs: every HostApi.alloc fails */
    int reload_after_create; /* qrt_reload_after_create */
    int registered_interfaces; /* QRT_REGISTERED_INTERFACES: resolve hands out the plug-in's own */
    size_t refused;
    size_t creates;
    size_t destroys;
    size_t host_made;
    size_t host_ended;
    size_t vm_calls;
    size_t scratch_copies;
    size_t errors;
    char* logs;
    size_t log_len;
    char* logs_taken; /* what qrt_take_logs handed out last */
};

static QrtRuntime* of(const HostApi* host) { return (QrtRuntime*)(void*)host; }

static void lock(QrtRuntime* rt) { pthread_mutex_lock(&rt->lock); }
static void unlock(QrtRuntime* rt) { pthread_mutex_unlock(&rt->lock); }


/* Writes one line: text from the bundle under test (plug-in names, paths)
 * with control bytes and backslashes escaped. */
static void write_error_line(const char* text) {
    fputs("FAILED: runtime: ", stderr);
    for (const unsigned char* c = (const unsigned char*)text; *c != 0; ++c) {
        if (*c < 0x20 || *c == 0x7f || *c == '\\') fprintf(stderr, "\\x%02x", *c);
        else fputc(*c, stderr);
    }
    fputc('\n', stderr);
}

static void rt_error(QrtRuntime* rt, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void rt_error(QrtRuntime* rt, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char text[4096];
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    lock(rt);
    write_error_line(text);
    ++rt->errors;
    unlock(rt);
}

static char* copy_text(const uint8_t* p, size_t n) {
    char* s = malloc(n + 1);
    if (s == NULL) abort();
    if (n != 0) memcpy(s, p, n);
    s[n] = '\0';
    return s;
}

static void append_log(QrtRuntime* rt, const char* text, size_t n) {
    char* grown = realloc(rt->logs, rt->log_len + n + 1);
    if (grown == NULL) abort();
    rt->logs = grown;
    memcpy(rt->logs + rt->log_len, text, n);
    rt->log_len += n;
    rt->logs[rt->log_len] = '\0';
}

static void bump_revision(QrtRuntime* rt) {
    __atomic_store_n(&rt->revision, __atomic_load_n(&rt->revision, __ATOMIC_RELAXED) + 1, __ATOMIC_RELEASE);
}

/* What the runtime serves a slot through now: the VM entry on the VM path
 * and for a plug-in whose loader registered a VM interface, else the native
 * table of trampolines. */
static const GuestContractInterface* current(const Slot* s) {
    if (s->native == NULL) return NULL;
    return &(s->direct != NULL && !s->rt->use_vm ? s->direct : s->vm)->iface;
}

static const HostContractInterface* host_current(const HostSlot* h) {
    return h->rt->use_vm && h->vm != NULL ? h->vm : h->native;
}

static const char* kinds_of(QrtRuntime* rt, uint64_t contract_id) {
    for (size_t i = 0; i < rt->kind_count; ++i) {
        if (rt->kinds[i].contract_id == contract_id) return rt->kinds[i].kinds;
    }
    return NULL;
}

typedef uint32_t (*VersionEntry)(void);
typedef AbiError (*InitEntry)(const HostApi*, const BundleInitContext*);

static void set_error(AbiError* err, AbiErrorCode code, const char* text) {
    *err = (AbiError){(uint32_t)code, (StringView){(const uint8_t*)text, strlen(text)}};
}

/* What a call gets whose instance a registry change took: its caller read the
 * revision before the change and called after it. */
static const char gone_text[] = "the instance went with a reload or unload";

/* ---- The gate ---- */

/* The calls into a runtime that this thread is inside, innermost first. */
typedef struct Entered {
    QrtRuntime* rt;
    Mark* mark; /* set by the outermost one of its runtime: it holds a change back */
    struct Here* here; /* the calling thread's */
    struct Entered* outer;
} Entered;

/* What the gate knows of this thread, in one thread-local record, since
 * each thread-local access of a shared library may cost a call: a call
 * finds it once and hands its address on. */
typedef struct Here {
    Entered* entered;
    QrtRuntime* changing; /* the runtime whose registry this thread changes */
    int reloading_for_another; /* this thread runs qrt_reload_after_create's reload */
    Mark* marks; /* the thread's marks, one per runtime it called */
    Mark* last;  /* the one it used last */
} Here;
static _Thread_local Here here;

static int inside_of(const Here* me, const QrtRuntime* rt) {
    for (const Entered* e = me->entered; e != NULL; e = e->outer) {
        if (e->rt == rt) return 1;
    }
    return 0;
}

static int inside(const QrtRuntime* rt) { return inside_of(&here, rt); }

/* The marks of the calling thread, one per runtime that it has called:
 * the key's value is the first, so that they go free as the thread ends. */
static pthread_key_t marks_key;

static void free_marks(void* first) {
    for (Mark* m = first; m != NULL;) {
        /* Read first: once free, the mark is another thread's to link. */
        Mark* next = m->next_own;
        pthread_mutex_lock(&m->rt->gate);
        m->owned = 0;
        pthread_mutex_unlock(&m->rt->gate);
        m = next;
    }
}

__attribute__((constructor)) static void start_marks(void) {
    if (pthread_key_create(&marks_key, free_marks) != 0) abort();
}

/* Unloaded, the library ends no thread's marks any more (the marks stay, as
 * the runtimes do). */
__attribute__((destructor)) static void stop_marks(void) { pthread_key_delete(marks_key); }

/* This thread's mark at `rt`'s gate: one that a thread which ended left
 * free, or a new one. */
static Mark* my_mark(Here* me, QrtRuntime* rt) {
    for (Mark* m = me->marks; m != NULL; m = m->next_own) {
        if (m->rt == rt) return m;
    }
    pthread_mutex_lock(&rt->gate);
    Mark* m = __atomic_load_n(&rt->marks, __ATOMIC_ACQUIRE);
    while (m != NULL && m->owned) m = m->next;
    if (m == NULL) {
        m = aligned_alloc(_Alignof(Mark), sizeof(Mark));
        if (m == NULL) abort();
        memset(m, 0, sizeof *m);
        m->rt = rt;
        m->next = rt->marks;
        __atomic_store_n(&rt->marks, m, __ATOMIC_RELEASE);
    }
    m->owned = 1;
    pthread_mutex_unlock(&rt->gate);
    m->next_own = me->marks;
    me->marks = m;
    if (pthread_setspecific(marks_key, m) != 0) abort();
    return m;
}

/* Whether a thread other than this one is inside a call of `rt` (its
 * changer's, which is inside none). */
static int any_inside(QrtRuntime* rt) {
    for (const Mark* m = __atomic_load_n(&rt->marks, __ATOMIC_ACQUIRE); m != NULL; m = m->next) {
        if (__atomic_load_n(&m->inside, __ATOMIC_SEQ_CST)) return 1;
    }
    return 0;
}

/* A call begins: it waits while a change runs on another thread, unless this
 * thread is inside a call already or is the one changing. Without a change
 * it writes only the thread's own mark and takes no lock: a change sets its
 * flag before it reads the marks, a call sets its mark before it reads the
 * flag (both in the one order of sequentially consistent operations), so
 * one of them sees the other; a call that sees the change clears its mark
 * again and waits. */
static void gate_enter(QrtRuntime* rt, Entered* frame) {
    Here* me = &here;
    /* Hidden from the compiler, which would otherwise look the record up
     * again at each use. */
    __asm__("" : "+r"(me));
    *frame = (Entered){rt, NULL, me, me->entered};
    if (me->changing != rt && !inside_of(me, rt)) {
        Mark* m = me->last;
        if (m == NULL || m->rt != rt) {
            m = my_mark(me, rt);
            me->last = m;
        }
        for (;;) {
            __atomic_store_n(&m->inside, 1, __ATOMIC_SEQ_CST);
            if (!__atomic_load_n(&rt->changing, __ATOMIC_SEQ_CST)) break;
            __atomic_store_n(&m->inside, 0, __ATOMIC_SEQ_CST);
            pthread_mutex_lock(&rt->gate);
            pthread_cond_broadcast(&rt->gate_moved);
            while (__atomic_load_n(&rt->changing, __ATOMIC_SEQ_CST)) pthread_cond_wait(&rt->gate_moved, &rt->gate);
            pthread_mutex_unlock(&rt->gate);
        }
        frame->mark = m;
    }
    me->entered = frame;
}

/* A call ends: the mark is cleared before the flag is read (see above), and
 * a change that waits hears of it. */
static void gate_leave(Entered* frame) {
    frame->here->entered = frame->outer;
    if (frame->mark == NULL) return;
    QrtRuntime* rt = frame->rt;
    __atomic_store_n(&frame->mark->inside, 0, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&rt->changing, __ATOMIC_SEQ_CST)) {
        pthread_mutex_lock(&rt->gate);
        pthread_cond_broadcast(&rt->gate_moved);
        pthread_mutex_unlock(&rt->gate);
    }
}

static void open_gate(QrtRuntime* rt) {
    here.changing = NULL;
    pthread_mutex_lock(&rt->gate);
    __atomic_store_n(&rt->changing, 0, __ATOMIC_SEQ_CST);
    pthread_cond_broadcast(&rt->gate_moved);
    pthread_mutex_unlock(&rt->gate);
}

/* A registry change begins: the revision moves, new calls wait, and this
 * returns once the calls in flight have returned. -1 (reported) when this
 * thread is inside a call, which the change would wait for forever. */
static int begin_change(QrtRuntime* rt, const char* what) {
    if (here.changing == rt || inside(rt)) {
        rt_error(rt, "%s from inside a call into a plug-in, which it would wait for", what);
        return -1;
    }
    pthread_mutex_lock(&rt->gate);
    while (__atomic_load_n(&rt->changing, __ATOMIC_SEQ_CST)) pthread_cond_wait(&rt->gate_moved, &rt->gate);
    __atomic_store_n(&rt->changing, 1, __ATOMIC_SEQ_CST);
    /* Callers that look now re-resolve, and their look-ups wait below. */
    bump_revision(rt);
    while (any_inside(rt)) pthread_cond_wait(&rt->gate_moved, &rt->gate);
    pthread_mutex_unlock(&rt->gate);
    here.changing = rt;
    lock(rt);
    const int finished = rt->finished;
    unlock(rt);
    if (finished) {
        rt_error(rt, "%s after qrt_finish", what);
        open_gate(rt);
        return -1;
    }
    return 0;
}

static void end_change(QrtRuntime* rt) { open_gate(rt); }

/* Keeps a failed call's message for the calling thread in the runtime's own
 * memory, which no reload takes away, until the thread's next failure. A
 * length that no message has stays as it came, for the caller to refuse. */
static void keep_message(AbiError* err) {
    if (err->message.len < ((size_t)1 << 31)) per_thread_keep_message(per_thread_get(), err);
}

/* ---- Instance records ---- */

/* An instance token: the runtime's number (from 1, so that no token is
 * null, and no user-space address of x86-64 or AArch64, whose top 16 bits
 * are 0, is taken for one), the record's index and its generation. */
enum { TOKEN_RUNTIME_SHIFT = 48, TOKEN_INDEX_SHIFT = 36 };
#define TOKEN_GENERATIONS ((uint64_t)1 << TOKEN_INDEX_SHIFT)
_Static_assert(MAX_LIVE <= 1 << (TOKEN_RUNTIME_SHIFT - TOKEN_INDEX_SHIFT), "a record index fits its token field");
_Static_assert(sizeof(void*) == sizeof(uint64_t), "a token fits an instance's data pointer");

static uint64_t token_of(const void* data) { return (uint64_t)(uintptr_t)data; }

/* The live record whose token is `data`, under the lock. */
static Live* live_record(QrtRuntime* rt, const void* data) {
    for (size_t i = 0; i < rt->live_count; ++i) {
        if (rt->live[i]->guard != NULL && rt->live[i]->token == token_of(data)) return rt->live[i];
    }
    return NULL;
}

/* Records are made in slabs that are never freed, and a slab's place in
 * its runtime's table is written once, so that a call finds the record that
 * a token names without the lock. */
typedef struct Slab {
    Live records[SLAB_RECORDS];
} Slab;

/* The record of `rt` that token `data` names (live or not), or null (read
 * without the lock). */
static Live* record_in(const QrtRuntime* rt, const void* data) {
    const uint64_t token = token_of(data);
    if (token >> TOKEN_RUNTIME_SHIFT != rt->number) return NULL;
    const uint64_t index = (token >> TOKEN_INDEX_SHIFT) & ((1u << (TOKEN_RUNTIME_SHIFT - TOKEN_INDEX_SHIFT)) - 1);
    if (index >= MAX_SLABS * SLAB_RECORDS) return NULL;
    Slab* s = __atomic_load_n(&rt->slabs[index / SLAB_RECORDS], __ATOMIC_ACQUIRE);
    return s != NULL ? &s->records[index % SLAB_RECORDS] : NULL;
}

/* Whether `l` holds the live instance of token `data` (without the lock):
 * what the record says of that instance may be read after this. */
static int holds_live(const Live* l, const void* data) {
    return l != NULL && __atomic_load_n(&l->live_token, __ATOMIC_ACQUIRE) == token_of(data);
}

/* Every runtime made in the process: a finished one stays (see the top),
 * reachable from here, and a native table's entry finds an instance's
 * runtime here. */
static pthread_mutex_t runtimes_lock = PTHREAD_MUTEX_INITIALIZER;
static QrtRuntime* runtimes; /* newest first; atomic */

/* The record that token `data` names, of any runtime, or null. */
static Live* record_at(const void* data) {
    const uint64_t number = token_of(data) >> TOKEN_RUNTIME_SHIFT;
    if (number == 0) return NULL;
    for (QrtRuntime* rt = __atomic_load_n(&runtimes, __ATOMIC_ACQUIRE); rt != NULL; rt = rt->next_runtime) {
        if (rt->number == number) return record_in(rt, data);
    }
    return NULL;
}

/* Whether token `data` of `rt` names an instance that a change took (under
 * the lock). A thread that uses one after a change that it made itself had
 * seen the revision move: that is its caller's fault, not a race it lost.
 * A record remembers how its last instance ended; a token older than that
 * one cannot be told apart, and counts as overtaken. */
static int overtaken(QrtRuntime* rt, const void* data) {
    const Live* l = record_in(rt, data);
    if (l == NULL) return 0;
    if (token_of(data) == l->ended_token)
        return l->ended_by_change && (l->buried_for_another || !pthread_equal(l->buried_by, pthread_self()));
    return token_of(data) < l->ended_token;
}

static void unlist(QrtRuntime* rt, const Live* l) {
    for (size_t i = 0; i < rt->live_count; ++i) {
        if (rt->live[i] != l) continue;
        rt->live[i] = rt->live[--rt->live_count];
        if (l->counted) --rt->live_counted;
        return;
    }
}

/* Under the lock, with fewer than MAX_LIVE records live: a record for a new
 * instance, a spare one if there is. Its token is set as it goes live. */
static Live* new_record(QrtRuntime* rt) {
    Live* l = rt->spare;
    if (l != NULL) {
        rt->spare = l->next;
        return l;
    }
    const uint32_t index = rt->record_count++;
    Slab* s = rt->slabs[index / SLAB_RECORDS];
    if (s == NULL) {
        s = calloc(1, sizeof *s);
        if (s == NULL) abort();
        for (uint32_t i = 0; i < SLAB_RECORDS; ++i) {
            s->records[i].rt = rt;
            s->records[i].index = index + i;
        }
        __atomic_store_n(&rt->slabs[index / SLAB_RECORDS], s, __ATOMIC_RELEASE);
    }
    return &s->records[index % SLAB_RECORDS];
}

/* Under the lock, with every other field of `l` set: its instance is live
 * under a token of the record's next generation. */
static void go_live(QrtRuntime* rt, Live* l) {
    uint64_t generation = (l->token & (TOKEN_GENERATIONS - 1)) + 1;
    if (generation == TOKEN_GENERATIONS) generation = 1;
    l->token = rt->number << TOKEN_RUNTIME_SHIFT | (uint64_t)l->index << TOKEN_INDEX_SHIFT | generation;
    __atomic_store_n(&l->live_token, l->guard != NULL ? l->token : 0, __ATOMIC_RELEASE);
}

/* Under the lock: a record out of the live list is spare, and remembers how
 * its instance ended (taken: by a registry change on this thread). */
static void retire(QrtRuntime* rt, Live* l, int taken) {
    __atomic_store_n(&l->live_token, 0, __ATOMIC_RELEASE);
    l->ended_token = l->token;
    l->ended_by_change = taken;
    if (taken) {
        l->buried_by = pthread_self();
        l->buried_for_another = here.reloading_for_another;
    }
    l->next = rt->spare;
    rt->spare = l;
}

/* ---- HostApi: memory and logging ---- */

static int power_of_two(size_t v) { return v != 0 && (v & (v - 1)) == 0; }

static uint8_t* alloc_locked(QrtRuntime* rt, size_t size, size_t align);

static uint8_t* api_alloc(const HostApi* host, size_t size, size_t align) {
    QrtRuntime* rt = of(host);
    lock(rt);
    uint8_t* p = rt->finished ? NULL : alloc_locked(rt, size, align);
    unlock(rt);
    return p;
}

static uint8_t* alloc_locked(QrtRuntime* rt, size_t size, size_t align) {
    if (size == 0 || !power_of_two(align)) {
        rt_error(rt, "alloc of %zu bytes aligned to %zu", size, align);
        return NULL;
    }
    if (rt->refuse_allocs) {
        ++rt->refused;
        return NULL;
    }
    if (rt->block_count == MAX_BLOCKS) {
        rt_error(rt, "more than %d live blocks", MAX_BLOCKS);
        return NULL;
    }
    const size_t a = align < sizeof(void*) ? sizeof(void*) : align;
    void* p = NULL;
    if (posix_memalign(&p, a, size) != 0) return NULL;
    rt->blocks[rt->block_count++] = (Block){p, size, align};
    if (overflow_like(size, align)) ++rt->blocks_allocated;
    return p;
}

static void free_locked(QrtRuntime* rt, uint8_t* ptr, size_t size, size_t align);

/* After qrt_finish, which freed (and reported) every block left, a caller's
 * late teardown frees nothing more. */
static void api_free(const HostApi* host, uint8_t* ptr, size_t size, size_t align) {
    QrtRuntime* rt = of(host);
    lock(rt);
    if (!rt->finished) free_locked(rt, ptr, size, align);
    unlock(rt);
}

static void free_locked(QrtRuntime* rt, uint8_t* ptr, size_t size, size_t align) {
    for (size_t i = 0; i < rt->block_count; ++i) {
        if (rt->blocks[i].ptr != ptr) continue;
        if (rt->blocks[i].size != size || rt->blocks[i].align != align) {
            rt_error(rt, "free of a block of %zu bytes aligned to %zu as %zu bytes aligned to %zu", rt->blocks[i].size,
                     rt->blocks[i].align, size, align);
            return;
        }
        free(ptr);
        rt->blocks[i] = rt->blocks[--rt->block_count];
        return;
    }
    rt_error(rt, "free of a block that the runtime did not allocate");
}

/* Each logged line is kept as "LEVEL|SCOPE|MESSAGE\n". */
static void api_log(const HostApi* host, uint32_t level, StringView scope, StringView message) {
    QrtRuntime* rt = of(host);
    if ((scope.ptr == NULL && scope.len != 0) || (message.ptr == NULL && message.len != 0)) {
        rt_error(rt, "log with a null text of non-zero length");
        return;
    }
    char head[16];
    const int n = snprintf(head, sizeof head, "%u|", level);
    lock(rt);
    if (!rt->finished) {
        append_log(rt, head, (size_t)n);
        append_log(rt, (const char*)scope.ptr, scope.len);
        append_log(rt, "|", 1);
        append_log(rt, (const char*)message.ptr, message.len);
        append_log(rt, "\n", 1);
    }
    unlock(rt);
}

static const uint64_t* api_revision_counter(const HostApi* host) { return &of(host)->revision; }

/* ---- HostApi: guest contracts ---- */

/* Look-ups pass the gate too: one made while a change runs waits for it, and
 * so finds the new library's registrations, not a slot that the change has
 * emptied for a moment. */
static GuestContractHandle api_find_guest_contract(const HostApi* host, uint64_t contract_id, uint32_t min_major) {
    QrtRuntime* rt = of(host);
    GuestContractHandle found = {NO_HANDLE};
    Entered frame;
    gate_enter(rt, &frame);
    lock(rt);
    for (size_t i = 0; i < rt->slot_count; ++i) {
        const Slot* s = &rt->slots[i];
        if (s->native != NULL && s->contract_id == contract_id && s->native->contract_version.major >= min_major) {
            found.index = (uint32_t)i;
            break;
        }
    }
    unlock(rt);
    gate_leave(&frame);
    return found;
}

static const GuestContractInterface* api_resolve_guest_contract(const HostApi* host, GuestContractHandle handle) {
    QrtRuntime* rt = of(host);
    if (handle.index == NO_HANDLE) return NULL;
    Entered frame;
    gate_enter(rt, &frame);
    lock(rt);
    const GuestContractInterface* iface = NULL;
    if (handle.index >= rt->slot_count) {
        rt_error(rt, "resolve of handle %u, which the runtime never gave out", handle.index);
    } else {
        const Slot* s = &rt->slots[handle.index];
        iface = rt->registered_interfaces ? s->native : current(s);
    }
    unlock(rt);
    gate_leave(&frame);
    return iface;
}

/* The slot that serves `iface` now, under the lock, with the guard that it is
 * (null when it is the interface as the plug-in registered it); null when no
 * slot does. */
static Slot* serving(QrtRuntime* rt, const GuestContractInterface* iface, Guard** guard) {
    *guard = NULL;
    if (iface == NULL) return NULL;
    for (size_t i = 0; i < rt->slot_count; ++i) {
        if (current(&rt->slots[i]) == iface) {
            *guard = (Guard*)(void*)iface;
            return &rt->slots[i];
        }
    }
    for (size_t i = 0; i < rt->slot_count; ++i) {
        if (rt->slots[i].native == iface) return &rt->slots[i];
    }
    return NULL;
}

/* Whether `iface` is one of the runtime's own interfaces, of any load. */
static int made_here(QrtRuntime* rt, const GuestContractInterface* iface) {
    for (size_t i = 0; i < rt->slot_count; ++i) {
        for (size_t g = 0; g < 4; ++g) {
            if (&rt->slots[i].guards[g / 2][g % 2].iface == iface) return 1;
        }
    }
    return 0;
}

/* The loader data a VM interface carries goes with its instance calls. */
static VmLoaderData loader_data_of(const GuestContractInterface* iface) {
    return iface->dispatch_type == DispatchType_VirtualMachine ? iface->dispatch.vm.loader_data : (VmLoaderData){NULL};
}

/* ---- Host contract instances ---- */

/* What this thread runs plug-in code for now: the plug-in instance being
 * created, whose asks gather in `pending` until it exists, or the one that
 * the stand-in's VM calls. Frames nest, as a factory may create a peer. */
typedef struct Asking {
    QrtRuntime* rt;
    int creating;
    Live* record; /* the called instance when not creating */
    uint64_t token; /* its token */
    HostHeld pending[MAX_HELD];
    size_t pending_count;
    struct Asking* outer;
} Asking;

static _Thread_local Asking* asking;

/* Ends what the runtime made, outside the lock: the host's destroy may run
 * code of its own language. */
static void end_host_instances(QrtRuntime* rt, const HostHeld* held, size_t count) {
    for (size_t i = count; i > 0; --i) {
        const HostHeld* h = &held[i - 1];
        if (h->slot == NULL) continue;
        h->iface->destroy_instance(h->iface, h->made);
        lock(rt);
        ++rt->host_ended;
        unlock(rt);
    }
}

/* Where the instance for (h, iface) is or goes, under the lock; `count` is
 * set to the counter that a new entry bumps (null for a fixed place). */
typedef HostHeld* (*Locate)(QrtRuntime* rt, HostSlot* h, const HostContractInterface* iface, size_t** count);

static HostHeld* in_list(HostHeld* list, size_t* n, HostSlot* h, const HostContractInterface* iface, size_t** count) {
    for (size_t i = 0; i < *n; ++i) {
        if (list[i].slot == h && list[i].iface == iface) return &list[i];
    }
    if (*n == MAX_HELD) return NULL;
    list[*n].slot = NULL;
    *count = n;
    return &list[*n];
}

/* A singleton has one instance; any other contract one per plug-in instance
 * that asks, when the runtime can tell which one asks, else one shared. */
static HostHeld* for_asker(QrtRuntime* rt, HostSlot* h, const HostContractInterface* iface, size_t** count) {
    *count = NULL;
    HostHeld* at = NULL;
    if (!iface->singleton && asking != NULL && asking->rt == rt) {
        if (asking->creating) {
            at = in_list(asking->pending, &asking->pending_count, h, iface, count);
        } else {
            Live* l = asking->record;
            if (__atomic_load_n(&l->live_token, __ATOMIC_RELAXED) == asking->token)
                at = in_list(l->held, &l->held_count, h, iface, count);
        }
    }
    if (at != NULL) return at;
    *count = NULL;
    return &h->shared[iface == h->vm ? 1 : 0];
}

static HostHeld* behind_vm(QrtRuntime* rt, HostSlot* h, const HostContractInterface* iface, size_t** count) {
    (void)rt;
    (void)iface;
    *count = NULL;
    return &h->behind_vm;
}

/* The instance at the place that `locate` finds, made through `iface` when
 * the place is empty. Another thread may fill the place while this one
 * makes its instance; then the other's stays and this one's ends. */
static HostContractInstance obtain(QrtRuntime* rt, HostSlot* h, const HostContractInterface* iface, Locate locate) {
    size_t* count = NULL;
    lock(rt);
    const HostHeld* at = locate(rt, h, iface, &count);
    if (at->slot != NULL) {
        const HostContractInstance given = at->given;
        unlock(rt);
        return given;
    }
    unlock(rt);
    HostHeld made = {NULL, iface, {NULL}, {NULL}};
    iface->create_instance(iface, NULL, &made.made);
    made.given = made.made;
    /* A VM interface hands out no instance data of its own; its loader data
     * (the host's bridge) stands in as the token. */
    if (made.given.data == NULL && iface->dispatch_type == DispatchType_VirtualMachine) made.given = (HostContractInstance){iface->user_data};
    if (made.given.data == NULL) return made.given;
    made.slot = h;
    lock(rt);
    ++rt->host_made;
    HostHeld* place = locate(rt, h, iface, &count);
    if (place->slot != NULL) {
        const HostContractInstance given = place->given;
        unlock(rt);
        end_host_instances(rt, &made, 1);
        return given;
    }
    *place = made;
    if (count != NULL) ++*count;
    unlock(rt);
    return made.given;
}

/* ---- HostApi: plug-in instances ---- */

static void create_in_gate(QrtRuntime* rt, const GuestContractInterface* iface, const void* args,
                           GuestContractInstance* out);
QRT_EXPORT int qrt_reload(QrtRuntime* rt);

static void api_create_guest_instance(const HostApi* host, const GuestContractInterface* iface, const void* args,
                                      GuestContractInstance* out) {
    QrtRuntime* rt = of(host);
    if (out == NULL) {
        rt_error(rt, "create_guest_instance without an out slot");
        return;
    }
    Entered gate;
    gate_enter(rt, &gate);
    create_in_gate(rt, iface, args, out);
    gate_leave(&gate);
    /* A reload as the create returns, as one on another thread could come
     * before the caller's next step (only for a create from outside a call,
     * where a reload may run). */
    lock(rt);
    const int reload = rt->reload_after_create && !inside(rt) && here.changing != rt;
    unlock(rt);
    if (reload) {
        here.reloading_for_another = 1;
        qrt_reload(rt);
        here.reloading_for_another = 0;
    }
}

static void create_in_gate(QrtRuntime* rt, const GuestContractInterface* iface, const void* args,
                           GuestContractInstance* out) {
    const HostApi* host = &rt->api;
    *out = (GuestContractInstance){NULL, 0};
    lock(rt);
    Guard* guard = NULL;
    const Slot* slot = serving(rt, iface, &guard);
    /* An interface of the runtime's own from before a change: the caller
     * resolved it before the change and will see the revision move. */
    const int earlier = slot == NULL && made_here(rt, iface);
    const GuestContractInterface* registered = slot != NULL ? slot->native : NULL;
    const size_t lib = slot != NULL ? slot->lib : 0;
    const int full = rt->live_count == MAX_LIVE;
    unlock(rt);
    if (slot == NULL || full) {
        if (slot == NULL && !earlier) rt_error(rt, "create_guest_instance with an interface that is not registered now");
        if (full) rt_error(rt, "more than %d live instances", MAX_LIVE);
        return;
    }
    Asking frame = {rt, 1, NULL, 0, {{NULL, NULL, {NULL}, {NULL}}}, 0, asking};
    asking = &frame;
    GuestContractInstance made = {NULL, 0};
    registered->create_instance(loader_data_of(registered), host, args, &made);
    asking = frame.outer;
    /* A stateless contract may hand out a null token; so does a plug-in
     * whose factory failed, and what that factory asked for ends now. */
    if (made.data == NULL) end_host_instances(rt, frame.pending, frame.pending_count);
    if (made.data == NULL && guard == NULL) {
        *out = made;
        return;
    }
    lock(rt);
    if (rt->live_count == MAX_LIVE) {
        unlock(rt);
        rt_error(rt, "more than %d live instances", MAX_LIVE);
        if (made.data != NULL) {
            registered->destroy_instance(loader_data_of(registered), host, made);
            end_host_instances(rt, frame.pending, frame.pending_count);
        }
        return;
    }
    Live* l = new_record(rt);
    l->guard = guard;
    l->iface = registered;
    l->instance = made;
    l->counted = made.data != NULL;
    l->lib = lib;
    memcpy(l->held, frame.pending, sizeof frame.pending);
    l->held_count = made.data != NULL ? frame.pending_count : 0;
    l->next = NULL;
    go_live(rt, l);
    if (l->counted) {
        ++rt->creates;
        ++rt->live_counted;
    }
    rt->live[rt->live_count++] = l;
    unlock(rt);
    /* Made through the runtime's interface, the caller holds the token. */
    *out = guard != NULL ? (GuestContractInstance){(void*)(uintptr_t)l->token, made.contract_id} : made;
}

static void api_destroy_guest_instance(const HostApi* host, const GuestContractInterface* iface,
                                       GuestContractInstance instance) {
    QrtRuntime* rt = of(host);
    Entered gate;
    gate_enter(rt, &gate);
    lock(rt);
    /* Everything went at qrt_finish: a caller's late teardown ends nothing. */
    if (rt->finished) {
        unlock(rt);
        gate_leave(&gate);
        return;
    }
    Live* l = live_record(rt, instance.data);
    for (size_t i = 0; l == NULL && instance.data != NULL && i < rt->live_count; ++i) {
        if (rt->live[i]->guard == NULL && rt->live[i]->instance.data == instance.data) l = rt->live[i];
    }
    if (l == NULL) {
        const int lost_race = overtaken(rt, instance.data);
        unlock(rt);
        if (!lost_race) rt_error(rt, "destroy_guest_instance of an instance that is not live");
        gate_leave(&gate);
        return;
    }
    const GuestContractInterface* own = l->guard != NULL ? &l->guard->iface : l->iface;
    if (own != iface) rt_error(rt, "destroy_guest_instance through another interface than its own");
    unlist(rt, l);
    if (l->counted) ++rt->destroys;
    const Live ended = *l;
    retire(rt, l, 0);
    unlock(rt);
    if (ended.counted) ended.iface->destroy_instance(loader_data_of(ended.iface), host, ended.instance);
    /* After the plug-in instance: its destructor may still call the host. */
    end_host_instances(rt, ended.held, ended.held_count);
    gate_leave(&gate);
}

/* ---- The runtime's own interfaces ---- */

/* Instances come and go through HostApi, which keeps the records; one asked
 * of the interface itself is refused. */
static void guard_create(VmLoaderData loader, const HostApi* host, const void* args, GuestContractInstance* out) {
    (void)loader;
    (void)args;
    if (out != NULL) *out = (GuestContractInstance){NULL, 0};
    if (host != NULL) rt_error(of(host), "create_instance of a resolved interface; HostApi.create_guest_instance makes instances");
}

static void guard_destroy(VmLoaderData loader, const HostApi* host, GuestContractInstance instance) {
    (void)loader;
    (void)instance;
    if (host != NULL) rt_error(of(host), "destroy_instance of a resolved interface; HostApi.destroy_guest_instance ends instances");
}

static void vm_call(VmLoaderData loader, GuestContractInstance instance, uint32_t function_id, const void* args,
                    void* out, CallArena* arena, AbiError* out_err);
static const void* const* trampoline_table(void);

/* Points guard `vm` (0: the native table, 1: the VM entry) of the slot's
 * current pair at a new load's registration. A caller that resolved the
 * pair of an earlier load reads it again only after seeing the revision
 * move, or in a call that a change overtook, which fails on its instance's
 * token whatever the guard says. A guard is written only when the build
 * registered something else than the one it was set for (another version
 * or function count), so that such a call mostly reads memory that nothing
 * writes. */
static Guard* set_guard(Slot* slot, const GuestContractInterface* registered, int vm) {
    Guard* g = &slot->guards[slot->pair][vm];
    /* Field by field over zeros, so that padding compares equal too. */
    Guard fresh;
    memset(&fresh, 0, sizeof fresh);
    fresh.iface.contract_id = registered->contract_id;
    fresh.iface.contract_version = registered->contract_version;
    fresh.iface.create_instance = guard_create;
    fresh.iface.destroy_instance = guard_destroy;
    if (vm) {
        fresh.iface.dispatch_type = DispatchType_VirtualMachine;
        fresh.iface.dispatch.vm.call = vm_call;
        fresh.iface.dispatch.vm.loader_data = (VmLoaderData){g};
    } else {
        fresh.iface.dispatch_type = DispatchType_Native;
        fresh.iface.dispatch.native.function_count = registered->dispatch.native.function_count;
        fresh.iface.dispatch.native.functions = trampoline_table();
    }
    fresh.slot = slot;
    if (memcmp(g, &fresh, sizeof fresh) != 0) memcpy(g, &fresh, sizeof fresh);
    return g;
}

static void register_locked(QrtRuntime* rt, const PluginDescriptor* d, const GuestContractInterface* iface,
                            AbiError* out_err);

/* A native table that a caller can call through: every entry within its
 * count is a function, as a null table is none. */
static int table_complete(const NativeDispatch* native) {
    if (native->function_count == 0) return 1;
    if (native->functions == NULL) return 0;
    for (uint32_t i = 0; i < native->function_count; ++i) {
        if (native->functions[i] == NULL) return 0;
    }
    return 1;
}

static void api_register_guest_contract(const HostApi* host, const PluginDescriptor* d,
                                        const GuestContractInterface* iface, AbiError* out_err) {
    QrtRuntime* rt = of(host);
    lock(rt);
    register_locked(rt, d, iface, out_err);
    unlock(rt);
}

static void register_locked(QrtRuntime* rt, const PluginDescriptor* d, const GuestContractInterface* iface,
                            AbiError* out_err) {
    if (out_err == NULL) {
        rt_error(rt, "register_guest_contract without an error slot");
        return;
    }
    if (d == NULL || iface == NULL || (d->name.ptr == NULL && d->name.len != 0) ||
        (d->contract_name.ptr == NULL && d->contract_name.len != 0)) {
        set_error(out_err, AbiErrorCode_InvalidPointer, "null descriptor or interface");
        rt_error(rt, "a registration without descriptor or interface");
        return;
    }
    if (here.changing != rt) {
        set_error(out_err, AbiErrorCode_Generic, "registration outside quillmar_init");
        rt_error(rt, "register_guest_contract outside the library's quillmar_init");
        return;
    }
    const int complete =
        iface->create_instance != NULL && iface->destroy_instance != NULL &&
        ((iface->dispatch_type == DispatchType_Native && table_complete(&iface->dispatch.native)) ||
         (iface->dispatch_type == DispatchType_VirtualMachine && iface->dispatch.vm.call != NULL));
    if (!complete) {
        set_error(out_err, AbiErrorCode_Generic, "incomplete interface");
        rt_error(rt, "a registered interface that is not complete");
        return;
    }
    if (iface->dispatch_type == DispatchType_Native && iface->dispatch.native.function_count > MAX_TRAMPOLINES) {
        set_error(out_err, AbiErrorCode_Generic, "function table too long");
        rt_error(rt, "a native table of %u functions, more than the %d this runtime serves",
                 iface->dispatch.native.function_count, MAX_TRAMPOLINES);
        return;
    }
    char* name = copy_text(d->name.ptr, d->name.len);
    /* A reload binds the same plug-in and contract of the same library into
     * its old slot. */
    Slot* slot = NULL;
    for (size_t i = 0; i < rt->slot_count; ++i) {
        if (rt->slots[i].lib == rt->loading && rt->slots[i].contract_id == iface->contract_id &&
            rt->slots[i].name_len == d->name.len && memcmp(rt->slots[i].name, name, d->name.len) == 0) {
            slot = &rt->slots[i];
            break;
        }
    }
    if (slot != NULL && slot->seen) {
        free(name);
        set_error(out_err, AbiErrorCode_Generic, "registered twice");
        rt_error(rt, "%s registered the same contract twice", slot->name);
        return;
    }
    if (slot == NULL) {
        if (rt->slot_count == MAX_SLOTS) {
            free(name);
            set_error(out_err, AbiErrorCode_Generic, "registry full");
            return;
        }
        slot = &rt->slots[rt->slot_count++];
        slot->name = name;
        slot->name_len = d->name.len;
        slot->contract = copy_text(d->contract_name.ptr, d->contract_name.len);
        slot->contract_id = iface->contract_id;
        slot->lib = rt->loading;
        slot->rt = rt;
    } else {
        free(name);
    }
    slot->native = iface;
    slot->seen = 1;
    /* A registration at another address than the one before (a build beside
     * the old one, another library) is served through the other pair, so
     * that a caller can tell that its handle resolves elsewhere now; one at
     * the same address (the library mapped again where it was) through the
     * same. Callers of the old load find out through the revision either
     * way, and a call with an old instance fails on its token without
     * reaching this load. */
    if (slot->paired != iface) slot->pair ^= 1;
    slot->paired = iface;
    slot->direct = iface->dispatch_type == DispatchType_Native ? set_guard(slot, iface, 0) : NULL;
    slot->vm = set_guard(slot, iface, 1);
    *out_err = (AbiError){(uint32_t)AbiErrorCode_Ok, (StringView){NULL, 0}};
}

/* ---- HostApi: host contracts ---- */

static HostSlot* find_host(QrtRuntime* rt, uint64_t contract_id, uint32_t min_version) {
    for (size_t i = 0; i < rt->host_count; ++i) {
        HostSlot* h = &rt->hosts[i];
        if (h->native->contract_id == contract_id && h->native->contract_version.minor >= min_version) return h;
    }
    return NULL;
}

static const HostContractInterface* api_resolve_host_contract_interface(const HostApi* host, uint64_t contract_id,
                                                                        uint32_t min_version) {
    QrtRuntime* rt = of(host);
    lock(rt);
    HostSlot* h = rt->finished ? NULL : find_host(rt, contract_id, min_version);
    const HostContractInterface* iface = h != NULL ? host_current(h) : NULL;
    unlock(rt);
    return iface;
}

static HostContractInstance api_get_host_contract(const HostApi* host, uint64_t contract_id, uint32_t min_version) {
    QrtRuntime* rt = of(host);
    lock(rt);
    HostSlot* h = rt->finished ? NULL : find_host(rt, contract_id, min_version);
    const HostContractInterface* iface = h != NULL ? host_current(h) : NULL;
    unlock(rt);
    if (h == NULL) return (HostContractInstance){NULL};
    return obtain(rt, h, iface, for_asker);
}

/* ---- The virtual machine ---- */

static uint8_t* bump(uint8_t* from, uint8_t* end, size_t size, size_t align) {
    const uintptr_t at = ((uintptr_t)from + (align - 1)) & ~(uintptr_t)(align - 1);
    if (at < (uintptr_t)from || at + size < at || at + size > (uintptr_t)end) return NULL;
    return (uint8_t*)at;
}

/* The runtime's allocation from a caller's arena, on the ABI record: the
 * primary region, then the retained overflow blocks, then a new block at the
 * front of the chain, which the caller frees at teardown. */
static uint8_t* arena_alloc(CallArena* arena, size_t size, size_t align) {
    uint8_t* p = bump(arena->cur, arena->end, size, align);
    if (p != NULL) {
        arena->cur = p + size;
        return p;
    }
    for (ArenaOverflowBlock* b = arena->first_overflow; b != NULL; b = b->next) {
        uint8_t* base = (uint8_t*)b;
        p = bump(base + b->used, base + b->capacity, size, align);
        if (p != NULL) {
            b->used = (size_t)(p - base) + size;
            return p;
        }
    }
    if (arena->host == NULL) return NULL;
    size_t capacity = sizeof(ArenaOverflowBlock) + align + size;
    if (capacity < 4096) capacity = 4096;
    uint8_t* raw = arena->host->alloc(arena->host, capacity, _Alignof(ArenaOverflowBlock));
    if (raw == NULL) return NULL;
    ArenaOverflowBlock* block = (ArenaOverflowBlock*)(void*)raw;
    block->next = arena->first_overflow;
    block->used = sizeof(ArenaOverflowBlock);
    block->capacity = capacity;
    arena->first_overflow = block;
    p = bump(raw + block->used, raw + capacity, size, align);
    block->used = (size_t)(p - raw) + size;
    return p;
}

/* The stand-in's own VM over a native plug-in: runs the native entry, then
 * moves a string or byte result where the caller reads it. */
static void run_in_vm(QrtRuntime* rt, const Slot* slot, Live* l, uint32_t function_id, const void* args,
                      void* out, CallArena* arena, AbiError* out_err) {
    __atomic_fetch_add(&rt->vm_calls, 1, __ATOMIC_RELAXED);
    const GuestContractInterface* registered = l->iface;
    if (function_id >= registered->dispatch.native.function_count) {
        rt_error(rt, "%s: VM call of function %u beyond its table", slot->name, function_id);
        set_error(out_err, AbiErrorCode_FunctionNotAvailable, "no such function");
        return;
    }
    const char* kinds = kinds_of(rt, slot->contract_id);
    if (kinds == NULL || function_id >= strlen(kinds)) {
        rt_error(rt, "%s: no result kind known for function %u", slot->name, function_id);
        set_error(out_err, AbiErrorCode_Generic, "unknown function");
        return;
    }
    const char kind = kinds[function_id];
    if (kind == 'f' && arena != NULL) {
        rt_error(rt, "%s function %u: a fixed-size result came with an arena", slot->name, function_id);
        set_error(out_err, AbiErrorCode_Generic, "arena mismatch");
        return;
    }
    /* What the plug-in asks of the host during the call is this instance's. */
    Asking frame = {rt, 0, l, l->token, {{NULL, NULL, {NULL}, {NULL}}}, 0, asking};
    asking = &frame;
    AS_FUNCTION(GuestEntry, registered->dispatch.native.functions[function_id])(l->instance, args, out, out_err);
    asking = frame.outer;
    if (out_err->code != (uint32_t)AbiErrorCode_Ok || (kind != 's' && kind != 'b')) return;
    /* The VM's memory is not the caller's: text and bytes move into the arena. */
    const uint8_t** ptr = (const uint8_t**)out;
    const size_t len = ((const size_t*)out)[1];
    if (len == 0) {
        *ptr = NULL;
    } else if (arena == NULL) {
        /* A caller without an arena gets the runtime's own copy, the calling
         * thread's until its next such call through this interface. */
        PerThread* pt = per_thread_get();
        per_thread_release(pt, slot);
        uint8_t* copy = per_thread_alloc(pt, slot, len);
        if (copy == NULL) abort();
        memcpy(copy, *ptr, len);
        *ptr = copy;
        __atomic_fetch_add(&rt->scratch_copies, 1, __ATOMIC_RELAXED);
    } else {
        uint8_t* copy = arena_alloc(arena, len, 1);
        if (copy == NULL) {
            /* With the allocator refusing on purpose, a full arena is the
             * failure the caller must report, not a fault of the run. */
            lock(rt);
            const int refusing = rt->refuse_allocs;
            unlock(rt);
            if (!refusing)
                rt_error(rt, "%s function %u: the arena gave no room for %zu bytes", slot->name, function_id, len);
            set_error(out_err, AbiErrorCode_Generic, "arena full");
            return;
        }
        memcpy(copy, *ptr, len);
        *ptr = copy;
    }
    if (kind == 'b') ((Buffer*)out)->cap = len;
}

/* A call that found no live instance of its interface: NotFound, and an
 * error of the run unless a change on another thread overtook it (a null
 * instance comes of a create that a change overtook). */
static void not_live(QrtRuntime* rt, const void* data, const char* what, AbiError* err) {
    lock(rt);
    const int lost_race = data == NULL || overtaken(rt, data);
    const int finished = rt->finished;
    unlock(rt);
    if (finished) rt_error(rt, "%s after qrt_finish", what);
    else if (!lost_race) rt_error(rt, "%s with an instance that this interface did not make", what);
    set_error(err, AbiErrorCode_NotFound, gone_text);
}

/* The VM entry of every interface the runtime hands out with VirtualMachine
 * dispatch: a plug-in that its loader registered behind its own VM is
 * called through that loader's entry, any other through the stand-in's VM.
 * Inside the gate no change runs, so a live record stays live for the call. */
static void vm_call(VmLoaderData loader, GuestContractInstance instance, uint32_t function_id, const void* args,
                    void* out, CallArena* arena, AbiError* out_err) {
    const Guard* g = loader.data;
    const Slot* slot = g->slot;
    QrtRuntime* rt = slot->rt;
    Entered gate;
    gate_enter(rt, &gate);
    Live* l = record_in(rt, instance.data);
    if (!holds_live(l, instance.data) || l->guard != g) l = NULL;
    if (l == NULL) {
        not_live(rt, instance.data, "a VM call", out_err);
    } else if (l->iface->dispatch_type == DispatchType_VirtualMachine) {
        l->iface->dispatch.vm.call(l->iface->dispatch.vm.loader_data, l->instance, function_id, args, out, arena,
                                   out_err);
    } else {
        run_in_vm(rt, slot, l, function_id, args, out, arena, out_err);
    }
    if (out_err->code != (uint32_t)AbiErrorCode_Ok) keep_message(out_err);
    gate_leave(&gate);
}

/* The native table's entry `index`, as every trampoline of the table calls it:
 * the instance is the runtime's record, the plug-in's instance and entry lie
 * behind it. The record tells the runtime; no lock is taken on the way. */
static void direct_call(uint32_t index, GuestContractInstance instance, const void* args, void* out, AbiError* err) {
    const Live* l = record_at(instance.data);
    if (l == NULL) {
        if (instance.data != NULL) write_error_line("a native call with an instance that no runtime made");
        set_error(err, instance.data == NULL ? AbiErrorCode_NotFound : AbiErrorCode_InvalidPointer, gone_text);
        return;
    }
    QrtRuntime* rt = l->rt;
    Entered gate;
    gate_enter(rt, &gate);
    if (!holds_live(l, instance.data) || l->guard->iface.dispatch_type != DispatchType_Native) {
        not_live(rt, instance.data, "a native call", err);
    } else if (index >= l->iface->dispatch.native.function_count || l->iface->dispatch.native.functions[index] == NULL) {
        set_error(err, AbiErrorCode_FunctionNotAvailable, "function not available in interface");
    } else {
        AS_FUNCTION(GuestEntry, l->iface->dispatch.native.functions[index])(l->instance, args, out, err);
        if (err->code != (uint32_t)AbiErrorCode_Ok) keep_message(err);
    }
    gate_leave(&gate);
}

/* One trampoline per entry of a native table (0x000 to 0x3ff), each of which
 * hands its index on. */
#define TRAMPOLINE(h)                                                                         \
    static void trampoline_##h(GuestContractInstance instance, const void* args, void* out, \
                               AbiError* err) {                                               \
        direct_call(0x##h, instance, args, out, err);                                         \
    }
#define TRAMPOLINES_16(p)                                                                                       \
    TRAMPOLINE(p##0) TRAMPOLINE(p##1) TRAMPOLINE(p##2) TRAMPOLINE(p##3) TRAMPOLINE(p##4) TRAMPOLINE(p##5)     \
    TRAMPOLINE(p##6) TRAMPOLINE(p##7) TRAMPOLINE(p##8) TRAMPOLINE(p##9) TRAMPOLINE(p##a) TRAMPOLINE(p##b)     \
    TRAMPOLINE(p##c) TRAMPOLINE(p##d) TRAMPOLINE(p##e) TRAMPOLINE(p##f)
#define TRAMPOLINES_256(p)                                                                                      \
    TRAMPOLINES_16(p##0) TRAMPOLINES_16(p##1) TRAMPOLINES_16(p##2) TRAMPOLINES_16(p##3) TRAMPOLINES_16(p##4) \
    TRAMPOLINES_16(p##5) TRAMPOLINES_16(p##6) TRAMPOLINES_16(p##7) TRAMPOLINES_16(p##8) TRAMPOLINES_16(p##9) \
    TRAMPOLINES_16(p##a) TRAMPOLINES_16(p##b) TRAMPOLINES_16(p##c) TRAMPOLINES_16(p##d) TRAMPOLINES_16(p##e) \
    TRAMPOLINES_16(p##f)
TRAMPOLINES_256(0)
TRAMPOLINES_256(1)
TRAMPOLINES_256(2)
TRAMPOLINES_256(3)

#define TRAMPOLINE_AT(h) trampoline_##h,
#define TRAMPOLINES_AT_16(p)                                                                                  \
    TRAMPOLINE_AT(p##0) TRAMPOLINE_AT(p##1) TRAMPOLINE_AT(p##2) TRAMPOLINE_AT(p##3) TRAMPOLINE_AT(p##4)     \
    TRAMPOLINE_AT(p##5) TRAMPOLINE_AT(p##6) TRAMPOLINE_AT(p##7) TRAMPOLINE_AT(p##8) TRAMPOLINE_AT(p##9)     \
    TRAMPOLINE_AT(p##a) TRAMPOLINE_AT(p##b) TRAMPOLINE_AT(p##c) TRAMPOLINE_AT(p##d) TRAMPOLINE_AT(p##e)     \
    TRAMPOLINE_AT(p##f)
#define TRAMPOLINES_AT_256(p)                                                                                   \
    TRAMPOLINES_AT_16(p##0) TRAMPOLINES_AT_16(p##1) TRAMPOLINES_AT_16(p##2) TRAMPOLINES_AT_16(p##3)           \
    TRAMPOLINES_AT_16(p##4) TRAMPOLINES_AT_16(p##5) TRAMPOLINES_AT_16(p##6) TRAMPOLINES_AT_16(p##7)           \
    TRAMPOLINES_AT_16(p##8) TRAMPOLINES_AT_16(p##9) TRAMPOLINES_AT_16(p##a) TRAMPOLINES_AT_16(p##b)           \
    TRAMPOLINES_AT_16(p##c) TRAMPOLINES_AT_16(p##d) TRAMPOLINES_AT_16(p##e) TRAMPOLINES_AT_16(p##f)
static const GuestEntry trampolines[MAX_TRAMPOLINES] = {
    TRAMPOLINES_AT_256(0) TRAMPOLINES_AT_256(1) TRAMPOLINES_AT_256(2) TRAMPOLINES_AT_256(3)};

static const void* trampoline_pointers[MAX_TRAMPOLINES];
static pthread_once_t trampolines_filled = PTHREAD_ONCE_INIT;

static void fill_trampolines(void) {
    for (size_t i = 0; i < MAX_TRAMPOLINES; ++i) memcpy(&trampoline_pointers[i], &trampolines[i], sizeof trampolines[i]);
}

static const void* const* trampoline_table(void) {
    pthread_once(&trampolines_filled, fill_trampolines);
    return trampoline_pointers;
}

/* The VM entry of host contracts whose host side registered a VM interface:
 * the loader data is the runtime's slot, and the call runs the native entry. */
static void host_vm_call(VmLoaderData loader, GuestContractInstance instance, uint32_t function_id, const void* args,
                         void* out, CallArena* arena, AbiError* out_err) {
    HostSlot* h = loader.data;
    (void)instance;
    __atomic_fetch_add(&h->rt->vm_calls, 1, __ATOMIC_RELAXED);
    /* A caller may pass its arena (the Rust guest does for variable-size
     * results); the native entry answers in host memory, so it stays unused. */
    (void)arena;
    if (function_id >= h->native->dispatch.native.function_count) {
        rt_error(h->rt, "a host contract call of function %u, beyond its table", function_id);
        set_error(out_err, AbiErrorCode_FunctionNotAvailable, "no such function");
        return;
    }
    /* One native instance serves every call through the VM variant, made
     * on the first and ended with the runtime. */
    const HostContractInstance token = obtain(h->rt, h, h->native, behind_vm);
    AS_FUNCTION(HostEntry, h->native->dispatch.native.functions[function_id])(token.data, args, out, out_err);
}

/* ---- Loading ----
 *
 * Everything here runs inside a registry change (begin_change), with no call
 * in flight. */

/* Destroys the live instances that library `lib` created (every library's
 * for ALL_LIBS), through the interface that created each, the latest first.
 * A destroy may destroy other instances through the runtime (a peer caller
 * that the instance held), so the list is searched afresh each time. */
#define ALL_LIBS ((size_t)-1)
static void reclaim(QrtRuntime* rt, size_t lib) {
    for (;;) {
        lock(rt);
        size_t i = rt->live_count;
        while (i > 0 && lib != ALL_LIBS && rt->live[i - 1]->lib != lib) --i;
        if (i == 0) {
            unlock(rt);
            return;
        }
        Live* l = rt->live[i - 1];
        unlist(rt, l);
        if (l->counted) ++rt->destroys;
        /* A caller may still hold the token: a call with it fails, as the
         * record serves instances under tokens of its next generations. */
        const Live ended = *l;
        retire(rt, l, 1);
        unlock(rt);
        if (ended.counted) ended.iface->destroy_instance(loader_data_of(ended.iface), &rt->api, ended.instance);
        end_host_instances(rt, ended.held, ended.held_count);
    }
}

/* Opens library `lib` from its path and runs its quillmar_init, whose
 * registrations go into the library's slots. */
static int open_and_init(QrtRuntime* rt, size_t lib) {
    Library* l = &rt->libs[lib];
    l->handle = dlopen(l->path, RTLD_NOW | RTLD_LOCAL);
    if (l->handle == NULL) {
        rt_error(rt, "dlopen: %s", dlerror());
        return -1;
    }
    const VersionEntry version = AS_FUNCTION(VersionEntry, dlsym(l->handle, "quillmar_abi_version"));
    const InitEntry init = AS_FUNCTION(InitEntry, dlsym(l->handle, "quillmar_init"));
    if (version == NULL || init == NULL) {
        rt_error(rt, "%s lacks quillmar_abi_version or quillmar_init", l->path);
        return -1;
    }
    if (version() != 1U) {
        rt_error(rt, "%s: quillmar_abi_version is %u, not 1", l->path, version());
        return -1;
    }
    if (init(NULL, NULL).code == (uint32_t)AbiErrorCode_Ok) rt_error(rt, "quillmar_init without a host succeeded");
    lock(rt);
    for (size_t i = 0; i < rt->slot_count; ++i) {
        if (rt->slots[i].lib == lib) rt->slots[i].seen = 0;
    }
    rt->loading = lib;
    unlock(rt);
    const BundleInitContext ctx = {0};
    const AbiError err = init(&rt->api, &ctx);
    if (err.code != (uint32_t)AbiErrorCode_Ok) {
        char* text = copy_text(err.message.ptr, err.message.ptr != NULL ? err.message.len : 0);
        rt_error(rt, "quillmar_init failed: code %u: %s", err.code, text);
        free(text);
        return -1;
    }
    /* A registration that the new library no longer makes leaves its slot. */
    lock(rt);
    for (size_t i = 0; i < rt->slot_count; ++i) {
        if (rt->slots[i].lib == lib && !rt->slots[i].seen) rt->slots[i].native = NULL;
    }
    unlock(rt);
    return 0;
}

static void vacate(QrtRuntime* rt, size_t lib) {
    lock(rt);
    for (size_t i = 0; i < rt->slot_count; ++i) {
        if (rt->slots[i].lib == lib) rt->slots[i].native = NULL;
    }
    unlock(rt);
}

static void close_handle(QrtRuntime* rt, void* handle) {
    if (handle != NULL && dlclose(handle) != 0) rt_error(rt, "dlclose: %s", dlerror());
}

static void close_library(QrtRuntime* rt, size_t lib) {
    reclaim(rt, lib);
    vacate(rt, lib);
    close_handle(rt, rt->libs[lib].handle);
    rt->libs[lib].handle = NULL;
}

static void set_path(Library* l, const char* path) {
    free(l->path);
    l->path = strdup(path);
    if (l->path == NULL) abort();
}

QRT_EXPORT QrtRuntime* qrt_new(void) {
    QrtRuntime* rt = aligned_alloc(_Alignof(QrtRuntime), sizeof *rt);
    if (rt == NULL) abort();
    memset(rt, 0, sizeof *rt);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&rt->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    pthread_mutex_init(&rt->gate, NULL);
    pthread_cond_init(&rt->gate_moved, NULL);
    rt->api.alloc = api_alloc;
    rt->api.free = api_free;
    rt->api.log = api_log;
    rt->api.revision_counter = api_revision_counter;
    rt->api.find_guest_contract = api_find_guest_contract;
    rt->api.resolve_guest_contract = api_resolve_guest_contract;
    rt->api.create_guest_instance = api_create_guest_instance;
    rt->api.destroy_guest_instance = api_destroy_guest_instance;
    rt->api.register_guest_contract = api_register_guest_contract;
    rt->api.resolve_host_contract_interface = api_resolve_host_contract_interface;
    rt->api.get_host_contract = api_get_host_contract;
    rt->revision = 1;
    /* A run whose plug-in writes the record its host's caller reads (the
     * hostile peer) gets the interface as registered, not the runtime's. */
    const char* registered = getenv("QRT_REGISTERED_INTERFACES");
    rt->registered_interfaces = registered != NULL && strcmp(registered, "1") == 0;
    rt->lib_count = 1;
    pthread_mutex_lock(&runtimes_lock);
    static uint64_t runtimes_made;
    /* A token's field holds the numbers up to 0xFFFF. */
    if (runtimes_made == 0xFFFF) {
        write_error_line("more than 65535 runtimes in one process");
        abort();
    }
    rt->number = ++runtimes_made;
    rt->next_runtime = runtimes;
    __atomic_store_n(&runtimes, rt, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&runtimes_lock);
    return rt;
}

QRT_EXPORT const HostApi* qrt_host_api(QrtRuntime* rt) { return &rt->api; }

/* What each function of a contract returns, one letter per function in
 * index order: 'f' a fixed-size value or nothing, 's' a StringView, 'b' a
 * Buffer, 'r' a declared record or enum. The VM needs it to know where an
 * arena belongs and what to move into it, and reads it without the lock:
 * set a contract's kinds before the first call of it. */
QRT_EXPORT int qrt_set_result_kinds(QrtRuntime* rt, uint64_t contract_id, const char* kinds) {
    if (kinds == NULL || strlen(kinds) > MAX_FNS || strspn(kinds, "fsbr") != strlen(kinds)) return -1;
    lock(rt);
    Kinds* k = NULL;
    for (size_t i = 0; i < rt->kind_count; ++i) {
        if (rt->kinds[i].contract_id == contract_id) k = &rt->kinds[i];
    }
    if (k == NULL && rt->kind_count < MAX_KINDS) k = &rt->kinds[rt->kind_count++];
    if (k != NULL) {
        k->contract_id = contract_id;
        strcpy(k->kinds, kinds);
    }
    unlock(rt);
    return k != NULL ? 0 : -1;
}
/* Reads "0xID KINDS" lines (tests/abi/result_kinds.py writes them). */
QRT_EXPORT int qrt_load_result_kinds(QrtRuntime* rt, const char* path) {
    FILE* f = fopen(path, "r");
    if (f == NULL) {
        rt_error(rt, "cannot read %s", path);
        return -1;
    }
    char line[MAX_FNS + 64];
    int status = 0;
    while (fgets(line, sizeof line, f) != NULL) {
        unsigned long long id = 0;
        char kinds[MAX_FNS + 1] = "";
        const int n = sscanf(line, "%llx %256s", &id, kinds);
        if (n < 1) continue;
        if (qrt_set_result_kinds(rt, (uint64_t)id, n == 2 ? kinds : "") != 0) status = -1;
    }
    fclose(f);
    return status;
}

/* A host contract as the host's factory made it: native (a function table),
 * or already behind the host language's own VM entry. Returns the token that
 * the host's VM factory takes as loader data for a VM variant of a native
 * interface (see qrt_host_vm_dispatch_address). */
QRT_EXPORT void* qrt_add_host_contract(QrtRuntime* rt, const HostContractInterface* native) {
    const int complete =
        native != NULL && native->create_instance != NULL && native->destroy_instance != NULL &&
        ((native->dispatch_type == DispatchType_Native && table_complete(&native->dispatch.native)) ||
         (native->dispatch_type == DispatchType_VirtualMachine && native->dispatch.vm.call != NULL));
    lock(rt);
    HostSlot* h = NULL;
    if (complete && rt->host_count < MAX_HOST) {
        h = &rt->hosts[rt->host_count++];
        *h = (HostSlot){native, NULL, rt, {{NULL, NULL, {NULL}, {NULL}}, {NULL, NULL, {NULL}, {NULL}}}, {NULL, NULL, {NULL}, {NULL}}};
    }
    unlock(rt);
    if (h == NULL) rt_error(rt, "a host contract interface that is null or incomplete");
    return h;
}

/* The VM variant of a host contract added before, served while the runtime
 * runs in VM mode. The host makes it with its VM factory over the token and
 * qrt_host_vm_dispatch_address(). */
QRT_EXPORT int qrt_set_host_contract_vm(QrtRuntime* rt, void* token, const HostContractInterface* vm) {
    HostSlot* h = token;
    if (h == NULL || vm == NULL || h->native->dispatch_type != DispatchType_Native ||
        vm->dispatch_type != DispatchType_VirtualMachine || vm->dispatch.vm.call == NULL ||
        vm->contract_id != h->native->contract_id) {
        rt_error(rt, "a host contract VM interface that does not match its native one");
        return -1;
    }
    lock(rt);
    h->vm = vm;
    unlock(rt);
    return 0;
}

typedef void (*QrtVmCall)(VmLoaderData, GuestContractInstance, uint32_t, const void*, void*, CallArena*, AbiError*);

/* As a data pointer, so that every FFI can take it (POSIX guarantees the
 * representation). */
QRT_EXPORT void* qrt_host_vm_dispatch_address(void) {
    void* p;
    const QrtVmCall f = host_vm_call;
    memcpy(&p, &f, sizeof p);
    return p;
}


/* Every registry change below: the revision moves as it begins, it waits for
 * the calls in flight and holds new ones until it is done (see the top), and
 * it returns -1 (reported) when asked for from inside a call. */

QRT_EXPORT int qrt_load(QrtRuntime* rt, const char* path) {
    if (begin_change(rt, "qrt_load") != 0) return -1;
    if (rt->libs[0].handle != NULL) close_library(rt, 0);
    set_path(&rt->libs[0], path);
    const int status = open_and_init(rt, 0);
    end_change(rt);
    return status;
}

/* A hot reload: live instances are reclaimed, the library is closed and
 * opened again, and its registrations go back into their slots. */
QRT_EXPORT int qrt_reload(QrtRuntime* rt) {
    if (begin_change(rt, "qrt_reload") != 0) return -1;
    int status = -1;
    if (rt->libs[0].path != NULL) {
        close_library(rt, 0);
        status = open_and_init(rt, 0);
    }
    end_change(rt);
    return status;
}

QRT_EXPORT int qrt_unload(QrtRuntime* rt) {
    if (begin_change(rt, "qrt_unload") != 0) return -1;
    close_library(rt, 0);
    end_change(rt);
    return 0;
}

/* Loads one more plug-in library beside those loaded: its registrations take
 * slots of their own, whatever the others registered. Returns the library's
 * number (for qrt_swap, qrt_close and qrt_slot_library), or -1. */
QRT_EXPORT int qrt_open(QrtRuntime* rt, const char* path) {
    if (begin_change(rt, "qrt_open") != 0) return -1;
    int status = -1;
    size_t lib = 0;
    if (rt->lib_count == MAX_LIBS) {
        rt_error(rt, "more than %d libraries", MAX_LIBS);
    } else {
        lib = rt->lib_count++;
        set_path(&rt->libs[lib], path);
        status = open_and_init(rt, lib);
    }
    end_change(rt);
    return status == 0 ? (int)lib : -1;
}

/* A hot reload to another build: the library at `path` is loaded while the
 * old one is still mapped, and its registrations go into the old one's slots;
 * then the old build's live instances are reclaimed through its own
 * interfaces, and the old build is closed. */
QRT_EXPORT int qrt_swap(QrtRuntime* rt, int lib, const char* path) {
    if (begin_change(rt, "qrt_swap") != 0) return -1;
    int status = -1;
    if (lib >= 0 && (size_t)lib < rt->lib_count) {
        void* old = rt->libs[lib].handle;
        rt->libs[lib].handle = NULL;
        set_path(&rt->libs[lib], path);
        status = open_and_init(rt, (size_t)lib);
        if (status != 0) vacate(rt, (size_t)lib);
        reclaim(rt, (size_t)lib);
        close_handle(rt, old);
    }
    end_change(rt);
    return status;
}

/* Unloads library `lib` (from qrt_open or qrt_load). */
QRT_EXPORT int qrt_close(QrtRuntime* rt, int lib) {
    if (begin_change(rt, "qrt_close") != 0) return -1;
    int status = -1;
    if (lib >= 0 && (size_t)lib < rt->lib_count) {
        close_library(rt, (size_t)lib);
        status = 0;
    }
    end_change(rt);
    return status;
}

/* Serves every contract natively (0) or through the VM (1) from now on; the
 * instances of the old interfaces go, as in a reload. */
QRT_EXPORT void qrt_use_vm(QrtRuntime* rt, int on) {
    if (begin_change(rt, "qrt_use_vm") != 0) return;
    reclaim(rt, ALL_LIBS);
    lock(rt);
    rt->use_vm = on != 0;
    unlock(rt);
    end_change(rt);
}

QRT_EXPORT uint32_t qrt_find(QrtRuntime* rt, uint64_t contract_id, uint32_t min_major) {
    return api_find_guest_contract(&rt->api, contract_id, min_major).index;
}

/* The accessors below read under the lock, so another thread may change the
 * registry meanwhile; what they answer is then what was so a moment ago. */

/* The registry slots: their number, and the contract id registered in one
 * (0 for a vacant slot). Slot i's handle has index i. */
QRT_EXPORT uint32_t qrt_slot_count(QrtRuntime* rt) {
    lock(rt);
    const uint32_t n = (uint32_t)rt->slot_count;
    unlock(rt);
    return n;
}
QRT_EXPORT uint64_t qrt_slot_contract_id(QrtRuntime* rt, uint32_t index) {
    lock(rt);
    const uint64_t id = index < rt->slot_count && rt->slots[index].native != NULL ? rt->slots[index].contract_id : 0;
    unlock(rt);
    return id;
}
/* The library that registered slot i (-1 for a vacant slot), and the
 * interface that the plug-in registered there (null for a vacant slot): not
 * what callers resolve, which is the runtime's own. */
QRT_EXPORT int qrt_slot_library(QrtRuntime* rt, uint32_t index) {
    lock(rt);
    const int lib = index < rt->slot_count && rt->slots[index].native != NULL ? (int)rt->slots[index].lib : -1;
    unlock(rt);
    return lib;
}
QRT_EXPORT const void* qrt_slot_interface(QrtRuntime* rt, uint32_t index) {
    lock(rt);
    const void* iface = index < rt->slot_count ? (const void*)rt->slots[index].native : NULL;
    unlock(rt);
    return iface;
}

QRT_EXPORT uint64_t qrt_revision(QrtRuntime* rt) { return __atomic_load_n(&rt->revision, __ATOMIC_ACQUIRE); }
/* Live instances that a plug-in's factory made (a null one is not counted). */
QRT_EXPORT size_t qrt_live_instances(QrtRuntime* rt) {
    lock(rt);
    const size_t n = rt->live_counted;
    unlock(rt);
    return n;
}
/* Reads one counter of the runtime under the lock. */
static size_t locked_count(QrtRuntime* rt, const size_t* counter) {
    lock(rt);
    const size_t n = *counter;
    unlock(rt);
    return n;
}
QRT_EXPORT size_t qrt_live_blocks(QrtRuntime* rt) {
    lock(rt);
    size_t n = 0;
    for (size_t i = 0; i < rt->block_count; ++i) n += (size_t)overflow_like(rt->blocks[i].size, rt->blocks[i].align);
    unlock(rt);
    return n;
}
QRT_EXPORT size_t qrt_blocks_allocated(QrtRuntime* rt) { return locked_count(rt, &rt->blocks_allocated); }
/* Every block that HostApi.alloc handed out and nobody freed yet, whoever
 * allocated it: a run of calls that leaves one behind per call shows here. */
QRT_EXPORT size_t qrt_block_count(QrtRuntime* rt) { return locked_count(rt, &rt->block_count); }
/* While on, each create_guest_instance from outside a plug-in call is followed
 * by a reload (qrt_reload) as it returns: what a reload on another thread may
 * do between a caller's creation of its instance and its next step. */
QRT_EXPORT void qrt_reload_after_create(QrtRuntime* rt, int on) {
    lock(rt);
    rt->reload_after_create = on != 0;
    unlock(rt);
}
/* While on, every HostApi.alloc fails (returns null) and is counted, so that
 * a run can show each caller turning that into a failure and never into a
 * value. */
QRT_EXPORT void qrt_refuse_allocs(QrtRuntime* rt, int on) {
    lock(rt);
    rt->refuse_allocs = on != 0;
    unlock(rt);
}
QRT_EXPORT size_t qrt_refused_allocs(QrtRuntime* rt) { return locked_count(rt, &rt->refused); }
QRT_EXPORT size_t qrt_vm_calls(QrtRuntime* rt) { return __atomic_load_n(&rt->vm_calls, __ATOMIC_RELAXED); }
QRT_EXPORT size_t qrt_scratch_copies(QrtRuntime* rt) { return __atomic_load_n(&rt->scratch_copies, __ATOMIC_RELAXED); }
QRT_EXPORT size_t qrt_creates(QrtRuntime* rt) { return locked_count(rt, &rt->creates); }
QRT_EXPORT size_t qrt_destroys(QrtRuntime* rt) { return locked_count(rt, &rt->destroys); }
/* Host contract instances made through the host's interfaces and not ended. */
QRT_EXPORT size_t qrt_host_instances(QrtRuntime* rt) {
    lock(rt);
    const size_t n = rt->host_made - rt->host_ended;
    unlock(rt);
    return n;
}
QRT_EXPORT size_t qrt_errors(QrtRuntime* rt) {
    lock(rt);
    const size_t n = rt->errors;
    unlock(rt);
    return n;
}

/* The lines logged since the last call ("" for none); the text stays valid
 * until the next call of qrt_take_logs on this runtime or qrt_finish. It is
 * the runtime's own and freed under its lock, so that runtimes and threads
 * never free each other's text twice. */
QRT_EXPORT const char* qrt_take_logs(QrtRuntime* rt) {
    lock(rt);
    free(rt->logs_taken);
    rt->logs_taken = rt->logs != NULL ? rt->logs : strdup("");
    rt->logs = NULL;
    rt->log_len = 0;
    const char* taken = rt->logs_taken;
    unlock(rt);
    return taken;
}

/* Records a failure that the host program found, so that qrt_finish counts it. */
QRT_EXPORT void qrt_fail(QrtRuntime* rt, const char* what) { rt_error(rt, "%s", what); }

/* Ends the run: unloads, checks that nothing is left (instances, blocks,
 * unread log lines) and returns the number of errors. What a caller may
 * still hold (the HostApi, the revision counter, the interfaces) stays, see
 * the top; the rest is freed. */
QRT_EXPORT size_t qrt_finish(QrtRuntime* rt) {
    if (begin_change(rt, "qrt_finish") != 0) return qrt_errors(rt);
    for (size_t lib = 0; lib < rt->lib_count; ++lib) close_library(rt, lib);
    /* What no plug-in instance owned ends with the runtime. */
    for (size_t i = 0; i < rt->host_count; ++i) {
        HostSlot* h = &rt->hosts[i];
        end_host_instances(rt, h->shared, 2);
        end_host_instances(rt, &h->behind_vm, 1);
    }
    if (rt->host_made != rt->host_ended)
        rt_error(rt, "%zu host contract instance(s) made, %zu ended", rt->host_made, rt->host_ended);
    const size_t live = qrt_live_blocks(rt);
    if (live != 0) rt_error(rt, "%zu overflow block(s) never freed", live);
    if (rt->creates != rt->destroys) rt_error(rt, "%zu instance(s) created, %zu destroyed", rt->creates, rt->destroys);
    if (rt->log_len != 0) rt_error(rt, "log lines nobody expected:\n%s", rt->logs);
    lock(rt);
    const size_t errors = rt->errors;
    for (size_t i = 0; i < rt->slot_count; ++i) {
        /* The copies other threads keep go when those threads end. */
        per_thread_release(per_thread_get(), &rt->slots[i]);
    }
    for (size_t i = 0; i < rt->block_count; ++i) free(rt->blocks[i].ptr);
    rt->block_count = 0;
    free(rt->logs);
    rt->logs = NULL;
    rt->log_len = 0;
    free(rt->logs_taken);
    rt->logs_taken = NULL;
    for (size_t lib = 0; lib < rt->lib_count; ++lib) {
        free(rt->libs[lib].path);
        rt->libs[lib].path = NULL;
    }
    rt->finished = 1;
    unlock(rt);
    end_change(rt);
    return errors;
}
