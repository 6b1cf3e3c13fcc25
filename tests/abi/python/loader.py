"""The Python half of the loader stand-in (loader.c): imports a bundle's
generated guest side and its plug-in afresh, runs the guest's quillmar_init
and registers every contract it returns with the runtime, behind a VM entry.

The VM entry is what a Python loader owes the ABI: it finds the instance's
implementation, hands the guest's ABI function an allocator for its
variable-size results (the caller's call arena, with overflow blocks from
HostApi.alloc, or, when the caller passes no arena, memory of the loader's own
that the calling thread keeps until its next call through that interface) and
turns an exception into Panic, with the exception's type and text as the
message, which the calling thread keeps until its next failure. A failed call
writes nothing to stderr: its text is the host's to show.
"""
import ctypes
import functools
import importlib
import os
import sys
import threading

from quillmar_abi import (
    AbiError,
    AbiErrorCode,
    ArenaOverflowBlock,
    CallArena,
    DispatchType,
    GuestContractInstance,
    GuestContractInterface,
    HostApi,
    PluginDescriptor,
    StringView,
    Version,
    VmDispatch,
)

CREATE = dict(GuestContractInterface._fields_)["create_instance"]
DESTROY = dict(GuestContractInterface._fields_)["destroy_instance"]
VM_CALL = dict(VmDispatch._fields_)["call"]
NOT_AVAILABLE_TEXT = b"function not available in interface"
OVERFLOW_MIN = 4096
OVERFLOW_ALIGN = ctypes.alignment(ArenaOverflowBlock)
# The longest failure message, in UTF-8 bytes; a longer text is cut at a
# character and ends with MESSAGE_CUT.
MESSAGE_LIMIT = 65536
MESSAGE_CUT = " [cut]".encode("utf-8")
FILL = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# The words of loader.c's record of one interface's callbacks.
FORWARD_WORDS = 4

# A host may call the bundle from several threads, each with its own caller.
# The GIL keeps the interpreter whole but may switch threads between any two
# steps of an entry (a token taken twice, a scratch list cleared under
# another call), so every entry runs under one lock; reentrant, since a call
# may come back into the bundle on the same thread (a peer call through the
# host).
_lock = threading.RLock()


def _serialised(entry):
    @functools.wraps(entry)
    def serialised(*args):
        with _lock:
            return entry(*args)

    return serialised


# Everything the registered interfaces of each load point at (their ctypes
# callbacks, records and loader data) and the load's instances, grouped by
# the loader library (loader.c) whose quillmar_init made the load. The
# runtime may destroy a load's instances through its interfaces after a
# later load is in (a swap), and two libraries of the loader, or one opened
# twice, hold loads at once, so a load's records stay for as long as its
# library is mapped: loader.c clears the library's flag as it is unmapped,
# and the next load lets the loads of every cleared library go. The bundle
# directories that loads put on sys.path are kept to take them off again.
_state = {"libraries": {}, "bundles": [], "next": 1}

# What a call hands out without the caller's arena, kept for the calling
# thread: the host reads it after the lock above is let go, when a call on
# another thread may already run. `message` is the last failure's text,
# `scratch` the results of the last call through each interface.
_per_thread = threading.local()


def failure_text(e):
    """The message of a failed call: the exception's type and text, as
    valid UTF-8 (a lone surrogate as U+FFFD) of at most MESSAGE_LIMIT bytes."""
    try:
        text = str(e)
    except BaseException:  # noqa: BLE001 - a __str__ that raises still fails the call with a text
        text = "<the exception's text cannot be read>"
    text = "%s: %s" % (type(e).__name__, text) if text else type(e).__name__
    data = text.encode("utf-16", "surrogatepass").decode("utf-16", "replace").encode("utf-8")
    if len(data) > MESSAGE_LIMIT:
        data = data[:MESSAGE_LIMIT - len(MESSAGE_CUT)].decode("utf-8", "ignore").encode("utf-8") + MESSAGE_CUT
    return data


def fnv1a64(text):
    h = 0xCBF29CE484222325
    for byte in text.encode("utf-8"):
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def _bump(start, end, size, align):
    at = (start + align - 1) & ~(align - 1)
    return at if at + size <= end else 0


def _address(pointer):
    """The address in a c_void_p member (an int or None) or a typed pointer."""
    if pointer is None or isinstance(pointer, int):
        return pointer or 0
    return ctypes.cast(pointer, ctypes.c_void_p).value or 0


def _block_pointer(address):
    return ctypes.cast(address, ctypes.POINTER(ArenaOverflowBlock))


def arena_alloc(arena_ptr, size, align):
    """The call-arena allocation of the ABI: the primary region, then the
    retained overflow blocks, then a new block at the front of the chain."""
    arena = CallArena.from_address(arena_ptr)
    at = _bump(_address(arena.cur), _address(arena.end), size, align)
    if at:
        arena.cur = at + size
        return at
    header = ctypes.sizeof(ArenaOverflowBlock)
    block = _address(arena.first_overflow)
    while block:
        b = ArenaOverflowBlock.from_address(block)
        at = _bump(block + b.used, block + b.capacity, size, align)
        if at:
            b.used = at - block + size
            return at
        block = _address(b.next)
    host_ptr = _address(arena.host)
    if not host_ptr:
        return 0
    capacity = max(OVERFLOW_MIN, header + align + size)
    host = ctypes.cast(host_ptr, ctypes.POINTER(HostApi)).contents
    raw = host.alloc(host_ptr, capacity, OVERFLOW_ALIGN)
    if not raw:
        return 0
    b = ArenaOverflowBlock.from_address(raw)
    b.next, b.used, b.capacity = _block_pointer(arena.first_overflow or 0), header, capacity
    arena.first_overflow = raw
    at = _bump(raw + header, raw + capacity, size, align)
    b.used = at - raw + size
    return at


def _register(host_ptr, reg, index, fill, load):
    name, major = reg["contract"].rsplit("@", 1)
    contract_id = fnv1a64("guest_contract:%s@%d" % (name, int(major)))
    functions = reg["functions"]
    factory = reg["factory"]
    instances = load["instances"]

    @CREATE
    @_serialised
    def create(_loader, host, _args, out):
        # A factory that raises, or gives None, fails the creation of that
        # one instance: the runtime gets a null instance, written here rather
        # than left to whatever the slot held.
        out_instance = ctypes.cast(out, ctypes.POINTER(GuestContractInstance)).contents
        out_instance.data = None
        out_instance.contract_id = 0
        try:
            impl = factory(host or 0)
        except BaseException as e:  # noqa: BLE001 - any failure of the factory fails this one instance
            print("python guest: the factory made no instance: %s: %s" % (type(e).__name__, e), file=sys.stderr)
            return
        if impl is None:
            print("python guest: the factory made no instance: None", file=sys.stderr)
            return
        token = _state["next"]
        _state["next"] += 1
        instances[token] = impl
        out_instance.data = token
        out_instance.contract_id = contract_id

    @DESTROY
    @_serialised
    def destroy(_loader, _host, instance):
        instances.pop(instance.data or 0, None)

    @VM_CALL
    @_serialised
    def call(_loader, instance, function_id, args, out, arena, err_ptr):
        err = ctypes.cast(err_ptr, ctypes.POINTER(AbiError)).contents
        try:
            impl = instances[instance.data or 0]
            if arena:
                alloc = lambda size, align: arena_alloc(arena, size, align)  # noqa: E731
            else:
                if not hasattr(_per_thread, "scratch"):
                    _per_thread.scratch = {}
                scratch = _per_thread.scratch.setdefault(index, [])
                scratch.clear()

                def alloc(size, align):
                    block = ctypes.create_string_buffer(size + align)
                    scratch.append(block)
                    return _bump(ctypes.addressof(block), ctypes.addressof(block) + size + align, size, align)
            if function_id >= len(functions):
                # A plug-in built for an older minor of the contract lacks the
                # functions added since; the host must learn that, not that
                # the plug-in failed.
                err.code = AbiErrorCode.FunctionNotAvailable
                err.message = StringView(ptr=ctypes.cast(ctypes.c_char_p(NOT_AVAILABLE_TEXT), ctypes.c_void_p),
                                         len=len(NOT_AVAILABLE_TEXT))
                return
            functions[function_id](impl, args or 0, out or 0, arena or 0, alloc)
            err.code = AbiErrorCode.Ok
            err.message = StringView()
        except BaseException as e:  # noqa: BLE001 - every failure of the guest is a panic at the boundary
            # SystemExit and KeyboardInterrupt too: one let out of a ctypes
            # callback is printed and dropped, and the call would look done.
            text = failure_text(e)
            _per_thread.message = text
            err.code = AbiErrorCode.Panic
            err.message = StringView(ptr=ctypes.cast(ctypes.c_char_p(text), ctypes.c_void_p), len=len(text))

    iface = GuestContractInterface()
    iface.contract_id = contract_id
    iface.contract_version = Version(major=int(major), minor=0, patch=0)
    iface.dispatch_type = DispatchType.VirtualMachine
    iface.create_instance = create
    iface.destroy_instance = destroy
    iface.dispatch.vm.call = call
    # loader.c's entries take the callbacks' place, giving each calling
    # thread a lasting thread state before ctypes enters Python; they find
    # the callbacks in `forward`, which this load owns.
    forward = (ctypes.c_void_p * FORWARD_WORDS)()
    load["kept"].append((create, destroy, call, iface, forward))
    if fill(ctypes.addressof(iface), ctypes.addressof(forward)) != 0:
        return AbiErrorCode.Generic
    plugin_name = reg["plugin_name"].encode("utf-8")
    contract_name = reg["contract"].encode("utf-8")
    desc = PluginDescriptor(
        name=StringView(ptr=ctypes.cast(ctypes.c_char_p(plugin_name), ctypes.c_void_p), len=len(plugin_name)),
        contract_name=StringView(ptr=ctypes.cast(ctypes.c_char_p(contract_name), ctypes.c_void_p), len=len(contract_name)),
        version=Version(major=int(major), minor=0, patch=0))
    load["kept"].append((desc, plugin_name, contract_name))
    err = AbiError()
    host = ctypes.cast(host_ptr, ctypes.POINTER(HostApi)).contents
    host.register_guest_contract(host_ptr, ctypes.addressof(desc), ctypes.addressof(iface), ctypes.addressof(err))
    return err.code


def library_flag():
    """A new flag for a loader library, 1 while the library is mapped: its
    address goes to loader.c, which clears it as the library is unmapped."""
    flag = ctypes.c_int(1)
    _state["libraries"][ctypes.addressof(flag)] = {"flag": flag, "loads": []}
    return ctypes.addressof(flag)


def init(host_ptr, ctx_ptr, bundle, plugin, fill_address, library):
    # The loads of unmapped libraries: nothing can reach their interfaces.
    for address, entry in list(_state["libraries"].items()):
        if entry["flag"].value == 0:
            del _state["libraries"][address]
    load = {"kept": [], "instances": {}}
    _state["libraries"][library]["loads"].append(load)
    for name in list(sys.modules):
        if name == "guest" or name.startswith("guest.") or name == plugin:
            del sys.modules[name]
    # Only this load's bundle is searched: the directory that an earlier load
    # put on the path would answer for a bundle that is not there. (What was
    # on the path before, a Python host's own entries or QRT_PYTHON_PATH's,
    # stays.)
    for earlier in _state["bundles"]:
        if earlier in sys.path:
            sys.path.remove(earlier)
    _state["bundles"] = []
    if not os.path.isdir(bundle):
        raise FileNotFoundError("QRT_PYTHON_BUNDLE: no directory %s" % bundle)
    if bundle not in sys.path:
        sys.path.insert(0, bundle)
        _state["bundles"] = [bundle]
    importlib.invalidate_caches()
    _state["fill"] = FILL(fill_address)
    _state["plugin"] = plugin
    importlib.import_module(plugin)
    contracts = importlib.import_module("guest.contracts")
    if contracts.quillmar_abi_version() != 1:
        return AbiErrorCode.Generic
    regs, err = contracts.quillmar_init(host_ptr, ctx_ptr)
    if err.code != AbiErrorCode.Ok:
        return err.code
    for index, reg in enumerate(regs):
        code = _register(host_ptr, reg, index, _state["fill"], load)
        if code != AbiErrorCode.Ok:
            return code
    return AbiErrorCode.Ok


def smoke_guest_calls(host_ptr):
    """The plug-in module's own calls of the host contracts and peers (the
    smoke round trip's plug-in, smoke_plugin.py)."""
    return sys.modules[_state["plugin"]].smoke_guest_calls(host_ptr)
