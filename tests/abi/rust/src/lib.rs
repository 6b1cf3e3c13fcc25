//! The every-type plug-in in Rust. Every argument is checked against the
//! value the host must send in that position and every result is a function
//! of the arguments that no other position gives (tests/abi/every_type.md).

pub mod guest;
mod invalid_text;

use std::sync::Mutex;

use guest::contracts::EveryKindGuestContract;
use guest::host_contract_callers::HostEveryCaller;
use guest::peer_callers::EveryKindContractPeer;
use guest::types::*;
use quillmar_abi::{AbiErrorCode, Buffer, StringView};
use quillmar_guest::{GuestError, HostContext};

const A: u64 = flags::A;
const B: u64 = flags::B;

fn text(v: &StringView) -> Vec<u8> {
    // SAFETY: the caller hands in a valid view for the call's duration.
    if v.ptr.is_null() || v.len == 0 { Vec::new() } else { unsafe { std::slice::from_raw_parts(v.ptr, v.len) }.to_vec() }
}

fn bytes(b: &Buffer) -> Vec<u8> {
    // SAFETY: the caller hands in a valid buffer for the call's duration.
    unsafe { b.as_slice() }.to_vec()
}

fn failed(what: &str) -> GuestError {
    eprintln!("FAILED: every-type guest (Rust): {what}");
    GuestError { code: AbiErrorCode::Generic, message: what.to_owned() }
}

fn expect(ok: bool, what: &str) -> Result<(), GuestError> {
    if ok { Ok(()) } else { Err(failed(what)) }
}

/// Results handed out as views live until the next call of the function.
#[derive(Default)]
struct Kept {
    string: Vec<u8>,
    buffer: Vec<u8>,
    record: (Vec<u8>, Vec<u8>),
}

struct Every {
    host: HostContext,
    kept: Mutex<Kept>,
}

fn view(v: &[u8]) -> StringView {
    StringView { ptr: v.as_ptr(), len: v.len() }
}

fn buffer(v: &mut [u8]) -> Buffer {
    Buffer { ptr: v.as_mut_ptr(), len: v.len(), cap: v.len() }
}

impl EveryKindGuestContract for Every {
    fn scalars(
        &self,
        a: u8,
        b: u16,
        c: u32,
        d: u64,
        e: i8,
        f: i16,
        g: i32,
        h: i64,
        x: f32,
        y: f64,
        z: bool,
        p: *mut (),
    ) -> Result<i16, GuestError> {
        expect(a == 0x81 && b == 0x8102 && c == 0x81020304 && d == 0x8102030405060708, "scalars: unsigned arguments")?;
        expect(e == -7 && f == -300 && g == -70000 && h == -5000000000, "scalars: signed arguments")?;
        expect(x == 1.5 && y == -2.25 && z && p as usize == 0x1000, "scalars: float, bool, ptr")?;
        Ok(-1234)
    }

    fn one_u64(&self, v: u64) -> Result<u64, GuestError> {
        Ok(!v)
    }

    fn one_bool(&self, v: bool) -> Result<bool, GuestError> {
        Ok(!v)
    }

    fn one_buffer(&self, data: Buffer) -> Result<Buffer, GuestError> {
        let mut kept = self.kept.lock().unwrap();
        kept.buffer = bytes(&data).iter().rev().map(|b| b ^ 0xFF).collect();
        Ok(buffer(&mut kept.buffer))
    }

    fn one_string(&self, t: StringView) -> Result<StringView, GuestError> {
        let mut kept = self.kept.lock().unwrap();
        kept.string = [b"<".as_slice(), &text(&t), b">"].concat();
        Ok(view(&kept.string))
    }

    fn one_record(&self, l: &Label) -> Result<Label, GuestError> {
        let mut kept = self.kept.lock().unwrap();
        kept.record = ([b"[".as_slice(), &text(&l.text), b"]"].concat(), bytes(&l.bytes).into_iter().rev().collect());
        Ok(Label {
            text: view(&kept.record.0),
            bytes: buffer(&mut kept.record.1),
            id: l.id.wrapping_add(1),
            delta: l.delta - 1,
            location: (l.location as usize + 1) as *mut (),
            mode: if l.mode == Mode::On { Mode::Off } else { Mode::On },
            flags: l.flags ^ A,
            ok: !l.ok,
            inner: Tiny { a: l.inner.a.wrapping_add(1), b: l.inner.b.wrapping_add(1), c: l.inner.c.wrapping_add(1) },
        })
    }

    fn tiny(&self, t: Tiny, s: StringView, data: Buffer) -> Result<Tiny, GuestError> {
        let data = bytes(&data);
        Ok(Tiny {
            a: t.a.wrapping_add(s.len as u8),
            b: t.b.wrapping_add(data.len() as u16),
            c: t.c ^ data.first().copied().unwrap_or(0),
        })
    }

    fn enums(&self, m: Mode, f: Flags) -> Result<Flags, GuestError> {
        Ok(f ^ if m == Mode::On { B } else { A })
    }

    fn one_enum(&self, f: &Flags) -> Result<Mode, GuestError> {
        Ok(if f & B != 0 { Mode::On } else { Mode::Off })
    }

    fn empty_record(&self, _n: &Nothing) -> Result<Nothing, GuestError> {
        Ok(Nothing {})
    }

    fn pointer(&self, p: *mut ()) -> Result<*mut (), GuestError> {
        Ok((p as usize + 1) as *mut ())
    }

    fn floats(&self, x: f32) -> Result<f64, GuestError> {
        if x == -1.0 {
            return Err(GuestError { code: AbiErrorCode::Generic, message: "asked to fail".to_owned() });
        }
        if x == -2.0 {
            panic!("asked to panic");
        }
        if x == 77.0 {
            cross_check(self.host)?;
            return Ok(1.0);
        }
        if x == 78.0 {
            return flat_calls(self.host).map(f64::from);
        }
        if x == 80.0 {
            return ask_invalid_text(self.host);
        }
        Ok(f64::from(x) * 2.0)
    }
}

/// Each text of the invalid-text round asked of a C++ host, which answers
/// bytes that are not UTF-8: the caller's &str result is checked, and the
/// call fails.
fn ask_invalid_text(host: HostContext) -> Result<f64, GuestError> {
    // SAFETY: the host pointer came from the runtime with this instance.
    let mut h = unsafe { HostEveryCaller::from_host(host.as_ptr(), 0) }.ok_or_else(|| failed("host.every resolves"))?;
    let mut letters = String::new();
    for k in 0..invalid_text::SENT.len() {
        let got = h.strings(invalid_text::request(k), Vec::new()).ok().map(|s| s.as_bytes().to_vec());
        letters.push(invalid_text::outcome(k, got.as_deref()));
    }
    Ok(invalid_text::code(&letters))
}

fn cross_check(host: HostContext) -> Result<(), GuestError> {
    // SAFETY: the host pointer came from the runtime with this instance.
    let mut h = unsafe { HostEveryCaller::from_host(host.as_ptr(), 0) }.ok_or_else(|| failed("host.every resolves"))?;
    // SAFETY: the host treats the pointer as a number.
    expect(unsafe { h.scalars(0xC3, 0xFEDCBA9876543210, -77, 0x2000 as *mut (), false, 0.125) }.ok() == Some(-9000000000123), "host scalars")?;
    let lt = b"label-text".to_vec();
    let mut lb = vec![5u8, 6, 7];
    let sent = Label {
        text: view(&lt),
        bytes: buffer(&mut lb),
        id: 1000,
        delta: -50,
        location: 0x3000 as *mut (),
        mode: Mode::On,
        flags: A | B,
        ok: true,
        inner: Tiny { a: 9, b: 0x1234, c: 11 },
    };
    // SAFETY: the record's views point at `lt` and `lb`, alive through the call.
    let got = unsafe { h.record_in_out(sent, Tiny { a: 21, b: 0x4321, c: 23 }) }.map_err(|_| failed("host record_in_out"))?;
    expect(text(&got.text) == b"host:label-text" && bytes(&got.bytes) == [5, 6, 7, 21], "host record_in_out: views")?;
    expect(got.id == 2000 && got.delta == -50 + 0x4321 && got.location as usize == 0x3000, "host record_in_out: id, delta, location")?;
    expect(got.mode == Mode::On && got.flags == A && !got.ok, "host record_in_out: mode, flags, ok")?;
    expect(got.inner.a == 21 && got.inner.b == 0x4321 && got.inner.c == 23, "host record_in_out: inner")?;
    expect(h.strings("grüße".to_owned(), vec![1, 2, 3, 4, 5, 6]).ok() == Some("grüße/6"), "host strings")?;
    expect(h.strings(String::new(), Vec::new()).ok() == Some("/0"), "host strings, empty")?;
    expect(h.enums(Mode::On, A).ok() == Some(A ^ (A | B)) && h.enums(Mode::Off, A).ok() == Some(A ^ B), "host enums")?;
    expect(h.buffer_out().ok() == Some([0xDE, 0xAD, 0xBE, 0xEF].as_slice()), "host buffer_out")?;
    let r = h.tiny_out(Tiny { a: 1, b: 0x0302, c: 3 }).map_err(|_| failed("host tiny_out"))?;
    expect(r.a == 3 && r.b == 1 && r.c == 2, "host tiny_out")?;
    expect(h.u16_out(0x1234).ok() == Some(0xEDCB), "host u16_out")?;
    // The host panics on a = 0: the caller reports the failure.
    // SAFETY: a null pointer, which the host treats as a number.
    expect(unsafe { h.scalars(0, 1, 2, std::ptr::null_mut(), true, 3.0) }.is_err(), "host scalars after a panic")?;

    let mut peer = EveryKindContractPeer::resolve(host).ok_or_else(|| failed("the peer resolves"))?;
    // SAFETY: the peer treats the pointer as a number.
    expect(
        unsafe { peer.scalars(0x81, 0x8102, 0x81020304, 0x8102030405060708, -7, -300, -70000, -5000000000, 1.5, -2.25, true, 0x1000 as *mut ()) }
            .ok()
            == Some(-1234),
        "peer scalars",
    )?;
    expect(peer.one_u64(0x0123456789ABCDEF).ok() == Some(!0x0123456789ABCDEF_u64), "peer one_u64")?;
    expect(peer.one_bool(false).ok() == Some(true), "peer one_bool")?;
    let mut pb = vec![0x10u8, 0x20];
    // SAFETY: the views below point at locals alive through each call.
    let pbo = unsafe { peer.one_buffer(buffer(&mut pb)) }.map_err(|_| failed("peer one_buffer"))?;
    expect(bytes(&pbo) == [0xDF, 0xEF], "peer one_buffer")?;
    let ps = unsafe { peer.one_string(view(b"peer")) }.map_err(|_| failed("peer one_string"))?;
    expect(text(&ps) == b"<peer>", "peer one_string")?;
    let pl = unsafe { peer.one_record(&sent) }.map_err(|_| failed("peer one_record"))?;
    expect(text(&pl.text) == b"[label-text]" && bytes(&pl.bytes) == [7, 6, 5], "peer one_record: views")?;
    expect(
        pl.id == 1001
            && pl.delta == -51
            && pl.location as usize == 0x3001
            && pl.mode == Mode::Off
            && pl.flags == B
            && !pl.ok
            && pl.inner.a == 10
            && pl.inner.b == 0x1235
            && pl.inner.c == 12,
        "peer one_record: scalars",
    )?;
    let mut tb = vec![0x0Fu8, 1];
    // SAFETY: the views point at a literal and at `tb`, alive through the call.
    let pt = unsafe { peer.tiny(Tiny { a: 1, b: 2, c: 3 }, view(b"abc"), buffer(&mut tb)) }.map_err(|_| failed("peer tiny"))?;
    expect(pt.a == 4 && pt.b == 4 && pt.c == 3 ^ 0x0F, "peer tiny")?;
    expect(peer.enums(Mode::Off, B).ok() == Some(A | B), "peer enums")?;
    expect(peer.one_enum(&B).ok() == Some(Mode::On), "peer one_enum")?;
    peer.empty_record(&Nothing {}).map_err(|_| failed("peer empty_record"))?;
    // SAFETY: the peer treats the pointer as a number.
    expect(unsafe { peer.pointer(0x4000 as *mut ()) }.ok().map(|p| p as usize) == Some(0x4001), "peer pointer")?;
    expect(peer.floats(0.25).ok() == Some(0.5), "peer floats")?;
    expect(peer.floats(-1.0).is_err(), "a failing peer call reports its failure")?;
    Ok(())
}

/// floats(78): one round of the calls with string and byte arguments and
/// results that a host repeats many times while it watches the runtime's live
/// blocks, through a host-contract caller and a peer caller made afresh, as a
/// plug-in would. Each call answers exactly what it must or fails (as it may
/// while the runtime's allocator refuses); the answer is how many failed.
fn flat_calls(host: HostContext) -> Result<u32, GuestError> {
    // SAFETY: the host pointer came from the runtime with this instance.
    let mut h = unsafe { HostEveryCaller::from_host(host.as_ptr(), 0) }.ok_or_else(|| failed("host.every resolves"))?;
    let mut failures = 0;
    // The long text's answer does not fit the caller's arena region, so it
    // needs an overflow block from the runtime's allocator.
    for (t, d) in [("grüße".to_owned(), vec![1u8, 2, 3]), (String::new(), Vec::new()), ("ß".repeat(300), vec![7u8; 40])] {
        let want = format!("{t}/{}", d.len());
        match h.strings(t, d) {
            Ok(got) => expect(got == want, "flat: host strings answered another text")?,
            Err(_) => failures += 1,
        }
    }
    let lt = b"label".to_vec();
    let mut lb = vec![1u8, 2];
    let sent = Label {
        text: view(&lt),
        bytes: buffer(&mut lb),
        id: 1,
        delta: 2,
        location: std::ptr::null_mut(),
        mode: Mode::Off,
        flags: A,
        ok: true,
        inner: Tiny { a: 1, b: 2, c: 3 },
    };
    // SAFETY: the record's views point at `lt` and `lb`, alive through the call.
    match unsafe { h.record_in_out(sent, Tiny { a: 21, b: 22, c: 23 }) } {
        Ok(got) => expect(text(&got.text) == b"host:label" && bytes(&got.bytes) == [1, 2, 21], "flat: host record_in_out")?,
        Err(_) => failures += 1,
    }
    let mut peer = EveryKindContractPeer::resolve(host).ok_or_else(|| failed("the peer resolves"))?;
    // SAFETY: a view of a literal.
    match unsafe { peer.one_string(view(b"peer")) } {
        Ok(s) => expect(text(&s) == b"<peer>", "flat: peer one_string")?,
        Err(_) => failures += 1,
    }
    let mut pb = vec![0x10u8, 0x20];
    // SAFETY: a view of `pb`, alive through the call.
    match unsafe { peer.one_buffer(buffer(&mut pb)) } {
        Ok(b) => expect(bytes(&b) == [0xDF, 0xEF], "flat: peer one_buffer")?,
        Err(_) => failures += 1,
    }
    // A failure of this plug-in keeps no block of the runtime for its message,
    // which arrives exact also while the allocator refuses.
    match peer.floats(-1.0) {
        Err(e) => expect(e.code == AbiErrorCode::Generic && e.message == "asked to fail", "flat: peer floats(-1) fails with its message")?,
        Ok(_) => return Err(failed("flat: peer floats(-1) answered")),
    }
    Ok(failures)
}

/// The ABI version this plug-in speaks; the generated init leaves it to the crate.
#[unsafe(no_mangle)]
pub extern "C" fn quillmar_abi_version() -> u32 {
    1
}

#[unsafe(no_mangle)]
pub fn quillmar_create_every_type_impl(host: HostContext) -> Box<dyn EveryKindGuestContract> {
    Box::new(Every { host, kept: Mutex::new(Kept::default()) })
}
