/*
 * Checks load_manifest end to end: each case writes manifest.toml into a ScratchDir, loads that
 * directory, and inspects either the decoded BundleManifest or the ManifestParse error. Failing
 * texts go through load_error, which also asserts the error kind and the manifest path, and then
 * through last_line, which cuts the rendered TOML frame down to the decoder's own message. Further
 * tests cover the per-platform file table, read failures that occur before parsing,
 * platform_entry_names, and a round trip from render_manifest back through the reader and
 * validate_manifest.
 */
#include "bundle/manifest_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bundle/manifest_checks.hpp"
#include "bundle/manifest_writer.hpp"
#include "bundle/platform_names.hpp"
#include "bundle_test_support.hpp"
#include "ir/ids.hpp"

namespace quill {
namespace {

using testing::ScratchDir;
using testing::write_file;

// The running platform's key in dotted os.arch form, matching the key the [file] table must hold
// for the reader to pick an entry.
std::string here() { return fmt::format("{}.{}", kPlatformOs, kPlatformArch); }

// Overwrites manifest.toml in dir on each call, so one ScratchDir can serve several loads in turn.
std::expected<BundleManifest, LoaderError> load_text(const ScratchDir& dir, std::string_view text) {
    write_file(dir / "manifest.toml", text);
    return load_manifest(dir.path());
}

// The ManifestParse message of a manifest that must not load.
std::string load_error(std::string_view text) {
    // A fresh directory per call, so the path checked below is always this call's own manifest.
    ScratchDir dir;
    auto m = load_text(dir, text);
    EXPECT_FALSE(m) << text;
    // Returns an empty string when the text loaded; the EXPECT_FALSE above has already recorded
    // the failure, and the caller's comparison then fails too.
    if (m) return "";
    EXPECT_TRUE(m.error().is<lerr::ManifestParse>());
    EXPECT_EQ(m.error().as<lerr::ManifestParse>().path, (dir / "manifest.toml").string());
    return m.error().as<lerr::ManifestParse>().message;
}

// The last line of a rendered failure: the decoder's own message.
std::string last_line(std::string rendered) {
    // Drops a single trailing newline first, so the last line is the message rather than an empty
    // string.
    if (!rendered.empty() && rendered.back() == '\n') rendered.pop_back();
    // When there is no newline, rfind gives npos and npos + 1 wraps to 0, so the whole string is
    // returned; for "a\nb\n" the result is "b".
    return rendered.substr(rendered.rfind('\n') + 1);
}

// Fills every field in both table and inline forms, and adds unknown_root_key and a dependency's
// surplus key, which must be ignored rather than refused.
TEST(BundleManifestReader, DecodesEveryField) {
    ScratchDir dir;
    // The text goes through fmt::format, so each doubled brace yields a literal TOML brace, and
    // the {} under [file] becomes this platform's dotted key.
    auto m = load_text(dir, fmt::format(R"(loader = "lua"
name = "demo"
id = 0xFFFFFFFFFFFFFFFF
version = "1.2.3"
provides = ["a@1", "b"]
function_count = {{ "a@1" = 4294967295 }}
needs_reinit_on_dep_reload = true
bundle_dependencies = ["other@2"]
unknown_root_key = {{ anything = [1, 2] }}

[file]
{} = "here.lua"
other.arch = "there.lua"

[[dependency]]
kind = "bundle"
bundle = "b"
bundle_id = 0xffffffffffffffff
contract = "c"
contract_id = 0x0000000000ABCDEF
min_version = "2.0"
surplus = true

[[dependency]]
kind = "contract"
contract = "d"
min_version = "1.0"
)",
                                   here()));
    ASSERT_TRUE(m) << format_loader_error(m.error());
    EXPECT_EQ(m->loader, "lua");
    EXPECT_EQ(m->name, "demo");
    EXPECT_EQ(m->id, 18446744073709551615ull);
    EXPECT_EQ(m->version, "1.2.3");
    EXPECT_EQ(m->file, "here.lua");
    EXPECT_EQ(m->provides, (std::vector<std::string>{"a@1", "b"}));
    EXPECT_EQ(m->function_count.at("a@1"), 4294967295u);
    EXPECT_TRUE(m->needs_reinit_on_dep_reload);
    EXPECT_EQ(m->bundle_dependencies, (std::vector<std::string>{"other@2"}));
    // dir is not read from the text; it records the directory the manifest was loaded from.
    EXPECT_EQ(m->dir, dir.path());
    ASSERT_EQ(m->dependency.size(), 2u);
    EXPECT_EQ(m->dependency[0].bundle, "b");
    EXPECT_EQ(m->dependency[0].bundle_id, 18446744073709551615ull);
    EXPECT_EQ(m->dependency[0].contract_id, 0xABCDEFu);
    // The second dependency is contract-only, so its bundle and bundle_id stay empty and its
    // absent contract_id reads as 0.
    EXPECT_EQ(m->dependency[1].bundle, std::nullopt);
    EXPECT_EQ(m->dependency[1].bundle_id, std::nullopt);
    EXPECT_EQ(m->dependency[1].contract_id, 0u);
}

// Shows that only loader and file are needed; name and id fall back to "" and 0. A dependency may
// also be given as a positional array, whose missing trailing fields take their defaults.
TEST(BundleManifestReader, DefaultsAndArrayFormDependency) {
    ScratchDir dir;
    auto m = load_text(dir, "loader = \"\"\nfile = \"\"\ndependency = [[\"contract\", \"math.calc\", \"1.0\"]]\n");
    ASSERT_TRUE(m) << format_loader_error(m.error());
    EXPECT_EQ(m->name, "");
    EXPECT_EQ(m->id, 0u);
    EXPECT_EQ(m->file, "");
    ASSERT_EQ(m->dependency.size(), 1u);
    EXPECT_EQ(m->dependency[0].contract, "math.calc");
    EXPECT_EQ(m->dependency[0].min_version, "1.0");
    EXPECT_EQ(m->dependency[0].bundle, std::nullopt);
    EXPECT_EQ(m->dependency[0].contract_id, 0u);

    // The largest u64 is accepted in decimal and in hex of either letter case; the same directory
    // is rewritten for each spelling.
    for (auto id : {"18446744073709551615", "0xFFFFFFFFFFFFFFFF", "0xffffffffffffffff"}) {
        auto big = load_text(dir, fmt::format("loader = \"x\"\nid = {}\n", id));
        ASSERT_TRUE(big) << id;
        EXPECT_EQ(big->id, 18446744073709551615ull);
    }
}

// Each pair is a manifest and the decoder message expected on the last line of its rendering. Two
// examples: 2^64 is reported as an i128 outside u64, and a two-element positional dependency is
// too short while a three-element one loads.
TEST(BundleManifestReader, DecodingFailures) {
    const std::pair<std::string, std::string> cases[] = {
        {"name = \"x\"\n", "missing field `loader`"},
        {"loader = \"x\"\nid = -1\n", "invalid value: integer `-1`, expected u64"},
        {"loader = \"x\"\nid = \"7\"\n", "invalid type: string \"7\", expected u64"},
        {"loader = \"x\"\nid = 18446744073709551616\n", "invalid type: integer `18446744073709551616` as i128, expected u64"},
        {"loader = \"x\"\nfunction_count = { a = -3 }\n", "invalid value: integer `-3`, expected u32"},
        {"loader = \"x\"\nfunction_count = { a = 4294967296 }\n", "invalid value: integer `4294967296`, expected u32"},
        {"loader = \"x\"\nfunction_count = [1]\n", "invalid type: sequence, expected a map"},
        {"loader = \"x\"\nfile = 5\n", "invalid type: integer `5`, expected a string or a table with platform keys"},
        {"loader = \"x\"\nfile = { linux = \"x.so\" }\n", "invalid type: string \"x.so\", expected a map"},
        {"loader = \"x\"\nfile = { linux = { x86_64 = 1 } }\n", "invalid type: integer `1`, expected a string"},
        {"loader = \"x\"\ndependency = [[\"contract\", \"math.calc\"]]\n",
         "invalid length 2, expected struct RawManifestDependency with 6 elements"},
        {"loader = \"x\"\ndependency = [[]]\n", "invalid length 0, expected struct RawManifestDependency with 6 elements"},
        {"loader = \"x\"\n[[dependency]]\nkind = \"contract\"\ncontract = \"c\"\n", "missing field `min_version`"},
        {"loader = \"x\"\ndependency = [\"c\"]\n", "invalid type: string \"c\", expected struct RawManifestDependency"},
        {"loader = \"x\"\nprovides = \"a\"\n", "invalid type: string \"a\", expected a sequence"},
        {"loader = \"x\"\nneeds_reinit_on_dep_reload = 1\n", "invalid type: integer `1`, expected a boolean"},
    };
    // The text is streamed with a failing expectation so that the offending case is named.
    for (const auto& [text, message] : cases) EXPECT_EQ(last_line(load_error(text)), message) << text;
}

// Covers the two error shapes: an empty table lists no names, and a table whose OS matches but
// whose arch does not lists that OS's other entries.
TEST(BundleManifestReader, RunningPlatformEntry) {
    // Both forms give the running platform's path, whatever the other entries hold.
    ScratchDir dir;
    auto m = load_text(dir, fmt::format("loader = \"x\"\n[file]\n{} = \"mine.so\"\nzz.zz = \"other.so\"\n", here()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->file, "mine.so");

    EXPECT_EQ(last_line(load_error("loader = \"x\"\n[file]\n")),
              fmt::format("no file entry for platform {}, available: []", here()));
    EXPECT_EQ(last_line(load_error(fmt::format("loader = \"x\"\n[file.{}]\nnot_my_arch = \"a.so\"\n", kPlatformOs))),
              fmt::format("no file entry for platform {}, available: [\"{}.not_my_arch\"]", here(), kPlatformOs));
    // Keys are written as zz.a and then "q\"s".b, yet the message lists q\"s.b first, with the
    // quote shown escaped inside the quoted name.
    std::string two = last_line(load_error("loader = \"x\"\n[file]\nzz.a = \"a\"\n\"q\\\"s\".b = \"b\"\n"));
    EXPECT_EQ(two, fmt::format("no file entry for platform {}, available: [\"q\\\"s.b\", \"zz.a\"]", here()));
}

TEST(BundleManifestReader, FailureRendering) {
    std::string rendered = load_error("loader = \"x\"\nid = -1\n");
    EXPECT_EQ(rendered,
              "TOML parse error at line 2, column 6\n"
              "  |\n"
              "2 | id = -1\n"
              "  |      ^^\n"
              "invalid value: integer `-1`, expected u64\n");
    // A syntax failure is rendered by the TOML reader in the same frame.
    EXPECT_TRUE(load_error("loader = \n").starts_with("TOML parse error at line 1"));
}

// Read failures are reported as ManifestParse with a "failed to read" message, both for a missing
// file and for bytes that are not UTF-8.
TEST(BundleManifestReader, UnreadableManifest) {
    ScratchDir dir;
    auto m = load_manifest(dir.path());
    ASSERT_FALSE(m);
    EXPECT_EQ(format_loader_error(m.error()), "manifest parse error for `" + (dir / "manifest.toml").string() +
                                                  "`: failed to read: No such file or directory (os error 2)");
    // A lone 0xFF byte is never valid UTF-8, so reading fails before any TOML parsing.
    write_file(dir / "manifest.toml", "loader = \"\xff\"\n");
    m = load_manifest(dir.path());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().as<lerr::ManifestParse>().message, "failed to read: stream did not contain valid UTF-8");
}

TEST(BundleManifestReader, PlatformEntryNames) {
    // windows has no arch entries and so adds no names; the result is sorted before comparing
    // because its order is not what is checked.
    PlatformTable table{{"linux", {{"x86_64", "a"}, {"aarch64", "b"}}}, {"windows", {}}};
    auto names = platform_entry_names(table);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"linux.aarch64", "linux.x86_64"}));
}

// What the writer produces, the reader takes back, including texts that need
// escaping; and the checks pass on a generated manifest.
TEST(BundleManifestReader, ReadsWhatTheWriterWrites) {
    // The bundle name holds a quote, a backslash, a newline and a tab, and the file table holds an
    // OS key with a space and an arch key with a dot. All of these must survive rendering and
    // reading back.
    Ir ir;
    IrBundle b;
    b.name = "we\"ird\\name\nwith lines\t";
    b.id = fnv1a64(b.name);
    b.version = Version{1, 2, 3};
    b.plugins.push_back(IrPlugin{"p", {"math.calc@1.2", "quo\"te@2.0"}, {}});
    // Only the running platform's entry becomes m->file; the other entry still has to be written
    // as a key the reader accepts.
    b.file.value = IrBundleFile::Platforms{{{std::string(kPlatformOs), std::string(kPlatformArch)}, "lib\"x\".so"},
                                           {{"odd os", "x.y"}, "o.so"}};
    b.dependencies.push_back(IrDependency{IrDependency::Contract{"math.calc", guest_contract_id("math.calc", 1), 1}});
    b.dependencies.push_back(
        IrDependency{IrDependency::Bundle{"dep", "log", fnv1a64("dep"), guest_contract_id("log", 2), 2}});
    ir.bundle = b;
    IrContract calc;
    calc.name = "math.calc";
    calc.version = Version{1, 0, 0};
    calc.functions.resize(3);
    ir.plugin_contracts.push_back(calc);

    ScratchDir dir;
    auto m = load_text(dir, render_manifest(ir, "lua"));
    ASSERT_TRUE(m) << format_loader_error(m.error());
    EXPECT_EQ(m->name, b.name);
    EXPECT_EQ(m->id, b.id);
    EXPECT_EQ(m->file, "lib\"x\".so");
    EXPECT_EQ(m->provides, (std::vector<std::string>{"math.calc@1", "quo\"te@2"}));
    // function_count comes from ir.plugin_contracts: calc has three functions under key
    // math.calc@1, and quo"te, which has no contract there, gets no entry.
    EXPECT_EQ(m->function_count, (std::map<std::string, std::uint32_t>{{"math.calc@1", 3}}));
    ASSERT_EQ(m->dependency.size(), 2u);
    EXPECT_EQ(m->dependency[1].bundle_id, fnv1a64("dep"));
    // The bundle dependency's version 2 is rendered as the two-part string "2.0".
    EXPECT_EQ(m->dependency[1].min_version, "2.0");
    // The message side is streamed only when the expectation fails, so error() is called only on a
    // failed result.
    EXPECT_TRUE(validate_manifest(*m)) << format_loader_error(validate_manifest(*m).error());
}

}  // namespace
}  // namespace quill
