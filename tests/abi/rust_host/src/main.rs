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

mod invalid_text;

use std::ffi::{CStr, CString, c_char, c_int, c_void};
use std::sync::Mutex;

use bindings::host::host_callers::{ContractError, EveryKindContract};
use bindings::host::host_contracts::HostEvery;
use bindings::host::interface_factories::create_host_every_interface;
use bindings::host::types::*;
use quillmar_abi::{AbiErrorCode, Buffer, GuestContractHandle, HostApi, HostContractInterface, StringView};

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
    fn qrt_block_count(rt: *mut QrtRuntime) -> usize;
    fn qrt_refuse_allocs(rt: *mut QrtRuntime, on: c_int);
    fn qrt_reload_after_create(rt: *mut QrtRuntime, on: c_int);
    fn qrt_refused_allocs(rt: *mut QrtRuntime) -> usize;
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

    // With the C++ plug-in, which sends text that is not UTF-8
    // (tests/abi/every_type.md): the caller of the plug-in gives a view, and
    // the host's implementation takes a &str, which the thunk checks.
    if let Some(want) = invalid_text::expected("EVERY_TEXT_HOST", 3) {
        let mut letters = String::new();
        for k in 0..invalid_text::SENT.len() {
            let ask = invalid_text::request(k);
            // SAFETY: a view of `ask`, alive through the call.
            let got = unsafe { c.one_string(view(ask.as_bytes())) }.ok().map(|s| text(&s));
            letters.push(invalid_text::outcome(k, got.as_deref()));
        }
        check(letters == want, &format!("invalid text as a plug-in's result: {letters}, not {want}{at}"));
        let want = invalid_text::expected("EVERY_TEXT_HOST", 2).unwrap_or_default();
        check(c.floats(79.0)? == invalid_text::code(&want), &format!("invalid text as a host-contract argument, not {want}{at}"));
        take(); // the plug-in's caller logs the calls that failed
    }
    Ok(())
}

fn run(rt: *mut QrtRuntime, c: &mut EveryKindContract, how: &str) {
    if let Err(e) = call_everything(rt, c, how) {
        check(false, &format!("a call failed unexpectedly ({how}): code {:?}: {}", e.code, e.message));
    }
}

/// One round of the long run (EVERY_LONG_RUN, tests/abi/every_type.md): a call
/// may fail (while the allocator refuses); one that answers must answer
/// exactly. Returns how many failed.
fn flat_round(c: &mut EveryKindContract, at: &str) -> usize {
    let mut failed = 0;
    let mut tally = |ok: Option<bool>, what: &str| match ok {
        Some(ok) => check(ok, &format!("long run: {what}{at}")),
        None => failed += 1,
    };
    // SAFETY (each call below): every view points at a local or a literal alive through the call.
    tally(unsafe { c.one_string(view("héllo".as_bytes())) }.ok().map(|s| text(&s) == "<héllo>".as_bytes()), "one_string");
    let long = vec![b'q'; 600];
    tally(unsafe { c.one_string(view(&long)) }.ok().map(|s| text(&s) == [b"<".as_slice(), &long, b">"].concat()), "one_string of 600 bytes");
    let mut small = vec![1u8, 2, 0xF0];
    tally(unsafe { c.one_buffer(buffer(&mut small)) }.ok().map(|b| bytes(&b) == [0x0F, 0xFD, 0xFE]), "one_buffer");
    let mut large = vec![0x0Fu8; 700];
    tally(unsafe { c.one_buffer(buffer(&mut large)) }.ok().map(|b| bytes(&b) == vec![0xF0u8; 700]), "one_buffer of 700 bytes");
    let lt = b"rec".to_vec();
    let mut lb = vec![1u8, 2, 3];
    let label = Label {
        text: view(&lt),
        bytes: buffer(&mut lb),
        id: 1,
        delta: 1,
        location: std::ptr::null_mut(),
        mode: Mode::Off,
        flags: A,
        ok: false,
        inner: Tiny { a: 1, b: 2, c: 3 },
    };
    tally(unsafe { c.one_record(&label) }.ok().map(|l| text(&l.text) == b"[rec]" && bytes(&l.bytes) == [3, 2, 1] && l.id == 2), "one_record");
    let mut td = vec![0x55u8, 0];
    tally(
        unsafe { c.tiny(Tiny { a: 10, b: 1000, c: 0x0F }, view(b"four"), buffer(&mut td)) }.ok().map(|t| t.a == 14 && t.b == 1002 && t.c == 0x0F ^ 0x55),
        "tiny",
    );
    if std::env::var("EVERY_FLAT_CALLS").is_ok() {
        // The guest fails floats(78) only when one of its calls answered
        // wrongly; its failed calls come back as the count.
        match c.floats(78.0) {
            Ok(n) => {
                check((0.0..16.0).contains(&n), &format!("long run: the guest's calls{at}"));
                failed += n as usize;
            }
            Err(e) => check(false, &format!("long run: a guest's call of the host or a peer answered wrongly{at}: {}", e.code as u32)),
        }
    }
    failed
}

fn failures() -> u32 {
    *FAILURES.lock().unwrap()
}

/// N callers made, each used once for results that a plug-in may keep for its
/// instance, and dropped: the live blocks stay as many.
///
/// # Safety
/// `rt` is the live stand-in runtime.
unsafe fn short_lived_callers(rt: *mut QrtRuntime, n: u64, at: &str) {
    // SAFETY: rt is live (the caller's promise), and so is its HostApi.
    let (host, blocks) = unsafe { (qrt_host_api(rt), qrt_block_count(rt)) };
    // SAFETY: as above.
    let handle = unsafe { ((*host).find_guest_contract)(host, EVERY_KIND_CONTRACT_ID, 1) };
    for _ in 0..n {
        if failures() != 0 {
            break;
        }
        // SAFETY: as above.
        let Some(mut c) = (unsafe { EveryKindContract::new(handle, host) }) else {
            check(false, &format!("short-lived callers: a caller is made{at}"));
            return;
        };
        let mut small = vec![1u8, 2, 0xF0];
        // SAFETY: the buffer is a local alive through the call.
        let got = unsafe { c.one_buffer(buffer(&mut small)) }.map(|b| bytes(&b) == [0x0F, 0xFD, 0xFE]);
        check(matches!(got, Ok(true)), &format!("short-lived callers: one_buffer{at}"));
        let lt = b"rec".to_vec();
        let mut lb = vec![1u8, 2, 3];
        let label = Label {
            text: view(&lt),
            bytes: buffer(&mut lb),
            id: 1,
            delta: 1,
            location: std::ptr::null_mut(),
            mode: Mode::Off,
            flags: A,
            ok: false,
            inner: Tiny { a: 1, b: 2, c: 3 },
        };
        // SAFETY: the label's views point at locals alive through the call.
        let got = unsafe { c.one_record(&label) }.map(|l| text(&l.text) == b"[rec]" && bytes(&l.bytes) == [3, 2, 1]);
        check(matches!(got, Ok(true)), &format!("short-lived callers: one_record{at}"));
    }
    // SAFETY: as above.
    let after = unsafe { qrt_block_count(rt) };
    check(after == blocks, &format!("short-lived callers: {blocks} live block(s) before, {after} after {n}{at}"));
}

/// The long run on the current path: the live blocks stay as many after the
/// rounds as after the first, and with the allocator refusing every call
/// answers exactly or fails.
///
/// # Safety
/// `rt` is the live stand-in runtime.
unsafe fn long_run(rt: *mut QrtRuntime, c: &mut EveryKindContract, rounds: u64, how: &str) {
    let at = format!(" ({how})");
    check(flat_round(c, &at) == 0, &format!("long run: the first round{at}"));
    // SAFETY: rt is live (the caller's promise).
    let blocks = unsafe { qrt_block_count(rt) };
    let mut failed = 0;
    for _ in 0..rounds {
        if failures() != 0 {
            break;
        }
        failed += flat_round(c, &at);
    }
    check(failed == 0, &format!("long run: {failed} call(s) failed{at}"));
    // SAFETY: as above.
    let after = unsafe { qrt_block_count(rt) };
    check(after == blocks, &format!("long run: {blocks} live block(s) after the first round, {after} after {rounds}{at}"));
    // SAFETY: as above.
    unsafe { short_lived_callers(rt, rounds.min(200), &at) };
    // SAFETY: as above.
    let refused = unsafe {
        qrt_refuse_allocs(rt, 1);
        qrt_refused_allocs(rt)
    };
    let refusing = format!("{at} with the allocator refusing");
    let mut refused_failed = 0;
    for _ in 0..100 {
        if failures() != 0 {
            break;
        }
        refused_failed += flat_round(c, &refusing);
    }
    // SAFETY: as above.
    let refused = unsafe {
        qrt_refuse_allocs(rt, 0);
        qrt_refused_allocs(rt) - refused
    };
    check(flat_round(c, &at) == 0, &format!("long run: a round once the allocator gives again{at}"));
    println!(
        "long run{at}: {rounds} rounds, {blocks} live block(s) throughout; allocator refusing: {refused_failed} call(s) failed, {refused} allocation(s) refused"
    );
}

/// A reload between a caller's making of its instance and its next call, as
/// one on another thread may come (the stand-in reloads as the create
/// returns): once when the caller is made, once when it makes its instance
/// anew after a reload. The caller must notice each and call the new build.
///
/// # Safety
/// `rt` and `host` are the live runtime stand-in and its HostApi.
unsafe fn reload_while_creating(rt: *mut QrtRuntime, host: *const HostApi, handle: GuestContractHandle) {
    // SAFETY: as the caller promises; the caller made here lives within.
    unsafe {
        qrt_reload_after_create(rt, 1);
        let made = EveryKindContract::new(handle, host);
        qrt_reload_after_create(rt, 0);
        let Some(mut c) = made else {
            check(false, "a caller made across a reload");
            return;
        };
        check(c.one_u64(3).ok() == Some(!3), "a caller made across a reload calls the new build");
        check(qrt_reload(rt) == 0, "the plug-in reloads");
        qrt_reload_after_create(rt, 1);
        // This call's new instance goes at once; the next call must notice.
        let _ = c.one_u64(4);
        qrt_reload_after_create(rt, 0);
        check(c.one_u64(4).is_ok(), "a caller whose new instance a reload took makes another");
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
        let rounds: u64 = env_flag("EVERY_LONG_RUN", "0").parse().unwrap_or(0);
        run(rt, &mut c, "native");
        check(guest_vm || qrt_vm_calls(rt) == 0, "the native path made no VM call");
        if rounds > 0 {
            long_run(rt, &mut c, rounds, "native");
        }
        qrt_use_vm(rt, 1);
        let before = qrt_blocks_allocated(rt);
        run(rt, &mut c, "virtual machine");
        check(guest_vm || (qrt_vm_calls(rt) > 0 && qrt_blocks_allocated(rt) > before), "the VM path spilled into an overflow block");
        if rounds > 0 {
            long_run(rt, &mut c, rounds, "virtual machine");
        }
        qrt_use_vm(rt, 0);
        let revision = qrt_revision(rt);
        check(qrt_reload(rt) == 0 && qrt_revision(rt) > revision, "the plug-in reloads and the revision moves");
        run(rt, &mut c, "after reload");
        reload_while_creating(rt, host, handle);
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
