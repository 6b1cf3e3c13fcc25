// host/host_callers.rs: one caller type per plug-in contract. A caller
// resolves the contract's interface through the host record, owns one
// instance, re-resolves after a reload or unload (detected through the
// registry revision counter), and offers one typed method per function.
#include <string>

#include "generators/rust/rust_common.hpp"
#include "generators/rust/rust_host.hpp"
#include "ir/naming.hpp"

namespace quill {

// Unlike the peer file, the host prelude imports CallArena and defines CALL_ARENA_BUF_LEN
// unconditionally, whether or not any contract needs an arena.
void write_rust_host_callers_prelude(std::string& out) {
    rust_line(out, R"(use quillmar_abi::AbiErrorCode;
use quillmar_abi::AbiError;
use quillmar_abi::GuestContractInterface;
use quillmar_abi::HostApi;
use quillmar_abi::DispatchType;
use quillmar_abi::StringView;)");
    // Caller parameters and results may be Buffer values; without this
    // import such a file would not compile.
    rust_line(out, "use quillmar_abi::Buffer;");
    // ContractError here is the type named by error_type in write_rust_caller_method. Renaming it
    // requires changing both places.
    rust_line(out, R"(use quillmar_abi::GuestContractHandle;
use quillmar_abi::GuestContractInstance;
use quillmar_abi::CallArena;
use super::types::*;

/// Size of each caller's inline call-arena buffer.
///
/// Variable-size VM return values (strings, buffers) are bump-allocated
/// from this buffer; outputs larger than it spill into host-allocated
/// overflow blocks that the arena frees on the next reset.
const CALL_ARENA_BUF_LEN: usize = 512;

/// Host-side error type for contract calls.
#[derive(Debug)]
pub struct ContractError {
    /// ABI error code (non-zero).
    pub code: AbiErrorCode,
    /// Human-readable error message (may be empty).
    pub message: String,
}

impl ContractError {
    /// Create a new error with the given code.
    pub fn new(code: AbiErrorCode) -> Self {
        Self { code, message: String::new() }
    }
}
)");
}

// Emits one host caller type: doc, struct, an impl with new, reset, revalidate and one method per
// function, then Drop.
void write_rust_host_caller(std::string& out, const IrContract& contract, const RustEnumChecks& checks) {
    // Unlike the peer type, the caller type name is the contract type name with no suffix. The
    // same string is also the prefix for its call methods.
    const std::string p = contract_type_name(contract.name);
    // Passed to the struct, construction-end and drop writers, so all three agree on whether this
    // contract uses an arena.
    const bool arena = rust_contract_needs_arena(contract);

    rust_linef(out, "/// Host caller for contract `{}` (id=0x{:016X})", contract.name, contract.id);
    rust_line(out, R"(///
/// RAII wrapper that manages instance lifecycle:
/// - `new()`: calls `create_instance` on the resolved interface
/// - `drop()`: calls `destroy_instance` to clean up
/// - dispatch: passes `instance` to all method calls)");
    // These fields carry the same names as the peer struct's, and the emitted new, reset and
    // revalidate bodies reach them through `self.`.
    write_rust_cached_caller_struct(out, p, R"(    /// Resolved interface pointer from the registry.
    interface: *const GuestContractInterface,
    /// Instance handle created by `create_instance`.
    instance: GuestContractInstance,
    /// Host interface pointer (needed for create/destroy_instance).
    host: *const HostApi,
    /// Contract handle, retained so the cache can re-resolve after a hot-reload
    /// (which swaps a new interface into the same slot) or report a gone contract.
    handle: GuestContractHandle,
    /// Pointer to the runtime's registry revision counter, fetched once via
    /// `HostApi.revision_counter`. Polled directly before each dispatch (one
    /// atomic load, no call into the runtime); null when there is no runtime.
    revision_ptr: *const u64,
    /// Revision value read when the interface was resolved. Compared before each
    /// dispatch against the live counter to detect a reload/unload and re-resolve,
    /// so the cached interface pointer never dangles.
    cached_revision: u64,)", arena);
    // The impl stays open through the method loop below and is closed before Drop is written.
    rust_linef(out, "impl {} {{", p);
    // new receives an existing handle rather than calling find_guest_contract. With a null host,
    // revision_ptr becomes null, and then `host.as_ref()?` in the resolve block makes new return
    // None.
    rust_line(out, R"(    /// Create a new instance wrapper for this contract.
    /// Calls `create_instance` on the resolved interface.
    ///
    /// # Arguments
    /// - `handle`: Contract handle from `find_guest_contract`
    /// - `host`: Host interface pointer
    ///
    /// # Returns
    /// - `Some(Self)` if interface found and instance created
    /// - `None` if interface not found or `create_instance` failed
    ///
    /// # Safety
    /// `host` must be null or point at the runtime's live `HostApi`, and that
    /// `HostApi` must stay valid for as long as the returned caller exists: the
    /// caller keeps the pointer and calls through it in every method and in `drop`.
    pub unsafe fn new(handle: GuestContractHandle, host: *const HostApi) -> Option<Self> {
        // Fetch the registry revision counter ONCE, then read its current value, so
        // every later call can detect a reload/unload with a direct atomic load (no
        // call back into the runtime) and re-resolve before dispatching. Read before
        // the interface is resolved, so that a reload during this construction is
        // detected too.
        // SAFETY: as_ref() guards null, and revision_counter is an ABI fn ptr safe to call.
        let revision_ptr: *const u64 = unsafe {
            match host.as_ref() {
                Some(host_api) => (host_api.revision_counter)(host),
                None => core::ptr::null(),
            }
        };)");
    // Placed between fetching revision_ptr and resolving the interface. This gives the
    // revision-before-interface order that revalidate also relies on.
    write_rust_cached_caller_revision_read(out);
    // Two separate unsafe blocks reborrow host with `as_ref()?`; the second cannot fail after the
    // first succeeded because host is unchanged.
    rust_line(out, R"(        // Resolve the interface from the handle via HostApi method
        // SAFETY: host is reborrowed via as_ref() (returns None if null); resolve_guest_contract
        // is an ABI function pointer safe to call with a valid host and any handle.
        let interface: *const GuestContractInterface = unsafe {
            let iface: &HostApi = host.as_ref()?;
            (iface.resolve_guest_contract)(host, handle)
        };
        if interface.is_null() {
            return None;
        }
        // Create instance via host-mediated lifecycle so the runtime tracks it.
        // A null `instance.data` is valid: stateless contracts return a null
        // handle from `create_instance` and use it as an opaque dispatch token.
        let mut instance: GuestContractInstance = GuestContractInstance::null();
        // SAFETY: host is reborrowed via as_ref() (returns None if null); create_guest_instance
        // is an ABI function pointer that writes the new instance through the out-param.
        unsafe {
            let host_api: &HostApi = host.as_ref()?;
            (host_api.create_guest_instance)(host, interface, core::ptr::null(), &mut instance);
        };)");
    // Receives the caller name and the same arena flag as the struct writer, so the emitted
    // construction and struct agree.
    write_rust_cached_caller_construct_end(out, p, arena);
    // The first fragment continues a doc sentence that the helper starts, and the second is a
    // standalone doc line.
    write_rust_cached_caller_revision_check(out, R"(    /// load, no call into the runtime. Returns the cached value (i.e. "unchanged")
    /// when there is no counter (null host/runtime), so the staleness check is then
    /// a no-op.)",
                                            "    /// Check if this caller holds a resolved contract interface.");
    // In reset, a changed revision hands off to revalidate before any destroy. With a cached value
    // of 5 and a live value of 6, the old instance is abandoned and not destroyed. When the
    // revision matches, it destroys only a non-null instance.data, then creates a fresh instance
    // on the same interface.
    rust_line(out, R"(    /// Destroy current instance and create a new one.
    /// Useful for recovering from plugin errors.
    pub fn reset(&mut self) {
        // Route create/destroy through the host so the runtime's live-instance
        // accounting stays accurate. If the host pointer is null there is no
        // runtime to mediate the lifecycle, so leave the instance untouched.
        // SAFETY: self.host is the stored host pointer; as_ref() returns None when it is null.
        let host_api: &HostApi = match unsafe { self.host.as_ref() } {
            Some(api) => api,
            None => return,
        };
        // If the registry changed under us, the cached interface/instance are stale
        // (a reload/unload reclaimed their backing). revalidate() abandons the dead
        // instance and builds a fresh one on the current interface — exactly the
        // fresh instance reset() promises — so defer to it and skip the unsafe destroy.
        if self.live_revision() != self.cached_revision {
            self.revalidate();
            return;
        }
        if !self.instance.data.is_null() {
            // SAFETY: instance was created by create_guest_instance on this interface and is
            // valid; destroy_guest_instance is an ABI function pointer safe to call with them.
            unsafe {
                (host_api.destroy_guest_instance)(self.host, self.interface, self.instance);
            }
        }
        let mut new_instance: GuestContractInstance = GuestContractInstance::null();
        // SAFETY: interface is valid for this wrapper; create_guest_instance writes the new
        // instance through the out-param.
        unsafe {
            (host_api.create_guest_instance)(self.host, self.interface, core::ptr::null(), &mut new_instance);
        };
        self.instance = new_instance;
    }

    /// Re-resolve the cached interface after the registry changed under us.
    ///
    /// Invoked automatically when a dispatch observes a revision change. A
    /// hot-reload swapped a new interface into the same slot, so the retained
    /// handle still resolves — to the new interface; an unload vacated the slot,
    /// so it resolves to null and `false` is returned (the contract is gone).
    ///
    /// The old instance is ABANDONED, never destroyed: after a reload its
    /// interface — and the guest-side state that interface created — is already
    /// epoch-reclaimed, so calling the dead interface's `destroy_instance` would
    /// be undefined behaviour. The runtime reclaims the old instance's backing as
    /// part of the reload, then a fresh instance is created on the new interface.
    fn revalidate(&mut self) -> bool {
        // SAFETY: self.host is the stored host pointer; as_ref() returns None when it is null.
        let host_api: &HostApi = match unsafe { self.host.as_ref() } {
            Some(api) => api,
            None => return false,
        };
        // The revision before the interface: a reload after this read moves it again,
        // so the next call re-resolves once more rather than keep a dead instance.
        let cached_revision: u64 = self.live_revision();
        // SAFETY: resolve_guest_contract is an ABI fn ptr safe to call with a valid host and handle.
        let interface: *const GuestContractInterface =
            unsafe { (host_api.resolve_guest_contract)(self.host, self.handle) };
        if interface.is_null() {
            return false;
        }
        let mut instance: GuestContractInstance = GuestContractInstance::null();
        // SAFETY: interface is freshly resolved and valid; create_guest_instance writes the new instance.
        unsafe {
            (host_api.create_guest_instance)(self.host, interface, core::ptr::null(), &mut instance);
        }
        self.interface = interface;
        self.instance = instance;
        self.cached_revision = cached_revision;
        true
    }
)");
    // One typed method per contract function, in declaration order.
    for (const IrFunction& f : contract.functions) {
        // Names come from the HostCallerMember naming kind, which differs from the
        // PeerCallerMember kind used for peers.
        write_rust_caller_method(
            out, f, p,
            rust_method_name(contract.functions, f.name, RustName::HostCallerMember), checks);
    }
    rust_line(out, "}");
    rust_line(out, "");
    // Passes an empty guard comment, where the peer Drop passes a line about skipping stateless
    // contracts.
    write_rust_cached_caller_drop(
        out, p, arena,
        {.lead_comment = R"(        // Destroy instance via host-mediated lifecycle so the runtime drops it
        // from its live-instance accounting. A null host pointer means there is
        // no runtime to mediate the lifecycle, so skip the destroy.
        // SAFETY: self.host is the stored host pointer; as_ref() returns None when it is null.)",
         .guard_comment = "",
         .destroy_comment = R"(            // SAFETY: instance was created by create_guest_instance and is valid.
            // The interface pointer is stored for the lifetime of this wrapper.)"});
}

// Shared by the host caller loop. When method_name is empty, it falls back to the function's own
// name.
void write_rust_caller_method(std::string& out, const IrFunction& f, std::string_view caller_type,
                              std::string_view method_name, const RustEnumChecks& checks) {
    // f.index is documented as function_id; index 0 gives `(function_id=0)`.
    rust_linef(out, "    /// Call `{}` (function_id={})", f.name, f.index);
    // reset_arena_at_call_start is false here but true for peer calls. Apart from the error type
    // and comment, it is the one option that differs between the two caller kinds.
    write_rust_cached_call_method(
        out, f, caller_type,
        {.error_type = "ContractError",
         .staleness_comment =
             R"(        // Cheap per-call staleness check: read the registry revision directly through
        // the cached pointer (one atomic load, no call into the runtime). While it
        // matches the value cached when this caller resolved, the interface pointer is
        // current and we dispatch directly; on any change (hot-reload or unload) we
        // re-resolve first, so the cached pointer is never used once it dangles.)",
         .reset_arena_at_call_start = false},
        method_name.empty() ? std::string_view(f.name) : method_name, checks);
}

}  // namespace quill
