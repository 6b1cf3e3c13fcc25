//! Safe code must not be able to hand the generated callers a pointer they
//! read through: each marked line must be refused (E0133, a call of an unsafe
//! function), and nothing else in this crate.
#![forbid(unsafe_code)]

use probe_bindings::bindings::host::host_callers::{MathCalcContract, TextToolsContract};
use quillmar_abi::{GuestContractHandle, HostApi, StringView};

pub fn made_up_host() -> Option<MathCalcContract> {
    let handle = GuestContractHandle { index: 0 };
    MathCalcContract::new(handle, 0x10 as *const HostApi) // refused
}

pub fn made_up_view(tools: &mut TextToolsContract) -> bool {
    let view = StringView { ptr: 0x10 as *const u8, len: 64 };
    tools.upper(view).is_ok() // refused
}

// Methods whose arguments hold no pointer stay safe to call.
pub fn scalars_only(calc: &mut MathCalcContract) -> bool {
    calc.add(1, 2).is_ok()
}
