// types.lua: the record types and plug-in argument structs declared to the
// FFI, the enums as Lua tables, and a metatable per record type. The host
// and guest sides store the same text.
#include <fmt/format.h>

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "generators/lua/lua_generator.hpp"
#include "ir/naming.hpp"
#include "ir/record_order.hpp"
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

}  // namespace

std::vector<std::string> lua_param_fields(const std::vector<IrParam>& params) {
    std::vector<std::string_view> names;
    names.reserve(params.size());
    for (const IrParam& p : params) names.push_back(p.name);
    return lua_c_field_names(names);
}

void write_lua_args_typedef(std::string& out, std::string_view prefix, const IrFunction& f,
                            const std::vector<IrEnum>& enums) {
    out += "    typedef struct {\n";
    const std::vector<std::string> fields = lua_param_fields(f.params);
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        out += fmt::format("        {} {};\n", lua_cdef_type(f.params[i].ty, enums), fields[i]);
    }
    out += fmt::format("    }} {};\n", args_struct_name(prefix, f.name));
}

namespace {

// One name token of a value text: [begin, end), or none. A token that starts
// with a digit is a number (0x1F, 12) and never a name.
struct Token {
    std::size_t begin = 0, end = 0;
    bool name = false;
};

Token next_token(std::string_view value, std::size_t i) {
    const unicode::DecodedChar first = unicode::decode_char(value, i);
    const bool number = first.code_point >= U'0' && first.code_point <= U'9';
    if (!number && !starts_name(first.code_point)) return Token{i, i + first.length, false};
    std::size_t end = i + first.length;
    while (end < value.size()) {
        const unicode::DecodedChar next = unicode::decode_char(value, end);
        if (!continues_name(next.code_point)) break;
        end += next.length;
    }
    return Token{i, end, !number};
}

bool has_name_token(std::string_view value) {
    for (std::size_t i = 0; i < value.size();) {
        const Token t = next_token(value, i);
        if (t.name) return true;
        i = t.end;
    }
    return false;
}

// The variant values of one enum with references to sibling variants
// resolved. A referenced value that is itself plain is put in as written, in
// parentheses; one that names variants again is put in as its number, so
// that no name is left over and the text does not grow with every level.
class EnumValues {
public:
    explicit EnumValues(const IrEnum& e) : e_(e), text_(e.variants.size()), state_(e.variants.size(), 0) {}

    const std::string& substituted(std::size_t i) {
        if (state_[i] == 2) return text_[i];
        state_[i] = 1;
        const std::string_view value = e_.variants[i].value;
        std::string out;
        for (std::size_t pos = 0; pos < value.size();) {
            const Token t = next_token(value, pos);
            const std::string_view token = value.substr(t.begin, t.end - t.begin);
            pos = t.end;
            const std::size_t target = t.name ? find(token) : e_.variants.size();
            if (target == e_.variants.size()) {
                out.append(token);
                continue;
            }
            const std::string& target_value = e_.variants[target].value;
            if (!has_name_token(target_value)) {
                out += "(" + target_value + ")";
            } else if (state_[target] == 1) {
                out.append(token);  // a cycle: no value to put in
            } else if (const auto exact = lua_value_exact(substituted(target))) {
                out += fmt::format("({})", *exact & mask());
            } else {
                out.append(token);
            }
        }
        text_[i] = std::move(out);
        state_[i] = 2;
        return text_[i];
    }

private:
    std::size_t find(std::string_view name) const {
        for (std::size_t i = 0; i < e_.variants.size(); ++i) {
            if (e_.variants[i].name == name) return i;
        }
        return e_.variants.size();
    }
    std::uint64_t mask() const {
        switch (e_.repr) {
            case EnumRepr::U8: return 0xff;
            case EnumRepr::U16: return 0xffff;
            case EnumRepr::U32: return 0xffffffff;
            case EnumRepr::U64: return UINT64_MAX;
        }
        return UINT64_MAX;
    }

    const IrEnum& e_;
    std::vector<std::string> text_;
    std::vector<int> state_;  // 0 not yet, 1 in progress, 2 done
};

}  // namespace

std::string lua_substitute_variant_refs(const IrEnum& e, std::string_view value) {
    for (std::size_t i = 0; i < e.variants.size(); ++i) {
        if (e.variants[i].value == value) return EnumValues(e).substituted(i);
    }
    IrEnum with_value = e;
    with_value.variants.push_back(IrEnumVariant{"", std::string(value)});
    return EnumValues(with_value).substituted(with_value.variants.size() - 1);
}

std::string write_lua_types_file(const Ir& ir, std::string_view header) {
    std::string out(header);
    if (needs_bit_module(ir)) out += "local bit = require(\"bit\")\n";
    out += "local ffi = require(\"ffi\")\n\n";
    out += lua_cdef_guarded;
    out += "cdef_guarded([[\n";
    for (const IrTypeDef* record : records_in_declaration_order(ir.types)) {
        const IrTypeDef& t = *record;
        out += "    typedef struct {\n";
        std::vector<std::string_view> names;
        for (const IrField& f : t.fields) names.push_back(f.name);
        const std::vector<std::string> fields = lua_c_field_names(names);
        for (std::size_t i = 0; i < t.fields.size(); ++i) {
            out += fmt::format("        {} {};\n", lua_cdef_type(t.fields[i].ty, ir.enums), fields[i]);
        }
        out += fmt::format("    }} {};\n", lua_record_c_name(t.name));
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
        out += fmt::format("local {} = {{\n", lua_enum_local(e.name));
        EnumValues values(e);
        for (std::size_t i = 0; i < e.variants.size(); ++i) {
            out += fmt::format("    {} = {},\n", e.variants[i].name, lua_enum_value_text(values.substituted(i), e.repr));
        }
        out += "}\n";
        out += "\n";
    }
    // A state may load these declarations twice (the host and the guest
    // side, or two schemas that share a record): the metatable set first
    // stays, and LuaJIT refuses to replace it.
    for (const IrTypeDef& t : ir.types) out += fmt::format("pcall(ffi.metatype, \"{}\", {{}})\n", lua_record_c_name(t.name));
    // The module's value: the enum tables and the record types by name.
    out += "\nreturn {\n";
    for (const IrEnum& e : ir.enums) out += fmt::format("    {} = {},\n", e.name, lua_enum_local(e.name));
    for (const IrTypeDef& t : ir.types) out += fmt::format("    {} = ffi.typeof(\"{}\"),\n", t.name, lua_record_c_name(t.name));
    out += "}\n";
    return out;
}

}  // namespace quill
