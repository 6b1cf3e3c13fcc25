// Which contracts the plug-in side implements, and the names each block of
// guest/interfaces.rs and each registration of guest/init.rs is built from.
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
    for (const IrPlugin& p : ir.bundle->plugins) {
        for (const std::string& implements : p.implements) {
            const IrContract* c = selected_contract(ir, implements);
            if (c == nullptr) continue;
            GuestInterfaceEntry e;
            e.contract = c;
            e.plugin = &p;
            e.implements = implements;
            const std::string stem = guest_plugin_stem(p.name);
            const std::string fn_prefix = guest_plugin_fn_prefix(p.name);
            for (unsigned n = 1;; ++n) {
                const std::string suffix = n == 1 ? std::string() : fmt::format("_{}", n);
                e.stem = stem + suffix;
                e.fn_prefix = fn_prefix + suffix;
                // A plug-in name starting with a digit ("2d-renderer") leaves
                // the digit in front once the "_" segments are joined.
                e.payload = rust_identifier_text(join_pieces(capitalize_segments(e.fn_prefix, '_')) + "PluginState");
                if (!used.contains(e.stem) && !used.contains(e.fn_prefix) && !used.contains(e.payload)) break;
            }
            used.insert(e.stem);
            used.insert(e.fn_prefix);
            used.insert(e.payload);
            e.trait_name = guest_contract_type_name(c->name);
            e.arg_prefix = contract_type_name(c->name);
            e.is_public = true;
            entries.push_back(std::move(e));
            break;
        }
    }
    return entries;
}

}  // namespace quill
