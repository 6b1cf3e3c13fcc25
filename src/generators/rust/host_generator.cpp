// The host side of the Rust bindings: the host/ module tree a host
// application compiles in, a root mod.rs and a small manifest.toml.
#include <set>
#include <string>

#include <fmt/format.h>

#include "generators/rust/rust_common.hpp"
#include "generators/rust/rust_generator.hpp"
#include "generators/rust/rust_host.hpp"
#include "ir/naming.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

// Upper-cased first, so "-" and "." both end up as "_" (my-dep.x gives MY_DEP_X).
std::string constant_name(std::string_view contract_name) {
    return replace_dot_dash_underscore(unicode::to_upper(contract_name));
}

std::string host_types_text(const Ir& ir) {
    std::string out = rust_file_text(rust_api_header(), rust_types_size_estimate(ir));
    rust_line(out, "use quillmar_abi::StringView;");
    // Records, packs and callers may carry Buffer fields; without this
    // import those files would not compile.
    rust_line(out, "use quillmar_abi::Buffer;");
    rust_line(out, "use quillmar_abi::Version;");
    rust_line(out, "");
    write_rust_type_declarations(out, ir);
    if (ir.bundle) {
        rust_linef(out, "pub const MY_BUNDLE_ID: u64 = {};", ir.bundle->id);
        rust_line(out, "");
        // A dependency names its contract in free text: the constant takes an
        // identifier made from it, numbered when an earlier one took it.
        std::set<std::string> taken;
        for (const IrDependency& dep : ir.bundle->dependencies) {
            const std::string base = rust_identifier_text(constant_name(dep.contract()));
            std::string name = base;
            for (unsigned n = 2; !taken.insert(name).second; ++n) name = fmt::format("{}_{}", base, n);
            rust_linef(out, "pub const DEP_{}: u64 = {};", name, dep.contract_id());
            rust_linef(out, "pub const DEP_{}_MIN_VERSION: u32 = {};", name, dep.min_major());
        }
        rust_line(out, "");
    }
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string name = constant_name(c.name);
        rust_linef(out, "pub const {}_CONTRACT_ID: u64 = {:#018x};", name, c.id);
        rust_linef(out, "pub const {}_REQUIRED_VERSION: Version = Version {{ major: {}, minor: {}, patch: 0 }};",
                   name, c.version.major, c.version.minor);
        rust_linef(out, "pub const {}_REQUIRED_FUNCTION_COUNT: u32 = {};", name, c.functions.size());
    }
    rust_line(out, "");
    return out;
}

std::string host_callers_text(const Ir& ir) {
    std::string out = rust_file_text(rust_api_header(), rust_size_estimate(ir.plugin_contracts, {4096, 6656}));
    write_rust_host_callers_prelude(out);
    const RustEnumChecks checks(ir);
    for (const IrContract& c : ir.plugin_contracts) write_rust_host_caller(out, c, checks);
    return out;
}

std::string host_contracts_text(const Ir& ir) {
    std::string out = rust_file_text(rust_api_header(), rust_size_estimate(ir.host_contracts, {512, 160}));
    rust_line(out, "use quillmar_abi::StringView;");
    rust_line(out, "use quillmar_abi::Buffer;");
    rust_line(out, "use super::types::*;");
    rust_line(out, "");
    for (const IrHostContract& c : ir.host_contracts) write_rust_host_trait(out, c);
    for (const IrHostContract& c : ir.host_contracts) {
        rust_linef(out, R"(/// Contract ID constant for `{}` (FNV-1a of "host_contract:{}@{}"))", c.name, c.name,
                   c.version.major);
        rust_linef(out, "pub const {}_CONTRACT_ID: u64 = 0x{:016X};", unicode::to_upper(host_type_name(c.name)),
                   c.id);
        rust_line(out, "");
    }
    return out;
}

std::string interface_factories_text(const Ir& ir) {
    std::string out = rust_file_text(rust_api_header(), rust_size_estimate(ir.host_contracts, {8192, 3072}));
    write_rust_host_interface_factory_uses(out);
    const RustEnumChecks checks(ir);
    write_rust_host_interface_factory_helpers(out, ir, checks);
    for (const IrHostContract& c : ir.host_contracts) write_rust_host_interface_factory(out, c, checks);
    return out;
}

std::string host_mod_text(const Ir& ir) {
    std::string out(rust_short_header());
    rust_line(out, "pub mod types;");
    rust_line(out, "pub mod host_callers;");
    if (!ir.host_contracts.empty()) {
        rust_line(out, "pub mod host_contracts;");
        rust_line(out, "pub mod interface_factories;");
    }
    return out;
}

std::string root_mod_text() {
    std::string out(rust_short_header());
    rust_line(out, "pub mod host;");
    return out;
}

}  // namespace

void write_rust_host_trait(std::string& out, const IrHostContract& contract) {
    rust_linef(out, "/// Host trait for contract `{}` (id=0x{:016X})", contract.name, contract.id);
    rust_line(out, "/// Hosts implement this trait to provide functionality to plugins.");
    rust_linef(out, "pub trait {}: Send + Sync {{", host_type_name(contract.name));
    for (const IrFunction& f : contract.functions) {
        std::string params;
        for (const IrParam& p : f.params) params += fmt::format(", {}: {}", rust_param_name(f.params, p.name), rust_borrowed_type(p.ty));
        rust_linef(out, "    fn {}(&self{}) -> {};", rust_method_name(contract.functions, f.name), params, f.ret ? rust_owned_type(*f.ret) : "()");
    }
    rust_line(out, "}");
    rust_line(out, "");
}

std::string_view rust_host_manifest_text() {
    return "# THIS FILE IS AUTO-GENERATED BY quillmarc. DO NOT EDIT.\n"
           "[manifest]\n"
           "schema_version = 1\n"
           "lang = \"rust\"\n"
           "generated_by = \"quillmarc\"\n";
}

GenerateResult rust_generate_host(const Ir& model, std::vector<GeneratedFile>& out) {
    const Ir ir = rust_bindings_ir(model);
    const bool has_host_contracts = !ir.host_contracts.empty();
    out.push_back(GeneratedFile{"host/types.rs", host_types_text(ir), false});
    out.push_back(GeneratedFile{"host/host_callers.rs", host_callers_text(ir), false});
    if (has_host_contracts) {
        out.push_back(GeneratedFile{"host/host_contracts.rs", host_contracts_text(ir), false});
        out.push_back(GeneratedFile{"host/interface_factories.rs", interface_factories_text(ir), false});
    }
    out.push_back(GeneratedFile{"host/mod.rs", host_mod_text(ir), true});
    out.push_back(GeneratedFile{"mod.rs", root_mod_text(), true});
    out.push_back(GeneratedFile{"manifest.toml", std::string(rust_host_manifest_text()), true});
    return {};
}

}  // namespace quill
