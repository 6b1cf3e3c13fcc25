//! The probe plug-in in Rust: answers which build of it is loaded, and fails
//! a call with the text it is given.

pub mod guest;

use guest::contracts::LibsProbeGuestContract;
use quillmar_abi::{AbiErrorCode, StringView};
use quillmar_guest::{GuestError, HostContext};

const BUILD: &str = env!("PROBE_BUILD");

struct Probe;

impl LibsProbeGuestContract for Probe {
    fn build(&self) -> Result<u32, GuestError> {
        Ok(BUILD.parse().unwrap_or(0))
    }

    fn fail(&self, text: StringView) -> Result<(), GuestError> {
        let bytes: &[u8] = if text.ptr.is_null() || text.len == 0 {
            &[]
        } else {
            // SAFETY: the host lends len readable bytes at ptr for the call.
            unsafe { core::slice::from_raw_parts(text.ptr, text.len) }
        };
        Err(GuestError { code: AbiErrorCode::Generic, message: String::from_utf8_lossy(bytes).into_owned() })
    }
}

/// The ABI version this plug-in speaks; the generated init leaves it to the crate.
#[unsafe(no_mangle)]
pub extern "C" fn quillmar_abi_version() -> u32 {
    1
}

#[unsafe(no_mangle)]
pub fn quillmar_create_libs_probe_impl(_host: HostContext) -> Box<dyn LibsProbeGuestContract> {
    Box::new(Probe)
}
