// guest/init.rs: quillmar_init and the registration of one descriptor and
// interface record per plug-in.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "generators/rust/rust_common.hpp"
#include "generators/rust/rust_guest.hpp"
#include "guest_fixture.hpp"

namespace quill::rust_guest_test {
namespace {

// Runs the full guest generator on the IR and returns only the text of guest/init.rs, so each test
// below checks that one file.
std::string init_text(const Ir& ir) { return find_file(generate_guest(ir), "guest/init.rs")->content; }

// Without a bundle, api_ir's single contract math.calc is registered under names built from the
// contract itself, and the whole file is compared against the shared bundle header plus this text.
TEST(RustGuestInit, WithoutBundleRegistersEveryPluginContract) {
    // The comparison is exact, so any change to the init.rs template, even in whitespace or
    // comment wording, must be mirrored in this raw string. The length fields count the literal's
    // bytes: "math_calc_plugin" is 16 and "math.calc@1" is 11. The descriptor's contract_name
    // carries only the major version, while Version carries the contract's full 1.2.3.
    EXPECT_EQ(init_text(api_ir()), std::string(rust_bundle_header()) + R"(use quillmar_abi::AbiError;
use quillmar_abi::AbiErrorCode;
use quillmar_abi::string_view_from_static;
use quillmar_abi::abi_error_ok;
use quillmar_abi::PluginDescriptor;
use quillmar_abi::HostApi;
use quillmar_abi::GuestContractInterface;
use quillmar_abi::StringView;
use quillmar_abi::Version;
use quillmar_abi::BundleInitContext;
use core::ffi::c_void;
use super::interfaces::MATH_CALC_CONTRACT_ID;
use super::interfaces::MATH_CALC_INTERFACE;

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

    let desc_MATH_CALC: PluginDescriptor = PluginDescriptor {
        name: StringView { ptr: b"math_calc_plugin".as_ptr(), len: 16_usize },
        contract_name: StringView { ptr: b"math.calc@1".as_ptr(), len: 11_usize },
        version: Version { major: 1, minor: 2, patch: 3 },
    };
    let mut err_MATH_CALC: AbiError = AbiError { code: AbiErrorCode::Ok as u32, message: StringView::null() };
    // SAFETY: desc and interface are 'static; &mut err is a valid out-param.
    unsafe {
        (host.register_guest_contract)(host, &desc_MATH_CALC as *const PluginDescriptor, &MATH_CALC_INTERFACE as *const GuestContractInterface, &mut err_MATH_CALC);
    };
    if err_MATH_CALC.code != AbiErrorCode::Ok as u32 {
        return err_MATH_CALC;
    }

    abi_error_ok()
}
)");
}

// Bundle plug-ins take their identifiers from their own names rather than the contract's, and they
// register in the order the bundle lists them.
TEST(RustGuestInit, BundlePluginsRegisterInBundleOrderUnderTheirOwnStems) {
    Ir ir = api_ir();
    // tally.two and calc.fast2 name math.calc by major and minor, while calc.fast names a patch as
    // well; the interfaces tests show that such an entry selects no contract.
    ir.bundle = bundle({IrPlugin{"tally.two", {"math.calc@1.2"}, {}}, IrPlugin{"calc.fast", {"math.calc@1.2.9"}, {}},
                        IrPlugin{"calc.fast2", {"math.calc@1.2"}, {}}});
    const std::string text = init_text(ir);
    // Imports appear only for plug-ins with a selected contract, in bundle order, followed by one
    // blank line. Because calc.fast adds nothing, CALC_FAST2 directly follows TALLY_TWO.
    EXPECT_TRUE(contains(text, "use super::interfaces::TALLY_TWO_CONTRACT_ID;\n"
                               "use super::interfaces::TALLY_TWO_INTERFACE;\n"
                               "use super::interfaces::CALC_FAST2_CONTRACT_ID;\n"
                               "use super::interfaces::CALC_FAST2_INTERFACE;\n\n"));
    // With a bundle, the descriptor takes its name from the plug-in ("tally.two", 9 bytes). Its
    // version is built from the entry's major and minor with patch 0, giving 1.2.0 rather than the
    // contract's 1.2.3.
    EXPECT_EQ(block(text, "    let desc_TALLY_TWO: PluginDescriptor = PluginDescriptor {", "    };"),
              "    let desc_TALLY_TWO: PluginDescriptor = PluginDescriptor {\n"
              "        name: StringView { ptr: b\"tally.two\".as_ptr(), len: 9_usize },\n"
              "        contract_name: StringView { ptr: b\"math.calc@1\".as_ptr(), len: 11_usize },\n"
              "        version: Version { major: 1, minor: 2, patch: 0 },\n"
              "    };\n");
    // The descriptor for the first bundle plug-in must come before the one for the third.
    EXPECT_LT(text.find("desc_TALLY_TWO:"), text.find("desc_CALC_FAST2:"));
    // calc.fast's only entry (math.calc@1.2.9) selects no contract, so there
    // is no interface record to register and nothing names one.
    EXPECT_FALSE(contains(text, "CALC_FAST_"));
    // The trailing colon keeps this check from matching desc_CALC_FAST2:, which must stay present.
    EXPECT_FALSE(contains(text, "desc_CALC_FAST:"));
}

// Every contract a plug-in's entries select is registered under the
// plug-in's name, in entry order, each with its own interface record.
TEST(RustGuestInit, PluginRegistersEverySelectedContract) {
    // Adds a second contract so one plug-in can select two of them.
    Ir ir = api_ir();
    IrContract stats;
    stats.name = "stats.tally";
    stats.version = {2, 1, 0};
    ir.plugin_contracts.push_back(stats);
    ir.bundle = bundle({IrPlugin{"calc", {"math.calc@1.2", "math.calc@1.2", "stats.tally@2.1"}, {}}});
    const std::string text = init_text(ir);
    // The first selected contract keeps the plug-in's own stem CALC, and the further one appends
    // the contract's stem, giving CALC_STATS_TALLY.
    EXPECT_TRUE(contains(text, "use super::interfaces::CALC_CONTRACT_ID;\n"
                               "use super::interfaces::CALC_INTERFACE;\n"
                               "use super::interfaces::CALC_STATS_TALLY_CONTRACT_ID;\n"
                               "use super::interfaces::CALC_STATS_TALLY_INTERFACE;\n\n"));
    // For the further contract, the descriptor's name is still the plug-in's ("calc", 4 bytes).
    // contract_name is "stats.tally@2" (13 bytes), and the version is 2.1.0. A failed registration
    // returns its error at once, so a later registration of the same init call does not run.
    EXPECT_EQ(block(text, "    let desc_CALC_STATS_TALLY: PluginDescriptor = PluginDescriptor {", "    }"),
              "    let desc_CALC_STATS_TALLY: PluginDescriptor = PluginDescriptor {\n"
              "        name: StringView { ptr: b\"calc\".as_ptr(), len: 4_usize },\n"
              "        contract_name: StringView { ptr: b\"stats.tally@2\".as_ptr(), len: 13_usize },\n"
              "        version: Version { major: 2, minor: 1, patch: 0 },\n"
              "    };\n"
              "    let mut err_CALC_STATS_TALLY: AbiError = AbiError { code: AbiErrorCode::Ok as u32, message: StringView::null() };\n"
              "    // SAFETY: desc and interface are 'static; &mut err is a valid out-param.\n"
              "    unsafe {\n"
              "        (host.register_guest_contract)(host, &desc_CALC_STATS_TALLY as *const PluginDescriptor, "
              "&CALC_STATS_TALLY_INTERFACE as *const GuestContractInterface, &mut err_CALC_STATS_TALLY);\n"
              "    };\n"
              "    if err_CALC_STATS_TALLY.code != AbiErrorCode::Ok as u32 {\n"
              "        return err_CALC_STATS_TALLY;\n"
              "    }\n");
    // Registrations follow entry order, so the block that keeps the plug-in's own name comes
    // first.
    EXPECT_LT(text.find("desc_CALC:"), text.find("desc_CALC_STATS_TALLY:"));
    // find equals rfind only when the text occurs at most once, so the duplicated math.calc entry
    // must not emit a second desc_CALC.
    EXPECT_EQ(text.find("let desc_CALC:"), text.rfind("let desc_CALC:"));
}

// The descriptor names the contract whose interface it registers: the one
// the selecting entry names, whatever entries that select nothing come first
// (one that named another contract, or held text that is no number, used to
// reach the descriptor and register the wrong contract or break the build).
TEST(RustGuestInit, DescriptorTakesContractAndVersionFromTheSelectingEntry) {
    // Each first entry selects nothing. The cases are: a patch given, a different major, no
    // version at all, and an unknown contract with non-numeric text.
    for (const std::string first_entry : {"math.calc@1.2.3", "math.calc@2", "math.calc", "other@x.y"}) {
        // Failures report which first entry was being tried.
        SCOPED_TRACE(first_entry);
        Ir ir = api_ir();
        // The second entry selects math.calc 1.2, so the plug-in has an interface.
        ir.bundle = bundle({IrPlugin{"calc", {first_entry, "math.calc@1.2"}, {}}});
        // The generator must look past the first entry to the one that actually selects a
        // contract.
        const std::string text = init_text(ir);
        // Whatever precedes it, the descriptor names math.calc at major 1, taken from the
        // selecting second entry.
        EXPECT_TRUE(contains(text, "        contract_name: StringView { ptr: b\"math.calc@1\".as_ptr(), len: 11_usize },\n"));
        // The version comes from that same entry's "1.2", with patch 0.
        EXPECT_TRUE(contains(text, "        version: Version { major: 1, minor: 2, patch: 0 },\n"));
    }
}

// Plug-in names are free text: they reach identifiers as ASCII identifier
// text, byte strings escaped byte by byte, and comments without line breaks;
// names that give the same identifiers are told apart.
TEST(RustGuestInit, FreeTextPluginNamesStayInsideTheirTokens) {
    // The plug-in names "my-calc" and "my.calc" both reduce to the identifier stem MY_CALC, so the
    // second one needs a distinguishing suffix.
    Ir ir = api_ir();
    // The third name mixes non-ASCII bytes, a space, quotes, a backslash and a line break, which
    // are all bytes that could escape a token if copied raw.
    ir.bundle = bundle({IrPlugin{"my-calc", {"math.calc@1.2"}, {}}, IrPlugin{"my.calc", {"math.calc@1.2"}, {}},
                        IrPlugin{"k\xC3\xA4l \"q\"\\\nx", {"math.calc@1.2"}, {}}});
    const std::string text = init_text(ir);
    // The first of the colliding names keeps the plain stem.
    EXPECT_TRUE(contains(text, "use super::interfaces::MY_CALC_INTERFACE;\n"));
    // The second colliding name gets the suffix _2.
    EXPECT_TRUE(contains(text, "use super::interfaces::MY_CALC_2_INTERFACE;\n"));
    // In K_L__Q___X the non-ASCII bytes yield a single underscore, while the space, each quote,
    // the backslash and the line break yield one underscore each.
    EXPECT_TRUE(contains(text, "use super::interfaces::K_L__Q___X_INTERFACE;\n"));
    // The byte string writes the non-ASCII bytes and the line break as \x escapes and
    // backslash-escapes the quotes and the backslash. len stays 11, the count of the raw name's
    // bytes.
    EXPECT_TRUE(contains(text, "ptr: b\"k\\xC3\\xA4l \\\"q\\\"\\\\\\x0Ax\".as_ptr(), len: 11_usize"));
    // A name that is already printable keeps its hyphen inside the byte string; only identifiers
    // are rewritten.
    EXPECT_TRUE(contains(text, "ptr: b\"my-calc\".as_ptr(), len: 7_usize"));
    std::string guest_interfaces;
    // The interfaces writer is called directly to check how the same names appear in
    // guest/interfaces.rs.
    write_rust_guest_interfaces(guest_interfaces, ir);
    EXPECT_TRUE(contains(guest_interfaces, "/// Plugin: k\xC3\xA4l \"q\"\\\\u{A}x\n"));
    // The _2 suffix carries over to the lower-case factory name that the plug-in crate must
    // define.
    EXPECT_TRUE(contains(guest_interfaces, "fn quillmar_create_my_calc_2(host: HostContext)"));
    // The suffix also carries over to the camel-case payload type, as MyCalc2.
    EXPECT_TRUE(contains(guest_interfaces, "struct MyCalc2PluginState"));
}

}  // namespace
}  // namespace quill::rust_guest_test
