// The guest side of the Lua bindings: the types module, guest/contracts.lua
// (the author's factories, one handler per contract function and the
// loader's quillmar_init entry point), the bundle manifest and the callers
// of host and peer contracts.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "bundle/manifest_writer.hpp"
#include "generators/lua/lua_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// Plug-in names are not validated, yet they become Lua identifiers: besides
// the "." and "-" of ordinary names, any other ASCII character that cannot
// stand in an identifier becomes "_" as well, so the module still loads.
std::string plugin_ident(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        const bool ident = b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        if (!ident) c = '_';
    }
    return out;
}

// The body of a double-quoted Lua string that reads back as `text`.
std::string lua_string_body(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (b < 0x20 || b == 0x7f) {
            out += fmt::format("\\{:03d}", b);
        } else {
            out += c;
        }
    }
    return out;
}

// `text` for a "--" comment: a line break would end the comment and turn
// the rest of the name into code.
std::string comment_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

// One (plug-in, contract) block of guest/contracts.lua.
struct GuestBlock {
    const IrPlugin* plugin = nullptr;
    const IrContract* contract = nullptr;
    std::string upper;     // PLUGIN
    std::string lower;     // plugin
    std::string register_fn;
    std::string factory_local;  // PLUGIN_FACTORY
    bool declares_factory = true;  // first block of its plug-in
};

// A plug-in that implements several contracts gets one block per contract,
// but one factory local and one set function: the author sets the factory
// once. Each later block has its own registration function, named after its
// contract, so that quillmar_init registers every implemented contract.
std::vector<GuestBlock> guest_blocks(const Ir& ir) {
    std::vector<GuestBlock> blocks;
    if (!ir.bundle) return blocks;
    std::set<std::string> factories;
    // Two plug-ins whose names give one identifier ("a-b" and "a.b") must not
    // share a factory: a later one gets "_" appended until it is apart.
    std::map<std::string, std::string> ident_of_plugin;
    std::set<std::string> idents_taken;
    std::set<std::string> register_fns;
    for (const IrPlugin& p : ir.bundle->plugins) {
        if (ident_of_plugin.contains(p.name)) continue;
        std::string ident = plugin_ident(replace_dot_dash_underscore(p.name));
        while (idents_taken.contains(to_upper(ident))) ident += '_';
        idents_taken.insert(to_upper(ident));
        ident_of_plugin.emplace(p.name, std::move(ident));
    }
    for (const IrPlugin& p : ir.bundle->plugins) {
        for (const std::string& entry : p.implements) {
            const IrContract* match = nullptr;
            for (const IrContract& k : ir.plugin_contracts) {
                if (fmt::format("{}@{}.{}", k.name, k.version.major, k.version.minor) == entry) {
                    match = &k;
                    break;
                }
            }
            if (match == nullptr) continue;
            GuestBlock b;
            b.plugin = &p;
            b.contract = match;
            b.upper = to_upper(ident_of_plugin.at(p.name));
            b.lower = to_lower(ident_of_plugin.at(p.name));
            // A local cannot begin with a digit, as a plug-in name may.
            const bool digit_first = !b.upper.empty() && b.upper[0] >= '0' && b.upper[0] <= '9';
            b.factory_local = (digit_first ? "_" : "") + b.upper + "_FACTORY";
            b.declares_factory = factories.insert(b.upper).second;
            b.register_fn = b.declares_factory
                                ? fmt::format("_register_{}", b.upper)
                                : fmt::format("_register_{}_{}", b.upper, replace_dot_dash_underscore(to_upper(match->name)));
            while (!register_fns.insert(b.register_fn).second) b.register_fn += '_';
            blocks.push_back(std::move(b));
        }
    }
    return blocks;
}

std::string typed_params(const std::vector<IrParam>& params) {
    std::string out;
    for (const IrParam& p : params) {
        if (!out.empty()) out += ", ";
        out += lua_typed_param_step(p);
    }
    return out;
}

constexpr std::string_view src_expr = "ffi.cast(\"uintptr_t\", args_ptr)";

// The checks of the views in a result `value` (out_ref[0] as stored, or the
// implementation's own Buffer cdata): the glue refuses to send one that
// points at nothing, as the other side's glue refuses to read it, and one
// longer than a Lua string, since it reads each view to copy it.
std::string sent_view_checks(const IrFunction& f, const TypeRef& ret, const std::vector<IrTypeDef>& types,
                             std::string_view value = "out_ref[0]") {
    std::string out;
    write_lua_view_checks(
        out, "            ", value, lua_view_paths(ret, types),
        [&](std::string_view shown) {
            return shown.empty() ? fmt::format("quillmar: result of `{}`", f.name)
                                 : fmt::format("quillmar: result `{}` of `{}`", shown, f.name);
        },
        [](std::string_view message, LuaViewFault) { return fmt::format("                error({}, 0)\n", message); });
    return out;
}

// The copies of the views in a result `value`, once checked: see
// own_view_helper.
std::string own_view_copies(const TypeRef& ret, const std::vector<IrTypeDef>& types, std::string_view value) {
    std::string out;
    for (const LuaViewPath& path : lua_view_paths(ret, types)) {
        const std::string view = fmt::format("{}{}", value, path.access);
        out += fmt::format("            quillmar_own_view({}, arena_ptr, arena_alloc)\n", view);
        if (path.buffer) out += fmt::format("            {0}.cap = {0}.len\n", view);
    }
    return out;
}

// A view in a result (a Buffer cdata, or a view in a record at any depth)
// points at the implementation's memory: a Lua string, which the collector
// frees once nothing refers to it, or a cdata, which goes with its owner;
// all of it goes with a reload or unload of the bundle, while the caller
// reads the result after the call. So the glue copies each into the call's
// arena, or into the loader's memory when the caller passes none, as it
// copies a string result; an empty view goes as a null pointer, and a
// Buffer's `cap` becomes its length, the room that the copy has.
constexpr std::string_view own_view_helper = R"lua(-- A view in a result points at the implementation's memory, which the
-- collector or a reload frees while the caller reads it: the caller gets a
-- copy, in its call arena or, when it passes none, in the loader's memory.
local function quillmar_own_view(view, arena_ptr, arena_alloc)
    if view.len == 0 then
        view.ptr = nil
    else
        view.ptr = ffi.cast("void*", quillmar_guest.alloc_string_arena(arena_alloc, arena_ptr, ffi.string(view.ptr, view.len)).ptr)
    end
end

)lua";

void write_handler(std::string& out, const IrContract& k, std::size_t position, const IrFunction& f,
                   const std::vector<IrEnum>& enums, const std::vector<IrTypeDef>& types) {
    out += fmt::format("    functions[{}] = function(instance, args_ptr, out_ptr, arena_ptr, arena_alloc)\n", position);
    out += fmt::format(
        "        if instance == nil or instance.{0} == nil then error(\"quillmar: no implementation for {0}\") end\n",
        f.name);
    std::string call_args;
    if (f.params.size() == 1) {
        const IrParam& p = f.params.front();
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("        local args_sv = ffi.cast(\"const StringView*\", {})\n", src_expr);
            call_args = "args_sv[0]";
        } else if (p.ty.is(SpecialType::Buffer)) {
            out += fmt::format("        local args_buf = ffi.cast(\"const Buffer*\", {})\n", src_expr);
            call_args = "args_buf[0]";
        } else if (auto repr = lua_enum_repr_c_type(p.ty, enums)) {
            out += fmt::format("        local args_enum = ffi.cast(\"const {}*\", {})\n", *repr, src_expr);
            call_args = lua_enum_number("args_enum[0]", *find_enum(p.ty, enums));
        } else if (p.ty.is_named()) {
            out += fmt::format("        local args_struct = ffi.cast(\"const {}*\", {})\n", lua_c_type(p.ty), src_expr);
            call_args = lua_owned_value("args_struct[0]", p.ty, enums);
        } else {
            out += fmt::format("        local args_val = ffi.cast(\"{}\", {})\n", lua_const_pointer_to(lua_c_type(p.ty)), src_expr);
            call_args = "args_val[0]";
        }
    } else if (f.params.size() >= 2) {
        out += fmt::format("        local args_pack = ffi.cast(\"const {}*\", ffi.cast(\"uintptr_t\", args_ptr))\n",
                           args_struct_name(contract_type_name(k.name), f.name));
        const std::vector<std::string> fields = lua_param_fields(f.params);
        for (std::size_t i = 0; i < f.params.size(); ++i) {
            if (!call_args.empty()) call_args += ", ";
            IrParam field = f.params[i];
            field.name = fields[i];
            call_args += lua_args_pack_field_step(field, enums);
        }
    }
    // A view that the caller hands over is given to the implementation as
    // it is: one that points at nothing, or that ffi.string could not read
    // whole, fails the call before the implementation runs, and so does a
    // bool whose byte is neither 0 nor 1 (which LuaJIT would read as true).
    // The error names the value and where it sits; a position in this file
    // (level 1) would add nothing but the path the bundle happens to be
    // installed at.
    const std::vector<std::string> fields = lua_param_fields(f.params);
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const IrParam& p = f.params[i];
        std::string value;
        if (f.params.size() >= 2) value = fmt::format("args_pack[0].{}", fields[i]);
        else if (p.ty.is(SpecialType::StringView)) value = "args_sv[0]";
        else if (p.ty.is(SpecialType::Buffer)) value = "args_buf[0]";
        else value = "args_struct[0]";
        const auto subject = [&](std::string_view shown) {
            return fmt::format("quillmar: {} of `{}`", lua_argument_view_subject(p.name, shown), f.name);
        };
        const auto fail = [](std::string_view message) { return fmt::format("            error({}, 0)\n", message); };
        write_lua_view_checks(out, "        ", value, lua_view_paths(p.ty, types), subject,
                              [&](std::string_view message, LuaViewFault) { return fail(message); });
        std::vector<LuaBoolPath> bools = lua_bool_paths(p.ty, types);
        const bool lone_bool = bools.size() == 1 && bools.front().record.empty();
        if (lone_bool && f.params.size() >= 2) {
            value = "args_pack[0]";
            bools.front() = LuaBoolPath{"", args_struct_name(contract_type_name(k.name), f.name), fields[i], ""};
        } else if (lone_bool) {
            value = "args_val";
        }
        write_lua_bool_checks(out, "        ", value, bools, subject, fail);
    }
    out += fmt::format("        local result = instance:{}({})\n", f.name, call_args);
    if (f.ret) {
        const TypeRef& ret = *f.ret;
        if (ret.is(SpecialType::StringView)) {
            out += R"lua(        if out_ptr ~= 0 and result == nil then
            error("quillmar: implementation returned nil for a StringView-returning function")
        end
        if out_ptr ~= 0 and type(result) ~= "string" then
            error("quillmar: implementation returned a " .. type(result) .. ", not a string, for a StringView-returning function")
        end
        if out_ptr ~= 0 then
            local out_ref = ffi.cast("StringView*", ffi.cast("uintptr_t", out_ptr))
            out_ref[0] = quillmar_guest.alloc_string_arena(arena_alloc, arena_ptr, result)
        end
)lua";
        } else if (ret.is(SpecialType::Buffer)) {
            // A Lua string is copied into the call arena, as for a StringView,
            // and so are the bytes of a Buffer cdata, which the store below
            // then writes as a copy of its own.
            out += R"lua(        if out_ptr ~= 0 and type(result) == "string" then
            local view = quillmar_guest.alloc_string_arena(arena_alloc, arena_ptr, result)
            result = ffi.new("Buffer")
            result.ptr = ffi.cast("void*", view.ptr)
            result.len = view.len
            result.cap = view.len
        elseif out_ptr ~= 0 and result ~= nil and not ffi.istype("Buffer", result) then
            error("quillmar: implementation returned a " .. type(result) .. ", not a string, for a Buffer-returning function")
        elseif out_ptr ~= 0 and result ~= nil then
)lua";
            out += sent_view_checks(f, ret, types, "result");
            out += "            result = ffi.new(\"Buffer\", result)\n";
            out += own_view_copies(ret, types, "result");
            out += "        end\n";
            write_lua_out_ref_store(out, "Buffer");
        } else if (ret.is_named() && find_enum(ret, enums) == nullptr) {
            // LuaJIT's own error for a value it cannot store names neither the
            // function nor the record ("cannot convert 'string' to 'struct 366'").
            const std::string record = lua_c_type(ret);
            out += fmt::format(
                "        if out_ptr ~= 0 and result ~= nil and not ffi.istype(\"{0}\", result) and type(result) ~= \"table\" then\n"
                "            error(\"quillmar: result of `{1}` must be {2} {0} cdata or table, got \" .. type(result))\n"
                "        end\n",
                record, f.name, lua_article(record));
            write_lua_out_ref_store(out, record, sent_view_checks(f, ret, types) + own_view_copies(ret, types, "out_ref[0]"));
        } else {
            // LuaJIT would store a boolean as 1 and a number as true, and a
            // number out of the type's range as another number: such a
            // value fails the call instead.
            const std::string c_type = lua_cdef_type(ret, enums);
            // nil is refused above, also for a pointer.
            const LuaArgCheck check =
                ret.is(SpecialType::Ptr)
                    ? LuaArgCheck{"type(result) ~= \"cdata\" and type(result) ~= \"userdata\"", "a pointer cdata or a userdata"}
                    : lua_result_check("result", ret, enums);
            out += "        if out_ptr ~= 0 and result == nil then\n";
            out += fmt::format("            error(\"quillmar: implementation returned nil for a {}-returning function\")\n", c_type);
            out += fmt::format("        elseif out_ptr ~= 0 and {} then\n", check.refused);
            out += fmt::format("            error(\"quillmar: result of `{}` must be {}, got \" .. type(result))\n", f.name,
                               check.expected);
            if (const auto range = lua_range_check("result", ret, enums, LuaValueRole::Result)) {
                out += fmt::format("        elseif out_ptr ~= 0 and ({}) then\n", range->refused);
                out += fmt::format("            error(\"quillmar: result of `{}` must be {}, got \" .. tostring(result))\n",
                                   f.name, range->expected);
                if (const auto adjust = lua_range_adjust("result", ret, enums, LuaValueRole::Result)) {
                    out += fmt::format("        elseif out_ptr ~= 0 and {} then\n", adjust->when);
                    out += fmt::format("            {}\n", adjust->statement);
                }
            }
            out += "        end\n";
            write_lua_out_scalar_store(out, c_type);
        }
    }
    out += "    end\n";
}

void write_block(std::string& out, const GuestBlock& b, const std::vector<IrEnum>& enums,
                 const std::vector<IrTypeDef>& types) {
    const IrContract& k = *b.contract;
    out += fmt::format("-- Guest contract: {} ({}@{})\n", comment_text(b.plugin->name), k.name, k.version.major);
    for (const IrFunction& f : k.functions) {
        out += fmt::format("--   {}({}) -> {}\n", f.name, typed_params(f.params),
                           f.ret ? lua_c_type(*f.ret) : std::string("()"));
    }
    for (const IrFunction& f : k.functions) {
        if (!lua_takes_record(f, enums)) continue;
        out += lua_record_copy_note("--   ");
        break;
    }
    if (b.declares_factory) {
        out += fmt::format("local {} = nil\n", b.factory_local);
        out += fmt::format("function M.{}(factory)\n", fmt::format("set_{}_factory", b.lower));
        out += fmt::format("    {} = factory\n", b.factory_local);
        out += "end\n";
    }
    out += fmt::format("function M.{}(registrations)\n", b.register_fn);
    out += "    local functions = {}\n";
    for (std::size_t position = 0; position < k.functions.size(); ++position) {
        write_handler(out, k, position, k.functions[position], enums, types);
    }
    out += fmt::format("    registrations[\"{}\"] = {{\n", k.name);
    out += fmt::format("        contract_version = {},\n", k.version.major);
    out += fmt::format("        plugin_name = \"{}\",\n", lua_string_body(b.plugin->name));
    out += fmt::format("        factory = {},\n", b.factory_local);
    out += "        functions = functions,\n"
           "    }\n"
           "end\n\n";
}

}  // namespace

std::string lua_typed_param_step(const IrParam& p) { return fmt::format("{}: {}", p.name, lua_c_type(p.ty)); }

std::string lua_args_pack_field_step(const IrParam& p, const std::vector<IrEnum>& enums) {
    if (const IrEnum* e = find_enum(p.ty, enums)) return lua_enum_number(fmt::format("args_pack[0].{}", p.name), *e);
    return lua_owned_value(fmt::format("args_pack[0].{}", p.name), p.ty, enums);
}

void write_lua_out_ref_store(std::string& out, std::string_view c_type, std::string_view checks) {
    out += "        if out_ptr ~= 0 and result ~= nil then\n";
    out += fmt::format("            local out_ref = ffi.cast(\"{}*\", ffi.cast(\"uintptr_t\", out_ptr))\n", c_type);
    out += "            out_ref[0] = result\n";
    out += checks;
    out += "        end\n"
           "        if out_ptr ~= 0 and result == nil then\n";
    out += fmt::format("            error(\"quillmar: implementation returned nil for a {}-returning function\")\n", c_type);
    out += "        end\n";
}

void write_lua_out_scalar_store(std::string& out, std::string_view c_type) {
    out += "        if out_ptr ~= 0 then\n";
    out += fmt::format("            local out_scalar = ffi.cast(\"{}*\", ffi.cast(\"uintptr_t\", out_ptr))\n", c_type);
    out += "            out_scalar[0] = result\n"
           "        end\n";
}

std::string lua_implements_major_step(std::string_view implements) {
    const std::size_t at = implements.find('@');
    if (at == std::string_view::npos) return std::string(implements);
    const std::size_t dot = implements.find('.', at + 1);
    if (dot == std::string_view::npos) return std::string(implements);
    return fmt::format("{}@{}", implements.substr(0, at), implements.substr(at + 1, dot - at - 1));
}

std::string write_lua_guest_contracts(const Ir& ir) {
    std::string out(lua_guest_file_header);
    out += "local ffi = require(\"ffi\")\n"
           "local quillmar_guest = require(\"quillmar_guest\")\n\n"
           "local M = {}\n\n";
    const std::vector<GuestBlock> blocks = guest_blocks(ir);
    const bool copies_views = std::ranges::any_of(blocks, [&](const GuestBlock& b) {
        return std::ranges::any_of(b.contract->functions, [&](const IrFunction& f) {
            return f.ret && !f.ret->is(SpecialType::StringView) && find_enum(*f.ret, ir.enums) == nullptr &&
                   holds_view(*f.ret, ir.types);
        });
    });
    if (copies_views) out += own_view_helper;
    for (const GuestBlock& b : blocks) write_block(out, b, ir.enums, ir.types);

    out += R"lua(
-- Registration entry point called by the LuaLoader.
-- Returns (registrations, abi_error): the per-contract handler table the
-- loader consumes, plus the canonical AbiError ({ code, message }). Nothing is
-- deposited into any global/module namespace (Rule 12) — the loader reads BOTH
-- return values. The host pointer threads to each author factory; no host
-- pointer or handler table is stored in this module.
function quillmar_init(host_ptr, ctx_ptr)
    if host_ptr == nil or ctx_ptr == nil then
        return {}, { code = quillmar_guest.AbiErrorCode.Generic, message = "null host or ctx pointer in quillmar_init" }
    end
    local registrations = {}
)lua";
    for (const GuestBlock& b : blocks) {
        out += fmt::format("    if {} == nil then\n", b.factory_local);
        out += fmt::format(
            "        return {{}}, {{ code = quillmar_guest.AbiErrorCode.Generic, message = \"set_{}_factory(...) was "
            "not called at import time\" }}\n",
            b.lower);
        out += "    end\n";
        out += fmt::format("    M.{}(registrations)\n", b.register_fn);
    }
    out += "    return registrations, { code = quillmar_guest.AbiErrorCode.Ok }\n"
           "end\n\n";
    out += "return M\n";
    return out;
}

GenerateResult lua_generate_guest(const Ir& schema, std::vector<GeneratedFile>& out) {
    const Ir ir = lua_escape_record_names(schema);
    out.push_back(GeneratedFile{"guest/types.lua", write_lua_types_file(ir, lua_guest_file_header), false});
    out.push_back(GeneratedFile{"guest/contracts.lua", write_lua_guest_contracts(ir), false});
    if (ir.bundle) out.push_back(GeneratedFile{"manifest.toml", render_manifest(ir, ir.bundle->loader), true});
    if (!ir.host_contracts.empty()) {
        out.push_back(GeneratedFile{"guest/host_contracts.lua", write_lua_guest_host_callers(ir), false});
    }
    const std::vector<const IrContract*> peers = peer_contracts(ir);
    if (!peers.empty()) out.push_back(GeneratedFile{"guest/peer_callers.lua", write_lua_peer_callers(ir, peers), false});
    return {};
}

}  // namespace quill
