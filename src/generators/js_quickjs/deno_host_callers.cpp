// host/callers.ts: one caller class per plug-in contract for a Deno host.
// Each method packs its arguments into a C-layout block, dispatches by slot,
// frees its allocations, throws on a non-Ok status and unpacks the result;
// a moved revision counter makes it re-resolve the contract first.
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

constexpr std::string_view kPrelude = R"(// Structural SDK types (see sdks/js/host/quillmar/mod.js).
interface GuestContractInterfaceView {
    isValid(): boolean;
    functionCount(): number;
    createInstance(): Uint8Array;
    destroyInstance(instance: Uint8Array): void;
    dispatch(slot: number, instance: Uint8Array, argsPtr: Deno.PointerValue, outPtr: Deno.PointerValue): number;
}
interface Runtime {
    findGuestContract(contractId: bigint, minVersion?: number): number;
    resolveGuestContractInterface(handle: number): GuestContractInterfaceView | null;
    revisionCounter(): Deno.PointerValue;
    alloc(size: number, align?: number): Deno.PointerValue;
    free(ptr: Deno.PointerValue, size: number, align?: number): void;
}

// ABI error codes (match quillmar_abi.AbiErrorCode)
export const AbiErrorCode = {
    Ok: 0,
    Generic: 1,
    NotFound: 2,
    FunctionNotAvailable: 6,
    InvalidPointer: 8,
} as const;

/** The error of a call that the plug-in or the runtime failed: `code` is the
 * AbiErrorCode it returned (Generic, Panic, ...). */
export class ContractError extends Error {
    readonly code: number;

    constructor(message: string, code: number) {
        super(message);
        this.name = 'ContractError';
        this.code = code;
    }
}

const _encoder = new TextEncoder();
const _decoder = new TextDecoder();

)";

// Four more blanks before every line of `text`.
std::string indented(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1);
        out += "    ";
        out += line;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// A result that its type cannot take fails the call: a view of the
// plug-in's that names bytes at a null pointer, or more than Deno holds, as
// the ABI's InvalidPointer; a bool byte other than 0 and 1 as Generic.
const DenoNullView kResultFailure{"", "throw new ContractError(", ", AbiErrorCode.InvalidPointer);",
                                  ", AbiErrorCode.Generic);"};

std::string contract_const_prefix(std::string_view name) { return replace_dot_dash_underscore(to_upper(name)); }

JsStatus write_method(std::string& out, const IrFunction& f, const std::string& method, const JsLayoutIndex& index,
                      std::set<std::string>& used) {
    const std::vector<std::string> names = js_param_names(f.params, kJsDenoCallerLocals);
    std::vector<std::string> params;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        auto ty = deno_ts_type(f.params[i].ty, index);
        if (!ty) return std::unexpected(ty.error());
        params.push_back(fmt::format("{}: {}", names[i], *ty));
    }
    std::string ret = "void";
    if (f.ret) {
        auto ty = deno_ts_type(*f.ret, index);
        if (!ty) return std::unexpected(ty.error());
        ret = *ty;
    }

    out += fmt::format("    /** Call `{}` */\n", f.name);
    out += fmt::format("    {}({}): {} {{\n", method, js_join(params, ", "), ret);
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const std::string& param = f.params[i].name;
        auto checked = js_write_value_check(
            out, "        ", JsCheckFamily::Arguments, JsCheckView::Deno, f.params[i].ty, names[i],
            [&](std::string_view suffix) { return fmt::format("'{}', '{}{}'", f.name, param, suffix); }, index, used);
        if (!checked) return checked;
    }
    out += "        if (this.#liveRevision() !== this.#cachedRevision && !this.#revalidate()) {\n";
    out += fmt::format("            throw new ContractError('call `{}` failed: contract gone after reload/unload', AbiErrorCode.NotFound);\n", f.name);
    out += "        }\n";
    out += fmt::format("        if (this.#view.functionCount() > 0 && {} >= this.#view.functionCount()) {{\n", f.index);
    out += fmt::format("            throw new ContractError('function `{}` not available in interface', AbiErrorCode.FunctionNotAvailable);\n", f.name);
    out += "        }\n";
    // A parameter that takes no room (a record without data) passes nothing.
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        auto size = js_type_size(f.params[i].ty, index);
        if (!size) return std::unexpected(size.error());
        if (*size == 0) out += fmt::format("        void {};\n", names[i]);
    }
    std::uint64_t out_size = 1;
    if (f.ret) {
        auto size = js_type_size(*f.ret, index);
        if (!size) return std::unexpected(size.error());
        out_size = *size == 0 ? 1 : *size;
    }
    out += "        const rt = this.#rt;\n";
    // The ABI passes a null result pointer for a function without a result,
    // and a null argument pointer for one without parameters.
    if (f.ret) {
        out += fmt::format("        const outBuf = new Uint8Array({});\n", out_size);
        out += "        const outPtr = Deno.UnsafePointer.of(outBuf);\n";
    } else {
        out += "        const outPtr = null;\n";
    }
    out += "        const _allocs: [Deno.PointerValue, number][] = [];\n";
    // What the call allocates goes back on every way out of it, a throw
    // included; only the argument blocks are the host's: a string or byte
    // result is the plug-in's memory (or the call arena's), copied and left
    // alone.
    out += "        let code: number;\n";
    out += "        try {\n";

    auto args_size = js_params_layout(f, index);
    if (!args_size) return std::unexpected(args_size.error());
    std::string body =
        f.params.empty() ? "" : fmt::format("        const argsBuf = new Uint8Array({});\n", *args_size == 0 ? 1 : *args_size);
    std::string packed;
    std::uint64_t offset = 0;
    std::uint32_t counter = 0;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const IrParam& p = f.params[i];
        auto align = js_type_align(p.ty, index);
        if (!align) return std::unexpected(align.error());
        offset = js_round_up(offset, *align);
        auto written = deno_write_value(packed, p.ty, "argsDv", offset, names[i], index, counter, true);
        if (!written) return written;
        auto size = js_type_size(p.ty, index);
        if (!size) return std::unexpected(size.error());
        offset += *size;
    }
    if (!packed.empty()) body += "        const argsDv = new DataView(argsBuf.buffer);\n" + packed;
    body += f.params.empty() ? "        const argsPtr = null;\n" : "        const argsPtr = Deno.UnsafePointer.of(argsBuf);\n";
    body += fmt::format("        code = this.#view.dispatch({}, this.#instance, argsPtr, outPtr);\n", f.index);
    out += indented(body);
    out += "        } finally {\n";
    out += "            for (const [_p, _s] of _allocs) { rt.free(_p, _s, 1); }\n";
    out += "        }\n";
    out += "        if (code !== AbiErrorCode.Ok) {\n";
    out += fmt::format("            throw new ContractError('call `{}` failed: AbiError code ' + code, code);\n", f.name);
    out += "        }\n";
    if (f.ret) {
        std::string read;
        std::uint32_t read_counter = 0;
        DenoNullView null_view = kResultFailure;
        null_view.what = fmt::format("result of `{}`", f.name);
        auto local = deno_read_value(read, *f.ret, "outDv", 0, index, read_counter, null_view);
        if (!local) return std::unexpected(local.error());
        if (read.find("outDv") != std::string::npos) out += "        const outDv = new DataView(outBuf.buffer);\n";
        out += read;
        out += fmt::format("        return {};\n", *local);
    }
    out += "    }\n\n";
    return {};
}

JsStatus write_caller_class(std::string& out, const IrContract& c, const JsLayoutIndex& index,
                            std::set<std::string>& used) {
    const std::string pascal = join_pieces(capitalize_segments(c.name, '.'));
    const std::string id_const = contract_const_prefix(c.name) + "_CONTRACT_ID";

    out += fmt::format("/** Host caller for contract `{}` over the Deno FFI SDK. */\n", c.name);
    out += fmt::format("export class {}Contract {{\n", pascal);
    out += "    #rt: Runtime;\n"
           "    #view: GuestContractInterfaceView;\n"
           "    #instance: Uint8Array;\n"
           "    #handle: number;\n"
           "    #revisionPtr: Deno.PointerValue;\n"
           "    #cachedRevision: bigint;\n\n";
    out += "    private constructor(rt: Runtime, view: GuestContractInterfaceView, instance: Uint8Array, handle: number, "
           "revisionPtr: Deno.PointerValue, cachedRevision: bigint) {\n"
           "        this.#rt = rt;\n"
           "        this.#view = view;\n"
           "        this.#instance = instance;\n"
           "        this.#handle = handle;\n"
           "        this.#revisionPtr = revisionPtr;\n"
           "        this.#cachedRevision = cachedRevision;\n"
           "    }\n\n";

    out += "    /** Resolve the contract, accepting a major version of `minMajor` or above,\n"
           "     * and create an instance, or null if unavailable. */\n";
    out += fmt::format("    static create(rt: Runtime, minMajor = 0): {}Contract | null {{\n", pascal);
    out += fmt::format("        const handle = rt.findGuestContract({}, minMajor);\n", id_const);
    // The revision before the interface, so that a reload during the creation
    // is noticed by the next call.
    out += "        const revisionPtr = rt.revisionCounter();\n"
           "        const cachedRevision = revisionPtr === null ? 0n : new "
           "Deno.UnsafePointerView(revisionPtr).getBigUint64(0);\n"
           "        const view = rt.resolveGuestContractInterface(handle);\n"
           "        if (view === null || !view.isValid()) {\n"
           "            return null;\n"
           "        }\n"
           "        const instance = view.createInstance();\n";
    out += fmt::format("        return new {}Contract(rt, view, instance, handle, revisionPtr, cachedRevision);\n", pascal);
    out += "    }\n\n";

    out += R"(    #liveRevision(): bigint {
        if (this.#revisionPtr === null) {
            return this.#cachedRevision;
        }
        return new Deno.UnsafePointerView(this.#revisionPtr).getBigUint64(0);
    }

    #revalidate(): boolean {
        // The revision before the interface: a reload after this read moves
        // it again, so the next call looks once more.
        const cachedRevision = this.#liveRevision();
        const view = this.#rt.resolveGuestContractInterface(this.#handle);
        if (view === null || !view.isValid()) {
            return false;
        }
        this.#view = view;
        this.#instance = view.createInstance();
        this.#cachedRevision = cachedRevision;
        return true;
    }

    /** True while the resolved interface pointer is valid. */
    isValid(): boolean {
        return this.#view.isValid();
    }

    /** Destroy the instance via the interface `destroy_instance`. */
    destroy(): void {
        if (this.#liveRevision() !== this.#cachedRevision) {
            return;
        }
        this.#view.destroyInstance(this.#instance);
    }

)";
    const std::vector<std::string> methods = js_method_names(c.functions, {"constructor", "isValid", "destroy"});
    for (std::size_t i = 0; i < c.functions.size(); ++i) {
        auto written = write_method(out, c.functions[i], methods[i], index, used);
        if (!written) return written;
    }
    out += "}\n\n";
    return {};
}

}  // namespace

JsText write_js_host_callers(const Ir& ir, const JsLayoutIndex& index) {
    std::string out =
        "// THIS FILE IS AUTO-GENERATED BY quillmarc\n"
        "// DO NOT EDIT BY HAND\n"
        "// Runtime: js (Deno host callers over the quillmar Deno FFI SDK)\n\n";
    bool typed = false;
    for (const IrContract& c : ir.plugin_contracts) {
        for (const IrFunction& f : c.functions) {
            auto named = [&](const TypeRef& ty) { return index.find_enum(ty) || index.find_type_def(ty); };
            typed = typed || (f.ret && named(*f.ret));
            for (const IrParam& p : f.params) typed = typed || named(p.ty);
        }
    }
    if (typed) out += "import type * as types from './types.ts';\n\n";
    out += kPrelude;
    out += "// Contract ID constants (FNV-1a of \"guest_contract:name@major\")\n";
    for (const IrContract& c : ir.plugin_contracts) {
        out += fmt::format("/** Contract ID for `{}@{}` */\n", c.name, c.version.major);
        out += fmt::format("export const {}_CONTRACT_ID = 0x{:016x}n;\n", contract_const_prefix(c.name), c.id);
    }
    out += "\n";
    std::string classes;
    std::set<std::string> used;
    for (const IrContract& c : ir.plugin_contracts) {
        auto written = write_caller_class(classes, c, index, used);
        if (!written) return std::unexpected(written.error());
    }
    // Only the checks that the methods call: lint refuses an unused one.
    if (!used.empty()) out += js_check_helpers(JsCheckFamily::Arguments, used) + "\n";
    out += deno_bool_helper(classes, kResultFailure);
    out += classes;
    return out;
}

}  // namespace quill
