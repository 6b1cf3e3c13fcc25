/* The runtime ABI's C declarations as the Lua stand-ins lay them out: read
 * by LuaJIT's ffi.cdef in quillmar_abi.lua and included by the C stand-in
 * runtime_stand_in.c, so both sides of the joined round trip share one
 * layout. Declarations only, no preprocessor lines, since ffi.cdef reads no
 * directives; the includer brings size_t and the fixed-width integers. */
typedef struct StringView { const char* ptr; size_t len; } StringView;
typedef struct Buffer { uint8_t* ptr; size_t len; size_t capacity; } Buffer;
typedef struct Version { uint32_t major; uint32_t minor; uint32_t patch; } Version;
typedef struct AbiError { uint32_t code; StringView message; } AbiError;

typedef enum DispatchType { DispatchType_Native = 0, DispatchType_VirtualMachine = 1 } DispatchType;

typedef struct ArenaOverflowBlock { struct ArenaOverflowBlock* next; size_t size; } ArenaOverflowBlock;
typedef struct CallArena { uint8_t* base; size_t capacity; size_t used; ArenaOverflowBlock* overflow; } CallArena;

typedef struct VmLoaderData { void* data; } VmLoaderData;
typedef struct GuestContractInstance { void* data; } GuestContractInstance;
typedef struct HostContractInstance { void* data; } HostContractInstance;
typedef uint64_t GuestContractHandle;

typedef void (*QuillmarVmCallFn)(VmLoaderData, GuestContractInstance, uint32_t, const void*, void*, CallArena*, AbiError*);
typedef struct QuillmarNativeDispatch { const void* const* functions; uint32_t function_count; } QuillmarNativeDispatch;
typedef struct QuillmarVmDispatch { QuillmarVmCallFn call; VmLoaderData loader_data; } QuillmarVmDispatch;
typedef struct QuillmarDispatch { QuillmarNativeDispatch native; QuillmarVmDispatch vm; } QuillmarDispatch;

typedef struct GuestContractInterface {
    uint64_t contract_id;
    Version contract_version;
    DispatchType dispatch_type;
    QuillmarDispatch dispatch;
} GuestContractInterface;

typedef struct HostContractInterface HostContractInterface;
struct HostContractInterface {
    uint64_t contract_id;
    Version contract_version;
    uint8_t singleton;
    DispatchType dispatch_type;
    void* runtime;
    void* user_data;
    void (*create_instance)(const HostContractInterface*, const void*, HostContractInstance*);
    void (*destroy_instance)(const HostContractInterface*, HostContractInstance);
    QuillmarDispatch dispatch;
};

typedef struct HostApi HostApi;
struct HostApi {
    const HostContractInterface* (*resolve_host_contract_interface)(const HostApi*, uint64_t, uint32_t);
    const HostContractInstance* (*get_host_contract)(const HostApi*, uint64_t, uint32_t);
    GuestContractHandle (*find_guest_contract)(const HostApi*, uint64_t, uint32_t);
    const GuestContractInterface* (*resolve_guest_contract)(const HostApi*, GuestContractHandle);
    void (*create_guest_instance)(const HostApi*, const GuestContractInterface*, const void*, GuestContractInstance*);
    void (*destroy_guest_instance)(const HostApi*, const GuestContractInterface*, const GuestContractInstance*);
    const uint64_t* (*revision_counter)(const HostApi*);
};
