// The body of guest/peer_callers.rs: one caller type per plug-in contract
// that the bundle depends on. It resolves the peer's interface through
// HostApi, caches it with the registry revision, re-resolves after a reload
// and calls the peer directly through the cached interface.
#include <fmt/format.h>

#include "generators/rust/rust_common.hpp"
#include "generators/rust/rust_guest.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// Writes the resolve and revalidate methods of one peer type. The Rust it emits reads the revision
// counter first, then finds and resolves the peer, then creates an instance through the host. Both
// methods depend on the field names that write_peer declares.
void write_resolution(std::string& out, const Ir& ir, const IrContract& c, std::string_view peer, bool arena) {
    // A null host makes resolve return None at the `as_ref()?` before revision_counter is called.
    // So every later step in the emitted body can assume a non-null HostApi reference.
    rust_line(out, R"(    /// Discover and resolve the peer contract through the host.
    ///
    /// `host` is the per-instance context handed to the author factory
    /// (`quillmar_create_<plugin>`) — no process-wide host storage exists.
    ///
    /// Returns `None` if the host context is null, the contract is not found,
    /// or the resolved interface pointer is null.
    pub fn resolve(host: quillmar_guest::HostContext) -> Option<Self> {
        let host: *const HostApi = host.as_ptr();
        // SAFETY: host is checked for null via as_ref() which returns None on null.
        let iface_api: &HostApi = unsafe { host.as_ref()? };
        // Fetch the registry revision counter ONCE, then read its current value, so
        // every later call can detect a reload/unload with a direct atomic load (no
        // call back into the runtime) and re-resolve before dispatching. Read before
        // the peer is resolved, so that a reload during the resolution is detected too.
        // SAFETY: iface_api is the reborrowed non-null HostApi; revision_counter is an
        // ABI function pointer safe to call with a valid host.
        let revision_ptr: *const u64 = unsafe { (iface_api.revision_counter)(host) };)");
    // Emitted after revision_ptr is bound and before find_guest_contract. This keeps the order the
    // surrounding comment requires: the revision is read before the peer is resolved, so a reload
    // during resolution leaves an older cached value.
    write_rust_cached_caller_revision_read(out);
    // Opens an `unsafe {` block that the raw string written after the call expression closes with
    // `};`. The three pieces must stay in this order.
    rust_line(out, R"(        // SAFETY: iface_api is the reborrowed non-null HostApi; find_guest_contract is an
        // ABI function pointer safe to call with a valid host (returns a zero handle if absent).
        let handle: GuestContractHandle = unsafe {)");
    // Prints the contract id as sixteen upper-case hex digits with a `_u64` suffix, so an id of
    // 0x1A2B becomes `0x0000000000001A2B_u64`. The second argument is dependency_min_major's
    // result for this id, printed with `_u32`.
    rust_linef(out, "            (iface_api.find_guest_contract)(host, 0x{:016X}_u64, {}_u32)", c.id,
               dependency_min_major(ir, c.id));
    // A null interface returns None before any instance exists, so nothing has to be destroyed on
    // that path.
    rust_line(out, R"(        };
        // SAFETY: handle is the value returned by find_guest_contract; resolve_guest_contract
        // is safe to call with any handle (returns null for stale/invalid handles).
        let interface: *const GuestContractInterface = unsafe {
            (iface_api.resolve_guest_contract)(host, handle)
        };
        if interface.is_null() {
            return None;
        }
        // A null instance.data is valid: stateless contracts return a null
        // handle from create_instance and use it as an opaque dispatch token.
        // Route creation through the host so the runtime tracks the instance.
        let mut instance: GuestContractInstance = GuestContractInstance::null();
        // SAFETY: interface is non-null (checked above) and points to a valid
        // GuestContractInterface produced by resolve_guest_contract.
        unsafe {
            (iface_api.create_guest_instance)(host, interface, core::ptr::null(), &mut instance);
        };)");
    // Gets the same peer name and arena flag that write_peer passes to the struct and drop
    // writers. One value therefore decides the arena parts of all three.
    write_rust_cached_caller_construct_end(out, peer, arena);
    // The first fragment starts mid-sentence ("load, ..."), so the helper must write the opening
    // of that doc sentence before it. The second fragment is a complete doc line on its own.
    write_rust_cached_caller_revision_check(out, R"(    /// load, no call into the runtime. Returns the cached value ("unchanged") when
    /// there is no counter (null host/runtime), making the check a no-op.)",
                                            "    /// Returns `true` if this peer holds a resolved (non-null) interface.");
    // No reset method is emitted for peers here, so after construction only revalidate replaces
    // the cached interface and instance. It returns false and leaves every field unchanged when
    // the host is null or the handle now resolves to null.
    rust_line(out, R"(    /// Re-resolve the cached peer interface after the registry changed under us.
    ///
    /// Invoked automatically when a dispatch observes a revision change. A
    /// hot-reload swapped a new interface into the same slot, so the retained
    /// handle still resolves — to the new interface; an unload vacated the slot,
    /// so it resolves to null and `false` is returned (the peer is gone).
    ///
    /// The old instance is ABANDONED, never destroyed: after a reload its
    /// interface — and the guest-side state it created — is already epoch-reclaimed,
    /// so calling the dead interface's `destroy_instance` would be undefined
    /// behaviour. The runtime reclaims the old instance's backing as part of the
    /// reload, then a fresh instance is created on the new interface.
    fn revalidate(&mut self) -> bool {
        // SAFETY: self.host is the stored host pointer; as_ref() returns None when it is null.
        let iface_api: &HostApi = match unsafe { self.host.as_ref() } {
            Some(api) => api,
            None => return false,
        };
        // The revision before the interface: a reload after this read moves it again,
        // so the next call re-resolves once more rather than keep a dead instance.
        let cached_revision: u64 = self.live_revision();
        // SAFETY: resolve_guest_contract is an ABI fn ptr safe to call with a valid host and handle.
        let interface: *const GuestContractInterface =
            unsafe { (iface_api.resolve_guest_contract)(self.host, self.handle) };
        if interface.is_null() {
            return false;
        }
        let mut instance: GuestContractInstance = GuestContractInstance::null();
        // SAFETY: interface is freshly resolved and valid; create_guest_instance writes the new instance.
        unsafe {
            (iface_api.create_guest_instance)(self.host, interface, core::ptr::null(), &mut instance);
        }
        self.instance = instance;
        self.interface = interface;
        self.cached_revision = cached_revision;
        true
    }
)");
}

// Writes one peer call method. It adds only a doc line, and the shared cached-call writer produces
// the body.
void write_peer_method(std::string& out, const IrFunction& f, std::string_view pack_prefix,
                  std::string_view method_name, const RustEnumChecks& checks) {
    // f.index is what the doc shows as function_id; a function with index 3 is documented as
    // `(function_id=3)`.
    rust_linef(out, "    /// Call peer function `{}` (function_id={}) via direct cached-interface dispatch.", f.name,
               f.index);
    // error_type must name the PeerCallError struct that write_rust_guest_peer_callers emits.
    // Apart from the error type and comment text, reset_arena_at_call_start is the option that
    // differs from the host caller: true here, false there.
    write_rust_cached_call_method(
        out, f, pack_prefix,
        {.error_type = "PeerCallError",
         .staleness_comment =
             R"(        // Cheap per-call staleness check: read the registry revision directly through
        // the cached pointer (one atomic load, no call into the runtime). On any change
        // (hot-reload or unload of the peer) we re-resolve first, so the cached interface
        // and instance are never used once they dangle.)",
         .reset_arena_at_call_start = true},
        method_name, checks);
}

// Supplies only the comment text for the Drop impl; the peer name and arena flag choose the rest.
void write_drop(std::string& out, std::string_view peer, bool arena) {
    // The peer version passes a guard comment about null instance.data, where the host caller
    // passes an empty one.
    write_rust_cached_caller_drop(
        out, peer, arena,
        {.lead_comment = R"(        // Route destruction through the host so the runtime drops the instance from
        // its live-instance accounting. A null host pointer means there is no
        // runtime to mediate the lifecycle, so skip the destroy.
        // SAFETY: self.host is the stored host pointer; as_ref() returns None when it is
        // null, so the borrow only occurs for a valid HostApi.)",
         .guard_comment = "        // We guard on instance.data to skip the call for stateless (null-data) contracts.",
         .destroy_comment = R"(            // SAFETY: instance was created by create_guest_instance on the resolved interface.
            // The interface pointer is stored for the lifetime of this wrapper and is valid.)"});
}

// Emits one complete peer type: doc, struct, an impl with resolve, revalidate and one method per
// function, then Drop.
void write_peer(std::string& out, const Ir& ir, const IrContract& c) {
    // The type name doubles as the prefix given to each call method, so parameter and result names
    // come from the contract type name.
    const std::string pack_prefix = contract_type_name(c.name);
    // If contract_type_name returns "Logger", the emitted type is "LoggerPeer".
    const std::string peer = pack_prefix + "Peer";
    // Computed once per contract and passed to the struct, construction-end and drop writers, so
    // all three see the same answer.
    const bool arena = rust_contract_needs_arena(c);
    // The id is printed with `{:016X}`, so the doc always shows sixteen upper-case hex digits.
    rust_linef(out, "/// Peer caller for guest contract `{}` (id=0x{:016X})", c.name, c.id);
    rust_line(out, R"(///
/// Dispatches directly through the cached peer interface — the same near-bare-metal
/// path as the host→guest caller (no per-call registry resolve, no epoch pin).
/// The declared dependency keeps the
/// peer alive (its unload is refused while we are loaded); a hot-reload is caught by
/// the cached revision counter, which re-resolves before the next dispatch.)");
    // These field names are the ones the emitted resolve and revalidate bodies use through
    // `self.`, so renaming a field here requires the same edit in those raw strings.
    write_rust_cached_caller_struct(out, peer, R"(    /// Resolved interface pointer for the peer contract.
    interface: *const GuestContractInterface,
    /// Instance handle created from the peer interface.
    /// A null `instance.data` is valid for stateless contracts.
    instance: GuestContractInstance,
    /// Host interface pointer used to resolve the peer and for instance lifecycle
    /// (create/destroy) — NOT for dispatch, which goes straight through `interface`.
    host: *const HostApi,
    /// Peer contract handle, retained so the cache can re-resolve after a hot-reload
    /// (which swaps a new interface into the same slot) or report a gone contract.
    handle: GuestContractHandle,
    /// Pointer to the runtime's registry revision counter, fetched once via
    /// `HostApi.revision_counter`. Polled directly before each dispatch (one
    /// atomic load, no call into the runtime); null when there is no runtime.
    revision_ptr: *const u64,
    /// Revision value read when the peer was resolved. Compared before each dispatch
    /// against the live counter to detect a reload/unload and re-resolve, so the cached
    /// interface pointer and instance never dangle.
    cached_revision: u64,)", arena);
    // The impl block stays open across write_resolution and the method loop, and the closing brace
    // below ends it.
    rust_linef(out, "impl {} {{", peer);
    write_resolution(out, ir, c, peer, arena);
    // Built once from the whole IR and shared by every method of this contract.
    const RustEnumChecks checks(ir);
    // One call method per contract function, in the order c.functions holds them.
    for (const IrFunction& f : c.functions) {
        // rust_method_name receives the full function list along with the name, using the
        // PeerCallerMember naming kind.
        write_peer_method(out, f, pack_prefix,
                     rust_method_name(c.functions, f.name, RustName::PeerCallerMember), checks);
    }
    rust_line(out, "}");
    rust_line(out, "");
    // Drop is written after the inherent impl closes because it is a separate `impl Drop` block.
    write_drop(out, peer, arena);
}

}  // namespace

// Writes the whole peer callers body: imports, the optional arena constant, PeerCallError, then
// one type per peer contract.
void write_rust_guest_peer_callers(std::string& out, const Ir& ir) {
    const std::vector<const IrContract*> peers = peer_contracts(ir);
    bool arena = false;
    // Becomes true if any peer needs an arena. With three peers where only one does, the CallArena
    // import and the constant are still written once for the file.
    for (const IrContract* c : peers) arena = arena || rust_contract_needs_arena(*c);
    // Buffer is named by the parameters and results of peer methods.
    rust_line(out, R"(use quillmar_abi::HostApi;
use quillmar_abi::GuestContractHandle;
use quillmar_abi::GuestContractInterface;
use quillmar_abi::GuestContractInstance;
use quillmar_abi::StringView;
use quillmar_abi::Buffer;
use quillmar_abi::AbiError;
use quillmar_abi::AbiErrorCode;
use quillmar_abi::DispatchType;)");
    // Imported only when some peer uses it, so files without arena use carry no unused import.
    if (arena) rust_line(out, "use quillmar_abi::CallArena;");
    rust_line(out, "use super::types::*;");
    rust_line(out, "");
    // CALL_ARENA_BUF_LEN is file-level and shared by every peer type in the file that uses an
    // arena.
    if (arena) {
        rust_line(out, "const CALL_ARENA_BUF_LEN: usize = 512;");
        rust_line(out, "");
    }
    // Emitted even when the peer list is empty, so a bundle with no peers still gets the error
    // type and imports.
    rust_line(out, R"(/// Error returned from peer guest contract calls.
#[derive(Debug)]
pub struct PeerCallError {
    /// ABI error code (non-zero).
    pub code: AbiErrorCode,
    /// Human-readable error message (may be empty).
    pub message: String,
}

impl PeerCallError {
    /// Create a new error with the given code and no message.
    pub fn new(code: AbiErrorCode) -> Self {
        Self { code, message: String::new() }
    }
}
)");
    // Written after the imports and PeerCallError, which the emitted peer methods refer to.
    for (const IrContract* c : peers) write_peer(out, ir, *c);
}

}  // namespace quill
