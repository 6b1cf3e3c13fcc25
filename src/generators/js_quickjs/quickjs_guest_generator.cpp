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

std::string wrapper_name(std::string_view plugin_lower, std::size_t position) {
    return fmt::format("{}_fn{}_abi_wrapper", plugin_lower, position);
}

JsStatus write_abi_wrapper(std::string& out, const std::string& name, std::size_t position, const IrFunction& f,
                           const JsLayoutIndex& index) {
    std::string body;
    std::vector<std::string> args;
    std::uint64_t offset = 0;
    for (const IrParam& p : f.params) {
        if (f.params.size() > 1) {
            auto align = js_type_align(p.ty, index);
            if (!align) return std::unexpected(align.error());
            offset = js_round_up(offset, *align);
        }
        auto expr = quickjs_read_expr(p.ty, "args_ptr", offset, index);
        if (!expr) return std::unexpected(expr.error());
        body += fmt::format("    const arg_{} = {};\n", p.name, *expr);
        args.push_back("arg_" + p.name);
        if (f.params.size() > 1) {
            auto size = js_type_size(p.ty, index);
            if (!size) return std::unexpected(size.error());
            offset += *size;
        }
    }
    std::string stored;
    if (f.ret && f.ret->is(SpecialType::StringView)) {
        stored = R"(    const _retBytes = _qmEncodeUtf8(result);
    const _retBuf = quillmar.arenaAlloc(_retBytes.length > 0 ? _retBytes.length : 1, arena_ptr);
    const _retPtr = _retBuf[0] + _retBuf[1] * 4294967296;
    for (let _i = 0; _i < _retBytes.length; _i++) { quillmar.writeByte(_retPtr + _i, _retBytes[_i]); }
    quillmar.writeU32(out_ptr, _retBuf[0]);
    quillmar.writeU32(out_ptr + 4, _retBuf[1]);
    quillmar.writeU32(out_ptr + 8, _retBytes.length);
    quillmar.writeU32(out_ptr + 12, 0);
)";
    } else if (f.ret) {
        auto written = quickjs_write_stmts(stored, "    ", *f.ret, "out_ptr", 0, "result", index);
        if (!written) return written;
    }
    // A result without data (a record without fields) stores nothing.
    if (stored.empty()) {
        body += fmt::format("    impl.fn{}({});\n", position, js_join(args, ", "));
    } else {
        body += fmt::format("    const result = impl.fn{}({});\n", position, js_join(args, ", "));
        body += stored;
    }

    // The wrapper's parameters that this function has no use for are "_"
    // names: a function without parameters reads no argument block, one
    // without a result writes none, and only a string result takes arena.
    const bool uses_arena = body.find("arena_ptr") != std::string::npos;
    out += fmt::format("\n// fn{} of the implementation: `{}`\n", position, js_comment_text(f.name));
    out += fmt::format("function {}(impl: any, {}: number, {}: number, {}: number, bridge: any): number {{\n", name,
                       f.params.empty() ? "_args_ptr" : "args_ptr", f.ret ? "out_ptr" : "_out_ptr",
                       uses_arena ? "arena_ptr" : "_arena_ptr");
    out += "    // SAFETY: args_ptr and out_ptr are valid addresses passed as f64\n"
           "    // by the loader; readU32/writeU32 accept them as plain numbers.\n"
           "    // impl is the per-instance implementation object the loader resolved\n"
           "    // for this call (built by the factory) and passes first.\n";
    out += "    const quillmar = bridge;\n"
           "    if (!quillmar) return 1;\n"
           "    if (!impl) return 1;\n";
    if (!f.params.empty()) out += "    if (!args_ptr) return 8;\n";
    if (f.ret) out += "    if (!out_ptr) return 8;\n";
    out += body;
    out += "    return 0;\n";
    out += "}\n";
    return {};
}

JsStatus write_plugin_block(std::string& out, const JsGuestBlock& block, const JsLayoutIndex& index) {
    const IrPlugin& plugin = *block.plugin;
    const IrContract& c = *block.contract;
    const std::string& prefix = block.prefix;
    const std::string lower = to_lower(prefix);
    const std::string contract_text = fmt::format("{}@{}", c.name, c.version.major);

    out += fmt::format("// Plugin: {} ({})\n", js_comment_text(plugin.name), contract_text);
    out += "// The implementation's fn0, fn1, ... are the contract's functions in this order:\n";
    for (std::size_t i = 0; i < c.functions.size(); ++i) {
        const IrFunction& f = c.functions[i];
        out += fmt::format("//   fn{} = {}({}): {}\n", i, f.name, js_join_params(f.params, js_typed_param_step),
                           f.ret ? ts_type_name(*f.ret) : std::string("void"));
    }

    out += fmt::format("\nexport const {}_INTERFACE = {{\n", prefix);
    out += fmt::format("    contractLo: 0x{:08x},\n", id_lo(c.id));
    out += fmt::format("    contractHi: 0x{:08x},\n", id_hi(c.id));
    out += "    dispatchType: DispatchType.VirtualMachine,\n";
    out += fmt::format("    fnCount: {},\n", c.functions.size());
    out += "    functions: [] as ((impl: any, args_ptr: number, out_ptr: number, arena_ptr: number, bridge: any) => number)[],\n";
    out += "    factory: null as null | ((bridge: any, hostLo: number, hostHi: number) => any),\n";
    out += fmt::format("    contractName: \"{}\",\n", js_escape_string(contract_text));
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
    for (std::size_t i = 0; i < c.functions.size(); ++i) {
        wrappers.push_back(wrapper_name(lower, i));
        impl_members.push_back(js_impl_method_type_step(i, c.functions[i], &index));
        auto written = write_abi_wrapper(out, wrappers.back(), i, c.functions[i], index);
        if (!written) return written;
    }

    out += "\n/** Sets the factory that makes the implementation object of each instance;\n"
           " * its fnN answers the contract's function N of the list above. */\n";
    // A contract without functions asks only for an object (`{}` would take
    // any value but null and undefined, and lint refuses it).
    out += fmt::format("export function {}(factory: (bridge: any, hostLo: number, hostHi: number) => {}): void {{\n",
                       block.setter,
                       impl_members.empty() ? std::string("object") : fmt::format("{{ {} }}", js_join(impl_members, "; ")));
    out += fmt::format("    {}_INTERFACE.factory = factory;\n", prefix);
    out += fmt::format("    {}_INTERFACE.functions = [{}];\n", prefix, js_join(wrappers, ", "));
    out += "}\n";
    return {};
}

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
                    if (f.ret && f.ret->is_named()) names.insert(f.ret->name());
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

std::string js_plugin_const_prefix(std::string_view plugin_name) {
    return js_identifier(replace_dot_dash_underscore(to_upper(plugin_name)));
}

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

std::vector<JsPluginNames> js_plugin_names(const Ir& ir) {
    std::vector<JsPluginNames> out;
    if (!ir.bundle) return out;
    std::vector<std::string> prefixes;
    std::vector<std::string> setters;
    for (const IrPlugin& plugin : ir.bundle->plugins) {
        prefixes.push_back(js_unique_name(js_plugin_const_prefix(plugin.name), prefixes));
        setters.push_back(js_unique_name(fmt::format("set{}Factory", js_plugin_pascal_name(plugin.name)), setters));
        out.push_back({prefixes.back(), setters.back()});
    }
    return out;
}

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

JsText write_js_guest_contracts(const Ir& ir, const JsLayoutIndex& index) {
    std::string out(js_quickjs_header);
    const std::vector<JsGuestBlock> blocks = js_guest_blocks(ir);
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
    for (const JsGuestBlock& block : blocks) {
        auto written = write_plugin_block(out, block, index);
        if (!written) return std::unexpected(written.error());
    }
    return out;
}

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
    if (!ir.bundle) return "// ERROR: init.ts called without bundle IR\n";
    const std::vector<JsGuestBlock> blocks = js_guest_blocks(ir);
    std::string out(js_quickjs_header);
    out += js_any_lint_ignore;
    out += "import {\n";
    std::vector<std::string> imports;
    for (const JsGuestBlock& b : blocks) imports.push_back(fmt::format("    {}_INTERFACE", b.prefix));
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
// plug-in's interface object.
interface Registration {
    contractLo: number;
    contractHi: number;
    interface: any;
    fnCount: number;
    contractName: string;
    version: number;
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
    for (const JsGuestBlock& b : blocks) {
        const std::string& prefix = b.prefix;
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
        out += "    });\n\n";
    }
    out += "    return [registrations, { code: AbiErrorCode.Ok, message: \"\" }];\n";
    out += "}\n";
    return out;
}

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
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.front() == '\\') return false;
    const char letter = static_cast<char>(name[0] | 0x20);
    const bool drive = name.size() >= 3 && letter >= 'a' && letter <= 'z' && name[1] == ':' && name[2] == '\\';
    return !drive;
}

}  // namespace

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

GenerateResult js_generate_guest(const Ir& ir, std::vector<GeneratedFile>& out) {
    const JsLayoutIndex index(ir);
    std::vector<const std::vector<IrFunction>*> laid_out;
    for (const JsGuestBlock& b : js_guest_blocks(ir)) laid_out.push_back(&b.contract->functions);
    for (const IrHostContract& hc : ir.host_contracts) laid_out.push_back(&hc.functions);
    for (const IrContract* c : peer_contracts(ir)) laid_out.push_back(&c->functions);
    if (auto fits = js_check_inline_expansion(laid_out, index); !fits) return fits;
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
