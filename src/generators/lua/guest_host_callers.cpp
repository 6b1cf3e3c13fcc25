// guest/host_contracts.lua: one caller class per host contract, with which
// Lua plug-in code calls its host. The callers never raise: every failure
// ends the call with nil and the error.
#include <fmt/format.h>

#include "generators/lua/lua_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// Emits the Lua class for one host contract. The `_interface`, `_instance` and `_host` fields that
// `new` stores are the state that every generated call method reads.
void write_class(std::string& out, const IrHostContract& k, const std::vector<IrEnum>& enums,
                 const std::vector<IrTypeDef>& types) {
    const std::string c = host_contract_class_name(k.name);
    out += fmt::format("-- Guest caller for host contract `{}` (id=0x{:016x})\n", k.name, k.id);
    out += fmt::format("local {} = {{}}\n", c);
    out += fmt::format("{0}.__index = {0}\n\n", c);
    out += fmt::format("function {}:new(interface, instance, host)\n", c);
    out += "    local obj = { _interface = interface, _instance = instance, _host = host }\n"
           "    setmetatable(obj, self)\n"
           "    return obj\n"
           "end\n\n";
    // `from_host` returns nil, and never a half-built caller, when it gets no host pointer or when
    // the host resolves no interface for this id at `min_version`. A left-out `min_version`
    // becomes 0, which accepts any version. The instance is requested only after the interface has
    // resolved.
    out += fmt::format("function {}.from_host(host_ptr, min_version)\n", c);
    out += "    if min_version == nil then min_version = 0 end\n"
           "    if host_ptr == nil then\n"
           "        return nil\n"
           "    end\n"
           "    local host = ffi.cast(\"HostApi*\", ffi.cast(\"uintptr_t\", host_ptr))\n";
    out += fmt::format("    local interface_ptr = host.resolve_host_contract_interface(host, 0x{:016x}ULL, min_version)\n",
                       k.id);
    out += "    if interface_ptr == nil then\n"
           "        return nil\n"
           "    end\n";
    out += fmt::format("    local instance = host.get_host_contract(host, 0x{:016x}ULL, min_version)\n", k.id);
    out += fmt::format("    return {}:new(interface_ptr, instance, host)\n", c);
    out += "end\n\n";
    // Validity depends only on the interface pointer, so a caller whose instance came back empty
    // still counts as valid.
    out += fmt::format("function {}:is_valid()\n", c);
    out += "    return self._interface ~= nil\n"
           "end\n\n";
    // `lua_method_names` gives one name per contract function, in the same order, so `methods[i]`
    // belongs to `k.functions[i]`.
    const std::vector<std::string> methods = lua_method_names(k.functions, LuaScope::GuestCaller);
    for (std::size_t i = 0; i < k.functions.size(); ++i) {
        write_lua_guest_caller_method(out, c, methods[i], k.functions[i], enums, types, LuaCallee::HostContract);
    }
}

}  // namespace

// Assembles the whole module in this order: header and requires, the guarded cdef of argument
// structs, `M`, the `call_failed` helper, one class per host contract, ID constants and exports.
// Every host contract gets one class, one ID constant and one export.
std::string write_lua_guest_host_callers(const Ir& ir) {
    std::string out(lua_guest_file_header);
    out += "local ffi = require(\"ffi\")\n"
           "local quillmar_abi = require(\"quillmar_abi\")\n\n";
    std::string decls;
    for (const IrHostContract& k : ir.host_contracts) {
        const std::string c = host_contract_class_name(k.name);
        for (const IrFunction& f : k.functions) {
            // Functions with zero or one parameter get no argument-struct typedef here.
            if (f.params.size() >= 2) write_lua_args_typedef(decls, c, f, ir.enums);
        }
    }
    // The `cdef_guarded` helper and block are emitted only when at least one typedef was written,
    // so a module without multi-parameter functions carries neither.
    if (!decls.empty()) {
        out += lua_cdef_guarded;
        out += "cdef_guarded([[\n" + decls + "]])\n\n";
    }
    out += "local M = {}\n\n"
           "-- Cached FFI types for hot path performance\n"
           "local DispatchFnType = ffi.typeof(\"void (*)(const void*, const void*, void*, AbiError*)\")\n\n";
    // When the host or its `log` entry is nil, nothing is logged, but the caller still receives
    // nil and the error table.
    out += R"lua(-- A failed call: logged through the host at level Error, as every plug-in
-- side logs it, and handed back the Lua way, as nil and the error
-- ({ code = ..., message = ... }).
local function call_failed(host, what, code, message)
    if host ~= nil and host.log ~= nil then
        local line = what .. " failed: code=" .. code
        local scope = "guest.host_caller"
        host.log(host, 1, ffi.new("StringView", scope, #scope), ffi.new("StringView", line, #line))
    end
    return nil, { code = code, message = message }
end

)lua";
    for (const IrHostContract& k : ir.host_contracts) {
        write_class(out, k, ir.enums, ir.types);
        out += "\n";
    }
    // The ids are printed as 16 hex digits with a ULL suffix, so LuaJIT reads them as uint64 cdata
    // and not as doubles that would lose bits above 2^53.
    out += "-- Contract ID constants\n";
    for (const IrHostContract& k : ir.host_contracts) {
        const std::string c = host_contract_class_name(k.name);
        // The constant's name is the class name in upper case followed by `_ID`.
        out += fmt::format("M.{}_ID = 0x{:016x}ULL\n", to_upper(c), k.id);
    }
    out += "\n";
    out += "-- Export guest caller classes\n";
    for (const IrHostContract& k : ir.host_contracts) out += fmt::format("M.{0} = {0}\n", host_contract_class_name(k.name));
    out += "\n";
    out += "return M\n";
    return out;
}

}  // namespace quill
