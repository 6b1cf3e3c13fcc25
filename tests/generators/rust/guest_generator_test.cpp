// The guest-side file set of the Rust generator: which files, in which
// order, with which header and flag, and the text of types.rs, contracts.rs
// and mod.rs.
#include <gtest/gtest.h>

#include "bundle/manifest_writer.hpp"
#include "generators/rust/rust_common.hpp"
#include "guest_fixture.hpp"

namespace quill::rust_guest_test {
namespace {

// One expected output: the model to generate from and the exact paths in write order.
struct FileSetCase {
    std::string name;
    Ir ir;
    std::vector<std::string> paths;
};

// Each case grows from the api-only model. Host contracts add host_contract_callers.rs before
// mod.rs, and a bundle appends manifest.toml after mod.rs.
std::vector<FileSetCase> file_set_cases() {
    std::vector<FileSetCase> cases;
    cases.push_back({"api_only", api_ir(),
                     {"guest/types.rs", "guest/contracts.rs", "guest/interfaces.rs", "guest/init.rs", "guest/mod.rs"}});

    Ir with_host = api_ir();
    with_host.host_contracts = {logger_contract()};
    cases.push_back({"api_with_host_contract", with_host,
                     {"guest/types.rs", "guest/contracts.rs", "guest/interfaces.rs", "guest/init.rs",
                      "guest/host_contract_callers.rs", "guest/mod.rs"}});

    // A dependency that names no contract of the api gives no peer file.
    Ir no_peer = api_ir();
    no_peer.bundle = bundle({IrPlugin{"calc", {"math.calc@1.2"}, {}}});
    // The name "other" matches no plugin contract of the api, so this case has a bundle but no
    // peer_callers.rs.
    no_peer.bundle->dependencies = {contract_dependency("other", 7, 1)};
    cases.push_back({"bundle_without_peer", no_peer,
                     {"guest/types.rs", "guest/contracts.rs", "guest/interfaces.rs", "guest/init.rs", "guest/mod.rs",
                      "manifest.toml"}});

    // This case copies with_host, so the fullest case also keeps the logger contract and its
    // callers file.
    Ir full = with_host;
    full.bundle = bundle({IrPlugin{"calc", {"math.calc@1.2"}, {}}});
    // The name and id equal calc_contract's, so this dependency points back into the api and
    // yields peer_callers.rs after the host callers.
    full.bundle->dependencies = {contract_dependency("math.calc", 0xDEADBEEF, 1)};
    cases.push_back({"bundle_with_host_and_peer", full,
                     {"guest/types.rs", "guest/contracts.rs", "guest/interfaces.rs", "guest/init.rs",
                      "guest/host_contract_callers.rs", "guest/peer_callers.rs", "guest/mod.rs", "manifest.toml"}});
    return cases;
}

TEST(RustGuestGenerator, WritesItsFilesInOrderWithHeadersAndFlags) {
    for (const FileSetCase& c : file_set_cases()) {
        // One test walks all four cases, so each failure is tagged with the case name and, below,
        // with the file path.
        SCOPED_TRACE(c.name);
        const std::vector<GeneratedFile> files = generate_guest(c.ir);
        std::vector<std::string> paths;
        for (const GeneratedFile& f : files) paths.push_back(f.path);
        // Comparing whole vectors checks count and order together, so an extra, missing or
        // reordered file fails here.
        EXPECT_EQ(paths, c.paths);
        for (const GeneratedFile& f : files) {
            SCOPED_TRACE(f.path);
            // Only mod.rs and the manifest are rewritten on every run.
            EXPECT_EQ(f.always_write, f.path == "guest/mod.rs" || f.path == "manifest.toml");
            // Both caller files and the remaining Rust files open with the bundle header, and
            // mod.rs opens with the short header. manifest.toml is not checked for a header.
            if (f.path == "guest/host_contract_callers.rs" || f.path == "guest/peer_callers.rs") {
                // The bundle header, also when the input was an api.toml.
                EXPECT_TRUE(f.content.starts_with(rust_bundle_header()));
            } else if (f.path == "guest/mod.rs") {
                EXPECT_TRUE(f.content.starts_with(rust_short_header()));
            } else if (f.path != "manifest.toml") {
                EXPECT_TRUE(f.content.starts_with(rust_bundle_header()));
            }
        }
    }
}

TEST(RustGuestGenerator, ModRsListsExactlyTheWrittenModules) {
    const std::string head(rust_short_header());
    Ir ir = api_ir();
    EXPECT_EQ(find_file(generate_guest(ir), "guest/mod.rs")->content,
              head + "pub mod contracts;\npub mod init;\npub mod types;\npub mod interfaces;\n");
    ir.host_contracts = {logger_contract()};
    ir.bundle = bundle({IrPlugin{"calc", {"math.calc@1.2"}, {}}});
    ir.bundle->dependencies = {contract_dependency("math.calc", 0xDEADBEEF, 1)};
    EXPECT_EQ(find_file(generate_guest(ir), "guest/mod.rs")->content,
              head +
                  "pub mod contracts;\npub mod init;\npub mod types;\npub mod interfaces;\n"
                  "pub mod host_contract_callers;\npub mod peer_callers;\n");
}

TEST(RustGuestGenerator, ManifestKeepsTheLoaderAsWritten) {
    Ir ir = api_ir();
    // The loader "Native" is capitalised, to check that the manifest keeps the loader's case
    // instead of normalising it.
    ir.bundle = bundle({IrPlugin{"calc", {"math.calc@1.2"}, {}}}, "Native");
    const std::vector<GeneratedFile> files = generate_guest(ir);
    const GeneratedFile* manifest = find_file(files, "manifest.toml");
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ(manifest->content, render_manifest(ir, "Native"));
    EXPECT_TRUE(contains(manifest->content, "\nloader = \"Native\"\n"));
    EXPECT_TRUE(contains(manifest->content, "\nprovides = [\"math.calc@1\"]\n"));
}

TEST(RustGuestGenerator, TypesRsImportsTheAbiViewsThenDeclaresTypes) {
    Ir ir = api_ir();
    ir.host_contracts = {logger_contract()};
    std::string declarations;
    // The expected declarations come from the same writer the generator uses. This test therefore
    // fixes only the two use lines and the blank line placed before the declarations.
    write_rust_type_declarations(declarations, ir);
    // Buffer is imported too: records and arg packs name it.
    EXPECT_EQ(find_file(generate_guest(ir), "guest/types.rs")->content,
              std::string(rust_bundle_header()) + "use quillmar_abi::StringView;\nuse quillmar_abi::Buffer;\n\n" +
                  declarations);
}

TEST(RustGuestGenerator, ContractsRsDeclaresOneTraitPerPluginContract) {
    Ir ir = api_ir();
    IrContract empty;
    empty.name = "empty";
    empty.id = 0x1F;
    empty.version = {2, 0, 0};
    // A contract with no functions still gets a trait, with an empty body. The id is printed as 16
    // hex digits, so 0x1F becomes 0x000000000000001F, and "math.calc" becomes
    // MathCalcGuestContract.
    ir.plugin_contracts.push_back(empty);
    // A single record parameter is borrowed, two records are passed by value.
    EXPECT_EQ(find_file(generate_guest(ir), "guest/contracts.rs")->content,
              std::string(rust_bundle_header()) +
                  "use quillmar_abi::StringView;\n"
                  "use quillmar_abi::Buffer;\n"
                  "use quillmar_guest::GuestError;\n"
                  "use super::types::*;\n"
                  "\n"
                  "/// Guest trait for contract `math.calc` (id=0x00000000DEADBEEF)\n"
                  "pub trait MathCalcGuestContract: Send + Sync {\n"
                  "    fn ping(&self) -> Result<(), GuestError>;\n"
                  "    fn twice(&self, v: u32) -> Result<u32, GuestError>;\n"
                  "    fn negate(&self, p: &Point) -> Result<Point, GuestError>;\n"
                  "    fn add(&self, a: Point, b: Point) -> Result<Point, GuestError>;\n"
                  "    fn name(&self, data: Buffer) -> Result<StringView, GuestError>;\n"
                  "}\n"
                  "\n"
                  "/// Guest trait for contract `empty` (id=0x000000000000001F)\n"
                  "pub trait EmptyGuestContract: Send + Sync {\n"
                  "}\n"
                  "\n");
}

TEST(RustGuestGenerator, TwoRunsGiveTheSameFiles) {
    Ir ir = api_ir();
    ir.host_contracts = {logger_contract()};
    // This is the fullest model, so every file kind is compared. Matching by index also requires
    // both runs to give the same order.
    ir.bundle = bundle({IrPlugin{"calc", {"math.calc@1.2"}, {}}});
    ir.bundle->dependencies = {contract_dependency("math.calc", 0xDEADBEEF, 1)};
    const std::vector<GeneratedFile> first = generate_guest(ir);
    const std::vector<GeneratedFile> second = generate_guest(ir);
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].content, second[i].content) << first[i].path;
}

}  // namespace
}  // namespace quill::rust_guest_test
