//! Identifier types of the runtime, reduced to what generated bindings use.

/// 64-bit id of a host contract (FNV-1a of "host_contract:{name}@{major}").
#[repr(transparent)]
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash)]
pub struct HostContractId(pub u64);

impl From<u64> for HostContractId {
    fn from(value: u64) -> Self {
        HostContractId(value)
    }
}

/// 64-bit id of a guest (plug-in) contract.
#[repr(transparent)]
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash)]
pub struct GuestContractId(pub u64);

impl GuestContractId {
    pub const fn from_u64(value: u64) -> Self {
        GuestContractId(value)
    }
}

impl From<u64> for GuestContractId {
    fn from(value: u64) -> Self {
        GuestContractId(value)
    }
}
