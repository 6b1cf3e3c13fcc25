//! The lifecycle test's plug-in in Rust. Its build number is the last byte of
//! a marker in its data, which the runner rewrites to make build 2 out of
//! build 1's library; the results are the instance's own memory, as a native
//! plug-in's are, and `fail` fails through the glue's own failure path.

pub mod guest;

use guest::contracts::LifeProbeGuestContract;
use guest::types::{Inner, Label};
use quillmar_abi::{AbiErrorCode, Buffer, StringView};
use quillmar_guest::{GuestError, HostContext};

#[used]
static MARKER: [u8; 17] = *b"LIFECYCLE-BUILD-1";

fn build_number() -> u32 {
    // Read from the file's bytes, never folded into a constant.
    let digit = unsafe { std::ptr::read_volatile(&MARKER[16]) };
    u32::from(digit.wrapping_sub(b'0'))
}

struct Probe {
    build: u32,
    text: String,
    bytes: Vec<u8>,
    label: String,
    inner: Vec<u8>,
}

fn view(s: &str) -> StringView {
    StringView { ptr: s.as_ptr(), len: s.len() }
}

fn buffer(b: &[u8]) -> Buffer {
    Buffer { ptr: b.as_ptr().cast_mut(), len: b.len(), cap: b.len() }
}

impl LifeProbeGuestContract for Probe {
    fn build_id(&self) -> Result<u32, GuestError> {
        Ok(self.build)
    }
    fn fail(&self) -> Result<u32, GuestError> {
        Err(GuestError { code: AbiErrorCode::Generic, message: format!("build {} fails", self.build) })
    }
    fn text(&self) -> Result<StringView, GuestError> {
        Ok(view(&self.text))
    }
    fn bytes(&self) -> Result<Buffer, GuestError> {
        Ok(buffer(&self.bytes))
    }
    fn label(&self) -> Result<Label, GuestError> {
        Ok(Label { build: self.build, text: view(&self.label), inner: Inner { data: buffer(&self.inner) } })
    }
}

/// The ABI version this plug-in speaks; the generated init leaves it to the crate.
#[unsafe(no_mangle)]
pub extern "C" fn quillmar_abi_version() -> u32 {
    1
}

#[unsafe(no_mangle)]
pub fn quillmar_create_life_impl(_host: HostContext) -> Box<dyn LifeProbeGuestContract> {
    let build = build_number();
    let mut bytes = format!("bytes of build {build}").into_bytes();
    bytes.extend_from_slice(&[0, 0xff]);
    Box::new(Probe {
        build,
        text: format!("text of build {build}"),
        bytes,
        label: format!("label of build {build}"),
        inner: format!("inner bytes of build {build}").into_bytes(),
    })
}
