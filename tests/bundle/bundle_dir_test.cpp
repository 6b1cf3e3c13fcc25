/*
 * Tests for validate_bundle_dir, which checks a bundle directory on disk: the directory itself,
 * its manifest.toml, and the entry artifact that the manifest names. Each test writes files into a
 * fresh scratch directory through the BundleDir fixture and compares the full error text. The
 * expected messages also show the order of the checks: the manifest must be a regular, non-linked
 * file that parses, its id must match the name's hash, and only then are the version, the
 * artifact's existence, the loader, the extension and containment inside the bundle checked.
 */
#include "bundle/bundle_dir.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bundle/platform_names.hpp"
#include "bundle_test_support.hpp"
#include "ir/ids.hpp"

namespace quill {
namespace {

using testing::ScratchDir;
using testing::write_file;

// Builds a manifest whose id is fnv1a64 of "demo", so the tamper check passes and a test fails
// only on what it varies; `extra` is appended after the file line, as in the version cases.
std::string manifest(std::string_view loader, std::string_view file, std::string_view extra = "") {
    return fmt::format("name = \"demo\"\nid = {}\nloader = \"{}\"\nfile = \"{}\"\n{}", fnv1a64("demo"), loader, file,
                       extra);
}

// gtest constructs the fixture anew for each test, so every test starts with its own empty scratch
// directory.
class BundleDir : public ::testing::Test {
protected:
    // Returns the rendered error, or "" when validation unexpectedly succeeds, so the caller's
    // EXPECT_EQ also fails in that case.
    std::string error(std::string_view manifest_text) {
        write_file(dir / "manifest.toml", manifest_text);
        auto r = validate_bundle_dir(dir.path());
        EXPECT_FALSE(r) << manifest_text;
        return r ? "" : display_codegen_error(r.error());
    }
    // On failure, the streamed message carries both the manifest text and the rendered error, so a
    // broken case reports why it failed.
    bool passes(std::string_view manifest_text) {
        write_file(dir / "manifest.toml", manifest_text);
        auto r = validate_bundle_dir(dir.path());
        EXPECT_TRUE(r) << manifest_text << "\n" << (r ? "" : display_codegen_error(r.error()));
        return r.has_value();
    }
    // Gives the full path as it appears inside error messages, e.g. path("manifest.toml") is the
    // scratch dir joined with that name.
    std::string path(std::string_view rel) const { return (dir / rel).string(); }

    ScratchDir dir;
};

TEST_F(BundleDir, NotADirectory) {
    write_file(dir / "file", "x");
    // A regular file and a missing path produce the same message, so callers cannot tell these two
    // cases apart from the error.
    for (const auto& p : {dir / "file", dir / "missing"}) {
        auto r = validate_bundle_dir(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(display_codegen_error(r.error()),
                  fmt::format("IR validation failed: bundle dir `{}` does not exist or is not a directory", p.string()));
    }
}

TEST_F(BundleDir, ManifestFailuresArePrefixed) {
    // With no manifest written at all, the read failure is wrapped twice, once with the
    // manifest.toml prefix and once with the parse-error prefix naming the full path.
    auto r = validate_bundle_dir(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(display_codegen_error(r.error()),
              fmt::format("IR validation failed: manifest.toml: manifest parse error for `{}`: failed to read: No such "
                          "file or directory (os error 2)",
                          path("manifest.toml")));
    // The file "x" does not exist, yet the tamper error is the one reported, so the id check runs
    // before any artifact check; {:#x} prints the expected hash as 0x-prefixed hex.
    EXPECT_EQ(error("name = \"demo\"\nid = 1\nloader = \"lua\"\nfile = \"x\"\n"),
              fmt::format("IR validation failed: manifest.toml: bundle \"demo\" tampered with bundle_id: "
                          "expected={:#x}, found=0x1",
                          fnv1a64("demo")));
}

// What stands at manifest.toml may be a pipe or a device: refused at once,
// not waited on or read without end.
TEST_F(BundleDir, ManifestThatIsNotARegularFile) {
    write_file(dir / "init.lua", "x");
    // The test finishing at all shows that a FIFO is refused without being opened for a blocking
    // read.
    ASSERT_EQ(::mkfifo((dir / "manifest.toml").c_str(), 0600), 0);
    auto expected = fmt::format(
        "IR validation failed: manifest.toml: manifest parse error for `{}`: failed to read: not a regular file",
        path("manifest.toml"));
    auto r = validate_bundle_dir(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(display_codegen_error(r.error()), expected);
    std::filesystem::remove(dir / "manifest.toml");
    // A link to a device gives the symbolic-link message rather than the not-a-regular-file one,
    // so links are refused before the target's kind is looked at.
    std::filesystem::create_symlink("/dev/zero", dir / "manifest.toml");
    r = validate_bundle_dir(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(display_codegen_error(r.error()),
              fmt::format("IR validation failed: manifest.toml: manifest parse error for `{}`: failed to read: a "
                          "symbolic link, not a regular file (links are not followed)",
                          path("manifest.toml")));
}

// The manifest is read only as a regular file of the bundle itself. Through
// a link, a bundle would pass on a manifest that its signature does not
// cover, or have an error excerpt quote the first line of any file the
// user can read.
TEST_F(BundleDir, ManifestThatIsASymbolicLinkIsNotFollowed) {
    // A second scratch directory stands outside the bundle as the target of the links.
    ScratchDir outside;
    write_file(dir / "init.lua", "x");
    write_file(outside / "manifest.toml", manifest("lua", "init.lua"));
    write_file(outside / "shadow", "root:$6$salt$secrethash:19000:0:99999:7:::\n");
    write_file(dir / "inner.toml", manifest("lua", "init.lua"));
    // The three targets are a valid manifest outside the bundle, an unrelated outside file and a
    // relative link to a valid manifest inside the bundle; all get the same refusal, so neither
    // the target's place nor its content matters.
    for (const auto& target : {outside / "manifest.toml", outside / "shadow", std::filesystem::path("inner.toml")}) {
        SCOPED_TRACE(target.string());
        std::filesystem::remove(dir / "manifest.toml");
        std::filesystem::create_symlink(target, dir / "manifest.toml");
        auto r = validate_bundle_dir(dir.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(display_codegen_error(r.error()),
                  fmt::format("IR validation failed: manifest.toml: manifest parse error for `{}`: failed to read: a "
                              "symbolic link, not a regular file (links are not followed)",
                              path("manifest.toml")));
    }
    // The bundle directory itself may be reached through a link.
    std::filesystem::remove(dir / "manifest.toml");
    write_file(dir / "manifest.toml", manifest("lua", "init.lua"));
    // Only the final manifest.toml entry is checked for being a link; the bundle path reached
    // through a directory link still validates.
    std::filesystem::create_directory_symlink(dir.path(), outside / "linked-bundle");
    EXPECT_TRUE(validate_bundle_dir(outside / "linked-bundle"));
}

// A NUL cuts the name the system looks up short ("init.lua" exists) while
// the extension check sees the whole text (".so"): no file can have such a
// name, so the bundle is refused, whether `file` is one path or a table.
TEST_F(BundleDir, FileHoldingANulIsRefused) {
    write_file(dir / "init.lua", "x");
    const std::string nul_file = "\"init.lua\\u0000.so\"";
    // The second manifest uses the per-platform table form, keyed by this build's kPlatformOs and
    // kPlatformArch, so the entry that holds the NUL is the one chosen for this platform.
    const std::string manifests[] = {
        fmt::format("name = \"demo\"\nid = {}\nloader = \"native\"\nfile = {}\n", fnv1a64("demo"), nul_file),
        fmt::format("name = \"demo\"\nid = {}\nloader = \"native\"\n[file.{}]\n{} = {}\n", fnv1a64("demo"),
                    kPlatformOs, kPlatformArch, nul_file),
    };
    for (const auto& text : manifests)
        EXPECT_EQ(error(text),
                  "IR validation failed: manifest.toml: field `file` for this platform holds a NUL byte, which no file "
                  "name can hold");
}

TEST_F(BundleDir, VersionAndArtifactChecks) {
    write_file(dir / "init.lua", "return {}");
    EXPECT_TRUE(passes(manifest("lua", "init.lua")));
    // An empty version string is accepted.
    EXPECT_TRUE(passes(manifest("lua", "init.lua", "version = \"\"\n")));
    // A major of 4294967295 still parses, so majors reach at least the full 32-bit unsigned range.
    EXPECT_TRUE(passes(manifest("lua", "init.lua", "version = \"4294967295.1\"\n")));
    // A lone major is refused here, unlike entry specs in manifest_checks_test, which accept
    // "name@1".
    EXPECT_EQ(error(manifest("lua", "init.lua", "version = \"1\"\n")),
              "IR validation failed: manifest.toml: field `version` = \"1\" is not a valid version (expected "
              "major.minor[.patch])");

    // A directory carrying the artifact's name counts as missing, just as an absent path does.
    std::filesystem::create_directories(dir / "scripts.lua");
    // The loader "rust" is unsupported, yet the existence error is reported first, so existence is
    // checked before the loader is looked up.
    for (std::string_view file : {"missing.lua", "scripts.lua"})
        EXPECT_EQ(error(manifest("rust", file)),
                  fmt::format("IR validation failed: manifest.toml: field `file` resolves to \"{}\" for this "
                              "platform, but `{}` does not exist in the bundle dir",
                              file, path(file)));
}

TEST_F(BundleDir, LoaderAndExtension) {
    // write_file creates the "lib" parent directory for "lib/x.so".
    for (auto name : {"libplugin.SO", "Plugin.dll", "plugin", "lib/x.so", "noext.", ".lua"}) write_file(dir / name, "x");
    EXPECT_TRUE(passes(manifest("native", "lib/x.so")));
    EXPECT_TRUE(passes(manifest("native", "Plugin.dll")));
    // ".dll" is accepted by both the native and the dotnet loader.
    EXPECT_TRUE(passes(manifest("dotnet", "Plugin.dll")));

    // Extension matching is case-sensitive: ".SO" does not match ".so".
    EXPECT_EQ(error(manifest("native", "libplugin.SO")),
              "IR validation failed: manifest.toml: field `file` = \"libplugin.SO\" has extension `.SO`, which is not "
              "valid for loader `native` (expected one of: .so, .dylib, .dll)");
    // A name with no dot, one with a trailing dot and a dot-leading name like ".lua" are all
    // reported as extension `.`, so none of them satisfies the ".lua" loader.
    for (std::string_view file : {"plugin", "noext.", ".lua"})
        EXPECT_EQ(error(manifest("lua", file)),
                  fmt::format("IR validation failed: manifest.toml: field `file` = \"{}\" has extension `.`, which "
                              "is not valid for loader `lua` (expected one of: .lua)",
                              file));
    // Loader names are matched case-sensitively ("Native" fails), and this error carries no "IR
    // validation failed" prefix.
    for (std::string_view loader : {"Native", "rust", "cpp"})
        EXPECT_EQ(error(manifest(loader, "Plugin.dll")), fmt::format("unsupported language/runtime `{}`", loader));
}

// The entry artifact must lie inside the bundle, or the bundle's signature
// would not cover what the loader runs.
TEST_F(BundleDir, ArtifactOutsideTheBundleIsRefused) {
    // The outside directory is a sibling in the system temp dir, so "../<its name>/evil.so" from
    // the bundle reaches it.
    ScratchDir outside;
    write_file(outside / "evil.so", "x");
    write_file(dir / "lib/real.so", "x");
    std::filesystem::create_symlink(outside / "evil.so", dir / "lib/link.so");
    std::filesystem::create_directory_symlink(outside.path(), dir / "outdir");
    // A relative link that stays inside lib/, used for the passing case below.
    std::filesystem::create_symlink("real.so", dir / "lib/inner.so");

    // The five paths are an absolute path, a ".." step out, a ".." step that lands back inside, a
    // file link out and a directory link out; each one is refused with the same path-escape
    // message.
    const std::string escapes[] = {
        (outside / "evil.so").string(),
        fmt::format("../{}/evil.so", outside.path().filename().string()),
        "lib/../lib/real.so",
        "lib/link.so",
        "outdir/evil.so",
    };
    for (const auto& file : escapes)
        EXPECT_EQ(error(manifest("native", file)),
                  fmt::format("IR validation failed: manifest.toml: bundle `demo` artifact `{}` resolves outside the "
                              "bundle directory (path traversal or symlink escape)",
                              file));
    // A link that stays inside the bundle resolves inside (signing refuses links anyway).
    EXPECT_TRUE(passes(manifest("native", "lib/inner.so")));
    // A leading "." step is accepted, unlike the ".." step above, which was refused even though
    // its target lay inside.
    EXPECT_TRUE(passes(manifest("native", "./lib/real.so")));
}

}  // namespace
}  // namespace quill
