// The body of guest/interfaces.rs: turns the plug-in author's trait object
// into what the runtime loads — instance glue, one extern "C" wrapper per
// contract function (pointer checks, the trait call, result store, error
// conversion, panic containment), the function table and the static
// GuestContractInterface record that init registers.
#include <fmt/format.h>

#include "generators/rust/rust_common.hpp"
#include "generators/rust/rust_guest.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// Buffer is named by the contract traits and the arg packs that this file
// reads, so it is imported next to StringView.
constexpr std::string_view fixed_uses = R"(use core::ffi::c_void;
use quillmar_abi::AbiError;
use quillmar_abi::AbiErrorCode;
use quillmar_abi::GuestContractInterface;
use quillmar_abi::GuestContractInstance;
use quillmar_abi::HostApi;
use quillmar_abi::DispatchType;
use quillmar_abi::NativeDispatch;
use quillmar_abi::DispatchMechanisms;
use quillmar_abi::StringView;
use quillmar_abi::Buffer;
use quillmar_abi::Version;
use quillmar_abi::string_view_null;
use quillmar_abi::string_view_from_static;
use quillmar_abi::abi_error_ok;
use quillmar_guest::GuestError;
use quillmar_guest::HostContext;
use quillmar_utils::GuestContractId;
use super::types::*;
/// Convert a GuestError to an AbiError. The message stays in this thread's slot
/// until the next failure on this thread, by which time the other side has read
/// it: no text is lost to a refused allocation. Code 0 would tell the caller
/// that the result slot was written, so a failure carrying it goes out as
/// Generic with its message.
fn plugin_error_to_abi_error(_host: HostContext, e: GuestError) -> AbiError {
    // A message of up to 1024 bytes is copied into this thread's buffer; a
    // longer one keeps its own block, which the thread's next failure frees (or
    // nothing, when the thread ends or the library is unloaded first). Neither
    // slot needs dropping: a thread-local that does registers a destructor for
    // the thread's exit, and glibc unmaps no library while one is pending, so
    // an unload or a reload would leave this build running while the thread
    // lives.
    thread_local! {
        static FAILURE_TEXT: core::cell::Cell<[u8; 1024]> = const { core::cell::Cell::new([0; 1024]) };
        static FAILURE_MESSAGE: core::cell::Cell<(*mut u8, usize, usize)> = const { core::cell::Cell::new((core::ptr::null_mut(), 0, 0)) };
    }
    const _: () = assert!(!core::mem::needs_drop::<core::cell::Cell<[u8; 1024]>>());
    const _: () = assert!(!core::mem::needs_drop::<core::cell::Cell<(*mut u8, usize, usize)>>());
    let code: u32 = if e.code as u32 == AbiErrorCode::Ok as u32 { AbiErrorCode::Generic as u32 } else { e.code as u32 };
    let slot = FAILURE_MESSAGE.replace((core::ptr::null_mut(), 0, 0));
    if !slot.0.is_null() {
        // SAFETY: these are the parts of the String that this thread's last
        // failure left in the slot and that nothing else owns; the other side
        // read its bytes before this thread called again.
        drop(unsafe { String::from_raw_parts(slot.0, slot.1, slot.2) });
    }
    let message: StringView = if e.message.len() <= 1024 {
        FAILURE_TEXT.with(|data| {
            let ptr = data.as_ptr() as *mut u8;
            // SAFETY: the buffer is this thread's own and holds 1024 bytes; the
            // view of its last message was read before this thread called again.
            unsafe { core::ptr::copy_nonoverlapping(e.message.as_ptr(), ptr, e.message.len()) };
            StringView { ptr, len: e.message.len() }
        })
    } else {
        let mut s = core::mem::ManuallyDrop::new(e.message);
        FAILURE_MESSAGE.set((s.as_mut_ptr(), s.len(), s.capacity()));
        StringView { ptr: s.as_ptr(), len: s.len() }
    };
    AbiError { code, message }
}

)";

// Rust requires a static's type to be Sync. A raw pointer is not Sync, so the function table
// stores its pointers inside this wrapper. It is repr(transparent) so that the array can be handed
// out as *const *const ().
constexpr std::string_view fn_ptr_block = R"(/// Wrapper for a function pointer stored in a static interface array.
#[repr(transparent)]
pub struct FnPtr(pub *const ());
// SAFETY: FnPtr wraps a 'static function pointer. Function pointers are safe
// to share across threads — the function itself handles its own synchronization.
unsafe impl Send for FnPtr {}
// SAFETY: Function pointers are inherently Sync — multiple threads may call the
// same function concurrently. The underlying data is read-only 'static memory.
unsafe impl Sync for FnPtr {}

)";

// Any type that is not named is taken by value from the argument pointer. Named types are borrowed
// in place instead.
bool is_primitive_or_special(const TypeRef& ty) { return !ty.is_named(); }

// Refuses, before the implementation sees them, arguments that hold an enum
// value no variant declares or a bool that is not 0 or 1; the message goes
// through the host allocator as a trait error's does.
void write_argument_checks(std::string& out, const IrFunction& f, std::string_view arg_prefix,
                           const RustEnumChecks& checks) {
    // Only parameters whose type the checks flag get a check. The checks run before the thunk
    // call, so a refused argument returns an error without reaching the implementation. The
    // message is the lead text for that parameter followed by the check's own message.
    for (const IrParam& p : f.params) {
        if (!checks.needed(p.ty)) continue;
        const RustArgumentCheckSite site = rust_argument_check_site(f, p, arg_prefix);
        const std::string& ptr = site.pointer;
        rust_linef(out, "        // SAFETY: args points to the initialised bytes of the {} per ABI contract; the", site.pointee);
        rust_linef(out, "        // check reads {} and takes none as a Rust value.", checks.reads(p.ty));
        rust_linef(out, "        if let Some(message) = unsafe {{ {}({}) }} {{", rust_enum_check_name(p.ty), ptr);
        rust_linef(out, "            return plugin_error_to_abi_error(state.host, GuestError {{ code: AbiErrorCode::Generic, "
                        "message: \"{}\".to_owned() + &message }});",
                   rust_argument_check_lead(f, p));
        rust_line(out, "        }");
    }
}

// Emits one contract entry in dependency order: the ID constant, the instance glue, one wrapper
// per function, the function table and the interface record. The table and the record both follow
// c.functions, so a function's table slot is its position in that list.
void write_entry_block(std::string& out, const GuestInterfaceEntry& e, const RustEnumChecks& checks) {
    const IrContract& c = *e.contract;
    // Public entries are visible outside the crate. The others stay crate-private.
    const std::string_view visibility = e.is_public ? "pub " : "pub(crate) ";
    if (e.plugin != nullptr) rust_linef(out, "/// Plugin: {}", rust_comment_text(e.plugin->name));
    rust_linef(out, "/// Contract ID constant -- pre-computed FNV-1a of \"{}@{}\".", c.name, c.version.major);
    // The ID prints as 16 upper-case hex digits, zero-padded. For example, 255 gives
    // 0x00000000000000FF.
    rust_linef(out, "{}const {}_CONTRACT_ID: u64 = 0x{:016X};", visibility, e.stem, c.id);
    rust_line(out, "");
    write_rust_instance_glue(out, e.stem, e.fn_prefix, e.trait_name, e.payload, e.stem + "_CONTRACT_ID");
    for (const IrFunction& f : c.functions) {
        write_rust_guest_abi_wrapper(out, f, e.fn_prefix, e.payload, e.arg_prefix, e.trait_name,
                                     rust_method_name(c.functions, f.name), checks);
    }
    // The array length and function_count below both come from c.functions.size(). This keeps the
    // count the host reads equal to the number of pointers in the table.
    rust_linef(out, "static {}_FNS: [FnPtr; {}_usize] = [", e.stem, c.functions.size());
    // Each slot names the wrapper emitted above by write_rust_guest_abi_wrapper, using the same
    // fn_prefix and function name.
    for (const IrFunction& f : c.functions) rust_linef(out, "    FnPtr({}_{}_abi as *const ()),", e.fn_prefix, f.name);
    rust_line(out, "];");
    rust_line(out, "");
    rust_linef(out, "{}static {}_INTERFACE: GuestContractInterface = GuestContractInterface {{", visibility, e.stem);
    rust_linef(out, "    contract_id: GuestContractId::from_u64({}_CONTRACT_ID),", e.stem);
    rust_linef(out, "    contract_version: Version {{ major: {}, minor: {}, patch: {} }},", c.version.major,
               c.version.minor, c.version.patch);
    // This crate is always a native library and the record holds its native
    // table, whatever loader the bundle names: declared as a virtual machine,
    // every call would go through the union's vm member, reading the
    // function count as the call's address.
    rust_line(out, "    dispatch_type: DispatchType::Native,");
    rust_linef(out, "    create_instance: {}_create_instance,", e.stem);
    rust_linef(out, "    destroy_instance: {}_destroy_instance,", e.stem);
    rust_line(out, "    dispatch: DispatchMechanisms {");
    rust_line(out, "        native: NativeDispatch {");
    rust_linef(out, "            function_count: {}_u32,", c.functions.size());
    rust_linef(out, "            functions: {}_FNS.as_ptr() as *const *const (),", e.stem);
    rust_line(out, "        },");
    rust_line(out, "    },");
    rust_line(out, "};");
    rust_line(out, "");
}

}  // namespace

// Emits the whole interfaces module in order: the fixed imports and helper, one import per plug-in
// contract trait, FnPtr, and then every entry. The enum checks are built once from the IR and
// shared by every wrapper.
void write_rust_guest_interfaces(std::string& out, const Ir& ir) {
    out.append(fixed_uses);
    for (const IrContract& c : ir.plugin_contracts) {
        rust_linef(out, "use super::contracts::{};", guest_contract_type_name(c.name));
    }
    out.append(fn_ptr_block);
    const RustEnumChecks checks(ir);
    for (const GuestInterfaceEntry& e : guest_interface_entries(ir)) write_entry_block(out, e, checks);
}

// Emits the instance lifecycle for one entry. create_instance boxes a payload holding the host
// context and the factory's result. destroy_instance frees that box. Both functions and every
// wrapper cast data to the same payload type, so they must be generated with the same payload
// name.
void write_rust_instance_glue(std::string& out, std::string_view stem, std::string_view fn_prefix,
                              std::string_view trait_name, std::string_view payload,
                              std::string_view id_const_name) {
    // For example, fn_prefix "shapes" gives the symbol quillmar_create_shapes. The plug-in crate
    // must define a function with exactly this name.
    const std::string factory = fmt::format("quillmar_create_{}", fn_prefix);
    rust_line(out, "unsafe extern \"Rust\" {");
    rust_line(out, "    /// Author-provided factory — define it in the plugin crate as:");
    rust_line(out, "    /// `#[unsafe(no_mangle)]`");
    rust_linef(out, "    /// `pub fn {}(host: HostContext) -> Box<dyn {}> {{ ... }}`", factory, trait_name);
    rust_linef(out, "    fn {}(host: HostContext) -> Box<dyn {}>;", factory, trait_name);
    rust_line(out, "}");
    rust_line(out, "");
    rust_line(out, "/// Per-instance payload carried in `GuestContractInstance.data`.");
    rust_linef(out, "struct {} {{", payload);
    rust_line(out, "    /// Host context captured at instance creation — routes every host call");
    rust_line(out, "    /// (allocation, logging, error reporting) to the runtime that owns it.");
    rust_line(out, "    host: HostContext,");
    rust_linef(out, "    /// The author's implementation, created by `{}`.", factory);
    rust_linef(out, "    implementation: Box<dyn {}>,", trait_name);
    rust_line(out, "}");
    rust_line(out, "");
    rust_line(out, "/// Create a new instance: calls the author factory and boxes the payload.");
    rust_line(out, "/// Writes a null handle through `out_instance` when `host` is null or the factory panics.");
    rust_linef(out, "unsafe extern \"C\" fn {}_create_instance(", stem);
    // The outcomes are checked in this order. A null out_instance writes nothing. A null host or a
    // factory panic writes a null instance. Otherwise the boxed payload is released to the host as
    // data.
    rust_line(out, R"(    _loader_data: quillmar_abi::dispatch::VmLoaderData,
    host: *const HostApi,
    _args: *const (),
    out_instance: *mut GuestContractInstance,
) {
    if out_instance.is_null() {
        return;
    }
    if host.is_null() {
        // SAFETY: out_instance is non-null (checked above) and writable per the ABI contract.
        unsafe { out_instance.write(GuestContractInstance::null()); }
        return;
    }
    // SAFETY: host is non-null (checked above) and valid per the ABI contract
    // for create_instance; it stays valid for the runtime's lifetime.
    let host_ctx: HostContext = unsafe { HostContext::new(host) };)");
    rust_linef(out, "    let implementation: Box<dyn {}> =", trait_name);
    rust_line(out, "        match std::panic::catch_unwind(core::panic::AssertUnwindSafe(|| {");
    rust_linef(out, "            // SAFETY: the author defines `{}` in the plugin crate", factory);
    rust_line(out, "            // with `#[unsafe(no_mangle)]`; same-crate Rust ABI, signature enforced");
    rust_line(out, "            // by the extern declaration above.");
    rust_linef(out, "            unsafe {{ {}(host_ctx) }}", factory);
    rust_line(out, R"(        })) {
            Ok(i) => i,
            Err(_) => {
                // SAFETY: out_instance is non-null and writable per the ABI contract.
                unsafe { out_instance.write(GuestContractInstance::null()); }
                return;
            }
        };)");
    rust_linef(out, "    let state: Box<{}> = Box::new({} {{", payload, payload);
    rust_line(out, R"(        host: host_ctx,
        implementation,
    });
    // SAFETY: out_instance is non-null (checked above) and writable per the ABI contract.
    unsafe {
        out_instance.write(GuestContractInstance {
            data: Box::into_raw(state) as *mut c_void,)");
    rust_linef(out, "            contract_id: GuestContractId::from_u64({}),", id_const_name);
    rust_line(out, R"(        });
    }
}
)");
    rust_linef(out, "/// Destroy an instance created by `{}_create_instance`.", stem);
    rust_linef(out, "unsafe extern \"C\" fn {}_destroy_instance(", stem);
    // A null data pointer is ignored, so destroying a null instance returned by create_instance
    // does nothing.
    rust_line(out, R"(    _loader_data: quillmar_abi::dispatch::VmLoaderData,
    _host: *const HostApi,
    instance: GuestContractInstance,
) {
    if instance.data.is_null() {
        return;
    })");
    rust_linef(out, "    // SAFETY: instance.data was produced by `{}_create_instance` via", stem);
    rust_line(out, "    // Box::into_raw and is dropped exactly once here — the host calls");
    rust_line(out, "    // destroy_instance exactly once per created instance.");
    rust_linef(out, "    drop(unsafe {{ Box::from_raw(instance.data as *mut {}) }});", payload);
    rust_line(out, "}");
    rust_line(out, "");
}

// The wrapper body runs inside a closure that returns AbiError. Every early return therefore ends
// in the single write to out_err at the end.
void write_rust_guest_abi_wrapper(std::string& out, const IrFunction& f, std::string_view fn_prefix,
                                  std::string_view payload, std::string_view arg_prefix,
                                  std::string_view trait_name, std::string_view method_name,
                                  const RustEnumChecks& checks) {
    rust_linef(out, "/// ABI wrapper for {} (function_id = {}).", f.name, f.index);
    rust_line(out, "// SAFETY: args and out pointers are validated at entry before dereferencing.");
    rust_line(out, "#[allow(clippy::unnecessary_cast)]");
    // With no return value the out parameter is named _out to silence the unused warning. It is
    // also never null-checked.
    rust_linef(out,
               "extern \"C\" fn {}_{}_abi(instance: GuestContractInstance, args: *const (), {}, out_err: *mut AbiError) {{",
               fn_prefix, f.name, f.ret ? "out: *mut ()" : "_out: *mut ()");
    // The instance check sits outside catch_unwind. The checks that follow run inside it, so a
    // panic in an argument check, in the implementation or in the result check becomes
    // AbiError::panic_caught.
    rust_line(out, R"(    let __result_err: AbiError = (|| {
    if instance.data.is_null() {
        return AbiError { code: AbiErrorCode::InvalidPointer as u32, message: string_view_from_static(b"instance is null") };
    }
    // SAFETY: instance.data was produced by create_instance via Box::into_raw
    // and stays valid until destroy_instance; the host never mutates it.)");
    rust_linef(out, "    let state: &{} = unsafe {{ &*(instance.data as *const {}) }};", payload, payload);
    rust_line(out, "    match std::panic::catch_unwind(core::panic::AssertUnwindSafe(|| {");
    rust_linef(out, "        let impl_ref: &dyn {} = state.implementation.as_ref();", trait_name);
    // Functions without parameters never read args, so a null args pointer is accepted for them.
    if (!f.params.empty()) {
        rust_line(out, R"(        if args.is_null() {
            return AbiError { code: AbiErrorCode::InvalidPointer as u32, message: string_view_from_static(b"args pointer is null") };
        })");
    }
    // A void function reports only success or the converted trait error.
    if (!f.ret) {
        write_argument_checks(out, f, arg_prefix, checks);
        write_rust_thunk_call(out, f, arg_prefix, method_name);
        rust_line(out, R"(        match result {
            Ok(()) => abi_error_ok(),
            Err(e) => plugin_error_to_abi_error(state.host, e),
        })");
    } else {
        const std::string ret = rust_abi_type(*f.ret);
        // The out pointer is checked before the argument checks and the call. A function with a
        // result therefore never runs when it has nowhere to store that result.
        rust_line(out, R"(        if out.is_null() {
            return AbiError { code: AbiErrorCode::InvalidPointer as u32, message: string_view_from_static(b"out pointer is null") };
        })");
        write_argument_checks(out, f, arg_prefix, checks);
        write_rust_thunk_call(out, f, arg_prefix, method_name);
        rust_line(out, "        match result {");
        rust_line(out, "            Ok(val) => {");
        // The returned value goes through the sent-view check before it is stored, so the check's
        // early return can refuse it before anything reaches out.
        write_rust_sent_view_check(out, f, checks, "                ", "val", RustResultSender::PluginWrapper);
        rust_linef(out, "                // SAFETY: out is a valid *mut {} per ABI contract.", ret);
        // ptr::write stores val without dropping whatever bytes out held before.
        rust_linef(out, "                unsafe {{ core::ptr::write(out as *mut {}, val); }}", ret);
        rust_line(out, R"(                abi_error_ok()
            }
            Err(e) => plugin_error_to_abi_error(state.host, e),
        })");
    }
    // When out_err is null, the outcome, including any error, is dropped without being reported.
    rust_line(out, R"(    })) {
        Ok(err) => err,
        Err(_) => AbiError::panic_caught(),
    }
    })();
    if !out_err.is_null() {
        // SAFETY: out_err is a valid, writable *mut AbiError per the ABI contract.
        unsafe { out_err.write(__result_err); }
    }
}
)");
}

// The call takes one of three shapes, chosen by parameter count. With zero parameters the method
// is called with no arguments. With one, args points straight at the value. With two or more, args
// points at a packed struct.
void write_rust_thunk_call(std::string& out, const IrFunction& f, std::string_view arg_prefix,
                           std::string_view method_name) {
    if (f.params.empty()) {
        rust_line(out, "        // SAFETY: no args for this function.");
        // Binding args to _ marks it as used, because this shape never reads it.
        rust_line(out, "        let _ = args;");
        rust_linef(out, "        let result = impl_ref.{}();", method_name);
        return;
    }
    if (f.params.size() == 1) {
        const TypeRef& ty = f.params[0].ty;
        const std::string abi = rust_abi_type(ty);
        rust_linef(out, "        // SAFETY: args is a valid *const {} per ABI contract.", abi);
        // A type that is not named is copied out of the pointer. A named type is passed as a
        // reference into the caller's memory.
        if (is_primitive_or_special(ty)) {
            rust_linef(out, "        let result = impl_ref.{}(unsafe {{ *(args as *const {}) }});", method_name, abi);
        } else {
            rust_linef(out, "        let result = impl_ref.{}(unsafe {{ &*(args as *const {}) }});", method_name, abi);
        }
        return;
    }
    // For parameters a and b this gives "packed.a, packed.b": the pack's fields are passed in
    // parameter order under their parameter names.
    const std::string pack = args_struct_name(arg_prefix, f.name);
    std::string call_args;
    for (const IrParam& p : f.params) {
        if (!call_args.empty()) call_args += ", ";
        call_args += "packed." + p.name;
    }
    rust_linef(out, "        // SAFETY: args is a valid *const {} per ABI contract.", pack);
    rust_linef(out, "        let packed: &{} = unsafe {{ &*(args as *const {}) }};", pack, pack);
    rust_linef(out, "        let result = impl_ref.{}({});", method_name, call_args);
}

}  // namespace quill
