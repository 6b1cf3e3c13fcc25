// The C++ face of tests/abi/quillmar_abi.h for the cross-language runs: the
// records under the names the generated C++ code writes (scoped enums,
// function-pointer type names), each checked at compile time against the C
// declaration for size, alignment and the offset of every member, so that a
// C++ side and the C runtime stand-in cannot disagree. It must not offer a
// member that the C header lacks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmar_c {
extern "C" {
#include "../../quillmar_abi.h"
}
}  // namespace quillmar_c

struct HostApi;
struct HostContractInterface;
struct GuestContractInterface;
struct BundleInitContext;

// A byte range given by a start pointer and a length; like every record here, its size, alignment
// and member offsets are pinned to quillmar_c::StringView by the assertions below.
struct StringView {
    const uint8_t* ptr;
    size_t len;
};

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

// code is a plain uint32_t rather than AbiErrorCode, which keeps the layout identical to the C
// record, so comparing it with an enumerator needs a static_cast.
struct AbiError {
    uint32_t code;
    StringView message;
};

// Each enumerator takes its value from the C constant of the same name, so the two sets of values
// cannot drift apart; the uint32_t base gives it the width of AbiError::code.
enum class AbiErrorCode : uint32_t {
    Ok = quillmar_c::AbiErrorCode_Ok,
    Generic = quillmar_c::AbiErrorCode_Generic,
    NotFound = quillmar_c::AbiErrorCode_NotFound,
    Panic = quillmar_c::AbiErrorCode_Panic,
    HostContractNotFound = quillmar_c::AbiErrorCode_HostContractNotFound,
    HostContractCallFailed = quillmar_c::AbiErrorCode_HostContractCallFailed,
    FunctionNotAvailable = quillmar_c::AbiErrorCode_FunctionNotAvailable,
    InvalidPointer = quillmar_c::AbiErrorCode_InvalidPointer,
};

// Only the size of this enum is asserted (last assertion below), since it is not a record with
// members.
enum class DispatchType : uint32_t {
    Native = quillmar_c::DispatchType_Native,
    VirtualMachine = quillmar_c::DispatchType_VirtualMachine,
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

// Blocks form a singly linked chain through next, with used counted against capacity.
struct ArenaOverflowBlock {
    ArenaOverflowBlock* next;
    size_t used;
    size_t capacity;
};

// first_overflow heads the ArenaOverflowBlock chain; host is why HostApi is declared ahead of its
// definition.
struct CallArena {
    uint8_t* cur;
    uint8_t* end;
    uint8_t* base;
    const HostApi* host;
    ArenaOverflowBlock* first_overflow;
};

using VmDispatch_call_fn = void (*)(VmLoaderData loader_data, GuestContractInstance instance, uint32_t function_id,
                                    const void* args, void* out, CallArena* arena, AbiError* out_err);

// functions points to function_count untyped entries; a caller casts an entry to the right
// function type before calling it.
struct NativeDispatch {
    uint32_t function_count;
    const void* const* functions;
};

// loader_data has the type of the first parameter of call.
struct VmDispatch {
    VmDispatch_call_fn call;
    VmLoaderData loader_data;
};

// The union has no tag of its own; dispatch_type sits beside it in both interfaces. Only its size
// and alignment are asserted, since every member of a union starts at offset zero.
union DispatchMechanisms {
    NativeDispatch native;
    VmDispatch vm;
};

using GuestContractInterface_create_instance_fn = void (*)(VmLoaderData loader_data, const HostApi* host,
                                                           const void* args, GuestContractInstance* out_instance);
using GuestContractInterface_destroy_instance_fn = void (*)(VmLoaderData loader_data, const HostApi* host,
                                                            GuestContractInstance instance);

// Its create and destroy functions receive a VmLoaderData, while those of HostContractInterface
// receive the interface itself as self.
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

// singleton is a C++ bool matched against the C header's bool, and the assertions below confirm it
// occupies the same offset and does not shift dispatch_type or the pointers after it.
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

// Each of the eleven functions takes the HostApi it was reached through as its first argument, so
// one table of pointers can serve several hosts. free is given the size and alignment along with
// the pointer.
struct HostApi {
    uint8_t* (*alloc)(const HostApi* host, size_t size, size_t align);
    void (*free)(const HostApi* host, uint8_t* ptr, size_t size, size_t align);
    void (*log)(const HostApi* host, uint32_t level, StringView scope, StringView message);
    const uint64_t* (*revision_counter)(const HostApi* host);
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

// Every record against its C declaration: size, alignment, member offsets.
#define QUILLMAR_SAME_RECORD(T) \
    static_assert(sizeof(T) == sizeof(quillmar_c::T) && alignof(T) == alignof(quillmar_c::T), #T)
// offsetof on these standard-layout records gives the byte position of a member, and the message
// names record and member, so a mismatch points straight at the field that moved.
#define QUILLMAR_SAME_MEMBER(T, m) static_assert(offsetof(T, m) == offsetof(quillmar_c::T, m), #T "." #m)
// An assertion that fails stops compilation of any C++ side that includes this header, before a
// mismatched layout can reach the runtime.
QUILLMAR_SAME_RECORD(StringView);
QUILLMAR_SAME_MEMBER(StringView, ptr);
QUILLMAR_SAME_MEMBER(StringView, len);
QUILLMAR_SAME_RECORD(Buffer);
QUILLMAR_SAME_MEMBER(Buffer, ptr);
QUILLMAR_SAME_MEMBER(Buffer, len);
QUILLMAR_SAME_MEMBER(Buffer, cap);
QUILLMAR_SAME_RECORD(Version);
QUILLMAR_SAME_MEMBER(Version, major);
QUILLMAR_SAME_MEMBER(Version, minor);
QUILLMAR_SAME_MEMBER(Version, patch);
QUILLMAR_SAME_RECORD(AbiError);
QUILLMAR_SAME_MEMBER(AbiError, code);
QUILLMAR_SAME_MEMBER(AbiError, message);
// Single-member records get only the record check: with size and alignment equal, their one member
// already lies at offset zero on both sides.
QUILLMAR_SAME_RECORD(VmLoaderData);
QUILLMAR_SAME_RECORD(GuestContractInstance);
QUILLMAR_SAME_MEMBER(GuestContractInstance, data);
QUILLMAR_SAME_MEMBER(GuestContractInstance, contract_id);
QUILLMAR_SAME_RECORD(HostContractInstance);
QUILLMAR_SAME_RECORD(GuestContractHandle);
QUILLMAR_SAME_RECORD(ArenaOverflowBlock);
QUILLMAR_SAME_MEMBER(ArenaOverflowBlock, next);
QUILLMAR_SAME_MEMBER(ArenaOverflowBlock, used);
QUILLMAR_SAME_MEMBER(ArenaOverflowBlock, capacity);
QUILLMAR_SAME_RECORD(CallArena);
QUILLMAR_SAME_MEMBER(CallArena, cur);
QUILLMAR_SAME_MEMBER(CallArena, end);
QUILLMAR_SAME_MEMBER(CallArena, base);
QUILLMAR_SAME_MEMBER(CallArena, host);
QUILLMAR_SAME_MEMBER(CallArena, first_overflow);
QUILLMAR_SAME_RECORD(NativeDispatch);
QUILLMAR_SAME_MEMBER(NativeDispatch, function_count);
QUILLMAR_SAME_MEMBER(NativeDispatch, functions);
QUILLMAR_SAME_RECORD(VmDispatch);
QUILLMAR_SAME_MEMBER(VmDispatch, call);
QUILLMAR_SAME_MEMBER(VmDispatch, loader_data);
// Equal size here covers the larger of NativeDispatch and VmDispatch, whose own layouts are
// checked just above.
QUILLMAR_SAME_RECORD(DispatchMechanisms);
QUILLMAR_SAME_RECORD(GuestContractInterface);
QUILLMAR_SAME_MEMBER(GuestContractInterface, contract_id);
QUILLMAR_SAME_MEMBER(GuestContractInterface, contract_version);
QUILLMAR_SAME_MEMBER(GuestContractInterface, dispatch_type);
QUILLMAR_SAME_MEMBER(GuestContractInterface, create_instance);
QUILLMAR_SAME_MEMBER(GuestContractInterface, destroy_instance);
QUILLMAR_SAME_MEMBER(GuestContractInterface, dispatch);
QUILLMAR_SAME_RECORD(HostContractInterface);
QUILLMAR_SAME_MEMBER(HostContractInterface, contract_id);
QUILLMAR_SAME_MEMBER(HostContractInterface, contract_version);
QUILLMAR_SAME_MEMBER(HostContractInterface, singleton);
QUILLMAR_SAME_MEMBER(HostContractInterface, dispatch_type);
QUILLMAR_SAME_MEMBER(HostContractInterface, runtime);
QUILLMAR_SAME_MEMBER(HostContractInterface, user_data);
QUILLMAR_SAME_MEMBER(HostContractInterface, create_instance);
QUILLMAR_SAME_MEMBER(HostContractInterface, destroy_instance);
QUILLMAR_SAME_MEMBER(HostContractInterface, dispatch);
QUILLMAR_SAME_RECORD(PluginDescriptor);
QUILLMAR_SAME_MEMBER(PluginDescriptor, name);
QUILLMAR_SAME_MEMBER(PluginDescriptor, contract_name);
QUILLMAR_SAME_MEMBER(PluginDescriptor, version);
// Checking all eleven offsets also catches a function pointer placed in a different order from the
// C table, which size alone would miss.
QUILLMAR_SAME_RECORD(HostApi);
QUILLMAR_SAME_MEMBER(HostApi, alloc);
QUILLMAR_SAME_MEMBER(HostApi, free);
QUILLMAR_SAME_MEMBER(HostApi, log);
QUILLMAR_SAME_MEMBER(HostApi, revision_counter);
QUILLMAR_SAME_MEMBER(HostApi, find_guest_contract);
QUILLMAR_SAME_MEMBER(HostApi, resolve_guest_contract);
QUILLMAR_SAME_MEMBER(HostApi, create_guest_instance);
QUILLMAR_SAME_MEMBER(HostApi, destroy_guest_instance);
QUILLMAR_SAME_MEMBER(HostApi, register_guest_contract);
QUILLMAR_SAME_MEMBER(HostApi, resolve_host_contract_interface);
QUILLMAR_SAME_MEMBER(HostApi, get_host_contract);
// Enums used as members are already covered by the member offsets; this separately confirms that
// the scoped enum has the width of the C type.
static_assert(sizeof(DispatchType) == sizeof(quillmar_c::DispatchType), "DispatchType");
#undef QUILLMAR_SAME_RECORD
#undef QUILLMAR_SAME_MEMBER
