//! ABI records and helper functions of the runtime, reduced to the items that
//! generated bindings name. Only shapes matter here: bodies are placeholders
//! good enough to type-check against.

use core::ffi::c_void;

pub use quillmar_utils::{GuestContractId, HostContractId};

pub mod dispatch {
    use core::ffi::c_void;

    /// Loader-owned data handed to every VM dispatch call.
    #[repr(C)]
    #[derive(Debug, Clone, Copy)]
    pub struct VmLoaderData {
        pub data: *mut c_void,
    }
}

pub use dispatch::VmLoaderData;

/// A borrowed UTF-8 text: pointer and length, no terminator.
#[repr(C)]
#[derive(Debug, Clone, Copy)]
pub struct StringView {
    pub ptr: *const u8,
    pub len: usize,
}

impl StringView {
    pub const fn null() -> Self {
        StringView { ptr: core::ptr::null(), len: 0 }
    }

    /// # Safety
    /// `ptr` must be valid for `len` bytes of UTF-8 (or null/empty).
    pub unsafe fn as_str<'a>(&self) -> &'a str {
        if self.ptr.is_null() || self.len == 0 {
            return "";
        }
        unsafe { core::str::from_utf8_unchecked(core::slice::from_raw_parts(self.ptr, self.len)) }
    }
}

pub const fn string_view_null() -> StringView {
    StringView::null()
}

pub const fn string_view_from_static(bytes: &'static [u8]) -> StringView {
    StringView { ptr: bytes.as_ptr(), len: bytes.len() }
}

/// An owned-or-borrowed byte buffer crossing the ABI.
#[repr(C)]
#[derive(Debug, Clone, Copy)]
pub struct Buffer {
    pub ptr: *mut u8,
    pub len: usize,
    pub cap: usize,
}

impl Buffer {
    pub const fn null() -> Self {
        Buffer { ptr: core::ptr::null_mut(), len: 0, cap: 0 }
    }

    /// # Safety
    /// `ptr` must be valid for `len` bytes (or null/empty).
    pub unsafe fn as_slice<'a>(&self) -> &'a [u8] {
        if self.ptr.is_null() || self.len == 0 {
            return &[];
        }
        unsafe { core::slice::from_raw_parts(self.ptr, self.len) }
    }
}

#[repr(C)]
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub struct Version {
    pub major: u32,
    pub minor: u32,
    pub patch: u32,
}

#[repr(u32)]
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum AbiErrorCode {
    Ok = 0,
    Generic = 1,
    InvalidPointer = 2,
    NotFound = 3,
    FunctionNotAvailable = 4,
    Panic = 5,
    HostContractNotFound = 6,
    HostContractCallFailed = 7,
}

impl AbiErrorCode {
    pub fn from_u32(code: u32) -> AbiErrorCode {
        match code {
            0 => AbiErrorCode::Ok,
            2 => AbiErrorCode::InvalidPointer,
            3 => AbiErrorCode::NotFound,
            4 => AbiErrorCode::FunctionNotAvailable,
            5 => AbiErrorCode::Panic,
            6 => AbiErrorCode::HostContractNotFound,
            7 => AbiErrorCode::HostContractCallFailed,
            _ => AbiErrorCode::Generic,
        }
    }
}

#[repr(C)]
#[derive(Debug, Clone, Copy)]
pub struct AbiError {
    pub code: u32,
    pub message: StringView,
}

impl AbiError {
    pub const fn ok() -> Self {
        AbiError { code: AbiErrorCode::Ok as u32, message: StringView::null() }
    }

    /// What a guest ABI wrapper reports when the implementation panicked.
    pub const fn panic_caught() -> Self {
        AbiError { code: AbiErrorCode::Panic as u32, message: string_view_from_static(b"panic caught") }
    }
}

pub const fn abi_error_ok() -> AbiError {
    AbiError::ok()
}

#[repr(u32)]
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum DispatchType {
    Native = 0,
    VirtualMachine = 1,
}

/// A plug-in's instance of a guest contract.
#[repr(C)]
#[derive(Debug, Clone, Copy)]
pub struct GuestContractInstance {
    pub data: *mut c_void,
    pub contract_id: GuestContractId,
}

impl GuestContractInstance {
    pub const fn null() -> Self {
        GuestContractInstance { data: core::ptr::null_mut(), contract_id: GuestContractId(0) }
    }
}

/// A host's instance of a host contract.
#[repr(C)]
#[derive(Debug, Clone, Copy)]
pub struct HostContractInstance {
    pub data: *mut c_void,
}

impl HostContractInstance {
    pub const fn null() -> Self {
        HostContractInstance { data: core::ptr::null_mut() }
    }
}

/// Registry slot of a guest contract, stable across hot reloads.
#[repr(C)]
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub struct GuestContractHandle {
    pub slot: u64,
}

/// Per-call bump arena for variable-size VM results.
#[repr(C)]
#[derive(Debug)]
pub struct CallArena {
    pub buffer: *mut u8,
    pub capacity: usize,
    pub used: usize,
    pub host: *const HostApi,
    /// Blocks for requests the primary region cannot hold; freed on reset.
    pub overflow: Vec<Box<[u8]>>,
}

impl CallArena {
    pub fn new(buffer: &mut [u8], host: *const HostApi) -> CallArena {
        CallArena { buffer: buffer.as_mut_ptr(), capacity: buffer.len(), used: 0, host, overflow: Vec::new() }
    }

    pub fn reset(&mut self) {
        self.used = 0;
        self.overflow.clear();
    }

    /// Bump-allocates `len` bytes, valid until the next `reset`; spills into
    /// an overflow block when the primary region is full.
    pub fn alloc(&mut self, len: usize) -> *mut u8 {
        if len <= self.capacity - self.used {
            // SAFETY: used + len stays within the buffer the arena was made over.
            let ptr = unsafe { self.buffer.add(self.used) };
            self.used += len;
            return ptr;
        }
        let mut block: Box<[u8]> = vec![0u8; len].into_boxed_slice();
        let ptr = block.as_mut_ptr();
        self.overflow.push(block);
        ptr
    }

    /// Copies `len` bytes from `src` into the arena. `None` when the arena
    /// cannot hold them; an empty copy gives a null pointer.
    ///
    /// # Safety
    /// `src` must be valid for reading `len` bytes (or `len` must be 0).
    pub unsafe fn copy_bytes(&mut self, src: *const u8, len: usize) -> Option<*const u8> {
        if src.is_null() || len == 0 {
            return Some(core::ptr::null());
        }
        let dst = self.alloc(len);
        // SAFETY: dst holds len fresh bytes; src is valid for len bytes per the caller.
        unsafe { core::ptr::copy_nonoverlapping(src, dst, len) };
        Some(dst as *const u8)
    }
}

pub type VmCallFn = unsafe extern "C" fn(
    loader_data: VmLoaderData,
    instance: GuestContractInstance,
    fn_id: u32,
    args: *const (),
    out: *mut (),
    arena: *mut CallArena,
    out_err: *mut AbiError,
);

#[repr(C)]
#[derive(Debug, Clone, Copy)]
pub struct NativeDispatch {
    pub function_count: u32,
    pub functions: *const *const (),
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct VmDispatch {
    pub call: VmCallFn,
    pub loader_data: VmLoaderData,
}

#[repr(C)]
#[derive(Clone, Copy)]
pub union DispatchMechanisms {
    pub native: NativeDispatch,
    pub vm: VmDispatch,
}

/// Interface record of a plug-in contract, registered by the guest.
#[repr(C)]
pub struct GuestContractInterface {
    pub contract_id: GuestContractId,
    pub contract_version: Version,
    pub dispatch_type: DispatchType,
    pub create_instance: unsafe extern "C" fn(VmLoaderData, *const HostApi, *const (), *mut GuestContractInstance),
    pub destroy_instance: unsafe extern "C" fn(VmLoaderData, *const HostApi, GuestContractInstance),
    pub dispatch: DispatchMechanisms,
}

// SAFETY: the record is immutable 'static data; its pointers lead to
// 'static function tables.
unsafe impl Sync for GuestContractInterface {}

/// Interface record of a host contract, registered by the host.
#[repr(C)]
pub struct HostContractInterface {
    pub contract_id: HostContractId,
    pub contract_version: Version,
    pub singleton: bool,
    pub dispatch_type: DispatchType,
    pub runtime: *mut c_void,
    pub user_data: *mut c_void,
    pub create_instance: unsafe extern "C" fn(*const HostContractInterface, *const (), *mut HostContractInstance),
    pub destroy_instance: unsafe extern "C" fn(*const HostContractInterface, HostContractInstance),
    pub dispatch: DispatchMechanisms,
}

// SAFETY: as for GuestContractInterface.
unsafe impl Sync for HostContractInterface {}

/// What a plug-in registers: its name, the contract it implements, a version.
#[repr(C)]
#[derive(Debug, Clone, Copy)]
pub struct PluginDescriptor {
    pub name: StringView,
    pub contract_name: StringView,
    pub version: Version,
}

/// Context handed to a bundle's `quillmar_init`.
#[repr(C)]
#[derive(Debug)]
pub struct BundleInitContext {
    pub bundle_id: u64,
}

/// The runtime's function table as seen from hosts and plug-ins.
#[repr(C)]
pub struct HostApi {
    pub find_guest_contract: unsafe extern "C" fn(*const HostApi, u64, u32) -> GuestContractHandle,
    pub resolve_guest_contract: unsafe extern "C" fn(*const HostApi, GuestContractHandle) -> *const GuestContractInterface,
    pub create_guest_instance:
        unsafe extern "C" fn(*const HostApi, *const GuestContractInterface, *const (), *mut GuestContractInstance),
    pub destroy_guest_instance:
        unsafe extern "C" fn(*const HostApi, *const GuestContractInterface, GuestContractInstance),
    pub revision_counter: unsafe extern "C" fn(*const HostApi) -> *const u64,
    pub register_guest_contract:
        unsafe extern "C" fn(*const HostApi, *const PluginDescriptor, *const GuestContractInterface, *mut AbiError),
    pub resolve_host_contract_interface: unsafe extern "C" fn(*const HostApi, u64, u32) -> *const HostContractInterface,
    pub get_host_contract: unsafe extern "C" fn(*const HostApi, u64, u32) -> HostContractInstance,
    pub alloc: unsafe extern "C" fn(*const HostApi, usize) -> *mut u8,
}
