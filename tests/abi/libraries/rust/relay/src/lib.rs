//! The relay plug-in in Rust: answers the probe's build, asked through a
//! peer caller that each instance resolves on its first call and keeps, so
//! that a hot reload of the probe finds it existing and it has to re-resolve.

pub mod guest;

use std::sync::Mutex;

use guest::contracts::LibsRelayGuestContract;
use guest::peer_callers::LibsProbeContractPeer;
use quillmar_abi::AbiErrorCode;
use quillmar_guest::{GuestError, HostContext};

/// The kept peer caller; an instance is called on one thread at a time.
struct Kept(Option<LibsProbeContractPeer>);
// SAFETY: the caller holds the runtime's pointers, which stay valid on any
// thread; the mutex serialises its use.
unsafe impl Send for Kept {}

struct Relay {
    host: HostContext,
    peer: Mutex<Kept>,
}

impl LibsRelayGuestContract for Relay {
    fn probe_build(&self) -> Result<u32, GuestError> {
        let mut kept = self.peer.lock().map_err(|_| failed("lock"))?;
        if kept.0.is_none() {
            kept.0 = LibsProbeContractPeer::resolve(self.host);
        }
        let peer = kept.0.as_mut().ok_or_else(|| failed("the probe does not resolve"))?;
        peer.build().map_err(|e| failed(&format!("the peer call failed: {}", e.code as u32)))
    }
}

fn failed(what: &str) -> GuestError {
    GuestError { code: AbiErrorCode::Generic, message: what.to_owned() }
}

/// The ABI version this plug-in speaks; the generated init leaves it to the crate.
#[unsafe(no_mangle)]
pub extern "C" fn quillmar_abi_version() -> u32 {
    1
}

#[unsafe(no_mangle)]
pub fn quillmar_create_libs_relay_impl(host: HostContext) -> Box<dyn LibsRelayGuestContract> {
    Box::new(Relay { host, peer: Mutex::new(Kept(None)) })
}
