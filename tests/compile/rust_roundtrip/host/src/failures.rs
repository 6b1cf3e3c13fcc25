//! Failures of the Rust plug-in as the host sees them: whatever code the
//! implementation hands over, no failure arrives as success (code 0 would say
//! that the result slot was written), and every message arrives whole and
//! exact, on each thread its own, while the plug-in holds no runtime memory
//! for them: a long run of failures leaves the live blocks as many.

use crate::bindings::host::host_callers::MathCalcContract;
use crate::bindings::host::types::{Lamp, MATH_CALC_CONTRACT_ID, MathCalcContractLightArgs, Panel};
use crate::foreign::{NOT_BOOL, not_bool, raw_bytes};
use crate::runtime::{self, Runtime};
use core::mem::{MaybeUninit, offset_of};
use quillmar_abi::{AbiError, AbiErrorCode, GuestContractInstance, GuestContractInterface, HostApi, StringView, VmLoaderData};

fn view(text: &str) -> StringView {
    StringView { ptr: text.as_ptr(), len: text.len() }
}

/// math.calc `refuse`, which fails with the code `kind` names and `why` as its message.
fn refuse(calc: &mut MathCalcContract, kind: u32, why: &str) -> (AbiErrorCode, String) {
    // SAFETY: the view points at `why`, alive and unchanged through the call.
    match unsafe { calc.refuse(kind, view(why)) } {
        Err(e) => (e.code, e.message),
        Ok(v) => panic!("refuse({kind}, {why:?}) answered Ok({v})"),
    }
}

/// Calls the wrapper in `slot` of the plug-in's native table with `args` as
/// another language may send them, returning the error's code and message.
fn call_wrapper(iface: &GuestContractInterface, instance: GuestContractInstance, slot: usize, args: *const ()) -> (u32, String) {
    type Wrapper = unsafe extern "C" fn(GuestContractInstance, *const (), *mut (), *mut AbiError);
    // Room for any result of the calls below (a Color, a bool or a Panel).
    let mut out = MaybeUninit::<Panel>::uninit();
    let mut err = AbiError::ok();
    // SAFETY: each slot of the plug-in's native table holds a wrapper of this
    // signature; the callers pass the bytes of its argument or argument pack.
    unsafe {
        let f: Wrapper = core::mem::transmute(*iface.dispatch.native.functions.add(slot));
        f(instance, args, out.as_mut_ptr() as *mut (), &mut err);
    }
    (err.code, runtime::message(&err))
}

/// Calls the plug-in's next_color wrapper with a byte no variant of Color
/// declares, which the generated glue refuses with a message of its own.
fn undeclared_color(iface: &GuestContractInterface, instance: GuestContractInstance, value: u8) -> (u32, String) {
    call_wrapper(iface, instance, 6, &value as *const u8 as *const ())
}

/// The plug-in's wrappers refuse a byte a bool cannot hold, alone, packed
/// beside a record or two records down in it, and an undeclared enum value
/// beside it, before the implementation runs (which would take them as such).
fn wrappers_refuse_invalid_values(iface: &GuestContractInterface, instance: GuestContractInstance) {
    let on = offset_of!(MathCalcContractLightArgs, on);
    let lamp = offset_of!(MathCalcContractLightArgs, panel) + offset_of!(Panel, lamp);
    let lamp_on = lamp + offset_of!(Lamp, on);
    let args = raw_bytes::<MathCalcContractLightArgs>(lamp + offset_of!(Lamp, color), 9);
    let want = "light: argument panel.lamp.color holds 9, which no variant of enum `Color` declares".to_owned();
    assert_eq!(call_wrapper(iface, instance, 15, args.as_ptr() as *const ()), (AbiErrorCode::Generic as u32, want));
    for byte in NOT_BOOL {
        let cases = [
            (14, raw_bytes::<bool>(0, byte), not_bool("flip: argument on", byte)),
            (15, raw_bytes::<MathCalcContractLightArgs>(on, byte), not_bool("light: argument on", byte)),
            (15, raw_bytes::<MathCalcContractLightArgs>(lamp_on, byte), not_bool("light: argument panel.lamp.on", byte)),
        ];
        for (slot, args, want) in cases {
            let got = call_wrapper(iface, instance, slot, args.as_ptr() as *const ());
            assert_eq!(got, (AbiErrorCode::Generic as u32, want), "slot {slot}");
        }
    }
}

pub fn failures_arrive_whole(rt: &'static Runtime) {
    let handle = rt.find(MATH_CALC_CONTRACT_ID, 1);
    // SAFETY: rt.api() is the leaked runtime's HostApi, live for the whole run.
    let mut calc = unsafe { MathCalcContract::new(handle, rt.api()) }.expect("math.calc resolves");
    // A failure the implementation gives the code Ok goes out as Generic, its message kept.
    assert_eq!(refuse(&mut calc, 0, "zero"), (AbiErrorCode::Generic, "zero".to_owned()), "a failure with code 0");
    assert_eq!(refuse(&mut calc, 2, "gone"), (AbiErrorCode::NotFound, "gone".to_owned()), "a failure with its code");
    assert_eq!(refuse(&mut calc, 1, ""), (AbiErrorCode::Generic, String::new()), "a failure without text");

    let iface: *const GuestContractInterface = {
        let guests = rt.guests.lock().unwrap();
        guests.iter().find(|g| g.name == "calc").expect("calc registered").interface
    };
    // SAFETY: the registered interface is the plug-in's 'static record.
    let iface: &GuestContractInterface = unsafe { &*iface };
    let mut instance = GuestContractInstance::null();
    // SAFETY: create_instance writes the new instance through the out slot.
    unsafe { (iface.create_instance)(VmLoaderData { data: core::ptr::null_mut() }, rt.api(), core::ptr::null(), &mut instance) };
    assert!(!instance.data.is_null(), "an instance of calc");
    wrappers_refuse_invalid_values(iface, instance);

    // 100,000 failures, each with a text of its own and of its own length, from
    // the implementation and from the glue's refusal of an argument in turn.
    let blocks = rt.live_blocks();
    for i in 0..100_000u32 {
        if i % 2 == 0 {
            let why = format!("failure {i}: {}", "é".repeat((i % 700) as usize));
            assert_eq!(refuse(&mut calc, 2, &why), (AbiErrorCode::NotFound, why), "failure {i}");
        } else {
            let value = 4 + (i % 252) as u8;
            let want = format!("next_color: argument c holds {value}, which no variant of enum `Color` declares");
            assert_eq!(undeclared_color(iface, instance, value), (AbiErrorCode::Generic as u32, want), "failure {i}");
        }
    }
    assert_eq!(rt.live_blocks(), blocks, "live blocks after 100,000 failures");
    // SAFETY: the instance was made above on this interface and is destroyed once.
    unsafe { (iface.destroy_instance)(VmLoaderData { data: core::ptr::null_mut() }, rt.api(), instance) };
    drop(calc);

    // Two threads failing at once each read their own texts, whole.
    let host = rt.api() as usize;
    let threads: Vec<_> = (0..2u32)
        .map(|t| {
            std::thread::spawn(move || {
                // SAFETY: the runtime's HostApi lives for the whole run and serves any thread.
                let mut calc = unsafe { MathCalcContract::new(handle, host as *const HostApi) }.expect("math.calc resolves");
                for i in 0..20_000u32 {
                    let why = format!("thread {t}, failure {i}: {}", "x".repeat((i * 7 % 900) as usize));
                    assert_eq!(refuse(&mut calc, 2, &why), (AbiErrorCode::NotFound, why), "thread {t}, failure {i}");
                }
            })
        })
        .collect();
    for t in threads {
        t.join().expect("every failure's text arrives whole on its own thread");
    }
    assert_eq!(rt.live_blocks(), blocks, "live blocks after the threads' failures");
}
