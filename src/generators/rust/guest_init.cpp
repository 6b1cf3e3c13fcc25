// The body of guest/init.rs: quillmar_init, which checks its pointers and
// registers one plug-in descriptor with its static interface record per
// registration, stopping at the first registration the host refuses.
#include <fmt/format.h>

#include "generators/rust/rust_common.hpp"
#include "generators/rust/rust_guest.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// Carries one registration's text, computed once, into the emitted block: the two names become
// byte-string views, and version_line is a whole Rust line that is emitted as it stands.
struct Registration {
    std::string stem;
    std::string descriptor_name;
    std::string contract_name;
    std::string version_line;
};

// "{contract}@{major}" with the major and minor texts of the `implements`
// entry that selected the contract (so the descriptor names the contract
// whose interface it registers), inserted unparsed; without "@" the version
// is 1.0, without "." the minor is 0.
Registration bundle_registration(const GuestInterfaceEntry& e) {
    const std::string_view entry = e.implements;
    std::string_view contract = entry;
    std::string_view version = "1.0.0";
    if (const auto at = entry.find('@'); at != std::string_view::npos) {
        contract = entry.substr(0, at);
        version = entry.substr(at + 1);
    }
    std::string_view major = version;
    std::string_view rest = "0";
    if (const auto dot = version.find('.'); dot != std::string_view::npos) {
        major = version.substr(0, dot);
        rest = version.substr(dot + 1);
    }
    // When rest holds no further dot, find returns npos and substr keeps all of rest. So "3.4"
    // gives "3" and "7" gives "7".
    const std::string_view minor = rest.substr(0, rest.find('.'));
    return Registration{
        e.stem, e.plugin->name, fmt::format("{}@{}", contract, major),
        fmt::format("        version: Version {{ major: {}, minor: {}, patch: 0 }},", major, minor)};
}

// Builds one registration per guest interface entry, in the order guest_interface_entries returns
// them. That order is the order in which quillmar_init registers them.
std::vector<Registration> registrations(const Ir& ir) {
    std::vector<Registration> regs;
    // A bundle plug-in whose `implements` entries select no contract has no
    // interface record to register, so it gets no registration either.
    for (const GuestInterfaceEntry& e : guest_interface_entries(ir)) {
        // In a bundle, the names and version come from the entry's `implements` text. Outside a
        // bundle they come from the entry's contract record.
        if (ir.bundle) {
            regs.push_back(bundle_registration(e));
            continue;
        }
        // Outside a bundle, every entry is dereferenced as having a contract. The descriptor name
        // swaps '.' for '_' and adds "_plugin", so the contract "a.b" gives "a_b_plugin" and
        // "a.b@{major}".
        const IrContract& c = *e.contract;
        regs.push_back(Registration{
            e.stem, replace_char_underscore(c.name, '.') + "_plugin", fmt::format("{}@{}", c.name, c.version.major),
            fmt::format("        version: Version {{ major: {}, minor: {}, patch: {} }},", c.version.major,
                        c.version.minor, c.version.patch)});
    }
    return regs;
}

// All blocks land in one Rust function body. The stem suffix on desc_ and err_ keeps each block's
// locals apart from the others'. The length written beside each literal is the byte size of the
// C++ string.
void write_registration_block(std::string& out, const Registration& r) {
    const std::string& s = r.stem;
    rust_linef(out, "    let desc_{}: PluginDescriptor = PluginDescriptor {{", s);
    rust_linef(out, "        name: StringView {{ ptr: b\"{}\".as_ptr(), len: {}_usize }},", rust_byte_string_body(r.descriptor_name),
               r.descriptor_name.size());
    rust_linef(out, "        contract_name: StringView {{ ptr: b\"{}\".as_ptr(), len: {}_usize }},", rust_byte_string_body(r.contract_name),
               r.contract_name.size());
    rust_line(out, r.version_line);
    rust_line(out, "    };");
    // err starts at Ok, so an unchanged code after the call means success.
    rust_linef(out,
               "    let mut err_{}: AbiError = AbiError {{ code: AbiErrorCode::Ok as u32, message: StringView::null() }};",
               s);
    rust_line(out, "    // SAFETY: desc and interface are 'static; &mut err is a valid out-param.");
    rust_line(out, "    unsafe {");
    rust_linef(out,
               "        (host.register_guest_contract)(host, &desc_{} as *const PluginDescriptor, &{}_INTERFACE as *const "
               "GuestContractInterface, &mut err_{});",
               s, s, s);
    rust_line(out, "    };");
    // The first refused registration returns its error at once. Later registrations are never
    // attempted, and the emitted code does not undo the earlier ones.
    rust_linef(out, "    if err_{}.code != AbiErrorCode::Ok as u32 {{", s);
    rust_linef(out, "        return err_{};", s);
    rust_line(out, "    }");
    rust_line(out, "");
}

}  // namespace

// Emits the module in a fixed order: the ABI imports, then the imports for each registration, then
// the prologue of quillmar_init with its null checks, then the registration blocks, and finally
// abi_error_ok.
void write_rust_guest_init(std::string& out, const Ir& ir) {
    const std::vector<Registration> regs = registrations(ir);
    rust_line(out, R"(use quillmar_abi::AbiError;
use quillmar_abi::AbiErrorCode;
use quillmar_abi::string_view_from_static;
use quillmar_abi::abi_error_ok;
use quillmar_abi::PluginDescriptor;
use quillmar_abi::HostApi;
use quillmar_abi::GuestContractInterface;
use quillmar_abi::StringView;
use quillmar_abi::Version;
use quillmar_abi::BundleInitContext;
use core::ffi::c_void;)");
    // Each registration needs its stem's _INTERFACE static from the interfaces module, because the
    // block takes its address.
    for (const Registration& r : regs) {
        rust_linef(out, "use super::interfaces::{}_CONTRACT_ID;", r.stem);
        rust_linef(out, "use super::interfaces::{}_INTERFACE;", r.stem);
    }
    rust_line(out, R"(
// Note: quillmar_abi_version() should be exported by the plugin crate itself,
// not by the generated code. Add this to your lib.rs:
//   #[unsafe(no_mangle)]
//   pub extern "C" fn quillmar_abi_version() -> u32 { 1 }

/// Register all plugin interfaces with the host.
///
/// # Safety
/// `host` and `ctx` must be valid non-null pointers provided by the host.
#[unsafe(no_mangle)]
pub unsafe extern "C" fn quillmar_init(
    host: *const HostApi,
    ctx: *const BundleInitContext,
) -> AbiError {
    if host.is_null() {
        return AbiError { code: AbiErrorCode::Generic as u32, message: string_view_from_static(b"host is null") };
    }
    if ctx.is_null() {
        return AbiError { code: AbiErrorCode::Generic as u32, message: string_view_from_static(b"ctx is null") };
    }
    // SAFETY: ctx is non-null and valid for the lifetime of this call as guaranteed by the host.
    let ctx: &BundleInitContext = unsafe { &*ctx };
    let _ = ctx; // suppress unused warning if plugin_init user stub not yet updated
    // SAFETY: host is non-null and valid per ABI contract.
    let host: &HostApi = unsafe { &*host };

    // No process-wide state is stored here. The implementation is constructed
    // per instance by `create_instance` (which calls the author factory
    // `quillmar_create_<plugin>` with a HostContext); init only registers the
    // static interface tables below.
)");
    // The blocks run in registration order, so a refusal stops at that point.
    for (const Registration& r : regs) write_registration_block(out, r);
    rust_line(out, "    abi_error_ok()");
    rust_line(out, "}");
}

}  // namespace quill
