// host/interface_factories.rs: native thunks and the VM factory.
#include <gtest/gtest.h>

#include <string>

#include "generators/rust/rust_host.hpp"
#include "host_fixture.hpp"

namespace quill {
namespace {

using namespace rust_test;

// Returns the native and VM factory text for one host contract.
std::string factory(const IrHostContract& c) {
    std::string out;
    write_rust_host_interface_factory(out, c);
    return out;
}

// The thunk of `f` alone, from its SAFETY line to its closing brace.
std::string thunk_of(const std::string& text, std::string_view thunk_name) {
    // Searching backward from the thunk's name finds the SAFETY line just above that thunk's
    // declaration, and the end is the first closing brace at four-space indent after it. The name
    // must be present, since a failed find would make rfind search from the end of the text.
    const std::size_t start = text.rfind("    // SAFETY: impl_ptr", text.find(thunk_name));
    const std::size_t end = text.find("\n    }\n", start);
    // Adding 7 keeps the whole newline, four spaces, brace and newline terminator in the slice.
    return text.substr(start, end + 7 - start);
}

TEST(RustHostFactories, SingletonLoggerFullText) {
    // The native factory boxes the trait-object pointer a second time so that a thin pointer fits
    // in user_data, and it leaks both boxes and the interface. Each thunk runs inside catch_unwind
    // and turns a panic into a Panic error. Before the implementation sees a view, it is checked
    // for a null pointer with a non-zero length, a length above isize::MAX, and valid UTF-8. The
    // error is written only when out_err is not null. Both create_instance stubs hand out
    // user_data, and the VM factory stores bridge_data both there and as loader_data.
    const std::string expected = R"(/// Create a host contract interface for `host.logger` with NATIVE dispatch.
///
/// Takes ownership of the implementation and creates a 'static interface.
/// The implementation must be `Send + Sync`.
///
/// # Memory
/// The returned interface is leaked and lives for the lifetime of the program.
/// The implementation Box is also leaked (its pointer is stored in the interface).
pub fn create_host_logger_interface(implementation: Box<dyn HostLogger>) -> &'static HostContractInterface {
    let fat_ptr: *const dyn HostLogger = Box::into_raw(implementation);
    let wrapper: Box<*const dyn HostLogger> = Box::new(fat_ptr);
    let impl_ptr: *const *const dyn HostLogger = Box::into_raw(wrapper);

    // SAFETY: impl_ptr is a valid *const T from Box::into_raw, args/out are valid per ABI contract.
    unsafe extern "C" fn host_logger_log_thunk(
        impl_ptr: *const c_void,
        args: *const (),
        out: *mut (),
        out_err: *mut AbiError,
    ) {
        let __thunk_err: AbiError = match std::panic::catch_unwind(core::panic::AssertUnwindSafe(|| {
            let fat_ptr: *const *const dyn HostLogger = impl_ptr as *const *const dyn HostLogger;
            // SAFETY: impl_ptr came from Box::into_raw(Box::new(fat_ptr)); the wrapper Box is leaked
            // for the program's lifetime and the inner fat pointer has a valid vtable.
            let impl_ref: &dyn HostLogger = unsafe { &**fat_ptr };
            // SAFETY: args is a valid *const StringView per ABI contract.
            let msg_sv: StringView = unsafe { *(args as *const StringView) };
            if msg_sv.ptr.is_null() && msg_sv.len != 0 {
                return AbiError { code: AbiErrorCode::InvalidPointer as u32, message: string_view_from_static(b"log: argument msg is a null pointer with a non-zero length") };
            }
            if msg_sv.len > isize::MAX as usize {
                return AbiError {
                    code: AbiErrorCode::InvalidPointer as u32,
                    message: string_view_from_static(b"log: argument msg is longer than isize::MAX bytes, more than a Rust slice holds"),
                };
            }
            // SAFETY: the view points at len readable bytes per ABI contract (none when
            // null or empty); they become the &str only once checked to be UTF-8.
            let msg: &str = match unsafe { quillmar_checked_str(msg_sv) } {
                Some(s) => s,
                None => return AbiError { code: AbiErrorCode::Generic as u32, message: string_view_from_static(b"log: argument msg is not valid UTF-8") },
            };
            impl_ref.log(msg);
            let _ = out;
            abi_error_ok()
        })) {
            Ok(err) => err,
            Err(_) => AbiError {
                code: AbiErrorCode::Panic as u32,
                message: string_view_from_static(b"panic in host.logger::log"),
            },
        };
        if !out_err.is_null() {
            // SAFETY: out_err is a valid, writable *mut AbiError per the ABI contract.
            unsafe { out_err.write(__thunk_err); }
        }
    }

    static FUNCTIONS: [unsafe extern "C" fn(*const c_void, *const (), *mut (), *mut AbiError); 1] = [
        host_logger_log_thunk,
    ];

    /// Create instance stub for `host.logger` host contract.
    /// For host contracts, the instance is the implementation object.
    /// This stub returns the registrant-owned `user_data` as the instance data.
    unsafe extern "C" fn host_logger_create_instance_stub(
        this: *const HostContractInterface,
        _args: *const (),
        out_instance: *mut HostContractInstance,
    ) {
        if out_instance.is_null() { return; }
        // SAFETY: `this` is a valid HostContractInterface pointer per ABI contract;
        // `user_data` holds the implementation pointer stored at registration, and
        // `out_instance` is a valid, writable out-param per the ABI contract.
        unsafe { out_instance.write(HostContractInstance { data: (*this).user_data }); }
    }

    /// Destroy instance stub for `host.logger` host contract.
    /// For singleton contracts, this is a no-op.
    /// For multi-instance contracts, the host must provide a custom destructor.
    unsafe extern "C" fn host_logger_destroy_instance_stub(
        _this: *const HostContractInterface,
        _instance: HostContractInstance,
    ) {
        // Singleton: no cleanup needed, implementation lives for program lifetime
    }

    let interface: HostContractInterface = HostContractInterface {
        contract_id: HostContractId::from(0x0123456789ABCDEF_u64),
        contract_version: Version { major: 1, minor: 2, patch: 3 },
        singleton: true,
        dispatch_type: DispatchType::Native,
        runtime: core::ptr::null_mut(),
        user_data: impl_ptr as *mut c_void,
        create_instance: host_logger_create_instance_stub,
        destroy_instance: host_logger_destroy_instance_stub,
        dispatch: DispatchMechanisms {
            native: NativeDispatch {
                function_count: 1_u32,
                functions: FUNCTIONS.as_ptr() as *const *const (),
            },
        },
    };

    Box::leak(Box::new(interface))
}

/// Create a host contract interface for `host.logger` with VM dispatch.
///
/// Used when the host implementation is in a VM language (Python, Lua, JS).
///
/// # Arguments
/// * `bridge_data` - Opaque pointer to VM-specific data
/// * `dispatch_fn` - Function to call for each contract function
///
/// # Memory
/// The returned interface is leaked and lives for the lifetime of the program.
pub fn create_host_logger_interface_vm(
    bridge_data: *mut c_void,
    dispatch_fn: unsafe extern "C" fn(
        loader_data: VmLoaderData,
        instance: GuestContractInstance,
        fn_id: u32,
        args: *const (),
        out: *mut (),
        arena: *mut CallArena,
        out_err: *mut AbiError,
    ),
) -> &'static HostContractInterface {
    /// Create instance stub for `host.logger` host contract (VM dispatch).
    /// Returns the registrant-owned `user_data` (bridge_data) as instance for VM-based implementations.
    unsafe extern "C" fn host_logger_vm_create_instance_stub(
        this: *const HostContractInterface,
        _args: *const (),
        out_instance: *mut HostContractInstance,
    ) {
        if out_instance.is_null() { return; }
        // SAFETY: `this` is a valid HostContractInterface pointer per ABI contract;
        // `user_data` holds the bridge_data stored at registration, and `out_instance`
        // is a valid, writable out-param per the ABI contract.
        unsafe { out_instance.write(HostContractInstance { data: (*this).user_data }); }
    }

    /// Destroy instance stub for `host.logger` host contract (VM dispatch).
    unsafe extern "C" fn host_logger_vm_destroy_instance_stub(
        _this: *const HostContractInterface,
        _instance: HostContractInstance,
    ) {
        // Singleton: no cleanup needed
    }

    let interface: HostContractInterface = HostContractInterface {
        contract_id: HostContractId::from(0x0123456789ABCDEF_u64),
        contract_version: Version { major: 1, minor: 2, patch: 3 },
        singleton: true,
        dispatch_type: DispatchType::VirtualMachine,
        runtime: core::ptr::null_mut(),
        user_data: bridge_data,
        create_instance: host_logger_vm_create_instance_stub,
        destroy_instance: host_logger_vm_destroy_instance_stub,
        dispatch: DispatchMechanisms {
            vm: VmDispatch {
                call: dispatch_fn,
                loader_data: VmLoaderData { data: bridge_data },
            },
        },
    };

    Box::leak(Box::new(interface))
}

)";
    // logger_contract() defaults to a singleton with one function, log, taking a StringView msg;
    // its id and version reach the interface unchanged in both factories.
    EXPECT_EQ(factory(logger_contract()), expected);
}

// The single and multi-instance factories are generated from the same contract and differ in the
// singleton flag.
TEST(RustHostFactories, MultiInstanceDiffersOnlyInDestroyCommentsAndFlag) {
    // true asks for a singleton, false for multiple instances.
    std::string single = factory(logger_contract(true));
    const std::string multi = factory(logger_contract(false));
    // Each replace changes only the first occurrence, so rewriting the flag twice covers the
    // native and then the VM interface.
    const auto replace = [&](std::string_view from, std::string_view to) {
        single.replace(single.find(from), from.size(), to);
    };
    // The native destroy stub's comment differs from the VM one, so each is replaced by its own
    // text.
    replace("// Singleton: no cleanup needed, implementation lives for program lifetime",
            "// Multi-instance: host should provide custom destroy_instance");
    replace("// Singleton: no cleanup needed\n", "// Multi-instance: host should provide custom destroy_instance\n");
    replace("singleton: true", "singleton: false");
    replace("singleton: true", "singleton: false");
    // Once the destroy comments and both flags are swapped, the singleton text equals the
    // multi-instance text, so nothing else depends on the flag.
    EXPECT_EQ(single, multi);
}

TEST(RustHostFactories, ThunkWithoutParametersReturningAString) {
    // Starting from logger_contract keeps the trait, names and id of host.logger while the
    // functions change.
    IrHostContract c = logger_contract();
    // With no parameters the thunk discards args, takes a String from the implementation, keeps
    // its bytes in this thread's slot, and writes only a StringView to out.
    c.functions = {fn("name", {}, special(SpecialType::StringView), 0)};
    // thunk_of cuts out this thunk alone, so the checks cannot match text from another function.
    const std::string thunk = thunk_of(factory(c), "host_logger_name_thunk");
    EXPECT_NE(thunk.find("            let impl_ref: &dyn HostLogger = unsafe { &**fat_ptr };\n"
                         "            let _ = args;\n"
                         "            let result: String = impl_ref.name();\n"
                         "            // The caller reads a view; keep the bytes in this thread's slot until the\n"),
              std::string::npos)
        << thunk;
    // The result crosses as the view the guest caller reserves, not as an owned String.
    EXPECT_NE(thunk.find("            unsafe { core::ptr::write(out as *mut StringView, view); }\n"
                         "            abi_error_ok()\n"),
              std::string::npos)
        << thunk;
}

// A single argument is read straight from args as its own type, with no pack.
TEST(RustHostFactories, ThunkReadsASingleArgumentByItsType) {
    struct Case {
        TypeRef ty;
        std::string lines;
    };
    // Only a Buffer needs checks, for a null pointer with a non-zero length and for a length above
    // isize::MAX, before as_slice; a record is borrowed in place, and a u16 or a Ptr is copied
    // out.
    const Case cases[] = {
        {special(SpecialType::Buffer),
         "            // SAFETY: args is a valid *const quillmar_abi::Buffer per ABI contract.\n"
         "            let p_buf: quillmar_abi::Buffer = unsafe { *(args as *const quillmar_abi::Buffer) };\n"
         "            if p_buf.ptr.is_null() && p_buf.len != 0 {\n"
         "                return AbiError { code: AbiErrorCode::InvalidPointer as u32, message: "
         "string_view_from_static(b\"take: argument p is a null pointer with a non-zero length\") };\n"
         "            }\n"
         "            if p_buf.len > isize::MAX as usize {\n"
         "                return AbiError {\n"
         "                    code: AbiErrorCode::InvalidPointer as u32,\n"
         "                    message: string_view_from_static(b\"take: argument p is longer than isize::MAX bytes, more than a Rust slice holds\"),\n"
         "                };\n"
         "            }\n"
         "            // SAFETY: as_slice handles null/empty; host owns the bytes per TRUST_MODEL.\n"
         "            let p: &[u8] = unsafe { p_buf.as_slice() };\n"},
        {named("Point"),
         "            // SAFETY: args is a valid *const Point per ABI contract.\n"
         "            let p: &Point = unsafe { &*(args as *const Point) };\n"},
        {prim(Primitive::U16),
         "            // SAFETY: args is a valid *const u16 per ABI contract.\n"
         "            let p: u16 = unsafe { *(args as *const u16) };\n"},
        {special(SpecialType::Ptr),
         "            // SAFETY: args is a valid *const *mut () per ABI contract.\n"
         "            let p: *mut () = unsafe { *(args as *const *mut ()) };\n"},
    };
    // Each case rebuilds the logger with a single function, take(p), returning Point, so the read
    // lines sit right before the call.
    for (const Case& c : cases) {
        IrHostContract h = logger_contract();
        h.functions = {fn("take", {{"p", c.ty}}, named("Point"), 0)};
        const std::string thunk = thunk_of(factory(h), "host_logger_take_thunk");
        // The concatenation pins that nothing comes between the argument read and the call.
        EXPECT_NE(thunk.find(c.lines + "            let result: Point = impl_ref.take(p);\n"), std::string::npos)
            << thunk;
    }
}

TEST(RustHostFactories, ThunkReadsSeveralArgumentsThroughThePack) {
    IrHostContract c = logger_contract();
    // Four parameters of mixed kinds force a pack, HostLoggerWriteAtArgs, which the thunk borrows
    // instead of copying.
    c.functions = {fn("write_at",
                      {{"text", special(SpecialType::StringView)},
                       {"data", special(SpecialType::Buffer)},
                       {"origin", named("Point")},
                       {"at", prim(Primitive::U64)}},
                      std::nullopt, 0)};
    const std::string thunk = thunk_of(factory(c), "host_logger_write_at_thunk");
    // The pack's fields are read in parameter order. The StringView gets the null, length and
    // UTF-8 checks and becomes a &str, and the Buffer gets the same two pointer checks and becomes
    // a slice. The record is borrowed from the pack and the u64 is copied. With no result, out is
    // discarded.
    EXPECT_NE(thunk.find("            // SAFETY: args is a valid *const HostLoggerWriteAtArgs per ABI contract.\n"
                         "            let packed: &HostLoggerWriteAtArgs = unsafe { &*(args as *const HostLoggerWriteAtArgs) };\n"
                         "            if packed.text.ptr.is_null() && packed.text.len != 0 {\n"
                         "                return AbiError { code: AbiErrorCode::InvalidPointer as u32, message: "
                         "string_view_from_static(b\"write_at: argument text is a null pointer with a non-zero length\") };\n"
                         "            }\n"
                         "            if packed.text.len > isize::MAX as usize {\n"
                         "                return AbiError {\n"
                         "                    code: AbiErrorCode::InvalidPointer as u32,\n"
                         "                    message: string_view_from_static(b\"write_at: argument text is longer than isize::MAX bytes, more than a Rust slice holds\"),\n"
                         "                };\n"
                         "            }\n"
                         "            // SAFETY: the view points at len readable bytes per ABI contract (none when\n"
                         "            // null or empty); they become the &str only once checked to be UTF-8.\n"
                         "            let text: &str = match unsafe { quillmar_checked_str(packed.text) } {\n"
                         "                Some(s) => s,\n"
                         "                None => return AbiError { code: AbiErrorCode::Generic as u32, message: "
                         "string_view_from_static(b\"write_at: argument text is not valid UTF-8\") },\n"
                         "            };\n"
                         "            if packed.data.ptr.is_null() && packed.data.len != 0 {\n"
                         "                return AbiError { code: AbiErrorCode::InvalidPointer as u32, message: "
                         "string_view_from_static(b\"write_at: argument data is a null pointer with a non-zero length\") };\n"
                         "            }\n"
                         "            if packed.data.len > isize::MAX as usize {\n"
                         "                return AbiError {\n"
                         "                    code: AbiErrorCode::InvalidPointer as u32,\n"
                         "                    message: string_view_from_static(b\"write_at: argument data is longer than isize::MAX bytes, more than a Rust slice holds\"),\n"
                         "                };\n"
                         "            }\n"
                         "            // SAFETY: as_slice handles null/empty; host owns the bytes per TRUST_MODEL.\n"
                         "            let data: &[u8] = unsafe { packed.data.as_slice() };\n"
                         "            let origin: &Point = &packed.origin;\n"
                         "            let at: u64 = packed.at;\n"
                         "            impl_ref.write_at(text, data, origin, at);\n"
                         "            let _ = out;\n"),
              std::string::npos)
        << thunk;
}

// Each case gives a contract name and the panic message it must yield for function f.
TEST(RustHostFactories, PanicNameDropsEveryHost) {
    struct Case {
        const char* contract;
        const char* message;
    };
    // As the cases show, the message keeps host. and appends the name with every host and every
    // dot removed: host.my_log.sub gives my_logsub, and host.ghost gives g, since the host inside
    // ghost goes too.
    const Case cases[] = {
        {"host.logger", "panic in host.logger::f"},
        {"host.my_log.sub", "panic in host.my_logsub::f"},
        {"host.ghost", "panic in host.g::f"},
    };
    for (const Case& c : cases) {
        // Only the name and the function list change, so the message comes from the contract name
        // alone.
        IrHostContract h = logger_contract();
        h.name = c.contract;
        h.functions = {fn("f", {}, std::nullopt, 0)};
        EXPECT_NE(factory(h).find(c.message), std::string::npos) << c.contract;
    }
}

TEST(RustHostFactories, ContractWithoutFunctionsHasAnEmptyTable) {
    // Clearing the functions leaves no thunks, a zero-length FUNCTIONS table right after impl_ptr,
    // and function_count 0, so the interface is still built.
    IrHostContract c = logger_contract();
    c.functions.clear();
    const std::string text = factory(c);
    // No thunk is named when there are no functions.
    EXPECT_EQ(text.find("_thunk"), std::string::npos);
    // The empty table's length is 0 in its type, and the array literal holds no entries.
    EXPECT_NE(text.find("    let impl_ptr: *const *const dyn HostLogger = Box::into_raw(wrapper);\n"
                        "\n"
                        "    static FUNCTIONS: [unsafe extern \"C\" fn(*const c_void, *const (), *mut (), *mut AbiError); 0] = [\n"
                        "    ];\n"),
              std::string::npos);
    // The native dispatch count follows the table and reads 0.
    EXPECT_NE(text.find("                function_count: 0_u32,\n"), std::string::npos);
}

}  // namespace
}  // namespace quill
