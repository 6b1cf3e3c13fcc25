// The types module shared by the Deno host and the QuickJS guest: enums as
// frozen objects with a union type, records as read-only interfaces, and one
// function type per plug-in contract function.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "ir/enum_value.hpp"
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

// Copies the number literal that starts at `i` and returns where it ends. A
// number literal is one token: letters inside it (0x1F, 1e3) never name a
// variant. A decimal with leading zeros is an error in strict TypeScript, so
// they are dropped (007 is 7).
std::size_t copy_number(std::string& out, std::string_view value, std::size_t i) {
    std::size_t end = i;
    bool decimal = true;
    while (end < value.size() &&
           (std::isalnum(static_cast<unsigned char>(value[end])) != 0 || value[end] == '_' || value[end] == '.')) {
        decimal = decimal && std::isdigit(static_cast<unsigned char>(value[end])) != 0;
        ++end;
    }
    std::string_view number = value.substr(i, end - i);
    if (decimal) {
        while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
    }
    out.append(number);
    return end;
}

// A referenced variant's value as written, its numbers as copy_number
// writes them.
std::string normalized_numbers(std::string_view value) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        const unicode::DecodedChar c = unicode::decode_char(value, i);
        if (c.code_point >= U'0' && c.code_point <= U'9') {
            i = copy_number(out, value, i);
            continue;
        }
        if (starts_run(c.code_point)) {
            // A name's digits belong to the name.
            std::size_t end = i + c.length;
            while (end < value.size()) {
                const unicode::DecodedChar next = unicode::decode_char(value, end);
                if (!continues_run(next.code_point)) break;
                end += next.length;
            }
            out.append(value.substr(i, end - i));
            i = end;
            continue;
        }
        out.append(value.substr(i, c.length));
        i += c.length;
    }
    return out;
}

// Enum values are C-style expressions (numbers, references to sibling
// variants, "~", "<<", "|", parentheses) over the enum's unsigned width,
// while JavaScript evaluates "~", "<<" and "|" on signed 32-bit integers:
// ~0 is -1 there and 1 << 40 is 256. A value is evaluated both ways; where
// the two differ, the exact value is written as a decimal number instead.
struct EnumValue {
    std::uint64_t exact = 0;
    double js = 0;
};

std::int32_t to_int32(double d) {
    const double m = std::fmod(std::trunc(d), 4294967296.0);
    const double u = m < 0 ? m + 4294967296.0 : m;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
}

class EnumValueEvaluator {
public:
    EnumValueEvaluator(const IrEnum& e, std::string_view text, int depth) : e_(e), text_(text), depth_(depth) {}

    std::optional<EnumValue> run() {
        auto v = parse_or();
        skip_blanks();
        if (!v || pos_ != text_.size()) return std::nullopt;
        return v;
    }

private:
    void skip_blanks() {
        while (pos_ < text_.size()) {
            const unicode::DecodedChar c = unicode::decode_char(text_, pos_);
            if (!unicode::is_white_space(c.code_point)) break;
            pos_ += c.length;
        }
    }
    bool eat(std::string_view op) {
        skip_blanks();
        if (text_.substr(pos_, op.size()) != op) return false;
        pos_ += op.size();
        return true;
    }
    std::optional<EnumValue> parse_or() {
        auto left = parse_shift();
        while (left && eat("|")) {
            auto right = parse_shift();
            if (!right) return std::nullopt;
            left = EnumValue{left->exact | right->exact, static_cast<double>(to_int32(left->js) | to_int32(right->js))};
        }
        return left;
    }
    std::optional<EnumValue> parse_shift() {
        auto left = parse_unary();
        while (left && eat("<<")) {
            auto right = parse_unary();
            if (!right) return std::nullopt;
            const std::uint64_t exact = right->exact >= 64 ? 0 : left->exact << right->exact;
            const std::uint32_t count = static_cast<std::uint32_t>(to_int32(right->js)) & 31U;
            const auto shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(to_int32(left->js)) << count);
            left = EnumValue{exact, static_cast<double>(shifted)};
        }
        return left;
    }
    std::optional<EnumValue> parse_unary() {
        // Deep nesting is left unevaluated rather than risk the stack.
        if (++nesting_ > 200) return std::nullopt;
        auto v = parse_primary();
        --nesting_;
        return v;
    }
    std::optional<EnumValue> parse_primary() {
        if (eat("~")) {
            auto v = parse_unary();
            if (!v) return std::nullopt;
            return EnumValue{~v->exact, static_cast<double>(~to_int32(v->js))};
        }
        if (eat("(")) {
            auto v = parse_or();
            if (!v || !eat(")")) return std::nullopt;
            return v;
        }
        skip_blanks();
        if (pos_ >= text_.size()) return std::nullopt;
        const unicode::DecodedChar c = unicode::decode_char(text_, pos_);
        if (c.code_point >= U'0' && c.code_point <= U'9') return parse_number();
        if (!starts_run(c.code_point)) return std::nullopt;
        std::size_t end = pos_ + c.length;
        while (end < text_.size()) {
            const unicode::DecodedChar next = unicode::decode_char(text_, end);
            if (!continues_run(next.code_point)) break;
            end += next.length;
        }
        const IrEnumVariant* v = find_variant(e_, text_.substr(pos_, end - pos_));
        pos_ = end;
        if (v == nullptr || depth_ > 16) return std::nullopt;
        return EnumValueEvaluator(e_, v->value, depth_ + 1).run();
    }
    std::optional<EnumValue> parse_number() {
        unsigned base = 10;
        if (text_.substr(pos_, 2) == "0x" || text_.substr(pos_, 2) == "0X") base = 16;
        if (text_.substr(pos_, 2) == "0b" || text_.substr(pos_, 2) == "0B") base = 2;
        if (base != 10) pos_ += 2;
        std::uint64_t exact = 0;
        double js = 0;
        std::size_t digits = 0;
        while (pos_ < text_.size()) {
            const char ch = text_[pos_];
            unsigned d = 99;
            if (ch >= '0' && ch <= '9') d = static_cast<unsigned>(ch - '0');
            if (ch >= 'a' && ch <= 'f') d = static_cast<unsigned>(ch - 'a' + 10);
            if (ch >= 'A' && ch <= 'F') d = static_cast<unsigned>(ch - 'A' + 10);
            if (d >= base) break;
            if (exact > (UINT64_MAX - d) / base) return std::nullopt;
            exact = exact * base + d;
            js = js * base + d;
            ++digits;
            ++pos_;
        }
        if (digits == 0) return std::nullopt;
        return EnumValue{exact, js};
    }

    const IrEnum& e_;
    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_;
    int nesting_ = 0;
};

}  // namespace

std::string js_substitute_variant_refs(const IrEnum& e, std::string_view value) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        const unicode::DecodedChar c = unicode::decode_char(value, i);
        if (c.code_point >= U'0' && c.code_point <= U'9') {
            i = copy_number(out, value, i);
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
            out += normalized_numbers(v->value);
            out += ")";
        } else {
            out.append(run);
        }
        i = end;
    }
    return out;
}

std::string js_enum_value_text(const IrEnum& e, const IrEnumVariant& v) {
    if (js_enum_is_bigint(e)) {
        if (const auto exact = enum_variant_value(e, v.value)) return fmt::format("{}n", *exact);
        return fmt::format("BigInt({})", js_substitute_variant_refs(e, v.value));
    }
    const auto value = EnumValueEvaluator(e, v.value, 0).run();
    if (value) {
        const std::uint64_t bits = repr_size(e.repr) * 8;
        const std::uint64_t exact = bits >= 64 ? value->exact : value->exact & ((std::uint64_t{1} << bits) - 1);
        if (static_cast<double>(exact) != value->js) return fmt::format("{}", exact);
    }
    return js_substitute_variant_refs(e, v.value);
}

namespace {

// The lint rules that a types module cannot keep, as a file-level ignore
// after the header: a record without fields is an empty interface, and an
// enum whose schema name is a restricted global (`undefined`) declares a
// constant of that name; both are the schema's own.
void write_types_lint_ignores(std::string& out, const Ir& ir) {
    bool empty_record = false;
    for (const IrTypeDef& def : ir.types) empty_record = empty_record || def.fields.empty();
    bool restricted = false;
    for (const IrEnum& e : ir.enums) {
        for (std::string_view name : {"undefined", "NaN", "Infinity", "eval", "arguments"}) {
            restricted = restricted || e.name == name;
        }
    }
    // Deno reads one such line per file.
    if (!empty_record && !restricted) return;
    out += "// deno-lint-ignore-file";
    if (empty_record) out += " no-empty-interface";
    if (restricted) out += " no-shadow-restricted-names";
    out += "\n\n";
}

// The enums: frozen objects with a type of the same name. `deno_view` gives
// a bit set the type of any combination of its flags (number, or bigint),
// which is what the Deno host sends and receives; the guest keeps the union
// of the declared values.
// An enum named Object would hide the global whose freeze the module calls;
// the module then reaches it through globalThis. An enum named globalThis
// would then hide that way in turn: its value and type are declared under an
// escaped name and exported under its own (an exported declaration of the
// name, a type too, would be found in the module's scope).
struct EnumEscapes {
    bool object_hidden = false;
    std::string global_local;

    bool renames(const IrEnum& e) const { return object_hidden && e.name == "globalThis"; }
    // A field's or parameter's type that is that enum, under its local name.
    bool renames(const TypeRef& ty, const Ir& ir) const {
        return object_hidden && ty.is_named() && ty.name() == "globalThis" && find_enum(ty, ir.enums) != nullptr;
    }
};

EnumEscapes enum_escapes(const Ir& ir) {
    EnumEscapes esc;
    for (const IrEnum& e : ir.enums) esc.object_hidden = esc.object_hidden || e.name == "Object";
    std::vector<std::string> declared;
    for (const IrEnum& e : ir.enums) declared.push_back(e.name);
    for (const IrTypeDef& def : ir.types) declared.push_back(def.name);
    esc.global_local = js_unique_name("globalThis_", declared);
    return esc;
}

// The enums: frozen objects with a type of the same name. `deno_view` gives
// a bit set the type of any combination of its flags (number, or bigint),
// which is what the Deno host sends and receives; the guest keeps the union
// of the declared values.
void write_enums(std::string& out, const Ir& ir, bool deno_view) {
    const EnumEscapes esc = enum_escapes(ir);
    const std::string_view freeze = esc.object_hidden ? "globalThis.Object.freeze" : "Object.freeze";
    for (const IrEnum& e : ir.enums) {
        const bool renamed = esc.renames(e);
        const std::string local = renamed ? esc.global_local : e.name;
        out += e.bitflag ? fmt::format("/** @bitflag Enum {} */\n", e.name) : fmt::format("/** Enum {} */\n", e.name);
        out += fmt::format("{} {} = {}({{\n", renamed ? "const" : "export const", local, freeze);
        for (const IrEnumVariant& v : e.variants) {
            out += fmt::format("    {}: {},\n", js_object_key(v.name), js_enum_value_text(e, v));
        }
        out += "} as const);\n";
        const std::string type = renamed ? "type " + local : "export type " + ts_type_ident(e.name);
        if (deno_view && e.bitflag && !e.variants.empty()) {
            out += fmt::format("/** Any combination of the flags of {}. */\n", e.name);
            out += fmt::format("{} = {};\n", type, js_enum_is_bigint(e) ? "bigint" : "number");
        } else {
            // An enum without variants has no member type to name; its values
            // still cross the boundary as numbers, so the type is number rather
            // than never.
            out += e.variants.empty()
                       ? fmt::format("{} = number;\n", type)
                       : fmt::format("{} = typeof {}[keyof typeof {}];\n", type, local, local);
        }
        if (renamed) out += fmt::format("export {{ {} as {} }};\n", local, e.name);
        out += "\n";
    }
}

// The record interfaces and one function type per plug-in contract function
// (the signature of its caller method, or of the implementation's method),
// each type written by `type_text`, results by `result_text`.
template <typename TypeText, typename ResultText>
void write_records_and_function_types(std::string& out, const Ir& ir, const TypeText& type_text,
                                      const ResultText& result_text) {
    for (const IrTypeDef& def : ir.types) {
        out += fmt::format("export interface {} {{\n", ts_type_ident(def.name));
        for (const IrField& field : def.fields) {
            out += fmt::format("    readonly {}: {};\n", field.name, type_text(field.ty));
        }
        out += "}\n\n";
    }

    // A function type named like a declared type or an earlier function
    // type (contracts a.b and a with functions c and b_c) takes the "_"
    // escape instead of declaring the name twice.
    // A set, since a large interface declares tens of thousands of these.
    std::unordered_set<std::string> taken;
    for (const IrEnum& e : ir.enums) taken.insert(ts_type_ident(e.name));
    for (const IrTypeDef& def : ir.types) taken.insert(ts_type_ident(def.name));
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string prefix = replace_char_underscore(c.name, '.');
        for (const IrFunction& f : c.functions) {
            std::string name = fmt::format("{}_{}", prefix, f.name);
            while (taken.contains(name)) name += '_';
            taken.insert(name);
            const std::vector<std::string> names = js_param_names(f.params, {});
            std::vector<std::string> params;
            for (std::size_t i = 0; i < f.params.size(); ++i) {
                params.push_back(fmt::format("{}: {}", names[i], type_text(f.params[i].ty)));
            }
            out += fmt::format("export type {} = ({}) => {};\n", name, js_join(params, ", "),
                               f.ret ? result_text(*f.ret) : std::string("void"));
        }
    }
    // With nothing to export the file would be a script, and the guest's
    // `import type { } from './types'` would fail to type-check; an empty
    // export keeps it a module.
    if (taken.empty()) out += "export {};\n";
}

// A type as the Deno types module writes it: named types by their name, as
// the guest's module does, whether or not they lay out (the callers report
// what they cannot lay out).
std::string deno_type_text(const TypeRef& ty, const JsLayoutIndex& index) {
    if (ty.is_named()) return ts_type_ident(ty.name());
    return deno_ts_type(ty, index, "").value_or(ts_type_name(ty));
}

// How a types module names the global Uint8Array: a record or enum of that
// name hides it in the module, where it is reached through globalThis (which
// no declaration of the module can hide as a namespace).
std::string bytes_type_text(const Ir& ir) {
    bool hidden = false;
    for (const IrEnum& e : ir.enums) hidden = hidden || e.name == "Uint8Array";
    for (const IrTypeDef& def : ir.types) hidden = hidden || def.name == "Uint8Array";
    return hidden ? "globalThis.Uint8Array" : "Uint8Array";
}

}  // namespace

std::string write_js_types_file(const Ir& ir) {
    std::string out(js_quickjs_header);
    write_types_lint_ignores(out, ir);
    write_enums(out, ir, false);
    const EnumEscapes esc = enum_escapes(ir);
    const JsLayoutIndex index(ir);
    const std::string bytes = bytes_type_text(ir);
    auto type_text = [&](const TypeRef& ty) { return esc.renames(ty, ir) ? esc.global_local : ts_type_name(ty); };
    // A function type is the implementation's method, as the factory setter
    // of the contracts module takes it: a string or bytes result is returned
    // as a plain value.
    write_records_and_function_types(out, ir, type_text, [&](const TypeRef& ty) {
        return js_impl_result_type(ty, index, type_text, bytes);
    });
    return out;
}

std::string write_js_deno_types_file(const Ir& ir, const JsLayoutIndex& index) {
    std::string out(js_quickjs_header);
    write_types_lint_ignores(out, ir);
    out += "// The values as the Deno host sends and receives them: strings as string,\n"
           "// bytes as Uint8Array, 64-bit integers and pointers as bigint. The callers\n"
           "// check each argument, and the interface factories each result of a host\n"
           "// implementation, against its type and range.\n\n";
    write_enums(out, ir, true);
    const EnumEscapes esc = enum_escapes(ir);
    const std::string bytes = bytes_type_text(ir);
    auto type_text = [&](const TypeRef& ty) {
        if (ty.is(SpecialType::Buffer)) return bytes;
        return esc.renames(ty, ir) ? esc.global_local : deno_type_text(ty, index);
    };
    write_records_and_function_types(out, ir, type_text, type_text);
    return out;
}

}  // namespace quill
