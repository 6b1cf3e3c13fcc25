//! A minimal runtime over the stub ABI: a registry of guest and host
//! contract interfaces, a revision counter, instance lifecycle with a live
//! count, and a host allocator whose blocks live as long as the runtime.

use std::sync::Mutex;
use std::sync::atomic::{AtomicI64, AtomicU64, Ordering};

use quillmar_abi::{
    AbiError, AbiErrorCode, GuestContractHandle, GuestContractInstance, GuestContractInterface, HostApi,
    HostContractInstance, HostContractInterface, PluginDescriptor, StringView, VmLoaderData,
};

pub struct Registered {
    pub name: String,
    pub contract_name: String,
    pub id: u64,
    pub major: u32,
    pub minor: u32,
    pub interface: *const GuestContractInterface,
    pub unloaded: bool,
}

#[repr(C)]
pub struct Runtime {
    /// First field, so a `*const HostApi` handed out is also the runtime.
    pub api: HostApi,
    pub guests: Mutex<Vec<Registered>>,
    pub hosts: Mutex<Vec<(u64, u32, *const HostContractInterface)>>,
    pub revision: AtomicU64,
    pub live_instances: AtomicI64,
    blocks: Mutex<Vec<Box<[u64]>>>,
}

fn runtime<'a>(host: *const HostApi) -> &'a Runtime {
    // SAFETY: every HostApi this runtime hands out is the first field of a leaked Runtime.
    unsafe { &*(host as *const Runtime) }
}

fn text(view: StringView) -> String {
    // SAFETY: descriptors carry valid UTF-8 views.
    unsafe { view.as_str() }.to_owned()
}

unsafe extern "C" fn find_guest_contract(host: *const HostApi, id: u64, min_major: u32) -> GuestContractHandle {
    let guests = runtime(host).guests.lock().unwrap();
    for (i, g) in guests.iter().enumerate() {
        if g.id == id && g.major >= min_major {
            return GuestContractHandle { index: i as u32 + 1 };
        }
    }
    GuestContractHandle { index: 0xFFFF_FFFF }
}

unsafe extern "C" fn resolve_guest_contract(host: *const HostApi, handle: GuestContractHandle) -> *const GuestContractInterface {
    let guests = runtime(host).guests.lock().unwrap();
    match handle.index.checked_sub(1).and_then(|i| guests.get(i as usize)) {
        Some(g) if !g.unloaded => g.interface,
        _ => core::ptr::null(),
    }
}

unsafe extern "C" fn create_guest_instance(
    host: *const HostApi,
    interface: *const GuestContractInterface,
    args: *const (),
    out: *mut GuestContractInstance,
) {
    // SAFETY: callers pass an interface this registry resolved and a writable out slot.
    unsafe {
        ((*interface).create_instance)(VmLoaderData { data: core::ptr::null_mut() }, host, args, out);
        if !(*out).data.is_null() {
            runtime(host).live_instances.fetch_add(1, Ordering::SeqCst);
        }
    }
}

unsafe extern "C" fn destroy_guest_instance(
    host: *const HostApi,
    interface: *const GuestContractInterface,
    instance: GuestContractInstance,
) {
    // SAFETY: the instance was created on this interface by create_guest_instance.
    unsafe { ((*interface).destroy_instance)(VmLoaderData { data: core::ptr::null_mut() }, host, instance) };
    runtime(host).live_instances.fetch_sub(1, Ordering::SeqCst);
}

unsafe extern "C" fn revision_counter(host: *const HostApi) -> *const u64 {
    runtime(host).revision.as_ptr() as *const u64
}

unsafe extern "C" fn register_guest_contract(
    host: *const HostApi,
    desc: *const PluginDescriptor,
    interface: *const GuestContractInterface,
    err: *mut AbiError,
) {
    // SAFETY: init passes a valid descriptor, a 'static interface and a writable error slot.
    let (desc, iface) = unsafe { (&*desc, &*interface) };
    runtime(host).guests.lock().unwrap().push(Registered {
        name: text(desc.name),
        contract_name: text(desc.contract_name),
        id: iface.contract_id.0,
        major: desc.version.major,
        minor: desc.version.minor,
        interface,
        unloaded: false,
    });
    unsafe { err.write(AbiError::ok()) };
}

unsafe extern "C" fn resolve_host_contract_interface(host: *const HostApi, id: u64, min_major: u32) -> *const HostContractInterface {
    let hosts = runtime(host).hosts.lock().unwrap();
    hosts.iter().find(|(i, major, _)| *i == id && *major >= min_major).map_or(core::ptr::null(), |h| h.2)
}

unsafe extern "C" fn get_host_contract(host: *const HostApi, id: u64, min_major: u32) -> HostContractInstance {
    let interface = unsafe { resolve_host_contract_interface(host, id, min_major) };
    let mut instance = HostContractInstance { data: core::ptr::null_mut() };
    if !interface.is_null() {
        // SAFETY: the interface was registered by the host and lives for the program.
        unsafe { ((*interface).create_instance)(interface, core::ptr::null(), &mut instance) };
    }
    instance
}

// Blocks are byte boxes, so any alignment up to 1 is served; the bindings
// ask for bytes of text (alignment 1) and overflow blocks (pointer alignment),
// which the global allocator's boxes of u64 give.
unsafe extern "C" fn alloc(host: *const HostApi, len: usize, align: usize) -> *mut u8 {
    if align > core::mem::align_of::<u64>() {
        return core::ptr::null_mut();
    }
    let mut block: Box<[u64]> = vec![0u64; len.div_ceil(8).max(1)].into_boxed_slice();
    let ptr = block.as_mut_ptr() as *mut u8;
    runtime(host).blocks.lock().unwrap().push(block);
    ptr
}

unsafe extern "C" fn free(host: *const HostApi, ptr: *mut u8, _len: usize, _align: usize) {
    let mut blocks = runtime(host).blocks.lock().unwrap();
    let before = blocks.len();
    blocks.retain(|b| b.as_ptr() as *const u8 != ptr as *const u8);
    assert_eq!(blocks.len() + 1, before, "free of a block this runtime did not hand out");
}

unsafe extern "C" fn log(_host: *const HostApi, _level: u32, _scope: StringView, _message: StringView) {}

impl Runtime {
    pub fn new() -> &'static Runtime {
        Box::leak(Box::new(Runtime {
            api: HostApi {
                alloc,
                free,
                log,
                find_guest_contract,
                resolve_guest_contract,
                create_guest_instance,
                destroy_guest_instance,
                revision_counter,
                register_guest_contract,
                resolve_host_contract_interface,
                get_host_contract,
            },
            guests: Mutex::new(Vec::new()),
            hosts: Mutex::new(Vec::new()),
            revision: AtomicU64::new(1),
            live_instances: AtomicI64::new(0),
            blocks: Mutex::new(Vec::new()),
        }))
    }

    pub fn api(&'static self) -> *const HostApi {
        &self.api as *const HostApi
    }

    pub fn register_host(&self, id: u64, major: u32, interface: &'static HostContractInterface) {
        self.hosts.lock().unwrap().push((id, major, interface as *const HostContractInterface));
    }

    pub fn find(&'static self, id: u64, min_major: u32) -> GuestContractHandle {
        unsafe { find_guest_contract(self.api(), id, min_major) }
    }

    /// Blocks handed out by `alloc` and not freed.
    pub fn live_blocks(&self) -> usize {
        self.blocks.lock().unwrap().len()
    }

    pub fn bump_revision(&self) {
        self.revision.fetch_add(1, Ordering::AcqRel);
    }

    pub fn unload(&self, id: u64) {
        for g in self.guests.lock().unwrap().iter_mut().filter(|g| g.id == id) {
            g.unloaded = true;
        }
        self.bump_revision();
    }
}

pub fn message(err: &AbiError) -> String {
    text(err.message)
}

pub const OK: u32 = AbiErrorCode::Ok as u32;
