//! The Rust host of the every-type run: implements host.every with the
//! generated native factory, loads a plug-in library of any language into the
//! C runtime stand-in and calls every function of every.kind through the
//! generated host caller, natively and then through the stand-in's virtual
//! machine (call arena and overflow blocks), then across a hot reload and an
//! unload.
//!
//!     every_host PLUGIN.so RESULT_KINDS

#[allow(clippy::all)]
mod bindings;

use std::ffi::{CStr, CString, c_char, c_int, c_void};
use std::sync::Mutex;

use bindings::host::host_callers::{ContractError, EveryKindContract};
use bindings::host::host_contracts::HostEvery;
use bindings::host::interface_factories::create_host_every_interface;
use bindings::host::types::*;
use quillmar_abi::{AbiErrorCode, Buffer, HostApi, HostContractInterface, StringView};

#[repr(C)]
struct QrtRuntime {
    _opaque: [u8; 0],
}

#[link(name = "qrt")]
unsafe extern "C" {
    fn qrt_new() -> *mut QrtRuntime;
    fn qrt_host_api(rt: *mut QrtRuntime) -> *const HostApi;
    fn qrt_load_result_kinds(rt: *mut QrtRuntime, path: *const c_char) -> c_int;
    fn qrt_add_host_contract(rt: *mut QrtRuntime, iface: *const HostContractInterface) -> *mut c_void;
    fn qrt_load(rt: *mut QrtRuntime, path: *const c_char) -> c_int;
    fn qrt_reload(rt: *mut QrtRuntime) -> c_int;
    fn qrt_unload(rt: *mut QrtRuntime) -> c_int;
    fn qrt_use_vm(rt: *mut QrtRuntime, on: c_int);
    fn qrt_revision(rt: *mut QrtRuntime) -> u64;
    fn qrt_live_instances(rt: *mut QrtRuntime) -> usize;
    fn qrt_blocks_allocated(rt: *mut QrtRuntime) -> usize;
    fn qrt_vm_calls(rt: *mut QrtRuntime) -> usize;
    fn qrt_take_logs(rt: *mut QrtRuntime) -> *const c_char;
    fn qrt_finish(rt: *mut QrtRuntime) -> usize;
}

const A: u64 = flags::A;
const B: u64 = flags::B;

static FAILURES: Mutex<u32> = Mutex::new(0);

fn check(ok: bool, what: &str) {
    if !ok {
        *FAILURES.lock().unwrap() += 1;
        eprintln!("FAILED: every-type host (Rust): {what}");
    }
}

fn text(v: &StringView) -> Vec<u8> {
    // SAFETY: a view the callee returned, valid until the next call.
    if v.ptr.is_null() || v.len == 0 { Vec::new() } else { unsafe { std::slice::from_raw_parts(v.ptr, v.len) }.to_vec() }
}

fn bytes(b: &Buffer) -> Vec<u8> {
    // SAFETY: as for `text`.
    unsafe { b.as_slice() }.to_vec()
}

fn view(v: &[u8]) -> StringView {
    StringView { ptr: v.as_ptr(), len: v.len() }
}

fn buffer(v: &mut [u8]) -> Buffer {
    Buffer { ptr: v.as_mut_ptr(), len: v.len(), cap: v.len() }
}

/// host.every as tests/abi/every_type.md has it; a record's views stay in
/// `kept` until the next call.
#[derive(Default)]
struct Host {
    kept: Mutex<(Vec<u8>, Vec<u8>)>,
}

impl HostEvery for Host {
    fn scalars(&self, a: u8, d: u64, h: i64, p: *mut (), z: bool, y: f64) -> i64 {
        if a == 0 {
            panic!("asked to panic");
        }
        check(a == 0xC3 && d == 0xFEDCBA9876543210 && h == -77 && p as usize == 0x2000 && !z && y == 0.125, "host.every scalars: arguments");
        -9000000000123
    }
    fn record_in_out(&self, l: &Label, t: &Tiny) -> Label {
        let mut kept = self.kept.lock().unwrap();
        kept.0 = [b"host:".as_slice(), &text(&l.text)].concat();
        kept.1 = [bytes(&l.bytes).as_slice(), &[t.a]].concat();
        Label {
            text: view(&kept.0),
            bytes: Buffer { ptr: kept.1.as_mut_ptr(), len: kept.1.len(), cap: kept.1.len() },
            id: l.id.wrapping_mul(2),
            delta: l.delta + i64::from(t.b),
            location: l.location,
            mode: l.mode,
            flags: l.flags ^ B,
            ok: !l.ok,
            inner: *t,
        }
    }
    fn strings(&self, t: &str, data: &[u8]) -> String {
        format!("{t}/{}", data.len())
    }
    fn enums(&self, m: &Mode, f: &Flags) -> Flags {
        f ^ if *m == Mode::On { A | B } else { B }
    }
    fn buffer_out(&self) -> Vec<u8> {
        vec![0xDE, 0xAD, 0xBE, 0xEF]
    }
    fn tiny_out(&self, t: &Tiny) -> Tiny {
        Tiny { a: t.c, b: u16::from(t.a), c: t.b as u8 }
    }
    fn u16_out(&self, v: u16) -> u16 {
        !v
    }
}

fn code<T>(r: Result<T, ContractError>) -> i64 {
    match r {
        Ok(_) => -1,
        Err(e) => e.code as i64,
    }
}

fn env_flag(name: &str, default: &str) -> String {
    std::env::var(name).unwrap_or_else(|_| default.to_owned())
}

fn call_everything(rt: *mut QrtRuntime, c: &mut EveryKindContract, how: &str) -> Result<(), ContractError> {
    let at = format!(" ({how})");
    let error_code: i64 = env_flag("EVERY_ERROR_CODE", "1").parse().unwrap_or(1);
    let cross_logs: usize = env_flag("EVERY_CROSS_LOGS", "2").parse().unwrap_or(2);
    // SAFETY (every call below that passes a view, a buffer or a pointer): the
    // views and buffers borrow locals alive until each call returns; the plug-in
    // only does arithmetic on the made-up pointers, never reads through them.
    check(
        unsafe { c.scalars(0x81, 0x8102, 0x81020304, 0x8102030405060708, -7, -300, -70000, -5000000000, 1.5, -2.25, true, 0x1000 as *mut ()) }? == -1234,
        &format!("scalars{at}"),
    );
    check(c.one_u64(0x8000000000000001)? == 0x7FFFFFFFFFFFFFFE && c.one_u64(0)? == u64::MAX, &format!("one_u64{at}"));
    check(!c.one_bool(true)? && c.one_bool(false)?, &format!("one_bool{at}"));
    let mut small = vec![1u8, 2, 0xF0];
    let b = unsafe { c.one_buffer(buffer(&mut small)) }?;
    check(bytes(&b) == [0x0F, 0xFD, 0xFE], &format!("one_buffer{at}"));
    let mut large: Vec<u8> = (0..700u32).map(|i| (i * 7) as u8).collect();
    let want: Vec<u8> = large.iter().rev().map(|b| !b).collect();
    let b = unsafe { c.one_buffer(buffer(&mut large)) }?;
    check(bytes(&b) == want, &format!("one_buffer of 700 bytes{at}"));
    check(unsafe { c.one_buffer(Buffer { ptr: std::ptr::null_mut(), len: 0, cap: 0 }) }?.len == 0, &format!("one_buffer of nothing{at}"));
    let s = unsafe { c.one_string(view("héllo".as_bytes())) }?;
    check(text(&s) == "<héllo>".as_bytes(), &format!("one_string{at}"));
    let q = "q".repeat(600);
    let s = unsafe { c.one_string(view(q.as_bytes())) }?;
    check(text(&s) == format!("<{q}>").as_bytes(), &format!("one_string of 600 bytes{at}"));
    let s = unsafe { c.one_string(StringView { ptr: std::ptr::null(), len: 0 }) }?;
    check(text(&s) == b"<>", &format!("one_string of nothing{at}"));

    let lt = b"rec".to_vec();
    let mut lb = vec![1u8, 2, 3, 4];
    let label = Label {
        text: view(&lt),
        bytes: buffer(&mut lb),
        id: u64::MAX,
        delta: -9,
        location: 0x5000 as *mut (),
        mode: Mode::Off,
        flags: A | B,
        ok: false,
        inner: Tiny { a: 0xFF, b: 0xFFFF, c: 7 },
    };
    let l = unsafe { c.one_record(&label) }?;
    check(text(&l.text) == b"[rec]" && bytes(&l.bytes) == [4, 3, 2, 1], &format!("one_record: views{at}"));
    check(
        l.id == 0 && l.delta == -10 && l.location as usize == 0x5001 && l.mode == Mode::On && l.flags == B && l.ok
            && l.inner.a == 0 && l.inner.b == 0 && l.inner.c == 8,
        &format!("one_record: scalars{at}"),
    );
    let mut td = vec![0x55u8, 0, 0, 0, 0];
    let t = unsafe { c.tiny(Tiny { a: 10, b: 1000, c: 0x0F }, view(b"four"), buffer(&mut td)) }?;
    check(t.a == 14 && t.b == 1005 && t.c == 0x0F ^ 0x55, &format!("tiny{at}"));
    check(c.enums(Mode::On, A)? == A | B && c.enums(Mode::Off, A | B)? == B, &format!("enums{at}"));
    check(c.one_enum(&(A | B))? == Mode::On && c.one_enum(&A)? == Mode::Off, &format!("one_enum{at}"));
    c.empty_record(&Nothing {})?;
    check(unsafe { c.pointer(0x7000 as *mut ()) }? as usize == 0x7001, &format!("pointer{at}"));
    check(c.floats(3.25)? == 6.5, &format!("floats{at}"));
    check(code(c.floats(-1.0)) == error_code, &format!("an error{at}"));
    check(code(c.floats(-2.0)) == AbiErrorCode::Panic as i64, &format!("a panic{at}"));
    // SAFETY: the stand-in's text stays valid until its next call.
    let take = || unsafe { CStr::from_ptr(qrt_take_logs(rt)) }.to_string_lossy().into_owned();
    check(take().is_empty(), &format!("nothing logged by plain calls{at}"));
    check(c.floats(77.0)? == 1.0, &format!("the cross check{at}"));
    let logs = take();
    let lines = logs.matches('\n').count();
    check(lines == cross_logs && logs.matches("|guest.").count() == lines, &format!("the cross check logs{at}, got:\n{logs}"));
    Ok(())
}

fn run(rt: *mut QrtRuntime, c: &mut EveryKindContract, how: &str) {
    if let Err(e) = call_everything(rt, c, how) {
        check(false, &format!("a call failed unexpectedly ({how}): code {:?}: {}", e.code, e.message));
    }
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() != 3 {
        eprintln!("usage: every_host PLUGIN.so RESULT_KINDS");
        std::process::exit(2);
    }
    let guest_vm = std::env::var("EVERY_GUEST_VM").is_ok();
    let plugin = CString::new(args[1].as_str()).unwrap();
    let kinds = CString::new(args[2].as_str()).unwrap();
    // SAFETY: the stand-in's functions are called as qrt.h declares them; the
    // runtime lives until qrt_finish.
    unsafe {
        let rt = qrt_new();
        let host = qrt_host_api(rt);
        check(qrt_load_result_kinds(rt, kinds.as_ptr()) == 0, "result kinds read");
        let iface: &'static HostContractInterface = create_host_every_interface(Box::new(Host::default()));
        check(!qrt_add_host_contract(rt, iface).is_null(), "host.every accepted");
        check(qrt_load(rt, plugin.as_ptr()) == 0, "the plug-in loads");
        let handle = ((*host).find_guest_contract)(host, EVERY_KIND_CONTRACT_ID, 1);
        let Some(mut c) = EveryKindContract::new(handle, host) else {
            eprintln!("FAILED: every-type host (Rust): a caller is made");
            std::process::exit(1);
        };
        run(rt, &mut c, "native");
        check(guest_vm || qrt_vm_calls(rt) == 0, "the native path made no VM call");
        qrt_use_vm(rt, 1);
        let before = qrt_blocks_allocated(rt);
        run(rt, &mut c, "virtual machine");
        check(guest_vm || (qrt_vm_calls(rt) > 0 && qrt_blocks_allocated(rt) > before), "the VM path spilled into an overflow block");
        qrt_use_vm(rt, 0);
        let revision = qrt_revision(rt);
        check(qrt_reload(rt) == 0 && qrt_revision(rt) > revision, "the plug-in reloads and the revision moves");
        run(rt, &mut c, "after reload");
        check(qrt_unload(rt) == 0, "the plug-in unloads");
        check(code(c.one_u64(1)) == AbiErrorCode::NotFound as i64, "a call after unload fails with NotFound");
        check(qrt_load(rt, plugin.as_ptr()) == 0, "the plug-in loads again");
        check(c.one_u64(5).ok() == Some(!5), "a call after loading again");
        drop(c);
        check(qrt_live_instances(rt) == 0, "no instance left once the caller is gone");
        let errors = qrt_finish(rt);
        let failures = *FAILURES.lock().unwrap();
        if failures != 0 || errors != 0 {
            eprintln!("every-type host (Rust): {failures} failed check(s), {errors} runtime error(s)");
            std::process::exit(1);
        }
    }
    println!("every-type host (Rust): all calls passed");
}
