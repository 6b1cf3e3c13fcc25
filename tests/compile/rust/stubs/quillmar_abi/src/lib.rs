//! ABI records and helper functions of the runtime: the records of
//! tests/abi/quillmar_abi.h, member for member and laid out alike
//! (tests/abi/check_stand_ins.py holds the two together), and the helpers
//! that generated bindings name. Nothing beyond: generated code naming a
//! member or function the runtime does not declare fails to compile here.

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

/// Bytes lent across the ABI: the receiver reads `len` bytes at `ptr` and nothing more;
/// `cap` is whatever the writer put there (0, `len` or an allocation's size), which lends no
/// room and hands over nothing.
#[repr(C)]
#[derive(Debug, Clone, Copy)]
pub struct Buffer {
    pub ptr: *mut u8,
    pub len: usize,
    pub cap: usize,
}

impl Buffer {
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
    NotFound = 2,
    Panic = 3,
    HostContractNotFound = 4,
    HostContractCallFailed = 5,
    FunctionNotAvailable = 6,
    InvalidPointer = 8,
}

impl AbiErrorCode {
    pub fn from_u32(code: u32) -> AbiErrorCode {
        match code {
            0 => AbiErrorCode::Ok,
            2 => AbiErrorCode::NotFound,
            3 => AbiErrorCode::Panic,
            4 => AbiErrorCode::HostContractNotFound,
            5 => AbiErrorCode::HostContractCallFailed,
            6 => AbiErrorCode::FunctionNotAvailable,
            8 => AbiErrorCode::InvalidPointer,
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

/// Registry slot of a guest contract, stable across hot reloads;
/// `index` 0xFFFFFFFF finds nothing.
#[repr(C)]
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub struct GuestContractHandle {
    pub index: u32,
}

/// Header at the start of every overflow block of a call arena.
#[repr(C)]
#[derive(Debug)]
pub struct ArenaOverflowBlock {
    pub next: *mut ArenaOverflowBlock,
    pub used: usize,
    pub capacity: usize,
}

/// Per-call bump arena for variable-size VM results: [cur, end) is the free
/// part of the primary region at base; overflow blocks come from host.alloc.
#[repr(C)]
#[derive(Debug)]
pub struct CallArena {
    pub cur: *mut u8,
    pub end: *mut u8,
    pub base: *mut u8,
    pub host: *const HostApi,
    pub first_overflow: *mut ArenaOverflowBlock,
}

impl CallArena {
    pub fn new(buffer: &mut [u8], host: *const HostApi) -> CallArena {
        let base = buffer.as_mut_ptr();
        // SAFETY: one past the end of the buffer the arena is made over.
        let end = unsafe { base.add(buffer.len()) };
        CallArena { cur: base, end, base, host, first_overflow: core::ptr::null_mut() }
    }

    /// Rewinds the primary region and gives every overflow block back to
    /// the host; every pointer handed out before becomes invalid.
    pub fn reset(&mut self) {
        let mut block = self.first_overflow;
        while !block.is_null() {
            // SAFETY: the chain holds blocks allocated through self.host with
            // an ArenaOverflowBlock header at their start.
            unsafe {
                let next = (*block).next;
                if !self.host.is_null() {
                    ((*self.host).free)(self.host, block as *mut u8, (*block).capacity,
                                        core::mem::align_of::<ArenaOverflowBlock>());
                }
                block = next;
            }
        }
        self.first_overflow = core::ptr::null_mut();
        self.cur = self.base;
    }
}

#[repr(C)]
#[derive(Debug, Clone, Copy)]
pub struct NativeDispatch {
    pub function_count: u32,
    pub functions: *const *const (),
}

#[repr(C)]
#[derive(Clone, Copy)]
pub struct VmDispatch {
    pub call: unsafe extern "C" fn(
        loader_data: VmLoaderData,
        instance: GuestContractInstance,
        function_id: u32,
        args: *const (),
        out: *mut (),
        arena: *mut CallArena,
        out_err: *mut AbiError,
    ),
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

/// Context handed to a bundle's `quillmar_init`: the runtime's own record,
/// which generated code only passes on.
#[repr(C)]
pub struct BundleInitContext {
    _opaque: [u8; 0],
}

/// The runtime's function table as seen from hosts and plug-ins.
#[repr(C)]
pub struct HostApi {
    pub alloc: unsafe extern "C" fn(*const HostApi, usize, usize) -> *mut u8,
    pub free: unsafe extern "C" fn(*const HostApi, *mut u8, usize, usize),
    pub log: unsafe extern "C" fn(*const HostApi, u32, StringView, StringView),
    pub revision_counter: unsafe extern "C" fn(*const HostApi) -> *const u64,
    pub find_guest_contract: unsafe extern "C" fn(*const HostApi, u64, u32) -> GuestContractHandle,
    pub resolve_guest_contract: unsafe extern "C" fn(*const HostApi, GuestContractHandle) -> *const GuestContractInterface,
    pub create_guest_instance:
        unsafe extern "C" fn(*const HostApi, *const GuestContractInterface, *const (), *mut GuestContractInstance),
    pub destroy_guest_instance:
        unsafe extern "C" fn(*const HostApi, *const GuestContractInterface, GuestContractInstance),
    pub register_guest_contract:
        unsafe extern "C" fn(*const HostApi, *const PluginDescriptor, *const GuestContractInterface, *mut AbiError),
    pub resolve_host_contract_interface: unsafe extern "C" fn(*const HostApi, u64, u32) -> *const HostContractInterface,
    pub get_host_contract: unsafe extern "C" fn(*const HostApi, u64, u32) -> HostContractInstance,
}
