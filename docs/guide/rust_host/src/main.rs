//! A Rust host of examples/api.toml: implements host.logger, loads a plug-in
//! library and calls math.calc. The qrt_* functions stand for the runtime's
//! own (here the test tree's stand-in, tests/abi/qrt.h); the rest is the
//! generated host side.
//!
//!     calc_host PLUGIN_LIBRARY

#[allow(clippy::all)]
mod bindings;

use std::ffi::{CString, c_char, c_int, c_void};

use bindings::host::host_callers::MathCalcContract;
use bindings::host::host_contracts::HostLogger;
use bindings::host::interface_factories::create_host_logger_interface;
use bindings::host::types::{LogLevel, MATH_CALC_CONTRACT_ID, Operands, log_level};
use quillmar_abi::{HostApi, HostContractInterface, StringView};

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

fn main() {
    let plugin = CString::new(std::env::args().nth(1).expect("usage: calc_host PLUGIN_LIBRARY")).expect("a path");
    // SAFETY: the stand-in's functions take the runtime they made and a C string.
    let (rt, host) = unsafe {
        let rt = qrt_new();
        (rt, qrt_host_api(rt))
    };
    // The interface and the Logger are leaked on purpose and live as long as
    // the program; register them before loading plug-ins.
    let logger: &'static HostContractInterface = create_host_logger_interface(Box::new(Logger));
    // SAFETY: as above; the interface is 'static.
    unsafe {
        qrt_add_host_contract(rt, logger);
        assert_eq!(qrt_load(rt, plugin.as_ptr()), 0, "the plug-in loads");
    }

    // A plug-in contract's id constant and the lowest major version accepted.
    // SAFETY: `host` is the runtime's HostApi, valid while the runtime lives.
    let handle = unsafe { ((*host).find_guest_contract)(host, MATH_CALC_CONTRACT_ID, 1) };
    // SAFETY: `host` outlives the caller (the runtime is never torn down here).
    let Some(mut calc) = (unsafe { MathCalcContract::new(handle, host) }) else {
        eprintln!("math.calc is not loaded");
        std::process::exit(1);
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
        Ok(_) => std::process::exit(1),
        Err(e) => println!("failed call: code {}", e.code as u32),
    }
}
