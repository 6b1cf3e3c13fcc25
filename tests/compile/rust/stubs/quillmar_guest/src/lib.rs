//! Guest-side context and error types of the runtime, reduced to the items
//! that generated bindings name.

use quillmar_abi::{AbiErrorCode, HostApi, StringView};

/// Error a plug-in's contract implementation returns.
#[derive(Debug, Clone)]
pub struct GuestError {
    pub code: AbiErrorCode,
    pub message: String,
}

/// Failure of a host allocation.
#[derive(Debug, Clone, Copy)]
pub struct AllocError;

/// The host a plug-in instance talks to.
#[derive(Debug, Clone, Copy)]
pub struct HostContext {
    host: *const HostApi,
}

impl HostContext {
    /// # Safety
    /// `host` must be a valid HostApi pointer for the runtime's lifetime.
    pub unsafe fn new(host: *const HostApi) -> HostContext {
        HostContext { host }
    }

    pub fn host(&self) -> *const HostApi {
        self.host
    }

    /// The runtime's HostApi pointer (null when there is no runtime).
    pub fn as_ptr(&self) -> *const HostApi {
        self.host
    }

    /// Copies `text` into host-owned memory.
    pub fn alloc_string(&self, text: &str) -> Result<StringView, AllocError> {
        if self.host.is_null() {
            return Err(AllocError);
        }
        if text.is_empty() {
            return Ok(StringView::null());
        }
        // SAFETY: host is non-null and valid per `new`; alloc returns null or
        // a block of at least text.len() bytes that the runtime owns.
        let ptr: *mut u8 = unsafe { ((*self.host).alloc)(self.host, text.len(), 1) };
        if ptr.is_null() {
            return Err(AllocError);
        }
        // SAFETY: ptr holds text.len() writable bytes that do not overlap text.
        unsafe { core::ptr::copy_nonoverlapping(text.as_ptr(), ptr, text.len()) };
        Ok(StringView { ptr, len: text.len() })
    }
}

// SAFETY: the runtime's HostApi is thread-safe by contract.
unsafe impl Send for HostContext {}
unsafe impl Sync for HostContext {}
