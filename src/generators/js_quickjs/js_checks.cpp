// Checks of the values that generated TypeScript is handed by its user or by
// an implementation: each value's kind and range, before anything is
// allocated or stored for it. The Deno callers and the QuickJS callers check
// their arguments, a Deno host implementation's results are checked; all of
// them take the bounds of js_int_range.
#include <functional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "generators/js_quickjs/js_generator.hpp"

namespace quill {

namespace {

// How a failed check shows the value it was given: a number as itself, every
// other kind by its type (a bigint also with its value), so that a value of
// the wrong type reads as such.
constexpr std::string_view kShown =
    "    const shown = typeof v === 'number' ? String(v) : typeof v === 'bigint' ? 'the bigint ' + String(v)\n"
    "        : v === null || v === undefined ? String(v) : typeof v === 'object' ? 'an object' : 'a ' + typeof v;\n";

struct Family {
    std::string_view prefix;      // of the helpers' names
    std::string_view params;      // after the value (and bounds): what the error names
    std::string_view args;        // the same, passed on
    std::string_view error_head;  // the error helper up to its body
    std::string_view error_tail;  // its body after `shown`
};

constexpr Family kArguments{
    "_arg", "fn: string, param: string", "fn, param",
    R"(// Every argument is checked before anything is allocated for the call: a
// JavaScript caller or a cast can hand over a value of another type, which
// would otherwise cross as other data.
function _argError(fn: string, param: string, v: unknown, expected: string): TypeError {
)",
    R"(    return new TypeError('call `' + fn + '`: argument `' + param + '` is ' + shown + ', not ' + expected);
}
)"};

constexpr Family kResults{
    "_res", "what: string", "what",
    R"(// What a host implementation returns is checked before anything of it is
// stored: a value of another type, or out of its type's range, fails the call.
function _resError(what: string, v: unknown, expected: string): TypeError {
)",
    R"(    return new TypeError(what + ': ' + shown + ' is not ' + expected);
}
)"};

const Family& family(JsCheckFamily f) { return f == JsCheckFamily::Arguments ? kArguments : kResults; }

constexpr std::string_view kU64Range = "0n, 18446744073709551615n";
constexpr std::string_view kI64Range = "-9223372036854775808n, 9223372036854775807n";

// The checks of one value and, for a record, of its fields; `suffix` is the
// path of fields below the checked argument or result.
class CheckWriter {
public:
    CheckWriter(std::string& out, const JsLayoutIndex& index, JsCheckView view, std::string_view helpers,
                const std::function<std::string(std::string_view suffix)>& names, std::string_view indent,
                std::set<std::string>& used)
        : out_(out), index_(index), view_(view), helpers_(helpers), names_(names), indent_(indent), used_(used) {}

    JsStatus write(const TypeRef& ty, const std::string& value, const std::string& suffix, bool top) {
        const bool quickjs = view_ == JsCheckView::Quickjs;
        if (ty.is_primitive()) {
            switch (ty.primitive()) {
                case Primitive::U8: case Primitive::U16: case Primitive::U32:
                case Primitive::I8: case Primitive::I16: case Primitive::I32: integer(*js_int_range(ty.primitive()), value, suffix); break;
                case Primitive::U64: quickjs ? halves(value, suffix) : line("Big", value, kU64Range, suffix); break;
                case Primitive::I64: quickjs ? halves(value, suffix) : line("Big", value, kI64Range, suffix); break;
                // A finite number past the float range would be stored as an
                // infinity; infinities and NaN are floats and pass.
                case Primitive::F32: line("F32", value, "", suffix); break;
                case Primitive::F64: line("Num", value, "", suffix); break;
                case Primitive::Bool: line("Bool", value, "", suffix); break;
            }
            return {};
        }
        if (ty.is_special()) {
            switch (ty.special()) {
                case SpecialType::StringView:
                case SpecialType::Buffer: {
                    const bool bytes = ty.is(SpecialType::Buffer);
                    // A QuickJS record holds its strings and bytes as the
                    // bridge's views; everywhere else they are plain values.
                    if (quickjs && !top) {
                        line("Obj", value, "", suffix);
                        for (std::string_view key : {"ptr_lo", "ptr_hi", "len", "cap"}) {
                            if (key == "cap" && !bytes) break;
                            integer({"0", "4294967295"}, fmt::format("{}.{}", value, key), fmt::format("{}.{}", suffix, key));
                        }
                    } else {
                        line(bytes ? "Bytes" : "Str", value, "", suffix);
                    }
                    break;
                }
                case SpecialType::Ptr: quickjs ? halves(value, suffix) : line("Big", value, kU64Range, suffix); break;
                case SpecialType::Void: break;
            }
            return {};
        }
        if (const IrEnum* e = index_.find_enum(ty)) {
            if (js_enum_is_bigint(*e)) {
                line("Big", value, kU64Range, suffix);
            } else {
                integer(js_int_range(e->repr), value, suffix);
            }
            return {};
        }
        const IrTypeDef* def = index_.find_type_def(ty);
        if (def == nullptr) {
            // The QuickJS side writes a name that resolves to nothing as a
            // number, unchecked; the Deno side cannot lay it out at all.
            if (quickjs) return {};
            return std::unexpected(js_unsupported(ty.name()));
        }
        line("Obj", value, "", suffix);
        for (const IrField& field : def->fields) {
            auto checked = write(field.ty, value + "." + field.name, suffix + "." + field.name, false);
            if (!checked) return checked;
        }
        return {};
    }

private:
    void line(std::string_view kind, std::string_view value, std::string_view bounds, std::string_view suffix) {
        const std::string helper = fmt::format("{}{}", helpers_, kind);
        used_.insert(helper);
        out_ += fmt::format("{}{}({}{}{}, {});\n", indent_, helper, value, bounds.empty() ? "" : ", ", bounds, names_(suffix));
    }
    void integer(JsIntRange r, std::string_view value, std::string_view suffix) {
        line("Int", value, fmt::format("{}, {}", r.min, r.max), suffix);
    }
    // A 64-bit value of the QuickJS side: two unsigned 32-bit halves.
    void halves(const std::string& value, const std::string& suffix) {
        line("Obj", value, "", suffix);
        integer({"0", "4294967295"}, value + ".lo", suffix + ".lo");
        integer({"0", "4294967295"}, value + ".hi", suffix + ".hi");
    }
    std::string& out_;
    const JsLayoutIndex& index_;
    JsCheckView view_;
    std::string_view helpers_;
    const std::function<std::string(std::string_view)>& names_;
    std::string_view indent_;
    std::set<std::string>& used_;
};

}  // namespace

JsStatus js_write_value_check(std::string& out, std::string_view indent, JsCheckFamily fam, JsCheckView view,
                              const TypeRef& ty, const std::string& value,
                              const std::function<std::string(std::string_view suffix)>& names,
                              const JsLayoutIndex& index, std::set<std::string>& used) {
    CheckWriter writer(out, index, view, family(fam).prefix, names, indent, used);
    return writer.write(ty, value, "", true);
}

std::string js_check_helpers(JsCheckFamily fam, const std::set<std::string>& used) {
    if (used.empty()) return "";
    const Family& f = family(fam);
    auto has = [&](std::string_view kind) { return used.contains(fmt::format("{}{}", f.prefix, kind)); };
    // Each helper after the ones it calls.
    std::string out = std::string(f.error_head) + std::string(kShown) + std::string(f.error_tail);
    auto helper = [&](std::string_view kind, std::string_view extra, std::string_view test, std::string_view expected) {
        if (!has(kind)) return;
        out += fmt::format("function {0}{1}(v: unknown{2}, {3}): void {{\n"
                           "    if ({4}) throw {0}Error({5}, v, {6});\n"
                           "}}\n",
                           f.prefix, kind, extra, f.params, test, f.args, expected);
    };
    helper("Int", ", min: number, max: number",
           "typeof v !== 'number' || !Number.isInteger(v) || v < min || v > max", "'an integer in ' + min + '..' + max");
    helper("Big", ", min: bigint, max: bigint", "typeof v !== 'bigint' || v < min || v > max", "'a bigint in ' + min + '..' + max");
    helper("Num", "", "typeof v !== 'number'", "'a number'");
    helper("F32", "", "typeof v !== 'number' || (Number.isFinite(v) && !Number.isFinite(Math.fround(v)))",
           "'a number in the range of f32'");
    helper("Bool", "", "typeof v !== 'boolean'", "'a boolean'");
    helper("Str", "", "typeof v !== 'string'", "'a string'");
    helper("Bytes", "", "!(v instanceof Uint8Array)", "'a Uint8Array'");
    helper("Obj", "", "typeof v !== 'object' || v === null", "'an object'");
    return out;
}

}  // namespace quill
