// The body every Lua caller shares: packing the arguments into one
// pointer, making room for the result, and dispatching through a contract
// interface, natively or through a VM loader.
#include <fmt/format.h>

#include "generators/lua/lua_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

std::string lua_argument_names(const std::vector<IrParam>& params, LuaScope scope) {
    std::string out;
    for (const std::string& name : lua_param_locals(params, scope)) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

void write_lua_args_ptr(std::string& out, const IrFunction& f, std::string_view prefix,
                        const std::vector<IrEnum>& enums, const LuaSingleArgStyle& style, LuaScope scope) {
    if (f.params.empty()) {
        out += "    local args_ptr = nil\n";
        return;
    }
    const std::vector<std::string> locals = lua_param_locals(f.params, scope);
    if (f.params.size() == 1) {
        const IrParam& p = f.params.front();
        const std::string& name = locals.front();
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("    local {0}_bytes = tostring({0})\n", name);
            out += fmt::format("    local {}_view = ffi.new(\"StringView\")\n", name);
            out += fmt::format("    {0}_view.ptr = ffi.cast(\"{1}\", {0}_bytes)\n", name, style.view_ptr_type);
            out += fmt::format("    {0}_view.len = #{0}_bytes\n", name);
            out += fmt::format("    local args_ptr = ffi.cast(\"const void*\", {}_view)\n", name);
        } else if (p.ty.is(SpecialType::Buffer)) {
            const std::string source = style.buffer_through_string ? name + "_bytes" : name;
            if (style.buffer_through_string) out += fmt::format("    local {0}_bytes = tostring({0})\n", name);
            out += fmt::format("    local {}_buf = ffi.new(\"Buffer\")\n", name);
            out += fmt::format("    {}_buf.ptr = ffi.cast(\"void*\", {})\n", name, source);
            out += fmt::format("    {}_buf.len = #{}\n", name, source);
            out += fmt::format("    local args_ptr = ffi.cast(\"const void*\", {}_buf)\n", name);
        } else if (auto repr = lua_enum_repr_c_type(p.ty, enums)) {
            out += fmt::format("    local {0}_val = ffi.new(\"{1}[1]\", {0})\n", name, *repr);
            out += fmt::format("    local args_ptr = ffi.cast(\"const void*\", {}_val)\n", name);
        } else if (p.ty.is_named()) {
            out += fmt::format("    local args_ptr = ffi.cast(\"const void*\", {}{})\n", name, style.named_cast_gap);
        } else {
            out += fmt::format("    local {0}_val = ffi.new(\"{1}[1]\", {0})\n", name, lua_c_type(p.ty));
            out += fmt::format("    local args_ptr = ffi.cast(\"const void*\", {}_val)\n", name);
        }
        return;
    }
    const std::vector<std::string> fields = lua_param_fields(f.params);
    out += fmt::format("    local args_val = ffi.new(\"{}\")\n", args_struct_name(prefix, f.name));
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const IrParam& p = f.params[i];
        const std::string& name = locals[i];
        const std::string& field = fields[i];
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("    local {}_bytes = tostring({})\n", name, name);
            out += fmt::format("    args_val.{}.ptr = ffi.cast(\"const char*\", {}_bytes)\n", field, name);
            out += fmt::format("    args_val.{}.len = #{}_bytes\n", field, name);
        } else if (p.ty.is(SpecialType::Buffer)) {
            out += fmt::format("    args_val.{}.ptr = ffi.cast(\"void*\", {})\n", field, name);
            out += fmt::format("    args_val.{}.len = #{}\n", field, name);
        } else {
            out += fmt::format("    args_val.{} = {}\n", field, name);
        }
    }
    out += "    local args_ptr = ffi.cast(\"const void*\", args_val)\n";
}

void write_lua_out_slot(std::string& out, const std::optional<TypeRef>& ret, const std::vector<IrEnum>& enums) {
    if (!ret) {
        out += "    local out_ptr = nil\n";
        return;
    }
    if (auto repr = lua_enum_repr_c_type(*ret, enums)) {
        out += fmt::format("    local out_val = ffi.new(\"{}[1]\")\n", *repr);
    } else if (ret->is(SpecialType::StringView)) {
        out += "    local out_val = ffi.new(\"StringView\")\n";
    } else if (ret->is(SpecialType::Buffer)) {
        out += "    local out_val = ffi.new(\"Buffer\")\n";
    } else if (ret->is_named()) {
        out += fmt::format("    local out_val = ffi.new(\"{}\")\n", lua_c_type(*ret));
    } else {
        out += fmt::format("    local out_val = ffi.new(\"{}[1]\")\n", lua_c_type(*ret));
    }
    out += "    local out_ptr = ffi.cast(\"void*\", out_val)\n";
}

void write_lua_guest_caller_method(std::string& out, std::string_view cls, std::string_view method,
                                   const IrFunction& f, const std::vector<IrEnum>& enums,
                                   const std::vector<IrTypeDef>& types, LuaCallee callee) {
    const bool host = callee == LuaCallee::HostContract;
    // A host-contract caller hands each failure back as nil and the error,
    // logged as every plug-in side logs it; a peer caller ends with nil.
    const std::string what = fmt::format("{}.{}", cls, method);
    const auto fail = [&](std::string_view indent, std::string_view code, std::string_view message) {
        if (host) return fmt::format("{}return call_failed(self._host, \"{}\", {}, {})\n", indent, what, code, message);
        return fmt::format("{}{}\n", indent, f.ret ? "return nil" : "return");
    };
    out += fmt::format("function {}:{}({})\n", cls, method, lua_argument_names(f.params, LuaScope::GuestCaller));
    out += "    if self._interface == nil then\n";
    out += fail("        ", "8", "\"no host contract\"");
    out += "    end\n";
    // A plug-in contract may have been reloaded since it was resolved; the
    // host's contracts live as long as the host.
    if (!host) {
        out += "    if self:live_revision() ~= self._cached_revision and not self:revalidate() then\n";
        out += fail("        ", "", "");
        out += "    end\n";
    }
    // A value of another Lua type would reach the callee as a made-up text
    // (tostring) or be read through a made-up pointer, a number out of its
    // type's range as another number. A peer caller, which answers nil to
    // every other failure, gives this one's error too.
    const std::vector<std::string> locals = lua_param_locals(f.params, LuaScope::GuestCaller);
    const auto refuse_with = [&](std::string_view code, std::string_view message) {
        return host ? fail("        ", code, message)
                    : fmt::format("        return nil, {{ code = {}, message = {} }}\n", code, message);
    };
    const auto refuse = [&](std::string_view message) { return refuse_with("1", message); };
    const std::string prefix = host ? "" : what + ": ";
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const LuaArgCheck check = lua_arg_check(locals[i], f.params[i].ty, enums);
        out += fmt::format("    if {} then\n", check.refused);
        out += refuse(fmt::format("\"{}argument `{}` must be {}, got \" .. type({})", prefix, f.params[i].name,
                                  check.expected, locals[i]));
        if (const auto range = lua_range_check(locals[i], f.params[i].ty, enums, LuaValueRole::Argument)) {
            out += fmt::format("    elseif {} then\n", range->refused);
            out += refuse(fmt::format("\"{}argument `{}` must be {}, got \" .. tostring({})", prefix, f.params[i].name,
                                      range->expected, locals[i]));
            if (const auto adjust = lua_range_adjust(locals[i], f.params[i].ty, enums, LuaValueRole::Argument)) {
                out += fmt::format("    elseif {} then\n", adjust->when);
                out += fmt::format("        {}\n", adjust->statement);
            }
        }
        out += "    end\n";
    }
    out += fmt::format("    local interface = ffi.cast(\"{}\", self._interface)\n",
                       host ? "HostContractInterface*" : "GuestContractInterface*");
    out += "    local dispatch_type = interface.dispatch_type\n";
    write_lua_args_ptr(out, f, cls, enums, {}, LuaScope::GuestCaller);
    write_lua_out_slot(out, f.ret, enums);
    out += "    -- Out-param ABI: dispatch writes the AbiError through a trailing pointer.\n"
           "    local err = ffi.new(\"AbiError\")\n"
           "    if dispatch_type == 0 then\n";
    // The other side wrote the record: a null entry or VM entry point is as
    // unavailable as a function beyond the table.
    out += fmt::format("        if {0} >= interface.dispatch.native.function_count "
                       "or interface.dispatch.native.functions[{0}] == nil then\n",
                       f.index);
    out += fail("            ", "6", "\"function not available\"");
    out += "        end\n";
    out += fmt::format("        local fn_ptr = interface.dispatch.native.functions[{}]\n", f.index);
    // Host contract functions take the implementation's data pointer, and a
    // VM-dispatched host contract is called without an instance; plug-in
    // contract functions take the whole instance either way.
    std::string_view vm_instance = "self._instance";
    if (host) {
        out += "        local impl_ptr = nil\n"
               "        if self._instance ~= nil then impl_ptr = self._instance.data end\n"
               "        local fn = ffi.cast(DispatchFnType, fn_ptr)\n"
               "        fn(impl_ptr, args_ptr, out_ptr, err)\n"
               "    elseif dispatch_type == 1 then\n"
               "        local _null_instance = ffi.new(\"GuestContractInstance\")\n";
        vm_instance = "_null_instance";
    } else {
        out += "        local fn = ffi.cast(NativeDispatchFnType, fn_ptr)\n"
               "        fn(self._instance, args_ptr, out_ptr, err)\n"
               "    elseif dispatch_type == 1 then\n";
    }
    out += "        if interface.dispatch.vm.call == nil then\n";
    out += fail("            ", "6", "\"function not available\"");
    out += "        end\n";
    out += fmt::format(
        "        interface.dispatch.vm.call(interface.dispatch.vm.loader_data, {}, {}, args_ptr, out_ptr, nil, err)\n",
        vm_instance, f.index);
    out += "    else\n";
    out += fail("        ", "1", "\"unknown dispatch type\"");
    out += "    end\n";
    out += "    if err.code ~= 0 then\n";
    out += fail("        ", "tonumber(err.code)", lua_err_message_expr);
    out += "    end\n";
    // A view in the result that points at nothing, or that ffi.string could
    // not read whole, fails the call before anyone reads it: code
    // InvalidPointer for the one, Generic (a value Lua cannot hold) for the
    // other; so does a bool whose byte is neither 0 nor 1 (Generic), which
    // LuaJIT would read as true.
    if (f.ret) {
        const auto subject = [&](std::string_view shown) { return fmt::format("{}{}", prefix, lua_result_view_subject(shown)); };
        write_lua_view_checks(out, "    ", "out_val", lua_view_paths(*f.ret, types), subject,
                              [&](std::string_view message, LuaViewFault fault) {
                                  return refuse_with(fault == LuaViewFault::NullPointer ? "8" : "1", message);
                              });
        write_lua_bool_checks(out, "    ", "out_val", lua_bool_paths(*f.ret, types), subject,
                              [&](std::string_view message) { return refuse_with("1", message); });
    }
    // The README's promise: a plug-in gets a Lua string of its own, not a
    // view of bytes that the host reuses on its next call.
    if (host && f.ret && (f.ret->is(SpecialType::StringView) || f.ret->is(SpecialType::Buffer))) {
        out += "    return ffi.string(out_val.ptr, out_val.len)\n";
    } else if (f.ret) {
        out += fmt::format("    return {}\n", lua_return_expr(f.ret, enums));
    }
    out += "end\n\n";
}

}  // namespace quill
