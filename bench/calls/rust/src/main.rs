//! The Rust host of the call-cost benchmark: times each function of
//! bench.calls through the generated caller and as a raw call of the same
//! function-table entry, in alternating batches, and prints
//! "sample FUNCTION GEN_NS RAW_NS" per function and pair of batches.
//!
//!   bench_host PLUGIN.so TARGET_MS ROUNDS
mod bindings;

use std::ffi::{CString, c_char, c_int};
use std::hint::black_box;

use bindings::host::host_callers::BenchCallsContract;
use bindings::host::types::{BENCH_CALLS_CONTRACT_ID, BenchCallsContractAddArgs};
use quillmar_abi::{AbiError, DispatchType, GuestContractInstance, HostApi, StringView};

#[repr(C)]
struct QrtRuntime {
    _private: [u8; 0],
}

#[link(name = "qrt")]
unsafe extern "C" {
    fn qrt_new() -> *mut QrtRuntime;
    fn qrt_host_api(rt: *mut QrtRuntime) -> *const HostApi;
    fn qrt_load(rt: *mut QrtRuntime, path: *const c_char) -> c_int;
    fn qrt_unload(rt: *mut QrtRuntime) -> c_int;
    fn qrt_finish(rt: *mut QrtRuntime) -> usize;
}

type Entry = unsafe extern "C" fn(GuestContractInstance, *const (), *mut (), *mut AbiError);

fn fail(what: &str) -> ! {
    eprintln!("FAILED: bench host (Rust): {what}");
    std::process::exit(1);
}

#[repr(C)]
struct Timespec {
    sec: i64,
    nsec: i64,
}

unsafe extern "C" {
    fn clock_gettime(clock: c_int, ts: *mut Timespec) -> c_int;
}

/// This thread's CPU time: on a shared machine the time the thread waits
/// for a core is not the call's.
fn cpu_ns() -> f64 {
    const CLOCK_THREAD_CPUTIME_ID: c_int = 3;
    let mut ts = Timespec { sec: 0, nsec: 0 };
    // SAFETY: clock_gettime writes one timespec through a valid pointer.
    unsafe { clock_gettime(CLOCK_THREAD_CPUTIME_ID, &mut ts) };
    ts.sec as f64 * 1e9 + ts.nsec as f64
}

fn per_call(n: u64, f: &mut impl FnMut(u64)) -> f64 {
    let start = cpu_ns();
    for i in 0..n {
        f(i);
    }
    (cpu_ns() - start) / n as f64
}
/// Each round is this many pairs of short batches, generated and raw in turn,
/// each pair one sample: a stretch of a busy machine's noise spoils one pair and
/// falls on both of its batches alike.
const SLICES: u32 = 16;

fn measure(name: &str, target_ms: f64, rounds: u32, gen_call: &mut impl FnMut(u64), raw_call: &mut impl FnMut(u64)) {
    let mut n: u64 = 16;
    while per_call(n, gen_call) * (n as f64) * f64::from(SLICES) < target_ms * 1e6 && n < 1 << 30 {
        n *= 2;
    }
    // Round -1 warms both paths up and is not reported.
    for round in -1..i64::from(rounds) {
        for slice in 0..SLICES {
            // Alternate which goes first, so that neither always runs warm.
            let (g, r) = if (round + i64::from(slice)) % 2 == 0 {
                let g = per_call(n, gen_call);
                (g, per_call(n, raw_call))
            } else {
                let r = per_call(n, raw_call);
                (per_call(n, gen_call), r)
            };
            if round >= 0 {
                println!("sample {name} {g:.3} {r:.3}");
            }
        }
    }
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() != 4 {
        eprintln!("usage: bench_host PLUGIN.so TARGET_MS ROUNDS");
        std::process::exit(2);
    }
    let target_ms: f64 = args[2].parse().unwrap_or_else(|_| fail("TARGET_MS is not a number"));
    let rounds: u32 = args[3].parse().unwrap_or_else(|_| fail("ROUNDS is not a number"));
    let plugin = CString::new(args[1].as_str()).unwrap_or_else(|_| fail("the plug-in path holds a NUL"));
    // SAFETY: the stand-in's functions are called as qrt.h declares them; the
    // runtime, the interface and the instances live until the unload at the
    // end, and every pointer handed to an entry points at a live local.
    unsafe {
        let rt = qrt_new();
        let host = qrt_host_api(rt);
        if qrt_load(rt, plugin.as_ptr()) != 0 {
            fail("the plug-in does not load");
        }
        let handle = ((*host).find_guest_contract)(host, BENCH_CALLS_CONTRACT_ID, 1);
        let Some(mut caller) = BenchCallsContract::new(handle, host) else { fail("no caller for bench.calls") };
        let text = "sixteen bytes ok";
        let view = StringView { ptr: text.as_ptr(), len: text.len() };
        let echoed = caller.echo(view).unwrap_or_else(|_| fail("echo"));
        if caller.add(2, 3).ok() != Some(5) || std::slice::from_raw_parts(echoed.ptr, echoed.len) != text.as_bytes() {
            fail("add or echo answers wrongly");
        }

        // The raw call: the entries read once, the instance, argument
        // records, result slots and error made once.
        let iface = ((*host).resolve_guest_contract)(host, handle);
        if !matches!((*iface).dispatch_type, DispatchType::Native) {
            fail("the plug-in is not native");
        }
        let mut instance = GuestContractInstance::null();
        ((*host).create_guest_instance)(host, iface, core::ptr::null(), &mut instance);
        let entry = |i: usize| -> Entry {
            core::mem::transmute::<*const (), Entry>(*(*iface).dispatch.native.functions.add(i))
        };
        let (add_fn, echo_fn, noop_fn) = (entry(0), entry(1), entry(2));
        let mut err = AbiError::ok();

        measure(
            "add",
            target_ms,
            rounds,
            &mut |i| {
                black_box(caller.add((i & 1023) as i32, 1).ok());
            },
            &mut |i| {
                let args = BenchCallsContractAddArgs { a: (i & 1023) as i32, b: 1 };
                let mut out: i32 = 0;
                add_fn(instance, &args as *const _ as *const (), &mut out as *mut i32 as *mut (), &mut err);
                if err.code != 0 {
                    fail("raw add");
                }
                black_box(out);
            },
        );
        measure(
            "echo",
            target_ms,
            rounds,
            &mut |_| {
                black_box(caller.echo(view).map(|v| v.len).ok());
            },
            &mut |_| {
                let mut out = StringView::null();
                echo_fn(instance, &view as *const _ as *const (), &mut out as *mut _ as *mut (), &mut err);
                if err.code != 0 {
                    fail("raw echo");
                }
                black_box(out.len);
            },
        );
        measure(
            "noop",
            target_ms,
            rounds,
            &mut |_| {
                black_box(caller.noop().ok());
            },
            &mut |_| {
                noop_fn(instance, core::ptr::null(), core::ptr::null_mut(), &mut err);
                if err.code != 0 {
                    fail("raw noop");
                }
            },
        );
        ((*host).destroy_guest_instance)(host, iface, instance);
        drop(caller);
        if qrt_unload(rt) != 0 {
            fail("the plug-in does not unload");
        }
        std::process::exit(if qrt_finish(rt) == 0 { 0 } else { 1 });
    }
}
