/* What a loader (or the runtime stand-in's VM) hands out without the
 * caller's arena, kept per calling thread: the message of a failed call, and
 * the results of a call whose caller passed no arena. Each lies in memory of
 * the calling thread's own until that thread's next call, so that a call on
 * another thread can neither overwrite nor free bytes that this thread is
 * still reading; the reader copies a message as the call returns. A thread's
 * memory goes when the thread ends, and all of it when the library that holds
 * this file is unloaded.
 *
 * Everything here is static: each library that includes this file keeps its
 * own. */
#ifndef QRT_PER_THREAD_H
#define QRT_PER_THREAD_H

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "quillmar_abi.h"

typedef struct PerThreadBlock {
    const void* tag; /* what the block answers for; null for "the running call" */
    uint8_t* ptr;
} PerThreadBlock;

typedef struct PerThread {
    size_t depth; /* calls into this library running on the thread */
    uint8_t* text; /* the last failure's message */
    size_t text_cap;
    PerThreadBlock* blocks;
    size_t block_count;
    size_t block_cap;
    struct PerThread* prev;
    struct PerThread* next;
} PerThread;

static pthread_key_t per_thread_key;
static pthread_mutex_t per_thread_lock = PTHREAD_MUTEX_INITIALIZER;
static PerThread* per_thread_all; /* every thread's record, freed at unload */

static inline void per_thread_free(PerThread* pt) {
    for (size_t i = 0; i < pt->block_count; ++i) free(pt->blocks[i].ptr);
    free(pt->blocks);
    free(pt->text);
    free(pt);
}

static inline void per_thread_unlink(PerThread* pt) {
    if (pt->prev != NULL) pt->prev->next = pt->next;
    else per_thread_all = pt->next;
    if (pt->next != NULL) pt->next->prev = pt->prev;
}

/* A thread ends: its record goes. */
static void per_thread_end(void* value) {
    PerThread* pt = value;
    pthread_mutex_lock(&per_thread_lock);
    per_thread_unlink(pt);
    pthread_mutex_unlock(&per_thread_lock);
    per_thread_free(pt);
}

__attribute__((constructor)) static void per_thread_start(void) {
    if (pthread_key_create(&per_thread_key, per_thread_end) != 0) abort();
}

/* The library is unloaded: no thread ends through it any more, and what
 * the threads still running hold goes now (nothing may be inside it). */
__attribute__((destructor)) static void per_thread_stop(void) {
    pthread_key_delete(per_thread_key);
    pthread_mutex_lock(&per_thread_lock);
    while (per_thread_all != NULL) {
        PerThread* pt = per_thread_all;
        per_thread_unlink(pt);
        per_thread_free(pt);
    }
    pthread_mutex_unlock(&per_thread_lock);
}

/* The calling thread's record, made on its first call. */
static inline PerThread* per_thread_get(void) {
    PerThread* pt = pthread_getspecific(per_thread_key);
    if (pt != NULL) return pt;
    pt = calloc(1, sizeof *pt);
    if (pt == NULL || pthread_setspecific(per_thread_key, pt) != 0) abort();
    pthread_mutex_lock(&per_thread_lock);
    pt->next = per_thread_all;
    if (per_thread_all != NULL) per_thread_all->prev = pt;
    per_thread_all = pt;
    pthread_mutex_unlock(&per_thread_lock);
    return pt;
}

/* Frees the thread's blocks of `tag`. */
static inline void per_thread_release(PerThread* pt, const void* tag) {
    size_t kept = 0;
    for (size_t i = 0; i < pt->block_count; ++i) {
        if (pt->blocks[i].tag == tag) free(pt->blocks[i].ptr);
        else pt->blocks[kept++] = pt->blocks[i];
    }
    pt->block_count = kept;
}

/* A call into the library begins on this thread: the outermost one ends the
 * life of what the thread's previous call handed out (a call that comes back
 * in on the same thread, a peer call, keeps what the call around it holds). */
static inline PerThread* per_thread_enter(void) {
    PerThread* pt = per_thread_get();
    if (pt->depth++ == 0) per_thread_release(pt, NULL);
    return pt;
}

static inline void per_thread_leave(PerThread* pt) { --pt->depth; }

/* `size` bytes (at least one) of the thread's, for `tag`: null when memory
 * is short. */
static inline uint8_t* per_thread_alloc(PerThread* pt, const void* tag, size_t size) {
    if (pt->block_count == pt->block_cap) {
        const size_t cap = pt->block_cap != 0 ? pt->block_cap * 2 : 16;
        PerThreadBlock* grown = realloc(pt->blocks, cap * sizeof *grown);
        if (grown == NULL) return NULL;
        pt->blocks = grown;
        pt->block_cap = cap;
    }
    uint8_t* p = malloc(size != 0 ? size : 1);
    if (p != NULL) pt->blocks[pt->block_count++] = (PerThreadBlock){tag, p};
    return p;
}

/* Points `err` at the thread's own copy of its message (which may lie
 * anywhere, the thread's previous copy included), kept until the thread's
 * next failure: the bytes it pointed at may go as soon as the caller lets
 * go of the loader. A message that cannot be copied is dropped, never cut
 * short. */
static inline void per_thread_keep_message(PerThread* pt, AbiError* err) {
    if (err->code == (uint32_t)AbiErrorCode_Ok || err->message.ptr == NULL || err->message.len == 0) return;
    const size_t n = err->message.len;
    if (n <= pt->text_cap) {
        memmove(pt->text, err->message.ptr, n);
    } else {
        uint8_t* grown = malloc(n);
        if (grown == NULL) {
            err->message = (StringView){NULL, 0};
            return;
        }
        memcpy(grown, err->message.ptr, n);
        free(pt->text);
        pt->text = grown;
        pt->text_cap = n;
    }
    err->message = (StringView){pt->text, n};
}

#endif
