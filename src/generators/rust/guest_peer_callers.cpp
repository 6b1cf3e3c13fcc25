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

void write_resolution(std::string& out, const Ir& ir, const IrContract& c, std::string_view peer, bool arena) {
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
        // SAFETY: iface_api is the reborrowed non-null HostApi; find_guest_contract is an
        // ABI function pointer safe to call with a valid host (returns a zero handle if absent).
        let handle: GuestContractHandle = unsafe {)");
    rust_linef(out, "            (iface_api.find_guest_contract)(host, 0x{:016X}_u64, {}_u32)", c.id,
               dependency_min_major(ir, c.id));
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
        };
        // Fetch the registry revision counter ONCE, then read its current value, so
        // every later call can detect a reload/unload with a direct atomic load (no
        // call back into the runtime) and re-resolve before dispatching.
        // SAFETY: iface_api is the reborrowed non-null HostApi; revision_counter is an
        // ABI function pointer safe to call with a valid host.
        let revision_ptr: *const u64 = unsafe { (iface_api.revision_counter)(host) };
        let cached_revision: u64 = if revision_ptr.is_null() {
            0
        } else {
            // SAFETY: revision_ptr was returned by revision_counter and points to the
            // runtime's revision counter (an AtomicU64), valid for the runtime's lifetime.
            unsafe {
                (*(revision_ptr as *const core::sync::atomic::AtomicU64))
                    .load(core::sync::atomic::Ordering::Acquire)
            }
        };)");
    if (arena) {
        rust_line(out, R"(        // Box the backing buffer first so the arena's interior pointers refer
        // to a stable heap address that survives moving the caller value.
        let mut arena_buf: Box<[u8; CALL_ARENA_BUF_LEN]> = Box::new([0u8; CALL_ARENA_BUF_LEN]);
        let arena: CallArena = CallArena::new(arena_buf.as_mut_slice(), host);)");
        rust_linef(out,
                   "        Some({} {{ interface, instance, host, handle, revision_ptr, cached_revision, arena_buf, arena }})",
                   peer);
    } else {
        rust_linef(out, "        Some({} {{ interface, instance, host, handle, revision_ptr, cached_revision }})", peer);
    }
    rust_line(out, R"(    }

    /// Read the registry revision through the cached pointer — one aligned atomic
    /// load, no call into the runtime. Returns the cached value ("unchanged") when
    /// there is no counter (null host/runtime), making the check a no-op.
    #[inline]
    fn live_revision(&self) -> u64 {
        if self.revision_ptr.is_null() {
            return self.cached_revision;
        }
        // SAFETY: revision_ptr was returned by HostApi.revision_counter and points to
        // the runtime's revision counter — an AtomicU64 whose address is stable for the
        // runtime's lifetime, i.e. for as long as this caller can dispatch.
        unsafe {
            (*(self.revision_ptr as *const core::sync::atomic::AtomicU64))
                .load(core::sync::atomic::Ordering::Acquire)
        }
    }

    /// Returns `true` if this peer holds a resolved (non-null) interface.
    pub fn is_valid(&self) -> bool {
        !self.interface.is_null()
    }

    /// Re-resolve the cached peer interface after the registry changed under us.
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
        self.cached_revision = self.live_revision();
        true
    }
)");
}

void write_method(std::string& out, const IrFunction& f, std::string_view pack_prefix) {
    const bool variable = returns_variable_size(f);
    const std::string ret = f.ret ? rust_abi_type(*f.ret) : "()";
    rust_linef(out, "    /// Call peer function `{}` (function_id={}) via direct cached-interface dispatch.", f.name,
               f.index);
    rust_line(out, "    #[allow(clippy::absurd_extreme_comparisons)]");
    if (variable) {
        rust_line(out, "    /// Returns a value borrowing this caller's arena; it stays valid until");
        rust_line(out, "    /// the next arena-backed call on this caller.");
    }
    rust_linef(out, "    pub fn {}(&mut self{}) -> Result<{}, PeerCallError> {{", f.name, rust_caller_params(f), ret);
    rust_line(out, R"(        // Cheap per-call staleness check: read the registry revision directly through
        // the cached pointer (one atomic load, no call into the runtime). On any change
        // (hot-reload or unload of the peer) we re-resolve first, so the cached interface
        // and instance are never used once they dangle.
        if self.live_revision() != self.cached_revision && !self.revalidate() {
            return Err(PeerCallError::new(AbiErrorCode::NotFound));
        })");
    if (variable) {
        rust_line(out, "        // Reset the arena at call start: frees the previous call's overflow");
        rust_line(out, "        // blocks and rewinds the primary region, invalidating prior views.");
        rust_line(out, "        self.arena.reset();");
    }
    write_rust_args_ptr(out, f, pack_prefix);
    write_rust_out_slot(out, f.ret);
    rust_linef(out, "        // SAFETY: args_ptr points to a valid {} and out_ptr to a valid {}.",
               rust_args_type_name(f, pack_prefix), ret);
    rust_line(out, "        // Enforced by the generated caller contract.");
    rust_line(out, f.ret ? "        let out_ptr: *mut () = out_val.as_mut_ptr() as *mut ();"
                         : "        let out_ptr: *mut () = core::ptr::null_mut();");
    write_rust_dispatch(out, f.index, variable);
    rust_line(out, R"(        if err.code != AbiErrorCode::Ok as u32 {
            let message: String = if err.message.ptr.is_null() || err.message.len == 0 {
                String::new()
            } else {
                // SAFETY: err.message.ptr is valid for err.message.len bytes and points to UTF-8 data.
                // The message is owned by the producer (static or runtime-owned); the
                // receiver must NEVER free it. We only copy it into an owned String.
                let s: String = unsafe {
                    let slice: &[u8] = core::slice::from_raw_parts(err.message.ptr, err.message.len);
                    core::str::from_utf8_unchecked(slice).to_owned()
                };
                s
            };
            return Err(PeerCallError { code: AbiErrorCode::from_u32(err.code), message });
        })");
    if (f.ret) {
        write_rust_out_read(out, f.ret);
        rust_line(out, "        Ok(out_val)");
    } else {
        rust_line(out, "        Ok(())");
    }
    rust_line(out, "    }");
    rust_line(out, "");
}

void write_drop(std::string& out, std::string_view peer, bool arena) {
    rust_linef(out, "impl Drop for {} {{", peer);
    rust_line(out, "    fn drop(&mut self) {");
    if (arena) {
        rust_line(out, "        // Free any overflow blocks the arena still holds before dropping.");
        rust_line(out, "        self.arena.reset();");
    }
    rust_line(out, R"(        // Route destruction through the host so the runtime drops the instance from
        // its live-instance accounting. A null host pointer means there is no
        // runtime to mediate the lifecycle, so skip the destroy.
        // SAFETY: self.host is the stored host pointer; as_ref() returns None when it is
        // null, so the borrow only occurs for a valid HostApi.
        let host_api: &HostApi = match unsafe { self.host.as_ref() } {
            Some(api) => api,
            None => return,
        };
        // If the registry changed since we resolved, the cached interface and instance
        // are stale — a reload/unload reclaimed their backing — so calling the dead
        // interface's destroy would be UB; the reload/unload already reclaimed the
        // instance, so skip the destroy entirely.
        if self.live_revision() != self.cached_revision {
            return;
        }
        // We guard on instance.data to skip the call for stateless (null-data) contracts.
        if !self.instance.data.is_null() {
            // SAFETY: instance was created by create_guest_instance on the resolved interface.
            // The interface pointer is stored for the lifetime of this wrapper and is valid.
            unsafe {
                (host_api.destroy_guest_instance)(self.host, self.interface, self.instance);
            }
        }
    }
}
)");
}

void write_peer(std::string& out, const Ir& ir, const IrContract& c) {
    const std::string pack_prefix = contract_type_name(c.name);
    const std::string peer = pack_prefix + "Peer";
    const bool arena = rust_contract_needs_arena(c);
    rust_linef(out, "/// Peer caller for guest contract `{}` (id=0x{:016X})", c.name, c.id);
    rust_line(out, R"(///
/// Dispatches directly through the cached peer interface — the same near-bare-metal
/// path as the host→guest caller (no per-call registry resolve, no epoch pin).
/// The declared dependency keeps the
/// peer alive (its unload is refused while we are loaded); a hot-reload is caught by
/// the cached revision counter, which re-resolves before the next dispatch.)");
    if (arena) {
        rust_line(out, R"(///
/// # Call-arena lifetime
///
/// Methods returning variable-size values (`StringView`, `Buffer`, or structs
/// that may embed one) take `&mut self` and reset this caller's arena at the
/// start of the call. Any view returned by such a method borrows arena memory
/// and is valid only until the next arena-backed call on the same caller.)");
    }
    rust_linef(out, "pub struct {} {{", peer);
    rust_line(out, R"(    /// Resolved interface pointer for the peer contract.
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
    cached_revision: u64,)");
    if (arena) {
        rust_line(out, R"(    /// Stable-address backing buffer for the per-call arena. Boxed so the
    /// arena's interior pointers stay valid when the caller is moved.
    arena_buf: Box<[u8; CALL_ARENA_BUF_LEN]>,
    /// Per-call bump arena over `arena_buf`, reset at each arena-backed call.
    arena: CallArena,)");
    }
    rust_line(out, "}");
    rust_line(out, "");
    rust_linef(out, "impl {} {{", peer);
    write_resolution(out, ir, c, peer, arena);
    for (const IrFunction& f : c.functions) write_method(out, f, pack_prefix);
    rust_line(out, "}");
    rust_line(out, "");
    write_drop(out, peer, arena);
}

}  // namespace

void write_rust_guest_peer_callers(std::string& out, const Ir& ir) {
    const std::vector<const IrContract*> peers = peer_contracts(ir);
    bool arena = false;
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
    if (arena) rust_line(out, "use quillmar_abi::CallArena;");
    rust_line(out, "use super::types::*;");
    rust_line(out, "");
    if (arena) {
        rust_line(out, "const CALL_ARENA_BUF_LEN: usize = 512;");
        rust_line(out, "");
    }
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
    for (const IrContract* c : peers) write_peer(out, ir, *c);
}

}  // namespace quill
