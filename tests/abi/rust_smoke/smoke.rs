//! The values of the smoke round trip in Rust, the same as the C++ side's
//! (tests/compile/cpp/smoke/smoke.hpp): argument k of a call and the result
//! of function k are `make(k)` of their type, a number k + 1 (a pointer
//! too), a bool that alternates, "smoke" for a string and 1, 2, 3 for bytes,
//! the first variant of an enum (a bit set, which is its integer, k + 1), a
//! record whose fields are made the same way and which is not compared.
//! write_smoke.py writes the implementations for each schema's records and
//! enums.

use std::sync::atomic::{AtomicI32, Ordering};

use quillmar_abi::{Buffer, StringView};

pub const TEXT: &str = "smoke";
pub static BYTES: [u8; 3] = [1, 2, 3];

/// A value of the type for position k.
pub trait Make: Sized {
    fn make(k: i32) -> Self;
}

/// Whether a value is the one of position k.
pub trait Smoke {
    fn is(&self, k: i32) -> bool;
}

macro_rules! numbers {
    ($($t:ty),*) => {$(
        impl Make for $t {
            fn make(k: i32) -> Self { (k + 1) as $t }
        }
        impl Smoke for $t {
            #[allow(clippy::float_cmp)]
            fn is(&self, k: i32) -> bool { *self == (k + 1) as $t }
        }
    )*};
}
numbers!(u8, u16, u32, u64, i8, i16, i32, i64, f32, f64, usize);

impl Make for bool {
    fn make(k: i32) -> Self {
        k % 2 == 0
    }
}
impl Smoke for bool {
    fn is(&self, k: i32) -> bool {
        *self == (k % 2 == 0)
    }
}

impl Make for *mut () {
    fn make(k: i32) -> Self {
        (k + 1) as usize as *mut ()
    }
}
impl Smoke for *mut () {
    fn is(&self, k: i32) -> bool {
        *self as usize == (k + 1) as usize
    }
}
impl Make for *const () {
    fn make(k: i32) -> Self {
        (k + 1) as usize as *const ()
    }
}
impl Smoke for *const () {
    fn is(&self, k: i32) -> bool {
        *self as usize == (k + 1) as usize
    }
}

impl Make for () {
    fn make(_: i32) -> Self {}
}
impl Smoke for () {
    fn is(&self, _: i32) -> bool {
        true
    }
}

impl Make for StringView {
    fn make(_: i32) -> Self {
        StringView { ptr: TEXT.as_ptr(), len: TEXT.len() }
    }
}
impl Smoke for StringView {
    fn is(&self, _: i32) -> bool {
        // SAFETY: a view handed across the boundary is valid for the call.
        self.len == TEXT.len() && unsafe { self.as_str() } == TEXT
    }
}
impl Make for Buffer {
    fn make(_: i32) -> Self {
        // The receiver only reads a buffer it is given.
        Buffer { ptr: BYTES.as_ptr().cast_mut(), len: BYTES.len(), cap: BYTES.len() }
    }
}
impl Smoke for Buffer {
    fn is(&self, _: i32) -> bool {
        // SAFETY: as for StringView.
        (unsafe { self.as_slice() }) == BYTES
    }
}

impl Make for &'static str {
    fn make(_: i32) -> Self {
        TEXT
    }
}
impl Smoke for str {
    fn is(&self, _: i32) -> bool {
        self == TEXT
    }
}
impl Make for String {
    fn make(_: i32) -> Self {
        TEXT.to_owned()
    }
}
impl Smoke for String {
    fn is(&self, k: i32) -> bool {
        self.as_str().is(k)
    }
}
impl Make for &'static [u8] {
    fn make(_: i32) -> Self {
        &BYTES
    }
}
impl Smoke for [u8] {
    fn is(&self, _: i32) -> bool {
        self == BYTES
    }
}
impl Make for Vec<u8> {
    fn make(_: i32) -> Self {
        BYTES.to_vec()
    }
}
impl Smoke for Vec<u8> {
    fn is(&self, k: i32) -> bool {
        self.as_slice().is(k)
    }
}
impl<T: Smoke + ?Sized> Smoke for &T {
    fn is(&self, k: i32) -> bool {
        (**self).is(k)
    }
}

pub static FAILURES: AtomicI32 = AtomicI32::new(0);

pub fn fail(how: &str, what: &str, why: &str) {
    FAILURES.fetch_add(1, Ordering::SeqCst);
    eprintln!("FAILED: {how}: {what}: {why}");
}

pub fn failures() -> i32 {
    FAILURES.load(Ordering::SeqCst)
}

/// Whether argument k arrived as sent; a failure is counted.
pub fn arrived<T: Smoke + ?Sized>(got: &T, k: i32, what: &str) -> bool {
    let ok = got.is(k);
    if !ok {
        fail("implementation", what, &format!("argument {k} arrived changed"));
    }
    ok
}

/// As `returned`, for a call whose result a plug-in may leave
/// zero-initialised (the C++ smoke plug-in's records, see
/// QUILLMAR_SMOKE_RAW_RESULTS): when `refused`, zero is no value of the
/// result type and the bindings must refuse it with the error that says so.
pub fn returned_unless_refused<T: Smoke, E: std::fmt::Debug>(got: Result<T, E>, k: i32, how: &str, what: &str, refused: bool) {
    if !refused {
        return returned(got, k, how, what);
    }
    match got {
        Ok(_) => fail(how, what, "a result holding an enum value that no variant declares was taken"),
        Err(e) => {
            let text = format!("{e:?}");
            if !(text.contains("code: Generic") && text.contains("which no variant of enum")) {
                fail(how, what, &format!("the call failed otherwise: {text}"));
            }
        }
    }
}

/// Checks what a call of function k returned: its value, or its error.
pub fn returned<T: Smoke, E: std::fmt::Debug>(got: Result<T, E>, k: i32, how: &str, what: &str) {
    match got {
        Ok(v) if v.is(k) => {}
        Ok(_) => fail(how, what, "the result is not the value the implementation returned"),
        Err(e) => fail(how, what, &format!("the call failed: {e:?}")),
    }
}
