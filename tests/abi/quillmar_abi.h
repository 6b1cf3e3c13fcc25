/* The runtime's C ABI as the generated bindings of every language meet it:
 * one declaration for the whole test tree. Every runtime stand-in under
 * tests/compile (C++, C#, Python ctypes, LuaJIT FFI, TypeScript, Rust) is
 * checked against this file by tests/abi/check_stand_ins.py: the same records,
 * the same members in the same order (spelled in that language's casing, so
 * C# writes `Cap` for `cap`), the same sizes and offsets. A stand-in may not
 * offer a member, a record or a looser signature that this file lacks.
 *
 * The layout is a 64-bit little-endian target's natural C layout; no record
 * carries a packing directive.
 *
 * Format kept regular on purpose: one member per line, records as
 * `typedef struct|union Name { ... } Name;`, so that the checker can read the
 * member lists without a C parser, and so that LuaJIT's ffi.cdef can take the
 * declarations once the preprocessor lines are dropped. */
#ifndef QUILLMAR_ABI_H
#define QUILLMAR_ABI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Error codes carried in AbiError.code. Ok, Generic, Panic,
 * FunctionNotAvailable and InvalidPointer have fixed numbers that generated
 * code writes as literals; NotFound, HostContractNotFound and
 * HostContractCallFailed are only ever named, so their numbers are this
 * file's choice (the free slots 2, 4 and 5). */
typedef enum AbiErrorCode {
    AbiErrorCode_Ok = 0,
    AbiErrorCode_Generic = 1,
    AbiErrorCode_NotFound = 2,
    AbiErrorCode_Panic = 3,
    AbiErrorCode_HostContractNotFound = 4,
    AbiErrorCode_HostContractCallFailed = 5,
    AbiErrorCode_FunctionNotAvailable = 6,
    AbiErrorCode_InvalidPointer = 8
} AbiErrorCode;

/* How an interface is called: through its native function table or through
 * the loader's virtual-machine entry point. */
typedef enum DispatchType {
    DispatchType_Native = 0,
    DispatchType_VirtualMachine = 1
} DispatchType;

typedef struct HostApi HostApi;
typedef struct GuestContractInterface GuestContractInterface;
typedef struct HostContractInterface HostContractInterface;

/* Borrowed UTF-8 text: pointer and byte length, no terminator. A null
 * pointer with length 0 is the empty text. */
typedef struct StringView {
    const uint8_t* ptr;
    size_t len;
} StringView;

/* Bytes lent for as long as their position says: the receiver reads len bytes
 * at ptr and nothing more. cap is whatever the writer put there (0, len or the
 * size of an allocation); it lends no room and no receiver uses it. */
typedef struct Buffer {
    uint8_t* ptr;
    size_t len;
    size_t cap;
} Buffer;

typedef struct Version {
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
} Version;

/* Written through the trailing `AbiError*` of every call; `message` is owned
 * by whoever wrote it (static text or runtime memory) and never freed by the
 * reader, who takes what it needs of it as the call returns: the writer may
 * reuse that memory for its next failure on the same thread. */
typedef struct AbiError {
    uint32_t code;
    StringView message;
} AbiError;

/* Loader-owned data handed to every virtual-machine call. */
typedef struct VmLoaderData {
    void* data;
} VmLoaderData;

/* A plug-in's instance of a guest contract, passed by value. */
typedef struct GuestContractInstance {
    void* data;
    uint64_t contract_id;
} GuestContractInstance;

/* A host's instance of a host contract, passed by value. */
typedef struct HostContractInstance {
    void* data;
} HostContractInstance;

/* Registry slot of a guest contract; stays the same across hot reloads, so a
 * caller keeps it to re-resolve. `index` is 0xFFFFFFFF when no provider is
 * loaded. Opaque to generated code beyond that test. */
typedef struct GuestContractHandle {
    uint32_t index;
} GuestContractHandle;

/* Header at the start of every overflow block of a call arena. */
typedef struct ArenaOverflowBlock {
    struct ArenaOverflowBlock* next;
    size_t used;
    size_t capacity;
} ArenaOverflowBlock;

/* Per-caller bump arena that receives variable-size results (StringView,
 * Buffer, records, enums) of calls dispatched to a virtual machine. [cur, end)
 * is the free part of the primary region that starts at base; requests that do
 * not fit go to overflow blocks allocated through host->alloc and chained from
 * first_overflow. A reset rewinds cur to base and every block's used to the
 * header size; only teardown frees the blocks, through host->free. */
typedef struct CallArena {
    uint8_t* cur;
    uint8_t* end;
    uint8_t* base;
    const HostApi* host;
    ArenaOverflowBlock* first_overflow;
} CallArena;

/* Entries of a native function table (the `functions` array), called with
 * the function's 0-based index:
 *   guest contract: void (*)(GuestContractInstance instance, const void* args,
 *                            void* out, AbiError* out_err)
 *   host contract:  void (*)(const void* instance_data, const void* args,
 *                            void* out, AbiError* out_err)
 * `args` is null without parameters, the value's address for one, and the
 * address of an argument record (the parameters as fields, in order) for two
 * or more; `out` addresses a slot of the return type, null without one. */
typedef struct NativeDispatch {
    uint32_t function_count;
    const void* const* functions;
} NativeDispatch;

/* The virtual-machine entry point: the same call as a native entry plus the
 * loader data, the function index and the arena that variable-size results
 * are allocated from (null when the caller passes none). */
typedef struct VmDispatch {
    void (*call)(VmLoaderData loader_data, GuestContractInstance instance, uint32_t function_id, const void* args, void* out, CallArena* arena, AbiError* out_err);
    VmLoaderData loader_data;
} VmDispatch;

/* Which member is live follows the interface's dispatch_type. */
typedef union DispatchMechanisms {
    NativeDispatch native;
    VmDispatch vm;
} DispatchMechanisms;

/* What a plug-in registers for each contract it implements. */
struct GuestContractInterface {
    uint64_t contract_id;
    Version contract_version;
    DispatchType dispatch_type;
    void (*create_instance)(VmLoaderData loader_data, const HostApi* host, const void* args, GuestContractInstance* out_instance);
    void (*destroy_instance)(VmLoaderData loader_data, const HostApi* host, GuestContractInstance instance);
    DispatchMechanisms dispatch;
};

/* What a host registers for each host contract it implements. */
struct HostContractInterface {
    uint64_t contract_id;
    Version contract_version;
    bool singleton;
    DispatchType dispatch_type;
    void* runtime;
    void* user_data;
    void (*create_instance)(const HostContractInterface* self, const void* args, HostContractInstance* out_instance);
    void (*destroy_instance)(const HostContractInterface* self, HostContractInstance instance);
    DispatchMechanisms dispatch;
};

/* The function pointer types of the members above under the names that the
 * C++ bindings use for them. */
typedef void (*VmDispatch_call_fn)(VmLoaderData loader_data, GuestContractInstance instance, uint32_t function_id, const void* args, void* out, CallArena* arena, AbiError* out_err);
typedef void (*HostContractInterface_create_instance_fn)(const HostContractInterface* self, const void* args, HostContractInstance* out_instance);
typedef void (*HostContractInterface_destroy_instance_fn)(const HostContractInterface* self, HostContractInstance instance);

/* One registration of a bundle's quillmar_init. */
typedef struct PluginDescriptor {
    StringView name;
    StringView contract_name;
    Version version;
} PluginDescriptor;

/* Handed to a bundle's entry point
 *   AbiError quillmar_init(const HostApi* host, const BundleInitContext* ctx);
 * Generated code only passes it on, so its members are the runtime's own. */
typedef struct BundleInitContext BundleInitContext;

/* The runtime's function table, the first argument of every entry. */
struct HostApi {
    uint8_t* (*alloc)(const HostApi* host, size_t size, size_t align);
    void (*free)(const HostApi* host, uint8_t* ptr, size_t size, size_t align);
    void (*log)(const HostApi* host, uint32_t level, StringView scope, StringView message);
    const uint64_t* (*revision_counter)(const HostApi* host);
    GuestContractHandle (*find_guest_contract)(const HostApi* host, uint64_t contract_id, uint32_t min_major);
    const GuestContractInterface* (*resolve_guest_contract)(const HostApi* host, GuestContractHandle handle);
    void (*create_guest_instance)(const HostApi* host, const GuestContractInterface* interface, const void* args, GuestContractInstance* out_instance);
    void (*destroy_guest_instance)(const HostApi* host, const GuestContractInterface* interface, GuestContractInstance instance);
    void (*register_guest_contract)(const HostApi* host, const PluginDescriptor* descriptor, const GuestContractInterface* interface, AbiError* out_err);
    const HostContractInterface* (*resolve_host_contract_interface)(const HostApi* host, uint64_t contract_id, uint32_t min_version);
    HostContractInstance (*get_host_contract)(const HostApi* host, uint64_t contract_id, uint32_t min_version);
};

#endif
