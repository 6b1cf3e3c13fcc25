//! The calculator plug-in of examples/bundle.toml in Rust.

pub mod guest;

use std::sync::{Mutex, Once};

use guest::contracts::MathCalcGuestContract;
use guest::host_contract_callers::HostLoggerCaller;
use guest::types::{CalcResult, LogLevel, Operands, Status, log_level};
use quillmar_abi::{AbiErrorCode, StringView};
use quillmar_guest::{GuestError, HostContext};

/// The ABI version the plug-in speaks; the runtime refuses a library without it.
#[unsafe(no_mangle)]
pub extern "C" fn quillmar_abi_version() -> u32 {
    1
}

/// The factory the glue calls once per instance (one per contract a plug-in
/// implements: `quillmar_create_<plugin>`).
#[unsafe(no_mangle)]
pub fn quillmar_create_calculator(host: HostContext) -> Box<dyn MathCalcGuestContract> {
    // The glue catches a panic of a method and fails the call with Panic, but
    // first this library's own std (a cdylib has its own, whatever the host
    // is written in) runs its panic hook, which by default prints "thread
    // '<unnamed>' (ID) panicked at src/lib.rs:LINE:COL:" and the message on the
    // process's standard error. A hook the host sets does not reach it; this
    // one, set once per load of the library, prints one line instead.
    static HOOK: Once = Once::new();
    HOOK.call_once(|| {
        std::panic::set_hook(Box::new(|info| {
            let text = info.payload_as_str().unwrap_or("(no text)");
            let at = info.location().map(|l| format!(" at {}:{}", l.file(), l.line())).unwrap_or_default();
            eprintln!("calculator plug-in panicked{at}: {text}");
        }));
    });
    Box::new(Calculator { host, described: Mutex::new(Vec::new()) })
}

struct Calculator {
    // HostContext is Send + Sync, a host-contract caller is not: keep the
    // context and make the caller where it is needed.
    host: HostContext,
    // A returned view must outlive the call: its bytes stay here until the next one.
    described: Mutex<Vec<u8>>,
}

impl Calculator {
    fn log(&self, level: LogLevel, message: &str) {
        // SAFETY: the context holds the runtime's HostApi, valid while the instance lives.
        if let Some(logger) = unsafe { HostLoggerCaller::from_host(self.host.as_ptr(), 0) } {
            let _ = logger.log(level, message.to_owned());
        }
    }
}

impl MathCalcGuestContract for Calculator {
    fn add(&self, a: i32, b: i32) -> Result<i32, GuestError> {
        a.checked_add(b).ok_or(GuestError { code: AbiErrorCode::Generic, message: "overflow".to_owned() })
    }

    fn divide(&self, operands: &Operands) -> Result<CalcResult, GuestError> {
        if operands.right == 0.0 {
            self.log(log_level::WARN, "divide by zero");
            return Ok(CalcResult { value: 0.0, status: Status::DivideByZero });
        }
        Ok(CalcResult { value: operands.left / operands.right, status: Status::Ok })
    }

    fn describe(&self, name: StringView) -> Result<StringView, GuestError> {
        if name.len == 0 || name.ptr.is_null() {
            return Err(GuestError { code: AbiErrorCode::Generic, message: "no name".to_owned() });
        }
        // A view arrives as the other side wrote it; no Rust slice holds more than isize::MAX bytes.
        if name.len > isize::MAX as usize {
            return Err(GuestError { code: AbiErrorCode::InvalidPointer, message: "name too long".to_owned() });
        }
        // SAFETY: the host hands in a view that is valid for the call.
        let name = unsafe { std::slice::from_raw_parts(name.ptr, name.len) };
        let mut kept = self.described.lock().map_err(|_| GuestError { code: AbiErrorCode::Generic, message: "poisoned".to_owned() })?;
        *kept = [b"calculator for ".as_slice(), name].concat();
        Ok(StringView { ptr: kept.as_ptr(), len: kept.len() })
    }

    fn reset(&self) -> Result<(), GuestError> {
        self.described.lock().map(|mut kept| kept.clear()).map_err(|_| GuestError { code: AbiErrorCode::Generic, message: "poisoned".to_owned() })
    }
}
