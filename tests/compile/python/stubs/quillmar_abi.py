"""Stand-in for the runtime's quillmar_abi module, used only to load and
exercise generated bindings in tests.

It declares the records and enums of tests/abi/quillmar_abi.h as ctypes
types, member for member and laid out alike (tests/abi/check_stand_ins.py
holds the two together), and nothing else, so that generated code naming
anything the runtime's ABI lacks fails here. Function pointer members are
typed with the header's signatures; a test's fake host that serves an entry
returning a record by value (which ctypes callbacks cannot) builds its
callback with the scalar return of the same registers and casts it.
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
    _fields_ = [("ptr", ctypes.c_void_p), ("len", ctypes.c_size_t), ("cap", ctypes.c_size_t)]


class Version(ctypes.Structure):
    _fields_ = [("major", ctypes.c_uint32), ("minor", ctypes.c_uint32), ("patch", ctypes.c_uint32)]


class AbiError(ctypes.Structure):
    _fields_ = [("code", ctypes.c_uint32), ("message", StringView)]


class VmLoaderData(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p)]


class GuestContractInstance(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("contract_id", ctypes.c_uint64)]


class HostContractInstance(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p)]


class GuestContractHandle(ctypes.Structure):
    _fields_ = [("index", ctypes.c_uint32)]


class ArenaOverflowBlock(ctypes.Structure):
    pass


ArenaOverflowBlock._fields_ = [
    ("next", ctypes.POINTER(ArenaOverflowBlock)),
    ("used", ctypes.c_size_t),
    ("capacity", ctypes.c_size_t),
]


class CallArena(ctypes.Structure):
    _fields_ = [
        ("cur", ctypes.c_void_p),
        ("end", ctypes.c_void_p),
        ("base", ctypes.c_void_p),
        ("host", ctypes.c_void_p),
        ("first_overflow", ctypes.c_void_p),
    ]


class NativeDispatch(ctypes.Structure):
    _fields_ = [("function_count", ctypes.c_uint32), ("functions", ctypes.c_void_p)]


class VmDispatch(ctypes.Structure):
    _fields_ = [
        # (loader_data, instance, function id, args, out, arena, out_err)
        ("call", ctypes.CFUNCTYPE(None, VmLoaderData, GuestContractInstance, ctypes.c_uint32,
                                  ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)),
        ("loader_data", VmLoaderData),
    ]


class DispatchMechanisms(ctypes.Union):
    _fields_ = [("native", NativeDispatch), ("vm", VmDispatch)]


class GuestContractInterface(ctypes.Structure):
    _fields_ = [
        ("contract_id", ctypes.c_uint64),
        ("contract_version", Version),
        ("dispatch_type", ctypes.c_uint32),
        # (loader_data, host, args, out_instance)
        ("create_instance", ctypes.CFUNCTYPE(None, VmLoaderData, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)),
        # (loader_data, host, instance)
        ("destroy_instance", ctypes.CFUNCTYPE(None, VmLoaderData, ctypes.c_void_p, GuestContractInstance)),
        ("dispatch", DispatchMechanisms),
    ]


class HostContractInterface(ctypes.Structure):
    _fields_ = [
        ("contract_id", ctypes.c_uint64),
        ("contract_version", Version),
        ("singleton", ctypes.c_bool),
        ("dispatch_type", ctypes.c_uint32),
        ("runtime", ctypes.c_void_p),
        ("user_data", ctypes.c_void_p),
        # (self, args, out_instance)
        ("create_instance", ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)),
        # (self, instance)
        ("destroy_instance", ctypes.CFUNCTYPE(None, ctypes.c_void_p, HostContractInstance)),
        ("dispatch", DispatchMechanisms),
    ]


class PluginDescriptor(ctypes.Structure):
    _fields_ = [("name", StringView), ("contract_name", StringView), ("version", Version)]


class HostApi(ctypes.Structure):
    _fields_ = [
        ("alloc", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t)),
        ("free", ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t)),
        ("log", ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint32, StringView, StringView)),
        ("revision_counter", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)),
        ("find_guest_contract",
         ctypes.CFUNCTYPE(GuestContractHandle, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint32)),
        ("resolve_guest_contract", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, GuestContractHandle)),
        ("create_guest_instance",
         ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)),
        ("destroy_guest_instance",
         ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, GuestContractInstance)),
        ("register_guest_contract",
         ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)),
        ("resolve_host_contract_interface",
         ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint32)),
        ("get_host_contract",
         ctypes.CFUNCTYPE(HostContractInstance, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint32)),
    ]


def to_str(view: StringView) -> str:
    """The text of a view: UTF-8 decoded, empty for a null or empty view."""
    if not view.ptr or view.len == 0:
        return ""
    return ctypes.string_at(view.ptr, view.len).decode("utf-8")
