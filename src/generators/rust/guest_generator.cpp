// rust_generate_guest: the plug-in side of the Rust bindings. Writes the
// guest/ module tree in a fixed order, and the bundle's manifest.toml when the
// model carries a bundle part.
#include <fmt/format.h>

#include "bundle/manifest_writer.hpp"
#include "generators/rust/rust_common.hpp"
#include "generators/rust/rust_generator.hpp"
#include "generators/rust/rust_guest.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// Buffer is imported beside StringView: records, arg packs and contract
// traits name it whenever the interface uses byte buffers.
std::string guest_types_text(const Ir& ir) {
    std::string out = rust_file_text(rust_bundle_header(), rust_types_size_estimate(ir));
    rust_line(out, "use quillmar_abi::StringView;");
    rust_line(out, "use quillmar_abi::Buffer;");
    rust_line(out, "");
    write_rust_type_declarations(out, ir);
    return out;
}

// A lone parameter of a named type is declared as a reference (", p: &Point" for p of type Point),
// while every parameter of a multi-parameter function is by value. Each piece opens with ", " so
// it follows &self directly.
std::string trait_params(const IrFunction& f) {
    if (f.params.size() == 1) {
        const IrParam& p = f.params[0];
        if (p.ty.is_named()) return fmt::format(", {}: &{}", rust_param_name(f.params, p.name), rust_abi_type(p.ty));
        return fmt::format(", {}: {}", rust_param_name(f.params, p.name), rust_abi_type(p.ty));
    }
    std::string text;
    for (const IrParam& p : f.params) text += fmt::format(", {}: {}", rust_param_name(f.params, p.name), rust_abi_type(p.ty));
    return text;
}

std::string guest_contracts_text(const Ir& ir) {
    std::string out = rust_file_text(rust_bundle_header(), rust_size_estimate(ir.plugin_contracts, {256, 160}));
    rust_line(out, "use quillmar_abi::StringView;");
    rust_line(out, "use quillmar_abi::Buffer;");
    rust_line(out, "use quillmar_guest::GuestError;");
    rust_line(out, "use super::types::*;");
    rust_line(out, "");
    for (const IrContract& c : ir.plugin_contracts) {
        rust_linef(out, "/// Guest trait for contract `{}` (id=0x{:016X})", c.name, c.id);
        rust_linef(out, "pub trait {}: Send + Sync {{", guest_contract_type_name(c.name));
        for (const IrFunction& f : c.functions) {
            // Each method returns Result of the function's ABI return type, or () when it has
            // none, with GuestError as the error side.
            rust_linef(out, "    fn {}(&self{}) -> Result<{}, GuestError>;", rust_method_name(c.functions, f.name), trait_params(f),
                       f.ret ? rust_abi_type(*f.ret) : std::string("()"));
        }
        rust_line(out, "}");
        rust_line(out, "");
    }
    return out;
}

}  // namespace

// Every file is built from the model rust_bindings_ir derives, not the one passed in. Files are
// appended in a fixed order: types, contracts, interfaces, init, the optional caller files,
// mod.rs, then the manifest.
GenerateResult rust_generate_guest(const Ir& model, std::vector<GeneratedFile>& out) {
    const Ir ir = rust_bindings_ir(model);
    out.push_back(GeneratedFile{"guest/types.rs", guest_types_text(ir), false});
    out.push_back(GeneratedFile{"guest/contracts.rs", guest_contracts_text(ir), false});

    // The capacity guess is 8192 bytes, plus 8192 per interface entry and 3072 per function of its
    // contract. For example, two entries of 3 and 1 functions give 8192 + 17408 + 11264 = 36864.
    std::size_t interfaces_size = 8192;
    for (const GuestInterfaceEntry& e : guest_interface_entries(ir)) {
        interfaces_size += 8192 + 3072 * e.contract->functions.size();
    }
    std::string interfaces = rust_file_text(rust_bundle_header(), interfaces_size);
    write_rust_guest_interfaces(interfaces, ir);
    out.push_back(GeneratedFile{"guest/interfaces.rs", std::move(interfaces), false});

    std::string init(rust_bundle_header());
    write_rust_guest_init(init, ir);
    out.push_back(GeneratedFile{"guest/init.rs", std::move(init), false});

    // The flag is kept so mod.rs declares host_contract_callers exactly when that file was
    // written; peer_callers below works the same way.
    const bool host_callers = !ir.host_contracts.empty();
    if (host_callers) {
        std::string text = rust_file_text(rust_bundle_header(), rust_size_estimate(ir.host_contracts, {6144, 6144}));
        write_rust_guest_host_callers(text, ir);
        out.push_back(GeneratedFile{"guest/host_contract_callers.rs", std::move(text), false});
    }
    const bool peer_callers = !peer_contracts(ir).empty();
    if (peer_callers) {
        std::size_t size = 8192;
        // Each peer contract adds the same kind of guess: 4096 plus 6656 per function, on an 8192
        // base.
        for (const IrContract* c : peer_contracts(ir)) size += 4096 + 6656 * c->functions.size();
        std::string text = rust_file_text(rust_bundle_header(), size);
        write_rust_guest_peer_callers(text, ir);
        out.push_back(GeneratedFile{"guest/peer_callers.rs", std::move(text), false});
    }

    // mod.rs lists contracts, init, types and interfaces unconditionally, matching the four files
    // that are always pushed above.
    std::string mod(rust_short_header());
    rust_line(mod, "pub mod contracts;");
    rust_line(mod, "pub mod init;");
    rust_line(mod, "pub mod types;");
    rust_line(mod, "pub mod interfaces;");
    if (host_callers) rust_line(mod, "pub mod host_contract_callers;");
    if (peer_callers) rust_line(mod, "pub mod peer_callers;");
    out.push_back(GeneratedFile{"guest/mod.rs", std::move(mod), true});

    // The loader goes into the manifest exactly as bundle.toml wrote it.
    if (ir.bundle) out.push_back(GeneratedFile{"manifest.toml", render_manifest(ir, ir.bundle->loader), true});
    // Nothing above reports a failure, so this function always returns success.
    return {};
}

}  // namespace quill
