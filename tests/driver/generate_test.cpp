// The generate pipeline and the validate command: language names, the order
// of the checks, and how the schema reader is chosen.
#include <gtest/gtest.h>

#include "driver/commands.hpp"
#include "driver/generate_pipeline.hpp"
#include "run_program.hpp"
#include "parser/readers.hpp"

namespace {

using quill::Language;
using quill::testing::run_program;
using quill::testing::RunResult;
using quill::testing::TempDir;
using quill::testing::write_file;

// The test fixtures directory, found from the source root the build passes in.
const std::filesystem::path kFixtures = std::filesystem::path(QUILLMARC_SOURCE_DIR) / "tests/fixtures/driver";

// Renders an error the way the program prints it, for comparing whole messages.
std::string message(const quill::CodegenError& e) { return quill::display_codegen_error(e); }

// Only the exact lowercase names and their aliases parse. Case, surrounding spaces, prefixes and
// the empty string are refused.
TEST(ParseLanguage, AcceptsExactlyTheTableNames) {
    const std::vector<std::pair<std::string, Language>> accepted = {
        {"rust", Language::Rust},     {"cpp", Language::Cpp},       {"c++", Language::Cpp},
        {"csharp", Language::CSharp}, {"c#", Language::CSharp},     {"python", Language::Python},
        {"py", Language::Python},     {"lua", Language::Lua},       {"js-quickjs", Language::JsQuickJs},
    };
    // Each accepted name must map to its own Language value.
    for (const auto& [text, language] : accepted) {
        auto parsed = quill::parse_language(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, language) << text;
    }
    // A refused text is quoted back as given, e.g. the empty string gives "``". The list that
    // follows names only the main names, not the aliases.
    for (std::string rejected : {"C++", "Rust", " rust", "rust ", "rus", "", "typescript", "js", "c"}) {
        auto parsed = quill::parse_language(rejected);
        ASSERT_FALSE(parsed.has_value()) << rejected;
        EXPECT_EQ(message(parsed.error()), "IR validation failed: Unknown language: `" + rejected +
                                               "`. Supported: rust, cpp, csharp, python, lua, js-quickjs");
    }
}

// "nope" is no language, yet the missing --api/--bundle is reported first. The run exits 1, prints
// nothing on stdout and creates no output directory.
TEST(GenerateCommand, NeedsAnInputBeforeLookingAtTheLanguage) {
    TempDir tmp;
    RunResult r = run_program(QUILLMARC_BINARY, {"generate", "--lang", "nope", "--out", (tmp / "gen").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: IR validation failed: Must specify --api or --bundle\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(tmp / "gen"));
}

// The input file does not exist, but the language error comes first, for either input option.
TEST(GenerateCommand, LanguageIsCheckedBeforeTheInputFileIsOpened) {
    TempDir tmp;
    for (const char* option : {"--api", "--bundle"}) {
        RunResult r = run_program(QUILLMARC_BINARY, {"generate", option, (tmp / "missing.toml").string(), "--lang",
                                                     "Rust", "--out", (tmp / "gen").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "error: IR validation failed: Unknown language: `Rust`. Supported: rust, cpp, csharp, python, lua, "
                  "js-quickjs\n");
    }
}

// The fields are the input path, the guest flag and the language. Read failures are reported with
// the path and the OS cause before either schema reader runs.
TEST(RunGenerate, UnreadableInputFailsBeforeAnyReader) {
    TempDir tmp;
    // The text holds "[bundle]", which would choose the bundle reader, but the 0xFF byte fails the
    // read first.
    write_file(tmp / "bad.toml", "# [bundle]\n\xff\n");
    struct Case {
        std::filesystem::path path;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {tmp / "missing.toml", "No such file or directory (os error 2)"},
        {tmp.path(), "Is a directory (os error 21)"},
        {tmp / "bad.toml", "stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        auto files = quill::run_generate({c.path, false, Language::Rust});
        ASSERT_FALSE(files.has_value()) << c.path;
        EXPECT_EQ(message(files.error()), "failed to read file `" + c.path.string() + "`: " + c.cause);
    }
    // A path that is not UTF-8 is shown with the replacement character.
    auto odd = quill::run_generate({tmp / "odd\xff.toml", true, Language::Rust});
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(message(odd.error()), "failed to read file `" + tmp.path().string() +
                                        "/odd\uFFFD.toml`: No such file or directory (os error 2)");
}

// The reader is chosen by the file's text: the guest flag changes nothing, and neither does which
// reader would succeed.
TEST(RunGenerate, ContentChoosesTheReaderNotTheOption) {
    TempDir tmp;
    // "[bundle]" anywhere, even in a comment, means the bundle reader; a
    // dotted header alone does not.
    write_file(tmp / "api.toml", "# see [bundle] in bundle.toml\n[[plugin_contract]]\nname = \"c\"\nversion = \"1.0.0\"\n");
    // "[bundle.file]" contains "[bundle." but not "[bundle]", so this file goes to the interface
    // reader.
    write_file(tmp / "dotted.toml", "[bundle.file]\nlinux = { x86_64 = \"a.so\" }\n");
    struct Case {
        std::filesystem::path path;
        bool guest;
        bool bundle_reader;
    };
    const std::vector<Case> cases = {
        {tmp / "api.toml", false, true},
        {tmp / "api.toml", true, true},
        {tmp / "dotted.toml", true, false},
        {tmp / "dotted.toml", false, false},
    };
    for (const Case& c : cases) {
        auto files = quill::run_generate({c.path, c.guest, Language::Rust});
        // Runs the reader the content should choose and the other one on their own, to compare
        // with the pipeline.
        auto chosen = c.bundle_reader ? quill::parse_bundle(c.path) : quill::parse_api_file(c.path);
        auto other = c.bundle_reader ? quill::parse_api_file(c.path) : quill::parse_bundle(c.path);
        // When the chosen reader fails, the pipeline must fail with that reader's message.
        if (!chosen) {
            ASSERT_FALSE(files.has_value()) << c.path;
            EXPECT_EQ(message(files.error()), message(chosen.error())) << c.path;
        } else {
            // The other reader would have failed; the pipeline got past reading.
            ASSERT_FALSE(other.has_value()) << c.path;
            // A later pipeline failure may happen, but it must not be the other reader's message.
            if (!files) {
                EXPECT_NE(message(files.error()), message(other.error())) << c.path;
            }
        }
    }
}

// Only a last component exactly "bundle.toml" counts. Trailing slashes and "." components are
// passed over, case matters, and the empty path is no bundle.
TEST(ValidateCommand, LastPathComponentChoosesTheReader) {
    struct Case {
        const char* path;
        bool bundle;
    };
    const std::vector<Case> cases = {
        {"bundle.toml", true},         {"dir/bundle.toml", true},  {"dir/bundle.toml/", true},
        {"dir/bundle.toml//.", true},  {"./bundle.toml", true},    {"Bundle.toml", false},
        {"dir/my-bundle.toml", false}, {"bundle.toml.bak", false}, {"bundle.toml/api.toml", false},
        {"api.toml", false},           {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(quill::names_bundle_file(c.path), c.bundle) << c.path;
}

// run_validate takes the --api path, the --bundle path and a third optional, with the reader
// chosen by name and content rather than by which option was used.
TEST(ValidateCommand, OptionDoesNotChooseTheReader) {
    TempDir tmp;
    write_file(tmp / "x/bundle.toml", "[[plugin_contract]]\nname = \"c\"\nversion = \"1.0.0\"\n");
    write_file(tmp / "x/Bundle.toml", "[[plugin_contract]]\nname = \"c\"\nversion = \"1.0.0\"\n");
    write_file(tmp / "x/native.toml", "[bundle]\nname = \"b\"\nversion = \"1.0.0\"\nloader = \"native\"\nfile = \"x.so\"\n");
    // --api naming a bundle.toml runs the bundle reader, which finds no
    // [bundle] table; --bundle naming another file runs the interface reader.
    auto as_bundle = quill::run_validate(tmp / "x/bundle.toml", std::nullopt, std::nullopt);
    // The bundle reader's failure comes back unchanged.
    ASSERT_FALSE(as_bundle.has_value());
    EXPECT_EQ(message(as_bundle.error()), message(quill::parse_bundle(tmp / "x/bundle.toml").error()));
    // Contract-only text under --bundle, but not named bundle.toml, goes to the interface reader
    // and passes.
    EXPECT_TRUE(quill::run_validate(std::nullopt, tmp / "x/Bundle.toml", std::nullopt).has_value());
    // A text that generate reads as a bundle is read as one whatever its
    // name: the interface reader would skip its [bundle] table and say OK to
    // a native bundle without platform entries, which generate refuses.
    auto as_text = quill::run_validate(std::nullopt, tmp / "x/native.toml", std::nullopt);
    // The [bundle] table sends this file to the bundle reader, which refuses it, and its error
    // comes back unchanged.
    ASSERT_FALSE(as_text.has_value());
    EXPECT_EQ(message(as_text.error()), message(quill::parse_bundle(tmp / "x/native.toml").error()));
}

// These need the schema readers; they show the whole road of a valid input.
TEST(ValidateCommand, ValidFilesPrintOkWithThePathAsWritten) {
    // Runs from the fixtures directory, so the relative name is echoed as written, doubled slash
    // included. bundle.toml under --api is also OK.
    for (const char* name : {"calc/api.toml", "calc/bundle.toml", "calc//bundle.toml"}) {
        RunResult r = run_program(QUILLMARC_BINARY, {"validate", "--api", name}, {}, kFixtures);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out, std::string("OK: ") + name + "\n");
    }
}

// A failing generator leaves no trace: exit 1, an "error: " message, empty stdout and no output
// directory.
TEST(GenerateCommand, FailingGeneratorWritesNothing) {
    TempDir tmp;
    // The TypeScript generator appends its first files before it meets the
    // parameter it cannot lay out; none of them may reach the disk.
    const std::filesystem::path api =
        std::filesystem::path(QUILLMARC_SOURCE_DIR) / "tests/fixtures/js_quickjs/void_param/api.toml";
    RunResult r = run_program(QUILLMARC_BINARY,
                              {"generate", "--api", api.string(), "--lang", "js-quickjs", "--out", (tmp / "gen").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(tmp / "gen"));
}

// Generates twice with a formatter that only copies its input, and reads the counts from the
// summary line.
TEST(GenerateCommand, SecondRunFindsFilesUnchanged) {
    TempDir tmp;
    write_file(tmp / "bin/rustfmt", "#!/bin/sh\nexec /bin/cat\n", true);
    // The child's PATH names only the fake, so its formatter is the copying script.
    std::map<std::string, std::optional<std::string>> env{{"PATH", (tmp / "bin").string()}};
    std::vector<std::string> args{"generate", "--api", (kFixtures / "calc/api.toml").string(), "-l", "rust",
                                  "-o",       (tmp / "gen").string()};
    RunResult first = run_program(QUILLMARC_BINARY, args, env);
    ASSERT_EQ(first.status, 0) << first.err;
    unsigned total = 0, written = 0, unchanged = 0;
    // sscanf must fill all three numbers, or the summary line is not in the expected form.
    ASSERT_EQ(std::sscanf(first.out.c_str(), "generated %u files (%u written, %u unchanged)", &total, &written,
                          &unchanged),
              3)
        << first.out;
    EXPECT_GT(total, 0u);
    EXPECT_EQ(written, total);
    EXPECT_EQ(unchanged, 0u);

    RunResult second = run_program(QUILLMARC_BINARY, args, env);
    ASSERT_EQ(second.status, 0) << second.err;
    unsigned total2 = 0, written2 = 0, unchanged2 = 0;
    ASSERT_EQ(std::sscanf(second.out.c_str(), "generated %u files (%u written, %u unchanged)", &total2, &written2,
                          &unchanged2),
              3);
    // The same files are generated both times.
    EXPECT_EQ(total2, total);
    EXPECT_EQ(written2 + unchanged2, total2);
    // At least some files match what the first run wrote, so they are left as they are.
    EXPECT_GT(unchanged2, 0u);
}

}  // namespace
