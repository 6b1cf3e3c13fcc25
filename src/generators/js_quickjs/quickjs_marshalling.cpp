// Guest-side marshalling: QuickJS code cannot address native memory, so every
// read and write of a C-layout value goes through the loader's bridge object,
// bound to a local `quillmar` by the code around these expressions.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// A 16-bit little-endian value read byte by byte.
std::string read_u16(std::string_view base, std::uint64_t offset) {
    // Bytes are combined low byte first, so bytes 0x34 then 0x12 give 0x1234; each byte comes from
    // its own bridge call, so the value needs no particular alignment.
    return fmt::format("(quillmar.readByte({}) | (quillmar.readByte({}) << 8))", js_addr_expr(base, offset),
                       js_addr_expr(base, offset + 1));
}

// A 64-bit value stays split into two 32-bit words, low word at the offset and high word four
// bytes on, so no precision is lost in a JS number; the doubled braces emit a literal object.
std::string read_two_halves(std::string_view base, std::uint64_t offset) {
    return fmt::format("{{ lo: quillmar.readU32({}), hi: quillmar.readU32({}) }}", js_addr_expr(base, offset),
                       js_addr_expr(base, offset + 4));
}

// Emitted into the module by write_utf8_encoder_helper. For example, "é" (U+00E9) becomes 0xC3
// 0xA9, and the pair 0xD83D 0xDE00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which goes
// out as four bytes.
constexpr std::string_view kEncoder = R"(// UTF-8 encoder usable in QuickJS (where TextEncoder is absent).
function _qmEncodeUtf8(str: string): Uint8Array {
    if (typeof TextEncoder !== 'undefined') { return new TextEncoder().encode(str); }
    const out: number[] = [];
    for (let i = 0; i < str.length; i++) {
        let code = str.charCodeAt(i);
        if (code >= 0xD800 && code <= 0xDFFF) {
            // A high surrogate followed by a low one is one code point; any other
            // surrogate stands alone, is no character and goes out as U+FFFD, as
            // TextEncoder sends it, and the unit after it is encoded in its own right.
            const low = str.charCodeAt(i + 1); // NaN past the end
            if (code <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i++;
            } else {
                code = 0xFFFD;
            }
        }
        if (code < 0x80) {
            out.push(code);
        } else if (code < 0x800) {
            out.push(0xC0 | (code >> 6), 0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out.push(0xE0 | (code >> 12), 0x80 | ((code >> 6) & 0x3F), 0x80 | (code & 0x3F));
        } else {
            out.push(0xF0 | (code >> 18), 0x80 | ((code >> 12) & 0x3F), 0x80 | ((code >> 6) & 0x3F), 0x80 | (code & 0x3F));
        }
    }
    return new Uint8Array(out);
}

)";

}  // namespace

// Works purely on text: ("argsPtr", 0) gives "argsPtr", and ("argsPtr", 8) gives "argsPtr + 8".
// The result has no parentheses, so callers use it only as a whole call argument.
std::string js_addr_expr(std::string_view base, std::uint64_t offset) {
    if (offset == 0) return std::string(base);
    return fmt::format("{} + {}", base, offset);
}

// Scans already generated text and returns only the helper functions that text calls, or an empty
// string, so this must run after every read expression has been emitted.
std::string quickjs_read_helpers(std::string_view text) {
    std::string out;
    // The search includes the opening parenthesis, so only a call, not a bare mention of the name,
    // pulls the helper in.
    if (text.find("_qmView(") != std::string_view::npos) {
        out += R"(// A view the other side hands over, with `hi` the high word of its 64-bit
// length. A null pointer holds no bytes: a length beside it would send reads
// to address 0. A length past 2^31 - 1 is more than QuickJS holds in one
// ArrayBuffer and more than the bridge takes as a size: its low word alone
// would name other, fewer bytes. Either fails the call.
function _qmView<T extends { ptr_lo: number; ptr_hi: number; len: number }>(v: T, hi: number, what: string): T {
    const len = hi === 0 ? String(v.len) : String((BigInt(hi) << 32n) | BigInt(v.len));
    if (v.ptr_lo === 0 && v.ptr_hi === 0 && len !== '0') throw new TypeError(what + ': a null pointer with length ' + len);
    if (hi !== 0 || v.len > 2147483647) throw new TypeError(what + ': length ' + len + ' is more than 2147483647 bytes');
    return v;
}

)";
    }
    if (text.find("_qmBoolByte(") != std::string_view::npos) {
        out += R"(// A bool crosses as one byte, 0 or 1: any other byte the other side hands
// over is no bool, and fails the call rather than pass as true.
function _qmBoolByte(b: number, what: string): number {
    if (b > 1) throw new TypeError(what + ': ' + b + ' is not a bool (0 or 1)');
    return b;
}

)";
    }
    return out;
}

// Builds one TypeScript expression that reads a value of the type at base + offset. A non-empty
// `what` turns on the run-time checks (_qmView, _qmBoolByte) and names the call in their errors.
// `suffix` is the dotted field path, grown on each record level, such as ".inner.name".
JsText quickjs_read_expr(const TypeRef& ty, std::string_view base, std::uint64_t offset, const JsLayoutIndex& index,
                         std::string_view what, const std::string& suffix) {
    const std::string a = js_addr_expr(base, offset);
    // Names of functions and fields are identifiers: nothing to escape.
    const std::string where = fmt::format("'{}{}'", what, suffix.empty() ? "" : " at " + suffix);
    // Only checked reads wrap a view in _qmView. The extra word read at offset + 12 is the high
    // half of the view's 64-bit length, whose low half sits at offset + 8.
    auto view = [&](std::string expr) {
        if (what.empty()) return expr;
        return fmt::format("_qmView({}, quillmar.readU32({}), {})", expr, js_addr_expr(base, offset + 12), where);
    };
    if (ty.is_primitive()) {
        switch (ty.primitive()) {
            case Primitive::U8: return fmt::format("quillmar.readByte({})", a);
            case Primitive::U16: return read_u16(base, offset);
            case Primitive::U32: return fmt::format("quillmar.readU32({})", a);
            case Primitive::U64: case Primitive::I64: return read_two_halves(base, offset);
            // Shifting left by 24 and then arithmetically right by 24 sign-extends the byte, so
            // 0xFF reads as -1 and 0x80 as -128.
            case Primitive::I8: return fmt::format("((quillmar.readByte({}) << 24) >> 24)", a);
            case Primitive::I16:
                // The same sign extension for two bytes: 0xFE 0xFF reads as 0xFFFE, which shifts
                // to -2.
                return fmt::format("(((quillmar.readByte({}) | (quillmar.readByte({}) << 8)) << 16) >> 16)", a,
                                   js_addr_expr(base, offset + 1));
            case Primitive::I32: return fmt::format("quillmar.readI32({})", a);
            case Primitive::F32: return fmt::format("quillmar.readF32({})", a);
            case Primitive::F64: return fmt::format("quillmar.readF64({})", a);
            case Primitive::Bool:
                // Without checks, any non-zero byte reads as true.
                if (what.empty()) return fmt::format("(quillmar.readByte({}) !== 0)", a);
                return fmt::format("(_qmBoolByte(quillmar.readByte({}), {}) !== 0)", a, where);
        }
    }
    if (ty.is_special()) {
        switch (ty.special()) {
            case SpecialType::StringView:
                // A string view occupies 16 bytes: the pointer words at 0 and 4, the length's low
                // word at 8, and the high word at 12 (read only by _qmView).
                return view(fmt::format("{{ ptr_lo: quillmar.readU32({}), ptr_hi: quillmar.readU32({}), len: quillmar.readU32({}) }}",
                                        a, js_addr_expr(base, offset + 4), js_addr_expr(base, offset + 8)));
            case SpecialType::Buffer:
                // The capacity is read whole (exact up to 2^53, beyond any
                // real block), not as its low word.
                return view(fmt::format(
                    "{{ ptr_lo: quillmar.readU32({}), ptr_hi: quillmar.readU32({}), len: quillmar.readU32({}), cap: "
                    "quillmar.readU32({}) + quillmar.readU32({}) * 4294967296 }}",
                    a, js_addr_expr(base, offset + 4), js_addr_expr(base, offset + 8), js_addr_expr(base, offset + 16),
                    js_addr_expr(base, offset + 20)));
            case SpecialType::Ptr: return read_two_halves(base, offset);
            // Void has no bytes to read, so reading it is reported as unsupported instead of
            // producing an expression.
            case SpecialType::Void: return std::unexpected(js_unsupported("void"));
        }
    }
    // Enums are looked up before records, so a name found as an enum never reaches the record
    // branch.
    if (const IrEnum* e = index.find_enum(ty)) {
        switch (e->repr) {
            case EnumRepr::U8: return fmt::format("quillmar.readByte({})", a);
            // The bitwise expression is a plain number to TypeScript, while
            // an enum type is the union of its values; read through `any`
            // like the other enum reads, a record holding such an enum
            // type-checks.
            case EnumRepr::U16: return fmt::format("({} as any)", read_u16(base, offset));
            case EnumRepr::U32: return fmt::format("quillmar.readU32({})", a);
            // The BigInt form is exact across all 64 bits. The number form is exact only up to
            // 2^53; for example, words 5 and 1 give 4294967301.
            case EnumRepr::U64:
                if (js_enum_is_bigint(*e)) {
                    return fmt::format("((BigInt(quillmar.readU32({})) | (BigInt(quillmar.readU32({})) << 32n)) as any)", a,
                                       js_addr_expr(base, offset + 4));
                }
                return fmt::format("(quillmar.readU32({}) + quillmar.readU32({}) * 4294967296)", a,
                                   js_addr_expr(base, offset + 4));
        }
    }
    // Fields are read in declaration order, each placed at its offset rounded up to its alignment.
    // For example, a u8 at 0 followed by a u32 puts the u32 at 4 and leaves `running` at 8. Any
    // layout or lookup error in a nested field ends the whole read.
    const IrTypeDef* def = index.find_type_def(ty);
    if (def == nullptr) return std::unexpected(js_unsupported(ty.name()));
    std::vector<std::string> fields;
    std::uint64_t running = offset;
    for (const IrField& field : def->fields) {
        auto align = js_type_align(field.ty, index);
        if (!align) return std::unexpected(align.error());
        running = js_round_up(running, *align);
        auto expr = quickjs_read_expr(field.ty, base, running, index, what, suffix + "." + field.name);
        if (!expr) return expr;
        fields.push_back(fmt::format("{}: {}", js_object_key(field.name), *expr));
        auto size = js_type_size(field.ty, index);
        if (!size) return std::unexpected(size.error());
        running += *size;
    }
    // The doubled braces emit the literal braces of the object expression.
    return fmt::format("{{ {} }}", js_join(fields, ", "));
}

// Appends one statement per bridge write, each prefixed by `indent`, storing `value` at base +
// offset. `value` is pasted as text into every statement, so it is evaluated once per write.
// Records use the same alignment walk as quickjs_read_expr.
JsStatus quickjs_write_stmts(std::string& out, std::string_view indent, const TypeRef& ty, std::string_view base,
                             std::uint64_t offset, std::string_view value, const JsLayoutIndex& index) {
    auto at = [&](std::uint64_t k) { return js_addr_expr(base, offset + k); };
    // Each template takes three placeholders, in order: indent, address and value. fmt::runtime is
    // needed because the template is a runtime string.
    auto line = [&](std::string_view tmpl, std::uint64_t k) {
        out += fmt::format(fmt::runtime(tmpl), indent, at(k), value);
    };
    if (ty.is_primitive()) {
        switch (ty.primitive()) {
            // Masking keeps the low byte, so -1 is stored as 255.
            case Primitive::U8: case Primitive::I8: line("{}quillmar.writeByte({}, {} & 0xFF);\n", 0); break;
            case Primitive::U16: case Primitive::I16:
                line("{}quillmar.writeByte({}, {} & 0xFF);\n", 0);
                // The high byte goes one address up: 0x1234 is stored as 0x34, then 0x12.
                line("{}quillmar.writeByte({}, ({} >> 8) & 0xFF);\n", 1);
                break;
            case Primitive::U32: line("{}quillmar.writeU32({}, {});\n", 0); break;
            case Primitive::I32: line("{}quillmar.writeI32({}, {});\n", 0); break;
            case Primitive::F32: line("{}quillmar.writeF32({}, {});\n", 0); break;
            case Primitive::F64: line("{}quillmar.writeF64({}, {});\n", 0); break;
            // The value must be the { lo, hi } shape that read_two_halves produces.
            case Primitive::U64: case Primitive::I64:
                line("{}quillmar.writeU32({}, {}.lo);\n", 0);
                line("{}quillmar.writeU32({}, {}.hi);\n", 4);
                break;
            // Stores only 0 or 1, the only bytes _qmBoolByte accepts on the way back.
            case Primitive::Bool: line("{}quillmar.writeByte({}, {} ? 1 : 0);\n", 0); break;
        }
        return {};
    }
    if (ty.is_special()) {
        switch (ty.special()) {
            case SpecialType::Ptr:
                line("{}quillmar.writeU32({}, {}.lo);\n", 0);
                line("{}quillmar.writeU32({}, {}.hi);\n", 4);
                break;
            case SpecialType::StringView:
            case SpecialType::Buffer:
                line("{}quillmar.writeU32({}, {}.ptr_lo);\n", 0);
                line("{}quillmar.writeU32({}, {}.ptr_hi);\n", 4);
                line("{}quillmar.writeU32({}, {}.len);\n", 8);
                // The length's high word is always written as 0, so only lengths below 2^32 are
                // carried. The capacity below follows the same rule.
                out += fmt::format("{}quillmar.writeU32({}, 0);\n", indent, at(12));
                if (ty.is(SpecialType::Buffer)) {
                    line("{}quillmar.writeU32({}, {}.cap);\n", 16);
                    out += fmt::format("{}quillmar.writeU32({}, 0);\n", indent, at(20));
                }
                break;
            // Void writes nothing and still succeeds.
            case SpecialType::Void: break;
        }
        return {};
    }
    if (const IrEnum* e = index.find_enum(ty)) {
        switch (e->repr) {
            // Number() turns BigInt enum values into numbers before masking.
            case EnumRepr::U8: line("{}quillmar.writeByte({}, Number({}) & 0xFF);\n", 0); break;
            case EnumRepr::U16:
                line("{}quillmar.writeByte({}, Number({}) & 0xFF);\n", 0);
                line("{}quillmar.writeByte({}, (Number({}) >> 8) & 0xFF);\n", 1);
                break;
            case EnumRepr::U32: line("{}quillmar.writeU32({}, Number({}));\n", 0); break;
            case EnumRepr::U64:
                if (js_enum_is_bigint(*e)) {
                    // Each half is cut out while still a BigInt, so both words convert to numbers
                    // exactly.
                    line("{}quillmar.writeU32({}, Number(BigInt({}) & 0xFFFFFFFFn));\n", 0);
                    line("{}quillmar.writeU32({}, Number(BigInt({}) >> 32n));\n", 4);
                    break;
                }
                // `>>> 0` keeps the low 32 bits and the floored division gives the high word; for
                // example, 4294967301 is stored as 5 and 1.
                line("{}quillmar.writeU32({}, Number({}) >>> 0);\n", 0);
                line("{}quillmar.writeU32({}, Math.floor(Number({}) / 4294967296));\n", 4);
                break;
        }
        return {};
    }
    // The offsets must match quickjs_read_expr's walk exactly, or a value written here would be
    // read back from different bytes.
    const IrTypeDef* def = index.find_type_def(ty);
    if (def == nullptr) return std::unexpected(js_unsupported(ty.name()));
    std::uint64_t running = offset;
    for (const IrField& field : def->fields) {
        auto align = js_type_align(field.ty, index);
        if (!align) return std::unexpected(align.error());
        running = js_round_up(running, *align);
        auto written = quickjs_write_stmts(out, indent, field.ty, base, running, fmt::format("{}.{}", value, field.name), index);
        if (!written) return written;
        auto size = js_type_size(field.ty, index);
        if (!size) return std::unexpected(size.error());
        running += *size;
    }
    return {};
}

// Emits the code that places one argument at argsPtr + offset. Strings and bytes are copied into
// freshly allocated memory; the shared `counter` gives each copy a distinct temporary name (sv0,
// buf1, …) within the generated function.
JsStatus quickjs_marshal_field(std::string& out, const TypeRef& ty, std::uint64_t offset, std::string_view value,
                               const JsLayoutIndex& index, std::uint32_t& counter) {
    if (ty.is(SpecialType::StringView)) {
        const std::string name = fmt::format("sv{}", counter++);
        quickjs_string_arg(out, value, name, offset);
        return {};
    }
    if (ty.is(SpecialType::Buffer)) {
        const std::string name = fmt::format("buf{}", counter++);
        quickjs_buffer_arg(out, value, name, offset);
        return {};
    }
    // A record argument is stored as the types module declares it: its
    // string and buffer fields are the bridge's pointer views (as the ABI
    // wrappers hand them to an implementation), written as they stand. A
    // copy-in would expect a JS string or Uint8Array where the declared type
    // holds a view, and pass a zero length for every such field.
    return quickjs_write_stmts(out, "        ", ty, "argsPtr", offset, value, index);
}

// Encodes the string, allocates at least one byte through _callerAlloc, whose result is used as a
// [low, high] word pair, copies the bytes one at a time, and writes the view. The length is the
// encoded byte count, so "é" records 2, not its string length of 1. The module must also contain
// _qmEncodeUtf8.
void quickjs_string_arg(std::string& out, std::string_view value, std::string_view name, std::uint64_t offset) {
    out += fmt::format("        const _{}Bytes = _qmEncodeUtf8({});\n", name, value);
    // An empty string still requests one byte, so the allocation size is never zero.
    out += fmt::format("        const _{0}DataBuf = _callerAlloc(_{0}Bytes.length > 0 ? _{0}Bytes.length : 1);\n", name);
    // Joining the words into one number is exact only for addresses below 2^53.
    out += fmt::format("        const _{0}DataPtr = _{0}DataBuf[0] + _{0}DataBuf[1] * 4294967296;\n", name);
    out += fmt::format(
        "        for (let _i = 0; _i < _{0}Bytes.length; _i++) {{ quillmar.writeByte(_{0}DataPtr + _i, _{0}Bytes[_i]); }}\n",
        name);
    out += fmt::format("        quillmar.writeU32({} + {}, _{}DataBuf[0]);\n", "argsPtr", offset, name);
    out += fmt::format("        quillmar.writeU32({} + {}, _{}DataBuf[1]);\n", "argsPtr", offset + 4, name);
    out += fmt::format("        quillmar.writeU32({} + {}, _{}Bytes.length);\n", "argsPtr", offset + 8, name);
    out += fmt::format("        quillmar.writeU32({} + {}, 0);\n", "argsPtr", offset + 12);
}

// The same copy for bytes: `value` must have `.length` and indexed elements, such as a Uint8Array,
// and the stored length and capacity are both its length.
void quickjs_buffer_arg(std::string& out, std::string_view value, std::string_view name, std::uint64_t offset) {
    out += fmt::format("        const _{0}DataBuf = _callerAlloc({1}.length > 0 ? {1}.length : 1);\n", name, value);
    out += fmt::format("        const _{0}DataPtr = _{0}DataBuf[0] + _{0}DataBuf[1] * 4294967296;\n", name);
    out += fmt::format(
        "        for (let _i = 0; _i < {0}.length; _i++) {{ quillmar.writeByte(_{1}DataPtr + _i, {0}[_i]); }}\n", value,
        name);
    out += fmt::format("        quillmar.writeU32({} + {}, _{}DataBuf[0]);\n", "argsPtr", offset, name);
    out += fmt::format("        quillmar.writeU32({} + {}, _{}DataBuf[1]);\n", "argsPtr", offset + 4, name);
    out += fmt::format("        quillmar.writeU32({} + {}, {}.length);\n", "argsPtr", offset + 8, value);
    out += fmt::format("        quillmar.writeU32({} + {}, 0);\n", "argsPtr", offset + 12);
    out += fmt::format("        quillmar.writeU32({} + {}, {}.length);\n", "argsPtr", offset + 16, value);
    out += fmt::format("        quillmar.writeU32({} + {}, 0);\n", "argsPtr", offset + 20);
}

// Forwards to the index's own layout calculation, including its error.
std::expected<std::pair<std::uint64_t, std::uint64_t>, CodegenError> js_type_layout(const TypeRef& ty,
                                                                                   const JsLayoutIndex& index) {
    return index.layout(ty);
}

// Gives the TypeScript type of a raw read result, matching the object shapes that
// quickjs_read_expr builds. Any enum or record is referred to by its name.
std::string quickjs_return_type(const TypeRef& ty) {
    if (ty.is_primitive()) {
        switch (ty.primitive()) {
            // 64-bit integers come back as split words, since a JS number cannot hold every value.
            case Primitive::U64: case Primitive::I64: return "{ lo: number; hi: number }";
            default: return "number";
        }
    }
    if (ty.is_special()) {
        switch (ty.special()) {
            case SpecialType::Ptr: return "{ lo: number; hi: number }";
            case SpecialType::StringView: return "{ ptr_lo: number; ptr_hi: number; len: number }";
            case SpecialType::Buffer: return "{ ptr_lo: number; ptr_hi: number; len: number; cap: number }";
            case SpecialType::Void: return "void";
        }
    }
    return ty.name();
}

// Must be emitted once in any module whose code calls _qmEncodeUtf8, which is what
// quickjs_string_arg generates.
void write_utf8_encoder_helper(std::string& out) {
    // Declared in the module, so that a guest type-checks with the ES library
    // alone (no DOM); the encoder tests for it at run time.
    out += "// QuickJS has no TextEncoder: possibly absent, and declared here so that the\n"
           "// module needs no DOM library.\n"
           "declare const TextEncoder: undefined | (new () => { encode(input: string): Uint8Array });\n\n";
    out += kEncoder;
}

namespace {

// Whether a value of the type holds a string or bytes, itself or in a field
// at any depth; a record that contains itself is left as it is named.
bool holds_view(const TypeRef& ty, const JsLayoutIndex& index, std::vector<std::string_view>& stack) {
    // `stack` holds the names of records currently being visited, and is pushed and popped around
    // each descent.
    if (ty.is(SpecialType::StringView) || ty.is(SpecialType::Buffer)) return true;
    if (index.find_enum(ty) != nullptr) return false;
    const IrTypeDef* def = index.find_type_def(ty);
    // Meeting a record already on the stack returns false, which stops the recursion on a record
    // that contains itself.
    if (def == nullptr || std::find(stack.begin(), stack.end(), def->name) != stack.end()) return false;
    stack.push_back(def->name);
    bool holds = false;
    // The `||` short-circuits, so the search stops descending after the first field found to hold
    // a view.
    for (const IrField& field : def->fields) holds = holds || holds_view(field.ty, index, stack);
    stack.pop_back();
    return holds;
}

}  // namespace

// Gives the type an implementation returns. For example, a record { id: u32, name: StringView }
// becomes "{ readonly id: <name_of(u32)>; readonly name: string }", while a record without views
// keeps its name_of name.
std::string js_impl_result_type(const TypeRef& ty, const JsLayoutIndex& index,
                                const std::function<std::string(const TypeRef&)>& name_of, std::string_view bytes_type) {
    if (ty.is(SpecialType::StringView)) return "string";
    if (ty.is(SpecialType::Buffer)) return std::string(bytes_type);
    std::vector<std::string_view> stack;
    if (!holds_view(ty, index, stack)) return name_of(ty);
    // A record holding strings or bytes is returned with plain values in
    // their place, which the wrapper copies into the call's arena.
    std::vector<std::string> fields;
    // The lookup cannot be null here: holds_view returned true, and the view types themselves were
    // handled above, so `ty` is a record.
    for (const IrField& field : index.find_type_def(ty)->fields) {
        fields.push_back(fmt::format("readonly {}: {}", field.name, js_impl_result_type(field.ty, index, name_of, bytes_type)));
    }
    return fmt::format("{{ {} }}", js_join(fields, "; "));
}

// Builds one member of an implementation's type, such as "fn2: (…) => void". Without an index,
// only a returned view itself becomes string or Uint8Array, and a record holding views keeps its
// name. Parameter types are never converted.
std::string js_impl_method_type_step(std::size_t position, const IrFunction& f, const JsLayoutIndex* index) {
    auto type = [&](const TypeRef& ty) { return index != nullptr ? index->imported(ty, ts_type_name(ty)) : ts_type_name(ty); };
    std::string result = "void";
    if (f.ret) {
        if (index != nullptr) {
            result = js_impl_result_type(*f.ret, *index, type, "Uint8Array");
        } else if (f.ret->is(SpecialType::StringView)) {
            result = "string";
        } else if (f.ret->is(SpecialType::Buffer)) {
            result = "Uint8Array";
        } else {
            result = type(*f.ret);
        }
    }
    // Calls js_param_names with an empty second argument.
    const std::vector<std::string> names = js_param_names(f.params, {});
    std::vector<std::string> params;
    for (std::size_t i = 0; i < f.params.size(); ++i) params.push_back(fmt::format("{}: {}", names[i], type(f.params[i].ty)));
    return fmt::format("fn{}: ({}) => {}", position, js_join(params, ", "), result);
}

}  // namespace quill
