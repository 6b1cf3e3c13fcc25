// types.lua: the record types and plug-in argument structs declared to the
// FFI, the enums as Lua tables, and a metatable per record type. The host
// and guest sides store the same text.
#include <fmt/format.h>

#include <unordered_map>
#include <utility>

#include "generators/lua/lua_generator.hpp"
#include "ir/naming.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

bool starts_name(char32_t c) { return c == U'_' || unicode::is_alphabetic(c); }
bool continues_name(char32_t c) { return c == U'_' || unicode::is_alphanumeric(c); }

bool needs_bit_module(const Ir& ir) {
    for (const IrEnum& e : ir.enums) {
        for (const IrEnumVariant& v : e.variants) {
            if (v.value.find("<<") != std::string::npos || v.value.find_first_of("|~") != std::string::npos) return true;
        }
    }
    return false;
}

// The order in which the record types are declared. A C struct can only
// embed a struct declared before it, so a record is declared after the
// records its fields hold by value; records that need no such reordering keep
// their file order.
std::vector<std::size_t> record_declaration_order(const Ir& ir) {
    std::unordered_map<std::string_view, std::size_t> first_record;
    for (std::size_t i = 0; i < ir.types.size(); ++i) first_record.try_emplace(ir.types[i].name, i);

    std::vector<std::size_t> order;
    order.reserve(ir.types.size());
    std::vector<bool> seen(ir.types.size(), false);
    // Depth-first over the fields, with an explicit stack so that a long
    // chain of forward references cannot exhaust the call stack.
    std::vector<std::pair<std::size_t, std::size_t>> stack;  // record, next field
    for (std::size_t root = 0; root < ir.types.size(); ++root) {
        if (seen[root]) continue;
        seen[root] = true;
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            auto& [record, field] = stack.back();
            const std::vector<IrField>& fields = ir.types[record].fields;
            if (field == fields.size()) {
                order.push_back(record);
                stack.pop_back();
                continue;
            }
            const TypeRef& ty = fields[field++].ty;
            if (!ty.is_named() || find_enum(ty, ir.enums) != nullptr) continue;
            const auto dep = first_record.find(ty.name());
            if (dep == first_record.end() || seen[dep->second]) continue;
            seen[dep->second] = true;
            stack.emplace_back(dep->second, 0);
        }
    }
    return order;
}

}  // namespace

void write_lua_args_typedef(std::string& out, std::string_view prefix, const IrFunction& f,
                            const std::vector<IrEnum>& enums) {
    out += "    typedef struct {\n";
    for (const IrParam& p : f.params) out += fmt::format("        {} {};\n", lua_cdef_type(p.ty, enums), p.name);
    out += fmt::format("    }} {};\n", args_struct_name(prefix, f.name));
}

std::string lua_substitute_variant_refs(const IrEnum& e, std::string_view value) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        const unicode::DecodedChar first = unicode::decode_char(value, i);
        if (!starts_name(first.code_point)) {
            out.append(value.substr(i, first.length));
            i += first.length;
            continue;
        }
        std::size_t end = i + first.length;
        while (end < value.size()) {
            const unicode::DecodedChar next = unicode::decode_char(value, end);
            if (!continues_name(next.code_point)) break;
            end += next.length;
        }
        const std::string_view name = value.substr(i, end - i);
        const IrEnumVariant* target = nullptr;
        for (const IrEnumVariant& v : e.variants) {
            if (v.name == name) {
                target = &v;
                break;
            }
        }
        if (target != nullptr) {
            out += "(" + target->value + ")";
        } else {
            out.append(name);
        }
        i = end;
    }
    return out;
}

std::string write_lua_types_file(const Ir& ir) {
    std::string out(lua_file_header);
    if (needs_bit_module(ir)) out += "local bit = require(\"bit\")\n";
    out += "local ffi = require(\"ffi\")\n\n";
    out += lua_cdef_guarded;
    out += "cdef_guarded([[\n";
    for (std::size_t index : record_declaration_order(ir)) {
        const IrTypeDef& t = ir.types[index];
        out += "    typedef struct {\n";
        for (const IrField& f : t.fields) out += fmt::format("        {} {};\n", lua_cdef_type(f.ty, ir.enums), f.name);
        out += fmt::format("    }} {};\n", t.name);
        out += "\n";
    }
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string prefix = contract_type_name(c.name);
        for (const IrFunction& f : c.functions) {
            if (f.params.size() < 2) continue;
            write_lua_args_typedef(out, prefix, f, ir.enums);
            out += "\n";
        }
    }
    out += "]]) \n";
    for (const IrEnum& e : ir.enums) {
        out += e.bitflag ? fmt::format("--- Bitflag enum {}\n", e.name) : fmt::format("--- Enum {}\n", e.name);
        out += fmt::format("local {} = {{\n", e.name);
        for (const IrEnumVariant& v : e.variants) {
            out += fmt::format("    {} = {},\n", v.name, lua_value_expr(lua_substitute_variant_refs(e, v.value)));
        }
        out += "}\n";
        out += "\n";
    }
    for (const IrTypeDef& t : ir.types) out += fmt::format("ffi.metatype(\"{}\", {{}})\n", t.name);
    return out;
}

}  // namespace quill
