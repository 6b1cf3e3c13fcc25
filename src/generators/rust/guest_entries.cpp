// Which contracts the plug-in side implements, and the names each block of
// guest/interfaces.rs and each registration of guest/init.rs is built from.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "generators/rust/rust_common.hpp"

#include "generators/rust/rust_guest.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {


const IrContract* selected_contract(const Ir& ir, std::string_view implements) {
    for (const IrContract& c : ir.plugin_contracts) {
        if (fmt::format("{}@{}.{}", c.name, c.version.major, c.version.minor) == implements) return &c;
    }
    return nullptr;
}

// The items of guest/interfaces.rs that a block defines.
std::vector<std::string> entry_items(const GuestInterfaceEntry& e) {
    std::vector<std::string> names{e.stem + "_CONTRACT_ID", "quillmar_create_" + e.fn_prefix, e.payload,
                                   e.stem + "_create_instance", e.stem + "_destroy_instance", e.stem + "_FNS",
                                   e.stem + "_INTERFACE"};
    for (const IrFunction& f : e.contract->functions) names.push_back(fmt::format("{}_{}_abi", e.fn_prefix, f.name));
    return names;
}

}  // namespace

std::string guest_plugin_stem(std::string_view plugin_name) { return rust_identifier_text(to_upper(plugin_name)); }

std::string guest_plugin_fn_prefix(std::string_view plugin_name) {
    return rust_identifier_text(to_lower(plugin_name));
}

std::vector<GuestInterfaceEntry> guest_interface_entries(const Ir& ir) {
    std::vector<GuestInterfaceEntry> entries;
    if (!ir.bundle) {
        for (const IrContract& c : ir.plugin_contracts) {
            GuestInterfaceEntry e;
            e.contract = &c;
            e.stem = contract_const_name(c.name);
            e.fn_prefix = replace_char_underscore(c.name, '.');
            e.payload = contract_type_name(c.name) + "PluginState";
            e.trait_name = guest_contract_type_name(c.name);
            e.arg_prefix = contract_type_name(c.name);
            e.is_public = false;
            entries.push_back(std::move(e));
        }
        return entries;
    }
    // Plug-in names are free text: two of them may give the same identifiers
    // ("a-b" and "a.b"), so a later one gets a number until all are free.
    std::set<std::string> used;
    // Every item a block defines, so that no two blocks define one name (a
    // further contract's wrapper "p_q_r_go_abi" may be another block's).
    std::set<std::string> items;
    for (const IrPlugin& p : ir.bundle->plugins) {
        std::vector<const IrContract*> matched;
        for (const std::string& implements : p.implements) {
            const IrContract* c = selected_contract(ir, implements);
            // One block per contract: an entry repeated adds nothing.
            if (c == nullptr || std::find(matched.begin(), matched.end(), c) != matched.end()) continue;
            matched.push_back(c);
            GuestInterfaceEntry e;
            e.contract = c;
            e.plugin = &p;
            e.implements = implements;
            std::string stem = guest_plugin_stem(p.name);
            std::string fn_prefix = guest_plugin_fn_prefix(p.name);
            if (c != matched.front()) {
                // The names of a plug-in's first block come from the plug-in
                // alone; a further block's would define them again, so they
                // also carry the contract's name.
                stem += "_" + contract_const_name(c->name);
                fn_prefix += "_" + replace_char_underscore(to_lower(c->name), '.');
            }
            for (unsigned n = 1;; ++n) {
                const std::string suffix = n == 1 ? std::string() : fmt::format("_{}", n);
                e.stem = stem + suffix;
                e.fn_prefix = fn_prefix + suffix;
                // A plug-in name starting with a digit ("2d-renderer") leaves
                // the digit in front once the "_" segments are joined.
                e.payload = rust_identifier_text(join_pieces(capitalize_segments(e.fn_prefix, '_')) + "PluginState");
                if (used.contains(e.stem) || used.contains(e.fn_prefix) || used.contains(e.payload)) continue;
                const std::vector<std::string> names = entry_items(e);
                if (std::none_of(names.begin(), names.end(), [&](const std::string& name) { return items.contains(name); })) {
                    items.insert(names.begin(), names.end());
                    break;
                }
            }
            used.insert(e.stem);
            used.insert(e.fn_prefix);
            used.insert(e.payload);
            e.trait_name = guest_contract_type_name(c->name);
            e.arg_prefix = contract_type_name(c->name);
            e.is_public = true;
            entries.push_back(std::move(e));
        }
    }
    return entries;
}

}  // namespace quill
