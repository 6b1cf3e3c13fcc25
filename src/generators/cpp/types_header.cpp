// The one types header that the host and guest sides share: contract ids,
// scoped enums and plain record structs in `quillmar_generated`.
#include <fmt/format.h>

#include "generators/cpp/cpp_generator.hpp"
#include "ir/naming.hpp"
#include "ir/scalars.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

bool starts_name(char32_t c) { return c == U'_' || unicode::is_alphabetic(c); }
bool continues_name(char32_t c) { return c == U'_' || unicode::is_alphanumeric(c); }

bool is_variant_of(const IrEnum& e, std::string_view name) {
    for (const IrEnumVariant& v : e.variants) {
        if (v.name == name) return true;
    }
    return false;
}

// The type of a record field: bare names stay bare, since the record lives in
// the same namespace as every declared type.
std::string cpp_record_field_type(const TypeRef& ty) {
    if (ty.is_named()) return ty.name();
    return cpp_abi_type(ty);
}

void write_enum(std::string& out, const IrEnum& e) {
    const std::string_view repr = c_repr_name(e.repr);
    out += fmt::format("/// Enum `{}` (repr: {})\n", e.name, repr);
    out += fmt::format("enum class {} : {} {{\n", e.name, repr);
    for (const IrEnumVariant& v : e.variants) out += fmt::format("    {} = {},\n", v.name, cpp_enum_value(e, v.value));
    out += "};\n";
    if (e.bitflag) {
        out += fmt::format(
            "inline {0} operator|({0}  a, {0} b) {{ return static_cast<{0}>(static_cast<{1}>(a) | static_cast<{1}>(b)); }}\n",
            e.name, repr);
        out += fmt::format(
            "inline {0} operator&({0} a, {0} b) {{ return static_cast<{0}>(static_cast<{1}>(a) & static_cast<{1}>(b)); }}\n",
            e.name, repr);
        out += fmt::format("inline {0} operator~({0} a) {{ return static_cast<{0}>(~static_cast<{1}>(a)); }}\n", e.name,
                           repr);
    }
    out += "\n";
}

}  // namespace

// Rewrites references to sibling variants so that they compile inside a
// scoped enum: each becomes a cast of the qualified enumerator.
std::string cpp_enum_value(const IrEnum& e, std::string_view value) {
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
        if (is_variant_of(e, name)) {
            out += fmt::format("static_cast<{}>({}::{})", c_repr_name(e.repr), e.name, name);
        } else {
            out.append(name);
        }
        i = end;
    }
    return out;
}

std::string write_cpp_types_header(const Ir& ir) {
    std::string out(cpp_api_header);
    out += "#include <cstdint>\n#include \"quillmar/abi.hpp\"\n\nnamespace quillmar_generated {\n\n";
    for (const IrContract& c : ir.plugin_contracts) {
        out += fmt::format("constexpr uint64_t {}_CONTRACT_ID = 0x{:016x};\n", replace_dot_dash_underscore(to_upper(c.name)),
                           c.id);
    }
    out += "\n";
    for (const IrEnum& e : ir.enums) write_enum(out, e);
    for (const IrTypeDef& t : ir.types) {
        out += fmt::format("/// User-defined type `{}`\n", t.name);
        out += "struct " + t.name + " {\n";
        for (const IrField& f : t.fields) out += fmt::format("    {} {};\n", cpp_record_field_type(f.ty), f.name);
        out += "};\n\n";
    }
    out += "}  // namespace quillmar_generated\n";
    return out;
}

}  // namespace quill
