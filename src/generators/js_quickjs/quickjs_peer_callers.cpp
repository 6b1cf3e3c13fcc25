// guest/peer_callers.ts: one class per plug-in contract that the bundle
// depends on. Calls go through the bridge's dispatchPeer after a check of the
// loader's revision counter; the method body is the host callers' one.
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

JsStatus write_peer_class(std::string& out, const IrContract& c, const std::string& cls, const Ir& ir,
                          const JsLayoutIndex& index, std::set<std::string>& used) {
    const std::uint32_t min_major = dependency_min_major(ir, c.id);
    const std::string lo = fmt::format("0x{:08x}", id_lo(c.id));
    const std::string hi = fmt::format("0x{:08x}", id_hi(c.id));

    out += fmt::format("/**\n * Peer caller for guest contract `{}` (id=0x{:016x})\n *\n", c.name, c.id);
    out += "* Calls dispatch through the threaded `bridge.dispatchPeer` primitive: the\n"
           "* loader resolves the peer interface and dispatches directly through it.\n"
           "* Resolution happens per call, where the native-dispatch languages cache\n"
           "* the resolved interface; a QuickJS guest cannot, as it reaches host\n"
           "* capabilities only through the bridge (Rule 12). The revision snapshot\n"
           "* and the per-call staleness check keep parity with the cached callers.\n"
           "* Calls use per-call create and destroy (stateless contract model);\n"
           "* stateful peers would need a retained instance-handle API.\n"
           " */\n";
    out += fmt::format("export class {} {{\n", cls);
    out += fmt::format("    /** Contract ID for `{}@{}` (FNV-1a). */\n", c.name, c.version.major);
    out += fmt::format("    static readonly CONTRACT_ID_LO = {};\n", lo);
    out += fmt::format("    static readonly CONTRACT_ID_HI = {};\n", hi);
    out += fmt::format("    static readonly MIN_VERSION = {};\n\n", min_major);
    out += "    private _bridge: any;\n"
           "    private _hostPtr: { lo: number; hi: number };\n"
           "    private _revLo: number;\n"
           "    private _revHi: number;\n\n"
           "    private constructor(bridge: any, hostPtr: { lo: number; hi: number }, revLo: number, revHi: number) {\n"
           "        this._bridge = bridge;\n"
           "        this._hostPtr = hostPtr;\n"
           "        this._revLo = revLo;\n"
           "        this._revHi = revHi;\n"
           "    }\n\n";

    out += "    /**\n"
           "     * Verify the peer contract is reachable via the host.\n";
    out += fmt::format("     * Returns a `{}` instance or `null` if not found.\n", cls);
    out += "     *\n"
           "     * `bridge` and `hostPtr` are threaded in explicitly by the caller\n"
           "     * (the author factory captured them); no per-VM global is read.\n"
           "     */\n";
    out += fmt::format("    static resolve(bridge: any, hostPtr: {{ lo: number; hi: number }}): {} | null {{\n", cls);
    out += "        if (!bridge || !bridge.findByContract) {\n"
           "            return null;\n"
           "        }\n";
    out += fmt::format("        const handle = bridge.findByContract({}, {}, {});\n", lo, hi, min_major);
    out += "        if (handle === null || handle === undefined) {\n"
           "            return null;\n"
           "        }\n"
           "        const _rev = bridge.revision();\n";
    out += fmt::format("        return new {}(bridge, hostPtr, _rev[0], _rev[1]);\n", cls);
    out += "    }\n\n";

    out += "    private _revalidate(): boolean {\n"
           "        if (!this._bridge || !this._bridge.findByContract) {\n"
           "            return false;\n"
           "        }\n";
    out += fmt::format("        const handle = this._bridge.findByContract({}, {}, {});\n", lo, hi, min_major);
    out += "        if (handle === null || handle === undefined) {\n"
           "            return false;\n"
           "        }\n"
           "        const _rev = this._bridge.revision();\n"
           "        this._revLo = _rev[0];\n"
           "        this._revHi = _rev[1];\n"
           "        return true;\n"
           "    }\n\n";

    out += "    private _revisionChanged(): boolean {\n"
           "        if (!this._bridge) {\n"
           "            return false;\n"
           "        }\n"
           "        const _rev = this._bridge.revision();\n"
           "        return _rev[0] !== this._revLo || _rev[1] !== this._revHi;\n"
           "    }\n\n";

    const std::vector<std::string> methods = js_method_names(
        c.functions, {"_bridge", "_hostPtr", "_revLo", "_revHi", "constructor", "_revalidate", "_revisionChanged"});
    for (std::size_t i = 0; i < c.functions.size(); ++i) {
        const IrFunction& f = c.functions[i];
        const std::string staleness = fmt::format(
            "        if (this._revisionChanged() && !this._revalidate()) {{\n"
            "            throw new Error(`peer call {} failed: contract gone after reload/unload`);\n"
            "        }}\n",
            f.name);
        const QuickjsCallerMethod m{
            methods[i], "Call peer", "dispatchPeer", staleness,
            fmt::format("        const errCode: number = quillmar.dispatchPeer({}, {}, {}", lo, hi, min_major), "peer call"};
        auto written = write_quickjs_caller_method(out, f, m, index, used);
        if (!written) return written;
    }
    out += "}\n\n";
    return {};
}

}  // namespace

std::string js_peer_class_name(std::string_view contract_name) {
    const std::size_t dot = contract_name.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? contract_name : contract_name.substr(dot + 1);
    return capitalize_first(last) + "Peer";
}

std::vector<std::string> js_peer_class_names(const Ir& ir) {
    std::vector<std::string> out;
    for (const IrContract* c : peer_contracts(ir)) out.push_back(js_unique_name(js_peer_class_name(c->name), out));
    return out;
}

JsText write_js_guest_peer_callers(const Ir& ir, const JsLayoutIndex& index) {
    std::string out =
        "// THIS FILE IS AUTO-GENERATED BY quillmarc\n"
        "// DO NOT EDIT BY HAND\n"
        "// Runtime: js-quickjs (guest-side peer callers)\n\n";
    out += js_any_lint_ignore;
    const std::vector<const IrContract*> peers = peer_contracts(ir);
    std::vector<const std::vector<IrFunction>*> lists;
    for (const IrContract* c : peers) lists.push_back(&c->functions);
    out += js_caller_types_import(lists, index);
    write_utf8_encoder_helper(out);
    const std::vector<std::string> classes = js_peer_class_names(ir);
    std::string text;
    std::set<std::string> used;
    for (std::size_t i = 0; i < peers.size(); ++i) {
        const IrContract* c = peers[i];
        auto written = write_peer_class(text, *c, classes[i], ir, index, used);
        if (!written) return std::unexpected(written.error());
    }
    out += quickjs_caller_helpers(used, text);
    out += text;
    return out;
}

}  // namespace quill
