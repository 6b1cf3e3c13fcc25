// Stand-in for the runtime's C++ ABI header "quillmar/abi.hpp": the records of
// tests/abi/quillmar_abi.h in C++ spelling (the enums scoped, so that
// generated code writes DispatchType::Native), member for member and laid out
// alike; tests/abi/check_stand_ins.py holds the two together. Nothing beyond
// the header: generated code that names anything else fails to compile here.
#pragma once

#include <cstddef>
#include <cstdint>

// Declares the records and function tables that a host and its plug-ins pass to each other. A
// contract interface carries an id, a version and a DispatchType, and that tag says which member
// of its DispatchMechanisms union is live: a native table of function addresses, or one VM call
// that takes the function index as an argument. HostApi is the host's table of services, and each
// entry gets the HostApi itself as its first argument. Failures come back through an AbiError
// out-parameter.
struct HostApi;
struct HostContractInterface;
struct GuestContractInterface;

// AbiError::code carries these values as a plain uint32_t, and quillmar::check_abi_error throws
// for any code other than Ok.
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

// Text travels with its length and is not NUL-terminated. quillmar::to_string_view turns a null
// ptr into an empty view whatever len holds.
struct StringView {
    const uint8_t* ptr;
    size_t len;
};

// len counts the bytes in use, and cap counts what ptr has room for. The smoke values build
// {kBytes, 3, 3}.
struct Buffer {
    uint8_t* ptr;
    size_t len;
    size_t cap;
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
    uint32_t index;
};

// Overflow blocks form a singly linked list through next, which starts at
// CallArena::first_overflow.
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

// functions points to function_count untyped addresses. In the Lua fakes, entry n is
// fake_native_n, which takes an instance, args, out and err.
struct NativeDispatch {
    uint32_t function_count;
    const void* const* functions;
};

struct VmDispatch {
    void (*call)(VmLoaderData loader_data, GuestContractInstance instance, uint32_t function_id, const void* args,
                 void* out, CallArena* arena, AbiError* out_err);
    VmLoaderData loader_data;
};

// Only the member named by the owner's dispatch_type holds meaningful data.
union DispatchMechanisms {
    NativeDispatch native;
    VmDispatch vm;
};

struct GuestContractInterface {
    uint64_t contract_id;
    Version contract_version;
    DispatchType dispatch_type;
    void (*create_instance)(VmLoaderData loader_data, const HostApi* host, const void* args,
                            GuestContractInstance* out_instance);
    void (*destroy_instance)(VmLoaderData loader_data, const HostApi* host, GuestContractInstance instance);
    DispatchMechanisms dispatch;
};

// create_instance and destroy_instance receive the interface itself, so they can reach runtime and
// user_data.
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

using VmDispatch_call_fn = decltype(VmDispatch::call);
using HostContractInterface_create_instance_fn = decltype(HostContractInterface::create_instance);
using HostContractInterface_destroy_instance_fn = decltype(HostContractInterface::destroy_instance);

struct PluginDescriptor {
    StringView name;
    StringView contract_name;
    Version version;
};

// The runtime's own record: generated code only passes a pointer to it on.
struct BundleInitContext;

struct HostApi {
    uint8_t* (*alloc)(const HostApi* host, size_t size, size_t align);
    void (*free)(const HostApi* host, uint8_t* ptr, size_t size, size_t align);
    void (*log)(const HostApi* host, uint32_t level, StringView scope, StringView message);
    const uint64_t* (*revision_counter)(const HostApi* host);
    // A handle from find_guest_contract is passed to resolve_guest_contract to get the interface
    // it indexes.
    GuestContractHandle (*find_guest_contract)(const HostApi* host, uint64_t contract_id, uint32_t min_major);
    const GuestContractInterface* (*resolve_guest_contract)(const HostApi* host, GuestContractHandle handle);
    void (*create_guest_instance)(const HostApi* host, const GuestContractInterface* interface, const void* args,
                                  GuestContractInstance* out_instance);
    void (*destroy_guest_instance)(const HostApi* host, const GuestContractInterface* interface,
                                   GuestContractInstance instance);
    void (*register_guest_contract)(const HostApi* host, const PluginDescriptor* descriptor,
                                    const GuestContractInterface* interface, AbiError* out_err);
    const HostContractInterface* (*resolve_host_contract_interface)(const HostApi* host, uint64_t contract_id,
                                                                    uint32_t min_version);
    HostContractInstance (*get_host_contract)(const HostApi* host, uint64_t contract_id, uint32_t min_version);
};
