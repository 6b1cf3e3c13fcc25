// The types module shared by the Deno host and the QuickJS guest: enums as
// frozen objects with a union type, records as read-only interfaces, and one
// function type per plug-in contract function.
#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "ir/naming.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

bool starts_run(char32_t c) { return c == U'_' || unicode::is_alphabetic(c); }
bool continues_run(char32_t c) { return c == U'_' || unicode::is_alphanumeric(c); }

const IrEnumVariant* find_variant(const IrEnum& e, std::string_view name) {
    for (const IrEnumVariant& v : e.variants) {
        if (v.name == name) return &v;
    }
    return nullptr;
}

}  // namespace

std::string js_substitute_variant_refs(const IrEnum& e, std::string_view value) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        const unicode::DecodedChar c = unicode::decode_char(value, i);
        if (c.code_point >= U'0' && c.code_point <= U'9') {
            // A number literal is one token: letters inside it (0x1F, 1e3)
            // never name a variant. A decimal with leading zeros is an
            // error in strict TypeScript, so they are dropped (007 is 7).
            std::size_t end = i;
            bool decimal = true;
            while (end < value.size() && (std::isalnum(static_cast<unsigned char>(value[end])) != 0 || value[end] == '_' ||
                                          value[end] == '.')) {
                decimal = decimal && std::isdigit(static_cast<unsigned char>(value[end])) != 0;
                ++end;
            }
            std::string_view number = value.substr(i, end - i);
            if (decimal) {
                while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
            }
            out.append(number);
            i = end;
            continue;
        }
        if (!starts_run(c.code_point)) {
            out.append(value.substr(i, c.length));
            i += c.length;
            continue;
        }
        std::size_t end = i + c.length;
        while (end < value.size()) {
            const unicode::DecodedChar next = unicode::decode_char(value, end);
            if (!continues_run(next.code_point)) break;
            end += next.length;
        }
        const std::string_view run = value.substr(i, end - i);
        if (const IrEnumVariant* v = find_variant(e, run)) {
            out += "(";
            out += v->value;
            out += ")";
        } else {
            out.append(run);
        }
        i = end;
    }
    return out;
}

std::string write_js_types_file(const Ir& ir) {
    std::string out(js_quickjs_header);

    for (const IrEnum& e : ir.enums) {
        out += e.bitflag ? fmt::format("/** @bitflag Enum {} */\n", e.name) : fmt::format("/** Enum {} */\n", e.name);
        out += fmt::format("export const {} = Object.freeze({{\n", e.name);
        for (const IrEnumVariant& v : e.variants) {
            out += fmt::format("    {}: {},\n", v.name, js_substitute_variant_refs(e, v.value));
        }
        out += "} as const);\n";
        out += fmt::format("export type {} = typeof {}[keyof typeof {}];\n\n", e.name, e.name, e.name);
    }

    for (const IrTypeDef& def : ir.types) {
        out += fmt::format("export interface {} {{\n", def.name);
        for (const IrField& field : def.fields) {
            out += fmt::format("    readonly {}: {};\n", field.name, ts_type_name(field.ty));
        }
        out += "}\n\n";
    }

    // A function type named like a declared type or an earlier function
    // type (contracts a.b and a with functions c and b_c) takes the "_"
    // escape instead of declaring the name twice.
    std::vector<std::string> taken;
    for (const IrEnum& e : ir.enums) taken.push_back(e.name);
    for (const IrTypeDef& def : ir.types) taken.push_back(def.name);
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string prefix = replace_char_underscore(c.name, '.');
        for (const IrFunction& f : c.functions) {
            taken.push_back(js_unique_name(fmt::format("{}_{}", prefix, f.name), taken));
            const std::vector<std::string> names = js_param_names(f.params, {});
            std::vector<std::string> params;
            for (std::size_t i = 0; i < f.params.size(); ++i) {
                params.push_back(fmt::format("{}: {}", names[i], ts_type_name(f.params[i].ty)));
            }
            out += fmt::format("export type {} = ({}) => {};\n", taken.back(), js_join(params, ", "),
                               f.ret ? ts_type_name(*f.ret) : std::string("void"));
        }
    }
    return out;
}

}  // namespace quill
