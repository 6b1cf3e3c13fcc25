/* The hostile peer as a host (README.md beside this file): loads a
 * language's plug-in of hostile.peer into the runtime stand-in and runs the
 * cells of its two positions:
 *   plugin-argument       calls an echo function with a bad argument and
 *                         judges the answer against what it sent;
 *   host-contract-result  calls a via_ function, whose relay calls this
 *                         program's host.hostile, which answers the bad
 *                         result; judges what the relay answers.
 * Lines that the plug-in logs during a call are part of its outcome.
 *
 *   hostile_host PLUGIN.so          run the cells (from HOSTILE_FROM on)
 *   hostile_host --cells plugin|host  list the cells of a role, in order
 *
 * Exit status 0 when every cell ran and the stand-in saw nothing wrong;
 * what each cell gave is the table's business (run.sh compares it). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../entry_points.h"
#include "../qrt.h"
#include "peer.h"

static QrtRuntime* rt;
static const HostApi* api;

/* The cell whose host.hostile answer is due, what was answered, and how
 * often the relay called. */
static const Cell* answering;
static Value answered;
static int host_calls;
static int stray_calls;

/* ---- host.hostile: answers the bad result of the current cell ---- */

static void host_function(uint32_t fn, const void* args, void* out, AbiError* err) {
    (void)args;
    if (answering != NULL && hostile_echo_function(answering) == fn) {
        ++host_calls;
        hostile_make_result(answering, out, err, &answered);
        return;
    }
    /* A relay that called another function than its own gets zero. */
    ++stray_calls;
    hostile_zero_result(fn, out);
    *err = (AbiError){(uint32_t)AbiErrorCode_Ok, {NULL, 0}};
}

#define HOST_ENTRY(n)                                                                     \
    static void host_entry_##n(const void* instance, const void* args, void* out, AbiError* err) { \
        (void)instance;                                                                   \
        host_function(n, args, out, err);                                                 \
    }
HOST_ENTRY(0)
HOST_ENTRY(1)
HOST_ENTRY(2)
HOST_ENTRY(3)
HOST_ENTRY(4)
HOST_ENTRY(5)

static int host_token;

/* host.hostile as registered: an interface cell spoils it for one call. */
static HostContractInterface hostile;
static const void* table[HOST_FN_COUNT];

static void host_create(const HostContractInterface* self, const void* args, HostContractInstance* out) {
    (void)self;
    (void)args;
    *out = (HostContractInstance){&host_token};
}

static void host_destroy(const HostContractInterface* self, HostContractInstance instance) {
    (void)self;
    (void)instance;
}

/* ---- Calling the plug-in ---- */

static const GuestContractInterface* plugin;
static GuestContractInstance instance;
static CallArena arena;
static uint8_t arena_region[512];

static void call(uint32_t fn, const void* args, void* out, AbiError* err) {
    *err = (AbiError){(uint32_t)AbiErrorCode_Ok, {NULL, 0}};
    if (plugin->dispatch_type == DispatchType_Native) {
        AS_FUNCTION(GuestEntry, plugin->dispatch.native.functions[fn])(instance, args, out, err);
        return;
    }
    hostile_arena_reset(&arena);
    plugin->dispatch.vm.call(plugin->dispatch.vm.loader_data, instance, fn, args, out,
                             hostile_variable_size(fn) ? &arena : NULL, err);
}

/* The outcome of a call: its failure, or the judgement of its result; with
 * the lines the plug-in logged meanwhile. */
static void conclude(const Cell* c, const AbiError* err, const Value* sent, const Value* got, const char* note) {
    char judged[TEXT_MAX], error[TEXT_MAX], logged[TEXT_MAX] = "";
    hostile_outcome(c, err, sent, got, judged, sizeof judged, error, sizeof error);
    const char* logs = qrt_take_logs(rt);
    /* Each logged line ends with a line feed; the last one goes. */
    size_t log_len = strlen(logs);
    if (log_len != 0 && logs[log_len - 1] == '\n') --log_len;
    if (log_len != 0) hostile_escape((const uint8_t*)logs, log_len, logged, sizeof logged);
    char outcome[2 * TEXT_MAX], message[2 * TEXT_MAX + 8];
    snprintf(outcome, sizeof outcome, "%s%s%s%s", *logged != '\0' ? "logged, " : "", judged, *note != '\0' ? ", " : "",
             note);
    snprintf(message, sizeof message, "%s%s%s", error, *error != '\0' && *logged != '\0' ? " // " : "", logged);
    hostile_observe(c, outcome, message);
}

static void run_cell(const Cell* c) {
    Value sent, got;
    AbiError err;
    if (c->position == POS_PLUGIN_ARGUMENT) {
        hostile_send_argument(c, call, &sent, &got, &err);
        conclude(c, &err, &sent, &got, "");
        return;
    }
    /* What the plug-in does not write stays visibly not zero. */
    memset(&got, 0xA5, sizeof got);
    answering = c;
    host_calls = 0;
    stray_calls = 0;
    memset(&answered, 0, sizeof answered);
    const int spoiled = c->kind == KIND_INTERFACE;
    SavedInterface saved;
    if (spoiled) {
        /* What host.hostile would answer, had the call reached it. */
        answered.byte = 1;
        hostile_spoil_interface(c, &hostile.dispatch_type, &hostile.dispatch, table, &saved);
    }
    call(hostile_via_function(c), NULL, &got, &err);
    if (spoiled) hostile_restore_interface(&hostile.dispatch_type, &hostile.dispatch, table, &saved);
    answering = NULL;
    /* Through a spoiled record nothing may reach the host. */
    const char* note = spoiled ? (host_calls + stray_calls != 0 ? "host called" : "")
                       : host_calls != 1 ? (host_calls == 0 ? "host not called" : "host called again")
                       : stray_calls != 0 ? "other host functions called"
                                          : "";
    conclude(c, &err, &answered, &got, note);
}

static int list_cells(const char* role) {
    Cell cells[MAX_CELLS];
    const int host = strcmp(role, "host") == 0;
    if (!host && strcmp(role, "plugin") != 0) return 2;
    const size_t n = hostile_cells(host ? ROLE_HOST : ROLE_PLUGIN, cells);
    for (size_t i = 0; i < n; ++i) {
        char key[128];
        hostile_cell_key(&cells[i], key, sizeof key);
        printf("%s\n", key);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--cells") == 0) return list_cells(argv[2]);
    if (argc != 2) {
        fprintf(stderr, "usage: hostile_host PLUGIN.so | --cells plugin|host\n");
        return 2;
    }
    rt = qrt_new();
    api = qrt_host_api(rt);

    const HostEntry entries[HOST_FN_COUNT] = {host_entry_0, host_entry_1, host_entry_2,
                                              host_entry_3, host_entry_4, host_entry_5};
    for (size_t i = 0; i < HOST_FN_COUNT; ++i) table[i] = AS_POINTER(entries[i]);
    hostile = (HostContractInterface){.contract_id = hostile_host_contract_id(),
                                      .contract_version = {1, 0, 0},
                                      .singleton = false,
                                      .dispatch_type = DispatchType_Native,
                                      .create_instance = host_create,
                                      .destroy_instance = host_destroy,
                                      .dispatch.native = {HOST_FN_COUNT, table}};
    if (qrt_add_host_contract(rt, &hostile) == NULL || qrt_load(rt, argv[1]) != 0) {
        qrt_finish(rt);
        return 1;
    }
    const GuestContractHandle handle = api->find_guest_contract(api, hostile_peer_contract_id(), 1);
    plugin = api->resolve_guest_contract(api, handle);
    if (plugin == NULL) {
        qrt_fail(rt, "the plug-in registered no hostile.peer");
        qrt_finish(rt);
        return 1;
    }
    if (plugin->dispatch_type == DispatchType_Native && plugin->dispatch.native.function_count != FN_COUNT) {
        qrt_fail(rt, "hostile.peer's function table is not the interface's");
        qrt_finish(rt);
        return 1;
    }
    api->create_guest_instance(api, plugin, NULL, &instance);
    hostile_arena_init(&arena, arena_region, sizeof arena_region, api);

    Cell cells[MAX_CELLS];
    const size_t n = hostile_cells(ROLE_PLUGIN, cells);
    hostile_ready();
    for (size_t i = hostile_first_cell(); i < n; ++i) {
        const char* outcome = hostile_not_driven(&cells[i]);
        if (outcome != NULL) hostile_observe(&cells[i], outcome, "");
        else run_cell(&cells[i]);
    }

    hostile_arena_free(&arena);
    if (instance.data != NULL) api->destroy_guest_instance(api, plugin, instance);
    return qrt_finish(rt) == 0 ? 0 : 1;
}
