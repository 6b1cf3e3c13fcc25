// The QuickJS guest side: the contracts module with one ABI wrapper per
// implemented function, the small modules that re-export and register what
// it defines, the bundle manifest, the callers and a README.
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bundle/manifest_writer.hpp"
#include "generators/js_quickjs/js_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// The distinct plug-in contracts that a plug-in's `implements` entries match,
// in entry order. A repeated entry adds nothing.
std::vector<const IrContract*> matched_contracts(const Ir& ir, const IrPlugin& plugin) {
    std::vector<const IrContract*> out;
    for (const std::string& entry : plugin.implements) {
        const IrContract* c = js_match_implements(ir, entry);
        if (c == nullptr) continue;
        bool seen = false;
        for (const IrContract* known : out) seen = seen || known == c;
        if (!seen) out.push_back(c);
    }
    return out;
}

// The lowercased block prefix plus the function's position, as in `myplugin_fn0_abi_wrapper`. A
// block for a plug-in's further contract has a prefix that also carries the contract's name, so
// its wrapper names differ from those of the plug-in's first block.
std::string wrapper_name(std::string_view plugin_lower, std::size_t position) {
    return fmt::format("{}_fn{}_abi_wrapper", plugin_lower, position);
}

// The helpers that check a result before it is stored, in the order the
// contracts module declares them; each after the ones it calls.
struct ResultHelper {
    // Used as the key in the `helpers` set. That set holds string_views, so every name inserted
    // into it must have static storage, as these literals do.
    std::string_view name;
    std::string_view text;
};

// `write_js_guest_contracts` walks this table in order and emits only the entries whose names were
// recorded as used. The order therefore fixes where each helper appears in the contracts module.
constexpr ResultHelper kResultHelpers[] = {
    {"_qmBad", R"(// What an implementation returns is checked before it is stored: a value of
// another type, or out of its type's range, fails the call with this error.
function _qmBad(what: string, v: unknown, expected: string): TypeError {
    const shown = typeof v === 'number' ? String(v) : typeof v === 'bigint' ? 'the bigint ' + String(v)
        : v === null || v === undefined ? String(v) : typeof v === 'object' ? 'an object' : 'a ' + typeof v;
    return new TypeError(what + ': ' + shown + ' is not ' + expected);
}
)"},
    {"_qmInt", R"(function _qmInt(v: unknown, min: number, max: number, what: string): number {
    if (typeof v !== 'number' || !Number.isInteger(v) || v < min || v > max) throw _qmBad(what, v, 'an integer in ' + min + '..' + max);
    return v;
}
)"},
    {"_qmNum", R"(function _qmNum(v: unknown, what: string): number {
    if (typeof v !== 'number') throw _qmBad(what, v, 'a number');
    return v;
}
)"},
    {"_qmF32", R"(// A finite number past the float range would be stored as an infinity;
// infinities and NaN are floats and pass.
function _qmF32(v: unknown, what: string): number {
    if (typeof v !== 'number' || (Number.isFinite(v) && !Number.isFinite(Math.fround(v)))) throw _qmBad(what, v, 'a number in the range of f32');
    return v;
}
)"},
    {"_qmBool", R"(function _qmBool(v: unknown, what: string): boolean {
    if (typeof v !== 'boolean') throw _qmBad(what, v, 'a boolean');
    return v;
}
)"},
    {"_qmBig", R"(function _qmBig(v: unknown, what: string): bigint {
    if (typeof v !== 'bigint' || v < 0n || v > 18446744073709551615n) throw _qmBad(what, v, 'a bigint in 0..2**64-1');
    return v;
}
)"},
    {"_qmObj", R"(function _qmObj(v: unknown, what: string): any {
    if (typeof v !== 'object' || v === null) throw _qmBad(what, v, 'an object');
    return v;
}
)"},
    {"_qmHalves", R"(// A 64-bit value as its two unsigned 32-bit halves.
function _qmHalves(v: unknown, what: string): { lo: number; hi: number } {
    const o = _qmObj(v, what);
    return { lo: _qmInt(o.lo, 0, 4294967295, what + '.lo'), hi: _qmInt(o.hi, 0, 4294967295, what + '.hi') };
}
)"},
    {"_qmStr", R"(function _qmStr(v: unknown, what: string): string {
    if (typeof v !== 'string') throw _qmBad(what, v, 'a string');
    return v;
}
)"},
    {"_qmBytes", R"(function _qmBytes(v: unknown, what: string): Uint8Array {
    if (!(v instanceof Uint8Array)) throw _qmBad(what, v, 'a Uint8Array');
    return v;
}
)"},
    {"_qmToArena", R"(// Copies bytes into a block of the call's arena, which the runtime owns and
// frees with the call: the plug-in keeps nothing of what it returned.
// Gives the block's address halves and the length.
function _qmToArena(quillmar: any, bytes: Uint8Array, arena_ptr: number): number[] {
    const buf = quillmar.arenaAlloc(bytes.length > 0 ? bytes.length : 1, arena_ptr);
    const ptr = buf[0] + buf[1] * 4294967296;
    for (let i = 0; i < bytes.length; i++) { quillmar.writeByte(ptr + i, bytes[i]); }
    return [buf[0], buf[1], bytes.length];
}
)"},
};

// Writes a result (or a field of one) at out_ptr + offset, each value checked
// against its type first; strings and bytes go into the call's arena.
class ResultWriter {
public:
    // `what` is the base label for every error this writer raises, for example "result of `get`".
    // One writer is made per wrapper, so its local-name counter starts at zero in each wrapper
    // body.
    ResultWriter(std::string& out, const JsLayoutIndex& index, std::set<std::string_view>& helpers, std::string what)
        : out_(out), index_(index), helpers_(helpers), what_(std::move(what)) {}

    // `value` is a TypeScript expression for the value being stored. `offset` is its byte position
    // from out_ptr, and `path` is the chain of field names below the result, which starts empty.
    // Code is appended to `out_`; an error comes back only when a type has no known layout.
    JsStatus write(const TypeRef& ty, std::string_view value, std::uint64_t offset, const std::string& path) {
        // The field's own address; every write below is relative to it.
        const std::string a = js_addr_expr("out_ptr", offset);
        const std::string w = what(path);
        // The address of byte `k` inside this value, used for the second and later parts of a
        // multi-part write.
        auto at = [&](std::uint64_t k) { return js_addr_expr("out_ptr", offset + k); };
        // Returns the checking expression rather than emitting a statement, so the caller can
        // embed it directly in a write or bind it with `local`.
        auto integer = [&](JsIntRange r) {
            use("_qmInt");
            return fmt::format("_qmInt({}, {}, {}, {})", value, r.min, r.max, w);
        };
        // Stores a 16-bit value little-endian. The checked value is bound once, so the check runs
        // once. For an I16 of -2: `-2 & 0xFF` gives 0xFE at byte 0, and `(-2 >> 8) & 0xFF` gives
        // 0xFF at byte 1, which is the two's-complement pattern.
        auto two_bytes = [&](const std::string& checked) {
            const std::string v = local(checked);
            out_ += fmt::format("    quillmar.writeByte({}, {} & 0xFF);\n", a, v);
            out_ += fmt::format("    quillmar.writeByte({}, ({} >> 8) & 0xFF);\n", at(1), v);
        };
        // `_qmHalves` checks that the value is an object whose lo and hi are each in
        // 0..4294967295. lo goes at the address and hi at the address plus 4.
        auto halves = [&]() {
            use("_qmHalves");
            const std::string v = local(fmt::format("_qmHalves({}, {})", value, w));
            out_ += fmt::format("    quillmar.writeU32({}, {}.lo);\n", a, v);
            out_ += fmt::format("    quillmar.writeU32({}, {}.hi);\n", at(4), v);
        };
        if (ty.is_primitive()) {
            switch (ty.primitive()) {
                // The U8 check already limits the value to 0..255, so it is stored without
                // masking.
                case Primitive::U8: out_ += fmt::format("    quillmar.writeByte({}, {});\n", a, integer(*js_int_range(Primitive::U8))); break;
                // Masking turns the signed range into one byte. -1 is stored as 255 and -128 as
                // 128.
                case Primitive::I8: out_ += fmt::format("    quillmar.writeByte({}, {} & 0xFF);\n", a, integer(*js_int_range(Primitive::I8))); break;
                case Primitive::U16: two_bytes(integer(*js_int_range(Primitive::U16))); break;
                case Primitive::I16: two_bytes(integer(*js_int_range(Primitive::I16))); break;
                // U32 and I32 go through different bridge writers. Each writer gets a value
                // already checked against its own range.
                case Primitive::U32: out_ += fmt::format("    quillmar.writeU32({}, {});\n", a, integer(*js_int_range(Primitive::U32))); break;
                case Primitive::I32:
                    out_ += fmt::format("    quillmar.writeI32({}, {});\n", a, integer(*js_int_range(Primitive::I32)));
                    break;
                // `_qmF32` rejects a finite number that `Math.fround` would turn into an infinity.
                // NaN and infinities pass through.
                case Primitive::F32:
                    use("_qmF32");
                    out_ += fmt::format("    quillmar.writeF32({}, _qmF32({}, {}));\n", a, value, w);
                    break;
                case Primitive::F64:
                    use("_qmNum");
                    out_ += fmt::format("    quillmar.writeF64({}, _qmNum({}, {}));\n", a, value, w);
                    break;
                case Primitive::U64: case Primitive::I64: halves(); break;
                // A boolean is stored as a single byte, 1 or 0, once it has been checked to be a
                // boolean.
                case Primitive::Bool:
                    use("_qmBool");
                    out_ += fmt::format("    quillmar.writeByte({}, _qmBool({}, {}) ? 1 : 0);\n", a, value, w);
                    break;
            }
            return {};
        }
        if (ty.is_special()) {
            switch (ty.special()) {
                // A pointer travels like a 64-bit integer, as two 32-bit halves.
                case SpecialType::Ptr: halves(); break;
                // The value is copied into the call's arena, and a view of that copy is written
                // here. Offset 0 gets the block address's low half, 4 its high half, 8 the byte
                // length and 12 a zero word. For bytes, offset 16 repeats the length and 20 is
                // another zero word. That gives 16 bytes for a string and 24 for bytes.
                case SpecialType::StringView: case SpecialType::Buffer: {
                    const bool bytes = ty.is(SpecialType::Buffer);
                    use(bytes ? "_qmBytes" : "_qmStr");
                    use("_qmToArena");
                    // A string is checked and then UTF-8 encoded. The encoder is written
                    // unconditionally by `write_utf8_encoder_helper`, so it is never recorded in
                    // `helpers`.
                    const std::string data = bytes ? fmt::format("_qmBytes({}, {})", value, w)
                                                   : fmt::format("_qmEncodeUtf8(_qmStr({}, {}))", value, w);
                    // The `[lo, hi, length]` triple is bound once because all three parts are
                    // written separately.
                    const std::string v = local(fmt::format("_qmToArena(quillmar, {}, arena_ptr)", data));
                    out_ += fmt::format("    quillmar.writeU32({}, {}[0]);\n", a, v);
                    out_ += fmt::format("    quillmar.writeU32({}, {}[1]);\n", at(4), v);
                    out_ += fmt::format("    quillmar.writeU32({}, {}[2]);\n", at(8), v);
                    out_ += fmt::format("    quillmar.writeU32({}, 0);\n", at(12));
                    if (bytes) {
                        out_ += fmt::format("    quillmar.writeU32({}, {}[2]);\n", at(16), v);
                        out_ += fmt::format("    quillmar.writeU32({}, 0);\n", at(20));
                    }
                    break;
                }
                case SpecialType::Void: break;
            }
            return {};
        }
        // Only unsigned representations appear in this switch. The range of the enum's repr bounds
        // the value, except for a bigint enum, which `_qmBig` bounds to 0..2**64-1.
        if (const IrEnum* e = index_.find_enum(ty)) {
            switch (e->repr) {
                case EnumRepr::U8: out_ += fmt::format("    quillmar.writeByte({}, {});\n", a, integer(js_int_range(e->repr))); break;
                case EnumRepr::U16: two_bytes(integer(js_int_range(e->repr))); break;
                case EnumRepr::U32: out_ += fmt::format("    quillmar.writeU32({}, {});\n", a, integer(js_int_range(e->repr))); break;
                case EnumRepr::U64:
                    // A bigint enum is split with bigint arithmetic. For 2n**32n + 5n, the low
                    // half is 5 and the high half is 1, both converted with `Number`.
                    if (js_enum_is_bigint(*e)) {
                        use("_qmBig");
                        const std::string v = local(fmt::format("_qmBig({}, {})", value, w));
                        out_ += fmt::format("    quillmar.writeU32({}, Number({} & 0xFFFFFFFFn));\n", a, v);
                        out_ += fmt::format("    quillmar.writeU32({}, Number({} >> 32n));\n", at(4), v);
                    } else {
                        // A number-valued U64 enum is split arithmetically. For 4294967301, `>>>
                        // 0` takes the value modulo 2**32 and gives 5; `Math.floor(v /
                        // 4294967296)` gives 1.
                        const std::string v = local(integer(js_int_range(e->repr)));
                        out_ += fmt::format("    quillmar.writeU32({}, {} >>> 0);\n", a, v);
                        out_ += fmt::format("    quillmar.writeU32({}, Math.floor({} / 4294967296));\n", at(4), v);
                    }
                    break;
            }
            return {};
        }
        const IrTypeDef* def = index_.find_type_def(ty);
        // On this storing side, a name that resolves to no enum and no record fails generation. No
        // layout could be computed for it.
        if (def == nullptr) return std::unexpected(js_unsupported(ty.name()));
        use("_qmObj");
        const std::string checked = fmt::format("_qmObj({}, {})", value, w);
        // A record without fields still has its value checked to be an object. The check is
        // emitted as a bare statement, since no field would read from it.
        if (def->fields.empty()) {
            out_ += fmt::format("    {};\n", checked);
            return {};
        }
        // The checked record is bound once, so every field reads from the same object that passed
        // `_qmObj`.
        const std::string record = local(checked);
        // Fields are placed like a C struct. The running offset is rounded up to each field's
        // alignment before the write, then advanced by the field's size. For a u8 then a u32
        // starting at 0: the u8 is at 0, the running offset becomes 1, it rounds up to 4, the u32
        // is at 4, and the offset ends at 8.
        std::uint64_t running = offset;
        for (const IrField& field : def->fields) {
            auto align = js_type_align(field.ty, index_);
            if (!align) return std::unexpected(align.error());
            running = js_round_up(running, *align);
            // The recursion carries the field's access expression, its absolute offset and the
            // extended path, so nested records are written in place at their own offsets.
            auto written = write(field.ty, fmt::format("{}.{}", record, field.name), running, path + "." + field.name);
            if (!written) return written;
            auto size = js_type_size(field.ty, index_);
            if (!size) return std::unexpected(size.error());
            running += *size;
        }
        return {};
    }

private:
    // Builds the quoted label passed as `what` to the helpers. The path starts with a dot, so a
    // field `name` of the result of `get` reads 'result of `get` at .name'.
    std::string what(const std::string& path) const {
        // Function and field names are identifiers: nothing to escape.
        return fmt::format("'{}'", path.empty() ? what_ : what_ + " at " + path);
    }
    // Records the helper together with everything it calls. This keeps `write_js_guest_contracts`
    // from emitting a check whose dependency is missing.
    void use(std::string_view helper) {
        helpers_.insert(helper);
        // Every check builds its error through _qmBad; _qmHalves checks with
        // _qmObj and _qmInt.
        helpers_.insert("_qmBad");
        if (helper == "_qmHalves") {
            helpers_.insert("_qmObj");
            helpers_.insert("_qmInt");
        }
    }
    // A checked value that is written in several parts is taken once.
    std::string local(const std::string& expr) {
        // The names are _v0, _v1 and so on, numbered per writer. Since each wrapper body has its
        // own writer, they are unique within that body.
        const std::string name = fmt::format("_v{}", counter_++);
        out_ += fmt::format("    const {} = {};\n", name, expr);
        return name;
    }

    std::string& out_;
    const JsLayoutIndex& index_;
    std::set<std::string_view>& helpers_;
    std::string what_;
    std::uint32_t counter_ = 0;
};

// The body is assembled before the function header. The header's parameter names depend on what
// the body uses, the arena in particular. Arguments are read from args_ptr, passed to
// `impl.fn<position>`, and the result is stored at out_ptr.
JsStatus write_abi_wrapper(std::string& out, const std::string& name, std::size_t position, const IrFunction& f,
                           const JsLayoutIndex& index, std::set<std::string_view>& helpers) {
    std::string body;
    std::vector<std::string> args;
    std::uint64_t offset = 0;
    for (const IrParam& p : f.params) {
        // With exactly one parameter, it is read at offset 0 with no alignment or size lookup.
        // With several, they are laid out in order like record fields: each aligned, then the
        // offset advanced by its size.
        if (f.params.size() > 1) {
            auto align = js_type_align(p.ty, index);
            if (!align) return std::unexpected(align.error());
            offset = js_round_up(offset, *align);
        }
        // The description is what a failed read names, for example "argument `x` of `f`".
        auto expr = quickjs_read_expr(p.ty, "args_ptr", offset, index, fmt::format("argument `{}` of `{}`", p.name, f.name));
        if (!expr) return std::unexpected(expr.error());
        // Each argument becomes a local `arg_<name>`, in parameter order, and these locals are
        // passed to the implementation in the same order.
        body += fmt::format("    const arg_{} = {};\n", p.name, *expr);
        args.push_back("arg_" + p.name);
        if (f.params.size() > 1) {
            auto size = js_type_size(p.ty, index);
            if (!size) return std::unexpected(size.error());
            offset += *size;
        }
    }
    std::string stored;
    // The label used in every check of the stored result, for example "result of `get`".
    const std::string what = fmt::format("result of `{}`", f.name);
    // A bare string result is stored inline here rather than through `ResultWriter`. It uses the
    // same 16-byte view layout: address halves, length and a zero word. An empty string still
    // takes one arena byte, because `arenaAlloc` is asked for at least 1.
    if (f.ret && f.ret->is(SpecialType::StringView)) {
        // Anything but a string would be encoded as some other text.
        helpers.insert("_qmStr");
        helpers.insert("_qmBad");
        stored = fmt::format("    _qmStr(result, '{}');\n", what);
        stored += R"(    const _retBytes = _qmEncodeUtf8(result);
    const _retBuf = quillmar.arenaAlloc(_retBytes.length > 0 ? _retBytes.length : 1, arena_ptr);
    const _retPtr = _retBuf[0] + _retBuf[1] * 4294967296;
    for (let _i = 0; _i < _retBytes.length; _i++) { quillmar.writeByte(_retPtr + _i, _retBytes[_i]); }
    quillmar.writeU32(out_ptr, _retBuf[0]);
    quillmar.writeU32(out_ptr + 4, _retBuf[1]);
    quillmar.writeU32(out_ptr + 8, _retBytes.length);
    quillmar.writeU32(out_ptr + 12, 0);
)";
    } else if (f.ret) {
        // Every other result goes through `ResultWriter`, which starts at offset 0 with an empty
        // path. This includes records holding strings or bytes.
        ResultWriter writer(stored, index, helpers, what);
        auto written = writer.write(*f.ret, "result", 0, "");
        if (!written) return written;
    }
    // A result without data (Void) stores nothing.
    if (stored.empty()) {
        // With nothing to store, the call's value is discarded and no `result` local is declared.
        body += fmt::format("    impl.fn{}({});\n", position, js_join(args, ", "));
    } else {
        body += fmt::format("    const result = impl.fn{}({});\n", position, js_join(args, ", "));
        body += stored;
    }

    // The wrapper's parameters that this function has no use for are "_"
    // names: a function without parameters reads no argument block, one
    // without a result writes none, and only a string result takes arena.
    // The arena goes last to arenaAlloc and _qmToArena; a parameter named
    // arena_ptr (its local arg_arena_ptr) or a message naming it is no use.
    const bool uses_arena = body.find(", arena_ptr)") != std::string::npos;
    // Each wrapper is preceded by a line naming the contract function it answers.
    out += fmt::format("\n// fn{} of the implementation: `{}`\n", position, js_comment_text(f.name));
    // The signature has the shape of the interface object's `functions` entries: impl, argument
    // block, result block, arena and bridge.
    out += fmt::format("function {}(impl: any, {}: number, {}: number, {}: number, bridge: any): number {{\n", name,
                       f.params.empty() ? "_args_ptr" : "args_ptr", f.ret ? "out_ptr" : "_out_ptr",
                       uses_arena ? "arena_ptr" : "_arena_ptr");
    // This comment is emitted into the generated wrapper. It is not a statement about this
    // generator.
    out += "    // SAFETY: args_ptr and out_ptr are valid addresses passed as f64\n"
           "    // by the loader; readU32/writeU32 accept them as plain numbers.\n"
           "    // impl is the per-instance implementation object the loader resolved\n"
           "    // for this call (built by the factory) and passes first.\n";
    // The wrapper returns 1 when the bridge or the implementation is missing, and 8 when a block
    // address it needs is zero. The init module's table names 1 Generic and 8 InvalidPointer. 0 is
    // returned after a completed call.
    out += "    const quillmar = bridge;\n"
           "    if (!quillmar) return 1;\n"
           "    if (!impl) return 1;\n";
    // Only a block the function actually uses is checked for zero, so a call without parameters
    // may pass 0 for args_ptr.
    if (!f.params.empty()) out += "    if (!args_ptr) return 8;\n";
    if (f.ret) out += "    if (!out_ptr) return 8;\n";
    out += body;
    out += "    return 0;\n";
    out += "}\n";
    return {};
}

// Emits one block of the contracts module. It has a comment listing the functions, the interface
// object, the descriptor, one wrapper per function, and the setter. The interface object's
// `functions` stays empty and its `factory` stays null until the generated setter runs. The setter
// fills both, so it must be called before the loader dispatches calls.
JsStatus write_plugin_block(std::string& out, const JsGuestBlock& block, const JsLayoutIndex& index,
                            std::set<std::string_view>& helpers) {
    const IrPlugin& plugin = *block.plugin;
    const IrContract& c = *block.contract;
    const std::string& prefix = block.prefix;
    // The lowercase prefix is used only in wrapper names.
    const std::string lower = to_lower(prefix);
    // Contracts are labelled by name and major version only, such as "themes@2". The minor version
    // and patch do not appear here.
    const std::string contract_text = fmt::format("{}@{}", c.name, c.version.major);

    out += fmt::format("// Plugin: {} ({})\n", js_comment_text(plugin.name), contract_text);
    out += "// The implementation's fn0, fn1, ... are the contract's functions in this order;\n"
           "// each returns what the glue takes (strings and bytes as string and\n"
           "// Uint8Array, in records too), which it copies into the call's arena:\n";
    auto named = [](const TypeRef& ty) { return ts_type_name(ty); };
    // The listing uses the same type text that the setter's factory type demands of the
    // implementation, so the comment and the checked type agree.
    for (std::size_t i = 0; i < c.functions.size(); ++i) {
        const IrFunction& f = c.functions[i];
        out += fmt::format("//   fn{} = {}({}): {}\n", i, f.name, js_join_params(f.params, js_typed_param_step),
                           f.ret ? js_impl_result_type(*f.ret, index, named, "Uint8Array") : std::string("void"));
    }

    out += fmt::format("\nexport const {}_INTERFACE = {{\n", prefix);
    // The contract id is split into two 32-bit halves, each printed as eight hex digits.
    out += fmt::format("    contractLo: 0x{:08x},\n", id_lo(c.id));
    out += fmt::format("    contractHi: 0x{:08x},\n", id_hi(c.id));
    out += "    dispatchType: DispatchType.VirtualMachine,\n";
    out += fmt::format("    fnCount: {},\n", c.functions.size());
    out += "    functions: [] as ((impl: any, args_ptr: number, out_ptr: number, arena_ptr: number, bridge: any) => number)[],\n";
    out += "    factory: null as null | ((bridge: any, hostLo: number, hostHi: number) => any),\n";
    out += fmt::format("    contractName: \"{}\",\n", js_escape_string(contract_text));
    // The major version is shifted into the upper 16 bits, so major 2 gives 0x00020000. Minor and
    // patch appear only in the descriptor.
    out += fmt::format("    version: 0x{:08x},\n", static_cast<std::uint64_t>(c.version.major) << 16);
    out += "};\n";

    out += fmt::format("\nexport const {}_DESCRIPTOR = {{\n", prefix);
    out += fmt::format("    name: \"{}\",\n", js_escape_string(plugin.name));
    out += fmt::format("    contractName: \"{}\",\n", js_escape_string(contract_text));
    out += fmt::format("    version: {{ major: {}, minor: {}, patch: {} }}\n", c.version.major, c.version.minor,
                       c.version.patch);
    out += "};\n";

    std::vector<std::string> wrappers;
    std::vector<std::string> impl_members;
    // The wrapper names, the implementation's member types and the wrappers are all produced in
    // contract order. Position i in each matches function i of the contract.
    for (std::size_t i = 0; i < c.functions.size(); ++i) {
        wrappers.push_back(wrapper_name(lower, i));
        impl_members.push_back(js_impl_method_type_step(i, c.functions[i], &index));
        auto written = write_abi_wrapper(out, wrappers.back(), i, c.functions[i], index, helpers);
        if (!written) return written;
    }

    out += "\n/** Sets the factory that makes the implementation object of each instance;\n"
           " * its fnN answers the contract's function N of the list above. */\n";
    // A contract without functions asks only for an object (`{}` would take
    // any value but null and undefined, and lint refuses it).
    out += fmt::format("export function {}(factory: (bridge: any, hostLo: number, hostHi: number) => {}): void {{\n",
                       block.setter,
                       impl_members.empty() ? std::string("object") : fmt::format("{{ {} }}", js_join(impl_members, "; ")));
    // The factory and the wrapper list are installed together, so after the setter runs
    // `functions` holds every wrapper in contract order.
    out += fmt::format("    {}_INTERFACE.factory = factory;\n", prefix);
    out += fmt::format("    {}_INTERFACE.functions = [{}];\n", prefix, js_join(wrappers, ", "));
    out += "}\n";
    return {};
}

// Collects every named type mentioned by a parameter, or inside a result type, of any contract a
// plug-in implements. This covers duplicate entries and further contracts too. The set removes
// duplicates and sorts the names. With no names, an empty import line is still written.
std::string contracts_type_import(const Ir& ir, const JsLayoutIndex& index) {
    std::set<std::string> names;
    if (ir.bundle) {
        for (const IrPlugin& plugin : ir.bundle->plugins) {
            for (const std::string& entry : plugin.implements) {
                const IrContract* c = js_match_implements(ir, entry);
                if (c == nullptr) continue;
                for (const IrFunction& f : c->functions) {
                    for (const IrParam& p : f.params) {
                        if (p.ty.is_named()) names.insert(p.ty.name());
                    }
                    // A result holding strings or bytes is an object type
                    // that names the types of its other fields.
                    if (f.ret) {
                        // The callback is used only to collect names. Its returned text is
                        // discarded, as is the type text `js_impl_result_type` builds.
                        js_impl_result_type(*f.ret, index, [&](const TypeRef& ty) {
                            if (ty.is_named()) names.insert(ty.name());
                            return std::string();
                        }, "");
                    }
                }
            }
        }
    }
    if (names.empty()) return "import type { } from './types';\n\n";
    std::vector<std::string> items;
    for (const std::string& name : names) items.push_back(index.import_item(name));
    return fmt::format("import type {{ {} }} from './types';\n\n", js_join(items, ", "));
}

}  // namespace

std::string js_implements_major_step(std::string_view entry) {
    const std::size_t at = entry.find('@');
    if (at == std::string_view::npos) return std::string(entry);
    const std::size_t dot = entry.find('.', at + 1);
    if (dot == std::string_view::npos) return std::string(entry);
    return std::string(entry.substr(0, dot));
}

// The plug-in name is uppercased, passed through `replace_dot_dash_underscore`, and then made an
// identifier.
std::string js_plugin_const_prefix(std::string_view plugin_name) {
    return js_identifier(replace_dot_dash_underscore(to_upper(plugin_name)));
}

// The name is split at every '_' left by `replace_dot_dash_underscore`, and each piece goes
// through `capitalize_first`. The loop runs up to i == size so the final piece is flushed as well.
std::string js_plugin_pascal_name(std::string_view plugin_name) {
    const std::string underscored = replace_dot_dash_underscore(plugin_name);
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= underscored.size(); ++i) {
        if (i == underscored.size() || underscored[i] == '_') {
            out += capitalize_first(std::string_view(underscored).substr(start, i - start));
            start = i + 1;
        }
    }
    return js_identifier(out);
}

// One entry per plug-in, in bundle order; callers index it by plug-in position. Each prefix and
// setter goes through `js_unique_name` along with the names earlier plug-ins already took.
std::vector<JsPluginNames> js_plugin_names(const Ir& ir) {
    std::vector<JsPluginNames> out;
    if (!ir.bundle) return out;
    std::vector<std::string> prefixes;
    std::vector<std::string> setters;
    for (const IrPlugin& plugin : ir.bundle->plugins) {
        // This is pushed before the next plug-in is handled, so each later plug-in's name is
        // checked against all earlier ones.
        prefixes.push_back(js_unique_name(js_plugin_const_prefix(plugin.name), prefixes));
        setters.push_back(js_unique_name(fmt::format("set{}Factory", js_plugin_pascal_name(plugin.name)), setters));
        out.push_back({prefixes.back(), setters.back()});
    }
    return out;
}

// Each matched contract of each plug-in yields one block, in plug-in order and then entry order. A
// plug-in that matches no contract yields no block, but its names stay reserved.
std::vector<JsGuestBlock> js_guest_blocks(const Ir& ir) {
    std::vector<JsGuestBlock> out;
    if (!ir.bundle) return out;
    const std::vector<JsPluginNames> names = js_plugin_names(ir);
    // Every plug-in's own names are taken first, so that a block of a later
    // contract never takes the names that another plug-in's first block has.
    std::vector<std::string> prefixes;
    std::vector<std::string> setters;
    for (const JsPluginNames& n : names) {
        prefixes.push_back(n.prefix);
        setters.push_back(n.setter);
    }
    for (std::size_t i = 0; i < ir.bundle->plugins.size(); ++i) {
        const IrPlugin& plugin = ir.bundle->plugins[i];
        const std::vector<const IrContract*> matched = matched_contracts(ir, plugin);
        for (std::size_t k = 0; k < matched.size(); ++k) {
            const IrContract* c = matched[k];
            if (k == 0) {
                // The plug-in's first matched contract uses the plug-in's own prefix and setter
                // and is marked `first`. The init module uses that flag to choose its comment.
                out.push_back({&plugin, c, names[i].prefix, names[i].setter, true});
                continue;
            }
            // A further contract's interface object, descriptor, wrappers and
            // setter would repeat the plug-in's names: they also carry the
            // contract's name (setMyPluginThemesBasicFactory).
            prefixes.push_back(js_unique_name(fmt::format("{}_{}", names[i].prefix, js_plugin_const_prefix(c->name)), prefixes));
            setters.push_back(js_unique_name(
                fmt::format("set{}{}Factory", js_plugin_pascal_name(plugin.name), js_plugin_pascal_name(c->name)), setters));
            out.push_back({&plugin, c, prefixes.back(), setters.back(), false});
        }
    }
    return out;
}

const IrContract* js_match_implements(const Ir& ir, std::string_view entry) {
    for (const IrContract& c : ir.plugin_contracts) {
        if (fmt::format("{}@{}.{}", c.name, c.version.major, c.version.minor) == entry) return &c;
    }
    return nullptr;
}

// Blocks are written into a separate string first. The helper set only fills while they are
// written, yet the helpers must precede the blocks in the output. The module's order is header,
// type import, DispatchType, UTF-8 encoder, the used result helpers, the read helpers chosen from
// the blocks' text, and finally the blocks.
JsText write_js_guest_contracts(const Ir& ir, const JsLayoutIndex& index) {
    std::string out(js_quickjs_header);
    const std::vector<JsGuestBlock> blocks = js_guest_blocks(ir);
    // The lint waiver goes in only when some block exists, since only blocks use `any`.
    if (!blocks.empty()) out += js_any_lint_ignore;
    out += contracts_type_import(ir, index);
    // Only the interface objects of the plug-ins use it.
    if (!blocks.empty()) {
        out += "/** Dispatch mechanism type — determines how function calls are routed. */\n"
               "const DispatchType = Object.freeze({\n"
               "    Native: 0,\n"
               "    VirtualMachine: 1,\n"
               "} as const);\n\n";
    }
    write_utf8_encoder_helper(out);
    std::string written_blocks;
    std::set<std::string_view> helpers;
    for (const JsGuestBlock& block : blocks) {
        auto written = write_plugin_block(written_blocks, block, index, helpers);
        // The first block that fails stops generation, and none of the partial text is returned.
        if (!written) return std::unexpected(written.error());
    }
    // Only the helpers that the wrappers call: lint refuses an unused one.
    for (const ResultHelper& h : kResultHelpers) {
        // The helpers are emitted in table order, which places each one after the helpers it
        // calls.
        if (helpers.contains(h.name)) out += fmt::format("{}\n", h.text);
    }
    // The read helpers are chosen by scanning the finished block text, so this call must come
    // after every block has been written.
    out += quickjs_read_helpers(written_blocks);
    out += written_blocks;
    return out;
}

// Without a bundle, the file has only its header. Otherwise it has one re-export per block, using
// the block's prefix.
std::string write_js_guest_interface(const Ir& ir) {
    std::string out(js_quickjs_header);
    if (!ir.bundle) return out;
    out += "// Re-export interfaces from contracts.ts\n";
    for (const JsGuestBlock& b : js_guest_blocks(ir)) {
        out += fmt::format("export {{ {}_INTERFACE }} from './contracts';\n", b.prefix);
    }
    return out;
}

std::string write_js_guest_init(const Ir& ir) {
    // Without a bundle, the returned text is just this note, with no header and no
    // `quillmar_init`. `write_js_guest_index` relies on that when it skips the re-export.
    if (!ir.bundle) return "// ERROR: init.ts called without bundle IR\n";
    const std::vector<JsGuestBlock> blocks = js_guest_blocks(ir);
    std::string out(js_quickjs_header);
    out += js_any_lint_ignore;
    out += "import {\n";
    std::vector<std::string> imports;
    for (const JsGuestBlock& b : blocks) {
        imports.push_back(fmt::format("    {}_INTERFACE", b.prefix));
        imports.push_back(fmt::format("    {}_DESCRIPTOR", b.prefix));
    }
    out += js_join(imports, ",\n");
    out += "\n} from './contracts';\n\n";
    out += R"(// ABI error codes (match quillmar_abi.AbiErrorCode)
const AbiErrorCode = {
    Ok: 0,
    Generic: 1,
    InvalidPointer: 8,
};

interface AbiError {
    code: number;
    message: string;
}

// One registration entry per implemented contract. The loader reads this
// array from the result of quillmar_init; every field is copied from the
// plug-in's interface object, but the last two, which name the plug-in.
interface Registration {
    contractLo: number;
    contractHi: number;
    interface: any;
    fnCount: number;
    contractName: string;
    version: number;
    // The plug-in that registers: two plug-ins of one bundle may implement
    // one contract.
    pluginName: string;
    descriptor: { name: string; contractName: string; version: { major: number; minor: number; patch: number } };
}

/**
 * Bundle entry point, called once by the QuickJS loader.
 *
 * Returns the registration array together with an AbiError; nothing is
 * stored in any global.
 *
 * @param host_lo HostApi pointer, low 32 bits
 * @param host_hi HostApi pointer, high 32 bits
 * @param ctx_lo BundleInitContext pointer, low 32 bits
 * @param ctx_hi BundleInitContext pointer, high 32 bits
 * @param bridge host-capability bridge passed in by the loader
 */
export function quillmar_init(
    host_lo: number, host_hi: number,
    ctx_lo: number, ctx_hi: number,
    bridge: any
): [Registration[], AbiError] {
    // Validate parameters
    if (host_lo === 0 && host_hi === 0) {
        return [[], { code: AbiErrorCode.Generic, message: "null host pointer in quillmar_init" }];
    }
    if (ctx_lo === 0 && ctx_hi === 0) {
        return [[], { code: AbiErrorCode.Generic, message: "null ctx pointer in quillmar_init" }];
    }
    if (!bridge || !bridge.alloc) {
        return [[], { code: AbiErrorCode.Generic, message: "missing bridge in quillmar_init" }];
    }
    const registrations: Registration[] = [];
)";
    // One registration per block, in block order. A plug-in with several contracts therefore
    // registers once per contract, and each registration names that plug-in.
    for (const JsGuestBlock& b : blocks) {
        const std::string& prefix = b.prefix;
        // A later contract's comment also names the contract and its major version, because the
        // plug-in's name alone would repeat that of its first block.
        if (b.first) {
            out += fmt::format("    // Register plugin: {}\n", js_comment_text(b.plugin->name));
        } else {
            out += fmt::format("    // Register plugin: {} ({}@{})\n", js_comment_text(b.plugin->name), b.contract->name,
                               b.contract->version.major);
        }
        out += "    registrations.push({\n";
        out += fmt::format("        contractLo: {}_INTERFACE.contractLo,\n", prefix);
        out += fmt::format("        contractHi: {}_INTERFACE.contractHi,\n", prefix);
        out += fmt::format("        interface: {}_INTERFACE,\n", prefix);
        out += fmt::format("        fnCount: {}_INTERFACE.fnCount,\n", prefix);
        out += fmt::format("        contractName: {}_INTERFACE.contractName,\n", prefix);
        out += fmt::format("        version: {}_INTERFACE.version,\n", prefix);
        out += fmt::format("        pluginName: {}_DESCRIPTOR.name,\n", prefix);
        out += fmt::format("        descriptor: {}_DESCRIPTOR,\n", prefix);
        out += "    });\n\n";
    }
    out += "    return [registrations, { code: AbiErrorCode.Ok, message: \"\" }];\n";
    out += "}\n";
    return out;
}

// Re-exports the init entry when there is a bundle, then every block's interface, then every
// block's setter, and finally the classes named by `js_peer_class_names`.
std::string write_js_guest_index(const Ir& ir) {
    std::string out(js_quickjs_header);
    out += "// Main entry point for bundling\n";
    // Without a bundle part init.ts is a one-line error note that defines no
    // quillmar_init, so there is nothing to re-export from it.
    if (ir.bundle) out += "export { quillmar_init } from './init';\n";
    const std::vector<JsGuestBlock> blocks = js_guest_blocks(ir);
    for (const JsGuestBlock& b : blocks) {
        out += fmt::format("export {{ {}_INTERFACE }} from './contracts';\n", b.prefix);
    }
    for (const JsGuestBlock& b : blocks) {
        out += fmt::format("export {{ {} }} from './contracts';\n", b.setter);
    }
    for (const std::string& cls : js_peer_class_names(ir)) {
        out += fmt::format("export {{ {} }} from './peer_callers';\n", cls);
    }
    return out;
}

namespace {

// Whether rolldown's --file writes the given path as it stands: the part
// after the last '/' must be a file name that neither starts with a
// backslash nor with a drive letter and ":\\", and is not empty, "." or "..".
bool rolldown_takes_file_name(std::string_view path) {
    // Only the part after the last '/' is tested. "out/b.js" tests "b.js", and "out/" tests an
    // empty name, which is refused.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.front() == '\\') return false;
    // OR-ing with 0x20 lowercases an ASCII letter, so 'C' and 'c' both count. "C:\out.js" is
    // refused as a drive form, while "C:out.js" passes.
    const char letter = static_cast<char>(name[0] | 0x20);
    const bool drive = name.size() >= 3 && letter >= 'a' && letter <= 'z' && name[1] == ':' && name[2] == '\\';
    return !drive;
}

}  // namespace

// Writes the README with a one-line rolldown command. The command's --file argument is the
// bundle's file, adjusted where needed so that rolldown accepts it.
std::string write_js_guest_readme(const Ir& ir) {
    // The bundle's own name when there is one; otherwise the interface's
    // first plug-in contract stands for it.
    std::string title = "my-bundle";
    if (ir.bundle) {
        title = ir.bundle->name;
    } else if (!ir.plugin_contracts.empty()) {
        title = ir.plugin_contracts.front().name;
    }
    // The command runs where this README sits (the output root), bundles the
    // generated entry under guest/ and writes the file that the manifest
    // names; the IIFE's exports land in one global, `quillmar_bundle`, where
    // the loader finds quillmar_init.
    std::string file = "bundle.js";
    if (ir.bundle) {
        // A flat file is used as given. Otherwise the first non-empty platform path in
        // `platforms()` order is used. When every path is empty, "bundle.js" is kept.
        if (ir.bundle->file.is_flat()) {
            file = ir.bundle->file.flat();
        } else {
            // A platform entry may be empty; rolldown cannot write that.
            for (const auto& [platform, path] : ir.bundle->file.platforms()) {
                if (!path.empty()) {
                    file = path;
                    break;
                }
            }
        }
    }
    // A relative path that starts with '-' would be read as an option.
    if (file.starts_with('-')) file = "./" + file;
    // rolldown reads a backslash as a separator too, so it refuses a file
    // name that starts with one (or with a drive such as "C:\") as lying
    // outside its output directory, and one that names no file at all. Such
    // a name is reached by building bundle.js and moving it there.
    std::string target = js_shell_word(file);
    // For a refused name such as "\x.js", the command builds bundle.js and then moves it. `--`
    // keeps `mv` from reading the target as an option.
    if (!rolldown_takes_file_name(file)) target = "bundle.js && mv -- bundle.js " + target;
    return fmt::format(
        "# js-quickjs Plugin Bundle: {}\n\n"
        "## Requirements\n\n"
        "- rolldown: `npm i -g rolldown`\n\n"
        "## Build\n\n"
        "```bash\n"
        "rolldown guest/index.ts --format iife --name quillmar_bundle --platform neutral --file {}\n"
        "```\n",
        js_comment_text(title), target);
}

// Before any file is produced, every function list is checked together: the guest blocks, the host
// contracts and the peer contracts. A failure there returns an error with nothing pushed. A later
// failure, in contracts, host contracts or peers, returns its error with the files before it
// already pushed to `out`.
GenerateResult js_generate_guest(const Ir& ir, std::vector<GeneratedFile>& out) {
    const JsLayoutIndex index(ir);
    std::vector<const std::vector<IrFunction>*> laid_out;
    for (const JsGuestBlock& b : js_guest_blocks(ir)) laid_out.push_back(&b.contract->functions);
    for (const IrHostContract& hc : ir.host_contracts) laid_out.push_back(&hc.functions);
    for (const IrContract* c : peer_contracts(ir)) laid_out.push_back(&c->functions);
    if (auto fits = js_check_inline_expansion(laid_out, index); !fits) return fits;
    // Files are pushed in a fixed order. types.ts, contracts, interface, init and index are always
    // written. The manifest is written only with a bundle, host contracts and peer callers only
    // when there are any, and the README comes last.
    out.push_back(GeneratedFile{"guest/types.ts", write_js_types_file(ir), false});
    auto contracts = write_js_guest_contracts(ir, index);
    if (!contracts) return std::unexpected(contracts.error());
    out.push_back(GeneratedFile{"guest/contracts.ts", std::move(*contracts), false});
    out.push_back(GeneratedFile{"guest/interface.ts", write_js_guest_interface(ir), false});
    out.push_back(GeneratedFile{"guest/init.ts", write_js_guest_init(ir), false});
    out.push_back(GeneratedFile{"guest/index.ts", write_js_guest_index(ir), false});
    if (ir.bundle) out.push_back(GeneratedFile{"manifest.toml", render_manifest(ir, ir.bundle->loader), true});
    if (!ir.host_contracts.empty()) {
        auto host = write_js_guest_host_contracts(ir, index);
        if (!host) return std::unexpected(host.error());
        out.push_back(GeneratedFile{"guest/host_contracts.ts", std::move(*host), false});
    }
    if (!peer_contracts(ir).empty()) {
        auto peers = write_js_guest_peer_callers(ir, index);
        if (!peers) return std::unexpected(peers.error());
        out.push_back(GeneratedFile{"guest/peer_callers.ts", std::move(*peers), false});
    }
    out.push_back(GeneratedFile{"README.md", write_js_guest_readme(ir), false});
    return {};
}

}  // namespace quill
