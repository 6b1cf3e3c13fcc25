// host/interface_factories.rs: turns a host's implementation of a host
// contract into the runtime's HostContractInterface record, either through
// generated native thunks over a boxed trait object or through one VM
// dispatch function.
#include <string>

#include "generators/rust/rust_common.hpp"
#include "generators/rust/rust_host.hpp"
#include "ir/naming.hpp"
#include "ir/scalars.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

// Names derived from one host contract.
struct FactoryNames {
    // Prefix of every generated item name: create_{stem}_interface, create_{stem}_interface_vm,
    // {stem}_{function}_thunk and the {stem} instance stubs.
    std::string stem;        // host.logger gives host_logger
    std::string trait_name;  // HostLogger
    // Used only in each thunk's panic message, which reads host.{panic_name}::{function}.
    std::string panic_name;  // logger
};

// Returns text with every non-overlapping occurrence of what removed, scanning left to right from
// just past each hit; text with no hit comes back unchanged. For hostlogger and host the result is
// logger.
std::string remove_all(std::string text, std::string_view what) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(what, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        pos = hit + what.size();
    }
    out.append(text, pos);
    return out;
}

// Derives all three names from the contract name alone. The panic name lowercases the trait name
// and strips every host from it, so a trait HostLogger gives hostlogger and then logger.
FactoryNames factory_names(const IrHostContract& c) {
    FactoryNames n;
    n.stem = unicode::to_lower(replace_char_underscore(c.name, '.'));
    n.trait_name = host_type_name(c.name);
    n.panic_name = remove_all(unicode::to_lower(n.trait_name), "host");
    return n;
}

// The type named in the SAFETY comment of a one-parameter thunk.
std::string single_arg_type(const TypeRef& ty) {
    if (ty.is_primitive()) return std::string(rust_scalar_name(ty.primitive()));
    if (ty.is(SpecialType::Buffer)) return "quillmar_abi::Buffer";
    return rust_abi_type(ty);
}

// A thunk binds each parameter to a local after `packed` and `impl_ref`, and
// writes its result through `out`; a parameter of one of those names is
// renamed so that it does not hide them.
std::string thunk_local(const IrFunction& f, const IrParam& p) {
    // rust_local_name picks the local from the whole parameter list, so each call for the same
    // parameter of f yields the same name; write_thunk_args relies on that when it binds the
    // locals and later joins them into the call.
    return rust_local_name(f.params, p.name, RustName::FactoryLocal);
}

// A view whose pointer is null while its length is not 0 holds no bytes to
// read; taken as empty, it would hand the implementation a value the other
// side never sent, so the call is refused instead, as for a null pointer
// anywhere else in a call. One longer than isize::MAX bytes is no Rust slice
// (making one would be undefined), and is refused the same way.
void write_null_view_check(std::string& out, const IrFunction& f, const IrParam& p, std::string_view view) {
    // The null test comes first, so a null view with a huge length is reported as a null pointer
    // rather than as overlong. A null pointer with length 0 passes both tests and reads as empty.
    rust_linef(out, "            if {}.ptr.is_null() && {}.len != 0 {{", view, view);
    rust_linef(out, "                return AbiError {{ code: AbiErrorCode::InvalidPointer as u32, message: "
                    "string_view_from_static(b\"{}: argument {} is a null pointer with a non-zero length\") }};",
               f.name, p.name);
    rust_line(out, "            }");
    // A non-null pointer passes the first test, so the length bound is checked on its own; its
    // message comes from rust_overlong_view_message with the same argument lead the enum checks
    // use.
    rust_linef(out, "            if {}.len > isize::MAX as usize {{", view);
    rust_line(out, "                return AbiError {");
    rust_line(out, "                    code: AbiErrorCode::InvalidPointer as u32,");
    rust_linef(out, "                    message: string_view_from_static(b\"{}\"),",
               rust_overlong_view_message(rust_argument_check_lead(f, p)));
    rust_line(out, "                };");
    rust_line(out, "            }");
}

// A string argument reaches the implementation as &str, which safe code takes
// to be UTF-8; the other side may send any bytes (a C++ std::string, a Lua
// string), so they are checked first and the call refused when they are not.
void write_checked_str(std::string& out, const IrFunction& f, const IrParam& p, std::string_view local,
                       std::string_view view) {
    // The pointer checks run before quillmar_checked_str, which reads len bytes whenever the
    // pointer is non-null and len is not 0; by then a null view has length 0 and every length fits
    // in isize.
    write_null_view_check(out, f, p, view);
    rust_line(out, "            // SAFETY: the view points at len readable bytes per ABI contract (none when");
    rust_line(out, "            // null or empty); they become the &str only once checked to be UTF-8.");
    rust_linef(out, "            let {}: &str = match unsafe {{ quillmar_checked_str({}) }} {{", local, view);
    rust_line(out, "                Some(s) => s,");
    // Bytes that are not UTF-8 are refused with the Generic code, unlike pointer faults, which use
    // InvalidPointer; the arm returns from the catch_unwind closure, so the refusal reaches
    // out_err as that closure's result.
    rust_linef(out, "                None => return AbiError {{ code: AbiErrorCode::Generic as u32, message: "
                    "string_view_from_static(b\"{}: argument {} is not valid UTF-8\") }},",
               f.name, p.name);
    rust_line(out, "            };");
}

// Emits the code that turns the raw args pointer into Rust locals and fills call_args with the
// argument list for the trait method. The layout behind args depends on the parameter count:
// nothing, one value pointed at directly, or a packed struct holding every parameter.
void write_thunk_args(std::string& out, const FactoryNames& n, const IrFunction& f, std::string& call_args) {
    if (f.params.empty()) {
        // With no parameters nothing reads args; binding it to _ keeps the generated function free
        // of an unused-variable warning, and call_args stays empty.
        rust_line(out, "            let _ = args;");
        return;
    }
    // A single parameter is not packed: args points straight at the value, so it is read through a
    // cast to its own type.
    if (f.params.size() == 1) {
        const IrParam& p = f.params[0];
        const std::string name = thunk_local(f, p);
        const std::string q = single_arg_type(p.ty);
        rust_linef(out, "            // SAFETY: args is a valid *const {} per ABI contract.", q);
        if (p.ty.is(SpecialType::StringView)) {
            // The view is copied out first so the null, length and UTF-8 checks all work on one
            // local copy.
            rust_linef(out, "            let {}_sv: StringView = unsafe {{ *(args as *const StringView) }};", name);
            write_checked_str(out, f, p, name, name + "_sv");
        } else if (p.ty.is(SpecialType::Buffer)) {
            rust_linef(out,
                       "            let {}_buf: quillmar_abi::Buffer = unsafe {{ *(args as *const quillmar_abi::Buffer) }};",
                       name);
            write_null_view_check(out, f, p, name + "_buf");
            rust_line(out, "            // SAFETY: as_slice handles null/empty; host owns the bytes per TRUST_MODEL.");
            rust_linef(out, "            let {}: &[u8] = unsafe {{ {}_buf.as_slice() }};", name, name);
        } else if (p.ty.is_named()) {
            // A named type is borrowed in place rather than copied, so the implementation gets a
            // reference into the memory args points at; the scalar branch below copies by value.
            rust_linef(out, "            let {}: &{} = unsafe {{ &*(args as *const {}) }};", name, q, q);
        } else {
            rust_linef(out, "            let {}: {} = unsafe {{ *(args as *const {}) }};", name, q, q);
        }
        // The single local is the whole argument list, e.g. value for one parameter named value.
        call_args = name;
        return;
    }
    // Two or more parameters arrive as one struct named from the trait and function; each field is
    // then borrowed or copied from it under the local name thunk_local gives.
    const std::string pack = args_struct_name(n.trait_name, f.name);
    rust_linef(out, "            // SAFETY: args is a valid *const {} per ABI contract.", pack);
    rust_linef(out, "            let packed: &{} = unsafe {{ &*(args as *const {}) }};", pack, pack);
    for (const IrParam& p : f.params) {
        const std::string name = thunk_local(f, p);
        if (p.ty.is(SpecialType::StringView)) {
            // The struct field keeps the parameter's own name and only the local may be renamed,
            // so a parameter called packed cannot shadow the binding the later fields are read
            // from.
            write_checked_str(out, f, p, name, "packed." + p.name);
        } else if (p.ty.is(SpecialType::Buffer)) {
            write_null_view_check(out, f, p, "packed." + p.name);
            rust_line(out, "            // SAFETY: as_slice handles null/empty; host owns the bytes per TRUST_MODEL.");
            rust_linef(out, "            let {}: &[u8] = unsafe {{ packed.{}.as_slice() }};", name, p.name);
        } else {
            const std::string borrowed = rust_borrowed_type(p.ty);
            // rust_borrowed_type decides how the field is taken: a type beginning with & is
            // borrowed from packed, any other is copied out.
            if (borrowed.starts_with('&')) {
                rust_linef(out, "            let {}: {} = &packed.{};", name, borrowed, p.name);
            } else {
                rust_linef(out, "            let {}: {} = packed.{};", name, borrowed, p.name);
            }
        }
    }
    // Each local is prefixed with a comma and space and the first two characters are then dropped:
    // for locals a and b the text builds as , a, b and ends as a, b.
    for (const IrParam& p : f.params) call_args += fmt::format(", {}", thunk_local(f, p));
    call_args.erase(0, 2);
}

// Refuses, before the implementation sees them, arguments that hold an enum
// value no variant declares or a bool that is not 0 or 1, with a message kept
// by quillmar_message_view.
void write_argument_checks(std::string& out, const FactoryNames& n, const IrFunction& f,
                           const RustEnumChecks& checks) {
    // Only parameters whose type checks.needed reports get a check; the rest pass through
    // untouched.
    for (const IrParam& p : f.params) {
        if (!checks.needed(p.ty)) continue;
        const RustArgumentCheckSite site = rust_argument_check_site(f, p, n.trait_name);
        const std::string& ptr = site.pointer;
        rust_linef(out, "            // SAFETY: args points to the initialised bytes of the {} per ABI contract;", site.pointee);
        rust_linef(out, "            // the check reads {} and takes none as a Rust value.", checks.reads(p.ty));
        // The check reads the raw bytes at the site pointer and returns a message only for a bad
        // value; the Some arm refuses the call before any local of the enum or bool type exists,
        // since such a local holding a value outside its type would be undefined behaviour in
        // Rust.
        rust_linef(out, "            if let Some(message) = unsafe {{ {}({}) }} {{", rust_enum_check_name(p.ty), ptr);
        // The message is prefixed with the argument lead and handed to quillmar_message_view,
        // whose thread-local slot keeps the bytes readable after the thunk returns, where a String
        // would be dropped at the end of the closure.
        rust_linef(out, "                return AbiError {{ code: AbiErrorCode::Generic as u32, message: "
                        "quillmar_message_view(\"{}\".to_owned() + &message) }};",
                   rust_argument_check_lead(f, p));
        rust_line(out, "            }");
    }
}

// Emits one extern "C" function per contract function that recovers the trait object from
// impl_ptr, validates and unpacks the arguments, calls the method and reports through out_err. All
// of it runs inside catch_unwind, so a panic in the implementation becomes an AbiError with the
// Panic code instead of unwinding across the C boundary.
void write_thunk(std::string& out, const FactoryNames& n, const IrFunction& f, std::string_view method_name,
                 const RustEnumChecks& checks) {
    const std::string& t = n.trait_name;
    rust_line(out, "    // SAFETY: impl_ptr is a valid *const T from Box::into_raw, args/out are valid per ABI contract.");
    rust_linef(out, R"(    unsafe extern "C" fn {}_{}_thunk()", n.stem, f.name);
    rust_line(out, R"(        impl_ptr: *const c_void,
        args: *const (),
        out: *mut (),
        out_err: *mut AbiError,
    ) {
        let __thunk_err: AbiError = match std::panic::catch_unwind(core::panic::AssertUnwindSafe(|| {)");
    // impl_ptr is a thin pointer to a heap cell holding the fat trait-object pointer, because a
    // pointer to dyn T carries a vtable and does not fit in *const c_void; two dereferences
    // recover the object.
    rust_linef(out, "            let fat_ptr: *const *const dyn {} = impl_ptr as *const *const dyn {};", t, t);
    rust_line(out, R"(            // SAFETY: impl_ptr came from Box::into_raw(Box::new(fat_ptr)); the wrapper Box is leaked
            // for the program's lifetime and the inner fat pointer has a valid vtable.)");
    rust_linef(out, "            let impl_ref: &dyn {} = unsafe {{ &**fat_ptr }};", t);
    std::string call_args;
    // Argument checks are emitted before the arguments are bound, so an invalid enum or bool is
    // refused while it is still raw bytes.
    write_argument_checks(out, n, f, checks);
    write_thunk_args(out, n, f, call_args);
    // Without a return type the out pointer is unused; it is bound to _ only to silence the
    // warning.
    if (!f.ret) {
        rust_linef(out, "            impl_ref.{}({});", method_name, call_args);
        rust_line(out, "            let _ = out;");
    } else {
        const std::string owned = rust_owned_type(*f.ret);
        // With a return type the owned result is checked for the views it would send back and then
        // written through out by write_rust_thunk_result_store.
        rust_linef(out, "            let result: {} = impl_ref.{}({});", owned, method_name, call_args);
        write_rust_sent_view_check(out, f, checks, "            ", "result", RustResultSender::HostThunk);
        write_rust_thunk_result_store(out, *f.ret);
    }
    // The closure's normal end yields abi_error_ok; each refusal above returns its own AbiError
    // from the same closure, and the match maps a caught panic to the Panic code.
    rust_line(out, R"(            abi_error_ok()
        })) {
            Ok(err) => err,
            Err(_) => AbiError {
                code: AbiErrorCode::Panic as u32,)");
    rust_linef(out, R"(                message: string_view_from_static(b"panic in host.{}::{}"),)", n.panic_name, f.name);
    // A null out_err means the caller takes no error report, so the error is dropped rather than
    // written through null.
    rust_line(out, R"(            },
        };
        if !out_err.is_null() {
            // SAFETY: out_err is a valid, writable *mut AbiError per the ABI contract.
            unsafe { out_err.write(__thunk_err); }
        }
    }
)");
}

// Writes the opening of the record and the fields both factories share; the caller must add the
// remaining fields and close the literal. The id is printed as 16 uppercase hex digits with a _u64
// suffix, so an id of 42 becomes 0x000000000000002A_u64.
void write_interface_record_head(std::string& out, const IrHostContract& c) {
    rust_line(out, "    let interface: HostContractInterface = HostContractInterface {");
    rust_linef(out, "        contract_id: HostContractId::from(0x{:016X}_u64),", c.id);
    rust_linef(out, "        contract_version: Version {{ major: {}, minor: {}, patch: {} }},", c.version.major,
               c.version.minor, c.version.patch);
    rust_linef(out, "        singleton: {},", c.singleton);
}

// Emits create_{stem}_interface, which takes ownership of a boxed implementation and returns a
// leaked interface whose user_data points at it. The thunks and stubs are nested functions in the
// factory body and cannot capture its locals; they reach the implementation only through impl_ptr.
void write_native_factory(std::string& out, const IrHostContract& c, const FactoryNames& n,
                          const RustEnumChecks& checks) {
    const std::string& t = n.trait_name;
    rust_linef(out, "/// Create a host contract interface for `{}` with NATIVE dispatch.", c.name);
    rust_line(out, R"(///
/// Takes ownership of the implementation and creates a 'static interface.
/// The implementation must be `Send + Sync`.
///
/// # Memory
/// The returned interface is leaked and lives for the lifetime of the program.
/// The implementation Box is also leaked (its pointer is stored in the interface).)");
    rust_linef(out, "pub fn create_{}_interface(implementation: Box<dyn {}>) -> &'static HostContractInterface {{", n.stem,
               t);
    // Box::into_raw gives up ownership without freeing, and the fat pointer is boxed once more so
    // the record can hold a thin pointer to it.
    rust_linef(out, "    let fat_ptr: *const dyn {} = Box::into_raw(implementation);", t);
    rust_linef(out, "    let wrapper: Box<*const dyn {}> = Box::new(fat_ptr);", t);
    rust_linef(out, "    let impl_ptr: *const *const dyn {} = Box::into_raw(wrapper);", t);
    rust_line(out, "");

    // One thunk per function, in c.functions order; the FUNCTIONS table below lists them in the
    // same order, so slot i dispatches function i.
    for (const IrFunction& f : c.functions) write_thunk(out, n, f, rust_method_name(c.functions, f.name), checks);

    // The array length is the function count, and function_count below prints the same number, so
    // the two agree.
    rust_linef(out,
               R"(    static FUNCTIONS: [unsafe extern "C" fn(*const c_void, *const (), *mut (), *mut AbiError); {}] = [)",
               c.functions.size());
    for (const IrFunction& f : c.functions) rust_linef(out, "        {}_{}_thunk,", n.stem, f.name);
    rust_line(out, "    ];");
    rust_line(out, "");
    rust_linef(out, "    /// Create instance stub for `{}` host contract.", c.name);
    rust_line(out, R"(    /// For host contracts, the instance is the implementation object.
    /// This stub returns the registrant-owned `user_data` as the instance data.)");
    // The create stub hands back user_data, which holds impl_ptr, so each instance it creates
    // refers to the one implementation.
    rust_linef(out, R"(    unsafe extern "C" fn {}_create_instance_stub()", n.stem);
    rust_line(out, R"(        this: *const HostContractInterface,
        _args: *const (),
        out_instance: *mut HostContractInstance,
    ) {
        if out_instance.is_null() { return; }
        // SAFETY: `this` is a valid HostContractInterface pointer per ABI contract;
        // `user_data` holds the implementation pointer stored at registration, and
        // `out_instance` is a valid, writable out-param per the ABI contract.
        unsafe { out_instance.write(HostContractInstance { data: (*this).user_data }); }
    }
)");
    rust_linef(out, "    /// Destroy instance stub for `{}` host contract.", c.name);
    rust_line(out, R"(    /// For singleton contracts, this is a no-op.
    /// For multi-instance contracts, the host must provide a custom destructor.)");
    rust_linef(out, R"(    unsafe extern "C" fn {}_destroy_instance_stub()", n.stem);
    rust_line(out, R"(        _this: *const HostContractInterface,
        _instance: HostContractInstance,
    ) {)");
    // Only the generated comment depends on singleton; the destroy stub body is empty in both
    // cases.
    rust_line(out, c.singleton ? "        // Singleton: no cleanup needed, implementation lives for program lifetime"
                               : "        // Multi-instance: host should provide custom destroy_instance");
    rust_line(out, "    }");
    rust_line(out, "");
    write_interface_record_head(out, c);
    rust_line(out, R"(        dispatch_type: DispatchType::Native,
        runtime: core::ptr::null_mut(),
        user_data: impl_ptr as *mut c_void,)");
    rust_linef(out, "        create_instance: {}_create_instance_stub,", n.stem);
    rust_linef(out, "        destroy_instance: {}_destroy_instance_stub,", n.stem);
    rust_line(out, R"(        dispatch: DispatchMechanisms {
            native: NativeDispatch {)");
    // Written as a u32 literal; FUNCTIONS is a static, so the pointer taken from it stays valid
    // for as long as the leaked record.
    rust_linef(out, "                function_count: {}_u32,", c.functions.size());
    rust_line(out, R"(                functions: FUNCTIONS.as_ptr() as *const *const (),
            },
        },
    };

    Box::leak(Box::new(interface))
}
)");
}

// Emits create_{stem}_interface_vm, which emits no thunks: every call goes to the one dispatch_fn
// the caller passes, which receives a function id along with the args and out pointers.
void write_vm_factory(std::string& out, const IrHostContract& c, const FactoryNames& n) {
    rust_linef(out, "/// Create a host contract interface for `{}` with VM dispatch.", c.name);
    rust_line(out, R"(///
/// Used when the host implementation is in a VM language (Python, Lua, JS).
///
/// # Arguments
/// * `bridge_data` - Opaque pointer to VM-specific data
/// * `dispatch_fn` - Function to call for each contract function
///
/// # Memory
/// The returned interface is leaked and lives for the lifetime of the program.)");
    rust_linef(out, "pub fn create_{}_interface_vm(", n.stem);
    rust_line(out, R"(    bridge_data: *mut c_void,
    dispatch_fn: unsafe extern "C" fn(
        loader_data: VmLoaderData,
        instance: GuestContractInstance,
        fn_id: u32,
        args: *const (),
        out: *mut (),
        arena: *mut CallArena,
        out_err: *mut AbiError,
    ),
) -> &'static HostContractInterface {)");
    rust_linef(out, "    /// Create instance stub for `{}` host contract (VM dispatch).", c.name);
    rust_line(out, "    /// Returns the registrant-owned `user_data` (bridge_data) as instance for VM-based implementations.");
    rust_linef(out, R"(    unsafe extern "C" fn {}_vm_create_instance_stub()", n.stem);
    rust_line(out, R"(        this: *const HostContractInterface,
        _args: *const (),
        out_instance: *mut HostContractInstance,
    ) {
        if out_instance.is_null() { return; }
        // SAFETY: `this` is a valid HostContractInterface pointer per ABI contract;
        // `user_data` holds the bridge_data stored at registration, and `out_instance`
        // is a valid, writable out-param per the ABI contract.
        unsafe { out_instance.write(HostContractInstance { data: (*this).user_data }); }
    }
)");
    rust_linef(out, "    /// Destroy instance stub for `{}` host contract (VM dispatch).", c.name);
    rust_linef(out, R"(    unsafe extern "C" fn {}_vm_destroy_instance_stub()", n.stem);
    rust_line(out, R"(        _this: *const HostContractInterface,
        _instance: HostContractInstance,
    ) {)");
    rust_line(out, c.singleton ? "        // Singleton: no cleanup needed"
                               : "        // Multi-instance: host should provide custom destroy_instance");
    rust_line(out, "    }");
    rust_line(out, "");
    // The record head is shared with the native factory, so both interfaces report the same id,
    // version and singleton flag.
    write_interface_record_head(out, c);
    rust_line(out, R"(        dispatch_type: DispatchType::VirtualMachine,
        runtime: core::ptr::null_mut(),
        user_data: bridge_data,)");
    rust_linef(out, "        create_instance: {}_vm_create_instance_stub,", n.stem);
    rust_linef(out, "        destroy_instance: {}_vm_destroy_instance_stub,", n.stem);
    rust_line(out, R"(        dispatch: DispatchMechanisms {
            vm: VmDispatch {
                call: dispatch_fn,
                loader_data: VmLoaderData { data: bridge_data },
            },
        },
    };

    Box::leak(Box::new(interface))
}
)");
}

}  // namespace

// Emits the imports the factory code needs from the ABI and utility crates and from the sibling
// host_contracts and types modules.
void write_rust_host_interface_factory_uses(std::string& out) {
    rust_line(out, R"(use quillmar_abi::HostContractInterface;
use quillmar_abi::HostContractInstance;
use quillmar_abi::HostApi;
use quillmar_abi::GuestContractInstance;
use quillmar_abi::VmLoaderData;
use quillmar_abi::DispatchMechanisms;
use quillmar_abi::NativeDispatch;
use quillmar_abi::VmDispatch;
use quillmar_abi::CallArena;
use quillmar_abi::DispatchType;
use quillmar_abi::StringView;
use quillmar_abi::AbiError;
use quillmar_abi::AbiErrorCode;
use quillmar_abi::abi_error_ok;
use quillmar_abi::string_view_from_static;
use quillmar_abi::Version;
use quillmar_utils::HostContractId;
use core::ffi::c_void;
use super::host_contracts::*;
use super::types::*;
)");
}

// Emits the helpers the thunks call, once for the whole IR; each is written only when some host
// contract function needs it, so an IR without string parameters or checks gets no unused helpers.
void write_rust_host_interface_factory_helpers(std::string& out, const Ir& ir, const RustEnumChecks& checks) {
    bool needed = false;
    bool strings = false;
    for (const IrHostContract& c : ir.host_contracts) {
        for (const IrFunction& f : c.functions) {
            // needed becomes true if any function needs a parameter check or returns a type whose
            // sent views are checked; it guards quillmar_message_view.
            needed = needed || checks.needed_by_params(f) || (f.ret && checks.sent_view_check(*f.ret));
            for (const IrParam& p : f.params) strings = strings || p.ty.is(SpecialType::StringView);
        }
    }
    // quillmar_checked_str is used only for StringView parameters, so it is emitted only if some
    // host function takes one; it maps a null or empty view to an empty string and otherwise gives
    // None for bytes that are not UTF-8.
    if (strings) {
        rust_line(out, R"(/// The text of a string argument, or None when its bytes are not UTF-8.
///
/// # Safety
/// A non-null, non-empty `view` must point at `len` bytes readable for `'a`.
unsafe fn quillmar_checked_str<'a>(view: StringView) -> Option<&'a str> {
    if view.ptr.is_null() || view.len == 0 {
        return Some("");
    }
    // SAFETY: ptr is non-null and valid for len bytes per the caller.
    let slice: &'a [u8] = unsafe { core::slice::from_raw_parts(view.ptr, view.len) };
    core::str::from_utf8(slice).ok()
}
)");
    }
    if (!needed) return;
    // Each refusal overwrites the slot and frees the previous message, which is why the returned
    // view is good only until the next refusal on the same thread.
    rust_line(out, R"(/// The message of a refused argument as a view, kept in this thread's slot
/// until the next refusal on this thread: the caller copies it at once.
fn quillmar_message_view(message: String) -> StringView {
    thread_local! {
        static RESULT_BYTES: core::cell::RefCell<String> = const { core::cell::RefCell::new(String::new()) };
    }
    RESULT_BYTES.with(|slot| {
        let mut slot = slot.borrow_mut();
        *slot = message;
        StringView { ptr: slot.as_ptr(), len: slot.len() }
    })
}
)");
}

// Every contract gets both factories, native first and then VM, built from the same derived names;
// only the native one takes the enum checks.
void write_rust_host_interface_factory(std::string& out, const IrHostContract& contract,
                                       const RustEnumChecks& checks) {
    const FactoryNames names = factory_names(contract);
    write_native_factory(out, contract, names, checks);
    write_vm_factory(out, contract, names);
}

}  // namespace quill
