// Writing generated files: formatting through rustfmt, the unchanged test,
// always_write, and the failures the output directory can cause. Every test
// puts its own fake `rustfmt` on PATH, so nothing depends on the machine.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "driver/file_writer.hpp"
#include "run_program.hpp"

namespace {

using quill::GeneratedFile;
using quill::write_generated_files;
using quill::testing::slurp;
using quill::testing::TempDir;
using quill::testing::write_file;

// Formatters, each a /bin/sh script that names its tools by absolute path
// because PATH holds nothing but the fake.
const char* const kEchoFormatter = "#!/bin/sh\nexec /bin/cat\n";
// Appends its argument list as one line to a `calls` file beside the script (its directory is
// bin()), then prints "// formatted" and copies its input, so every formatted text is "//
// formatted\n" followed by the input unchanged.
const char* const kMarkingFormatter =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$*\" >> \"$(/usr/bin/dirname \"$0\")/calls\"\n"
    "echo '// formatted'\n"
    "exec /bin/cat\n";

// Each test gets its own TempDir and a PATH that names only bin(). No real `rustfmt` can be found,
// and with no formatter installed none is found at all.
class FileWriter : public ::testing::Test {
protected:
    // PATH is saved before it is overwritten. bin() is created even when a test installs no
    // formatter, so PATH always names a directory that exists.
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // An optional rather than a string, so TearDown can tell a PATH that was unset from one
        // that was empty.
        saved_path_ = path ? std::optional<std::string>(path) : std::nullopt;
        std::filesystem::create_directories(bin());
        ::setenv("PATH", bin().c_str(), 1);
    }
    // Puts PATH back as it was found, unsetting it again if it was unset, so later tests in the
    // process see the same environment.
    void TearDown() override {
        if (saved_path_)
            ::setenv("PATH", saved_path_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    std::filesystem::path bin() const { return tmp_ / "bin"; }
    std::filesystem::path out() const { return tmp_ / "out"; }
    // The `true` flag is the one the "not executable" case below leaves off.
    void install_formatter(const std::string& script) { write_file(bin() / "rustfmt", script, true); }
    // Reads the log that kMarkingFormatter appends to: one line per formatter run.
    std::string calls() const { return slurp(bin() / "calls"); }

    TempDir tmp_;
    std::optional<std::string> saved_path_;
};

// With no records there is nothing to write, and the output directory itself is not created.
TEST_F(FileWriter, EmptyListCreatesNothing) {
    auto counts = write_generated_files({}, out());
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->written, 0u);
    EXPECT_EQ(counts->unchanged, 0u);
    EXPECT_FALSE(std::filesystem::exists(out()));
}

// Runs the writer twice over the same records to separate the unchanged test from always_write
// (the third field).
TEST_F(FileWriter, SecondRunLeavesUnchangedFilesAloneButRewritesAlwaysWrite) {
    install_formatter(kMarkingFormatter);
    // Two Rust files (one three directories deep, so parents are created), one always_write record
    // and one non-Rust file.
    const std::vector<GeneratedFile> files = {
        {"host/types.rs", "pub struct A;\n", false},
        {"host/nested/deep/lib.rs", "fn f() {}\n", false},
        {"manifest.toml", "name = \"x\"\n", true},
        {"README.md", "# readme\n", false},
    };
    auto first = write_generated_files(files, out());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->written, 4u);
    EXPECT_EQ(first->unchanged, 0u);
    // Rust files carry the marker line, so they went through the formatter.
    EXPECT_EQ(slurp(out() / "host/types.rs"), "// formatted\npub struct A;\n");
    EXPECT_EQ(slurp(out() / "host/nested/deep/lib.rs"), "// formatted\nfn f() {}\n");
    // Non-Rust text is written exactly as generated.
    EXPECT_EQ(slurp(out() / "README.md"), "# readme\n");
    // Exactly the two Rust records went through the formatter, with its edition.
    EXPECT_EQ(calls(), "--edition 2024\n--edition 2024\n");

    // Age the files so a rewrite would be visible in the modification time.
    for (const auto& f : files)
        std::filesystem::last_write_time(out() / f.path,
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    // Reads the modification time of a file under out().
    auto stamp = [&](const char* p) { return std::filesystem::last_write_time(out() / p); };
    auto types_before = stamp("host/types.rs");
    auto manifest_before = stamp("manifest.toml");

    // The second run rewrites only the always_write record and counts the other three as
    // unchanged.
    auto second = write_generated_files(files, out());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->written, 1u);
    EXPECT_EQ(second->unchanged, 3u);
    // The unchanged file keeps the time it was aged to an hour back, so it was not touched.
    EXPECT_EQ(stamp("host/types.rs"), types_before);
    // The rewritten manifest gets a new time, which differs from the aged one.
    EXPECT_NE(stamp("manifest.toml"), manifest_before);
    // The formatter still ran for the unchanged Rust files: the comparison is
    // against the formatted text.
    EXPECT_EQ(calls(), "--edition 2024\n--edition 2024\n--edition 2024\n--edition 2024\n");
}

// Only a name whose extension is exactly lowercase ".rs" goes through the formatter. For
// std::filesystem, ".rs" is a dotfile with no extension, and "rs" has none either.
TEST_F(FileWriter, OnlyExactRsExtensionIsFormatted) {
    install_formatter(kMarkingFormatter);
    const std::vector<GeneratedFile> files = {
        {"a.RS", "x\n", false}, {"b.rs.txt", "x\n", false}, {".rs", "x\n", false}, {"rs", "x\n", false},
        {"c.rs", "x\n", false},
    };
    ASSERT_TRUE(write_generated_files(files, out()).has_value());
    // Each of these comes out byte for byte as generated, with no marker.
    for (const char* plain : {"a.RS", "b.rs.txt", ".rs", "rs"}) EXPECT_EQ(slurp(out() / plain), "x\n") << plain;
    EXPECT_EQ(slurp(out() / "c.rs"), "// formatted\nx\n");
}

// PATH holds only the empty bin(), so no formatter exists on the first run and the Rust text is
// written unformatted.
TEST_F(FileWriter, WithoutFormatterRustFilesAreWrittenAsGeneratedAndLaterReformatted) {
    const std::vector<GeneratedFile> files = {{"lib.rs", "fn  main(){}\n", false}};
    auto first = write_generated_files(files, out());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->written, 1u);
    EXPECT_EQ(slurp(out() / "lib.rs"), "fn  main(){}\n");

    // On the second run the formatted text differs from what is on disk, so the file counts as
    // written rather than unchanged.
    install_formatter(kMarkingFormatter);
    auto second = write_generated_files(files, out());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->written, 1u);
    EXPECT_EQ(slurp(out() / "lib.rs"), "// formatted\nfn  main(){}\n");
}

// Each formatter failure still counts as a successful write, and the file holds the generated
// text.
TEST_F(FileWriter, UnusableFormatterOutcomesKeepTheGeneratedText) {
    struct Case {
        const char* name;
        std::string script;
    };
    // The cases: a failing exit status even after printing output, death by signal, empty output
    // for non-empty input, exiting without reading, output that is not UTF-8, and a script without
    // the executable bit.
    const std::vector<Case> cases = {
        {"non-zero exit", "#!/bin/sh\n/bin/cat >/dev/null\necho 'garbage'\nexit 1\n"},
        {"killed by a signal", "#!/bin/sh\nkill -KILL $$\n"},
        {"prints nothing", "#!/bin/sh\n/bin/cat >/dev/null\nexit 0\n"},
        {"exits without reading", "#!/bin/sh\nexit 0\n"},
        {"prints invalid UTF-8", "#!/bin/sh\n/bin/cat >/dev/null\nprintf '\\377\\n'\n"},
        {"not executable", ""},
    };
    // Large enough that a formatter that never reads makes our write fail.
    std::string content = "// generated\n" + std::string(1 << 20, '/') + "\n";
    // Each case installs its own formatter over the previous one.
    for (const Case& c : cases) {
        // The empty script marks the "not executable" case: the same cat script, written without
        // the executable flag.
        if (c.script.empty())
            write_file(bin() / "rustfmt", "#!/bin/sh\nexec /bin/cat\n", false);
        else
            install_formatter(c.script);
        // Clears the output first, so every case writes afresh and `written` must be 1.
        std::filesystem::remove_all(out());
        auto counts = write_generated_files({{"src/lib.rs", content, false}}, out());
        ASSERT_TRUE(counts.has_value()) << c.name;
        EXPECT_EQ(counts->written, 1u) << c.name;
        // Comparing inside EXPECT_TRUE keeps a failure from printing the megabyte of text twice.
        EXPECT_TRUE(slurp(out() / "src/lib.rs") == content) << c.name;
    }
}

// Unlike the "prints nothing" case above, empty input that formats to empty output is accepted.
TEST_F(FileWriter, EmptyFileMayFormatToNothing) {
    install_formatter("#!/bin/sh\n/bin/cat >/dev/null\nexit 0\n");
    auto counts = write_generated_files({{"empty.rs", "", false}}, out());
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(slurp(out() / "empty.rs"), "");
}

// More than 6 MiB through a formatter that copies its input, and it must come back whole.
TEST_F(FileWriter, LargeFileThroughEchoingFormatter) {
    install_formatter(kEchoFormatter);
    std::string content;
    // Appends numbered constant lines until the text reaches 6 * 1024 * 1024 bytes. No line is
    // blank.
    for (int i = 0; content.size() < 6u * 1024 * 1024; ++i) content += "pub const C" + std::to_string(i) + ": u32 = 1;\n";
    auto counts = write_generated_files({{"big.rs", content, false}}, out());
    ASSERT_TRUE(counts.has_value());
    EXPECT_TRUE(slurp(out() / "big.rs") == content);
}

// An existing file that is not valid UTF-8 does not stop the writer: it is overwritten and counted
// as written.
TEST_F(FileWriter, ExistingNonUtf8FileIsOverwritten) {
    write_file(out() / "a.txt", "\xff\xfe", false);
    auto counts = write_generated_files({{"a.txt", "text\n", false}}, out());
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->written, 1u);
    EXPECT_EQ(slurp(out() / "a.txt"), "text\n");
}

// The write goes through a new file that takes the old one's name; the
// permission bits its owner set must survive that, exactly (0664 would come
// back narrowed to 0644 by the umask), while a new file gets the usual mode.
TEST_F(FileWriter, RewrittenFileKeepsItsPermissionBits) {
    // With umask 022, a file created fresh cannot keep 0664, so only carrying the old bits over
    // passes for f664.txt.
    const mode_t saved_umask = ::umask(022);
    const mode_t modes[] = {0640, 0755, 0664, 0600};
    std::vector<GeneratedFile> files;
    for (mode_t mode : modes) {
        // The mode in octal names the file, e.g. 0640 gives "f640.txt".
        const std::string name = fmt::format("f{:o}.txt", mode);
        write_file(out() / name, "old\n", false);
        // chmod after writing sets the exact bits, whatever the umask.
        ASSERT_EQ(::chmod((out() / name).c_str(), mode), 0);
        files.push_back({name, "new\n", false});
    }
    // A record with no file before it, whose mode comes from the umask.
    files.push_back({"fresh.txt", "new\n", false});
    auto counts = write_generated_files(files, out());
    ::umask(saved_umask);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->written, files.size());
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    auto mode_of = [&](const std::string& name) {
        struct stat st{};
        EXPECT_EQ(::stat((out() / name).c_str(), &st), 0) << name;
        return static_cast<mode_t>(st.st_mode & 07777);
    };
    for (mode_t mode : modes) {
        const std::string name = fmt::format("f{:o}.txt", mode);
        EXPECT_EQ(mode_of(name), mode) << name;
        EXPECT_EQ(slurp(out() / name), "new\n") << name;
    }
    EXPECT_EQ(mode_of("fresh.txt"), 0644u);
}

// out/host is a regular file where "host/types.txt" needs a directory. The error names the parent
// with EEXIST (17).
TEST_F(FileWriter, FileWhereDirectoryIsNeededStopsWithParentPath) {
    write_file(out() / "host", "I am a file\n", false);
    const std::vector<GeneratedFile> files = {
        {"first.txt", "1\n", false},
        {"host/types.txt", "2\n", false},
        {"after.txt", "3\n", false},
    };
    auto counts = write_generated_files(files, out());
    ASSERT_FALSE(counts.has_value());
    EXPECT_EQ(quill::display_codegen_error(counts.error()),
              "failed to write generated file `" + (out() / "host").string() + "`: File exists (os error 17)");
    // Records go in order: the one before the failure is on disk.
    EXPECT_EQ(slurp(out() / "first.txt"), "1\n");
    // The first failure ends the run, so later records are never written.
    EXPECT_FALSE(std::filesystem::exists(out() / "after.txt"));
}

// Here host/deep cannot be created under the file `host`. The error is ENOTDIR (20), and it names
// the immediate parent, not the file in the way.
TEST_F(FileWriter, AncestorThatIsAFileIsReportedForTheParent) {
    write_file(out() / "host", "I am a file\n", false);
    auto counts = write_generated_files({{"host/deep/types.txt", "x", false}}, out());
    ASSERT_FALSE(counts.has_value());
    EXPECT_EQ(quill::display_codegen_error(counts.error()),
              "failed to write generated file `" + (out() / "host/deep").string() + "`: Not a directory (os error 20)");
}

// The record's own path is a directory. always_write is set, and the error names the file path
// with EISDIR (21).
TEST_F(FileWriter, RecordNamingADirectoryFailsWithTheFilePath) {
    std::filesystem::create_directories(out() / "host/types.txt");
    auto counts = write_generated_files({{"host/types.txt", "x", true}}, out());
    ASSERT_FALSE(counts.has_value());
    EXPECT_EQ(quill::display_codegen_error(counts.error()),
              "failed to write generated file `" + (out() / "host/types.txt").string() +
                  "`: Is a directory (os error 21)");
}

// Root ignores permission bits, so the test could not fail the write and is skipped.
TEST_F(FileWriter, UnwritableDirectoryReportsPathAndReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
    std::filesystem::create_directories(out());
    // Read and search only: entries can be looked up but not created, giving EACCES (13) for the
    // file path.
    std::filesystem::permissions(out(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto counts = write_generated_files({{"a.txt", "x", false}}, out());
    ASSERT_FALSE(counts.has_value());
    EXPECT_EQ(quill::display_codegen_error(counts.error()),
              "failed to write generated file `" + (out() / "a.txt").string() + "`: Permission denied (os error 13)");
}

// A 0xFF byte in the output directory's name comes out in the message as U+FFFD, whose UTF-8 bytes
// are EF BF BD.
TEST_F(FileWriter, PathsInErrorsReplaceInvalidUtf8) {
    std::filesystem::path odd = tmp_ / "out\xff";
    // Makes `x` a file, so "x/y.txt" fails with a path that contains the odd byte.
    write_file(odd / "x", "file\n", false);
    auto counts = write_generated_files({{"x/y.txt", "z", false}}, odd);
    ASSERT_FALSE(counts.has_value());
    std::string message = quill::display_codegen_error(counts.error());
    EXPECT_NE(message.find("out\xEF\xBF\xBD/x`"), std::string::npos) << message;
}

}  // namespace

namespace {

using quill::format_rust_source_in_pieces;
using quill::rust_item_boundaries;

// Where a large Rust file may be cut: only where a top-level item (or the
// comment above one) starts after a blank line, never inside brackets,
// strings, character literals or comments, never between `use` lines, and
// nowhere at all when the brackets do not balance.
TEST(RustPieces, ItemBoundariesLieOutsideBracketsStringsAndComments) {
    // A source and the byte offsets where pieces may start. Offsets count from 0, e.g. "fn a()
    // {}\n" is 10 bytes, the blank line is byte 10, and `fn b` starts at 11.
    struct Case {
        const char* source;
        std::vector<std::size_t> starts;
    };
    // In the impl case the blank line at depth 1 is no cut; 41 is where "/// B" starts after the
    // closing brace and blank line. In the lifetime case, `'a` does not open a character literal,
    // so `fn z` at 47 is still found. In the last case the inner attribute and the `//!` line give
    // no cut; only `fn a` at 23 does.
    const Case cases[] = {
        {"fn a() {}\n\nfn b() {}\n", {11}},
        {"fn a() {}\nfn b() {}\n", {}},  // no blank line before
        {"use a;\n\nuse b;\n\nfn c() {}\n", {16}},
        {"impl A {\n    fn a() {}\n\n    fn b() {}\n}\n\n/// B\nstruct B;\n", {41}},
        {"const S: &str = \"{\n\nfn x\";\n\nfn y() {}\n", {28}},
        {"const C: char = '{';\n\nfn y() {}\n", {22}},
        {"const C: char = '\\'';\n\nfn y<'a>(x: &'a u8) {}\n\nfn z() {}\n", {23, 47}},
        {"/* { */\n\nfn y() {}\n", {9}},
        {"// {\n\nfn y() {}\n", {6}},
        {"const R: &str = r#\"\"{\"#;\n\nfn y() {}\n", {26}},
        {"fn a() {\n\nfn b() {}\n", {}},  // unbalanced
        {"#![allow(x)]\n\n//! doc\n\nfn a() {}\n", {23}},
    };
    // Each case's source is printed if its offsets differ.
    for (const Case& c : cases) EXPECT_EQ(rust_item_boundaries(c.source), c.starts) << c.source;
}

// Boundaries are at 11 (`fn b`) and 23 (`fn c`). A cut at 11 would leave a piece under 12 bytes,
// so the first piece runs to 23. Its formatted text keeps its own trailing line feeds, and one
// more comes before the second piece.
TEST_F(FileWriter, LargeRustSourcesAreFormattedInPiecesJoinedByOneBlankLine) {
    install_formatter(kMarkingFormatter);
    const std::string source = "fn a() {}\n\nfn b() {}\n\n\nfn c() {}\n";
    // Pieces of at least 12 bytes: "fn a..fn b" and "fn c", each formatted
    // on its own and joined with one blank line.
    EXPECT_EQ(format_rust_source_in_pieces(source, 12),
              "// formatted\nfn a() {}\n\nfn b() {}\n\n\n\n// formatted\nfn c() {}\n");
    // Two pieces, two formatter runs.
    EXPECT_EQ(calls(), "--edition 2024\n--edition 2024\n");
}

// $(cat) drops trailing line feeds and printf adds one back, so for this input the whole-file
// output is the marker followed by the exact source.
TEST_F(FileWriter, APieceTheFormatterRefusesFallsBackToTheWholeFile) {
    // Refuses any input that holds `fn b` but not `fn a`: the second piece.
    install_formatter(
        "#!/bin/sh\n"
        "in=$(/bin/cat)\n"
        "case \"$in\" in *'fn a'*) ;; *'fn b'*) exit 1 ;; esac\n"
        "echo '// whole'\n"
        "printf '%s\\n' \"$in\"\n");
    // With a 1-byte minimum, each item is its own piece. The second piece is refused, so the whole
    // file is formatted in one run instead.
    EXPECT_EQ(format_rust_source_in_pieces("fn a() {}\n\nfn b() {}\n", 1), "// whole\nfn a() {}\n\nfn b() {}\n");
}

}  // namespace
