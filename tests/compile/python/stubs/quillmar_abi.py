"""Stand-in for the runtime's quillmar_abi module, used only to load and
exercise generated bindings in tests.

It declares the records, enums and helpers that the generated modules
import, with a plausible 64-bit layout. The host API's function pointers
return plain integers for handles so that a fake host written in Python
(ctypes callbacks cannot return records by value) can serve them.
"""
import ctypes
import enum


class AbiErrorCode(enum.IntEnum):
    Ok = 0
    Generic = 1
    NotFound = 2
    Panic = 3
    HostContractNotFound = 4
    HostContractCallFailed = 5
    FunctionNotAvailable = 6
    InvalidPointer = 8


class DispatchType(enum.IntEnum):
    Native = 0
    VirtualMachine = 1


class StringView(ctypes.Structure):
    _fields_ = [("ptr", ctypes.c_void_p), ("len", ctypes.c_size_t)]


class Buffer(ctypes.Structure):
    _fields_ = [("ptr", ctypes.c_void_p), ("len", ctypes.c_size_t), ("capacity", ctypes.c_size_t)]


class Version(ctypes.Structure):
    _fields_ = [("major", ctypes.c_uint32), ("minor", ctypes.c_uint32), ("patch", ctypes.c_uint32)]


class AbiError(ctypes.Structure):
    _fields_ = [
        ("code", ctypes.c_uint32),
        ("_pad", ctypes.c_uint32),
        ("message_ptr", ctypes.c_void_p),
        ("message_len", ctypes.c_size_t),
    ]


class GuestContractInstance(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p)]


class HostContractInstance(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p)]


# An opaque 64-bit handle (slot index in the low half).
GuestContractHandle = ctypes.c_uint64


class ArenaOverflowBlock(ctypes.Structure):
    _fields_ = [("next", ctypes.c_void_p), ("used", ctypes.c_size_t), ("capacity", ctypes.c_size_t)]


class CallArena(ctypes.Structure):
    _fields_ = [
        ("cur", ctypes.c_void_p),
        ("end", ctypes.c_void_p),
        ("base", ctypes.c_void_p),
        ("host", ctypes.c_void_p),
        ("first_overflow", ctypes.c_void_p),
    ]


class LoaderData(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p)]


# (loader_data, instance, function id, args, out, arena, error)
VmCall = ctypes.CFUNCTYPE(
    None, LoaderData, GuestContractInstance, ctypes.c_uint32,
    ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
)


class NativeDispatch(ctypes.Structure):
    _fields_ = [("function_count", ctypes.c_size_t), ("functions", ctypes.c_void_p)]


class VmDispatch(ctypes.Structure):
    _fields_ = [("call", VmCall), ("loader_data", LoaderData)]


class Dispatch(ctypes.Union):
    _fields_ = [("native", NativeDispatch), ("vm", VmDispatch)]


class GuestContractInterface(ctypes.Structure):
    _fields_ = [("dispatch_type", ctypes.c_uint32), ("dispatch", Dispatch)]


CreateInstance = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
DestroyInstance = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)


class HostContractInterface(ctypes.Structure):
    _fields_ = [
        ("contract_id", ctypes.c_uint64),
        ("contract_version", Version),
        ("singleton", ctypes.c_bool),
        ("dispatch_type", ctypes.c_uint32),
        ("runtime", ctypes.c_void_p),
        ("user_data", ctypes.c_void_p),
        ("create_instance", CreateInstance),
        ("destroy_instance", DestroyInstance),
        ("dispatch", Dispatch),
    ]


class HostApi(ctypes.Structure):
    _fields_ = [
        ("find_guest_contract",
         ctypes.CFUNCTYPE(GuestContractHandle, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint32)),
        ("resolve_guest_contract", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, GuestContractHandle)),
        ("create_guest_instance",
         ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)),
        ("destroy_guest_instance",
         ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, GuestContractInstance)),
        ("revision_counter", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)),
        ("free", ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t)),
        ("resolve_host_contract_interface",
         ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint32)),
        ("get_host_contract",
         ctypes.CFUNCTYPE(HostContractInstance, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint32)),
    ]


def to_str(view: StringView) -> str:
    if not view.ptr or view.len == 0:
        return ""
    return ctypes.string_at(view.ptr, view.len).decode("utf-8")
