//! Host side of the round trip: registers host contracts, loads the plug-in
//! through its generated `quillmar_init`, and calls every plug-in function
//! through the generated host callers; the plug-in calls back into the host
//! contracts and into a peer contract through its own generated callers.
//! Any mismatch panics, so the process exits non-zero.

mod bindings;
mod failures;
mod foreign;
mod runtime;

use std::sync::{Arc, Mutex};

use bindings::host::host_callers::{ContractError, MathCalcContract, StatsTallyContract, TextToolsContract};
use bindings::host::host_contracts::{HOSTCLOCK_CONTRACT_ID, HOSTLOGGER_CONTRACT_ID, HostClock, HostLogger};
use bindings::host::interface_factories::{create_host_clock_interface, create_host_logger_interface};
use bindings::host::types::*;
use quillmar_abi::{AbiErrorCode, BundleInitContext, Buffer, StringView};
use runtime::Runtime;

#[derive(Default)]
struct Seen {
    lines: Vec<(u32, String)>,
    shifted: Vec<(i32, i32)>,
    tags: Vec<String>,
    /// Calls of mute and light, the host's functions that take a bool.
    switched: usize,
}

struct Logger(Arc<Mutex<Seen>>);

impl HostLogger for Logger {
    fn log(&self, level: u32, msg: &str) {
        self.0.lock().unwrap().lines.push((level, msg.to_owned()));
    }
    fn count(&self) -> u64 {
        self.0.lock().unwrap().lines.len() as u64
    }
    fn name(&self) -> String {
        "test-host".to_owned()
    }
    fn bytes(&self, data: &[u8]) -> Vec<u8> {
        data.iter().map(|b| b * 2).collect()
    }
    fn tag(&self, text: &str) -> u32 {
        self.0.lock().unwrap().tags.push(text.to_owned());
        text.len() as u32
    }
    fn mute(&self, on: bool) -> bool {
        self.0.lock().unwrap().switched += 1;
        !on
    }
    fn light(&self, panel: &Panel, on: bool) -> Panel {
        self.0.lock().unwrap().switched += 1;
        Panel { id: panel.id + 1, lamp: Lamp { on, color: panel.lamp.color } }
    }
    fn hue(&self) -> Color {
        Color::Blue
    }
}

struct Clock(Arc<Mutex<Seen>>);

impl HostClock for Clock {
    fn now(&self) -> u64 {
        42
    }
    fn shift(&self, p: &Point) {
        self.0.lock().unwrap().shifted.push((p.x, p.y));
    }
}

fn view(text: &str) -> StringView {
    StringView { ptr: text.as_ptr(), len: text.len() }
}

fn expect_error(result: Result<impl std::fmt::Debug, ContractError>, code: AbiErrorCode, message: &str, what: &str) {
    match result {
        Err(e) => {
            assert_eq!(e.code, code, "{what}: error code");
            assert_eq!(e.message, message, "{what}: error message");
        }
        Ok(v) => panic!("{what}: expected an error, got {v:?}"),
    }
}

fn call_every_function(rt: &'static Runtime, seen: &Arc<Mutex<Seen>>) {
    let handle = rt.find(MATH_CALC_CONTRACT_ID, 1);
    // SAFETY: rt.api() is the leaked runtime's HostApi, live for the whole run.
    let mut calc = unsafe { MathCalcContract::new(handle, rt.api()) }.expect("math.calc resolves");
    assert!(calc.is_valid());

    // Scalars, records and enums, by value, by reference and packed.
    assert_eq!(calc.add(2, 3).unwrap(), 5);
    let scaled = calc.scale(Point { x: 1, y: -2 }, 3).unwrap();
    assert_eq!((scaled.x, scaled.y), (3, -6));
    let negated = calc.negate(&Point { x: 4, y: -5 }).unwrap();
    assert_eq!((negated.x, negated.y), (-4, 5));
    assert_eq!(calc.next_color(&Color::Red).unwrap(), Color::Green);
    assert_eq!(calc.next_color(&Color::Blue).unwrap(), Color::Red);
    assert_eq!(calc.widen(mode::READ, mode::WRITE).unwrap(), mode::ALL);
    assert_eq!((calc.flip(true).unwrap(), calc.flip(false).unwrap()), (false, true));
    let lit = calc.light(Panel { id: 1, lamp: Lamp { on: true, color: Color::Green } }, false).unwrap();
    assert_eq!((lit.id, lit.lamp.on, lit.lamp.color), (2, false, Color::Green));

    // StringView and Buffer in and out. SAFETY (every call below that passes a
    // view): the views point at static text or at `bytes`, alive and unchanged
    // until each call returns.
    let greeting = unsafe { calc.greet(view("world")) }.unwrap();
    assert_eq!(unsafe { greeting.as_str() }, "hello, world");
    let mut bytes = vec![1u8, 2, 3, 250];
    let buf = Buffer { ptr: bytes.as_mut_ptr(), len: bytes.len(), cap: bytes.capacity() };
    assert_eq!(unsafe { calc.checksum(buf) }.unwrap(), 256);
    let reversed = unsafe { calc.reverse(buf) }.unwrap();
    assert_eq!(unsafe { reversed.as_slice() }, &[250, 3, 2, 1]);
    let empty = unsafe { calc.greet(view("")) }.unwrap();
    assert_eq!(unsafe { empty.as_str() }, "hello, ");

    // A failing call carries the plug-in's code and message; a panic is contained.
    expect_error(calc.fail(), AbiErrorCode::NotFound, "no such thing", "fail");
    expect_error(calc.boom(), AbiErrorCode::Panic, "panic caught", "boom");
    calc.ping().unwrap();

    // The plug-in calls host.logger and host.clock back:
    // now * 100000 + count * 1000 + len("test-host") * 10 + sum(2, 4, 6, 8).
    assert_eq!(unsafe { calc.ask_host(view("from the guest")) }.unwrap(), 42 * 100_000 + 1000 + 90 + 20);
    {
        let seen = seen.lock().unwrap();
        assert_eq!(seen.lines, vec![(3, "from the guest".to_owned())]);
        assert_eq!(seen.shifted, vec![(7, -7)]);
        assert_eq!(seen.switched, 2);
    }
    // And text.tools as a peer: upper("abca") = "ABCA", two 'A's, length 4.
    assert_eq!(unsafe { calc.ask_peer(view("abca")) }.unwrap(), 204);

    // The host reaches text.tools directly too.
    // SAFETY: as for calc above.
    let mut tools = unsafe { TextToolsContract::new(rt.find(TEXT_TOOLS_CONTRACT_ID, 1), rt.api()) }.expect("text.tools");
    let upper = unsafe { tools.upper(view("mixed Case")) }.unwrap();
    assert_eq!(unsafe { upper.as_str() }, "MIXED CASE");
    assert_eq!(unsafe { tools.count(view("banana"), b'a') }.unwrap(), 3);

    // The text.tools plug-in's second contract answers through its own interface.
    // SAFETY: as for calc above.
    let mut tally = unsafe { StatsTallyContract::new(rt.find(STATS_TALLY_CONTRACT_ID, 2), rt.api()) }.expect("stats.tally");
    assert_eq!(tally.bump(5).unwrap(), 5);
    assert_eq!(tally.bump(2).unwrap(), 7);
    tally.origin(&Point { x: 10, y: 3 }).unwrap();
    assert_eq!(tally.bump(1).unwrap(), 14);
    tally.clear().unwrap();
    assert_eq!(tally.bump(4).unwrap(), 4);

    // A version no plug-in registered does not resolve.
    // SAFETY: as for calc above.
    assert!(unsafe { StatsTallyContract::new(rt.find(STATS_TALLY_CONTRACT_ID, 3), rt.api()) }.is_none());
    assert!(unsafe { MathCalcContract::new(rt.find(MATH_CALC_CONTRACT_ID, 2), rt.api()) }.is_none());
}

fn main() {
    // The plug-in panics on purpose in `boom`; keep that one quiet, report any other.
    let default_hook = std::panic::take_hook();
    std::panic::set_hook(Box::new(move |info| {
        if info.payload().downcast_ref::<&str>() != Some(&"boom on purpose") {
            default_hook(info);
        }
    }));

    let rt = Runtime::new();
    let seen = Arc::new(Mutex::new(Seen::default()));
    let logger = create_host_logger_interface(Box::new(Logger(seen.clone())));
    rt.register_host(HOSTLOGGER_CONTRACT_ID, 1, logger);
    rt.register_host(HOSTCLOCK_CONTRACT_ID, 2, create_host_clock_interface(Box::new(Clock(seen.clone()))));

    // quillmar_init checks its pointers, then registers one descriptor per plug-in
    // and contract it implements.
    // The runtime's own init context; the bindings only pass it on.
    let ctx_record = 0u64;
    let ctx: *const BundleInitContext = &ctx_record as *const u64 as *const BundleInitContext;
    let err = unsafe { roundtrip_guest::guest::init::quillmar_init(rt.api(), core::ptr::null()) };
    assert_eq!((err.code, runtime::message(&err)), (AbiErrorCode::Generic as u32, "ctx is null".to_owned()));
    let err = unsafe { roundtrip_guest::guest::init::quillmar_init(core::ptr::null(), ctx) };
    assert_eq!((err.code, runtime::message(&err)), (AbiErrorCode::Generic as u32, "host is null".to_owned()));
    assert!(rt.guests.lock().unwrap().is_empty());
    let err = unsafe { roundtrip_guest::guest::init::quillmar_init(rt.api(), ctx) };
    assert_eq!(err.code, runtime::OK);
    {
        let guests = rt.guests.lock().unwrap();
        let registered: Vec<(&str, &str, u32, u32)> =
            guests.iter().map(|g| (g.name.as_str(), g.contract_name.as_str(), g.major, g.minor)).collect();
        assert_eq!(
            registered,
            vec![
                ("calc", "math.calc@1", 1, 0),
                ("text.tools", "text.tools@1", 1, 0),
                ("text.tools", "stats.tally@2", 2, 1)
            ]
        );
    }

    call_every_function(rt, &seen);
    failures::failures_arrive_whole(rt);
    // Every instance the callers, the peer and the plug-in created was destroyed.
    assert_eq!(rt.live_instances.load(std::sync::atomic::Ordering::SeqCst), 0, "instances leaked");

    // A reload (revision change) is caught before the next call and re-resolved;
    // an unload makes the next call fail with NotFound.
    // SAFETY: rt.api() is the leaked runtime's HostApi, live for the whole run.
    let mut calc = unsafe { MathCalcContract::new(rt.find(MATH_CALC_CONTRACT_ID, 1), rt.api()) }.unwrap();
    rt.bump_revision();
    assert_eq!(calc.add(20, 22).unwrap(), 42);
    rt.unload(MATH_CALC_CONTRACT_ID);
    expect_error(calc.add(1, 1), AbiErrorCode::NotFound, "", "call after unload");

    // Text that is not UTF-8, from a host or a plug-in in another language.
    foreign::host_refuses_invalid_arguments(logger, &seen);
    foreign::callers_check_foreign_texts();
    foreign::callers_check_foreign_records();

    println!("rust round trip: ok");
}
