// The body of guest/host_contract_callers.rs: one caller type per host
// contract that finds the host's implementation through HostApi, marshals the
// arguments, dispatches natively or through the VM call, turns a failure into
// HostContractError and hands back results, borrowing variable-size ones from
// the caller's call arena.
#include <fmt/format.h>

#include "generators/rust/rust_common.hpp"
#include "generators/rust/rust_guest.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// True when at least one host contract needs an arena. It decides whether the file imports
// CallArena and defines CALL_ARENA_BUF_LEN, which only arena-backed callers use.
bool file_needs_arena(const Ir& ir) {
    for (const IrHostContract& h : ir.host_contracts) {
        if (rust_contract_needs_arena(h)) return true;
    }
    return false;
}

// The method declares `interface` before it reads its parameters, so a
// parameter of that name is renamed; `host_ctx`, which string arguments once
// needed, stays renamed too, so that names in existing output do not move.
std::string param_local(const IrFunction& f, const IrParam& p) {
    return rust_local_name(f.params, p.name, RustName::GuestHostCallerLocal);
}

// A byte-buffer argument is lent to the host as a Buffer over the vector, so
// the parameter is bound `mut` for the `as_mut_ptr` that builds it.
std::string host_caller_params(const IrFunction& f) {
    std::string text;
    for (const IrParam& p : f.params) {
        if (p.ty.is(SpecialType::Buffer)) {
            text += fmt::format(", mut {}: {}", param_local(f, p), rust_owned_type(p.ty));
        } else {
            text += fmt::format(", {}: {}", param_local(f, p), rust_owned_type(p.ty));
        }
    }
    return text;
}

// StringView and Buffer results come back as &str and &[u8] borrowed from the caller (see
// write_result_lines). Any other result is returned as its ABI type, and a function without a
// result returns ().
std::string host_caller_return(const IrFunction& f) {
    if (!f.ret) return "()";
    if (f.ret->is(SpecialType::StringView)) return "&str";
    if (f.ret->is(SpecialType::Buffer)) return "&[u8]";
    return rust_abi_type(*f.ret);
}

// Always ends with a local `args_ptr` for the dispatch call: null with no parameters, a pointer to
// the one argument (or its view) with one parameter, and a pointer to a filled args pack
// otherwise.
void write_argument_lines(std::string& out, const IrFunction& f, std::string_view pack_prefix) {
    if (f.params.empty()) {
        rust_line(out, "        let args_ptr: *const () = core::ptr::null();");
        return;
    }
    bool has_string = false;
    // This flag only decides whether the generated code gets the explanatory line below; the views
    // are built the same way either way.
    for (const IrParam& p : f.params) has_string = has_string || p.ty.is(SpecialType::StringView);
    // The host reads an argument during the call only, so a string crosses as
    // a view over the caller's own bytes, which the method holds until it
    // returns: nothing is allocated that a call would have to free, and no
    // failed copy can stand in for the caller's text.
    if (has_string) {
        rust_line(out, "        // The views lend the host this method's own strings, alive until it returns.");
    }
    // A single argument crosses without a pack: the host gets the address of the value itself, so
    // the layout it reads is that of the parameter type alone.
    if (f.params.size() == 1) {
        const IrParam& p = f.params[0];
        const std::string n = param_local(f, p);
        if (p.ty.is(SpecialType::StringView)) {
            rust_linef(out, "        let {}_view: StringView = StringView {{ ptr: {}.as_ptr(), len: {}.len() }};", n, n, n);
            rust_linef(out, "        let args_ptr: *const () = &{}_view as *const StringView as *const ();", n);
        } else if (p.ty.is(SpecialType::Buffer)) {
            rust_linef(out, "        let {}_buf: Buffer = Buffer {{ ptr: {}.as_mut_ptr(), len: {}.len(), cap: {}.capacity() }};",
                       n, n, n, n);
            rust_linef(out, "        let args_ptr: *const () = &{}_buf as *const Buffer as *const ();", n);
        } else if (p.ty.is_named()) {
            rust_linef(out, "        let args_ptr: *const () = &{} as *const {} as *const ();", n, rust_owned_type(p.ty));
        } else {
            // A scalar is first bound to a `_val` local of its owned type, and that local's
            // address is what the host reads.
            const std::string owned = rust_owned_type(p.ty);
            rust_linef(out, "        let {}_val: {} = {};", n, owned, n);
            rust_linef(out, "        let args_ptr: *const () = &{}_val as *const {} as *const ();", n, owned);
        }
        return;
    }
    // Several arguments go into the pack struct that args_struct_name names from the contract's
    // type prefix and the function name, one field per parameter in declaration order.
    const std::string pack = args_struct_name(pack_prefix, f.name);
    rust_linef(out, "        let args_val: {} = {} {{", pack, pack);
    for (const IrParam& p : f.params) {
        const std::string& field = p.name;
        const std::string n = param_local(f, p);
        if (p.ty.is(SpecialType::StringView)) {
            rust_linef(out, "            {}: StringView {{ ptr: {}.as_ptr(), len: {}.len() }},", field, n, n);
        } else if (p.ty.is(SpecialType::Buffer)) {
            rust_linef(out, "            {}: Buffer {{ ptr: {}.as_mut_ptr(), len: {}.len(), cap: {}.capacity() }},", field,
                       n, n, n);
        } else if (field == n) {
            rust_linef(out, "            {},", n);
        } else {
            rust_linef(out, "            {}: {},", field, n);
        }
    }
    rust_line(out, "        };");
    rust_linef(out, "        let args_ptr: *const () = &args_val as *const {} as *const ();", pack);
}

// A native host keeps the bytes of a string or byte result only until its
// next call of that function on this thread, while the returned view is
// promised to live until the next arena-backed call on this caller; so the
// native path copies them into this caller's arena before handing out the
// view.
void write_native_result_copy(std::string& out, const TypeRef& ret) {
    const bool is_string = ret.is(SpecialType::StringView);
    rust_line(out, "        // A native host keeps the returned bytes only until its next call of this");
    rust_line(out, "        // function on this thread; copy them into this caller's arena so the view stays");
    rust_line(out, "        // valid until the next arena-backed call, as the VM path's arena results do.");
    // The new `out_val` shadows the one read from the out slot. Only a Native dispatch copies;
    // every other dispatch keeps the view as the host gave it.
    rust_linef(out, "        let out_val: {} = if matches!(interface.dispatch_type, DispatchType::Native) {{",
               is_string ? "StringView" : "Buffer");
    rust_line(out, "            // SAFETY: out_val.ptr is valid for out_val.len bytes until the host's next call.");
    // A failed copy (no host allocator, or no block from it) ends the call with
    // HostContractCallFailed rather than handing out bytes the host may overwrite.
    rust_line(out, "            match unsafe { quillmar_arena_copy(&mut self.arena, out_val.ptr, out_val.len) } {");
    if (is_string) {
        rust_line(out, "                Some(ptr) => StringView { ptr, len: out_val.len },");
    } else {
        // The copy holds exactly len bytes, so the Buffer's capacity equals its length.
        rust_line(out, "                Some(ptr) => Buffer { ptr: ptr as *mut u8, len: out_val.len, cap: out_val.len },");
    }
    rust_line(out, "                None => return Err(HostContractError::new(AbiErrorCode::HostContractCallFailed)),");
    rust_line(out, "            }");
    rust_line(out, "        } else {");
    rust_line(out, "            out_val");
    rust_line(out, "        };");
}

// A view result whose pointer is null while its length is not 0 holds no
// bytes; read as empty it would stand for a value the host never gave, so
// the call fails, with the code the ABI gives a null pointer. So does one
// longer than a Rust slice holds, which no &str or &[u8] (nor the arena's
// copy) can take whole.
void write_null_result_check(std::string& out, const IrFunction& f) {
    // Emitted before the native copy (see write_method), so quillmar_arena_copy never receives a
    // null source with a non-zero length, or a length past isize::MAX.
    rust_line(out, "        if out_val.ptr.is_null() && out_val.len != 0 {");
    rust_linef(out, "            return Err(HostContractError {{ code: AbiErrorCode::InvalidPointer, message: "
                    "\"{}: result is a null pointer with a non-zero length\".to_owned() }});",
               f.name);
    rust_line(out, "        }");
    // isize::MAX bytes is the most core::slice::from_raw_parts accepts for a slice of u8.
    rust_line(out, "        if out_val.len > isize::MAX as usize {");
    rust_line(out, "            return Err(HostContractError {");
    rust_line(out, "                code: AbiErrorCode::InvalidPointer,");
    rust_linef(out, "                message: \"{}\".to_owned(),", rust_overlong_view_message(f.name + ": result"));
    rust_line(out, "            });");
    rust_line(out, "        }");
}

// Whether some host contract function returns a StringView or a Buffer, whose
// native results the callers copy with the helper below.
bool file_copies_views(const Ir& ir) {
    // Decides whether the file gets quillmar_arena_copy, so the helper is defined only when some
    // generated method calls it.
    for (const IrHostContract& h : ir.host_contracts) {
        for (const IrFunction& f : h.functions) {
            if (f.ret && (f.ret->is(SpecialType::StringView) || f.ret->is(SpecialType::Buffer))) return true;
        }
    }
    return false;
}

// The runtime's CallArena offers construction and reset only, so the copy
// into it is written here, over the arena's ABI members: bump the primary
// region, else reuse room in a chained overflow block, else chain a new block
// from the host's allocator, in the block layout the runtime frees.
void write_arena_copy_helper(std::string& out) {
    // Take a 100-byte copy with 60 bytes left in the primary region. The primary check fails, so
    // the chain is searched for a block with 100 free bytes. Failing that, a new block of
    // max(header + 100, 4096) bytes is allocated, its header is written with used = header + 100,
    // and it goes to the chain's front, leaving the rest for later copies. saturating_sub keeps a
    // full region or block from wrapping into a huge free count.
    rust_line(out, R"(/// Copies `len` bytes from `src` into `arena`: from its primary region, else
/// from room left in one of its overflow blocks, else from a new overflow block
/// allocated through the arena's host and put at the front of its chain.
/// `None` when the host gives no block (or `len` leaves no room for its header);
/// an empty copy gives a null pointer.
///
/// # Safety
/// `src` must be valid for reading `len` bytes (or `len` must be 0), and the
/// arena must be one made by `CallArena::new` over a live buffer.
unsafe fn quillmar_arena_copy(arena: &mut CallArena, src: *const u8, len: usize) -> Option<*const u8> {
    if src.is_null() || len == 0 {
        return Some(core::ptr::null());
    }
    let header: usize = core::mem::size_of::<quillmar_abi::ArenaOverflowBlock>();
    let dst: *mut u8 = if (arena.end as usize).saturating_sub(arena.cur as usize) >= len {
        let at: *mut u8 = arena.cur;
        // SAFETY: at + len stays within the primary region (checked above).
        arena.cur = unsafe { at.add(len) };
        at
    } else {
        let mut block: *mut quillmar_abi::ArenaOverflowBlock = arena.first_overflow;
        let mut found: *mut u8 = core::ptr::null_mut();
        while !block.is_null() {
            // SAFETY: the chain holds blocks whose header the arena's owner wrote.
            let hdr: &mut quillmar_abi::ArenaOverflowBlock = unsafe { &mut *block };
            if hdr.capacity.saturating_sub(hdr.used) >= len {
                // SAFETY: used + len stays within the block's capacity (checked above).
                found = unsafe { (block as *mut u8).add(hdr.used) };
                hdr.used += len;
                break;
            }
            block = hdr.next;
        }
        if found.is_null() {
            if arena.host.is_null() {
                return None;
            }
            // A length near usize::MAX would wrap the block's size round to a small one.
            let capacity: usize = header.checked_add(len)?.max(4096);
            // SAFETY: arena.host is the non-null HostApi the arena was made with.
            let raw: *mut u8 = unsafe {
                ((*arena.host).alloc)(arena.host, capacity, core::mem::align_of::<quillmar_abi::ArenaOverflowBlock>())
            };
            if raw.is_null() {
                return None;
            }
            let fresh = raw as *mut quillmar_abi::ArenaOverflowBlock;
            // SAFETY: raw holds `capacity` bytes aligned for the header, which fits in them.
            unsafe {
                fresh.write(quillmar_abi::ArenaOverflowBlock { next: arena.first_overflow, used: header + len, capacity });
            }
            arena.first_overflow = fresh;
            // SAFETY: the bytes after the header are the block's own.
            found = unsafe { raw.add(header) };
        }
        found
    };
    // SAFETY: dst holds len fresh bytes; src is valid for len bytes per the caller.
    unsafe { core::ptr::copy_nonoverlapping(src, dst, len) };
    Some(dst as *const u8)
}
)");
}

// Writes the method's last statement. By then a StringView or Buffer result has been checked and,
// on native dispatch, copied into the arena.
void write_result_lines(std::string& out, const IrFunction& f) {
    if (!f.ret) {
        rust_line(out, "        Ok(())");
        return;
    }
    // The host may be written in a language whose strings hold any bytes; a
    // &str must be UTF-8, so a result that is not fails the call rather than
    // reach the caller changed or unchecked.
    if (f.ret->is(SpecialType::StringView)) {
        rust_line(out, R"(        // SAFETY: out_val.ptr points to host-owned memory that the contract guarantees
        // stays valid until the next arena-backed call on this caller. The returned &str
        // borrows &mut self, so the borrow checker forbids another call (which would reset
        // the arena and invalidate this memory) while the view is alive. A null/empty view
        // never dereferences the pointer; non-empty bytes become the &str only once checked
        // to be UTF-8.
        let result: &str = if out_val.ptr.is_null() || out_val.len == 0 {
            ""
        } else {
            let slice: &[u8] = unsafe { core::slice::from_raw_parts(out_val.ptr, out_val.len) };
            match core::str::from_utf8(slice) {
                Ok(s) => s,)");
        // A UTF-8 failure is reported with AbiErrorCode::Generic and a message naming the
        // function.
        rust_linef(out, "                Err(_) => return Err(HostContractError {{ code: AbiErrorCode::Generic, message: "
                        "\"{}: result is not valid UTF-8\".to_owned() }}),",
                   f.name);
        rust_line(out, R"(            }
        };
        Ok(result))");
        return;
    }
    if (f.ret->is(SpecialType::Buffer)) {
        rust_line(out, R"(        // SAFETY: out_val.ptr points to host-owned memory valid until the next arena-backed
        // call on this caller; the returned &[u8] borrows &mut self, so no second call can
        // invalidate it while the view is alive. A null/empty buffer never dereferences.
        let result: &[u8] = if out_val.ptr.is_null() || out_val.len == 0 {
            &[]
        } else {
            unsafe { core::slice::from_raw_parts(out_val.ptr, out_val.len) }
        };
        Ok(result))");
        return;
    }
    // Any other result is returned by value from out_val.
    rust_line(out, "        Ok(out_val)");
}

// Emits one caller method in a fixed order: arena reset, interface and dispatch-type checks,
// argument and out-slot setup, Native or VM dispatch, translation of a non-Ok AbiError, result
// enum check and read, view checks and native copy, then the result. The error check comes before
// any read of out_val, so a failed call never reads the out slot.
void write_method(std::string& out, const IrFunction& f, std::string_view pack_prefix,
                  std::string_view method_name, const RustEnumChecks& checks) {
    // A variable-size result makes the method take &mut self, reset the arena first and hand the
    // arena to the VM call. Otherwise the method takes &self and the VM gets a null arena.
    const bool variable = returns_variable_size(f);
    rust_linef(out, "    /// Call host contract function `{}` (function_id={})", f.name, f.index);
    if (checks.returns_view(f)) {
        rust_line(out, "    /// Returns a value borrowing this caller's arena; it stays valid until");
        rust_line(out, "    /// the next arena-backed call on this caller.");
    }
    // Strings and bytes are copied, but the host reads through a raw pointer
    // argument, and through the views and pointers of a record, as given.
    const bool pointers = checks.passes_pointers(f, true);
    // When the function passes pointers, the method is emitted as `unsafe fn` with a Safety
    // section stating what its caller must uphold.
    if (pointers) {
        rust_line(out, R"(    ///
    /// # Safety
    /// Every `StringView` and `Buffer` inside a record argument must point at `len`
    /// readable bytes (a `StringView` at UTF-8 text) that stay valid and unchanged until
    /// the call returns; a raw pointer argument must be one the host contract's
    /// implementation may use as it documents.)");
    }
    rust_linef(out, "    pub {}fn {}({}{}) -> Result<{}, HostContractError> {{", pointers ? "unsafe " : "", method_name,
               variable ? "&mut self" : "&self", host_caller_params(f), host_caller_return(f));
    // The reset comes before every check, so a call that fails early still leaves the arena
    // rewound rather than holding the previous call's results.
    if (variable) {
        rust_line(out, "        // Reset the arena at call start: frees the previous call's overflow");
        rust_line(out, "        // blocks and rewinds the primary region, invalidating prior views.");
        rust_line(out, "        self.arena.reset();");
    }
    // A caller whose interface is null fails every call with HostContractNotFound before any
    // argument is touched.
    rust_line(out, R"(        if self.interface.is_null() {
            return Err(HostContractError::new(AbiErrorCode::HostContractNotFound));
        })");
    write_rust_dispatch_type_check(out, f, "HostContractError");
    rust_line(out, R"(        // SAFETY: self.interface is non-null (checked above) and points to a valid
        // HostContractInterface produced by resolve_host_contract_interface.
        let interface: &HostContractInterface = unsafe { &*self.interface };
)");
    write_argument_lines(out, f, pack_prefix);
    // Without a result, the host gets a null out pointer. With one, write_rust_out_slot declares
    // out_val, and its address is what the host writes through.
    if (!f.ret) {
        rust_line(out, "        let out_ptr: *mut () = core::ptr::null_mut();");
    } else {
        write_rust_out_slot(out, f.ret);
        rust_line(out, "        let out_ptr: *mut () = out_val.as_mut_ptr() as *mut ();");
    }
    rust_line(out, R"(        let mut err: AbiError = AbiError::ok();
        // SAFETY: args_ptr/out_ptr/&mut err match the host-contract ABI contract.
        unsafe {
            match interface.dispatch_type {
                DispatchType::Native => {)");
    // The index must be inside the host's table. Function index 3 needs a function_count of at
    // least 4; otherwise the call fails with HostContractCallFailed before the table is read.
    rust_linef(out, "                    if interface.dispatch.native.function_count < {}_u32 + 1 {{", f.index);
    rust_line(out, "                        return Err(HostContractError::new(AbiErrorCode::HostContractCallFailed));");
    rust_line(out, "                    }");
    // The table entry is read only after the bound check above.
    rust_linef(out, "                    let fn_ptr: *const () = *interface.dispatch.native.functions.add({}_usize);",
               f.index);
    // A null entry is checked as the raw pointer it is: a null fn pointer is no
    // value of its type.
    rust_line(out, R"(                    if fn_ptr.is_null() {
                        return Err(HostContractError::new(AbiErrorCode::FunctionNotAvailable));
                    }
                    // SAFETY: Transmuting *const () to a function pointer is sound because:
                    // - Function pointers have the same size and alignment as data pointers
                    // - The interface guarantees that the function at this index is a native dispatch
                    //   with the exact signature: unsafe extern "C" fn(*const (), *const (), *mut (), *mut AbiError)
                    let dispatch_fn: unsafe extern "C" fn(*const (), *const (), *mut (), *mut AbiError) = core::mem::transmute(fn_ptr);
                    // The native thunk receives the per-instance state as its first
                    // argument and dereferences it as the implementation pointer.
                    dispatch_fn(self.instance.data as *const (), args_ptr, out_ptr, &mut err);
                }
                DispatchType::VirtualMachine => {
                    // The entry point is read as a raw pointer first: a null one is no
                    // fn pointer, and the call is not available.
                    if (*(&raw const interface.dispatch.vm.call as *const *const ())).is_null() {
                        return Err(HostContractError::new(AbiErrorCode::FunctionNotAvailable));
                    })");
    // The VM entry gets the loader's data, a null guest instance, the function index, the argument
    // and out pointers, the caller's arena when the result is variable-size (else null), and the
    // error slot.
    rust_linef(out,
               "                    (interface.dispatch.vm.call)(interface.dispatch.vm.loader_data, GuestContractInstance::null(), "
               "{}_u32, args_ptr, out_ptr, {}, &mut err);",
               f.index, variable ? "&mut self.arena as *mut CallArena" : "core::ptr::null_mut()");
    // A non-Ok code ends the call before out_val is read. The message is copied into an owned
    // String, so nothing of the host's error memory is kept.
    rust_line(out, R"(                }
            }
        };

        if err.code != AbiErrorCode::Ok as u32 {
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
            };
            return Err(HostContractError { code: AbiErrorCode::from_u32(err.code), message });
        }
)");
    // Both the enum check and the out read come after the error check. The read is told whether
    // the return type needs checking, by the same RustEnumChecks.
    write_rust_result_enum_check(out, f, checks, "HostContractError");
    write_rust_out_read(out, f.ret, f.ret && checks.needed(*f.ret));
    // Only StringView and Buffer results get the null-and-length check and, on native dispatch,
    // the arena copy. The check is written first, so the copy sees only lengths a slice can hold.
    if (f.ret && (f.ret->is(SpecialType::StringView) || f.ret->is(SpecialType::Buffer))) {
        write_null_result_check(out, f);
        write_native_result_copy(out, *f.ret);
    }
    write_result_lines(out, f);
    rust_line(out, "    }");
    rust_line(out, "");
}

// Emits one caller struct per host contract, named host_type_name plus "Caller". Its from_host
// resolves the contract's interface and instance by id and min_version, returning None for a null
// host or an unresolved interface. Each function then gets a method. The arena fields, their setup
// in from_host and the Drop impl are emitted only when the contract needs an arena.
void write_caller(std::string& out, const IrHostContract& h, const RustEnumChecks& checks) {
    const std::string pack_prefix = host_type_name(h.name);
    const std::string caller = pack_prefix + "Caller";
    const bool arena = rust_contract_needs_arena(h);
    rust_linef(out, "/// Guest caller for host contract `{}` (id=0x{:016X})", h.name, h.id);
    if (arena) {
        rust_line(out, R"(///
/// # Call-arena lifetime
///
/// Methods returning variable-size values (`StringView`, `Buffer`, or structs
/// that may embed one) take `&mut self` and reset this caller's arena at the
/// start of the call. Any view returned by such a method borrows arena memory
/// and is valid only until the next arena-backed call on the same caller.)");
    }
    rust_linef(out, "pub struct {} {{", caller);
    rust_line(out, R"(    /// Vtable for the host contract: provides dispatch metadata and function pointers.
    /// Resolved via `HostApi::resolve_host_contract_interface`.
    interface: *const HostContractInterface,
    /// Per-instance state for the host contract, produced by
    /// `HostApi::get_host_contract`. Passed as the first argument to native
    /// dispatch functions (the host thunk dereferences it as the implementation pointer).
    instance: HostContractInstance,
    /// Host interface pointer captured in `from_host` — used for cross-boundary
    /// string allocation when marshalling StringView parameters.
    host: *const HostApi,)");
    if (arena) {
        rust_line(out, R"(    /// Stable-address backing buffer for the per-call arena. Boxed so the
    /// arena's interior pointers stay valid when the caller is moved.
    arena_buf: Box<[u8; CALL_ARENA_BUF_LEN]>,
    /// Per-call bump arena over `arena_buf`, reset at each arena-backed call.
    arena: CallArena,)");
    }
    rust_line(out, "}");
    rust_line(out, "");
    rust_linef(out, "impl {} {{", caller);
    rust_line(out, R"(    /// Factory method - creates caller from HostApi or None if not found.
    ///
    /// # Safety
    /// The `host` pointer must be valid and non-null.
    pub unsafe fn from_host(host: *const HostApi, min_version: u32) -> Option<Self> {
        if host.is_null() {
            return None;
        }
        // SAFETY: host is non-null and valid per ABI contract.
        let host: &HostApi = unsafe { &*host };
        // Resolve the contract vtable. This is the source of dispatch metadata
        // (dispatch_type, function_count, functions) — NOT the instance.
        // SAFETY: `host` is the reborrowed non-null HostApi; resolve_host_contract_interface
        // is an ABI function pointer safe to call with a valid host (returns null if absent).
        let interface: *const HostContractInterface = unsafe {)");
    // The id is printed as 16 upper-case hex digits, the same spelling as the CONTRACT_ID
    // constants written after all callers.
    rust_linef(out, "            (host.resolve_host_contract_interface)(host, 0x{:016X}_u64, min_version)", h.id);
    rust_line(out, R"(        };
        if interface.is_null() {
            return None;
        }
        // Obtain the per-instance state. Native dispatch functions receive this
        // pointer as their first argument; the host thunk dereferences it.
        // SAFETY: `host` is the reborrowed non-null HostApi; get_host_contract is an ABI
        // function pointer safe to call with a valid host (null-data instance if absent).
        let instance: HostContractInstance = unsafe {)");
    rust_linef(out, "            (host.get_host_contract)(host, 0x{:016X}_u64, min_version)", h.id);
    rust_line(out, "        };");
    // The arena fields, this construction and the struct literal below all hang on the same flag,
    // so they appear together or not at all.
    if (arena) {
        rust_line(out, R"(        // Box the backing buffer first so the arena's interior pointers refer
        // to a stable heap address that survives moving the caller value.
        let mut arena_buf: Box<[u8; CALL_ARENA_BUF_LEN]> = Box::new([0u8; CALL_ARENA_BUF_LEN]);
        let arena: CallArena = CallArena::new(arena_buf.as_mut_slice(), host);)");
        // The host pointer is kept both in the caller and inside the CallArena, whose overflow
        // blocks come from that host's allocator.
        rust_linef(out, "        Some({} {{ interface, instance, host: host as *const HostApi, arena_buf, arena }})", caller);
    } else {
        rust_linef(out, "        Some({} {{ interface, instance, host: host as *const HostApi }})", caller);
    }
    rust_line(out, R"(    }

    /// Check if caller is valid (resolved interface is non-null).
    pub fn is_valid(&self) -> bool {
        !self.interface.is_null()
    }
)");
    // Method names go through rust_method_name with the GuestHostCallerMember rule, given the
    // contract's full function list.
    for (const IrFunction& f : h.functions) {
        write_method(out, f, pack_prefix, rust_method_name(h.functions, f.name, RustName::GuestHostCallerMember),
                     checks);
    }
    rust_line(out, "}");
    rust_line(out, "");
    // The arena's overflow blocks come from the host's allocator and go back
    // only on a reset; a caller dropped after a large result would keep its
    // last blocks allocated for good.
    if (arena) {
        rust_linef(out, "impl Drop for {} {{", caller);
        rust_line(out, R"(    fn drop(&mut self) {
        // Give the arena's overflow blocks back to the host.
        self.arena.reset();
    }
}
)");
    }
}

}  // namespace

// Writes the whole file in order: imports; the arena buffer length when any contract needs an
// arena; HostContractError; the arena copy helper when any result is a view; one caller per host
// contract; then one id constant per contract.
void write_rust_guest_host_callers(std::string& out, const Ir& ir) {
    const bool arena = file_needs_arena(ir);
    rust_line(out, R"(use quillmar_abi::HostApi;
use quillmar_abi::HostContractInterface;
use quillmar_abi::HostContractInstance;
use quillmar_abi::GuestContractInstance;
use quillmar_abi::DispatchType;
use quillmar_abi::StringView;
use quillmar_abi::Buffer;
use quillmar_abi::AbiError;
use quillmar_abi::AbiErrorCode;
use quillmar_abi::string_view_null;
use quillmar_guest::HostContext;)");
    if (arena) rust_line(out, "use quillmar_abi::CallArena;");
    rust_line(out, "use core::ffi::c_void;");
    rust_line(out, "use super::types::*;");
    rust_line(out, "");
    if (arena) {
        // Each arena caller's primary region is 512 boxed bytes. A copy that does not fit there
        // goes to overflow blocks of at least 4096 bytes from the host.
        rust_line(out, "const CALL_ARENA_BUF_LEN: usize = 512;");
        rust_line(out, "");
    }
    rust_line(out, R"(/// Error type for host contract calls from guest.
#[derive(Debug)]
pub struct HostContractError {
    /// ABI error code (non-zero).
    pub code: AbiErrorCode,
    /// Human-readable error message (may be empty).
    pub message: String,
}

impl HostContractError {
    /// Create a new error with the given code.
    pub fn new(code: AbiErrorCode) -> Self {
        Self { code, message: String::new() }
    }
}
)");
    if (file_copies_views(ir)) write_arena_copy_helper(out);
    // Built once from the whole model and shared by every caller's methods.
    const RustEnumChecks checks(ir);
    for (const IrHostContract& h : ir.host_contracts) write_caller(out, h, checks);
    // One id constant per host contract, after all callers.
    for (const IrHostContract& h : ir.host_contracts) {
        rust_linef(out, "/// Contract ID constant for `{}` (FNV-1a of \"host_contract:{}@{}\")", h.name, h.name,
                   h.version.major);
        // The constant's name is host_type_name upper-cased; a host type name of Logger gives
        // LOGGER_CONTRACT_ID.
        rust_linef(out, "pub const {}_CONTRACT_ID: u64 = 0x{:016X};", to_upper(host_type_name(h.name)), h.id);
        rust_line(out, "");
    }
}

}  // namespace quill
