// The cached-interface caller type. A host caller (host side, calling a
// plug-in contract) and a peer caller (guest side, calling another plug-in
// contract) are the same machine: both cache a resolved interface and one
// instance, poll the registry revision counter before each call, re-resolve
// after a reload and dispatch directly through the cached interface. Only
// their names, error type and the wording of some comments differ, so those
// arrive as parameters and the rest is written here once.
#include <string>

#include "generators/rust/rust_common.hpp"
#include "ir/naming.hpp"

namespace quill {

// Emits the caller struct with the caller-supplied field text, followed, when arena is set, by the
// two arena fields; the constructor end written by write_rust_cached_caller_construct_end must be
// given the same arena flag.
void write_rust_cached_caller_struct(std::string& out, std::string_view type_name, std::string_view fields,
                                     bool arena) {
    if (arena) {
        rust_line(out, R"(///
/// # Call-arena lifetime
///
/// Methods returning variable-size values (`StringView`, `Buffer`, or structs
/// that may embed one) take `&mut self` and reset this caller's arena at the
/// start of the call. A result that comes through a virtual machine is a view
/// into that arena, valid only until the next arena-backed call on the same
/// caller; a native result points at what the plug-in keeps.)");
    }
    rust_linef(out, "pub struct {} {{", type_name);
    // fields must declare interface, instance, host, handle, revision_ptr and cached_revision, the
    // names the constructor end, the call methods and Drop use.
    rust_line(out, fields);
    if (arena) {
        rust_line(out, R"(    /// Stable-address backing buffer for the per-call arena. Boxed so the
    /// arena's interior pointers stay valid when the caller is moved.
    arena_buf: Box<[u8; CALL_ARENA_BUF_LEN]>,
    /// Per-call bump arena over `arena_buf`, reset at each arena-backed call.
    arena: CallArena,)");
    }
    rust_line(out, "}");
    rust_line(out, "");
}

// Emits a let that takes the revision seen at construction; a null counter pointer reads as 0. The
// generated code expects a local revision_ptr in scope.
void write_rust_cached_caller_revision_read(std::string& out) {
    rust_line(out, R"(        let cached_revision: u64 = if revision_ptr.is_null() {
            0
        } else {
            // SAFETY: revision_ptr was returned by revision_counter and points to the
            // runtime's revision counter (an AtomicU64), valid for the runtime's lifetime.
            unsafe {
                (*(revision_ptr as *const core::sync::atomic::AtomicU64))
                    .load(core::sync::atomic::Ordering::Acquire)
            }
        };)");
}

// Closes the constructor by returning the filled struct; with arena set it first builds the arena
// so both arena fields are in scope for the literal.
void write_rust_cached_caller_construct_end(std::string& out, std::string_view type_name, bool arena) {
    if (arena) {
        // CallArena::new takes its slice from arena_buf before arena_buf moves into the struct;
        // moving the Box moves only its pointer, so the slice the arena holds still addresses the
        // same heap bytes.
        rust_line(out, R"(        // Box the backing buffer first so the arena's interior pointers refer
        // to a stable heap address that survives moving the caller value.
        let mut arena_buf: Box<[u8; CALL_ARENA_BUF_LEN]> = Box::new([0u8; CALL_ARENA_BUF_LEN]);
        let arena: CallArena = CallArena::new(arena_buf.as_mut_slice(), host);)");
        rust_linef(out,
                   "        Some({} {{ interface, instance, host, handle, revision_ptr, cached_revision, arena_buf, arena }})",
                   type_name);
    } else {
        rust_linef(out, "        Some({} {{ interface, instance, host, handle, revision_ptr, cached_revision }})",
                   type_name);
    }
    rust_line(out, "    }");
    rust_line(out, "");
}

// Emits the revision reader and is_valid; both doc strings are written verbatim, and
// live_revision_doc must continue the sentence the line above starts.
void write_rust_cached_caller_revision_check(std::string& out, std::string_view live_revision_doc,
                                             std::string_view is_valid_doc) {
    rust_line(out, "    /// Read the registry revision through the cached pointer — one aligned atomic");
    rust_line(out, live_revision_doc);
    // A null counter makes live_revision return cached_revision, so the staleness test in each
    // call never fires and the caller never revalidates. With a counter, any change since
    // resolution, say cached 3 and live 4, marks the cache stale.
    rust_line(out, R"(    #[inline]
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
)");
    rust_line(out, is_valid_doc);
    rust_line(out, R"(    pub fn is_valid(&self) -> bool {
        !self.interface.is_null()
    }
)");
}

// Emits one dispatch method per contract function. The steps run in a fixed order: check
// staleness, reset the arena, build the arguments and out slot, check the dispatch type, dispatch
// by f.index, then turn a failure code into the error type or check and read the result.
void write_rust_cached_call_method(std::string& out, const IrFunction& f, std::string_view pack_prefix,
                                   const RustCachedCallText& text, std::string_view method_name,
                                   const RustEnumChecks& checks) {
    const bool variable = returns_variable_size(f);
    const std::string ret = f.ret ? rust_abi_type(*f.ret) : "()";
    rust_line(out, "    #[allow(clippy::absurd_extreme_comparisons)]");
    // A native plug-in hands back a view of its own memory; only the virtual
    // machine path allocates the result in this caller's arena.
    if (checks.returns_view(f)) {
        rust_line(out, "    /// Through a virtual machine the result borrows this caller's arena and");
        rust_line(out, "    /// stays valid until the next arena-backed call on this caller; natively");
        rust_line(out, "    /// it points at what the plug-in keeps.");
    }
    // The callee reads through every view and pointer it is given; a safe
    // method would let safe code hand it a made-up one.
    const bool pointers = checks.passes_pointers(f);
    if (pointers) {
        rust_line(out, R"(    ///
    /// # Safety
    /// Every `StringView` and `Buffer` argument, also inside a record, must point at
    /// `len` readable bytes (a `StringView` at UTF-8 text) that stay valid and unchanged
    /// until the call returns; a raw pointer argument must be one the contract's
    /// implementation may use as it documents.)");
    }
    // The method is unsafe only when the function passes views or pointers; it takes &mut self in
    // every case, not only for arena-backed results.
    rust_linef(out, "    pub {}fn {}(&mut self{}) -> Result<{}, {}> {{", pointers ? "unsafe " : "", method_name,
               rust_caller_params(f), ret, text.error_type);
    rust_line(out, text.staleness_comment);
    // revalidate runs only when the revision changed; if it fails the call returns NotFound
    // without dispatching, so a stale interface is not called.
    rust_line(out, "        if self.live_revision() != self.cached_revision && !self.revalidate() {");
    rust_linef(out, "            return Err({}::new(AbiErrorCode::NotFound));", text.error_type);
    rust_line(out, "        }");
    // The reset is emitted only for variable-size results, and only when the caller's text asks
    // for it.
    if (variable && text.reset_arena_at_call_start) {
        rust_line(out, "        // Reset the arena at call start: frees the previous call's overflow");
        rust_line(out, "        // blocks and rewinds the primary region, invalidating prior views.");
        rust_line(out, "        self.arena.reset();");
    }
    write_rust_args_ptr(out, f, pack_prefix);
    write_rust_out_slot(out, f.ret);
    rust_linef(out, "        // SAFETY: args_ptr points to a valid {} and out_ptr to a valid {}.",
               rust_args_type_name(f, pack_prefix), ret);
    rust_line(out, "        // Enforced by the generated caller contract.");
    // With no return type the callee gets a null out pointer, since there is no slot to fill.
    rust_line(out, f.ret ? "        let out_ptr: *mut () = out_val.as_mut_ptr() as *mut ();"
                         : "        let out_ptr: *mut () = core::ptr::null_mut();");
    write_rust_dispatch_type_check(out, f, text.error_type);
    write_rust_dispatch(out, f.index, variable);
    // A non-Ok code ends the call with an owned copy of the message, so the error outlives
    // whatever buffer the callee pointed at.
    rust_line(out, R"(        if err.code != AbiErrorCode::Ok as u32 {
            // A message without bytes to read (a null pointer, or more than a Rust slice
            // holds) reads as empty; the code still says what failed.
            let message: String = if err.message.ptr.is_null()
                || err.message.len == 0
                || err.message.len > isize::MAX as usize
            {
                String::new()
            } else {
                // SAFETY: err.message.ptr is valid for err.message.len bytes per the ABI contract.
                // The message is owned by the producer (static or runtime-owned); the
                // receiver must NEVER free it. We only copy it into an owned String, with
                // U+FFFD in place of each sequence that is not UTF-8, so the text survives.
                let s: String = unsafe {
                    let slice: &[u8] = core::slice::from_raw_parts(err.message.ptr, err.message.len);
                    String::from_utf8_lossy(slice).into_owned()
                };
                s
            };)");
    rust_linef(out, "            return Err({} {{ code: AbiErrorCode::from_u32(err.code), message }});",
               text.error_type);
    rust_line(out, "        }");
    // On success the result check runs before the out slot is read; checks.needed tells the read
    // whether the return type needed such a check.
    if (f.ret) {
        write_rust_result_enum_check(out, f, checks, text.error_type);
        write_rust_out_read(out, f.ret, checks.needed(*f.ret));
        rust_line(out, "        Ok(out_val)");
    } else {
        rust_line(out, "        Ok(())");
    }
    rust_line(out, "    }");
    rust_line(out, "");
}

// Emits Drop, which destroys the cached instance only when the host API pointer is non-null, the
// registry revision is unchanged and the instance data is non-null.
void write_rust_cached_caller_drop(std::string& out, std::string_view type_name, bool arena,
                                   const RustCachedDropText& text) {
    rust_linef(out, "impl Drop for {} {{", type_name);
    rust_line(out, "    fn drop(&mut self) {");
    // Resetting first releases overflow blocks even when one of the early returns below skips the
    // destroy.
    if (arena) {
        rust_line(out, "        // Free any overflow blocks the arena still holds before dropping.");
        rust_line(out, "        self.arena.reset();");
    }
    rust_line(out, text.lead_comment);
    rust_line(out, R"(        let host_api: &HostApi = match unsafe { self.host.as_ref() } {
            Some(api) => api,
            None => return,
        };
        // If the registry changed since we resolved, the cached interface and instance
        // are stale — a reload/unload reclaimed their backing — so calling the dead
        // interface's destroy would be UB; the reload/unload already reclaimed the
        // instance, so skip the destroy entirely.
        if self.live_revision() != self.cached_revision {
            return;
        })");
    // The guard comment is optional; an empty one writes no line.
    if (!text.guard_comment.empty()) rust_line(out, text.guard_comment);
    rust_line(out, "        if !self.instance.data.is_null() {");
    rust_line(out, text.destroy_comment);
    rust_line(out, R"(            unsafe {
                (host_api.destroy_guest_instance)(self.host, self.interface, self.instance);
            }
        }
    }
}
)");
}

}  // namespace quill
