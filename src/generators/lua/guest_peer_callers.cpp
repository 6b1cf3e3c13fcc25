// guest/peer_callers.lua: one caller class per plug-in contract that the
// bundle depends on. A caller re-resolves its contract when the runtime's
// revision counter shows that bundles were reloaded, and never raises.
#include <fmt/format.h>

#include "generators/lua/lua_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// Emits the Lua class for one peer contract. `_handle` keeps the lookup result so that
// `revalidate` can resolve it again. `_revision_ptr` points at the runtime's live counter.
// `_cached_revision` is the counter value that was read before the current interface was resolved.
// A reload is detected whenever the live counter differs from the cached value.
void write_class(std::string& out, const Ir& ir, const IrContract& k) {
    const std::string p = lua_peer_class_name(k.name);
    out += fmt::format("-- Peer caller for guest contract `{}` (id=0x{:016x})\n", k.name, k.id);
    out += fmt::format("local {} = {{}}\n", p);
    out += fmt::format("{0}.__index = {0}\n\n", p);
    out += fmt::format("function {}:new(interface, instance, host, handle, revision_ptr, cached_revision)\n", p);
    out += "    local obj = { _interface = interface, _instance = instance, _host = host, _handle = handle, "
           "_revision_ptr = revision_ptr, _cached_revision = cached_revision }\n"
           "    setmetatable(obj, self)\n"
           "    return obj\n"
           "end\n\n";
    // Both nil and the number 0 count as an absent host, because in Lua 0 is not nil.
    out += fmt::format("function {}.resolve(host_ptr)\n", p);
    out += "    if host_ptr == nil or host_ptr == 0 then\n"
           "        return nil\n"
           "    end\n"
           "    local host = ffi.cast(\"HostApi*\", ffi.cast(\"uintptr_t\", host_ptr))\n"
           "    -- The revision before the peer is looked up: a reload during the\n"
           "    -- resolution moves it past the value that the new caller caches.\n"
           "    local revision_ptr = host.revision_counter(host)\n"
           "    local cached_revision = 0\n"
           "    if revision_ptr ~= nil then\n"
           "        cached_revision = ffi.cast(ConstUint64Ptr, revision_ptr)[0]\n"
           "    end\n";
    // The minimum major version that this bundle's dependency declares is written into the Lua as
    // a literal, so every lookup for this peer uses it.
    out += fmt::format("    local handle = host.find_guest_contract(host, 0x{:016x}ULL, {})\n", k.id,
                       dependency_min_major(ir, k.id));
    // If the handle does not resolve, `resolve` returns nil. Otherwise the host fills a fresh
    // `GuestContractInstance` cdata, and the caller keeps that cdata.
    out += R"lua(    local interface = host.resolve_guest_contract(host, handle)
    if interface == nil then
        return nil
    end
    -- Route creation through the host so the runtime tracks the instance.
    -- create_guest_instance is an out-param ABI fn: (this, interface, args, out_instance) -> void.
    local instance = ffi.new("GuestContractInstance")
    host.create_guest_instance(host, interface, nil, instance)
)lua";
    out += fmt::format("    return {}:new(interface, instance, host, handle, revision_ptr, cached_revision)\n", p);
    out += "end\n\n";
    out += fmt::format("function {}:is_valid()\n", p);
    out += "    return self._interface ~= nil\n"
           "end\n\n";
    // Each call reads the counter through `ConstUint64Ptr`, so a reload shows up with no
    // notification. With no pointer it returns the cached value, which never differs from itself.
    out += fmt::format("function {}:live_revision()\n", p);
    out += "    if self._revision_ptr == nil then\n"
           "        return self._cached_revision\n"
           "    end\n"
           "    return ffi.cast(ConstUint64Ptr, self._revision_ptr)[0]\n"
           "end\n\n";
    // A failed re-resolve returns false and leaves the old interface, instance and cached revision
    // untouched. A success replaces all three. For example, with a cached value of 3 and a live
    // counter of 5, the cached value becomes 5 after a successful `revalidate`.
    out += fmt::format("function {}:revalidate()\n", p);
    out += R"lua(    -- The revision before the interface: a reload after this read moves
    -- it again, so the next call looks once more.
    local cached_revision = self:live_revision()
    local interface = self._host.resolve_guest_contract(self._host, self._handle)
    if interface == nil then
        return false
    end
    local new_instance = ffi.new("GuestContractInstance")
    self._host.create_guest_instance(self._host, interface, nil, new_instance)
    self._interface = interface
    self._instance = new_instance
    self._cached_revision = cached_revision
    return true
end

)lua";
    // `LuaCallee::PluginContract` tells the shared method writer that the callee is a plug-in
    // contract, not a host contract.
    const std::vector<std::string> methods = lua_method_names(k.functions, LuaScope::GuestCaller);
    for (std::size_t i = 0; i < k.functions.size(); ++i) {
        write_lua_guest_caller_method(out, p, methods[i], k.functions[i], ir.enums, ir.types, LuaCallee::PluginContract);
    }
}

}  // namespace

// The name is built from the contract name's '.'-separated segments, passed through
// `capitalize_segments` and `join_pieces`, with the suffix `Peer`.
std::string lua_peer_class_name(std::string_view contract_name) {
    return join_pieces(capitalize_segments(contract_name, '.')) + "Peer";
}

// Only the contracts in `peers` get classes. `ir` supplies the enums, the types and the dependency
// minimums that the classes need.
std::string write_lua_peer_callers(const Ir& ir, const std::vector<const IrContract*>& peers) {
    std::string out(lua_guest_file_header);
    out += "local ffi = require(\"ffi\")\n"
           "local quillmar_abi = require(\"quillmar_abi\")\n"
           "local quillmar_guest = require(\"quillmar_guest\")\n\n";
    std::string decls;
    for (const IrContract* k : peers) {
        const std::string p = lua_peer_class_name(k->name);
        for (const IrFunction& f : k->functions) {
            if (f.params.size() >= 2) write_lua_args_typedef(decls, p, f, ir.enums);
        }
    }
    if (!decls.empty()) {
        out += lua_cdef_guarded;
        out += "cdef_guarded([[\n" + decls + "]])\n\n";
    }
    // These locals are declared before any class, because the Lua functions that use them, such as
    // `live_revision`, can reach them as upvalues only if they come earlier in the chunk. Declared
    // later, the names would resolve as globals.
    out += "local NativeDispatchFnType = ffi.typeof(\"void (*)(GuestContractInstance, const void*, void*, AbiError*)\")\n"
           "local ConstUint64Ptr = ffi.typeof(\"const uint64_t*\")\n\n"
           "local M = {}\n\n";
    for (const IrContract* k : peers) {
        write_class(out, ir, *k);
        out += "\n";
    }
    out += "-- Contract ID constants\n";
    for (const IrContract* k : peers) {
        // The constant names come from the upper-cased peer class name, so each ends in `PEER_ID`.
        out += fmt::format("M.{}_ID = 0x{:016x}ULL\n", to_upper(lua_peer_class_name(k->name)), k->id);
    }
    out += "\n";
    out += "-- Export peer caller classes\n";
    for (const IrContract* k : peers) out += fmt::format("M.{0} = {0}\n", lua_peer_class_name(k->name));
    out += "\n";
    out += "return M\n";
    return out;
}

}  // namespace quill
