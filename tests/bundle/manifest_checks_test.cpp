/*
 * Tests validate_manifest and check_entry_spec on in-memory BundleManifest values, with no files
 * involved. valid_manifest gives a passing baseline and each case changes a few fields. The
 * expected messages fix the order of the required-field checks, the grammar of "name@version"
 * entries in provides and bundle_dependencies, and the check of declared contract ids in
 * dependencies.
 */
#include "bundle/manifest_checks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir/ids.hpp"
#include "platform/text/display_text.hpp"

namespace quill {
namespace {

// The id is fnv1a64 of the name, which is what the tamper check compares against.
BundleManifest valid_manifest() {
    BundleManifest m;
    m.loader = "lua";
    m.name = "demo";
    m.id = fnv1a64("demo");
    m.file = "init.lua";
    m.dir = "bundles/demo";
    return m;
}

// Returns "" when validation unexpectedly succeeds, so the comparison that follows also fails.
std::string check_error(const BundleManifest& m) {
    auto r = validate_manifest(m);
    EXPECT_FALSE(r);
    return r ? "" : format_loader_error(r.error());
}

// Parse errors name the manifest's dir field, here "bundles/demo".
constexpr std::string_view kDirPrefix = "manifest parse error for `bundles/demo`: ";

TEST(BundleManifestChecks, RequiredFieldsInOrder) {
    EXPECT_TRUE(validate_manifest(valid_manifest()));

    BundleManifest m = valid_manifest();
    m.loader = "";
    m.name = "";
    // Loader and name are both empty, but only the loader is reported, so loader is checked before
    // name.
    EXPECT_EQ(check_error(m), std::string(kDirPrefix) + "loader field is required but was empty");
    m.loader = "lua";
    EXPECT_EQ(check_error(m), std::string(kDirPrefix) + "name field is required but was empty");

    m = valid_manifest();
    m.file = "";
    m.id = 0;
    // With file empty and id 0, the file error wins; this message has no dir prefix.
    EXPECT_EQ(check_error(m), "bundle \"demo\" manifest.toml has an empty or missing `file` field");
    m.file = "x";
    EXPECT_EQ(check_error(m), std::string(kDirPrefix) + "id field is required but was 0 or missing");

    m = valid_manifest();
    // A name made only of whitespace counts as present here, although entry-spec names made only
    // of whitespace are treated as empty.
    m.name = " ";
    m.id = fnv1a64(" ");
    EXPECT_TRUE(validate_manifest(m));
}

TEST(BundleManifestChecks, TamperedBundleId) {
    BundleManifest m = valid_manifest();
    m.id = 1;
    // 0x{:x} gives the same text as the {:#x} used in bundle_dir_test.
    EXPECT_EQ(check_error(m), fmt::format("bundle \"demo\" tampered with bundle_id: expected=0x{:x}, found=0x1",
                                          fnv1a64("demo")));
}

TEST(BundleManifestChecks, EntrySpecs) {
    // The part after "@" may be a bare major, with a leading "+" or leading zeros, or major.minor,
    // or a full version; an entry without "@" passes too.
    const std::pair<std::string_view, std::string_view> passing[] = {
        {"math.calc", "provides"},        {"math.calc@1", "provides"},   {"math.calc@+1", "provides"},
        {"math.calc@007", "provides"},    {"math.calc@1.2", "provides"}, {"math.calc@1.2.3", "provides"},
        {"other", "bundle_dependencies"}, {"other@2.0", "bundle_dependencies"},
    };
    for (auto [entry, key] : passing) EXPECT_TRUE(check_entry_spec(entry, key, "d")) << entry;

    // Names that are empty after trimming whitespace, including the ideographic space, are
    // refused; the entry is shown through display_text.
    const std::string_view empty_names[] = {"@1", " @1", "", " \t", "\xe3\x80\x80@1" /* ideographic space */};
    for (auto entry : empty_names) {
        auto r = check_entry_spec(entry, "provides", "d");
        ASSERT_FALSE(r) << entry;
        EXPECT_EQ(format_loader_error(r.error()),
                  fmt::format("manifest parse error for `d`: provides entry \"{}\" has an empty contract/bundle name",
                              display_text(entry)));
    }

    // The spec is everything after the first "@", e.g. "a@b@1" gives "b@1"; 4294967296 is one past
    // the largest major that bundle_dir_test accepts.
    const std::pair<std::string_view, std::string_view> unparseable[] = {
        {"math.calc@", ""},       {"math.calc@-1", "-1"},           {"math.calc@ 1", " 1"},
        {"math.calc@1.2.3.4", "1.2.3.4"}, {"math.calc@4294967296", "4294967296"}, {"a@b@1", "b@1"},
    };
    for (auto [entry, spec] : unparseable) {
        auto r = check_entry_spec(entry, "bundle_dependencies", "d");
        ASSERT_FALSE(r) << entry;
        EXPECT_EQ(format_loader_error(r.error()),
                  fmt::format("manifest parse error for `d`: bundle_dependencies entry \"{}\" has an unparseable "
                              "version spec \"{}\" (expected a bare major like \"name@1\" or a full version)",
                              entry, spec));
    }

    BundleManifest m = valid_manifest();
    m.provides = {"ok@1", "bad@x"};
    m.bundle_dependencies = {"@1"};
    // Both lists hold a bad entry, but the provides error is the one returned, after "ok@1" has
    // passed, so provides is checked before bundle_dependencies.
    EXPECT_TRUE(check_error(m).ends_with("provides entry \"bad@x\" has an unparseable version spec \"x\" (expected a "
                                         "bare major like \"name@1\" or a full version)"));
}

TEST(BundleManifestChecks, DependencyContractIds) {
    BundleManifest m = valid_manifest();
    m.dependency.push_back({"contract", "math.calc", "1.0", {}, guest_contract_id("math.calc", 1), {}});
    m.dependency.push_back({"contract", "any", "junk", {}, 0, {}});  // id 0 is not looked at
    // A "bundle" dependency whose id is the one for major 1 also passes along with the others.
    m.dependency.push_back({"bundle", "math.calc@1", "1.5.2", "b", guest_contract_id("math.calc", 1), 12});
    EXPECT_TRUE(validate_manifest(m));

    // The added entry's declared id is compared with guest_contract_id for the major named in the
    // message, and the mismatch is reported with both ids.
    m.dependency.push_back({"contract", "math.calc", "1", {}, guest_contract_id("math.calc", 1), {}});
    EXPECT_EQ(check_error(m),
              fmt::format("{}dependency \"math.calc\" declares contract_id {} but the canonical id for contract "
                          "\"math.calc\" at major 0 is {}",
                          kDirPrefix, guest_contract_id("math.calc", 1), guest_contract_id("math.calc", 0)));
}

}  // namespace
}  // namespace quill
