//! Nanoseconds per call of the Rust bindings' calls that carry text, with a
//! short ASCII text, 1 KiB of ASCII and 1 KiB of 1- to 4-byte characters.

mod bindings;
#[allow(dead_code)]
mod runtime;

use std::hint::black_box;
use std::time::Instant;

use bindings::host::host_contracts::{HOSTLOGGER_CONTRACT_ID, HostLogger};
use bindings::host::types::Panel;
use bindings::host::interface_factories::create_host_logger_interface;
use core::ffi::c_void;
use quillmar_abi::{AbiError, HostContractInterface, StringView};
use roundtrip_guest::guest::host_contract_callers::HostLoggerCaller;
use runtime::Runtime;

struct Logger(String);

impl HostLogger for Logger {
    fn log(&self, _level: u32, _msg: &str) {}
    fn count(&self) -> u64 {
        0
    }
    fn name(&self) -> String {
        self.0.clone()
    }
    fn bytes(&self, data: &[u8]) -> Vec<u8> {
        data.to_vec()
    }
    fn tag(&self, text: &str) -> u32 {
        text.len() as u32
    }
    fn mute(&self, on: bool) -> bool {
        !on
    }
    fn light(&self, panel: &Panel, _on: bool) -> Panel {
        *panel
    }
}

type NativeFn = unsafe extern "C" fn(*const c_void, *const (), *mut (), *mut AbiError);

fn per_call(calls: u32, mut f: impl FnMut()) -> f64 {
    for _ in 0..calls / 10 {
        f();
    }
    let start = Instant::now();
    for _ in 0..calls {
        f();
    }
    start.elapsed().as_nanos() as f64 / f64::from(calls)
}

fn main() {
    let calls: u32 = std::env::args().nth(1).map_or(2_000_000, |n| n.parse().expect("CALLS"));
    let short = "hello, world".to_owned();
    let mut long = String::new();
    for ch in "plain ascii, caf\u{E9}, \u{20AC}uro, \u{1F600} ".chars().cycle() {
        if long.len() + ch.len_utf8() > 1024 {
            break;
        }
        long.push(ch);
    }
    while long.len() < 1024 {
        long.push('.');
    }
    let ascii = "a".repeat(1024);
    for (label, text) in [("12 B ASCII", &short), ("1 KiB ASCII", &ascii), ("1 KiB mixed", &long)] {
        let iface: &HostContractInterface = create_host_logger_interface(Box::new(Logger(text.clone())));
        // SAFETY: function 4 of host.logger is `tag`, a native thunk of this signature.
        let tag: NativeFn = unsafe { core::mem::transmute(*iface.dispatch.native.functions.add(4)) };
        let arg = StringView { ptr: text.as_ptr(), len: text.len() };
        let thunk = per_call(calls, || {
            let mut out = 0u32;
            let mut err = AbiError::ok();
            // SAFETY: arg and out are the argument and result slots `tag` expects.
            unsafe { tag(iface.user_data, black_box(&arg) as *const StringView as *const (), &mut out as *mut u32 as *mut (), &mut err) };
            black_box((out, err.code));
        });

        let rt = Runtime::new();
        rt.register_host(HOSTLOGGER_CONTRACT_ID, 1, iface);
        // SAFETY: rt.api() is the leaked runtime's HostApi.
        let mut logger = unsafe { HostLoggerCaller::from_host(rt.api(), 1) }.expect("host.logger");
        let result = per_call(calls, || {
            black_box(logger.name().expect("name").len());
        });
        println!("{label}: host thunk tag(text) {thunk:.1} ns/call; plug-in caller name() {result:.1} ns/call");
    }
}
