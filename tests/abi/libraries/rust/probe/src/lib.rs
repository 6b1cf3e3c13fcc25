//! The probe plug-in in Rust: answers which build of it is loaded.

pub mod guest;

use guest::contracts::LibsProbeGuestContract;
use quillmar_guest::{GuestError, HostContext};

const BUILD: &str = env!("PROBE_BUILD");

struct Probe;

impl LibsProbeGuestContract for Probe {
    fn build(&self) -> Result<u32, GuestError> {
        Ok(BUILD.parse().unwrap_or(0))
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
