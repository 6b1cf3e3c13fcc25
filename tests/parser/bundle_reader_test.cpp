/*
 * Tests bundle.toml reading end to end by writing each manifest into a per-test temporary
 * directory, running parse_bundle on it and comparing either the displayed error text or fields of
 * the resulting Ir. Most cases are table-driven; each pins one error string, including its
 * file:line:col location where the reader reports one. One test decodes in memory with toml::parse
 * and deserialize_bundle_schema to check decoding apart from validation. error_of and read_ok both
 * overwrite bundle.toml, so cases run in sequence in one directory. Side files such as api.toml
 * must exist before the case that names them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "error/codegen_error.hpp"
#include "ir/ids.hpp"
#include "parser/bundle_schema.hpp"
#include "parser/readers.hpp"
#include "platform/toml/toml.hpp"

namespace quill {
namespace {

// Gives every test its own empty directory; an api path in a manifest resolves beside bundle.toml,
// which is why errors name nope.toml once the directory prefix is cut.
class SchemaBundleReader : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep the directory distinct across concurrently run
        // test binaries and across the tests of one run.
        dir_ = std::filesystem::temp_directory_path() /
               ("quillmarc-bundle-reader-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that died before TearDown, so stray files cannot
        // change a case's result.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void write(const std::string& name, const std::string& text) {
        // The temporary stream is flushed and closed at the end of this statement, before any
        // parse reads the file; binary mode writes the bytes as given, with no newline
        // translation, so reported line and column numbers match the text.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

    // The error text with the temporary directory cut from every path.
    std::string error_of(const std::string& bundle_text) {
        write("bundle.toml", bundle_text);
        auto ir = parse_bundle(dir_ / "bundle.toml");
        // A successful parse yields the marker "ok", so a case that should fail but passes shows
        // up as a string mismatch rather than a crash.
        if (ir) return "ok";
        std::string text = display_codegen_error(ir.error());
        // Each search restarts from the beginning after an erase, so every occurrence is removed:
        // "<dir>/bundle.toml:4:8" becomes "bundle.toml:4:8", keeping expectations independent of
        // the temporary directory.
        const std::string prefix = dir_.string() + "/";
        for (auto pos = text.find(prefix); pos != std::string::npos; pos = text.find(prefix))
            text.erase(pos, prefix.size());
        return text;
    }

    // Parses a manifest expected to be valid. A failure is recorded without stopping the test, and
    // an empty Ir is returned so later checks fail on their own. The streamed error text is only
    // built when the expectation fails, so error() is not reached on success.
    Ir read_ok(const std::string& bundle_text) {
        write("bundle.toml", bundle_text);
        auto ir = parse_bundle(dir_ / "bundle.toml");
        EXPECT_TRUE(ir.has_value()) << display_codegen_error(ir.error());
        return ir ? std::move(*ir) : Ir{};
    }

    // Per-test directory set in SetUp; every helper writes and reads inside it.
    std::filesystem::path dir_;
};

// One table-driven case: name and text are printed on failure, and expected is the whole error
// string after the directory is cut.
struct Case {
    std::string name;
    std::string text;
    std::string expected;
};

const std::string kHead = "[bundle]\nname = \"b\"\nversion = \"1.0.0\"\n";

// A missing field is located at the start of the table that lacks it, for example 2:1 when a blank
// line precedes [bundle], while a wrongly typed value is located at the value itself. Keys match
// case-sensitively, so Name does not count as name.
TEST_F(SchemaBundleReader, DecodingErrors) {
    const std::vector<Case> cases = {
        {"empty text", "", "bundle.toml:1:1 \u2014 TOML parse error: missing field `bundle`"},
        {"no bundle table", "[[plugin]]\nname = \"p\"\n",
         "bundle.toml:1:1 \u2014 TOML parse error: missing field `bundle`"},
        {"name and file missing", "\n[bundle]\nversion = \"1\"\n",
         "bundle.toml:2:1 \u2014 TOML parse error: missing field `name`"},
        {"misspelt key", "[bundle]\nName = \"b\"\nversion = \"1\"\nfile = \"x\"\n",
         "bundle.toml:1:1 \u2014 TOML parse error: missing field `name`"},
        {"version missing", "[bundle]\nname = \"b\"\nfile = \"x\"\n",
         "bundle.toml:1:1 \u2014 TOML parse error: missing field `version`"},
        {"file missing", kHead, "bundle.toml:1:1 \u2014 TOML parse error: missing field `file`"},
        {"file integer", kHead + "file = 5\n",
         "bundle.toml:4:8 \u2014 TOML parse error: data did not match any variant of untagged enum RawBundleFile"},
        {"file boolean", kHead + "file = true\n",
         "bundle.toml:4:8 \u2014 TOML parse error: data did not match any variant of untagged enum RawBundleFile"},
        {"file array", kHead + "file = [\"x\"]\n",
         "bundle.toml:4:8 \u2014 TOML parse error: data did not match any variant of untagged enum RawBundleFile"},
        {"file datetime", kHead + "file = 1979-05-27\n",
         "bundle.toml:4:8 \u2014 TOML parse error: data did not match any variant of untagged enum RawBundleFile"},
        {"os entry not a table", kHead + "[bundle.file]\nlinux = \"x\"\n",
         "bundle.toml:4:1 \u2014 TOML parse error: data did not match any variant of untagged enum RawBundleFile"},
        {"file sorts before name", "[bundle]\nname = 1\nversion = \"1\"\nfile = 5\n",
         "bundle.toml:4:8 \u2014 TOML parse error: data did not match any variant of untagged enum RawBundleFile"},
        {"version integer", "[bundle]\nname = \"b\"\nversion = 1\nfile = \"x\"\n",
         "bundle.toml:3:11 \u2014 TOML parse error: invalid type: integer `1`, expected a string"},
        {"bundle string", "bundle = \"x\"\n",
         "bundle.toml:1:10 \u2014 TOML parse error: invalid type: string \"x\", expected struct RawBundleMeta"},
        {"bundle short array", "bundle = [\"n\", \"1\"]\n",
         "bundle.toml:1:10 \u2014 TOML parse error: invalid length 4, expected struct RawBundleMeta with 6 elements"},
        {"implements string", kHead + "file = \"x\"\n[[plugin]]\nname = \"p\"\nimplements = \"c@1\"\n",
         "bundle.toml:7:14 \u2014 TOML parse error: invalid type: string \"c@1\", expected a sequence"},
        {"plugin without name", kHead + "file = \"x\"\n[[plugin]]\nimplements = []\n",
         "bundle.toml:5:1 \u2014 TOML parse error: missing field `name`"},
        {"plugin as empty array", "plugin = [[]]\n" + kHead + "file = \"x\"\n",
         "bundle.toml:1:11 \u2014 TOML parse error: invalid length 0, expected struct RawBundlePlugin with 3 "
         "elements"},
        {"dependency without kind", kHead + "file = \"x\"\n[[dependency]]\ncontract = \"c\"\nmin_version = \"1\"\n",
         "bundle.toml:5:1 \u2014 TOML parse error: missing field `kind`"},
        {"dependency without contract", kHead + "file = \"x\"\n[[dependency]]\nkind = \"contract\"\nmin_version = \"1\"\n",
         "bundle.toml:5:1 \u2014 TOML parse error: missing field `contract`"},
        {"dependency without min_version", kHead + "file = \"x\"\n[[dependency]]\nkind = \"contract\"\ncontract = \"c\"\n",
         "bundle.toml:5:1 \u2014 TOML parse error: missing field `min_version`"},
        {"dependency short array", "dependency = [[\"contract\", \"c\"]]\n" + kHead + "file = \"x\"\n",
         "bundle.toml:1:15 \u2014 TOML parse error: invalid length 2, expected struct RawDependency with 4 elements"},
        {"dependency string", "dependency = [\"c\"]\n" + kHead + "file = \"x\"\n",
         "bundle.toml:1:15 \u2014 TOML parse error: invalid type: string \"c\", expected struct RawDependency"},
    };
    // Each mismatch prints the case name and manifest text, so the failing entry is found without
    // counting through the vector.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.name << "\n" << c.text;

    // The [bundle.file.linux] table holding a number fails as a whole `file` value.
    std::string nested = error_of(kHead + "[bundle.file.linux]\nx86_64 = 7\n");
    // Only the suffix is checked, leaving the location of this nested failure unpinned.
    EXPECT_TRUE(nested.ends_with("TOML parse error: data did not match any variant of untagged enum RawBundleFile"))
        << nested;
}

// Checks decoding alone, without the validation parse_bundle adds, which is why an empty flat file
// is accepted here but rejected in ReaderErrors.
TEST_F(SchemaBundleReader, ArrayFormAndFileForms) {
    auto decode = [](const std::string& text) {
        // Parses the text in memory; no file is involved, so the fixture directory goes unused
        // here.
        auto doc = toml::parse(text);
        EXPECT_TRUE(doc.has_value());
        return deserialize_bundle_schema(*doc);
    };
    // The bundle array is positional (name, version, api, loader, file), and the omitted trailing
    // reload flag defaults to false. The plug-in array gives name and implements, leaving optional
    // empty.
    auto five = decode("bundle = [\"n\", \"1\", \"api.toml\", \"lua\", \"main.lua\"]\n"
                       "plugin = [[\"p\", [\"math.calc@1\"]]]\n");
    ASSERT_TRUE(five.has_value()) << five.error().message;
    EXPECT_EQ(five->bundle.name, "n");
    EXPECT_EQ(five->bundle.api, "api.toml");
    EXPECT_EQ(five->bundle.loader, "lua");
    EXPECT_EQ(five->bundle.file.flat(), "main.lua");
    EXPECT_FALSE(five->bundle.needs_reinit_on_dep_reload);
    ASSERT_EQ(five->plugin.size(), 1u);
    EXPECT_EQ(five->plugin[0].implements, std::vector<std::string>{"math.calc@1"});
    EXPECT_TRUE(five->plugin[0].optional.empty());

    // An empty [bundle.file] table decodes to the table form with no platforms, and an empty OS
    // table to one OS key with no architectures; neither falls back to the flat form.
    auto empty_table = decode(kHead + "[bundle.file]\n");
    ASSERT_TRUE(empty_table.has_value());
    EXPECT_TRUE(empty_table->bundle.file.platforms().empty());
    auto empty_os = decode(kHead + "[bundle.file.linux]\n");
    ASSERT_TRUE(empty_os.has_value());
    EXPECT_TRUE(empty_os->bundle.file.platforms().at("linux").empty());
    auto empty_flat = decode(kHead + "file = \"\"\n");
    ASSERT_TRUE(empty_flat.has_value());
    EXPECT_EQ(empty_flat->bundle.file.flat(), "");

    // A dependency without a bundle key holds no value, while bundle = "" holds an empty string,
    // so absent and empty stay distinct after decoding.
    auto deps = decode(kHead + "file = \"x\"\n[[dependency]]\nkind = \"bundle\"\ncontract = \"c\"\nmin_version = "
                               "\"1\"\n[[dependency]]\nkind = \"bundle\"\ncontract = \"c\"\nmin_version = \"1\"\nbundle = "
                               "\"\"\n");
    ASSERT_TRUE(deps.has_value());
    EXPECT_FALSE(deps->dependency[0].bundle.has_value());
    EXPECT_EQ(deps->dependency[1].bundle, "");
}

TEST_F(SchemaBundleReader, ReaderErrors) {
    // Only cases naming api = "api.toml" read this file; math.calc is declared as a plug-in
    // contract and host.logger as a host contract.
    write("api.toml", "[[plugin_contract]]\nname = \"math.calc\"\nversion = \"1\"\n"
                      "[[host_contract]]\nname = \"host.logger\"\nversion = \"1\"\n");
    // Many cases break two rules at once, and the expected text shows which check runs first:
    // reading the api file and the name clash come before the bundle version, the version before
    // the loader, dependency versions before the loader, and plug-in name clashes before
    // dependencies.
    const std::vector<Case> cases = {
        {"missing api beats a bad version",
         "[bundle]\nname = \"b\"\nversion = \"x\"\napi = \"nope.toml\"\nfile = \"x\"\n",
         "failed to read file `nope.toml`: No such file or directory (os error 2)"},
        {"name clash beats a bad version",
         "[bundle]\nname = \"math.calc\"\nversion = \"x\"\napi = \"api.toml\"\nfile = \"x\"\n",
         "bundle name \"math.calc\" conflicts with contract name \"math.calc\" in api.toml. Bundle names and contract "
         "names must be unique across the ecosystem. Rename the bundle in bundle.toml or the contract in api.toml."},
        {"version beats the loader", "[bundle]\nname = \"b\"\nversion = \"1.x\"\nloader = \"rust\"\nfile = \"x\"\n",
         "IR validation failed: invalid version component `x` in `1.x`"},
        {"version overflow is located", "[bundle]\nname = \"b\"\nversion = \"1.70000.0\"\nfile = \"x\"\n",
         "bundle.toml:3:11 \u2014 version overflow: minor=70000 exceeds maximum 65535 in version `1.70000.0`"},
        {"platform loader with flat file", "[bundle]\nname = \"b\"\nversion = \"1\"\nloader = \"NATIVE\"\nfile = \"x\"\n",
         "IR validation failed: loader 'native' requires [bundle.file] table with platform entries, not a flat "
         "file field"},
        {"platform loader with empty flat file", "[bundle]\nname = \"b\"\nversion = \"1\"\nloader = \"rust\"\nfile = \"\"\n",
         "IR validation failed: loader 'rust' requires [bundle.file] table with platform entries, not a flat file "
         "field"},
        {"script loader with table",
         "[bundle]\nname = \"b\"\nversion = \"1\"\nloader = \"lua\"\n[bundle.file.linux]\nx86_64 = \"a.so\"\n",
         "IR validation failed: loader 'lua' requires a flat file field (file = \"path\"), not [bundle.file] table"},
        {"empty flat file", "[bundle]\nname = \"b\"\nversion = \"1\"\nfile = \"\"\n",
         "IR validation failed: bundle.file field is required"},
        // No file can be named with a NUL: the artifact could never be built.
        {"NUL in the flat file", "[bundle]\nname = \"b\"\nversion = \"1\"\nfile = \"a\\u0000b.lua\"\n",
         "IR validation failed: bundle.file path contains a NUL byte, which no file name can hold"},
        {"NUL in a platform file",
         "[bundle]\nname = \"b\"\nversion = \"1\"\nloader = \"rust\"\n[bundle.file.linux]\nx86_64 = \"a\\u0000.so\"\n",
         "IR validation failed: bundle.file path contains a NUL byte, which no file name can hold"},
        // The assembled bundle names its artifact by this path; one that
        // leaves the directory or names no file can never load.
        {"flat file climbing out", "[bundle]\nname = \"b\"\nversion = \"1\"\nfile = \"a/../../x.lua\"\n",
         "IR validation failed: bundle.file path `a/../../x.lua` must name a file inside the bundle directory (not "
         "absolute, no `..`, ending in a file name)"},
        {"flat file that is a directory", "[bundle]\nname = \"b\"\nversion = \"1\"\nfile = \"..\"\n",
         "IR validation failed: bundle.file path `..` must name a file inside the bundle directory (not absolute, "
         "no `..`, ending in a file name)"},
        {"platform file ending in a separator",
         "[bundle]\nname = \"b\"\nversion = \"1\"\nloader = \"rust\"\n[bundle.file.linux]\nx86_64 = \"out/\"\n",
         "IR validation failed: bundle.file path `out/` must name a file inside the bundle directory (not absolute, "
         "no `..`, ending in a file name)"},
        {"platform file absolute",
         "[bundle]\nname = \"b\"\nversion = \"1\"\nloader = \"rust\"\n[bundle.file.linux]\nx86_64 = \"/lib/a.so\"\n",
         "IR validation failed: bundle.file path `/lib/a.so` must name a file inside the bundle directory (not "
         "absolute, no `..`, ending in a file name)"},
        {"api errors come through with their own locations",
         "[bundle]\nname = \"b\"\nversion = \"1\"\napi = \"bad_api.toml\"\nfile = \"x\"\n", "bad_api.toml:2:8 \u2014 "
                                                                                        "TOML parse error: invalid "
                                                                                        "type: integer `3`, expected "
                                                                                        "a string"},
        // A minimum version that does not parse is reported, not read as major 0.
        // A NUL would cut the path short and read api.toml instead.
        {"NUL in the api path", "[bundle]\nname = \"b\"\nversion = \"1\"\napi = \"api.toml\\u0000.x\"\nfile = \"x\"\n",
         "failed to read file `api.toml\\0.x`: file name contained an unexpected NUL byte"},
        {"dependency min_version overflow",
         kHead + "file = \"x\"\n[[dependency]]\nkind = \"contract\"\ncontract = \"c\"\nmin_version = \"1.70000\"\n",
         "version overflow: minor=70000 exceeds maximum 65535 in version `1.70000`"},
        {"dependency min_version word",
         kHead + "file = \"x\"\n[[dependency]]\nkind = \"contract\"\ncontract = \"c\"\nmin_version = \"beta\"\n",
         "IR validation failed: invalid version component `beta` in `beta`"},
        {"dependency min_version empty",
         kHead + "file = \"x\"\n[[dependency]]\nkind = \"bundle\"\ncontract = \"c\"\nmin_version = \"\"\n",
         "IR validation failed: invalid version component `` in ``"},
        {"dependencies before the loader",
         kHead + "loader = \"rust\"\nfile = \"x\"\n[[dependency]]\nkind = \"contract\"\ncontract = \"c\"\nmin_version "
                 "= \"v1\"\n",
         "IR validation failed: invalid version component `v1` in `v1`"},
        // Plug-in names become identifiers through case changes and separator
        // replacement; two that become the same would share entry points.
        {"duplicate plug-in", kHead + "file = \"x\"\n[[plugin]]\nname = \"p\"\n[[plugin]]\nname = \"q\"\n[[plugin]]\nname = \"p\"\n",
         "IR validation failed: duplicate plug-in name `p`"},
        {"plug-ins a-b and a.b", kHead + "file = \"x\"\n[[plugin]]\nname = \"a-b\"\n[[plugin]]\nname = \"a.b\"\n",
         "IR validation failed: plug-in names `a-b` and `a.b` give the same identifiers in generated code: rename "
         "one of them"},
        {"plug-ins differing in case", kHead + "file = \"x\"\n[[plugin]]\nname = \"myCalc\"\n[[plugin]]\nname = \"my_calc\"\n",
         "IR validation failed: plug-in names `myCalc` and `my_calc` give the same identifiers in generated code: "
         "rename one of them"},
        {"plug-ins before dependencies",
         kHead + "file = \"x\"\n[[plugin]]\nname = \"a\"\n[[plugin]]\nname = \"A\"\n[[dependency]]\nkind = \"contract\"\ncontract = \"c\"\nmin_version "
                 "= \"v1\"\n",
         "IR validation failed: plug-in names `a` and `A` give the same identifiers in generated code: rename one of "
         "them"},
    };
    // Written after the cases are built but before the loop runs; its name field holds an integer,
    // which produces the bad_api.toml:2:8 error the api case expects.
    write("bad_api.toml", "[[types]]\nname = 3\n");
    // A bundle version overflow is reported with its line and column, while a dependency's
    // min_version overflow carries no location. Loader names appear lower-cased in messages, so
    // NATIVE is reported as 'native'.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.name << "\n" << c.text;
}

TEST_F(SchemaBundleReader, BuildsTheBundlePart) {
    write("api.toml", "[[plugin_contract]]\nname = \"math.calc\"\nversion = \"1\"\n"
                      "[[host_contract]]\nname = \"host.logger\"\nversion = \"1\"\n");
    // Named like a host contract: accepted.
    Ir ir = read_ok("[bundle]\nname = \"host.logger\"\nversion = \"3\"\napi = \"api.toml\"\nloader = \"Native\"\n"
                    "needs_reinit_on_dep_reload = true\n[bundle.file.linux]\nx86_64 = \"a.so\"\naarch64 = \"b.so\"\n"
                    "[bundle.file.windows]\nx86_64 = \"a.dll\"\n"
                    "[[plugin]]\nname = \"not an identifier!\"\nimplements = [\"nothing@9\"]\noptional = [\"x\"]\n"
                    "[[dependency]]\nkind = \"Bundle\"\ncontract = \"math.calc\"\nmin_version = \"2\"\nbundle = \"z\"\n"
                    "[[dependency]]\nkind = \"bundle\"\ncontract = \"math.calc\"\nmin_version = \"1.2.3\"\n");
    ASSERT_TRUE(ir.bundle.has_value());
    const IrBundle& b = *ir.bundle;
    // Only the plug-in contract is counted here; the host contract from api.toml does not add to
    // this list.
    EXPECT_EQ(ir.plugin_contracts.size(), 1u);
    EXPECT_EQ(b.name, "host.logger");
    // The loader keeps its written case, yet validation treated it as a platform loader and
    // accepted the platform table.
    EXPECT_EQ(b.loader, "Native");
    EXPECT_EQ(b.version, (Version{3, 0, 0}));
    EXPECT_TRUE(b.needs_reinit_on_dep_reload);
    // The bundle id is the hash of the bundle name.
    EXPECT_EQ(b.id, fnv1a64("host.logger"));
    // Entries are keyed by (OS, architecture) and listed in key order, so aarch64 precedes x86_64
    // even though it is written after it.
    const IrBundleFile::Platforms expected_file = {
        {{"linux", "aarch64"}, "b.so"}, {{"linux", "x86_64"}, "a.so"}, {{"windows", "x86_64"}, "a.dll"}};
    EXPECT_EQ(b.file.platforms(), expected_file);
    ASSERT_EQ(b.plugins.size(), 1u);
    // Plug-in names are kept verbatim; a single plug-in need not be identifier-like.
    EXPECT_EQ(b.plugins[0].name, "not an identifier!");
    EXPECT_EQ(b.plugins[0].optional, std::vector<std::string>{"x"});
    ASSERT_EQ(b.dependencies.size(), 2u);
    // kind = "Bundle" with a capital does not make a bundle dependency, and its contract id
    // differs from the one the lower-case entry gets for the same contract name.
    EXPECT_FALSE(b.dependencies[0].is_bundle());
    // min_version "2" gives major 2, and "1.2.3" below gives major 1, keeping only the first
    // component.
    EXPECT_EQ(b.dependencies[0].min_major(), 2u);
    EXPECT_EQ(b.dependencies[0].contract_id(), 0x4d9759ea980d99cbULL);
    ASSERT_TRUE(b.dependencies[1].is_bundle());
    const auto& dep = std::get<IrDependency::Bundle>(b.dependencies[1].value);
    // Without a bundle key, the bundle dependency stores an empty bundle name.
    EXPECT_EQ(dep.bundle, "");
    EXPECT_EQ(dep.bundle_id, 0xcbf29ce484222325ULL);
    // The same contract id as the contract dependency on math.calc in the manifest below.
    EXPECT_EQ(dep.contract_id, 0x4d975aea980d9b7eULL);
    EXPECT_EQ(dep.min_major, 1u);

    // Without `api` the API part is empty; ids still come from the names.
    Ir plain = read_ok(kHead + "file = \"main.lua\"\n[[dependency]]\nkind = \"contract\"\ncontract = \"math.calc\"\n"
                               "min_version = \"1\"\n");
    EXPECT_TRUE(plain.plugin_contracts.empty());
    // No loader key leaves the loader empty, and a flat file passes validation in that case.
    EXPECT_EQ(plain.bundle->loader, "");
    EXPECT_EQ(plain.bundle->file.flat(), "main.lua");
    EXPECT_EQ(plain.bundle->dependencies.at(0).contract_id(), 0x4d975aea980d9b7eULL);

    // A platform loader with an empty [bundle.file] table passes validation, unlike an empty flat
    // file, which is rejected.
    Ir cpp = read_ok(kHead + "loader = \"cpp\"\n[bundle.file]\n");
    EXPECT_TRUE(cpp.bundle->file.platforms().empty());
}

// Read failures happen before any TOML parsing and carry no line or column.
TEST_F(SchemaBundleReader, UnreadableBundle) {
    // A lone 0xFF byte is not valid UTF-8, so the read fails before decoding starts.
    EXPECT_EQ(error_of("\xFF\n"), "failed to read file `bundle.toml`: stream did not contain valid UTF-8");
    // The none directory is never created, so the read fails and the error's kind is ReadFailed.
    auto missing = parse_bundle(dir_ / "none" / "bundle.toml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is<err::ReadFailed>());
}

}  // namespace
}  // namespace quill
