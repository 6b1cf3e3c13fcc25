/* The hostile peer as a plug-in (README.md beside this file): a native
 * library registering hostile.peer, which a language's host driver loads
 * and runs in a loop (next_case, the function it names, the echo of what
 * came back, failed). It runs the cells of the host's two positions:
 *   host-result    next_case names the echo function whose result holds the
 *                  bad value; the host's caller hands it over, and the
 *                  driver sends it back through the echo function of its
 *                  type (judged against what was answered), or reports
 *                  the caller's failure through failed;
 *   host-argument  next_case names a via_ function; answering it, the peer
 *                  calls the host's host.hostile function with the bad
 *                  argument and judges the host's answer.
 * It writes one line per cell (cells.c) and a line starting "#unexpected"
 * for a call that the loop does not make. */
#include <stdio.h>
#include <string.h>

#include "../entry_points.h"
#include "peer.h"

#define EXPORT __attribute__((visibility("default")))

/* Where the loop stands. */
typedef enum Stage {
    STAGE_IDLE,     /* no cell running */
    STAGE_ASKED,    /* next_case named a function, which has not been called */
    STAGE_ANSWERED, /* the bad result went out; its echo (or failed) is due */
} Stage;

static const HostApi* host_api;
static Cell cells[MAX_CELLS];
static size_t cell_count;
static size_t next_cell;
static const Cell* current;
static Stage stage;
static Value answered;
static CallArena arena;
static uint8_t arena_region[512];

static const void* table[FN_COUNT];
static GuestContractInterface interface;

/* An interface cell of a host's caller spoils the record that this plug-in
 * registered, which the host's caller reads (the runtime stand-in hands it
 * out as registered when QRT_REGISTERED_INTERFACES is set), for the cell's
 * one call. Nothing reaches the plug-in through a record that a caller
 * refuses, so the record changes while the caller makes an instance: as
 * next_case names the cell's function, the registry revision moves, and the
 * caller re-resolves and makes a new instance before that call; the record
 * is spoiled while it is made and the revision moves again, so that the
 * host's next call (its report through `failed`) makes one more, while
 * which the record is put back. */
typedef enum Spoil { SPOIL_NONE, SPOIL_AT_CREATE, RESTORE_AT_CREATE } Spoil;
static Spoil spoil;
static SavedInterface saved;

static void move_revision(void) {
    uint64_t* revision = (uint64_t*)(uintptr_t)host_api->revision_counter(host_api);
    __atomic_fetch_add(revision, 1, __ATOMIC_ACQ_REL);
}

static int interface_cell(void) {
    return current != NULL && current->kind == KIND_INTERFACE && stage == STAGE_ASKED;
}

static void unexpected(const char* format, uint32_t fn) {
    char what[256];
    snprintf(what, sizeof what, format, fn);
    hostile_unexpected(what);
}

/* The host's failure: the outcome of a host-result cell whose result went
 * out. */
static void on_failed(const RawFailed* f) {
    if (current == NULL || current->position != POS_HOST_RESULT || (stage != STAGE_ANSWERED && !interface_cell())) {
        char message[TEXT_MAX], what[TEXT_MAX + 64];
        hostile_escape(f->message.ptr != NULL ? f->message.ptr : (const uint8_t*)"",
                       f->message.ptr != NULL ? f->message.len : 0, message, sizeof message);
        snprintf(what, sizeof what, "the host reported a failure outside a cell: code %u: %s", f->code, message);
        hostile_unexpected(what);
        return;
    }
    char outcome[64], message[TEXT_MAX];
    if (f->code == HOSTILE_NO_CODE) snprintf(outcome, sizeof outcome, "refused");
    else snprintf(outcome, sizeof outcome, "refused %u", f->code);
    const AbiError err = {f->code, f->message};
    hostile_error_text(&err, message, sizeof message);
    hostile_observe(current, outcome, message);
    current = NULL;
    stage = STAGE_IDLE;
}

static uint32_t on_next_case(void) {
    static int ready = 0;
    if (!ready) {
        ready = 1;
        hostile_ready();
    }
    if (current != NULL) {
        /* The loop went on without a word on the cell. */
        hostile_observe(current, stage == STAGE_ASKED ? "not called" : "not echoed", "");
        current = NULL;
    }
    stage = STAGE_IDLE;
    while (next_cell < cell_count) {
        const Cell* c = &cells[next_cell++];
        const char* outcome = hostile_not_driven(c);
        if (outcome != NULL) {
            hostile_observe(c, outcome, "");
            continue;
        }
        current = c;
        stage = STAGE_ASKED;
        if (c->kind == KIND_INTERFACE) {
            spoil = SPOIL_AT_CREATE;
            move_revision();
        }
        return c->position == POS_HOST_RESULT ? hostile_echo_function(c) : hostile_via_function(c);
    }
    return HOSTILE_DONE;
}

/* The value an echo function's argument record holds, as the result type
 * of that function. */
static void argument_value(uint32_t fn, const void* args, Value* v) {
    memset(v, 0, sizeof *v);
    if (fn == FN_ECHO_PACKED) {
        const RawPacked* p = args;
        v->nest = (RawNest){p->tag, {p->flag, p->mode, p->text, p->data}};
        return;
    }
    const Kind k = hostile_result_kind(fn);
    memcpy(v, args, k == KIND_BOOL || k == KIND_ENUM ? 1 : k == KIND_TEXT ? sizeof(StringView)
                                                    : k == KIND_DATA      ? sizeof(Buffer)
                                                                          : sizeof(RawNest));
}

static void on_echo(uint32_t fn, const void* args, void* out, AbiError* err) {
    if (interface_cell()) {
        /* Through the spoiled record the caller called anyway, or, once it
         * was put back, the host echoes what a call that it did not refuse
         * answered. */
        const int spoiled = spoil == RESTORE_AT_CREATE;
        if (spoiled) hostile_restore_interface(&interface.dispatch_type, &interface.dispatch, table, &saved);
        spoil = SPOIL_NONE;
        hostile_observe(current, spoiled ? "called through it" : "not refused", "");
        current = NULL;
        stage = STAGE_IDLE;
        hostile_zero_result(fn, out);
        return;
    }
    if (current != NULL && current->position == POS_HOST_RESULT && hostile_echo_function(current) == fn) {
        if (stage == STAGE_ASKED) {
            hostile_make_result(current, out, err, &answered);
            stage = STAGE_ANSWERED;
            return;
        }
        if (stage == STAGE_ANSWERED) {
            Value got;
            char outcome[TEXT_MAX];
            argument_value(fn, args, &got);
            hostile_judge(current, &answered, &got, outcome, sizeof outcome);
            hostile_observe(current, outcome, "");
            current = NULL;
            stage = STAGE_IDLE;
            hostile_zero_result(fn, out);
            return;
        }
    }
    unexpected("a call of hostile.peer function %u that the loop does not make", fn);
    hostile_zero_result(fn, out);
}

/* host.hostile, resolved afresh for each call as a plug-in would. */
static void call_host(uint32_t fn, const void* args, void* out, AbiError* err) {
    const uint64_t id = hostile_host_contract_id();
    const HostContractInterface* iface = host_api->resolve_host_contract_interface(host_api, id, 0);
    const HostContractInstance instance = host_api->get_host_contract(host_api, id, 0);
    *err = (AbiError){(uint32_t)AbiErrorCode_Ok, {NULL, 0}};
    if (iface == NULL || instance.data == NULL) {
        *err = (AbiError){(uint32_t)AbiErrorCode_HostContractNotFound, {(const uint8_t*)"no host.hostile", 15}};
        return;
    }
    if (iface->dispatch_type == DispatchType_Native) {
        if (fn >= iface->dispatch.native.function_count) {
            *err = (AbiError){(uint32_t)AbiErrorCode_FunctionNotAvailable, {(const uint8_t*)"no such function", 16}};
            return;
        }
        AS_FUNCTION(HostEntry, iface->dispatch.native.functions[fn])(instance.data, args, out, err);
        return;
    }
    if (arena.base == NULL) hostile_arena_init(&arena, arena_region, sizeof arena_region, host_api);
    hostile_arena_reset(&arena);
    iface->dispatch.vm.call(iface->dispatch.vm.loader_data, (GuestContractInstance){instance.data, 0}, fn, args, out,
                            hostile_variable_size(fn) ? &arena : NULL, err);
}

static void on_via(uint32_t fn, void* out) {
    hostile_zero_result(fn, out);
    if (current == NULL || current->position != POS_HOST_ARGUMENT || stage != STAGE_ASKED ||
        hostile_via_function(current) != fn) {
        unexpected("a call of hostile.peer function %u that the loop does not make", fn);
        return;
    }
    Value sent, got;
    AbiError err;
    hostile_send_argument(current, call_host, &sent, &got, &err);
    char outcome[TEXT_MAX], message[TEXT_MAX];
    hostile_outcome(current, &err, &sent, &got, outcome, sizeof outcome, message, sizeof message);
    hostile_observe(current, outcome, message);
    current = NULL;
    stage = STAGE_IDLE;
}

static void dispatch(uint32_t fn, const void* args, void* out, AbiError* err) {
    *err = (AbiError){(uint32_t)AbiErrorCode_Ok, {NULL, 0}};
    /* The loop always passes its arguments and a result slot. */
    if ((args == NULL) != (fn >= FN_VIA_BOOL && fn <= FN_NEXT_CASE) || (out == NULL) != (fn == FN_FAILED)) {
        unexpected("a call of hostile.peer function %u without its arguments or result slot", fn);
        *err = (AbiError){(uint32_t)AbiErrorCode_InvalidPointer, {(const uint8_t*)"no arguments or result slot", 27}};
        return;
    }
    if (fn <= FN_ECHO_NEST) on_echo(fn, args, out, err);
    else if (fn <= FN_VIA_NEST) on_via(fn, out);
    else if (fn == FN_NEXT_CASE) {
        const uint32_t next = on_next_case();
        memcpy(out, &next, sizeof next);
    } else on_failed(args);
}

#define ENTRY(n)                                                                                      \
    static void entry_##n(GuestContractInstance instance, const void* args, void* out, AbiError* err) { \
        (void)instance;                                                                               \
        dispatch(n, args, out, err);                                                                  \
    }
ENTRY(0)
ENTRY(1)
ENTRY(2)
ENTRY(3)
ENTRY(4)
ENTRY(5)
ENTRY(6)
ENTRY(7)
ENTRY(8)
ENTRY(9)
ENTRY(10)
ENTRY(11)
ENTRY(12)

static int instance_token;

static void create_instance(VmLoaderData loader, const HostApi* host, const void* args, GuestContractInstance* out) {
    (void)loader;
    (void)args;
    host_api = host;
    *out = (GuestContractInstance){&instance_token, hostile_peer_contract_id()};
    if (spoil == SPOIL_AT_CREATE && interface_cell()) {
        hostile_spoil_interface(current, &interface.dispatch_type, &interface.dispatch, table, &saved);
        spoil = RESTORE_AT_CREATE;
        move_revision();
    } else if (spoil == RESTORE_AT_CREATE) {
        hostile_restore_interface(&interface.dispatch_type, &interface.dispatch, table, &saved);
        spoil = SPOIL_NONE;
    }
}

static void destroy_instance(VmLoaderData loader, const HostApi* host, GuestContractInstance instance) {
    (void)loader;
    (void)host;
    (void)instance;
    if (arena.base != NULL) hostile_arena_free(&arena);
    arena.base = NULL;
}

EXPORT uint32_t quillmar_abi_version(void) { return 1U; }

EXPORT AbiError quillmar_init(const HostApi* host, const BundleInitContext* ctx) {
    if (host == NULL || ctx == NULL) return (AbiError){(uint32_t)AbiErrorCode_Generic, {(const uint8_t*)"no host", 7}};
    const GuestEntry entries[FN_COUNT] = {entry_0, entry_1, entry_2, entry_3, entry_4,  entry_5, entry_6,
                                          entry_7, entry_8, entry_9, entry_10, entry_11, entry_12};
    for (size_t i = 0; i < FN_COUNT; ++i) table[i] = AS_POINTER(entries[i]);
    interface = (GuestContractInterface){.contract_id = hostile_peer_contract_id(),
                                         .contract_version = {1, 0, 0},
                                         .dispatch_type = DispatchType_Native,
                                         .create_instance = create_instance,
                                         .destroy_instance = destroy_instance,
                                         .dispatch.native = {FN_COUNT, table}};
    host_api = host;
    cell_count = hostile_cells(ROLE_HOST, cells);
    next_cell = hostile_first_cell();
    current = NULL;
    stage = STAGE_IDLE;
    static const char name[] = "hostile.impl";
    static const char contract[] = "hostile.peer@1";
    const PluginDescriptor descriptor = {
        {(const uint8_t*)name, sizeof name - 1}, {(const uint8_t*)contract, sizeof contract - 1}, {1, 0, 0}};
    AbiError err = {(uint32_t)AbiErrorCode_Ok, {NULL, 0}};
    host->register_guest_contract(host, &descriptor, &interface, &err);
    return err;
}
