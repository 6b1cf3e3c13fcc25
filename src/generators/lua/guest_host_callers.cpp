// guest/host_contracts.lua: one caller class per host contract, with which
// Lua plug-in code calls its host. The callers never raise: every failure
// ends the call with nil (or nothing, for a function without result).
#include <fmt/format.h>

#include "generators/lua/lua_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

std::string argument_names(const std::vector<IrParam>& params) {
    std::string out;
    for (const IrParam& p : params) {
        if (!out.empty()) out += ", ";
        out += p.name;
    }
    return out;
}

void write_method(std::string& out, std::string_view cls, const IrFunction& f, const std::vector<IrEnum>& enums) {
    const std::string_view r = f.ret ? "        return nil\n" : "        return\n";
    const std::string_view r2 = f.ret ? "            return nil\n" : "            return\n";
    out += fmt::format("function {}:{}({})\n", cls, f.name, argument_names(f.params));
    out += "    if self._interface == nil then\n";
    out += r;
    out += "    end\n";
    out += "    local interface = ffi.cast(\"HostContractInterface*\", self._interface)\n"
           "    local dispatch_type = interface.dispatch_type\n";
    write_lua_args_ptr(out, f, cls, enums);
    write_lua_out_slot(out, f.ret, enums);
    out += "    -- Out-param ABI: dispatch writes the AbiError through a trailing pointer.\n"
           "    local err = ffi.new(\"AbiError\")\n"
           "    if dispatch_type == 0 then\n";
    out += fmt::format("        if {} >= interface.dispatch.native.function_count then\n", f.index);
    out += r2;
    out += "        end\n";
    out += fmt::format("        local fn_ptr = interface.dispatch.native.functions[{}]\n", f.index);
    out += "        local impl_ptr = nil\n"
           "        if self._instance ~= nil then impl_ptr = self._instance.data end\n"
           "        local fn = ffi.cast(DispatchFnType, fn_ptr)\n"
           "        fn(impl_ptr, args_ptr, out_ptr, err)\n"
           "    elseif dispatch_type == 1 then\n"
           "        local _null_instance = ffi.new(\"GuestContractInstance\")\n";
    out += fmt::format(
        "        interface.dispatch.vm.call(interface.dispatch.vm.loader_data, _null_instance, {}, args_ptr, out_ptr, "
        "nil, err)\n",
        f.index);
    out += "    else\n";
    out += r;
    out += "    end\n";
    out += "    if err.code ~= 0 then\n";
    out += r;
    out += "    end\n";
    if (f.ret) out += fmt::format("    return {}\n", lua_return_expr(f.ret, enums));
    out += "end\n\n";
}

void write_class(std::string& out, const IrHostContract& k, const std::vector<IrEnum>& enums) {
    const std::string c = host_contract_class_name(k.name);
    out += fmt::format("-- Guest caller for host contract `{}` (id=0x{:016x})\n", k.name, k.id);
    out += fmt::format("{} = {{}}\n", c);
    out += fmt::format("{0}.__index = {0}\n\n", c);
    out += fmt::format("function {}:new(interface, instance)\n", c);
    out += "    local obj = { _interface = interface, _instance = instance }\n"
           "    setmetatable(obj, self)\n"
           "    return obj\n"
           "end\n\n";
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
    out += fmt::format("    return {}:new(interface_ptr, instance)\n", c);
    out += "end\n\n";
    out += fmt::format("function {}:is_valid()\n", c);
    out += "    return self._interface ~= nil\n"
           "end\n\n";
    for (const IrFunction& f : k.functions) write_method(out, c, f, enums);
}

}  // namespace

void write_lua_args_ptr(std::string& out, const IrFunction& f, std::string_view prefix,
                        const std::vector<IrEnum>& enums) {
    if (f.params.empty()) {
        out += "    local args_ptr = nil\n";
        return;
    }
    if (f.params.size() == 1) {
        const IrParam& p = f.params.front();
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("    local {0}_bytes = tostring({0})\n", p.name);
            out += fmt::format("    local {}_view = ffi.new(\"StringView\")\n", p.name);
            out += fmt::format("    {0}_view.ptr = ffi.cast(\"const char*\", {0}_bytes)\n", p.name);
            out += fmt::format("    {0}_view.len = #{0}_bytes\n", p.name);
            out += fmt::format("    local args_ptr = ffi.cast(\"const void*\", {}_view)\n", p.name);
        } else if (p.ty.is(SpecialType::Buffer)) {
            out += fmt::format("    local {}_buf = ffi.new(\"Buffer\")\n", p.name);
            out += fmt::format("    {0}_buf.ptr = ffi.cast(\"void*\", {0})\n", p.name);
            out += fmt::format("    {0}_buf.len = #{0}\n", p.name);
            out += fmt::format("    local args_ptr = ffi.cast(\"const void*\", {}_buf)\n", p.name);
        } else if (auto repr = lua_enum_repr_c_type(p.ty, enums)) {
            out += fmt::format("    local {0}_val = ffi.new(\"{1}[1]\", {0})\n", p.name, *repr);
            out += fmt::format("    local args_ptr = ffi.cast(\"const void*\", {}_val)\n", p.name);
        } else if (p.ty.is_named()) {
            out += fmt::format("    local args_ptr = ffi.cast(\"const void*\", {})\n", p.name);
        } else {
            out += fmt::format("    local {0}_val = ffi.new(\"{1}[1]\", {0})\n", p.name, lua_c_type(p.ty));
            out += fmt::format("    local args_ptr = ffi.cast(\"const void*\", {}_val)\n", p.name);
        }
        return;
    }
    out += fmt::format("    local args_val = ffi.new(\"{}\")\n", args_struct_name(prefix, f.name));
    for (const IrParam& p : f.params) {
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("    local {0}_bytes = tostring({0})\n", p.name);
            out += fmt::format("    args_val.{0}.ptr = ffi.cast(\"const char*\", {0}_bytes)\n", p.name);
            out += fmt::format("    args_val.{0}.len = #{0}_bytes\n", p.name);
        } else if (p.ty.is(SpecialType::Buffer)) {
            out += fmt::format("    args_val.{0}.ptr = ffi.cast(\"void*\", {0})\n", p.name);
            out += fmt::format("    args_val.{0}.len = #{0}\n", p.name);
        } else {
            out += fmt::format("    args_val.{0} = {0}\n", p.name);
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

std::string write_lua_guest_host_callers(const Ir& ir) {
    std::string out(lua_file_header);
    out += "local ffi = require(\"ffi\")\n"
           "local quillmar_abi = require(\"quillmar_abi\")\n\n";
    std::string decls;
    for (const IrHostContract& k : ir.host_contracts) {
        const std::string c = host_contract_class_name(k.name);
        for (const IrFunction& f : k.functions) {
            if (f.params.size() >= 2) write_lua_args_typedef(decls, c, f, ir.enums);
        }
    }
    if (!decls.empty()) {
        out += lua_cdef_guarded;
        out += "cdef_guarded([[\n" + decls + "]])\n\n";
    }
    out += "local M = {}\n\n"
           "-- Cached FFI types for hot path performance\n"
           "local DispatchFnType = ffi.typeof(\"void (*)(const void*, const void*, void*, AbiError*)\")\n\n";
    for (const IrHostContract& k : ir.host_contracts) {
        write_class(out, k, ir.enums);
        out += "\n";
    }
    out += "-- Contract ID constants\n";
    for (const IrHostContract& k : ir.host_contracts) {
        const std::string c = host_contract_class_name(k.name);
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
