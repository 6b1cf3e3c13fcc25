// guest/peer_callers.py and its stub: one peer class per plug-in contract the
// bundle depends on. A peer resolves the contract through the host, owns an
// instance the runtime tracks, re-resolves after a reload of the peer and
// dispatches straight through the peer's interface.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "generators/python/python_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// The name built here is used for the generated class line, for the owner named in every argument
// and result check message, and in the stub, so all three spell the class the same way.
std::string peer_class_name(const IrContract& c) { return python_unmangled(python_dotted_pascal_case(c.name) + "Peer"); }

// Scans every parameter and every return type of every peer function and stops at the first one
// holding a buffer. With no peers, or none using a buffer, it gives false, and Buffer is left out
// of both the module's and the stub's imports.
bool any_uses_buffer(const std::vector<const IrContract*>& peers) {
    for (const IrContract* c : peers) {
        for (const IrFunction& f : c->functions) {
            if (f.ret && python_has_buffer(*f.ret)) return true;
            for (const IrParam& p : f.params) {
                if (python_has_buffer(p.ty)) return true;
            }
        }
    }
    return false;
}

// Emits one peer class up to its dispatch methods: the constructor, the resolve factory, teardown,
// the validity test and the two revision helpers that every generated method calls first.
// min_major becomes resolve's default min_version, and arena adds the per-instance call arena and
// its release in __del__.
void write_lifecycle(std::string& out, const IrContract& c, std::uint32_t min_major, bool arena) {
    // The id is printed zero-padded to 16 hex digits, so an id of 42 reads 0x000000000000002a, the
    // same literal that resolve passes to find_guest_contract.
    out += fmt::format("# Peer caller for guest contract `{}` (id=0x{:016x})\n", c.name, c.id);
    out += fmt::format("class {}:\n", peer_class_name(c));
    out += R"(    """Guest→guest peer caller dispatching directly through the cached peer interface.

    The per-instance state (interface, instance, arena) belongs to this
    object. The host pointer is passed explicitly to resolve() by the calling
    implementation, which received it from its author factory; the SDK keeps
    no host storage.
    """

    def __init__(self, host_ptr: int, handle: GuestContractHandle, interface: int, instance: GuestContractInstance) -> None:
        self._host_ptr: int = host_ptr
        # The handle is kept so that the caller can re-resolve after a hot
        # reload swapped a new interface into the same slot, or report a gone
        # peer.
        self._handle: GuestContractHandle = handle
        self._interface: int = interface
        self._instance: GuestContractInstance = instance
        # The revision counter is fetched once, so every later call detects a
        # reload or unload with one aligned 64-bit load through the cached
        # pointer and re-resolves before dispatching.
        host: Any = ctypes.cast(host_ptr, ctypes.POINTER(HostApi))
        self._revision_ptr: int = host.contents.revision_counter(host_ptr) or 0
        self._cached_revision: int = self._live_revision()
)";
    // The arena starts empty over a 512-byte C buffer: cur and base both sit at the buffer's
    // address, end lies CALL_ARENA_BUF_LEN bytes further, and there is no overflow chain yet.
    if (arena) {
        out += R"(        # Per-caller call arena backed by C-heap memory (not Python GC heap).
        self._arena_buf: Any = ctypes.create_string_buffer(CALL_ARENA_BUF_LEN)
        buf_addr: int = ctypes.cast(self._arena_buf, ctypes.c_void_p).value or 0
        self._arena: CallArena = CallArena(
            cur=buf_addr,
            end=buf_addr + CALL_ARENA_BUF_LEN,
            base=buf_addr,
            host=host_ptr,
            first_overflow=None,
        )
)";
    }
    out += "\n";
    out += "    @classmethod\n";
    // The dependency's minimum major version is baked in as the default, so a plain
    // resolve(host_ptr) asks for what the bundle declared.
    out += fmt::format("    def resolve(cls, host_ptr: int, min_version: int = {}) -> Optional[Self]:\n", min_major);
    out += R"(        """Discover and resolve the peer contract through the host.

        Args:
            host_ptr: The HostApi pointer that the author factory received
                (quillmar_create_<plugin>).
            min_version: Minimum major version to accept.

        Returns:
            The peer when the contract is found and resolved, None otherwise.
        """
        if host_ptr == 0:
            return None
        host: Any = ctypes.cast(host_ptr, ctypes.POINTER(HostApi))
        # The revision before the peer is looked up: a reload during the
        # resolution moves it past the value that the new peer caches.
        revision_ptr: int = host.contents.revision_counter(host_ptr) or 0
        cached_revision: int = ctypes.c_uint64.from_address(revision_ptr).value if revision_ptr else 0
)";
    out += fmt::format(
        "        handle: GuestContractHandle = host.contents.find_guest_contract(host_ptr, 0x{:016x}, min_version)\n", c.id);
    // resolve overwrites the revision that __init__ cached with the one it read before the lookup.
    // Example: it reads 5, a reload during the lookup moves the counter to 6, __init__ caches 6,
    // resolve puts back 5, and the first call sees 6 against 5 and re-resolves.
    out += R"(        # The handle goes straight to resolve_guest_contract without inspecting
        # its fields; resolve_guest_contract returns null for invalid handles.
        interface: int = host.contents.resolve_guest_contract(host_ptr, handle)
        if not interface:
            return None
        # A null instance is valid for stateless contracts. Creation goes
        # through the host so that the runtime tracks the instance;
        # create_guest_instance(this, interface, args, out_instance) fills it.
        instance: GuestContractInstance = GuestContractInstance()
        host.contents.create_guest_instance(host_ptr, interface, None, ctypes.byref(instance))
        peer = cls(host_ptr, handle, interface, instance)
        peer._cached_revision = cached_revision
        return peer

    def __del__(self) -> None:
        """Destroy the peer instance via host-mediated destroy_guest_instance."""
)";
    // The overflow blocks came from the host, not from the peer: they are
    // freed on every path, also after a reload or unload of the peer.
    if (arena) {
        // getattr guards a __del__ that runs on an object whose __init__ raised before the arena
        // was set, since Python still finalises such an object.
        out += "        if getattr(self, \"_arena\", None) is not None:\n"
               "            _arena_free_all(self._arena, self._host_ptr)\n";
    }
    // The emitted __del__ clears _interface after destroying, so a second call returns at the
    // first test. _live_revision likewise falls back through getattr, because __init__ calls it
    // before _cached_revision exists.
    out += R"(        if not getattr(self, "_interface", None):
            return
        # After a registry change the cached interface and instance are stale
        # and the runtime has already reclaimed them, so destroying through
        # the dead interface is skipped; the instance went with the old
        # interface.
        if self._live_revision() != self._cached_revision:
            return
        host: Any = ctypes.cast(self._host_ptr, ctypes.POINTER(HostApi))
        host.contents.destroy_guest_instance(self._host_ptr, self._interface, self._instance)
        self._interface = 0

    def is_valid(self) -> bool:
        """Return True if the peer interface is resolved and live."""
        return bool(getattr(self, "_interface", None))

    def _live_revision(self) -> int:
        """Read the registry revision through the cached pointer.

        One aligned atomic load, no call into the runtime. Without a counter
        the cached value is returned (unchanged), so the check does nothing.
        """
        if not self._revision_ptr:
            return getattr(self, "_cached_revision", 0)
        return ctypes.c_uint64.from_address(self._revision_ptr).value

    def _revalidate(self) -> bool:
        """Re-resolve the peer after the registry changed.

        After a hot reload the retained handle resolves to the new interface;
        after an unload it resolves to null and False is returned. The old
        instance is abandoned, never destroyed, because its interface and
        guest-side state were already reclaimed; a fresh instance is created
        on the new interface and cached.
        """
        host: Any = ctypes.cast(self._host_ptr, ctypes.POINTER(HostApi))
        # The revision before the interface: a reload after this read moves
        # it again, so the next call looks once more.
        cached_revision: int = self._live_revision()
        interface: int = host.contents.resolve_guest_contract(self._host_ptr, self._handle)
        if not interface:
            return False
        instance: GuestContractInstance = GuestContractInstance()
        host.contents.create_guest_instance(self._host_ptr, interface, None, ctypes.byref(instance))
        self._interface = interface
        self._instance = instance
        self._cached_revision = cached_revision
        return True

)";
}

// Fragments that python_caller_method splices into each peer method. Their indentation fits where
// they land: twelve spaces under a top-level if, and sixteen for not_available inside the native
// branch's nested ifs. Peer failures surface as RuntimeError carrying the numeric code, and the
// error record is the ABI module's AbiError.
constexpr PythonCallerTexts peer_texts{
    .not_found = "            raise RuntimeError(f\"peer call failed (code {int(AbiErrorCode.NotFound)})\")\n",
    .arena_comment = "        # Rewind arena at call start; prior returned views are invalidated.\n",
    .error_record = "AbiError",
    .not_available = "                raise RuntimeError(f\"peer call failed (code {int(AbiErrorCode.FunctionNotAvailable)})\")\n",
    .unknown_dispatch = "            raise RuntimeError(\"peer call failed (code 1): unknown dispatch type\")\n",
    .native_safety = "            # SAFETY: instance is valid for the wrapper lifetime; args_ptr points\n"
                     "            # at live ctypes memory and out_ptr at the result slot for the call.\n",
    .call_failed = "            raise RuntimeError(f\"peer call failed (code {err.code})\")\n",
};

// The list is index-aligned with c.functions; both the module and the stub pair methods[i] with
// functions[i].
std::vector<std::string> peer_method_names(const IrContract& c) {
    return python_method_names(c.functions, PythonName::PeerCallerMember);
}

}  // namespace

std::string write_python_peer_callers(const Ir& ir, const std::vector<const IrContract*>& peers) {
    // One peer needing an arena is enough for the module to import the arena types and emit the
    // shared arena helpers; each class still gets its own arena only when its own contract needs
    // one.
    bool arena = false;
    for (const IrContract* c : peers) arena = arena || contract_needs_arena(*c);

    // python_bundle_header opens this module just as it opens the stub and guest/init.py.
    std::string out(python_bundle_header);
    out += "from __future__ import annotations\n"
           "import ctypes\n"
           "from typing import Any, Optional, Self\n\n";
    out += "from quillmar_abi import (\n"
           "    AbiError,\n"
           "    AbiErrorCode,\n";
    if (arena) out += "    ArenaOverflowBlock,\n";
    // Buffer values travel in Buffer records.
    if (any_uses_buffer(peers)) out += "    Buffer,\n";
    if (arena) out += "    CallArena,\n";
    out += "    DispatchType,\n"
           "    GuestContractHandle,\n"
           "    GuestContractInstance,\n"
           "    GuestContractInterface,\n"
           "    HostApi,\n"
           "    StringView,\n"
           ")\n\n";

    // A std::set keeps the guest.types import sorted and free of duplicates across peers. A
    // function with two or more parameters also needs its args record, the class that
    // python_args_marshal fills for that case, named from the same contract prefix.
    std::set<std::string> names;
    for (const IrContract* c : peers) {
        const std::string prefix = python_contract_class_name(c->name);
        for (const IrFunction& f : c->functions) {
            python_collect_named_types(f.params, f.ret, names);
            if (f.params.size() >= 2) names.insert(python_args_class_name(prefix, f.name));
        }
    }
    // With no names the import is skipped, since a from-import naming nothing would not parse.
    if (!names.empty()) out += fmt::format("from guest.types import {}\n\n", fmt::join(names, ", "));
    python_check_import(out, "guest");

    if (arena) {
        // _OVERFLOW_BLOCK_ALIGN is the pointer size, 8 in a 64-bit process, and is what
        // _arena_free_all passes to the host's free.
        out += "CALL_ARENA_BUF_LEN: int = 512\n"
               "_OVERFLOW_BLOCK_ALIGN: int = ctypes.sizeof(ctypes.c_void_p)\n\n";
        python_arena_functions(out, "    \"\"\"Rewind the arena for reuse: retain all overflow blocks.\"\"\"\n");
    }
    // The dispatch signature takes the instance, the argument pointer, the result pointer and the
    // error pointer, matching the four arguments each native call passes.
    out += "_DISPATCH_FN_CTYPE = ctypes.CFUNCTYPE(None, GuestContractInstance, ctypes.c_void_p, ctypes.c_void_p, "
           "ctypes.c_void_p)\n\n";
    // The same reserved set goes to parameter naming here and in the stub, so both files spell
    // every parameter alike.
    const std::set<std::string> reserved = python_reserved_locals(ir);
    std::set<std::string> aliases;
    for (const IrContract* c : peers) {
        write_lifecycle(out, *c, dependency_min_major(ir, c->id), contract_needs_arena(*c));
        const std::vector<std::string> methods = peer_method_names(*c);
        // members starts from the fixed peer members for each class and grows with each emitted
        // method, so each method's parameter list and return annotation are built knowing the
        // names already taken in that class. aliases collects across all classes and is imported
        // once.
        std::set<std::string> members = python_fixed_members(PythonName::PeerCallerMember);
        const std::string prefix = python_contract_class_name(c->name);
        for (std::size_t i = 0; i < c->functions.size(); ++i) {
            const IrFunction& f = c->functions[i];
            python_caller_method(out, f, peer_class_name(*c), methods[i], python_param_names(f, reserved), prefix, ir,
                                 peer_texts, members, aliases);
            members.insert(methods[i]);
        }
        out += "\n";
    }
    // Alias imports come last because aliases is only filled while the methods are written.
    python_add_alias_imports(out, aliases, "guest");
    return out;
}

// Writes the .pyi counterpart with the same class names, resolve default and method signatures but
// no bodies. Only the public members are declared, and the args records are not imported because
// no body builds one.
std::string write_python_peer_callers_stub(const Ir& ir, const std::vector<const IrContract*>& peers) {
    std::string out(python_bundle_header);
    out += "from __future__ import annotations\n"
           "from typing import Optional, Self\n\n";
    out += fmt::format("from quillmar_abi import {}GuestContractHandle, GuestContractInstance, StringView\n\n",
                       any_uses_buffer(peers) ? "Buffer, " : "");
    std::set<std::string> names;
    for (const IrContract* c : peers) {
        for (const IrFunction& f : c->functions) python_collect_named_types(f.params, f.ret, names);
    }
    if (!names.empty()) out += fmt::format("from guest.types import {}\n\n", fmt::join(names, ", "));
    bool arena = false;
    for (const IrContract* c : peers) arena = arena || contract_needs_arena(*c);
    // The stub declares only the constant's type; its value lives in the module.
    if (arena) out += "CALL_ARENA_BUF_LEN: int\n\n";
    const std::set<std::string> reserved = python_reserved_locals(ir);
    std::set<std::string> aliases;
    for (const IrContract* c : peers) {
        out += fmt::format("class {}:\n", peer_class_name(*c));
        out += "    def __init__(self, host_ptr: int, handle: GuestContractHandle, interface: int, "
               "instance: GuestContractInstance) -> None: ...\n";
        out += "    @classmethod\n";
        out += fmt::format("    def resolve(cls, host_ptr: int, min_version: int = {}) -> Optional[Self]: ...\n",
                           dependency_min_major(ir, c->id));
        out += "    def __del__(self) -> None: ...\n"
               "    def is_valid(self) -> bool: ...\n";
        const std::vector<std::string> methods = peer_method_names(*c);
        std::set<std::string> members = python_fixed_members(PythonName::PeerCallerMember);
        for (std::size_t i = 0; i < c->functions.size(); ++i) {
            const IrFunction& f = c->functions[i];
            // Built by the same param-list and return-annotation calls as python_caller_method, so
            // the stub's signatures match the module's.
            out += fmt::format("    def {}(self{}) -> {}: ...\n", methods[i],
                               python_param_list(f, python_param_names(f, reserved), members, aliases),
                               python_unhidden(python_caller_return_annotation(f.ret), members, aliases));
            members.insert(methods[i]);
        }
        out += "\n";
    }
    python_add_alias_imports(out, aliases, "guest");
    return out;
}

}  // namespace quill
