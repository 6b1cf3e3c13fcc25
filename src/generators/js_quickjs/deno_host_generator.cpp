// The Deno host side: the types module, the plug-in contract callers and,
// with host contracts, the interfaces a host implements and the factories
// that wrap such an implementation for the runtime.
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

std::string host_id_const(std::string_view contract_name) { return to_upper(host_type_name(contract_name)) + "_CONTRACT_ID"; }

// The type of a host interface parameter or result: the Deno host's view, as
// the factories read and write it, naming the types of host/types.ts. A type
// the Deno view cannot map is written as its name; the factories then report
// it.
std::string host_interface_type(const TypeRef& ty, const JsLayoutIndex& index) {
    auto deno = deno_ts_type(ty, index);
    return deno ? *deno : ts_param_type(ty);
}

bool names_a_type(const IrFunction& f, const JsLayoutIndex& index) {
    auto named = [&](const TypeRef& ty) { return index.find_enum(ty) != nullptr || index.find_type_def(ty) != nullptr; };
    bool any = f.ret && named(*f.ret);
    for (const IrParam& p : f.params) any = any || named(p.ty);
    return any;
}

// An argument that its type cannot take (a view that names bytes at a null
// pointer or more than Deno holds, a bool byte other than 0 and 1) fails the
// call before the implementation runs; the SDK reports the throw.
const DenoNullView kArgumentFailure{"", "throw new TypeError(", ");", ");"};

constexpr std::string_view kTypesImport = "import type * as types from './types.ts';\n";

// The method names of a host interface: two functions whose names capitalise
// alike (log_message and logMessage) are told apart by the "_" escape.
std::vector<std::string> host_method_names(const IrHostContract& hc) {
    std::vector<std::string> out;
    for (const IrFunction& f : hc.functions) out.push_back(js_unique_name(js_host_method_name(f.name), out));
    return out;
}

JsStatus write_method_entry(std::string& out, const IrHostContract& hc, const IrFunction& f, const std::string& method,
                            std::size_t position, const JsLayoutIndex& index, std::set<std::string>& used) {
    const std::string h = host_type_name(hc.name);
    // A function without parameters reads no argument block and one without
    // a result writes no result block: those parameters are "_" names.
    out += fmt::format("            (impl: contracts.{}, {}: Deno.PointerValue, {}: Deno.PointerValue): number => {{\n", h,
                       f.params.empty() ? "_argsPtr" : "argsPtr", f.ret ? "outPtr" : "_outPtr");
    std::vector<std::string> locals;
    if (!f.params.empty()) {
        auto args_size = js_params_layout(f, index);
        if (!args_size) return std::unexpected(args_size.error());
        out += fmt::format(
            "                const _argsDv = new DataView(new Deno.UnsafePointerView(argsPtr!).getArrayBuffer({}));\n",
            *args_size);
        std::uint64_t offset = 0;
        std::uint32_t counter = 0;
        for (const IrParam& p : f.params) {
            auto align = js_type_align(p.ty, index);
            if (!align) return std::unexpected(align.error());
            offset = js_round_up(offset, *align);
            // A view that names bytes at a null pointer fails the call
            // before the implementation runs.
            DenoNullView null_view = kArgumentFailure;
            null_view.what = fmt::format("argument `{}` of `{}`", p.name, f.name);
            auto local = deno_read_value(out, p.ty, "_argsDv", offset, index, counter, null_view);
            if (!local) return std::unexpected(local.error());
            locals.push_back(*local);
            auto size = js_type_size(p.ty, index);
            if (!size) return std::unexpected(size.error());
            offset += *size;
        }
    }
    if (!f.ret) {
        out += fmt::format("                impl.{}({});\n", method, js_join(locals, ", "));
    } else {
        out += fmt::format("                const _result = impl.{}({});\n", method, js_join(locals, ", "));
        // The result is checked whole before anything of it is stored or
        // allocated: a wrong one fails the call (the SDK reports the throw).
        auto checked = js_write_value_check(
            out, "                ", JsCheckFamily::Results, JsCheckView::Deno, *f.ret, "_result",
            [&](std::string_view suffix) {
                return fmt::format("'result of `{}`{}'", f.name, suffix.empty() ? "" : " at " + std::string(suffix));
            },
            index, used);
        if (!checked) return checked;
        auto size = js_type_size(*f.ret, index);
        if (!size) return std::unexpected(size.error());
        out += fmt::format(
            "                const _outDv = new DataView(new Deno.UnsafePointerView(outPtr!).getArrayBuffer({}));\n", *size);
        out += "                const _allocs: [Deno.PointerValue, number][] = [];\n";
        std::uint32_t counter = 0;
        auto written = deno_write_value(out, *f.ret, "_outDv", 0, "_result", index, counter);
        if (!written) return written;
        // What the previous call of this function allocated for its result
        // goes back now: a string or byte view that a host function returns
        // stays valid until the next call of that function (on that thread;
        // a Deno isolate runs on one), the rule of every host side.
        out += fmt::format("                for (const [_p, _s] of _kept[{}] ?? []) {{ rt.free(_p, _s, 1); }}\n", position);
        out += fmt::format("                _kept[{}] = _allocs;\n", position);
    }
    out += "                return AbiErrorCode.Ok;\n";
    out += "            },\n";
    return {};
}

}  // namespace

std::string js_host_method_name(std::string_view function_name) {
    return join_pieces(capitalize_nonempty_segments(function_name));
}

std::string write_js_host_contracts(const Ir& ir, const JsLayoutIndex& index) {
    std::string out =
        "// THIS FILE IS AUTO-GENERATED BY quillmarc\n"
        "// DO NOT EDIT BY HAND\n"
        "// Runtime: js-quickjs (host-side interfaces)\n\n";
    // A host contract without functions is an empty interface, the
    // schema's own.
    bool empty = false;
    for (const IrHostContract& hc : ir.host_contracts) empty = empty || hc.functions.empty();
    if (empty) out += "// deno-lint-ignore-file no-empty-interface\n\n";
    bool typed = false;
    for (const IrHostContract& hc : ir.host_contracts) {
        for (const IrFunction& f : hc.functions) typed = typed || names_a_type(f, index);
    }
    if (typed) out += fmt::format("{}\n", kTypesImport);
    for (const IrHostContract& hc : ir.host_contracts) {
        out += fmt::format(
            "/**\n * Host interface for contract `{}` (id=0x{:016x})\n"
            " * Hosts implement this interface to provide functionality to plugins.\n */\n",
            hc.name, hc.id);
        out += fmt::format("export interface {} {{\n", host_type_name(hc.name));
        const std::vector<std::string> methods = host_method_names(hc);
        for (std::size_t i = 0; i < hc.functions.size(); ++i) {
            const IrFunction& f = hc.functions[i];
            const std::vector<std::string> names = js_param_names(f.params, {});
            std::vector<std::string> params;
            for (std::size_t k = 0; k < f.params.size(); ++k) {
                params.push_back(fmt::format("{}: {}", names[k], host_interface_type(f.params[k].ty, index)));
            }
            out += fmt::format("    {}({}): {};\n", methods[i], js_join(params, ", "),
                               f.ret ? host_interface_type(*f.ret, index) : std::string("void"));
        }
        out += "}\n\n";
    }
    out += "// Contract ID constants\n";
    for (const IrHostContract& hc : ir.host_contracts) {
        out += fmt::format("/** Contract ID for `{}` (FNV-1a of \"host_contract:{}@{}\") */\n", hc.name, hc.name,
                           hc.version.major);
        out += fmt::format("export const {} = 0x{:016x}n;\n\n", host_id_const(hc.name), hc.id);
    }
    return out;
}

JsText write_js_interface_factories(const Ir& ir, const JsLayoutIndex& index) {
    // The codes are what the method entries return: with no host contract
    // function there is none, and an unused constant would fail the lint.
    bool any_function = false;
    for (const IrHostContract& hc : ir.host_contracts) any_function = any_function || !hc.functions.empty();
    std::string out = any_function ? "// ABI error codes (match quillmar_abi.AbiErrorCode)\n"
                                     "const AbiErrorCode = {\n"
                                     "    Ok: 0,\n"
                                     "};\n\n"
                                   : "";
    out +=
        "const _encoder = new TextEncoder();\n"
        "const _decoder = new TextDecoder();\n\n";
    std::string factories;
    std::set<std::string> used;
    for (const IrHostContract& hc : ir.host_contracts) {
        const std::string h = host_type_name(hc.name);
        factories += fmt::format(
            "/**\n"
            " * Build the host contract interface for `{}` (native dispatch, per-instance).\n"
            " * `factory` builds a fresh implementation per instance; the runtime calls it\n"
            " * once per non-singleton caller (independent state) or once for a singleton.\n"
            " */\n",
            hc.name);
        bool returns = false;
        for (const IrFunction& f : hc.functions) returns = returns || f.ret.has_value();
        // Only results take memory from the runtime.
        factories += fmt::format("export function create{}Vtable({}: Runtime, factory: () => contracts.{}) {{\n", h,
                                 returns ? "rt" : "_rt", h);
        if (returns) {
            factories += "    // The result allocations of each function's last call, freed by its next.\n"
                         "    const _kept: [Deno.PointerValue, number][][] = [];\n";
        }
        factories += "    return buildHostContractInterface({\n";
        factories += fmt::format("        contractIdLo: 0x{:08x},\n", id_lo(hc.id));
        factories += fmt::format("        contractIdHi: 0x{:08x},\n", id_hi(hc.id));
        factories += fmt::format("        major: {},\n", hc.version.major);
        factories += fmt::format("        minor: {},\n", hc.version.minor);
        factories += fmt::format("        singleton: {},\n", hc.singleton ? "true" : "false");
        factories += "        factory,\n";
        factories += "        methods: [\n";
        const std::vector<std::string> methods = host_method_names(hc);
        for (std::size_t i = 0; i < hc.functions.size(); ++i) {
            auto written = write_method_entry(factories, hc, hc.functions[i], methods[i], i, index, used);
            if (!written) return std::unexpected(written.error());
        }
        factories += "        ],\n";
        factories += "    });\n";
        factories += "}\n\n";
    }
    // Only the checks that the entries call: lint refuses an unused one.
    if (!used.empty()) out += js_check_helpers(JsCheckFamily::Results, used) + "\n";
    out += deno_bool_helper(factories, kArgumentFailure);
    out += factories;
    // The enum values read from the argument blocks are cast to their types.
    const bool typed = out.find(" as types.") != std::string::npos;
    return fmt::format(
        "// THIS FILE IS AUTO-GENERATED BY quillmarc\n"
        "// DO NOT EDIT BY HAND\n"
        "// Runtime: js-quickjs (host-side interface factories)\n\n"
        "import {{ buildHostContractInterface }} from 'quillmar';\n"
        "import type {{ Runtime }} from 'quillmar';\n"
        "import type * as contracts from './contracts.ts';\n"
        "{}\n{}",
        typed ? kTypesImport : "", out);
}

GenerateResult js_generate_host(const Ir& ir, std::vector<GeneratedFile>& out) {
    const JsLayoutIndex index(ir);
    std::vector<const std::vector<IrFunction>*> laid_out;
    for (const IrContract& c : ir.plugin_contracts) laid_out.push_back(&c.functions);
    for (const IrHostContract& hc : ir.host_contracts) laid_out.push_back(&hc.functions);
    if (auto fits = js_check_inline_expansion(laid_out, index); !fits) return fits;
    out.push_back(GeneratedFile{"host/types.ts", write_js_deno_types_file(ir, index), false});
    auto callers = write_js_host_callers(ir, index);
    if (!callers) return std::unexpected(callers.error());
    out.push_back(GeneratedFile{"host/callers.ts", std::move(*callers), false});
    if (ir.host_contracts.empty()) return {};
    out.push_back(GeneratedFile{"host/contracts.ts", write_js_host_contracts(ir, index), false});
    auto factories = write_js_interface_factories(ir, index);
    if (!factories) return std::unexpected(factories.error());
    out.push_back(GeneratedFile{"host/interface_factories.ts", std::move(*factories), false});
    return {};
}

}  // namespace quill
