//! Plug-in side of the round trip. The generated `guest` module wraps these
//! implementations in the ABI; the host drives them through its own
//! generated callers, and `ask_host` / `ask_peer` call back out through the
//! generated host-contract and peer callers.

pub mod guest;

use std::sync::Mutex;

use guest::contracts::{MathCalcGuestContract, StatsTallyGuestContract, TextToolsGuestContract};
use guest::host_contract_callers::{HostClockCaller, HostLoggerCaller};
use guest::peer_callers::TextToolsContractPeer;
use guest::types::*;
use quillmar_abi::{AbiErrorCode, Buffer, StringView};
use quillmar_guest::{GuestError, HostContext};

/// Results handed out as views must outlive the call; the instance keeps
/// their bytes until it is destroyed.
#[derive(Default)]
struct Kept(Mutex<Vec<Vec<u8>>>);

impl Kept {
    fn view(&self, bytes: Vec<u8>) -> (*mut u8, usize) {
        let mut kept = self.0.lock().unwrap();
        kept.push(bytes);
        let last = kept.last_mut().unwrap();
        (last.as_mut_ptr(), last.len())
    }
}

fn text_of(view: &StringView) -> String {
    // SAFETY: the caller hands in a valid UTF-8 view for the call's duration.
    unsafe { view.as_str() }.to_owned()
}

fn bytes_of(buf: &Buffer) -> Vec<u8> {
    // SAFETY: the caller hands in a valid buffer for the call's duration.
    unsafe { buf.as_slice() }.to_vec()
}

fn failed(code: AbiErrorCode, message: &str) -> GuestError {
    GuestError { code, message: message.to_owned() }
}

struct Calc {
    host: HostContext,
    kept: Kept,
}

impl MathCalcGuestContract for Calc {
    fn add(&self, a: i32, b: i32) -> Result<i32, GuestError> {
        Ok(a + b)
    }

    fn scale(&self, p: Point, k: i32) -> Result<Point, GuestError> {
        Ok(Point { x: p.x * k, y: p.y * k })
    }

    fn negate(&self, p: &Point) -> Result<Point, GuestError> {
        Ok(Point { x: -p.x, y: -p.y })
    }

    fn greet(&self, name: StringView) -> Result<StringView, GuestError> {
        let (ptr, len) = self.kept.view(format!("hello, {}", text_of(&name)).into_bytes());
        Ok(StringView { ptr, len })
    }

    fn checksum(&self, data: Buffer) -> Result<u32, GuestError> {
        Ok(bytes_of(&data).iter().map(|b| u32::from(*b)).sum())
    }

    fn reverse(&self, data: Buffer) -> Result<Buffer, GuestError> {
        let mut bytes = bytes_of(&data);
        bytes.reverse();
        let (ptr, len) = self.kept.view(bytes);
        Ok(Buffer { ptr, len, cap: len })
    }

    fn next_color(&self, c: &Color) -> Result<Color, GuestError> {
        Ok(match c {
            Color::Red => Color::Green,
            Color::Green => Color::Blue,
            Color::Blue => Color::Red,
        })
    }

    fn widen(&self, m: Mode, extra: u32) -> Result<Mode, GuestError> {
        Ok(m | extra)
    }

    fn fail(&self) -> Result<(), GuestError> {
        Err(failed(AbiErrorCode::NotFound, "no such thing"))
    }

    fn boom(&self) -> Result<u32, GuestError> {
        panic!("boom on purpose");
    }

    /// Logs through host.logger, reads its other functions back and returns
    /// a digest the host checks: count * 1000 + name length * 10 + bytes sum.
    fn ask_host(&self, msg: StringView) -> Result<u64, GuestError> {
        let host_fail = |what: &str| failed(AbiErrorCode::HostContractCallFailed, what);
        // SAFETY: the host pointer comes from the runtime that created this instance.
        let mut logger = unsafe { HostLoggerCaller::from_host(self.host.as_ptr(), 1) }
            .ok_or_else(|| host_fail("host.logger not found"))?;
        logger.log(3, text_of(&msg)).map_err(|_| host_fail("log failed"))?;
        let count = logger.count().map_err(|_| host_fail("count failed"))?;
        let name_len = logger.name().map_err(|_| host_fail("name failed"))?.len() as u64;
        let name = logger.name().map_err(|_| host_fail("name failed"))?.to_owned();
        if name != "test-host" {
            return Err(host_fail("unexpected host name"));
        }
        // Bools cross to the host's thunks and back, alone and in a record.
        let muted = logger.mute(false).map_err(|_| host_fail("mute failed"))?;
        let lit = logger
            .light(Panel { id: 4, lamp: Lamp { on: false, color: Color::Blue } }, true)
            .map_err(|_| host_fail("light failed"))?;
        if !muted || (lit.id, lit.lamp.on, lit.lamp.color) != (5, true, Color::Blue) {
            return Err(host_fail("unexpected bools from the host"));
        }
        if logger.hue().map_err(|_| host_fail("hue failed"))? != Color::Blue {
            return Err(host_fail("unexpected enum from the host"));
        }
        let sum: u64 = logger
            .bytes(vec![1, 2, 3, 4])
            .map_err(|_| host_fail("bytes failed"))?
            .iter()
            .map(|b| u64::from(*b))
            .sum();
        // SAFETY: as above.
        let clock = unsafe { HostClockCaller::from_host(self.host.as_ptr(), 2) }
            .ok_or_else(|| host_fail("host.clock not found"))?;
        clock.shift(Point { x: 7, y: -7 }).map_err(|_| host_fail("shift failed"))?;
        let now = clock.now().map_err(|_| host_fail("now failed"))?;
        Ok(now * 100_000 + count * 1000 + name_len * 10 + sum)
    }

    /// Calls text.tools as a peer: upper-cases `text` and counts its 'A's.
    fn ask_peer(&self, text: StringView) -> Result<u32, GuestError> {
        let peer_fail = |what: &str| failed(AbiErrorCode::NotFound, what);
        let mut peer = TextToolsContractPeer::resolve(self.host).ok_or_else(|| peer_fail("peer not found"))?;
        // SAFETY: `text` is the host's argument, valid until this function returns.
        let upper = unsafe { peer.upper(text) }.map_err(|_| peer_fail("upper failed"))?;
        // The next call resets the peer's arena, which may hold `upper`: pass a copy.
        // SAFETY: `upper` is the peer's UTF-8 result, valid until the next call.
        let upper: String = unsafe { upper.as_str() }.to_owned();
        let view = StringView { ptr: upper.as_ptr(), len: upper.len() };
        // SAFETY: `view` borrows `upper`, which outlives the call.
        let count = unsafe { peer.count(view, b'A') }.map_err(|_| peer_fail("count failed"))?;
        Ok(count * 100 + upper.len() as u32)
    }

    fn ping(&self) -> Result<(), GuestError> {
        Ok(())
    }

    /// Always fails, with `why` as the message and the code `kind` names
    /// (0 is Ok, which no failure may go out as).
    fn refuse(&self, kind: u32, why: StringView) -> Result<u64, GuestError> {
        let code = match kind {
            0 => AbiErrorCode::Ok,
            2 => AbiErrorCode::NotFound,
            _ => AbiErrorCode::Generic,
        };
        Err(failed(code, &text_of(&why)))
    }

    fn flip(&self, on: bool) -> Result<bool, GuestError> {
        Ok(!on)
    }

    /// The panel with the next id and its lamp set to `on`.
    fn light(&self, panel: Panel, on: bool) -> Result<Panel, GuestError> {
        Ok(Panel { id: panel.id + 1, lamp: Lamp { on, color: panel.lamp.color } })
    }
}

struct Tools {
    kept: Kept,
}

impl TextToolsGuestContract for Tools {
    fn upper(&self, text: StringView) -> Result<StringView, GuestError> {
        let (ptr, len) = self.kept.view(text_of(&text).to_uppercase().into_bytes());
        Ok(StringView { ptr, len })
    }

    fn count(&self, text: StringView, ch: u8) -> Result<u32, GuestError> {
        Ok(text_of(&text).bytes().filter(|b| *b == ch).count() as u32)
    }
}

/// The second contract of the text.tools plug-in: a running total.
#[derive(Default)]
struct Tally(Mutex<u32>);

impl StatsTallyGuestContract for Tally {
    fn bump(&self, by: u32) -> Result<u32, GuestError> {
        let mut total = self.0.lock().unwrap();
        *total += by;
        Ok(*total)
    }

    fn origin(&self, p: &Point) -> Result<(), GuestError> {
        *self.0.lock().unwrap() = (p.x + p.y) as u32;
        Ok(())
    }

    fn clear(&self) -> Result<(), GuestError> {
        *self.0.lock().unwrap() = 0;
        Ok(())
    }
}

#[unsafe(no_mangle)]
pub fn quillmar_create_calc(host: HostContext) -> Box<dyn MathCalcGuestContract> {
    Box::new(Calc { host, kept: Kept::default() })
}

#[unsafe(no_mangle)]
pub fn quillmar_create_text_tools(_host: HostContext) -> Box<dyn TextToolsGuestContract> {
    Box::new(Tools { kept: Kept::default() })
}

#[unsafe(no_mangle)]
pub fn quillmar_create_text_tools_stats_tally(_host: HostContext) -> Box<dyn StatsTallyGuestContract> {
    Box::new(Tally::default())
}

#[unsafe(no_mangle)]
pub extern "C" fn quillmar_abi_version() -> u32 {
    1
}
