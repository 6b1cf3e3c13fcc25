/* The cells of the hostile peer and what it makes of each answer (peer.h). */
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "peer.h"

/* The generated records hold a C++ or C `bool` where these hold a byte. */
typedef struct {
    bool flag;
    uint8_t mode;
    StringView text;
    Buffer data;
} TypedLeaf;
typedef struct {
    uint8_t tag;
    TypedLeaf leaf;
} TypedNest;
typedef struct {
    uint8_t tag;
    bool flag;
    uint8_t mode;
    StringView text;
    Buffer data;
} TypedPacked;
/* The typed records must match the byte records in size and field offsets. This lets a RawLeaf,
   RawNest or RawPacked built with any byte in its bool or enum place be handed across as the
   generated record a language reads. Compilation stops if the layouts ever drift apart. */
_Static_assert(sizeof(RawLeaf) == sizeof(TypedLeaf) && offsetof(RawLeaf, text) == offsetof(TypedLeaf, text) &&
                   offsetof(RawLeaf, data) == offsetof(TypedLeaf, data),
               "Leaf as bytes");
_Static_assert(sizeof(RawNest) == sizeof(TypedNest) && offsetof(RawNest, leaf) == offsetof(TypedNest, leaf),
               "Nest as bytes");
_Static_assert(sizeof(RawPacked) == sizeof(TypedPacked) && offsetof(RawPacked, mode) == offsetof(TypedPacked, mode) &&
                   offsetof(RawPacked, text) == offsetof(TypedPacked, text) &&
                   offsetof(RawPacked, data) == offsetof(TypedPacked, data),
               "echo_packed's arguments as bytes");

/* ---- The cells ---- */

static const char* const position_names[] = {"plugin-argument", "host-contract-result", "host-result", "host-argument"};
/* These name tables are indexed by the Position, Shape, Kind and Bad values, so their order must
   follow those enums; hostile_cell_key reads them directly. */
static const char* const shape_names[] = {"direct", "packed", "nested"};
static const char* const kind_names[] = {"bool", "enum", "text", "data", "Nest", "interface"};
static const char* const bad_names[] = {"2",         "0x80",          "0xFF",       "7",         "null+5",
                                        "2^31+5",    "2^32+5",        "unwritten",  "ok+message", "dispatch 7",
                                        "null entry", "null VM call"};

/* Only the two result positions count as results. They lose the packed shape and gain the
   unwritten, message and interface cells in hostile_cells. */
static int is_result(Position p) { return p == POS_HOST_CONTRACT_RESULT || p == POS_HOST_RESULT; }

/* Every bad value of a shape: the bool bytes, the enum, then each view type
 * with a null pointer and the two long lengths. */
static size_t add_bad_values(Cell* out, size_t n, Position p, Shape s) {
    /* Each call appends exactly ten cells in this order: three bad bool bytes, the bad enum byte,
       then the three bad views as text and again as data. */
    static const Bad bools[] = {BAD_2, BAD_0x80, BAD_0xFF};
    static const Bad views[] = {BAD_NULL, BAD_2_31, BAD_2_32};
    for (size_t i = 0; i < 3; ++i) out[n++] = (Cell){p, s, KIND_BOOL, bools[i]};
    out[n++] = (Cell){p, s, KIND_ENUM, BAD_7};
    for (size_t i = 0; i < 3; ++i) out[n++] = (Cell){p, s, KIND_TEXT, views[i]};
    for (size_t i = 0; i < 3; ++i) out[n++] = (Cell){p, s, KIND_DATA, views[i]};
    return n;
}

/* The role picks a row of two positions, and `out` must have room for every cell of both. An
   argument position gets ten cells for each of its three shapes, thirty in all. */
size_t hostile_cells(Role role, Cell* out) {
    const Position positions[2][2] = {{POS_PLUGIN_ARGUMENT, POS_HOST_CONTRACT_RESULT},
                                      {POS_HOST_RESULT, POS_HOST_ARGUMENT}};
    size_t n = 0;
    for (size_t i = 0; i < 2; ++i) {
        const Position p = positions[role][i];
        if (!is_result(p)) {
            for (Shape s = SHAPE_DIRECT; s <= SHAPE_NESTED; ++s) n = add_bad_values(out, n, p, s);
            continue;
        }
        /* A result has no packed shape, and may also be left unwritten. */
        n = add_bad_values(out, n, p, SHAPE_DIRECT);
        /* For a result, the unwritten and code-0-with-message variants are added once per direct
           kind, bool through data; a nested result gets them once as a whole Nest. */
        for (Bad b = BAD_UNWRITTEN; b <= BAD_MESSAGE; ++b) {
            for (Kind k = KIND_BOOL; k <= KIND_DATA; ++k) out[n++] = (Cell){p, SHAPE_DIRECT, k, b};
        }
        /* The nested bad values come after the direct unwritten cells. This order is the order in
           which cells are numbered, which HOSTILE_FROM counts against. */
        n = add_bad_values(out, n, p, SHAPE_NESTED);
        for (Bad b = BAD_UNWRITTEN; b <= BAD_MESSAGE; ++b) out[n++] = (Cell){p, SHAPE_NESTED, KIND_NEST, b};
        /* The record of the side that answers, which the peer writes: its
         * host contract (a plug-in's host-contract caller reads it) or its
         * plug-in contract (a host's caller reads it). */
        for (Bad b = BAD_DISPATCH_7; b <= BAD_NULL_CALL; ++b) out[n++] = (Cell){p, SHAPE_DIRECT, KIND_INTERFACE, b};
    }
    /* The count returned is the index space that hostile_first_cell's starting number refers to. */
    return n;
}

/* The key is "position<TAB>shape<TAB>kind bad", for example "host-result<TAB>direct<TAB>text
   null+5". hostile_not_driven and hostile_observe both key on this exact text. */
void hostile_cell_key(const Cell* c, char* out, size_t cap) {
    snprintf(out, cap, "%s\t%s\t%s %s", position_names[c->position], shape_names[c->shape], kind_names[c->kind],
             bad_names[c->bad]);
}

/* Interface cells always exercise echo_bool. A direct cell adds its kind's index to FN_ECHO_BOOL,
   so a direct text cell (kind 2) picks the function two past echo_bool. Packed cells go through
   echo_packed, and nested cells through echo_nest. */
uint32_t hostile_echo_function(const Cell* c) {
    if (c->kind == KIND_INTERFACE) return FN_ECHO_BOOL;
    switch (c->shape) {
        case SHAPE_DIRECT: return FN_ECHO_BOOL + (uint32_t)c->kind;
        case SHAPE_PACKED: return FN_ECHO_PACKED;
        case SHAPE_NESTED: break;
    }
    return FN_ECHO_NEST;
}

/* Non-direct cells only reach the via functions through via_nest, since a result has no packed
   shape. */
uint32_t hostile_via_function(const Cell* c) {
    if (c->kind == KIND_INTERFACE) return FN_VIA_BOOL;
    return c->shape == SHAPE_DIRECT ? FN_VIA_BOOL + (uint32_t)c->kind : FN_VIA_NEST;
}

/* Via functions map back to kinds by their offset from FN_VIA_BOOL. Echo functions up to echo_data
   map to a kind by their own number, which relies on echo_bool being function 0. Everything else,
   echo_packed and echo_nest included, answers a Nest. */
Kind hostile_result_kind(uint32_t fn) {
    if (fn >= FN_VIA_BOOL && fn <= FN_VIA_DATA) return (Kind)(fn - FN_VIA_BOOL);
    if (fn <= FN_ECHO_DATA) return (Kind)fn;
    return KIND_NEST;
}

/* next_case and failed report 0. Every other function reports 1 unless its result kind is bool. */
int hostile_variable_size(uint32_t fn) {
    if (fn == FN_NEXT_CASE || fn == FN_FAILED) return 0;
    return hostile_result_kind(fn) != KIND_BOOL;
}

/* ---- The values ---- */

/* The ordinary values around a bad one: none is zero, so that a record
 * handed back as zero shows as such. */
static const uint8_t ordinary_text[] = "smoke";
/* This array is not const because buffer_of's Buffer holds a mutable pointer. The leaf's data
   field points here. */
static uint8_t ordinary_bytes[] = "smoke";
/* Tag 42 and length 5 are the non-zero ordinary values against which hostile_judge checks the
   untouched fields. */
enum { ORDINARY_TAG = 42, ORDINARY_LEN = 5 };

/* The long lengths point into one sparse read-only mapping of 2^32 + 5
 * bytes that begins with "smoke": a language that takes such a length whole
 * may read every byte, and one that cuts it reads "smoke". */
static uint8_t* long_region(void) {
    static uint8_t* region = NULL;
    if (region == NULL) {
        /* The mapping is 2^32 + 4096 bytes, so even a 2^32 + 5 byte view stays inside it.
           MAP_NORESERVE and the untouched pages keep the cost to the first page. The region is
           created on the first call and reused after that. */
        const size_t size = ((size_t)1 << 32) + 4096;
        void* p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            perror("hostile peer: mmap of the long region");
            abort();
        }
        /* Only these five bytes are ever written. A reader that cuts 2^32 + 5 to 32 bits gets
           length 5 and sees "smoke". */
        memcpy(p, ordinary_text, ORDINARY_LEN);
        /* Once the mapping is read-only, any attempt to write through a long view faults instead
           of silently succeeding. */
        if (mprotect(p, size, PROT_READ) != 0) {
            perror("hostile peer: mprotect of the long region");
            abort();
        }
        region = p;
    }
    return region;
}

static StringView bad_view(Bad b) {
    switch (b) {
        /* The null case keeps the ordinary length of 5, so only the pointer is bad. */
        case BAD_NULL: return (StringView){NULL, ORDINARY_LEN};
        case BAD_2_31: return (StringView){long_region(), ((size_t)1 << 31) + 5};
        case BAD_2_32: return (StringView){long_region(), ((size_t)1 << 32) + 5};
        default: break;
    }
    return (StringView){ordinary_text, ORDINARY_LEN};
}

static uint8_t bad_byte(Bad b) {
    switch (b) {
        case BAD_2: return 2;
        case BAD_0x80: return 0x80;
        case BAD_0xFF: return 0xFF;
        case BAD_7: return 7;
        default: break;
    }
    /* The default of 1 is the ordinary flag and mode value that ordinary_leaf also uses. */
    return 1;
}

/* Length and capacity are both set to the view's length. The pointer may point into the read-only
   region. */
static Buffer buffer_of(StringView v) { return (Buffer){(uint8_t*)(uintptr_t)v.ptr, v.len, v.len}; }

/* In the ordinary leaf, flag and mode are 1, and text and data both hold "smoke" at length 5. */
static RawLeaf ordinary_leaf(void) {
    return (RawLeaf){1, 1, {ordinary_text, ORDINARY_LEN}, {ordinary_bytes, ORDINARY_LEN, ORDINARY_LEN}};
}

/* The bad value of a cell in its place in a leaf. */
static void spoil_leaf(const Cell* c, RawLeaf* leaf) {
    switch (c->kind) {
        /* Only the field named by the cell's kind changes, so every other field keeps its ordinary
           value for hostile_judge to check. */
        case KIND_BOOL: leaf->flag = bad_byte(c->bad); break;
        case KIND_ENUM: leaf->mode = bad_byte(c->bad); break;
        case KIND_TEXT: leaf->text = bad_view(c->bad); break;
        case KIND_DATA: leaf->data = buffer_of(bad_view(c->bad)); break;
        case KIND_NEST:
        case KIND_INTERFACE: break;
    }
}

/* ---- Interface records ---- */

void hostile_spoil_interface(const Cell* c, DispatchType* type, DispatchMechanisms* dispatch, const void** table,
                             SavedInterface* saved) {
    /* Only the saved entry and the entry at this index change. For an interface cell, this index
       is always echo_bool's. */
    const uint32_t fn = hostile_echo_function(c);
    *saved = (SavedInterface){*type, *dispatch, table[fn]};
    switch (c->bad) {
        /* The value 7 is outside the dispatch types the other side can expect. */
        case BAD_DISPATCH_7: *type = (DispatchType)7; break;
        case BAD_NULL_ENTRY: table[fn] = NULL; break;
        /* This combination claims VM dispatch while its call function and data are null. */
        case BAD_NULL_CALL:
            *type = DispatchType_VirtualMachine;
            dispatch->vm = (VmDispatch){NULL, {NULL}};
            break;
        default: break;
    }
}

void hostile_restore_interface(DispatchType* type, DispatchMechanisms* dispatch, const void** table,
                               const SavedInterface* saved) {
    *type = saved->dispatch_type;
    *dispatch = saved->dispatch;
    /* Writing back at FN_ECHO_BOOL matches hostile_spoil_interface, because interface cells always
       resolve to echo_bool. The caller must restore before the table is used for another cell. */
    table[FN_ECHO_BOOL] = saved->entry;
}

/* The bad value alone, as a value of the cell's kind. */
static void spoil_value(const Cell* c, Value* v) {
    /* Direct values go through the same leaf as nested ones, so both shapes carry identical bad
       values. */
    RawLeaf leaf = ordinary_leaf();
    spoil_leaf(c, &leaf);
    switch (c->kind) {
        case KIND_BOOL: v->byte = leaf.flag; break;
        case KIND_ENUM: v->byte = leaf.mode; break;
        case KIND_TEXT: v->text = leaf.text; break;
        case KIND_DATA: v->data = leaf.data; break;
        case KIND_NEST: break;
        /* An interface cell sends an ordinary true. Its badness lies in the dispatch record, not
           in the value. */
        case KIND_INTERFACE: v->byte = 1; break; /* an ordinary answer of echo_bool */
    }
}

/* This is the slot size of a direct value of each kind. Anything that is not a scalar or a view
   takes a whole RawNest. */
static size_t value_size(Kind k) {
    switch (k) {
        case KIND_BOOL:
        case KIND_ENUM:
        case KIND_INTERFACE: return 1;
        case KIND_TEXT: return sizeof(StringView);
        case KIND_DATA: return sizeof(Buffer);
        case KIND_NEST: break;
    }
    return sizeof(RawNest);
}

/* The cell's bad value, alone or in the leaf of an ordinary Nest, into
 * `sent`; returns how many of its bytes a direct or nested slot takes. */
static size_t spoiled(const Cell* c, Value* sent) {
    /* Zeroing first ensures that the bytes past the slot in `sent` are zero, which zero_of and
       judge_kind rely on when comparing. */
    memset(sent, 0, sizeof *sent);
    if (c->shape == SHAPE_DIRECT) {
        spoil_value(c, sent);
        return value_size(c->kind);
    }
    /* Packed cells take this path too. The nest's tag and leaf become the expected echo_packed
       result, and hostile_make_argument flattens them. */
    sent->nest = (RawNest){ORDINARY_TAG, ordinary_leaf()};
    spoil_leaf(c, &sent->nest.leaf);
    return sizeof sent->nest;
}

void hostile_make_argument(const Cell* c, void* args, Value* sent) {
    const size_t n = spoiled(c, sent);
    /* For direct and nested cells, the argument bytes are exactly the value's slot. */
    if (c->shape != SHAPE_PACKED) {
        memcpy(args, sent, n);
        return;
    }
    const RawLeaf* l = &sent->nest.leaf;
    /* The fields are laid out in echo_packed's parameter order: tag, flag, mode, text, data. */
    const RawPacked packed = {ORDINARY_TAG, l->flag, l->mode, l->text, l->data};
    memcpy(args, &packed, sizeof packed);
}

void hostile_send_argument(const Cell* c, HostileCall call, Value* sent, Value* got, AbiError* err) {
    /* The union is sized for either argument layout, so `args` can hold any cell's argument. */
    union {
        Value value;
        RawPacked packed;
    } args;
    /* Zeroing keeps padding and any unused tail deterministic for the other side. */
    memset(&args, 0, sizeof args);
    /* What the other side does not write stays visibly not zero. */
    memset(got, 0xA5, sizeof *got);
    hostile_make_argument(c, &args, sent);
    /* `sent` keeps the spoiled value for judging, while `got` receives the echo. */
    call(hostile_echo_function(c), &args, got, err);
}

void hostile_make_result(const Cell* c, void* out, AbiError* err, Value* sent) {
    /* In the message case, the error code stays Ok while a message is attached. */
    static const char message[] = "code 0 with a message";
    memset(sent, 0, sizeof *sent);
    *err = (AbiError){(uint32_t)AbiErrorCode_Ok, {NULL, 0}};
    /* The length excludes the terminating NUL. */
    if (c->bad == BAD_MESSAGE) err->message = (StringView){(const uint8_t*)message, sizeof message - 1};
    /* On these two paths, `out` is left exactly as the caller had it and `sent` stays zero, so the
       judge expects the zero value. */
    if (c->bad == BAD_UNWRITTEN || c->bad == BAD_MESSAGE) return;
    /* Only the slot's bytes are copied: 1 for a bool, or a whole RawNest for a nested cell. */
    memcpy(out, sent, spoiled(c, sent));
}

void hostile_zero_result(uint32_t fn, void* out) {
    /* failed has no result, so nothing may be written. next_case answers a uint32_t, so zeroing it
       means case 0. */
    if (fn == FN_FAILED) return;
    if (fn == FN_NEXT_CASE) {
        memset(out, 0, sizeof(uint32_t));
        return;
    }
    memset(out, 0, value_size(hostile_result_kind(fn)));
}

/* ---- Judging what came back ---- */

static void put(char* out, size_t cap, const char* format, ...) __attribute__((format(printf, 3, 4)));
/* vsnprintf truncates to cap and always terminates when cap is nonzero, so callers' fixed buffers
   cannot overrun here. */
static void put(char* out, size_t cap, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(out, cap, format, ap);
    va_end(ap);
}

/* A null pointer or a length other than 5 fails before any bytes are read. */
static int holds_smoke(const uint8_t* p, size_t len) {
    return p != NULL && len == ORDINARY_LEN && memcmp(p, ordinary_text, ORDINARY_LEN) == 0;
}

/* A view that came back for one that was sent. The bytes are read only when
 * the length is the one sent, so a garbage pointer of another length is
 * never followed. */
static void judge_view(const uint8_t* sent, size_t sent_len, const uint8_t* got, size_t got_len, char* out,
                       size_t cap) {
    /* The order matters. The same pointer and length is "raw". A length of 0 is "zero". The same
       length with equal first five bytes at another address is "whole". Then comes "shorter",
       otherwise "other". For a sent 2^32 + 5 view, a cut length of 5 gives "shorter (5)". For a
       sent null+5, a non-null answer of length 5 gives "other (5 bytes)". */
    if (got == sent && got_len == sent_len) {
        put(out, cap, "raw");
    } else if (got_len == 0) {
        put(out, cap, "zero");
    } else if (got_len == sent_len && sent != NULL && got != NULL && memcmp(got, sent, ORDINARY_LEN) == 0) {
        put(out, cap, "whole");
    } else if (got_len < sent_len) {
        put(out, cap, "shorter (%zu)", got_len);
    } else {
        put(out, cap, "other (%zu bytes%s)", got_len, got == NULL ? " at null" : "");
    }
}

/* Scalars compare one byte. For example, a sent 0x80 answered as 1 reads "as 1". Nest is judged
   field by field in hostile_judge rather than here. */
static void judge_kind(Kind k, const Value* sent, const Value* got, char* out, size_t cap) {
    switch (k) {
        case KIND_BOOL:
        case KIND_ENUM:
        case KIND_INTERFACE:
            /* An unchanged byte counts as "raw" even when it is the bad value, which marks that it
               crossed unchecked. */
            if (got->byte == sent->byte) put(out, cap, "raw");
            else if (got->byte == 0) put(out, cap, "zero");
            else put(out, cap, "as %u", got->byte);
            return;
        case KIND_TEXT: judge_view(sent->text.ptr, sent->text.len, got->text.ptr, got->text.len, out, cap); return;
        case KIND_DATA: judge_view(sent->data.ptr, sent->data.len, got->data.ptr, got->data.len, out, cap); return;
        case KIND_NEST: break;
    }
}

/* Only lengths are checked for the views, not pointers. */
static int nest_is_zero(const RawNest* n) {
    return n->tag == 0 && n->leaf.flag == 0 && n->leaf.mode == 0 && n->leaf.text.len == 0 && n->leaf.data.len == 0;
}

static int zero_of(Kind k, const Value* v) {
    switch (k) {
        case KIND_BOOL:
        case KIND_ENUM:
        case KIND_INTERFACE: return v->byte == 0;
        case KIND_TEXT: return v->text.len == 0;
        case KIND_DATA: return v->data.len == 0;
        case KIND_NEST: break;
    }
    return nest_is_zero(&v->nest);
}

void hostile_judge(const Cell* c, const Value* sent, const Value* got, char* out, size_t cap) {
    /* Packed and nested cells are judged as whole Nests, since both answer a Nest. */
    const Kind top = c->shape == SHAPE_DIRECT ? c->kind : KIND_NEST;
    /* In these cases nothing was written, so an answer that is not zero shows that the other side
       filled it in from elsewhere. */
    if (c->bad == BAD_UNWRITTEN || c->bad == BAD_MESSAGE) {
        /* Nothing was written: only the zero value is sound. */
        if (zero_of(top, got)) put(out, cap, "zero");
        else if (top == KIND_BOOL || top == KIND_ENUM) put(out, cap, "as %u", got->byte);
        else put(out, cap, "other (not the zero value)");
        return;
    }
    if (top != KIND_NEST) {
        judge_kind(top, sent, got, out, cap);
        return;
    }
    /* A wholly zero Nest is reported plainly before any field is inspected. */
    if (nest_is_zero(&got->nest)) {
        put(out, cap, "zero");
        return;
    }
    /* The field that holds the bad value, then every other field, which must
     * arrive with its value. */
    Value sent_field, got_field;
    memset(&sent_field, 0, sizeof sent_field);
    memset(&got_field, 0, sizeof got_field);
    const RawLeaf* s = &sent->nest.leaf;
    const RawLeaf* g = &got->nest.leaf;
    /* The tag must come back as 42 for the other fields to count as intact. */
    int others = got->nest.tag == ORDINARY_TAG;
    switch (c->kind) {
        case KIND_BOOL: sent_field.byte = s->flag; got_field.byte = g->flag; break;
        case KIND_ENUM: sent_field.byte = s->mode; got_field.byte = g->mode; break;
        case KIND_TEXT: sent_field.text = s->text; got_field.text = g->text; break;
        case KIND_DATA: sent_field.data = s->data; got_field.data = g->data; break;
        case KIND_NEST:
        case KIND_INTERFACE: break;
    }
    /* Each untouched field must arrive with its ordinary value: flag 1, mode 1, and text and data
       equal to "smoke". */
    if (c->kind != KIND_BOOL) others = others && g->flag == 1;
    if (c->kind != KIND_ENUM) others = others && g->mode == 1;
    if (c->kind != KIND_TEXT) others = others && holds_smoke(g->text.ptr, g->text.len);
    if (c->kind != KIND_DATA) others = others && holds_smoke(g->data.ptr, g->data.len);
    /* The bad field is judged into a separate buffer, then combined with any suffix, for example
       "shorter (5), other fields changed". */
    char field[160];
    judge_kind(c->kind, &sent_field, &got_field, field, sizeof field);
    put(out, cap, "%s%s", field, others ? "" : ", other fields changed");
}

void hostile_outcome(const Cell* c, const AbiError* err, const Value* sent, const Value* got, char* outcome,
                     size_t outcome_cap, char* message, size_t message_cap) {
    /* A non-Ok code wins. The outcome records the code and the message is escaped, so the value
       itself is not judged. */
    if (err->code != (uint32_t)AbiErrorCode_Ok) {
        put(outcome, outcome_cap, "refused %u", err->code);
        hostile_error_text(err, message, message_cap);
        return;
    }
    /* The message is empty when the call succeeded; hostile_observe prints "-" for it. */
    put(message, message_cap, "%s", "");
    hostile_judge(c, sent, got, outcome, outcome_cap);
}

/* ---- Texts ---- */

void hostile_escape(const uint8_t* p, size_t n, char* out, size_t cap) {
    /* Input is cut at TEXT_MAX / 4 − 16 bytes, and each byte may grow to four characters, which
       keeps the result within TEXT_MAX. */
    const size_t limit = TEXT_MAX / 4 - 16;
    size_t at = 0;
    if (cap == 0) return;
    /* The bound at + 5 < cap leaves room for a four-character escape plus the NUL. */
    for (size_t i = 0; i < n && i < limit && at + 5 < cap; ++i) {
        const uint8_t b = p[i];
        if (b >= 0x20 && b < 0x7f && b != '\\') out[at++] = (char)b;
        else at += (size_t)snprintf(out + at, cap - at, "\\x%02x", b);
    }
    out[at] = '\0';
    /* A cut text is followed by its full byte count, when room allows. */
    if (n > limit && at + 32 < cap) snprintf(out + at, cap - at, "... (%zu bytes)", n);
}

void hostile_error_text(const AbiError* err, char* out, size_t cap) {
    /* The null check comes first, so a null pointer with a length is described without ever being
       dereferenced. */
    if (err->message.ptr == NULL) {
        if (err->message.len != 0) put(out, cap, "(a null message of %zu bytes)", err->message.len);
        else put(out, cap, "%s", "");
        return;
    }
    hostile_escape(err->message.ptr, err->message.len, out, cap);
}

/* ---- The run's settings and its output ---- */

size_t hostile_first_cell(void) {
    /* HOSTILE_FROM is parsed as a decimal cell index. If it is unset or not numeric, the start is
       cell 0. */
    const char* from = getenv("HOSTILE_FROM");
    return from != NULL ? (size_t)strtoul(from, NULL, 10) : 0;
}

/* The cells that the expected table marks "not driven", read once:
 * "position\tshape\tvalue\toutcome" lines. */
const char* hostile_not_driven(const Cell* c) {
    /* Up to 64 lines of at most TEXT_MAX − 1 characters each are kept for the whole run. Returned
       pointers point into this static storage. */
    static char lines[64][TEXT_MAX];
    static size_t count = 0;
    static int read = 0;
    if (!read) {
        read = 1;
        const char* path = getenv("HOSTILE_NOT_DRIVEN");
        FILE* f = path != NULL && *path != '\0' ? fopen(path, "r") : NULL;
        /* An unset or empty HOSTILE_NOT_DRIVEN means nothing is marked, and the file is never
           retried. */
        while (f != NULL && count < 64 && fgets(lines[count], TEXT_MAX, f) != NULL) {
            lines[count][strcspn(lines[count], "\n")] = '\0';
            ++count;
        }
        if (f != NULL) fclose(f);
    }
    char key[128];
    hostile_cell_key(c, key, sizeof key);
    const size_t n = strlen(key);
    for (size_t i = 0; i < count; ++i) {
        /* A line matches only if the entire key is followed by a tab, so a key that is a prefix of
           another does not match. The rest of the line is returned. */
        if (strncmp(lines[i], key, n) == 0 && lines[i][n] == '\t') return lines[i] + n + 1;
    }
    return NULL;
}

static FILE* output(void) {
    static FILE* f = NULL;
    if (f == NULL) {
        const char* path = getenv("HOSTILE_OUT");
        /* HOSTILE_OUT is appended to, so several runs can share one file. Without it, output goes
           to stdout. The stream is opened once and reused. */
        f = path != NULL ? fopen(path, "a") : stdout;
        if (f == NULL) {
            perror("hostile peer: HOSTILE_OUT");
            abort();
        }
    }
    return f;
}

static const char* language(void) {
    const char* lang = getenv("HOSTILE_LANG");
    return lang != NULL ? lang : "?";
}

void hostile_observe(const Cell* c, const char* outcome, const char* message) {
    char key[128];
    hostile_cell_key(c, key, sizeof key);
    FILE* f = output();
    /* Each line has six tab-separated fields: language, the three key fields, outcome, and message
       or "-". The flush keeps earlier lines if a later cell crashes the process. */
    fprintf(f, "%s\t%s\t%s\t%s\n", language(), key, outcome, *message != '\0' ? message : "-");
    fflush(f);
}

void hostile_unexpected(const char* what) {
    FILE* f = output();
    /* The marker goes to the output file and also to stderr as a failure. */
    fprintf(f, "#unexpected\t%s\t%s\n", language(), what);
    fflush(f);
    fprintf(stderr, "FAILED: hostile peer (%s): %s\n", language(), what);
}

void hostile_ready(void) {
    FILE* f = output();
    /* This marker line signals that the peer has started producing results. */
    fprintf(f, "#ready\n");
    fflush(f);
}

/* ---- Call arenas ---- */

void hostile_arena_init(CallArena* arena, uint8_t* region, size_t len, const HostApi* host) {
    *arena = (CallArena){region, region + len, region, host, NULL};
}

/* The overflow blocks are kept but marked empty. Their used count starts past the block header. */
void hostile_arena_reset(CallArena* arena) {
    arena->cur = arena->base;
    /* Setting used to the header size leaves each block's header in place while its payload
       becomes free again. */
    for (ArenaOverflowBlock* b = arena->first_overflow; b != NULL; b = b->next) b->used = sizeof *b;
}

void hostile_arena_free(CallArena* arena) {
    /* `next` is read before each free, because the block holding it is released in the same step. */
    ArenaOverflowBlock* b = arena->first_overflow;
    while (b != NULL) {
        ArenaOverflowBlock* next = b->next;
        /* Each block goes back to the host allocator with the capacity and alignment it records. */
        arena->host->free(arena->host, (uint8_t*)b, b->capacity, _Alignof(ArenaOverflowBlock));
        b = next;
    }
    arena->first_overflow = NULL;
}

/* ---- Ids ---- */

static uint64_t fnv1a64(const char* text) {
    /* This is 64-bit FNV-1a: starting from the offset basis, XOR in each byte, then multiply by
       the FNV prime. */
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const unsigned char* p = (const unsigned char*)text; *p != '\0'; ++p) h = (h ^ *p) * 0x100000001b3ULL;
    return h;
}

/* The contract ids are hashes of these fixed names, so both sides derive the same id without
   exchanging it. */
uint64_t hostile_peer_contract_id(void) { return fnv1a64("guest_contract:hostile.peer@1"); }
uint64_t hostile_host_contract_id(void) { return fnv1a64("host_contract:host.hostile@1"); }
