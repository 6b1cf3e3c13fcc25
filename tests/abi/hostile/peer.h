/* The hostile peer (README.md beside this file): one C program that meets a
 * language's generated bindings through the ABI, as a host (peer_host.c,
 * which loads the language's plug-in) and as a plug-in (peer_plugin.c, which
 * a host of that language loads), and hands them values that their types
 * cannot hold, one cell at a time. What is shared by both roles lives here
 * and in cells.c: the interface of tests/fixtures/abi/hostile/api.toml as
 * bytes, the table of cells, the bad values, the judgement of what came back
 * and the lines written for it. */
#ifndef HOSTILE_PEER_H
#define HOSTILE_PEER_H

#include <stddef.h>
#include <stdint.h>

#include "quillmar_abi.h"

/* hostile.peer's functions, by index. */
enum {
    FN_ECHO_BOOL,
    FN_ECHO_MODE,
    FN_ECHO_TEXT,
    FN_ECHO_DATA,
    FN_ECHO_PACKED,
    FN_ECHO_NEST,
    FN_VIA_BOOL,
    FN_VIA_MODE,
    FN_VIA_TEXT,
    FN_VIA_DATA,
    FN_VIA_NEST,
    FN_NEXT_CASE,
    FN_FAILED,
    FN_COUNT
};
/* host.hostile has the six echo functions, at the same indices. */
enum { HOST_FN_COUNT = FN_ECHO_NEST + 1 };

/* next_case's answer when every cell is done. */
#define HOSTILE_DONE 0xFFFFFFFFu
/* failed's code when the language's failure carries none. */
#define HOSTILE_NO_CODE 0xFFFFFFFFu

/* The records as bytes: every `bool` and `Mode` is read as the byte it
 * holds, never as a C `bool`, which a byte of 2 would make undefined. The
 * layouts are the generated ones (checked in cells.c). */
typedef struct RawLeaf {
    uint8_t flag;
    uint8_t mode;
    StringView text;
    Buffer data;
} RawLeaf;

typedef struct RawNest {
    uint8_t tag;
    RawLeaf leaf;
} RawNest;

/* echo_packed's argument record. */
typedef struct RawPacked {
    uint8_t tag;
    uint8_t flag;
    uint8_t mode;
    StringView text;
    Buffer data;
} RawPacked;

/* failed's argument record. */
typedef struct RawFailed {
    uint32_t code;
    StringView message;
} RawFailed;

/* A value of any of the interface's types. */
typedef union Value {
    uint8_t byte; /* bool, Mode */
    StringView text;
    Buffer data;
    RawNest nest;
} Value;

typedef enum Position {
    POS_PLUGIN_ARGUMENT,      /* the peer (host) calls a plug-in's wrapper */
    POS_HOST_CONTRACT_RESULT, /* a plug-in's host-contract caller reads the peer's (host's) result */
    POS_HOST_RESULT,          /* a host's caller reads the peer's (plug-in's) result */
    POS_HOST_ARGUMENT         /* the peer (plug-in) calls a host's implementation */
} Position;

typedef enum Shape { SHAPE_DIRECT, SHAPE_PACKED, SHAPE_NESTED } Shape;

/* The type of the slot that holds the bad value. */
typedef enum Kind { KIND_BOOL, KIND_ENUM, KIND_TEXT, KIND_DATA, KIND_NEST, KIND_INTERFACE } Kind;

typedef enum Bad {
    BAD_2,         /* a bool byte of 2 */
    BAD_0x80,      /* ... of 0x80 */
    BAD_0xFF,      /* ... of 0xFF */
    BAD_7,         /* an enum value that no variant declares */
    BAD_NULL,      /* a null pointer with length 5 */
    BAD_2_31,      /* length 2^31 + 5 */
    BAD_2_32,      /* length 2^32 + 5 */
    BAD_UNWRITTEN, /* results: Ok, and the slot left as it was */
    BAD_MESSAGE,   /* results: code 0 with a message, the slot left as it was */
    /* The interface record that the callee's side registered, spoiled for
     * one call of echo_bool (KIND_INTERFACE): */
    BAD_DISPATCH_7, /* a dispatch type neither Native nor VirtualMachine */
    BAD_NULL_ENTRY, /* a native table whose entry for the function is null */
    BAD_NULL_CALL   /* VirtualMachine dispatch without a `call` */
} Bad;

typedef struct Cell {
    Position position;
    Shape shape;
    Kind kind;
    Bad bad;
} Cell;

/* Which side runs the peer: the cells of a language's plug-in (the peer is
 * its host) or of a language's host (the peer is its plug-in). */
typedef enum Role { ROLE_PLUGIN, ROLE_HOST } Role;

enum { MAX_CELLS = 128, TEXT_MAX = 1024 };

/* The cells of a role, in the order they run; returns how many. */
size_t hostile_cells(Role role, Cell* out);
/* "position\tshape\tvalue" of a cell. */
void hostile_cell_key(const Cell* c, char* out, size_t cap);

/* The function whose result or argument holds a cell's bad value (an echo
 * function's index, the same in both contracts), and, for a host-argument
 * cell, the via_ function that the peer answers by calling it. An interface
 * cell spoils the record around a call of echo_bool (through via_bool). */
uint32_t hostile_echo_function(const Cell* c);
uint32_t hostile_via_function(const Cell* c);
/* The type of a function's result (KIND_NEST for echo_packed). */
Kind hostile_result_kind(uint32_t fn);
/* Whether HostApi's caller passes an arena for the function's result. */
int hostile_variable_size(uint32_t fn);

/* The argument record of an argument cell's function with the bad value in
 * its place, in `args` (big enough for any); `sent` receives the value that
 * an echo answers when it hands everything over as it came. */
void hostile_make_argument(const Cell* c, void* args, Value* sent);
/* How a role calls the other side's function fn: the plug-in's wrapper, or
 * the host's implementation. */
typedef void (*HostileCall)(uint32_t fn, const void* args, void* out, AbiError* err);
/* Spoils an interface record (its dispatch type, its dispatch and its
 * native table) as an interface cell says, keeping what it held in `saved`;
 * hostile_restore_interface puts that back. */
typedef struct SavedInterface {
    DispatchType dispatch_type;
    DispatchMechanisms dispatch;
    const void* entry;
} SavedInterface;
void hostile_spoil_interface(const Cell* c, DispatchType* type, DispatchMechanisms* dispatch, const void** table,
                             SavedInterface* saved);
void hostile_restore_interface(DispatchType* type, DispatchMechanisms* dispatch, const void** table,
                               const SavedInterface* saved);
/* An argument cell's call: the echo function with the bad value in its
 * place, through `call`, into `got` filled with a byte pattern that is not
 * zero; `sent` and `err` as hostile_make_argument and the call give them. */
void hostile_send_argument(const Cell* c, HostileCall call, Value* sent, Value* got, AbiError* err);
/* A result cell's answer: the bad value written into `out` (nothing for
 * BAD_UNWRITTEN and BAD_MESSAGE) and the code written into `err`; `sent`
 * receives what an untouched hand-over would give back. */
void hostile_make_result(const Cell* c, void* out, AbiError* err, Value* sent);
/* A value of the type of function fn's result that is zero, into out. */
void hostile_zero_result(uint32_t fn, void* out);

/* What came back, `got`, of the bad value that was `sent`, in the words of
 * the table: raw, zero, whole, as N, shorter (N), other (...). */
void hostile_judge(const Cell* c, const Value* sent, const Value* got, char* out, size_t cap);

/* The outcome of a call that handed over `sent`: "refused N" with the
 * failure's text in `message`, or the judgement of `got` with an empty
 * message. */
void hostile_outcome(const Cell* c, const AbiError* err, const Value* sent, const Value* got, char* outcome,
                     size_t outcome_cap, char* message, size_t message_cap);

/* The message of an AbiError, escaped (at most a few hundred bytes read). */
void hostile_error_text(const AbiError* err, char* out, size_t cap);
/* Bytes escaped for a line of the table: printable ASCII but '\\' as they
 * are, everything else as \xNN; at most TEXT_MAX - 16 bytes are read. */
void hostile_escape(const uint8_t* p, size_t n, char* out, size_t cap);

/* The first cell to run (HOSTILE_FROM, after a crash), the outcome the
 * expected table gives a cell that is not driven (HOSTILE_NOT_DRIVEN), or
 * null. */
size_t hostile_first_cell(void);
const char* hostile_not_driven(const Cell* c);

/* Writes the cell's line to HOSTILE_OUT: language, key, outcome, message
 * ("-" for none). */
void hostile_observe(const Cell* c, const char* outcome, const char* message);
/* Writes a line that no table holds, which fails the run. */
void hostile_unexpected(const char* what);
/* Writes "#ready": the run got as far as its first cell, so a run that dies
 * later died in a cell. */
void hostile_ready(void);

/* A call arena over the caller's own region, for calls dispatched to a
 * virtual machine; its overflow blocks go back to the host at the end. */
void hostile_arena_init(CallArena* arena, uint8_t* region, size_t len, const HostApi* host);
void hostile_arena_reset(CallArena* arena);
void hostile_arena_free(CallArena* arena);

/* The contracts' ids, FNV-1a as quillmarc computes them. */
uint64_t hostile_peer_contract_id(void);
uint64_t hostile_host_contract_id(void);

#endif
