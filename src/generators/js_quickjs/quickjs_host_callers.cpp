// guest/host_contracts.ts: one caller class per host contract. A method packs
// its arguments into native blocks from the bridge, calls callHostContract,
// reads the result and releases every block it took, also on failure. The
// method body is shared with the peer callers.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

constexpr std::string_view kArgsPtrLine = "        const argsPtr = _argsBuf[0] + _argsBuf[1] * 4294967296;\n";
constexpr std::string_view kOutPtrLine = "        const outPtr = _outBuf[0] + _outBuf[1] * 4294967296;\n";

void eight_byte_block(std::string& out) {
    out += "        const _argsBuf = _callerAlloc(8);\n";
    out += kArgsPtrLine;
}

JsStatus pack_single(std::string& out, const IrParam& p, const std::string& v, const JsLayoutIndex& index) {
    if (p.ty.is_primitive()) {
        eight_byte_block(out);
        switch (p.ty.primitive()) {
            case Primitive::U64: case Primitive::I64:
                out += fmt::format("        quillmar.writeU32(argsPtr, {}.lo);\n", v);
                out += fmt::format("        quillmar.writeU32(argsPtr + 4, {}.hi);\n", v);
                break;
            case Primitive::F32: out += fmt::format("        quillmar.writeF32(argsPtr, {});\n", v); break;
            case Primitive::F64: out += fmt::format("        quillmar.writeF64(argsPtr, {});\n", v); break;
            default: out += fmt::format("        quillmar.writeU32(argsPtr, {});\n", v); break;
        }
        return {};
    }
    if (p.ty.is_special()) {
        switch (p.ty.special()) {
            case SpecialType::Ptr:
                eight_byte_block(out);
                out += fmt::format("        quillmar.writeU32(argsPtr, {}.lo);\n", v);
                out += fmt::format("        quillmar.writeU32(argsPtr + 4, {}.hi);\n", v);
                break;
            case SpecialType::StringView:
                out += fmt::format("        const _{0}Bytes = _qmEncodeUtf8({0});\n", v);
                out += fmt::format("        const _{0}DataBuf = _callerAlloc(_{0}Bytes.length > 0 ? _{0}Bytes.length : 1);\n", v);
                out += fmt::format("        const _{0}DataPtr = _{0}DataBuf[0] + _{0}DataBuf[1] * 4294967296;\n", v);
                out += fmt::format(
                    "        for (let _i = 0; _i < _{0}Bytes.length; _i++) {{ quillmar.writeByte(_{0}DataPtr + _i, "
                    "_{0}Bytes[_i]); }}\n",
                    v);
                out += "        const _argsBuf = _callerAlloc(16);\n";
                out += kArgsPtrLine;
                out += fmt::format("        quillmar.writeU32(argsPtr, _{}DataBuf[0]);\n", v);
                out += fmt::format("        quillmar.writeU32(argsPtr + 4, _{}DataBuf[1]);\n", v);
                out += fmt::format("        quillmar.writeU32(argsPtr + 8, _{}Bytes.length);\n", v);
                out += "        quillmar.writeU32(argsPtr + 12, 0);\n";
                break;
            case SpecialType::Buffer:
                out += fmt::format("        const _{0}DataBuf = _callerAlloc({0}.length > 0 ? {0}.length : 1);\n", v);
                out += fmt::format("        const _{0}DataPtr = _{0}DataBuf[0] + _{0}DataBuf[1] * 4294967296;\n", v);
                out += fmt::format(
                    "        for (let _i = 0; _i < {0}.length; _i++) {{ quillmar.writeByte(_{0}DataPtr + _i, {0}[_i]); }}\n", v);
                out += "        const _argsBuf = _callerAlloc(24);\n";
                out += kArgsPtrLine;
                out += fmt::format("        quillmar.writeU32(argsPtr, _{}DataBuf[0]);\n", v);
                out += fmt::format("        quillmar.writeU32(argsPtr + 4, _{}DataBuf[1]);\n", v);
                out += fmt::format("        quillmar.writeU32(argsPtr + 8, {}.length);\n", v);
                out += "        quillmar.writeU32(argsPtr + 12, 0);\n";
                out += fmt::format("        quillmar.writeU32(argsPtr + 16, {}.length);\n", v);
                out += "        quillmar.writeU32(argsPtr + 20, 0);\n";
                break;
            case SpecialType::Void:
                out += "        const argsPtr = 0;\n";
                break;
        }
        return {};
    }
    if (const IrEnum* e = index.find_enum(p.ty)) {
        eight_byte_block(out);
        if (js_enum_is_bigint(*e)) {
            out += fmt::format("        quillmar.writeU32(argsPtr, Number(BigInt({}) & 0xFFFFFFFFn));\n", v);
            out += fmt::format("        quillmar.writeU32(argsPtr + 4, Number(BigInt({}) >> 32n));\n", v);
        } else if (e->repr == EnumRepr::U64) {
            out += fmt::format("        quillmar.writeU32(argsPtr, Number({}) >>> 0);\n", v);
            out += fmt::format("        quillmar.writeU32(argsPtr + 4, Math.floor(Number({}) / 4294967296));\n", v);
        } else {
            out += fmt::format("        quillmar.writeU32(argsPtr, Number({}));\n", v);
            out += "        quillmar.writeU32(argsPtr + 4, 0);\n";
        }
        return {};
    }
    if (index.find_type_def(p.ty) == nullptr) {
        eight_byte_block(out);
        out += fmt::format("        quillmar.writeU32(argsPtr, Number({}));\n", v);
        out += "        quillmar.writeU32(argsPtr + 4, 0);\n";
        return {};
    }
    auto size = js_type_size(p.ty, index);
    if (!size) return std::unexpected(size.error());
    out += fmt::format("        const _argsBuf = _callerAlloc({});\n", *size);
    out += kArgsPtrLine;
    std::uint32_t counter = 0;
    return quickjs_marshal_field(out, p.ty, 0, v, index, counter);
}

JsStatus pack_several(std::string& out, const IrFunction& f, const std::vector<std::string>& names,
                      const JsLayoutIndex& index) {
    std::uint64_t offset = 0;
    std::uint64_t largest = 1;
    for (const IrParam& p : f.params) {
        auto layout = js_type_layout(p.ty, index);
        if (!layout) return std::unexpected(layout.error());
        offset = js_round_up(offset, layout->second) + layout->first;
        largest = std::max(largest, layout->second);
    }
    out += fmt::format("        const _argsBuf = _callerAlloc({});\n", js_round_up(offset, largest));
    out += kArgsPtrLine;

    offset = 0;
    std::uint32_t counter = 0;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const IrParam& p = f.params[i];
        const std::string& v = names[i];
        auto layout = js_type_layout(p.ty, index);
        if (!layout) return std::unexpected(layout.error());
        offset = js_round_up(offset, layout->second);
        if (p.ty.is(SpecialType::StringView)) {
            quickjs_string_arg(out, v, v, offset);
        } else if (p.ty.is(SpecialType::Buffer)) {
            quickjs_buffer_arg(out, v, v, offset);
        } else {
            auto written = quickjs_marshal_field(out, p.ty, offset, v, index, counter);
            if (!written) return written;
        }
        offset += layout->first;
    }
    return {};
}

void collect_named(std::set<std::string>& names, const std::vector<IrFunction>& functions) {
    for (const IrFunction& f : functions) {
        for (const IrParam& p : f.params) {
            if (p.ty.is_named()) names.insert(p.ty.name());
        }
        if (f.ret && f.ret->is_named()) names.insert(f.ret->name());
    }
}

}  // namespace

// `_callerAlloc` returns the bridge's [lo, hi] address halves typed as a pair,
// so that reading a half is a number also under `noUncheckedIndexedAccess`.
void write_quickjs_frees_prelude(std::string& out) {
    out += "        const _frees: number[][] = [];\n";
    out += "        const _callerAlloc = (sz: number): [number, number] => { const _a = quillmar.alloc(sz); _frees.push([_a[0], _a[1], "
           "sz]); return _a; };\n";
}

void write_quickjs_frees_finally(std::string& out) {
    out += "        } finally {\n";
    out += "            for (const _f of _frees) { quillmar.free(_f[0], _f[1], _f[2], 1); }\n";
    out += "        }\n";
}

JsStatus quickjs_pack_args(std::string& out, const IrFunction& f, const std::vector<std::string>& names,
                           const JsLayoutIndex& index) {
    if (f.params.empty()) {
        out += "        const argsPtr = 0;\n";
        return {};
    }
    if (f.params.size() == 1) return pack_single(out, f.params.front(), names.front(), index);
    return pack_several(out, f, names, index);
}

std::string quickjs_caller_helpers(const std::set<std::string>& used, std::string_view classes) {
    std::string out = js_check_helpers(JsCheckFamily::Arguments, used);
    if (!out.empty()) out += "\n";
    return out + quickjs_read_helpers(classes);
}

JsStatus write_quickjs_caller_method(std::string& out, const IrFunction& f, const QuickjsCallerMethod& m,
                                     const JsLayoutIndex& index, std::set<std::string>& used) {
    const std::vector<std::string> names = js_param_names(f.params, kJsQuickjsCallerLocals);
    std::vector<std::string> params;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        params.push_back(fmt::format("{}: {}", names[i], index.imported(f.params[i].ty, ts_param_type(f.params[i].ty))));
    }
    out += fmt::format("    /** {} `{}` */\n", m.doc, f.name);
    out += fmt::format("    {}({}): {} {{\n", m.method_name, js_join(params, ", "),
                       f.ret ? index.imported(*f.ret, quickjs_return_type(*f.ret)) : std::string("void"));
    // Every argument is checked before anything is allocated for the call:
    // a value of another type or out of range would cross as other data.
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const std::string& param = f.params[i].name;
        auto checked = js_write_value_check(
            out, "        ", JsCheckFamily::Arguments, JsCheckView::Quickjs, f.params[i].ty, names[i],
            [&](std::string_view suffix) { return fmt::format("'{}', '{}{}'", f.name, param, suffix); }, index, used);
        if (!checked) return checked;
    }
    out += "        const quillmar = this._bridge;\n";
    out += fmt::format("        if (!quillmar || !quillmar.{}) {{\n", m.bridge_op);
    out += f.ret ? "            return null as any;\n" : "            return;\n";
    out += "        }\n";
    // A parameter that takes no room (a record without data) passes nothing.
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        auto size = js_type_size(f.params[i].ty, index);
        if (!size) return std::unexpected(size.error());
        if (*size == 0) out += fmt::format("        void {};\n", names[i]);
    }
    out += m.before_call;
    write_quickjs_frees_prelude(out);
    out += "        try {\n";
    if (auto packed = quickjs_pack_args(out, f, names, index); !packed) return packed;
    if (auto alloc = quickjs_alloc_out(out, f.ret, index); !alloc) return alloc;
    out += fmt::format("{}, {}, argsPtr, outPtr);\n", m.dispatch, f.index);
    out += "        if (errCode !== 0) {\n";
    out += fmt::format("            throw new Error(`{} {} failed (code ${{errCode}})`);\n", m.error_prefix, f.name);
    out += "        }\n";
    if (f.ret) {
        if (auto read = quickjs_read_result(out, *f.ret, index, fmt::format("result of `{}`", f.name)); !read) return read;
        out += "        return result;\n";
    }
    write_quickjs_frees_finally(out);
    out += "    }\n\n";
    return {};
}

JsStatus quickjs_alloc_out(std::string& out, const std::optional<TypeRef>& ret, const JsLayoutIndex& index) {
    if (!ret || ret->is(SpecialType::Void)) {
        out += "        const outPtr = 0;\n";
        return {};
    }
    std::uint64_t block = 8;
    std::uint64_t words = 2;
    if (ret->is(SpecialType::StringView)) {
        block = 16;
        words = 4;
    } else if (ret->is(SpecialType::Buffer)) {
        block = 24;
        words = 6;
    } else if (index.find_enum(*ret) == nullptr && index.find_type_def(*ret) != nullptr) {
        auto size = js_type_size(*ret, index);
        if (!size) return std::unexpected(size.error());
        // The block is zeroed a 32-bit word at a time, so it is allocated in
        // whole words: a record whose size is no multiple of 4 would
        // otherwise have its last word written past the end of the block.
        block = js_round_up(*size, 4);
        words = block / 4;
    }
    out += fmt::format("        const _outBuf = _callerAlloc({});\n", block);
    out += kOutPtrLine;
    for (std::uint64_t i = 0; i < words; ++i) {
        out += fmt::format("        quillmar.writeU32({}, 0);\n", js_addr_expr("outPtr", i * 4));
    }
    return {};
}

JsStatus quickjs_read_result(std::string& out, const TypeRef& ret, const JsLayoutIndex& index, std::string_view what) {
    if (ret.is_primitive()) {
        switch (ret.primitive()) {
            case Primitive::U8: case Primitive::U16: case Primitive::U32:
                out += "        const result: number = quillmar.readU32(outPtr);\n";
                break;
            // A bool is one byte; the other side's byte other than 0 and 1 fails the call.
            case Primitive::Bool:
                out += fmt::format("        const result: number = _qmBoolByte(quillmar.readByte(outPtr), '{}');\n", what);
                break;
            case Primitive::I8:
                out += "        const result: number = ((quillmar.readByte(outPtr) << 24) >> 24);\n";
                break;
            case Primitive::I16:
                out += "        const result: number = (((quillmar.readByte(outPtr) | (quillmar.readByte(outPtr + 1) << 8)) << 16) "
                       ">> 16);\n";
                break;
            case Primitive::I32: out += "        const result: number = quillmar.readI32(outPtr);\n"; break;
            case Primitive::F32: out += "        const result: number = quillmar.readF32(outPtr);\n"; break;
            case Primitive::F64: out += "        const result: number = quillmar.readF64(outPtr);\n"; break;
            case Primitive::U64: case Primitive::I64:
                out += "        const result = { lo: quillmar.readU32(outPtr), hi: quillmar.readU32(outPtr + 4) };\n";
                break;
        }
        return {};
    }
    if (ret.is_special()) {
        switch (ret.special()) {
            case SpecialType::Ptr:
                out += "        const result = { lo: quillmar.readU32(outPtr), hi: quillmar.readU32(outPtr + 4) };\n";
                break;
            case SpecialType::StringView:
            case SpecialType::Buffer: {
                auto expr = quickjs_read_expr(ret, "outPtr", 0, index, what);
                if (!expr) return std::unexpected(expr.error());
                out += fmt::format("        const result = {};\n", *expr);
                break;
            }
            case SpecialType::Void: break;
        }
        return {};
    }
    if (const IrEnum* e = index.find_enum(ret)) {
        if (js_enum_is_bigint(*e)) {
            out += "        const result = (BigInt(quillmar.readU32(outPtr)) | (BigInt(quillmar.readU32(outPtr + 4)) << 32n)) as "
                   "any;\n";
            return {};
        }
        out += e->repr == EnumRepr::U64
                   ? "        const result = (quillmar.readU32(outPtr) + quillmar.readU32(outPtr + 4) * 4294967296) as any;\n"
                   : "        const result = quillmar.readU32(outPtr) as any;\n";
        return {};
    }
    if (index.find_type_def(ret) == nullptr) {
        out += "        const result = { lo: quillmar.readU32(outPtr), hi: quillmar.readU32(outPtr + 4) } as any;\n";
        return {};
    }
    auto expr = quickjs_read_expr(ret, "outPtr", 0, index, what);
    if (!expr) return std::unexpected(expr.error());
    out += fmt::format("        const result = {};\n", *expr);
    return {};
}

std::string js_caller_types_import(const std::vector<const std::vector<IrFunction>*>& function_lists,
                                   const JsLayoutIndex& index) {
    std::set<std::string> names;
    for (const auto* functions : function_lists) collect_named(names, *functions);
    if (names.empty()) return "";
    std::vector<std::string> items;
    for (const std::string& name : names) items.push_back(index.import_item(name));
    return fmt::format("import {{ {} }} from './types';\n\n", js_join(items, ", "));
}

JsText write_js_guest_host_contracts(const Ir& ir, const JsLayoutIndex& index) {
    std::string out =
        "// THIS FILE IS AUTO-GENERATED BY quillmarc\n"
        "// DO NOT EDIT BY HAND\n"
        "// Runtime: js-quickjs (guest-side callers)\n\n";
    out += js_any_lint_ignore;
    std::vector<const std::vector<IrFunction>*> lists;
    for (const IrHostContract& hc : ir.host_contracts) lists.push_back(&hc.functions);
    out += js_caller_types_import(lists, index);
    write_utf8_encoder_helper(out);

    std::string classes;
    std::set<std::string> used;
    for (const IrHostContract& hc : ir.host_contracts) {
        const std::string cls = host_contract_class_name(hc.name);
        classes += fmt::format("/**\n * Guest caller for host contract `{}` (id=0x{:016x})\n */\n", hc.name, hc.id);
        classes += fmt::format("export class {} {{\n", cls);
        classes += "    private _minVersion: number;\n"
                   "    private _bridge: any;\n"
                   "    private _hostPtr: { lo: number; hi: number };\n\n"
                   "    private constructor(bridge: any, hostPtr: { lo: number; hi: number }, minVersion: number) {\n"
                   "        this._bridge = bridge;\n"
                   "        this._hostPtr = hostPtr;\n"
                   "        this._minVersion = minVersion;\n"
                   "    }\n\n";
        classes += "    /**\n"
                   "     * Factory method - creates caller instance or null if the bridge is unavailable.\n"
                   "     * The bridge cannot tell whether the host registered the contract: without\n"
                   "     * it the caller is made all the same, and each call throws an Error whose\n"
                   "     * message ends in the runtime's code (HostContractNotFound is 4).\n"
                   "     */\n";
        classes += fmt::format(
            "    static fromHost(bridge: any, hostPtr: {{ lo: number; hi: number }}, minVersion: number = 0): {} | null {{\n",
            cls);
        classes += "        if (!bridge || !bridge.callHostContract) {\n"
                   "            return null;\n"
                   "        }\n";
        classes += fmt::format("        return new {}(bridge, hostPtr, minVersion);\n", cls);
        classes += "    }\n\n";
        classes += "    /** Check if the bridge is available. */\n"
                   "    isValid(): boolean {\n"
                   "        return !!(this._bridge && this._bridge.callHostContract);\n"
                   "    }\n\n";
        const std::vector<std::string> methods =
            js_method_names(hc.functions, {"_minVersion", "_bridge", "_hostPtr", "constructor", "isValid"});
        for (std::size_t i = 0; i < hc.functions.size(); ++i) {
            const QuickjsCallerMethod m{
                methods[i], "Call", "callHostContract", "",
                fmt::format("        const errCode: number = quillmar.callHostContract(0x{:08x}, 0x{:08x}, this._minVersion",
                            id_lo(hc.id), id_hi(hc.id)),
                "host contract call"};
            auto written = write_quickjs_caller_method(classes, hc.functions[i], m, index, used);
            if (!written) return std::unexpected(written.error());
        }
        classes += "}\n\n";
    }

    out += quickjs_caller_helpers(used, classes);
    out += classes;
    out += "// Contract ID constants\n";
    for (const IrHostContract& hc : ir.host_contracts) {
        out += fmt::format("/** Contract ID for `{}` (FNV-1a of \"host_contract:{}@{}\") */\n", hc.name, hc.name,
                           hc.version.major);
        out += fmt::format("export const {}_ID = 0x{:016x}n;\n\n", to_upper(host_contract_class_name(hc.name)), hc.id);
    }
    return out;
}

}  // namespace quill
