// Stand-in for the runtime's C++ ABI header, just enough for the generated
// bindings to compile: the records, enums, function-pointer types and HostApi
// members that the generated code names. Layouts and values are this stand-in's
// own choice.
#pragma once

#include <cstddef>
#include <cstdint>

struct HostApi;
struct HostContractInterface;
struct GuestContractInterface;

struct StringView {
    const uint8_t* ptr;
    size_t len;
};

struct Buffer {
    uint8_t* ptr;
    size_t len;
    size_t capacity;
};

struct Version {
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
};

struct AbiError {
    uint32_t code;
    StringView message;
};

enum class AbiErrorCode : uint32_t {
    Ok = 0,
    Generic = 1,
    NotFound = 2,
    Panic = 3,
    HostContractNotFound = 4,
    HostContractCallFailed = 5,
    FunctionNotAvailable = 6,
    InvalidPointer = 8,
};

enum class DispatchType : uint32_t { Native = 0, VirtualMachine = 1 };

struct VmLoaderData {
    void* data;
};

struct GuestContractInstance {
    void* data;
    uint64_t contract_id;
};

struct HostContractInstance {
    void* data;
};

struct GuestContractHandle {
    uint64_t value;
};

struct ArenaOverflowBlock {
    ArenaOverflowBlock* next;
    size_t used;
    size_t capacity;
};

struct CallArena {
    uint8_t* cur;
    uint8_t* end;
    uint8_t* base;
    const HostApi* host;
    ArenaOverflowBlock* first_overflow;
};

using VmDispatch_call_fn = void (*)(VmLoaderData loader_data, GuestContractInstance instance, uint32_t function_id,
                                    const void* args, void* out, CallArena* arena, AbiError* out_err);

struct NativeDispatch {
    uint32_t function_count;
    void* const* functions;
};

struct VmDispatch {
    VmDispatch_call_fn call;
    VmLoaderData loader_data;
};

union DispatchMechanisms {
    NativeDispatch native;
    VmDispatch vm;
};

using GuestContractInterface_create_instance_fn = void (*)(VmLoaderData loader_data, const HostApi* host,
                                                           const void* args, GuestContractInstance* out_instance);
using GuestContractInterface_destroy_instance_fn = void (*)(VmLoaderData loader_data, const HostApi* host,
                                                            GuestContractInstance instance);

struct GuestContractInterface {
    uint64_t contract_id;
    Version contract_version;
    DispatchType dispatch_type;
    GuestContractInterface_create_instance_fn create_instance;
    GuestContractInterface_destroy_instance_fn destroy_instance;
    DispatchMechanisms dispatch;
};

using HostContractInterface_create_instance_fn = void (*)(const HostContractInterface* self, const void* args,
                                                          HostContractInstance* out_instance);
using HostContractInterface_destroy_instance_fn = void (*)(const HostContractInterface* self,
                                                           HostContractInstance instance);

struct HostContractInterface {
    uint64_t contract_id;
    Version contract_version;
    bool singleton;
    DispatchType dispatch_type;
    void* runtime;
    void* user_data;
    HostContractInterface_create_instance_fn create_instance;
    HostContractInterface_destroy_instance_fn destroy_instance;
    DispatchMechanisms dispatch;
};

struct PluginDescriptor {
    StringView name;
    StringView contract_name;
    Version version;
};

struct BundleInitContext {
    void* reserved;
};

struct HostApi {
    void* context;
    uint8_t* (*alloc)(const HostApi* host, size_t size, size_t align);
    void (*free)(const HostApi* host, uint8_t* ptr, size_t size, size_t align);
    void (*log)(const HostApi* host, uint32_t level, StringView scope, StringView message);
    const uint64_t* (*revision_counter)(const HostApi* host);
    const GuestContractInterface* (*resolve_guest_contract)(const HostApi* host, GuestContractHandle handle);
    void (*create_guest_instance)(const HostApi* host, const GuestContractInterface* iface, const void* args,
                                  GuestContractInstance* out_instance);
    void (*destroy_guest_instance)(const HostApi* host, const GuestContractInterface* iface,
                                   GuestContractInstance instance);
    GuestContractHandle (*find_guest_contract)(const HostApi* host, uint64_t contract_id, uint32_t min_major);
    HostContractInstance (*get_host_contract)(const HostApi* host, uint64_t contract_id, uint32_t min_version);
    const HostContractInterface* (*resolve_host_contract_interface)(const HostApi* host, uint64_t contract_id,
                                                                    uint32_t min_version);
    void (*register_guest_contract)(const HostApi* host, const PluginDescriptor* descriptor,
                                    const GuestContractInterface* iface, AbiError* out_err);
};
