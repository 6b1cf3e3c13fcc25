// host/callers.py and host/callers.pyi: one caller class per plug-in
// contract, which resolves the contract through the runtime, owns one guest
// instance, re-resolves after a hot reload and dispatches each function
// natively or through the plug-in's loader.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "generators/python/python_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// True when any plug-in contract needs an arena. This one test chooses between the two import
// lines, emits the arena constants and helpers, and adds the stub's CALL_ARENA_BUF_LEN
// declaration.
bool any_needs_arena(const Ir& ir) {
    for (const IrContract& c : ir.plugin_contracts) {
        if (contract_needs_arena(c)) return true;
    }
    return false;
}

// Whether some plug-in contract function passes or returns a Buffer, which
// the methods then build or read as a Buffer record.
bool any_uses_buffer(const Ir& ir) {
    for (const IrContract& c : ir.plugin_contracts) {
        for (const IrFunction& f : c.functions) {
            if (f.ret && python_has_buffer(*f.ret)) return true;
            for (const IrParam& p : f.params) {
                if (python_has_buffer(p.ty)) return true;
            }
        }
    }
    return false;
}

// Shared by the class line, the owner in check messages and the stub, so all three agree.
std::string caller_class_name(const IrContract& c) { return python_unmangled(python_contract_class_name(c.name) + "Caller"); }

std::vector<std::string> caller_method_names(const IrContract& c) {
    return python_method_names(c.functions, PythonName::HostCallerMember);
}

// Passed to python_arena_functions as the host module's _arena_reset docstring; the peer module
// passes its own.
constexpr std::string_view host_reset_docstring =
    "    \"\"\"Rewind the arena for reuse, keeping every overflow block.\n"
    "\n"
    "    Every pointer handed out by earlier allocations from this arena becomes\n"
    "    invalid.\n"
    "    \"\"\"\n";

// _AbiError mirrors the error record field for field. In a 64-bit process code and _pad take 4
// bytes each, so message_ptr lands at offset 8 and message_len at 16, 24 bytes in all.
// _quillmar_message accepts only lengths from 1 to 2**31 - 1, so a length of 0 or of 2**31 yields
// an empty string without reading memory.
constexpr std::string_view abi_error_block = R"(QUILLMAR_ABI_VERSION: int = 1
class _AbiError(ctypes.Structure):
    _fields_ = [
        ('code', ctypes.c_uint32),
        ('_pad', ctypes.c_uint32),
        ('message_ptr', ctypes.c_void_p),
        ('message_len', ctypes.c_size_t),
    ]

def _quillmar_message(err: _AbiError) -> str:
    """The text a failed call's error record carries: the plug-in's bytes with
    U+FFFD in place of what is not UTF-8; empty for none or a length no
    message has."""
    if not err.message_ptr or not 0 < err.message_len < 1 << 31:
        return ""
    return ctypes.string_at(err.message_ptr, err.message_len).decode("utf-8", "replace")

_DISPATCH_FN_CTYPE = ctypes.CFUNCTYPE(None, GuestContractInstance, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
_DISPATCH_FN_TYPE: TypeAlias = Callable[[GuestContractInstance, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p], None]

)";

// The string has no leading indent: each use prefixes the indentation its block needs.
constexpr std::string_view host_iface_cast =
    "host_iface: Any = ctypes.cast(self._host, ctypes.POINTER(HostApi))\n";

// Emits one caller class up to its dispatch methods; arena adds a per-caller call arena and its
// release in __del__.
void write_lifecycle(std::string& out, const IrContract& c, bool arena) {
    out += fmt::format("class {}:\n", caller_class_name(c));
    out += fmt::format("    \"\"\"Host caller for contract `{}` with instance lifecycle management.\n\n", c.name);
    out += "    Lifecycle:\n"
           "    - create() resolves the contract handle and creates a guest instance.\n"
           "    - __del__() destroys the instance through the host.\n"
           "    - Every dispatch passes _instance to the guest.\n"
           "    \"\"\"\n\n";

    // If the interface does not resolve, __init__ raises before _host, _owner or the arena exist.
    // __del__ then sees a falsy _interface and no arena and only sets _owner, and create turns the
    // ValueError into None.
    out += R"(    def __init__(self, handle: GuestContractHandle, host: int, owner: object | None = None) -> None:
        """Resolve the contract interface and create one guest instance.

        Args:
            handle: Contract handle returned by find_guest_contract.
            host: The runtime's HostApi pointer.
            owner: Object that keeps the runtime alive for as long as this
                caller exists; None when the embedder keeps it alive.

        Raises:
            ValueError: The contract interface cannot be resolved.
        """
        host_iface: Any = ctypes.cast(host, ctypes.POINTER(HostApi))
        # The revision counter's address is fetched once; every call then
        # notices a reload or unload with one load through it. It is read
        # before the interface, so that a reload from here on is noticed too.
        self._revision_ptr: int = host_iface.contents.revision_counter(host) or 0
        self._cached_revision: int = self._live_revision()
        # Resolve through the host so that the runtime tracks the interface.
        self._interface: int | None = host_iface.contents.resolve_guest_contract(host, handle)
        if not self._interface:
            raise ValueError("Contract not found")
        # A null instance is valid: stateless contracts use it as an opaque
        # token, so validity is judged by the interface pointer only.
        self._instance = GuestContractInstance()
        host_iface.contents.create_guest_instance(host, self._interface, None, ctypes.byref(self._instance))
        self._host: int = host
        self._handle: GuestContractHandle = handle
        # Keeps the runtime alive until this caller is torn down.
        self._owner: object | None = owner
)";
    // The arena starts empty over its own 512-byte C buffer. Its host field holds the HostApi
    // address as a plain integer, and _arena_free_all frees overflow blocks only when that field
    // is nonzero.
    if (arena) {
        out += R"(        # Per-caller call arena for variable-size results of VM calls.
        self._arena_buf: Any = ctypes.create_string_buffer(CALL_ARENA_BUF_LEN)
        buf_addr: int = ctypes.cast(self._arena_buf, ctypes.c_void_p).value or 0
        self._arena: CallArena = CallArena(
            cur=buf_addr,
            end=buf_addr + CALL_ARENA_BUF_LEN,
            base=buf_addr,
            host=ctypes.cast(host, ctypes.c_void_p).value or 0,
            first_overflow=None,
        )
)";
    }
    out += "\n";

    // The instance is destroyed only while the revision is unchanged; after a reload or unload
    // destruction is skipped, just as _revalidate abandons old instances. The and short-circuits,
    // so _live_revision is not reached when _interface was never set.
    out += "    def __del__(self) -> None:\n"
           "        \"\"\"Destroy instance via host-mediated destroy_guest_instance.\"\"\"\n"
           "        if getattr(self, \"_interface\", None) and self._live_revision() == self._cached_revision:\n";
    out += fmt::format("            {}", host_iface_cast);
    out += "            host_iface.contents.destroy_guest_instance(self._host, self._interface, self._instance)\n"
           "            self._interface = None  # Prevent reuse after cleanup.\n";
    // The arena's overflow blocks are freed whether or not the instance was destroyed.
    if (arena) {
        out += "        if getattr(self, \"_arena\", None) is not None:\n"
               "            _arena_free_all(self._arena, self._host)\n";
    }
    // _owner is dropped last, so whatever keeps the runtime alive still does so through the
    // destroy and free calls above.
    out += "        self._owner = None\n\n";

    out += R"(    @classmethod
    def create(cls, runtime, min_version: int = 0, owner: object | None = None) -> Optional[Self]:
        """Resolve the first implementation registered for this contract.

        Args:
            runtime: The quillmar.Runtime whose registry is searched.
            min_version: Minimum major version to accept; 0 accepts any.
            owner: Object kept alive with the caller; defaults to runtime.

        Returns:
            The caller, or None when no provider is loaded or the interface
            cannot be resolved.
        """
)";
    // The contract id constant named here is the one defined near the module's top for each
    // plug-in contract.
    out += fmt::format("        handle = runtime.find_guest_contract({}, min_version)\n", python_contract_id_const(c.name));
    // An index of 0xFFFFFFFF marks a handle that found nothing. In the emitted _live_revision the
    // getattr default matters, because __init__ calls it before _cached_revision is set. reset
    // re-resolves instead of destroying when the revision moved, so an instance of a replaced
    // interface is never passed to destroy.
    out += R"(        if handle.index == 0xFFFFFFFF:
            return None
        try:
            return cls(handle, runtime.host, owner if owner is not None else runtime)
        except ValueError:
            return None

    def is_valid(self) -> bool:
        """Return True while the contract interface is resolved."""
        return bool(getattr(self, "_interface", None))

    def _live_revision(self) -> int:
        """Read the registry revision with one aligned atomic load.

        No call goes into the runtime. Without a revision counter the cached
        value is returned, so the revision never appears to change.
        """
        if not self._revision_ptr:
            return getattr(self, "_cached_revision", 0)
        return ctypes.c_uint64.from_address(self._revision_ptr).value

    def _revalidate(self) -> bool:
        """Re-resolve the contract after the registry changed.

        A hot reload swapped a new interface into the same slot, so the kept
        handle resolves to it; after an unload the slot is empty and False is
        returned. The old instance is abandoned, never destroyed, and a fresh
        one is created on the new interface.
        """
        host_iface: Any = ctypes.cast(self._host, ctypes.POINTER(HostApi))
        # The revision before the interface: a reload after this read moves
        # it again, so the next call looks once more.
        cached_revision: int = self._live_revision()
        interface: int | None = host_iface.contents.resolve_guest_contract(self._host, self._handle)
        if not interface:
            return False
        new_instance = GuestContractInstance()
        host_iface.contents.create_guest_instance(self._host, interface, None, ctypes.byref(new_instance))
        self._interface = interface
        self._instance = new_instance
        self._cached_revision = cached_revision
        return True

    def reset(self) -> None:
        """Destroy current instance and create a new one (host-mediated)."""
        if self._live_revision() != self._cached_revision:
            self._revalidate()
            return
        host_iface: Any = ctypes.cast(self._host, ctypes.POINTER(HostApi))
        host_iface.contents.destroy_guest_instance(self._host, self._interface, self._instance)
        self._instance = GuestContractInstance()
        host_iface.contents.create_guest_instance(self._host, self._interface, None, ctypes.byref(self._instance))

    def __bool__(self) -> bool:
        return self.is_valid()

)";
}

// Host-side fragments for python_caller_method. Failures raise ContractError with an AbiErrorCode,
// and a failed call also carries the plug-in's message decoded from the _AbiError record. The
// indentation matches where each fragment lands, with sixteen spaces for not_available inside the
// native branch's nested if.
constexpr PythonCallerTexts host_texts{
    .not_found = "            raise ContractError(\"contract not found\", AbiErrorCode.NotFound)\n",
    .arena_comment = "        # Through a virtual machine the result is written into this caller's\n"
                     "        # arena, rewound here at call start (its overflow blocks kept, the\n"
                     "        # pointers that the previous call returned invalidated); natively\n"
                     "        # it points at what the plug-in keeps. A str or bytes result is\n"
                     "        # copied before it is returned; the views of a record borrow.\n",
    .error_record = "_AbiError",
    .not_available = "                raise ContractError(\"function not available in interface\", "
                     "AbiErrorCode.FunctionNotAvailable)\n",
    .unknown_dispatch = "            raise ContractError(\"unknown dispatch type\", AbiErrorCode.Generic)\n",
    .native_safety = "            # SAFETY: the instance is valid for the wrapper lifetime; args_ptr and\n"
                     "            # out_ptr point at live ctypes objects for the duration of the call.\n",
    .call_failed = "            raise ContractError(f\"quillmar call failed (code {err.code})\", err.code, _quillmar_message(err))\n",
};

// Imports the sorted, de-duplicated type names from host.types; nothing is written when none are
// used.
void write_import_set(std::string& out, const Ir& ir) {
    const std::set<std::string> names = python_contract_imports(ir);
    if (!names.empty()) out += fmt::format("from host.types import {}\n\n", fmt::join(names, ", "));
}


}  // namespace

// Writes one import line naming python_check_names from the package's types module. Both the host
// and the guest module call this once, before their classes.
void python_check_import(std::string& out, std::string_view package) {
    out += fmt::format("from {}.types import {}\n\n", package, python_check_names);
}

// Emits one check per parameter at method-body indent, in parameter order. Each check's message
// names Owner.method and the declared parameter name, while the value tested is the Python local
// names[i], which is passed separately from the declared name.
void python_argument_checks(std::string& out, const IrFunction& f, const std::vector<std::string>& names,
                            const std::vector<IrEnum>& enums, std::string_view owner, std::string_view method) {
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        out += python_value_check("        ", f.params[i].ty, enums,
                                  fmt::format("{}.{}: argument `{}`", owner, method, f.params[i].name), names[i]);
    }
}

// Marshals arguments in one of three shapes: no parameters give a null args_ptr, one parameter is
// passed by pointer to its own value, view or record, and two or more fill the args record named
// from prefix and the function. For example, one StringView parameter s emits s_bytes =
// s.encode('utf-8'), a StringView over those bytes, and an args_ptr pointing at that view.
void python_args_marshal(std::string& out, const IrFunction& f, std::string_view prefix,
                         const std::vector<IrEnum>& enums, const std::vector<std::string>& names) {
    if (f.params.empty()) {
        out += "        args_ptr: ctypes.c_void_p = ctypes.c_void_p()\n";
        return;
    }
    // Strings and bytes are encoded into objects that the locals keep alive
    // for the whole call; the records point into them.
    auto view = [](std::string_view record, std::string_view name) {
        return fmt::format("{0}(ptr=ctypes.cast(ctypes.c_char_p({1}_bytes), ctypes.c_void_p), len=len({1}_bytes))", record,
                           name);
    };
    if (f.params.size() == 1) {
        const IrParam& p = f.params.front();
        const std::string& n = names.front();
        if (p.ty.is(SpecialType::StringView) || p.ty.is(SpecialType::Buffer)) {
            const bool text = p.ty.is(SpecialType::StringView);
            const std::string_view record = text ? "StringView" : "Buffer";
            if (text) out += fmt::format("        {0}_bytes: bytes = {0}.encode('utf-8')\n", n);
            else out += fmt::format("        {0}_bytes: bytes = bytes({0})\n", n);
            out += fmt::format("        {}_view: {} = {}\n", n, record, view(record, n));
            out += fmt::format("        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref({}_view), ctypes.c_void_p)\n",
                               n);
            return;
        }
        // An enum argument goes through int() into the enum's repr ctypes type, so both an enum
        // member and a plain int convert through their integer value.
        if (const IrEnum* e = find_enum(p.ty, enums)) {
            out += fmt::format("        {0}_val: {1} = {1}(int({0}))\n", n, python_repr_ctypes(e->repr));
        } else if (p.ty.is_named()) {
            // The caller's own record is passed by reference.
            out += fmt::format("        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref({}), ctypes.c_void_p)\n", n);
            return;
        } else {
            // Other scalars are wrapped in their ctypes type so that byref has an object to point
            // at.
            out += fmt::format("        {0}_val: {1} = {1}({0})\n", n, python_ctypes_type(p.ty));
        }
        out += fmt::format("        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref({}_val), ctypes.c_void_p)\n", n);
        return;
    }
    // Field names come from python_param_field_names in parameter order and are paired with
    // names[i], the local that holds each argument.
    const std::vector<std::string> fields = python_param_field_names(f);
    out += fmt::format("        args_val: {0} = {0}()\n", python_args_class_name(prefix, f.name));
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const IrParam& p = f.params[i];
        const std::string& n = names[i];
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("        {0}_bytes: bytes = {0}.encode('utf-8')\n", n);
            out += fmt::format("        args_val.{} = {}\n", fields[i], view("StringView", n));
        } else if (p.ty.is(SpecialType::Buffer)) {
            out += fmt::format("        {0}_bytes: bytes = bytes({0})\n", n);
            out += fmt::format("        args_val.{} = {}\n", fields[i], view("Buffer", n));
        } else {
            out += fmt::format("        args_val.{} = {}\n", fields[i], n);
        }
    }
    out += "        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(args_val), ctypes.c_void_p)\n";
}

// Convenience form that derives the local names with an empty reserved set.
void python_args_marshal(std::string& out, const IrFunction& f, std::string_view prefix,
                         const std::vector<IrEnum>& enums) {
    python_args_marshal(out, f, prefix, enums, python_param_names(f, {}));
}

// With no return type, or a Void one, out_ptr stays null, so the dispatch has no result slot.
void python_out_slot(std::string& out, const std::optional<TypeRef>& ret, const std::vector<IrEnum>& enums) {
    if (!ret || ret->is(SpecialType::Void)) {
        out += "        out_ptr: ctypes.c_void_p = ctypes.c_void_p()\n";
        return;
    }
    // Enums are read into their repr ctypes type; other results use python_return_ctypes.
    if (const IrEnum* e = find_enum(*ret, enums)) {
        out += fmt::format("        out_val: {0} = {0}()\n", python_repr_ctypes(e->repr));
    } else if (python_is_bool(*ret)) {
        // A bool is read as the byte the other side wrote: a c_bool slot
        // would read any byte but 0 as True.
        out += "        out_val: ctypes.c_uint8 = ctypes.c_uint8()\n";
    } else {
        out += fmt::format("        out_val: {0} = {0}()\n", python_return_ctypes(ret));
    }
    out += "        out_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(out_val), ctypes.c_void_p)\n";
}

// Emits one dispatch method. Its body runs in a fixed order: argument checks, the revision check
// with re-resolution, the arena reset for variable-size results, marshalling, the result slot,
// dispatch through the native table or the loader's vm.call, the error check, and finally the
// checked result.
void python_caller_method(std::string& out, const IrFunction& f, std::string_view owner, std::string_view method_name,
                          const std::vector<std::string>& names, std::string_view prefix, const Ir& ir,
                          const PythonCallerTexts& texts, const std::set<std::string>& members,
                          std::set<std::string>& aliases) {
    const std::vector<IrEnum>& enums = ir.enums;
    const bool variable = returns_variable_size(f);
    out += fmt::format("    def {}(self{}) -> {}:\n", method_name, python_param_list(f, names, members, aliases),
                       python_unhidden(python_caller_return_annotation(f.ret), members, aliases));
    // A value that its slot cannot hold unchanged is refused before anything
    // happens, as Python's struct module refuses it.
    python_argument_checks(out, f, names, enums, owner, method_name);
    // _revalidate runs only when the counter moved, because and short-circuits; if it fails, the
    // contract is gone and texts.not_found raises.
    out += "        if self._live_revision() != self._cached_revision and not self._revalidate():\n";
    out += texts.not_found;
    // Only functions with a variable-size result reset and pass the arena; the others pass None to
    // vm.call.
    if (variable) {
        out += texts.arena_comment;
        out += "        _arena_reset(self._arena)\n";
    }
    python_args_marshal(out, f, prefix, enums, names);
    python_out_slot(out, f.ret, enums);
    out += "        # SAFETY: the interface pointer is valid for the wrapper lifetime.\n"
           "        iface_ptr: Any = ctypes.cast(self._interface or 0, ctypes.POINTER(GuestContractInterface))\n"
           "        interface: GuestContractInterface = iface_ptr.contents\n"
           "        # Out-param ABI: dispatch writes the AbiError through a trailing pointer.\n";
    out += fmt::format("        err: {0} = {0}()\n", texts.error_record);
    out += "        if interface.dispatch_type == DispatchType.Native:\n";
    // The index is checked against the table length first: with a function_count of 3, index 3 is
    // refused.
    out += fmt::format("            if {} >= interface.dispatch.native.function_count:\n", f.index);
    out += texts.not_available;
    out += "            functions_ptr: int = interface.dispatch.native.functions\n";
    // Entries are read as 8-byte pointers, so index 2 is the word at functions + 16.
    out += fmt::format(
        "            fn_ptr: int = ctypes.cast(functions_ptr + {} * 8, ctypes.POINTER(ctypes.c_void_p)).contents.value or 0\n",
        f.index);
    // The other side wrote the record: a null entry or VM entry point is as
    // unavailable as a function beyond the table, and a dispatch type that
    // is neither is refused before anything is called.
    out += "            if fn_ptr == 0:\n";
    out += texts.not_available;
    // The cast to _DISPATCH_FN_CTYPE gives four arguments, matching the call below.
    out += "            dispatch_fn: Any = ctypes.cast(fn_ptr, _DISPATCH_FN_CTYPE)\n";
    out += texts.native_safety;
    out += "            dispatch_fn(self._instance, args_ptr, out_ptr, ctypes.byref(err))\n"
           "        elif interface.dispatch_type != DispatchType.VirtualMachine:\n";
    out += texts.unknown_dispatch;
    // In the VM branch the loader's call gets the loader data, the instance and the function index
    // in place of a per-function pointer.
    out += "        else:\n"
           "            if not interface.dispatch.vm.call:\n";
    out += texts.not_available;
    out += "            # SAFETY: the union's vm variant is active per dispatch_type; args/out\n";
    if (variable) {
        out += "            # are valid per the ABI contract. The arena was reset at call start.\n";
        out += fmt::format(
            "            interface.dispatch.vm.call(interface.dispatch.vm.loader_data, self._instance, {}, args_ptr, "
            "out_ptr, ctypes.byref(self._arena), ctypes.byref(err))\n",
            f.index);
    } else {
        out += "            # are valid per the ABI contract. The null arena selects the host->alloc fallback.\n";
        out += fmt::format(
            "            interface.dispatch.vm.call(interface.dispatch.vm.loader_data, self._instance, {}, args_ptr, "
            "out_ptr, None, ctypes.byref(err))\n",
            f.index);
    }
    // One error check serves both branches, since each writes err through the same pointer.
    out += "        if err.code != AbiErrorCode.Ok:\n";
    out += texts.call_failed;
    // A result is checked with python_view_check against the IR's types before python_return_expr
    // converts it, and the where text names Owner.method: result in any failure.
    if (python_function_has_value(f)) {
        const std::string where = fmt::format("{}.{}: result", owner, method_name);
        out += python_view_check("        ", *f.ret, ir.types, where, "out_val");
        out += fmt::format("        return {}\n\n", python_return_expr(f.ret, enums, where));
    } else {
        out += "        return None\n\n";
    }
}

// _arena_reset rewinds without freeing: cur goes back to base and every overflow block's used is
// set to its header size, so the blocks stay chained for reuse. _arena_free_all reads next and
// capacity before freeing a block, because that header is released by the free, and then clears
// the chain.
void python_arena_functions(std::string& out, std::string_view reset_docstring) {
    // The ABI module may declare the chain's links as plain addresses or as
    // pointers to the block record, as the C header does; either reads as
    // an address here.
    out += R"(def _quillmar_address(link: Any) -> int:
    """The address a link of the overflow chain holds, 0 for none."""
    return ctypes.cast(link, ctypes.c_void_p).value or 0

)";
    out += "def _arena_reset(arena: CallArena) -> None:\n";
    out += reset_docstring;
    out += R"(    arena.cur = arena.base
    block: int = _quillmar_address(arena.first_overflow)
    header_size: int = ctypes.sizeof(ArenaOverflowBlock)
    while block:
        hdr: ArenaOverflowBlock = ArenaOverflowBlock.from_address(block)
        hdr.used = header_size
        block = _quillmar_address(hdr.next)

def _arena_free_all(arena: CallArena, host: int) -> None:
    """Free every overflow block and clear the chain (teardown)."""
    block: int = _quillmar_address(arena.first_overflow)
    host_api: Any = ctypes.cast(host, ctypes.POINTER(HostApi))
    while block:
        hdr: ArenaOverflowBlock = ArenaOverflowBlock.from_address(block)
        next_block: int = _quillmar_address(hdr.next)
        capacity: int = hdr.capacity
        if arena.host:
            host_api.contents.free(host, block, capacity, _OVERFLOW_BLOCK_ALIGN)
        block = next_block
    arena.first_overflow = None

)";
}

// Builds host/callers.py in dependency order: imports; the arena constants and helpers when any
// contract needs them; ContractError; the contract id constants that create looks up; type
// imports; the error record and dispatch types; then one class per plug-in contract, with alias
// imports last.
std::string write_python_host_callers(const Ir& ir) {
    std::string out(python_api_header);
    out += "from __future__ import annotations\n"
           "import ctypes\n"
           "from typing import Any, Callable, Optional, Self, TypeAlias\n\n";
    // Buffer values travel in Buffer records, so Buffer must be in scope.
    const std::string buffer = any_uses_buffer(ir) ? "Buffer, " : "";
    // The arena variant of the import line adds ArenaOverflowBlock and CallArena, which the arena
    // helpers and the caller constructors use.
    if (any_needs_arena(ir)) {
        out += fmt::format(
            "from quillmar_abi import AbiErrorCode, ArenaOverflowBlock, {}CallArena, DispatchType, "
            "GuestContractHandle, GuestContractInstance, GuestContractInterface, HostApi, StringView\n\n",
            buffer);
        out += "# Size of each caller's inline call-arena buffer.\n"
               "CALL_ARENA_BUF_LEN: int = 512\n"
               "_OVERFLOW_BLOCK_ALIGN: int = ctypes.sizeof(ctypes.c_void_p)\n\n";
        python_arena_functions(out, host_reset_docstring);
    } else {
        out += fmt::format("from quillmar_abi import AbiErrorCode, {}DispatchType, GuestContractHandle, "
                           "GuestContractInstance, GuestContractInterface, HostApi, StringView\n\n",
                           buffer);
    }
    // ContractError keeps the message as the exception text and stores code and plugin_message as
    // fields; code defaults to Generic.
    out += "class ContractError(Exception):\n"
           "    def __init__(self, message: str, code: int = AbiErrorCode.Generic, plugin_message: str = \"\") -> None:\n"
           "        super().__init__(message)\n"
           "        self.code: int = code\n"
           "        # The text the plug-in sent with a failed call's code; empty when none.\n"
           "        self.plugin_message: str = plugin_message\n\n";
    out += "# Contract ID constants\n";
    for (const IrContract& c : ir.plugin_contracts) {
        out += fmt::format("{}: int = 0x{:016x}\n", python_contract_id_const(c.name), c.id);
    }
    out += "\n";
    write_import_set(out, ir);
    python_check_import(out, "host");
    // The error block comes after the imports because its dispatch types use
    // GuestContractInstance, Callable and TypeAlias.
    out += abi_error_block;
    // The same reserved set is used here and in the stub, so the module and the .pyi spell
    // parameters alike.
    const std::set<std::string> reserved = python_reserved_locals(ir);
    std::set<std::string> aliases;
    for (const IrContract& c : ir.plugin_contracts) {
        write_lifecycle(out, c, contract_needs_arena(c));
        const std::vector<std::string> methods = caller_method_names(c);
        // Member names restart from the fixed host members for each class and grow as its methods
        // are emitted.
        std::set<std::string> members = python_fixed_members(PythonName::HostCallerMember);
        const std::string prefix = python_contract_class_name(c.name);
        for (std::size_t i = 0; i < c.functions.size(); ++i) {
            const IrFunction& f = c.functions[i];
            python_caller_method(out, f, caller_class_name(c), methods[i], python_param_names(f, reserved), prefix, ir,
                                 host_texts, members, aliases);
            members.insert(methods[i]);
        }
        out += "\n";
    }
    // Alias imports are appended last because aliases fills only while the methods are written.
    python_add_alias_imports(out, aliases, "host");
    return out;
}

// Writes host/callers.pyi with only the public surface; defaults appear as ... and their values
// stay in the module.
std::string write_python_host_callers_stub(const Ir& ir) {
    std::string out(python_api_header);
    out += "from __future__ import annotations\n"
           "import ctypes\n"
           "from typing import Callable, Optional, Self\n\n";
    out += fmt::format(
        "from quillmar_abi import AbiErrorCode, {}GuestContractHandle, GuestContractInstance, GuestContractInterface, "
        "HostApi, StringView\n\n",
        any_uses_buffer(ir) ? "Buffer, " : "");
    // What the module defines for users: the error's code and constructor,
    // and the arena size where the module has one.
    out += "class ContractError(Exception):\n"
           "    code: int\n"
           "    plugin_message: str\n"
           "    def __init__(self, message: str, code: int = ..., plugin_message: str = ...) -> None: ...\n\n";
    if (any_needs_arena(ir)) out += "CALL_ARENA_BUF_LEN: int\n\n";
    // Each id constant is declared by type only; its value is in the module.
    for (const IrContract& c : ir.plugin_contracts) out += fmt::format("{}: int\n", python_contract_id_const(c.name));
    out += "\n";
    write_import_set(out, ir);
    const std::set<std::string> reserved = python_reserved_locals(ir);
    std::set<std::string> aliases;
    out += "QUILLMAR_ABI_VERSION: int\n"
           "_DISPATCH_FN_TYPE = Callable[[GuestContractInstance, ctypes.c_void_p, ctypes.c_void_p], int]\n\n";
    for (const IrContract& c : ir.plugin_contracts) {
        out += fmt::format("class {}:\n", caller_class_name(c));
        out += "    def __init__(self, handle: GuestContractHandle, host: int, owner: object | None = None) -> None: ...\n"
               "    def __del__(self) -> None: ...\n"
               "    @classmethod\n"
               "    def create(cls, runtime, min_version: int = ..., owner: object | None = ...) -> Optional[Self]: ...\n"
               "    def is_valid(self) -> bool: ...\n"
               "    def reset(self) -> None: ...\n"
               "    def __bool__(self) -> bool: ...\n";
        const std::vector<std::string> methods = caller_method_names(c);
        std::set<std::string> members = python_fixed_members(PythonName::HostCallerMember);
        for (std::size_t i = 0; i < c.functions.size(); ++i) {
            const IrFunction& f = c.functions[i];
            out += fmt::format("    def {}(self{}) -> {}: ...\n", methods[i],
                               python_param_list(f, python_param_names(f, reserved), members, aliases),
                               python_unhidden(python_caller_return_annotation(f.ret), members, aliases));
            members.insert(methods[i]);
        }
        out += "\n";
    }
    python_add_alias_imports(out, aliases, "host");
    return out;
}

}  // namespace quill
