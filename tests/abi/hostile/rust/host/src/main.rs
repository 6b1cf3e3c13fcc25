//! The hostile peer's Rust host (tests/abi/hostile/README.md): the generated
//! host side of tests/fixtures/abi/hostile/api.toml with host.hostile's echo
//! implementation, loading the peer's plug-in library into the runtime
//! stand-in and running the loop every host column runs:
//!
//!   loop: f = next_case(); stop at 0xFFFFFFFF
//!         call f with ordinary arguments (false, Off, "", no bytes, the zero
//!         Nest); when f is an echo function, send what it answered back
//!         through the echo function of its type (a Nest through echo_nest)
//!         every failure of a call: failed(code, message), then on
//!
//! The peer judges what arrives; this program never looks at a value.
//!
//!     hostile_host PEER.so

#[allow(clippy::all)]
mod bindings;

use std::ffi::{CString, c_char, c_int, c_void};
use std::process::ExitCode;
use std::sync::OnceLock;

use bindings::host::host_callers::{ContractError, HostilePeerContract};
use bindings::host::host_contracts::Hostile;
use bindings::host::interface_factories::create_host_hostile_interface;
use bindings::host::types::{HOSTILE_PEER_CONTRACT_ID, Leaf, Mode, Nest};
use quillmar_abi::{AbiErrorCode, Buffer, HostApi, HostContractInterface, StringView};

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
    fn qrt_fail(rt: *mut QrtRuntime, message: *const c_char);
    fn qrt_finish(rt: *mut QrtRuntime) -> usize;
}

/// host.hostile answers its arguments as they came; a string or byte result
/// goes back as the owned copy its trait returns.
struct Echo;

impl Hostile for Echo {
    fn echo_bool(&self, v: bool) -> bool {
        v
    }
    fn echo_mode(&self, v: &Mode) -> Mode {
        *v
    }
    fn echo_text(&self, v: &str) -> String {
        v.to_owned()
    }
    fn echo_data(&self, v: &[u8]) -> Vec<u8> {
        v.to_vec()
    }
    fn echo_packed(&self, tag: u8, flag: bool, mode: &Mode, text: &str, data: &[u8]) -> Nest {
        // The views point at the caller's arguments, alive until it has the answer.
        let text = StringView { ptr: text.as_ptr(), len: text.len() };
        let data = Buffer { ptr: data.as_ptr() as *mut u8, len: data.len(), cap: data.len() };
        Nest { tag, leaf: Leaf { flag, mode: *mode, text, data } }
    }
    fn echo_nest(&self, v: &Nest) -> Nest {
        *v
    }
}

const DONE: u32 = 0xFFFF_FFFF;

fn no_bytes() -> Buffer {
    Buffer { ptr: std::ptr::null_mut(), len: 0, cap: 0 }
}

/// Calls function `f` of hostile.peer with ordinary arguments and sends an
/// echo function's answer back.
fn run(peer: &mut HostilePeerContract, f: u32) -> Result<(), ContractError> {
    let zero = Nest { tag: 0, leaf: Leaf { flag: false, mode: Mode::Off, text: StringView::null(), data: no_bytes() } };
    // SAFETY (every call passing a view): the views sent are empty, or the
    // peer's own answer to the call before, which it keeps until the next.
    match f {
        0 => peer.echo_bool(false).and_then(|v| peer.echo_bool(v)).map(drop),
        1 => peer.echo_mode(&Mode::Off).and_then(|v| peer.echo_mode(&v)).map(drop),
        2 => unsafe { peer.echo_text(StringView::null()).and_then(|v| peer.echo_text(v)) }.map(drop),
        3 => unsafe { peer.echo_data(no_bytes()).and_then(|v| peer.echo_data(v)) }.map(drop),
        4 => unsafe {
            peer.echo_packed(0, false, Mode::Off, StringView::null(), no_bytes()).and_then(|v| peer.echo_nest(&v))
        }
        .map(drop),
        5 => unsafe { peer.echo_nest(&zero).and_then(|v| peer.echo_nest(&v)) }.map(drop),
        6 => peer.via_bool().map(drop),
        7 => peer.via_mode().map(drop),
        8 => peer.via_text().map(drop),
        9 => peer.via_data().map(drop),
        10 => peer.via_nest().map(drop),
        _ => Err(ContractError { code: AbiErrorCode::Generic, message: format!("next_case named function {f}") }),
    }
}

fn main() -> ExitCode {
    let Some(path) = std::env::args().nth(1) else {
        eprintln!("usage: hostile_host PEER.so");
        return ExitCode::from(2);
    };
    let path = CString::new(path).expect("a path without NUL");
    // SAFETY: the stand-in's functions take the runtime they made and C strings.
    let (rt, host) = unsafe {
        let rt = qrt_new();
        (rt, qrt_host_api(rt))
    };
    // The factory's interface lives as long as the program, as its contract says.
    static HOSTILE: OnceLock<&'static HostContractInterface> = OnceLock::new();
    let hostile = *HOSTILE.get_or_init(|| create_host_hostile_interface(Box::new(Echo)));
    // SAFETY: as above; the interface is 'static.
    if unsafe { qrt_add_host_contract(rt, hostile).is_null() || qrt_load(rt, path.as_ptr()) != 0 } {
        // SAFETY: the runtime made above, not used after this.
        unsafe { qrt_finish(rt) };
        return ExitCode::FAILURE;
    }
    // SAFETY: `host` is the runtime's HostApi, which outlives the caller.
    match unsafe { HostilePeerContract::new(((*host).find_guest_contract)(host, HOSTILE_PEER_CONTRACT_ID, 1), host) } {
        None => unsafe { qrt_fail(rt, c"hostile.peer did not resolve".as_ptr()) },
        Some(mut peer) => loop {
            let f = match peer.next_case() {
                Ok(f) if f != DONE => f,
                Ok(_) => break,
                Err(e) => {
                    eprintln!("next_case failed: code {} {}", e.code as u32, e.message);
                    break;
                }
            };
            if let Err(e) = run(&mut peer, f) {
                let message = StringView { ptr: e.message.as_ptr(), len: e.message.len() };
                // SAFETY: the view points at the error's message, alive through the call.
                if let Err(e) = unsafe { peer.failed(e.code as u32, message) } {
                    eprintln!("failed() failed: code {} {}", e.code as u32, e.message);
                    break;
                }
            }
        },
    }
    // SAFETY: every caller is gone; the runtime is not used after this.
    if unsafe { qrt_finish(rt) } == 0 { ExitCode::SUCCESS } else { ExitCode::FAILURE }
}
