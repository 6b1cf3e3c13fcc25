// host/callers.lua: one instance-wrapper class per plug-in contract, with
// which a LuaJIT host calls the contracts that bundles implement. The
// wrappers raise Lua errors, blamed on their caller, for every failure.
#include <fmt/format.h>

#include "generators/lua/lua_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// Gives the stem of the `<STEM>_CONTRACT_ID` constants. The same function is used both for the
// local declaration and for the factory's lookup, so the two names always match.
std::string constant_stem(std::string_view contract_name) { return replace_dot_dash_underscore(to_upper(contract_name)); }

// Each name is prefixed with ", " so that the list follows `self`. With no parameters it is empty,
// and the method becomes `function(self)`.
std::string parameter_list(const std::vector<IrParam>& params) {
    std::string out;
    for (const std::string& name : lua_param_locals(params, LuaScope::HostCaller)) out += ", " + name;
    return out;
}

// Shared by every wrapper class at the head of its methods table. `destroy` sets `_destroyed` only
// once and, after a reload, skips `destroy_guest_instance`, because the instance belongs to the
// old interface. `reset` after a reload revalidates instead of recreating. Otherwise it destroys
// the instance and creates a new one on the same interface.
constexpr std::string_view fixed_methods = R"lua(    is_valid = function(self)
        return self._interface ~= nil and not self._destroyed
    end,

    live_revision = function(self)
        if self._revision_ptr == nil then
            return self._cached_revision
        end
        return ffi.cast(ConstUint64Ptr, self._revision_ptr)[0]
    end,

    revalidate = function(self)
        -- The revision before the interface: a reload after this read moves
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
        self._destroyed = false
        return true
    end,

    destroy = function(self)
        if self._interface ~= nil and not self._destroyed then
            if self:live_revision() ~= self._cached_revision then
                self._destroyed = true
                return
            end
            if self._host ~= nil then
                self._host.destroy_guest_instance(self._host, self._interface, self._instance)
            end
            self._destroyed = true
        end
    end,

    reset = function(self)
        if self:live_revision() ~= self._cached_revision then
            self:revalidate()
            return
        end
        self:destroy()
        if self._interface ~= nil and self._host ~= nil then
            local new_instance = ffi.new("GuestContractInstance")
            self._host.create_guest_instance(self._host, self._interface, nil, new_instance)
            self._instance = new_instance
            self._destroyed = false
        end
    end,

)lua";

// Emits one methods-table entry. The order is: validity and revision checks, argument checks, the
// args pointer, the result slot, dispatch by type, the error-code check, result checks and the
// return. Every failure raises at level 2, so the error is blamed on the code that called the
// method.
void write_method(std::string& out, std::string_view cls, std::string_view method, const IrFunction& f,
                  const std::vector<IrEnum>& enums, const std::vector<IrTypeDef>& types) {
    out += fmt::format("    {} = function(self{})\n", method, parameter_list(f.params));
    // The first test refuses a destroyed or empty wrapper. The second refuses only when a reload
    // happened and `revalidate` could not resolve again. A successful revalidate lets the call go
    // on with the new instance.
    out += "        if self._interface == nil or self._destroyed then\n"
           "            error(\"invalid caller: interface is nil\", 2)\n"
           "        end\n"
           "        if self:live_revision() ~= self._cached_revision and not self:revalidate() then\n"
           "            error(\"invalid caller: interface is nil\", 2)\n"
           "        end\n";
    // A value of another Lua type would reach C as a made-up text (tostring)
    // or be read through a made-up pointer; a number out of its type's range
    // as another number.
    const std::vector<std::string> locals = lua_param_locals(f.params, LuaScope::HostCaller);
    // Each parameter gets one if/elseif chain closed by a single `end`: the type refusal first,
    // then the range refusal, and then the adjustment, which is emitted only when a range check
    // exists.
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const LuaArgCheck check = lua_arg_check(locals[i], f.params[i].ty, enums);
        out += fmt::format("        if {} then\n", check.refused);
        out += fmt::format("            error(\"{}.{}: argument `{}` must be {}, got \" .. type({}), 2)\n", cls, method,
                           f.params[i].name, check.expected, locals[i]);
        if (const auto range = lua_range_check(locals[i], f.params[i].ty, enums, LuaValueRole::Argument)) {
            out += fmt::format("        elseif {} then\n", range->refused);
            out += fmt::format("            error(\"{}.{}: argument `{}` must be {}, got \" .. tostring({}), 2)\n", cls,
                               method, f.params[i].name, range->expected, locals[i]);
            if (const auto adjust = lua_range_adjust(locals[i], f.params[i].ty, enums, LuaValueRole::Argument)) {
                out += fmt::format("        elseif {} then\n", adjust->when);
                out += fmt::format("            {}\n", adjust->statement);
            }
        }
        out += "        end\n";
    }
    // Emits the `args_ptr` local, in the host-caller style, that both dispatch branches below pass
    // on.
    write_lua_args_ptr(out, f, cls, enums, lua_host_single_arg_style, LuaScope::HostCaller);
    // A void return declared outright needs no result slot either.
    write_lua_out_slot(out, lua_has_return(f.ret) ? f.ret : std::nullopt, enums);
    // Dispatch type 0 calls through the native function table, 1 through the VM `call` entry, and
    // any other value is refused.
    out += "        -- Out-param ABI: dispatch writes the AbiError through a trailing pointer.\n"
           "        local err = ffi.new(\"AbiError\")\n"
           "        if self._interface.dispatch_type == 0 then\n";
    // The plug-in side wrote the record: a null entry or VM entry point is as
    // unavailable as a function beyond the table, and a dispatch type that
    // is neither is refused before anything is called.
    out += fmt::format("            if {0} >= self._interface.dispatch.native.function_count "
                       "or self._interface.dispatch.native.functions[{0}] == nil then\n",
                       f.index);
    out += "                error(\"function not available in interface\", 2)\n"
           "            end\n";
    // Casting to the cached `NativeDispatchFnType` avoids parsing a C declaration on every call.
    out += fmt::format("            local fn_ptr = self._interface.dispatch.native.functions[{}]\n", f.index);
    out += "            local fn = ffi.cast(NativeDispatchFnType, fn_ptr)\n"
           "            fn(self._instance, args_ptr, out_ptr, err)\n"
           "        elseif self._interface.dispatch_type ~= 1 then\n"
           "            error(\"unknown dispatch type \" .. tonumber(self._interface.dispatch_type), 2)\n"
           "        else\n"
           "            if self._interface.dispatch.vm.call == nil then\n"
           "                error(\"function not available in interface\", 2)\n"
           "            end\n";
    // The VM entry takes the loader data, the instance, the function index, the args and out
    // pointers, nil, and the error record, in that order.
    out += fmt::format(
        "            self._interface.dispatch.vm.call(self._interface.dispatch.vm.loader_data, self._instance, {}, "
        "args_ptr, out_ptr, nil, err)\n",
        f.index);
    // The failure message always carries the numeric code, and adds ": message" only when the
    // message is not empty.
    out += "        end\n"
           "        if err.code ~= AbiErrorCode.Ok then\n"
           "            local message = ";
    out += lua_err_message_expr;
    out += "\n"
           "            error(\"quillmar call failed (code \" .. tonumber(err.code) .. \")\" .. (message ~= \"\" and \": \" .. message or \"\"), 2)\n"
           "        end\n";
    // The views of a result are handed out as they are: one that points at
    // nothing, or that the caller could not read whole with ffi.string, fails
    // the call before the caller reads it, and so does a bool whose byte is
    // neither 0 nor 1, which LuaJIT would read as true.
    if (lua_has_return(f.ret)) {
        // Prefixes "Class.method: " to the subject that every view or bool failure message names.
        const auto subject = [&](std::string_view shown) {
            return fmt::format("{}.{}: {}", cls, method, lua_result_view_subject(shown));
        };
        const auto fail = [](std::string_view message) { return fmt::format("            error({}, 2)\n", message); };
        // The view and bool checks run on `out_val` before anything is returned, so a raised error
        // leaves the caller with no result.
        write_lua_view_checks(out, "        ", "out_val", lua_view_paths(*f.ret, types), subject,
                              [&](std::string_view message, LuaViewFault) { return fail(message); });
        write_lua_bool_checks(out, "        ", "out_val", lua_bool_paths(*f.ret, types), subject, fail);
        out += fmt::format("        return {}\n", lua_return_expr(f.ret, enums));
    } else {
        // A method without a declared result still returns nil explicitly.
        out += "        return nil\n";
    }
    out += "    end";
}

// Emits three pieces for one contract, in this order: the methods table (fixed methods first, then
// one entry per function), the metatable whose `__index` is that table, and the `M.<Type>_create`
// factory.
void write_class(std::string& out, const IrContract& k, const std::vector<IrEnum>& enums,
                 const std::vector<IrTypeDef>& types) {
    const std::string c = contract_type_name(k.name);
    const std::string name = constant_stem(k.name);
    out += fmt::format("-- Methods for {} (instance wrapper)\n", c);
    out += fmt::format("local {}_methods = {{\n", c);
    out += fixed_methods;
    const std::vector<std::string> methods = lua_method_names(k.functions, LuaScope::HostCaller);
    for (std::size_t i = 0; i < k.functions.size(); ++i) {
        write_method(out, c, methods[i], k.functions[i], enums, types);
        out += ",\n\n";
    }
    out += "}\n\n";

    out += fmt::format("-- Metatable for {} with __gc cleanup\n", c);
    out += fmt::format("local {}_mt = {{\n", c);
    out += fmt::format("    __index = {}_methods,\n", c);
    // Collection calls `destroy`, which does nothing once `_destroyed` is set, so an explicit
    // `destroy` followed by collection releases the instance only once.
    out += "    __gc = function(self) self:destroy() end\n"
           "}\n\n";

    out += fmt::format("-- Factory function for {} (instance wrapper)\n", c);
    // A non-number `min_major` raises, blamed on the caller. A missing interface returns nil.
    // Without a host, no revision is read and no instance is created, and `cached_revision` stays
    // 0.
    out += fmt::format("function M.{}_create(runtime, host, min_major)\n", c);
    out += "    -- The lowest major version accepted; any, when left out.\n"
           "    if min_major == nil then\n"
           "        min_major = 0\n"
           "    elseif type(min_major) ~= \"number\" then\n";
    out += fmt::format("        error(\"{}_create: min_major must be a number, got \" .. type(min_major), 2)\n", c);
    out += "    end\n";
    // The contract id comes from the `_CONTRACT_ID` local that `constant_stem` names, which is
    // declared earlier in the module.
    out += fmt::format("    local handle = runtime:find_guest_contract({}_CONTRACT_ID, min_major)\n", name);
    out += R"lua(    -- The revision before the interface, so that a reload during the
    -- creation is noticed by the next call.
    local revision_ptr = nil
    local cached_revision = 0
    if host ~= nil then
        revision_ptr = host.revision_counter(host)
        if revision_ptr ~= nil then
            cached_revision = ffi.cast(ConstUint64Ptr, revision_ptr)[0]
        end
    end
    -- The handle is opaque: pass it straight to resolve_guest_contract,
    -- which returns nil for an out-of-bounds, empty, or stale handle.
    local interface = runtime:resolve_guest_contract(handle)
    if interface == nil then
        return nil
    end
    -- A null `instance.data` is valid: stateless contracts (and all VM-dispatch
    -- guests) return a null handle from create_instance and use it as an opaque
    -- dispatch token. Validity is keyed off the interface pointer, not the instance.
    -- Route creation through the host so the runtime tracks the instance.
    -- create_guest_instance is an out-param ABI fn: (this, interface, args, out_instance) -> void.
    local instance = ffi.new("GuestContractInstance")
    if host ~= nil then
        host.create_guest_instance(host, interface, nil, instance)
    end
    local wrapper = {
        _interface = interface,
        _instance = instance,
        _host = host,
        _handle = handle,
        _revision_ptr = revision_ptr,
        _cached_revision = cached_revision,
        _destroyed = false
    }
)lua";
    // `setmetatable` comes before `attach_gc` here. The proxy's closure keeps the wrapper, and the
    // wrapper keeps the proxy in `_gc_proxy`, so the two become unreachable together and the
    // wrapper's `__gc` runs once the proxy is collected.
    out += fmt::format("    setmetatable(wrapper, {}_mt)\n", c);
    out += fmt::format("    attach_gc(wrapper, {}_mt)\n", c);
    out += "    return wrapper\n"
           "end\n";
}

}  // namespace

// Builds the host module in this order: header, `AbiErrorCode`, the ID locals and their copies in
// `M`, the cached FFI types, `attach_gc`, and one wrapper class per plug-in contract.
std::string write_lua_host_callers(const Ir& ir) {
    std::string out(lua_file_header);
    out += "local ffi = require(\"ffi\")\n\n";
    // The generated methods compare only against `Ok`. Any nonzero code raises, whether or not it
    // is listed here.
    out += R"lua(-- ABI error codes (match quillmar_abi.AbiErrorCode)
local AbiErrorCode = {
    Ok = 0,
    Generic = 1,
    InvalidPointer = 8,
}

)lua";
    // The ids are declared as locals before `M` and before the classes, so the factories read them
    // as upvalues. They are then copied into `M` for callers.
    out += "-- Contract ID constants\n";
    for (const IrContract& k : ir.plugin_contracts) {
        out += fmt::format("local {}_CONTRACT_ID = 0x{:016x}ULL\n", constant_stem(k.name), k.id);
    }
    out += "\n";
    out += "local M = {}\n\n";
    for (const IrContract& k : ir.plugin_contracts) {
        out += fmt::format("M.{0}_CONTRACT_ID = {0}_CONTRACT_ID\n", constant_stem(k.name));
    }
    out += "\n";
    // Declared before the classes, so that every generated method and `live_revision` reach these
    // locals instead of globals.
    out += R"lua(-- Cached FFI types for hot path performance
local NativeDispatchFnType = ffi.typeof("void (*)(GuestContractInstance, const void*, void*, AbiError*)")
local ConstUint64Ptr = ffi.typeof("const uint64_t*")

)lua";
    // `attach_gc` is emitted only when at least one contract exists, because only the factories
    // call it.
    if (!ir.plugin_contracts.empty()) {
        out += R"lua(-- LuaJIT runs __gc for userdata and cdata only, never for a table: each
-- wrapper holds a proxy userdata whose collection runs the wrapper's __gc.
local function attach_gc(wrapper, mt)
    local proxy = newproxy(true)
    getmetatable(proxy).__gc = function() mt.__gc(wrapper) end
    wrapper._gc_proxy = proxy
end

)lua";
    }
    for (const IrContract& k : ir.plugin_contracts) {
        write_class(out, k, ir.enums, ir.types);
        out += "\n";
    }
    out += "return M\n";
    return out;
}

}  // namespace quill
