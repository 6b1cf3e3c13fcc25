//! Text from a host or a plug-in in another language, whose strings may hold
//! any bytes: no sequence that is not UTF-8 reaches Rust code as a `&str`. A
//! string argument is refused before the Rust host's implementation runs, a
//! string result fails the Rust plug-in's call, and an error message arrives
//! with U+FFFD in place of each invalid sequence; valid text, NUL and 4-byte
//! sequences included, arrives byte for byte. Likewise no byte but 0 or 1
//! reaches Rust code as a `bool`, nor a number no variant declares as an enum,
//! alone or two records down, as an argument or a result; a result the
//! other side leaves unwritten while it answers Ok reads as its zero value; a
//! length longer than a Rust slice holds becomes no slice; and an interface
//! record's dispatch type that no DispatchType holds is refused.

use std::sync::atomic::{AtomicBool, AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};

use crate::Seen;
use crate::bindings::host::host_callers::MathCalcContract;
use crate::bindings::host::host_contracts::HOSTLOGGER_CONTRACT_ID;
use crate::bindings::host::interface_factories::create_host_logger_interface_vm;
use crate::bindings::host::types::{Color, HostLoggerLightArgs, HostLoggerLogArgs, Lamp, MATH_CALC_CONTRACT_ID, Panel};
use crate::runtime::{self, Registered, Runtime};
use core::ffi::c_void;
use core::mem::{MaybeUninit, offset_of, size_of};
use quillmar_abi::{
    AbiError, AbiErrorCode, Buffer, CallArena, DispatchMechanisms, DispatchType, GuestContractId, GuestContractInstance,
    GuestContractInterface, HostApi, HostContractId, HostContractInstance, HostContractInterface, NativeDispatch,
    StringView, Version, VmDispatch, VmLoaderData,
};
use roundtrip_guest::guest::host_contract_callers::HostLoggerCaller;
use roundtrip_guest::guest::types as guest_types;

/// Sequences that are not UTF-8, each with the text the lossy reading gives.
const INVALID: [(&[u8], &str); 4] = [
    (b"abc\xE2\x82", "abc\u{FFFD}"),              // a 3-byte sequence cut off at the end
    (b"a\x80b", "a\u{FFFD}b"),                     // a lone continuation byte
    (b"\xED\xA0\x80", "\u{FFFD}\u{FFFD}\u{FFFD}"), // an encoded surrogate (U+D800)
    (b"\xC0\x80", "\u{FFFD}\u{FFFD}"),             // an overlong NUL
];
const VALID: &str = "nul\0inside, \u{1F600} and \u{10FFFF}";

/// Bytes that a Rust bool cannot hold.
pub const NOT_BOOL: [u8; 3] = [2, 0x80, 0xFF];

/// Lengths that no Rust slice or str can hold: more than isize::MAX bytes.
const OVERLONG: [usize; 2] = [isize::MAX as usize + 1, usize::MAX];

/// The message of a refused view at `at` (a function, "argument" or "result" and a name)
/// whose length no Rust slice holds.
fn overlong(at: &str) -> String {
    format!("{at} is longer than isize::MAX bytes, more than a Rust slice holds")
}

/// The zeroed bytes of a `T` but `byte` at `offset`, aligned for it: what
/// another language may send where a Rust bool or enum lies. Only ever passed
/// on as a pointer.
pub fn raw_bytes<T>(offset: usize, byte: u8) -> Vec<u64> {
    assert!(offset < size_of::<T>() && align_of::<T>() <= 8);
    let mut words = vec![0u64; size_of::<T>().div_ceil(8)];
    // SAFETY: offset lies inside the words, which hold a T's size at least.
    unsafe { (words.as_mut_ptr() as *mut u8).add(offset).write(byte) };
    words
}

/// The message of a refused bool at `at` (a function, "argument" or "result" and a path).
pub fn not_bool(at: &str, byte: u8) -> String {
    format!("{at} holds {byte}, which is not a `bool` (0 or 1)")
}

fn view(bytes: &[u8]) -> StringView {
    StringView { ptr: bytes.as_ptr(), len: bytes.len() }
}

type NativeFn = unsafe extern "C" fn(*const c_void, *const (), *mut (), *mut AbiError);

/// Calls function `index` of a native host interface as a plug-in does.
fn call_native(iface: &HostContractInterface, index: usize, args: *const (), out: *mut ()) -> (u32, String) {
    let mut err = AbiError::ok();
    // SAFETY: the generated interface's table holds one thunk of this signature per
    // function, each taking the interface's user_data as its instance.
    unsafe {
        let f: NativeFn = core::mem::transmute(*iface.dispatch.native.functions.add(index));
        f(iface.user_data, args, out, &mut err);
    }
    (err.code, runtime::message(&err))
}

/// The Rust host's host.logger, reached through its native table: `log` takes
/// the text in an argument record, `tag` as its one argument.
pub fn host_refuses_invalid_arguments(iface: &HostContractInterface, seen: &Arc<Mutex<Seen>>) {
    let generic = AbiErrorCode::Generic as u32;
    let counts = || {
        let seen = seen.lock().unwrap();
        (seen.lines.len(), seen.tags.len(), seen.switched)
    };
    let before = counts();
    for (bytes, _) in INVALID {
        let args = HostLoggerLogArgs { level: 9, msg: view(bytes) };
        let err = call_native(iface, 0, &args as *const HostLoggerLogArgs as *const (), core::ptr::null_mut());
        assert_eq!(err, (generic, "log: argument msg is not valid UTF-8".to_owned()), "log({bytes:x?})");
        let arg = view(bytes);
        let mut out = 0u32;
        let err = call_native(iface, 4, &arg as *const StringView as *const (), &mut out as *mut u32 as *mut ());
        assert_eq!(err, (generic, "tag: argument text is not valid UTF-8".to_owned()), "tag({bytes:x?})");
    }
    // A view whose pointer is null while its length is not is refused too; the
    // implementation never sees it as an empty value.
    let invalid_pointer = AbiErrorCode::InvalidPointer as u32;
    let null_text = StringView { ptr: core::ptr::null(), len: 5 };
    let args = HostLoggerLogArgs { level: 9, msg: null_text };
    let err = call_native(iface, 0, &args as *const HostLoggerLogArgs as *const (), core::ptr::null_mut());
    assert_eq!(err, (invalid_pointer, "log: argument msg is a null pointer with a non-zero length".to_owned()));
    let mut out = 0u32;
    let err = call_native(iface, 4, &null_text as *const StringView as *const (), &mut out as *mut u32 as *mut ());
    assert_eq!(err, (invalid_pointer, "tag: argument text is a null pointer with a non-zero length".to_owned()));
    let null_bytes = Buffer { ptr: core::ptr::null_mut(), len: 3, cap: 3 };
    let mut out_buf = Buffer { ptr: core::ptr::null_mut(), len: 0, cap: 0 };
    let err = call_native(iface, 3, &null_bytes as *const Buffer as *const (), &mut out_buf as *mut Buffer as *mut ());
    assert_eq!(err, (invalid_pointer, "bytes: argument data is a null pointer with a non-zero length".to_owned()));
    // So is a length that no Rust slice can take (more than isize::MAX bytes), alone
    // or packed, before a &str or &[u8] is made of it.
    for len in OVERLONG {
        let long_text = StringView { ptr: VALID.as_ptr(), len };
        let args = HostLoggerLogArgs { level: 9, msg: long_text };
        let err = call_native(iface, 0, &args as *const HostLoggerLogArgs as *const (), core::ptr::null_mut());
        assert_eq!(err, (invalid_pointer, overlong("log: argument msg")), "log, length {len}");
        let err = call_native(iface, 4, &long_text as *const StringView as *const (), &mut out as *mut u32 as *mut ());
        assert_eq!(err, (invalid_pointer, overlong("tag: argument text")), "tag, length {len}");
        let long_bytes = Buffer { ptr: VALID.as_ptr() as *mut u8, len, cap: len };
        let err = call_native(iface, 3, &long_bytes as *const Buffer as *const (), &mut out_buf as *mut Buffer as *mut ());
        assert_eq!(err, (invalid_pointer, overlong("bytes: argument data")), "bytes, length {len}");
    }
    // A byte a bool cannot hold, alone, packed beside a record or two records
    // down in it, and an enum value no variant declares beside it.
    let lamp = offset_of!(HostLoggerLightArgs, panel) + offset_of!(Panel, lamp);
    let color = "light: argument panel.lamp.color holds 9, which no variant of enum `Color` declares".to_owned();
    let mut cases = vec![(6, raw_bytes::<HostLoggerLightArgs>(lamp + offset_of!(Lamp, color), 9), color)];
    for byte in NOT_BOOL {
        cases.push((5, raw_bytes::<bool>(0, byte), not_bool("mute: argument on", byte)));
        let on = offset_of!(HostLoggerLightArgs, on);
        cases.push((6, raw_bytes::<HostLoggerLightArgs>(on, byte), not_bool("light: argument on", byte)));
        let lamp_on = lamp + offset_of!(Lamp, on);
        cases.push((6, raw_bytes::<HostLoggerLightArgs>(lamp_on, byte), not_bool("light: argument panel.lamp.on", byte)));
    }
    for (index, args, want) in cases {
        let mut out = MaybeUninit::<Panel>::uninit();
        let err = call_native(iface, index, args.as_ptr() as *const (), out.as_mut_ptr() as *mut ());
        assert_eq!(err, (generic, want));
    }
    assert_eq!(counts(), before, "the implementation ran with an argument that is not UTF-8, a null view or not a bool");
    // The byte 1 is true.
    let mut muted = MaybeUninit::<bool>::uninit();
    let err = call_native(iface, 5, raw_bytes::<bool>(0, 1).as_ptr() as *const (), muted.as_mut_ptr() as *mut ());
    // SAFETY: the call succeeded, so the host's mute wrote a bool.
    assert_eq!((err, unsafe { muted.assume_init() }), ((0, String::new()), false));
    // A null view of length 0 is the empty text.
    let err = call_native(iface, 4, &StringView::null() as *const StringView as *const (), &mut out as *mut u32 as *mut ());
    assert_eq!((err, out), ((0, String::new()), 0));
    assert_eq!(seen.lock().unwrap().tags.last().map(String::as_str), Some(""));

    let args = HostLoggerLogArgs { level: 9, msg: view(VALID.as_bytes()) };
    assert_eq!(call_native(iface, 0, &args as *const HostLoggerLogArgs as *const (), core::ptr::null_mut()).0, 0);
    let arg = view(VALID.as_bytes());
    let mut out = 0u32;
    assert_eq!(call_native(iface, 4, &arg as *const StringView as *const (), &mut out as *mut u32 as *mut ()).0, 0);
    assert_eq!(out as usize, VALID.len());
    let seen = seen.lock().unwrap();
    assert_eq!(seen.lines.last(), Some(&(9, VALID.to_owned())));
    assert_eq!(seen.tags.last().map(String::as_str), Some(VALID));
    drop(seen);
}

/// What the foreign host or plug-in answers with, set per case.
static ANSWER: Mutex<Vec<u8>> = Mutex::new(Vec::new());
/// Set: the foreign host answers `name` and `bytes` with a null pointer and a length.
static NULL_ANSWER: AtomicBool = AtomicBool::new(false);
/// Not 0: ANSWER goes out as a view of this length over its bytes, far more than it holds.
static LONG_ANSWER: AtomicUsize = AtomicUsize::new(0);
/// Where the foreign host's and plug-in's bool and Panel results hold which
/// byte, the rest of them zero.
static RAW_ANSWER: Mutex<(usize, u8)> = Mutex::new((0, 0));

/// Set: the foreign host and plug-in answer every call with code 0 and this
/// message (empty: none) and write nothing into the result slot.
static SILENT: Mutex<Option<&'static str>> = Mutex::new(None);

/// Answers as SILENT says, when it is set.
///
/// # Safety
/// `out_err` must be writable.
unsafe fn silent_answer(out_err: *mut AbiError) -> bool {
    let Some(message) = *SILENT.lock().unwrap() else { return false };
    // SAFETY: out_err is writable per the caller; the message is static.
    unsafe { out_err.write(AbiError { code: AbiErrorCode::Ok as u32, message: view(message.as_bytes()) }) };
    true
}

/// Writes a result of `size` bytes as RAW_ANSWER says.
///
/// # Safety
/// `out` must be writable for `size` bytes.
unsafe fn write_raw_answer(out: *mut (), size: usize) {
    let (at, byte) = *RAW_ANSWER.lock().unwrap();
    // SAFETY: out is writable for size bytes per the caller, and at < size.
    unsafe {
        core::ptr::write_bytes(out as *mut u8, 0, size);
        (out as *mut u8).add(at).write(byte);
    }
}

fn answer() -> StringView {
    // The bytes stay put until the test sets the next answer, after the call.
    let answer = ANSWER.lock().unwrap();
    match LONG_ANSWER.load(Ordering::SeqCst) {
        0 => view(&answer),
        len => StringView { ptr: answer.as_ptr(), len },
    }
}

/// A host.logger in another language: `name` and `bytes` return ANSWER (or,
/// with NULL_ANSWER, a null pointer with a length), `count` fails with ANSWER
/// as its message, `mute` and `light` return RAW_ANSWER.
unsafe extern "C" fn foreign_logger(
    _loader: VmLoaderData,
    _instance: GuestContractInstance,
    function_id: u32,
    _args: *const (),
    out: *mut (),
    _arena: *mut CallArena,
    out_err: *mut AbiError,
) {
    // SAFETY: the caller passes a writable error slot.
    if unsafe { silent_answer(out_err) } {
        return;
    }
    let (code, message) = match function_id {
        1 => (AbiErrorCode::Generic as u32, answer()),
        2 => {
            let text = if NULL_ANSWER.load(Ordering::SeqCst) { StringView { ptr: core::ptr::null(), len: 5 } } else { answer() };
            // SAFETY: the caller of `name` passes a StringView slot.
            unsafe { (out as *mut StringView).write(text) };
            (AbiErrorCode::Ok as u32, StringView::null())
        }
        3 => {
            let bytes = if NULL_ANSWER.load(Ordering::SeqCst) {
                Buffer { ptr: core::ptr::null_mut(), len: 4, cap: 4 }
            } else {
                let text = answer();
                Buffer { ptr: text.ptr as *mut u8, len: text.len, cap: text.len }
            };
            // SAFETY: the caller of `bytes` passes a Buffer slot.
            unsafe { (out as *mut Buffer).write(bytes) };
            (AbiErrorCode::Ok as u32, StringView::null())
        }
        5 | 6 => {
            // SAFETY: the caller of `mute` passes a bool slot, of `light` a Panel slot.
            unsafe { write_raw_answer(out, if function_id == 5 { size_of::<bool>() } else { size_of::<Panel>() }) };
            (AbiErrorCode::Ok as u32, StringView::null())
        }
        _ => (AbiErrorCode::FunctionNotAvailable as u32, StringView::null()),
    };
    // SAFETY: the caller passes a writable error slot.
    unsafe { out_err.write(AbiError { code, message }) };
}

/// A math.calc plug-in in another language: `flip` and `light` return
/// RAW_ANSWER, every other call fails with ANSWER as its message.
unsafe extern "C" fn foreign_calc(
    _loader: VmLoaderData,
    _instance: GuestContractInstance,
    function_id: u32,
    _args: *const (),
    out: *mut (),
    _arena: *mut CallArena,
    out_err: *mut AbiError,
) {
    // SAFETY: the caller passes a writable error slot.
    if unsafe { silent_answer(out_err) } {
        return;
    }
    let err = match function_id {
        14 | 15 => {
            // SAFETY: the caller of `flip` passes a bool slot, of `light` a Panel slot.
            unsafe { write_raw_answer(out, if function_id == 14 { size_of::<bool>() } else { size_of::<Panel>() }) };
            AbiError::ok()
        }
        _ => AbiError { code: AbiErrorCode::NotFound as u32, message: answer() },
    };
    // SAFETY: the caller passes a writable error slot.
    unsafe { out_err.write(err) };
}

unsafe extern "C" fn foreign_create(_: VmLoaderData, _: *const HostApi, _: *const (), out: *mut GuestContractInstance) {
    let data = &ANSWER as *const Mutex<Vec<u8>> as *mut c_void;
    // SAFETY: the runtime passes a writable instance slot.
    unsafe { out.write(GuestContractInstance { data, contract_id: GuestContractId(MATH_CALC_CONTRACT_ID) }) };
}

unsafe extern "C" fn foreign_destroy(_: VmLoaderData, _: *const HostApi, _: GuestContractInstance) {}

static FOREIGN_CALC: GuestContractInterface = GuestContractInterface {
    contract_id: GuestContractId(MATH_CALC_CONTRACT_ID),
    contract_version: Version { major: 1, minor: 0, patch: 0 },
    dispatch_type: DispatchType::VirtualMachine,
    create_instance: foreign_create,
    destroy_instance: foreign_destroy,
    dispatch: DispatchMechanisms {
        vm: VmDispatch { call: foreign_calc, loader_data: VmLoaderData { data: core::ptr::null_mut() } },
    },
};

/// The Rust plug-in's host.logger caller fails a string result that is not
/// UTF-8 and reads an error message lossily; the Rust host's math.calc
/// caller reads a plug-in's error message the same way. Both fail a result
/// that holds a byte no bool can hold or a value no variant declares, and
/// read a result the peer left unwritten as its zero value.
pub fn callers_check_foreign_texts() {
    let rt = Runtime::new();
    rt.register_host(HOSTLOGGER_CONTRACT_ID, 1, create_host_logger_interface_vm(core::ptr::null_mut(), foreign_logger));
    rt.guests.lock().unwrap().push(Registered {
        name: "foreign".to_owned(),
        contract_name: "math.calc@1".to_owned(),
        id: MATH_CALC_CONTRACT_ID,
        major: 1,
        minor: 0,
        interface: &FOREIGN_CALC,
        unloaded: false,
    });
    // SAFETY: rt.api() is the leaked runtime's HostApi, live for the whole run.
    let mut logger = unsafe { HostLoggerCaller::from_host(rt.api(), 1) }.expect("foreign host.logger");
    let mut calc = unsafe { MathCalcContract::new(rt.find(MATH_CALC_CONTRACT_ID, 1), rt.api()) }.expect("foreign math.calc");

    for (bytes, lossy) in INVALID {
        *ANSWER.lock().unwrap() = bytes.to_vec();
        let e = logger.name().expect_err("a result that is not UTF-8 fails the call");
        assert_eq!((e.code, e.message.as_str()), (AbiErrorCode::Generic, "name: result is not valid UTF-8"));
        let e = logger.count().expect_err("count fails");
        assert_eq!((e.code, e.message.as_str()), (AbiErrorCode::Generic, lossy), "host message {bytes:x?}");
        let e = calc.ping().expect_err("ping fails");
        assert_eq!((e.code, e.message.as_str()), (AbiErrorCode::NotFound, lossy), "plug-in message {bytes:x?}");
    }
    *ANSWER.lock().unwrap() = VALID.as_bytes().to_vec();
    assert_eq!(logger.bytes(Vec::new()).unwrap(), VALID.as_bytes());
    // A result view with a null pointer and a length fails the call.
    NULL_ANSWER.store(true, Ordering::SeqCst);
    let e = logger.name().expect_err("a null string result with a length fails the call");
    assert_eq!((e.code, e.message.as_str()), (AbiErrorCode::InvalidPointer, "name: result is a null pointer with a non-zero length"));
    let e = logger.bytes(Vec::new()).expect_err("a null byte result with a length fails the call");
    assert_eq!((e.code, e.message.as_str()), (AbiErrorCode::InvalidPointer, "bytes: result is a null pointer with a non-zero length"));
    NULL_ANSWER.store(false, Ordering::SeqCst);
    // A result whose length no Rust slice holds fails the call, before a &str or
    // &[u8] is made of it; such a message reads as empty, beside the peer's code.
    for len in OVERLONG {
        LONG_ANSWER.store(len, Ordering::SeqCst);
        let e = logger.name().expect_err("an overlong string result fails the call");
        assert_eq!((e.code, e.message), (AbiErrorCode::InvalidPointer, overlong("name: result")), "name, length {len}");
        let e = logger.bytes(Vec::new()).expect_err("an overlong byte result fails the call");
        assert_eq!((e.code, e.message), (AbiErrorCode::InvalidPointer, overlong("bytes: result")), "bytes, length {len}");
        let e = logger.count().expect_err("count fails");
        assert_eq!((e.code, e.message.as_str()), (AbiErrorCode::Generic, ""), "host message, length {len}");
        let e = calc.ping().expect_err("ping fails");
        assert_eq!((e.code, e.message.as_str()), (AbiErrorCode::NotFound, ""), "plug-in message, length {len}");
    }
    LONG_ANSWER.store(0, Ordering::SeqCst);
    assert_eq!(logger.name().unwrap(), VALID);
    assert_eq!(logger.count().expect_err("count fails").message, VALID);
    assert_eq!(calc.ping().expect_err("ping fails").message, VALID);

    // Results a bool or an enum cannot hold, alone and two records down, from
    // the plug-in to the host's caller and from the host to the plug-in's.
    let panel = Panel { id: 1, lamp: Lamp { on: true, color: Color::Red } };
    let guest_panel = guest_types::Panel { id: 1, lamp: guest_types::Lamp { on: true, color: guest_types::Color::Red } };
    let mut call = |function: &str| -> Result<(), (AbiErrorCode, String)> {
        match function {
            "calc.flip" => calc.flip(true).map(|_| ()).map_err(|e| (e.code, e.message)),
            "calc.light" => calc.light(panel, true).map(|_| ()).map_err(|e| (e.code, e.message)),
            "logger.mute" => logger.mute(true).map(|_| ()).map_err(|e| (e.code, e.message)),
            _ => logger.light(guest_panel, true).map(|_| ()).map_err(|e| (e.code, e.message)),
        }
    };
    let lamp = offset_of!(Panel, lamp);
    let color = "light: result.lamp.color holds 9, which no variant of enum `Color` declares";
    let mut cases = vec![
        ("calc.light", lamp + offset_of!(Lamp, color), 9, color.to_owned()),
        ("logger.light", lamp + offset_of!(Lamp, color), 9, color.to_owned()),
    ];
    for byte in NOT_BOOL {
        let lamp_on = lamp + offset_of!(Lamp, on);
        cases.push(("calc.flip", 0, byte, not_bool("flip: result", byte)));
        cases.push(("calc.light", lamp_on, byte, not_bool("light: result.lamp.on", byte)));
        cases.push(("logger.mute", 0, byte, not_bool("mute: result", byte)));
        cases.push(("logger.light", lamp_on, byte, not_bool("light: result.lamp.on", byte)));
    }
    for (function, at, byte, want) in cases {
        *RAW_ANSWER.lock().unwrap() = (at, byte);
        assert_eq!(call(function), Err((AbiErrorCode::Generic, want)), "{function}: byte {byte} at {at}");
    }
    // The byte 1 is true.
    *RAW_ANSWER.lock().unwrap() = (0, 1);
    assert_eq!((calc.flip(false).unwrap(), logger.mute(false).unwrap()), (true, true));

    unwritten_results_read_as_zero(&mut calc, &mut logger);
}

/// Fills a stretch of the stack below the caller's frame with 0xA5, where
/// the next call's frame will lie: a result slot that nobody writes would
/// then hold that pattern, not a zero left over from an earlier call.
#[inline(never)]
fn dirty_stack() {
    let mut bytes = [0xA5u8; 1 << 16];
    std::hint::black_box(&mut bytes);
}

/// A peer that answers Ok without writing the result, or code 0 with a
/// message, leaves the slot as the caller made it: every result reads as its
/// zero value (false, the variant of 0, the empty text, a zeroed record) on
/// the host's callers and on the plug-in's host-contract callers alike.
fn unwritten_results_read_as_zero(calc: &mut MathCalcContract, logger: &mut HostLoggerCaller) {
    let zero_panel = |p: Panel| (p.id, p.lamp.on, p.lamp.color) == (0, false, Color::Red);
    let zero_guest_panel =
        |p: guest_types::Panel| (p.id, p.lamp.on, p.lamp.color) == (0, false, guest_types::Color::Red);
    let panel = Panel { id: 1, lamp: Lamp { on: true, color: Color::Blue } };
    let guest_panel = guest_types::Panel { id: 1, lamp: guest_types::Lamp { on: true, color: guest_types::Color::Blue } };
    for message in ["", "code 0 with a message"] {
        *SILENT.lock().unwrap() = Some(message);
        let what = |function: &str| format!("{function} answered Ok with nothing written (message {message:?})");
        dirty_stack();
        assert_eq!(calc.flip(true).map_err(|e| e.message), Ok(false), "{}", what("calc.flip"));
        dirty_stack();
        assert_eq!(calc.next_color(&Color::Green).map_err(|e| e.message), Ok(Color::Red), "{}", what("calc.next_color"));
        dirty_stack();
        // SAFETY: the view points at static text.
        let text = unsafe { calc.greet(view(b"x")) }.map_err(|e| e.message);
        assert!(matches!(text, Ok(v) if v.ptr.is_null() && v.len == 0), "{}: {text:?}", what("calc.greet"));
        dirty_stack();
        let lit = calc.light(panel, false).map_err(|e| e.message);
        assert!(matches!(lit, Ok(p) if zero_panel(p)), "{}: {lit:?}", what("calc.light"));

        dirty_stack();
        assert_eq!(logger.mute(true).map_err(|e| e.message), Ok(false), "{}", what("logger.mute"));
        dirty_stack();
        assert_eq!(logger.hue().map_err(|e| e.message), Ok(guest_types::Color::Red), "{}", what("logger.hue"));
        dirty_stack();
        assert_eq!(logger.name().map_err(|e| e.message), Ok(""), "{}", what("logger.name"));
        dirty_stack();
        assert_eq!(logger.bytes(vec![1]).map_err(|e| e.message), Ok(&[][..]), "{}", what("logger.bytes"));
        dirty_stack();
        let lit = logger.light(guest_panel, false).map_err(|e| e.message);
        assert!(matches!(lit, Ok(p) if zero_guest_panel(p)), "{}: {lit:?}", what("logger.light"));
    }
    *SILENT.lock().unwrap() = None;
}

unsafe extern "C" fn odd_create(_: *const HostContractInterface, _: *const (), out: *mut HostContractInstance) {
    // SAFETY: the runtime passes a writable instance slot.
    unsafe { out.write(HostContractInstance { data: core::ptr::null_mut() }) };
}

unsafe extern "C" fn odd_destroy(_: *const HostContractInterface, _: HostContractInstance) {}

/// The native host.logger's `name`: ANSWER as LONG_ANSWER says.
unsafe extern "C" fn odd_name(_: *const c_void, _: *const (), out: *mut (), out_err: *mut AbiError) {
    // SAFETY: the caller of `name` passes a StringView slot and a writable error slot.
    unsafe {
        (out as *mut StringView).write(answer());
        out_err.write(AbiError::ok());
    }
}

/// The native host.logger's `bytes`: ANSWER as LONG_ANSWER says.
unsafe extern "C" fn odd_bytes(_: *const c_void, _: *const (), out: *mut (), out_err: *mut AbiError) {
    let text = answer();
    // SAFETY: the caller of `bytes` passes a Buffer slot and a writable error slot.
    unsafe {
        (out as *mut Buffer).write(Buffer { ptr: text.ptr as *mut u8, len: text.len, cap: text.len });
        out_err.write(AbiError::ok());
    }
}

unsafe extern "C" fn odd_fail(_: *const c_void, _: *const (), _: *mut (), out_err: *mut AbiError) {
    // SAFETY: the caller passes a writable error slot.
    unsafe { out_err.write(AbiError { code: AbiErrorCode::NotFound as u32, message: StringView::null() }) };
}

/// host.logger's eight functions, of which `name` and `bytes` answer.
static ODD_TABLE: [NativeFn; 8] = [odd_fail, odd_fail, odd_name, odd_bytes, odd_fail, odd_fail, odd_fail, odd_fail];

/// A native host.logger record as another language writes it, field by field,
/// with `dispatch_type` as the u32 given, which may be no DispatchType. Leaked,
/// as registered records are, and never read as a whole Rust value.
fn odd_logger(dispatch_type: u32) -> *const HostContractInterface {
    let record = Box::into_raw(Box::new(MaybeUninit::<HostContractInterface>::uninit())) as *mut HostContractInterface;
    // SAFETY: record points at room for a HostContractInterface; each field is
    // written through a raw pointer to it.
    unsafe {
        (&raw mut (*record).contract_id).write(HostContractId(HOSTLOGGER_CONTRACT_ID));
        (&raw mut (*record).contract_version).write(Version { major: 1, minor: 0, patch: 0 });
        (&raw mut (*record).singleton).write(true);
        (&raw mut (*record).dispatch_type as *mut u32).write(dispatch_type);
        (&raw mut (*record).runtime).write(core::ptr::null_mut());
        (&raw mut (*record).user_data).write(core::ptr::null_mut());
        (&raw mut (*record).create_instance).write(odd_create);
        (&raw mut (*record).destroy_instance).write(odd_destroy);
        (&raw mut (*record).dispatch).write(DispatchMechanisms {
            native: NativeDispatch { function_count: 8, functions: ODD_TABLE.as_ptr() as *const *const () },
        });
    }
    record
}

/// FOREIGN_CALC with the dispatch type 7, written as another language may.
fn odd_calc() -> *const GuestContractInterface {
    let record = Box::into_raw(Box::new(MaybeUninit::<GuestContractInterface>::uninit())) as *mut GuestContractInterface;
    // SAFETY: as in odd_logger.
    unsafe {
        (&raw mut (*record).contract_id).write(GuestContractId(MATH_CALC_CONTRACT_ID));
        (&raw mut (*record).contract_version).write(Version { major: 1, minor: 0, patch: 0 });
        (&raw mut (*record).dispatch_type as *mut u32).write(7);
        (&raw mut (*record).create_instance).write(foreign_create);
        (&raw mut (*record).destroy_instance).write(foreign_destroy);
        (&raw mut (*record).dispatch).write(DispatchMechanisms {
            vm: VmDispatch { call: foreign_calc, loader_data: VmLoaderData { data: core::ptr::null_mut() } },
        });
    }
    record
}

/// Records whose bytes another language wrote: a native host's string and byte
/// results longer than a Rust slice holds are refused before the plug-in's
/// caller copies them into its arena; an interface whose dispatch type is
/// neither Native nor VirtualMachine fails each call of a host's caller and of
/// a plug-in's host-contract caller before the record is taken as a Rust value,
/// as an unknown dispatch type.
pub fn callers_check_foreign_records() {
    let rt = Runtime::new();
    rt.hosts.lock().unwrap().push((HOSTLOGGER_CONTRACT_ID, 1, odd_logger(DispatchType::Native as u32)));
    // SAFETY: rt.api() is the leaked runtime's HostApi, live for the whole run.
    let mut logger = unsafe { HostLoggerCaller::from_host(rt.api(), 1) }.expect("native foreign host.logger");
    for len in OVERLONG {
        LONG_ANSWER.store(len, Ordering::SeqCst);
        let e = logger.name().expect_err("an overlong native string result fails the call");
        assert_eq!((e.code, e.message), (AbiErrorCode::InvalidPointer, overlong("name: result")), "name, length {len}");
        let e = logger.bytes(Vec::new()).expect_err("an overlong native byte result fails the call");
        assert_eq!((e.code, e.message), (AbiErrorCode::InvalidPointer, overlong("bytes: result")), "bytes, length {len}");
    }
    LONG_ANSWER.store(0, Ordering::SeqCst);
    *ANSWER.lock().unwrap() = VALID.as_bytes().to_vec();
    assert_eq!(logger.name().unwrap(), VALID, "the native host's name, copied");
    drop(logger);

    let rt = Runtime::new();
    rt.hosts.lock().unwrap().push((HOSTLOGGER_CONTRACT_ID, 1, odd_logger(7)));
    rt.guests.lock().unwrap().push(Registered {
        name: "odd".to_owned(),
        contract_name: "math.calc@1".to_owned(),
        id: MATH_CALC_CONTRACT_ID,
        major: 1,
        minor: 0,
        interface: odd_calc(),
        unloaded: false,
    });
    // SAFETY: as above.
    let mut logger = unsafe { HostLoggerCaller::from_host(rt.api(), 1) }.expect("odd host.logger");
    let mut calc = unsafe { MathCalcContract::new(rt.find(MATH_CALC_CONTRACT_ID, 1), rt.api()) }.expect("odd math.calc");
    let unknown = |function: &str| (AbiErrorCode::Generic, format!("{function}: unknown dispatch type 7"));
    assert_eq!(logger.count().map_err(|e| (e.code, e.message)), Err(unknown("count")));
    assert_eq!(logger.name().map(str::to_owned).map_err(|e| (e.code, e.message)), Err(unknown("name")));
    assert_eq!(calc.ping().map_err(|e| (e.code, e.message)), Err(unknown("ping")));
    assert_eq!(calc.flip(true).map_err(|e| (e.code, e.message)), Err(unknown("flip")));
}
