//! A Rust host of examples/api.toml: implements host.logger, loads a plug-in
//! library, calls math.calc, and keeps calling it across a hot reload, an
//! unload and a load again. The qrt_* functions stand for the runtime's own
//! (here the test tree's stand-in, tests/abi/qrt.h); the rest is the
//! generated host side. A plug-in in a virtual machine comes as its loader's
//! library (the guide's table of loaders says which settings it reads).
//!
//!     calc_host PLUGIN_LIBRARY

#[allow(clippy::all)]
mod bindings;

use std::ffi::{CStr, CString, c_char, c_int, c_void};
use std::process::ExitCode;
use std::sync::OnceLock;

use bindings::host::host_callers::MathCalcContract;
use bindings::host::host_contracts::HostLogger;
use bindings::host::interface_factories::create_host_logger_interface;
use bindings::host::types::{
    LogLevel, MATH_CALC_CONTRACT_ID, MATH_CALC_REQUIRED_FUNCTION_COUNT, MATH_CALC_REQUIRED_VERSION, Operands, log_level,
};
use quillmar_abi::{AbiErrorCode, DispatchType, HostApi, HostContractInterface, StringView};

#[repr(C)]
struct QrtRuntime {
    _opaque: [u8; 0],
}

#[link(name = "qrt")]
unsafe extern "C" {
    fn qrt_new() -> *mut QrtRuntime;
    fn qrt_host_api(rt: *mut QrtRuntime) -> *const HostApi;
    fn qrt_add_host_contract(rt: *mut QrtRuntime, iface: *const HostContractInterface) -> *mut c_void;
    fn qrt_load(rt: *mut QrtRuntime, path: *const c_char) -> c_int;
    fn qrt_reload(rt: *mut QrtRuntime) -> c_int;
    fn qrt_unload(rt: *mut QrtRuntime) -> c_int;
    fn qrt_take_logs(rt: *mut QrtRuntime) -> *const c_char;
    fn qrt_finish(rt: *mut QrtRuntime) -> usize;
}

struct Logger;

impl HostLogger for Logger {
    fn log(&self, level: &LogLevel, message: &str) {
        println!("[{level}] {message}");
    }
    fn is_enabled(&self, level: &LogLevel) -> bool {
        level & log_level::IMPORTANT != 0
    }
}

fn main() -> ExitCode {
    let plugin = CString::new(std::env::args().nth(1).expect("usage: calc_host PLUGIN_LIBRARY")).expect("a path");
    // SAFETY: the stand-in's functions take the runtime they made and a C string.
    let (rt, host) = unsafe {
        let rt = qrt_new();
        (rt, qrt_host_api(rt))
    };
    // The interface and the Logger are leaked on purpose and live as long as
    // the program; register them before loading plug-ins. Kept in a static,
    // they stay reachable once main returns, so LeakSanitizer does not report
    // them.
    static LOGGER: OnceLock<&'static HostContractInterface> = OnceLock::new();
    let logger: &'static HostContractInterface = LOGGER.get_or_init(|| create_host_logger_interface(Box::new(Logger)));
    // SAFETY: as above; the interface is 'static.
    unsafe {
        qrt_add_host_contract(rt, logger);
        assert_eq!(qrt_load(rt, plugin.as_ptr()), 0, "the plug-in loads");
    }

    // A plug-in contract's id constant and the lowest major version accepted.
    // SAFETY: `host` is the runtime's HostApi, valid while the runtime lives.
    let handle = unsafe { ((*host).find_guest_contract)(host, MATH_CALC_CONTRACT_ID, 1) };
    // What the plug-in offers against what this host was built for: a native
    // interface of an older minor has fewer functions, and calling one it
    // lacks fails with FunctionNotAvailable. Through a virtual machine only
    // the loader knows, and it answers such a call so.
    // SAFETY: the handle came from this runtime; the interface lives while the bundle is loaded.
    if let Some(iface) = unsafe { ((*host).resolve_guest_contract)(host, handle).as_ref() } {
        let count = match iface.dispatch_type {
            // SAFETY: a Native interface carries the native member of the union.
            DispatchType::Native => unsafe { iface.dispatch.native.function_count },
            DispatchType::VirtualMachine => MATH_CALC_REQUIRED_FUNCTION_COUNT,
        };
        if count < MATH_CALC_REQUIRED_FUNCTION_COUNT {
            println!("math.calc {}.{} is older than this host's {}.{}: the newer functions fail with FunctionNotAvailable",
                     iface.contract_version.major, iface.contract_version.minor,
                     MATH_CALC_REQUIRED_VERSION.major, MATH_CALC_REQUIRED_VERSION.minor);
        }
    }
    // SAFETY: `host` outlives the caller (the runtime is finished only after the caller is dropped).
    let Some(mut calc) = (unsafe { MathCalcContract::new(handle, host) }) else {
        eprintln!("math.calc is not loaded");
        return ExitCode::FAILURE;
    };
    let sum = calc.add(2, 3).expect("add");
    let status = calc.divide(&Operands { left: 1.0, right: 0.0 }).expect("divide").status as u8;
    let name = b"guide";
    // The returned view lives until the caller's next call that returns one: copy it.
    // SAFETY: the view points at `name`, alive through the call.
    let described = unsafe { calc.describe(StringView { ptr: name.as_ptr(), len: name.len() }) }
        .map(|d| String::from_utf8_lossy(if d.ptr.is_null() { &[] } else { unsafe { std::slice::from_raw_parts(d.ptr, d.len) } }).into_owned())
        .expect("describe");
    println!("add={sum} divide.status={status} describe={described}");
    // SAFETY: an empty view, which points at nothing to read.
    match unsafe { calc.describe(StringView { ptr: std::ptr::null(), len: 0 }) } {
        Ok(_) => return ExitCode::FAILURE,
        Err(e) => println!("failed call: code {} {}", e.code as u32, e.message),
    }
    // The caller made that code with AbiErrorCode::from_u32 from the number the
    // plug-in sent: a number the enum declares gives its variant, any other
    // (a C# plug-in's 42) Generic, and `as u32` gives the variant's number.
    println!("from_u32: 8 is {:?}, 42 is {:?}", AbiErrorCode::from_u32(8), AbiErrorCode::from_u32(42));

    // A hot reload (stand-in: qrt_reload): the caller sees the registry
    // revision move on its next call and goes on with the new build and a
    // fresh instance; the old instance's state, and any view it returned, are
    // gone.
    // SAFETY: the runtime made above.
    assert_eq!(unsafe { qrt_reload(rt) }, 0, "the plug-in reloads");
    println!("after reload: add={}", calc.add(20, 22).expect("add after reload"));

    // An unload (stand-in: qrt_unload): calls fail with NotFound; is_valid()
    // stays true (it says the caller was made, not that the plug-in is
    // loaded), reset() does nothing, and new gives nothing.
    // SAFETY: as above.
    unsafe { qrt_unload(rt) };
    let code = calc.add(1, 1).expect_err("a call after the unload fails").code as u32;
    calc.reset();
    // SAFETY: as above; `host` is the runtime's HostApi.
    let gone = unsafe { MathCalcContract::new(((*host).find_guest_contract)(host, MATH_CALC_CONTRACT_ID, 1), host) };
    println!(
        "after unload: code {code}, is_valid={}, create gives {}",
        u8::from(calc.is_valid()),
        if gone.is_some() { "a caller" } else { "nothing" }
    );

    // A later load brings the contract back: find it and make the caller again.
    // SAFETY: as above.
    assert_eq!(unsafe { qrt_load(rt, plugin.as_ptr()) }, 0, "the plug-in loads again");
    // SAFETY: as above.
    calc = unsafe { MathCalcContract::new(((*host).find_guest_contract)(host, MATH_CALC_CONTRACT_ID, 1), host) }
        .expect("math.calc is loaded again");
    println!("after load: add={}", calc.add(2, 2).expect("add after load"));
    drop(calc); // destroys the plug-in's instance: callers go before the runtime

    // The runtime keeps what callers log through HostApi.log (a plug-in's
    // failed host call, say): read it before finishing, since the stand-in
    // counts lines nobody read as errors.
    // SAFETY: the text stays valid until the next qrt_take_logs or qrt_finish.
    let logs = unsafe { CStr::from_ptr(qrt_take_logs(rt)) }.to_string_lossy().into_owned();
    print!("{logs}");
    // SAFETY: every caller is gone; the runtime is not used after this.
    if unsafe { qrt_finish(rt) } == 0 { ExitCode::SUCCESS } else { ExitCode::FAILURE }
}
