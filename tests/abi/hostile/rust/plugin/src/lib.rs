//! The hostile peer's Rust plug-in (tests/abi/hostile/README.md): echo_*
//! answer their arguments as they came; via_* call host.hostile's echo
//! function of their type through the generated host-contract caller with
//! ordinary arguments and answer what it gives, or fail with its error.
//! Whatever the peer's bad values do here is the glue's doing: this file
//! never looks at a value.

pub mod guest;

use std::sync::Mutex;

use guest::contracts::HostilePeerGuestContract;
use guest::host_contract_callers::{HostContractError, HostileCaller};
use guest::types::{Leaf, Mode, Nest};
use quillmar_abi::{AbiErrorCode, Buffer, StringView};
use quillmar_guest::{GuestError, HostContext};

#[unsafe(no_mangle)]
pub extern "C" fn quillmar_abi_version() -> u32 {
    1
}

#[unsafe(no_mangle)]
pub fn quillmar_create_hostile_impl(host: HostContext) -> Box<dyn HostilePeerGuestContract> {
    Box::new(Plugin { host, kept: Mutex::new(Vec::new()) })
}

struct Plugin {
    host: HostContext,
    /// The bytes of the last string or byte result the host gave a relay: the
    /// caller's copy lives in the caller, which is gone when the relay returns.
    kept: Mutex<Vec<u8>>,
}

/// A host-contract caller's failure, failed on as this plug-in's own.
fn fail(e: HostContractError) -> GuestError {
    GuestError { code: e.code, message: e.message }
}

fn not_here(what: &str) -> GuestError {
    GuestError { code: AbiErrorCode::Generic, message: what.to_owned() }
}

impl Plugin {
    fn hostile(&self) -> Result<HostileCaller, GuestError> {
        // SAFETY: the context holds the runtime's HostApi, valid while the instance lives.
        unsafe { HostileCaller::from_host(self.host.as_ptr(), 0) }.ok_or_else(|| not_here("host.hostile is not there"))
    }

    /// Keeps `bytes` until the next relay and answers where they are now.
    fn keep(&self, bytes: &[u8]) -> Result<(*mut u8, usize), GuestError> {
        let mut kept = self.kept.lock().map_err(|_| not_here("poisoned"))?;
        kept.clear();
        kept.extend_from_slice(bytes);
        Ok((kept.as_mut_ptr(), kept.len()))
    }
}

impl HostilePeerGuestContract for Plugin {
    fn echo_bool(&self, v: bool) -> Result<bool, GuestError> {
        Ok(v)
    }
    fn echo_mode(&self, v: &Mode) -> Result<Mode, GuestError> {
        Ok(*v)
    }
    fn echo_text(&self, v: StringView) -> Result<StringView, GuestError> {
        Ok(v)
    }
    fn echo_data(&self, v: Buffer) -> Result<Buffer, GuestError> {
        Ok(v)
    }
    fn echo_packed(&self, tag: u8, flag: bool, mode: Mode, text: StringView, data: Buffer) -> Result<Nest, GuestError> {
        Ok(Nest { tag, leaf: Leaf { flag, mode, text, data } })
    }
    fn echo_nest(&self, v: &Nest) -> Result<Nest, GuestError> {
        Ok(*v)
    }

    fn via_bool(&self) -> Result<bool, GuestError> {
        self.hostile()?.echo_bool(false).map_err(fail)
    }
    fn via_mode(&self) -> Result<Mode, GuestError> {
        self.hostile()?.echo_mode(Mode::Off).map_err(fail)
    }
    fn via_text(&self) -> Result<StringView, GuestError> {
        let mut hostile = self.hostile()?;
        let (ptr, len) = self.keep(hostile.echo_text(String::new()).map_err(fail)?.as_bytes())?;
        Ok(StringView { ptr, len })
    }
    fn via_data(&self) -> Result<Buffer, GuestError> {
        let mut hostile = self.hostile()?;
        let (ptr, len) = self.keep(hostile.echo_data(Vec::new()).map_err(fail)?)?;
        Ok(Buffer { ptr, len, cap: len })
    }
    fn via_nest(&self) -> Result<Nest, GuestError> {
        let zero = Nest {
            tag: 0,
            leaf: Leaf {
                flag: false,
                mode: Mode::Off,
                text: StringView::null(),
                data: Buffer { ptr: std::ptr::null_mut(), len: 0, cap: 0 },
            },
        };
        // SAFETY: the record's views are empty and point at nothing.
        unsafe { self.hostile()?.echo_nest(zero) }.map_err(fail)
    }

    // Only the C peer answers these; a host drives them.
    fn next_case(&self) -> Result<u32, GuestError> {
        Err(not_here("next_case is the peer's"))
    }
    fn failed(&self, _code: u32, _message: StringView) -> Result<(), GuestError> {
        Err(not_here("failed is the peer's"))
    }
}
