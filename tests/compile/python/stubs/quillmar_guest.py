"""Stand-in for the runtime's quillmar_guest module, used only to load and
exercise generated guest bindings in tests."""
import ctypes

from quillmar_abi import AbiError, AbiErrorCode, StringView

__all__ = ["AbiError", "AbiErrorCode", "alloc_string_arena", "register_contract"]


def register_contract(registrations, *, contract, factory, functions, plugin_name):
    registrations.append(
        {"contract": contract, "factory": factory, "functions": list(functions), "plugin_name": plugin_name}
    )


def alloc_string_arena(arena_alloc, arena_ptr, text):
    """Copy `text` as UTF-8 into memory from arena_alloc(size, align)."""
    _ = arena_ptr
    data = text.encode("utf-8")
    addr = arena_alloc(len(data), 1) if data else 0
    if data:
        if not addr:
            raise MemoryError("the call arena gave no room for the text")
        ctypes.memmove(addr, data, len(data))
    return StringView(ptr=addr, len=len(data))
