// keygen, sign, verify and validate --bundle-dir through the built program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bundle_test_support.hpp"
#include "ir/ids.hpp"

// Declared here because posix_spawn takes the environment explicitly; passing environ lets the
// spawned program inherit the test's environment.
extern char** environ;

namespace quill {
namespace {

using testing::ScratchDir;
using testing::read_file;
using testing::write_file;

// Holds the exit code, or -1 when the spawn failed or the child ended without a normal exit (for
// example, killed by a signal), plus the captured standard output and error.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs the built program with args, sending its stdout and stderr to files in a fresh scratch
// directory, then reads them back after the child exits. The binary path is inserted before argv
// is built, because argv holds pointers into the strings and inserting afterwards could reallocate
// them.
ProgramRun run(std::vector<std::string> args) {
    ScratchDir io;
    args.insert(args.begin(), QUILLMARC_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptors 1 and 2 are reopened on truncated files. Output is read back only
    // after waitpid, so the whole text is compared at once.
    posix_spawn_file_actions_addopen(&actions, 1, (io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ProgramRun r;
    // posix_spawn does no PATH search, so QUILLMARC_BINARY must be a usable path. On failure,
    // status keeps its initial -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = read_file(io / "out");
    r.err = read_file(io / "err");
    return r;
}

// Builds the smallest bundle the commands accept here: a manifest whose id is fnv1a64 of its name
// "demo", and the init.lua it names.
void make_bundle(const std::filesystem::path& dir) {
    write_file(dir / "manifest.toml", fmt::format("name = \"demo\"\nid = {}\nloader = \"lua\"\nfile = \"init.lua\"\n",
                                                  fnv1a64("demo")));
    write_file(dir / "init.lua", "return {}\n");
}

// Exercises keygen, sign, verify with and without a pinned key, tampering, re-signing by another
// key, and a wrong key type, all against one bundle.
TEST(BundleCommands, KeygenSignVerifyRoundTrip) {
    ScratchDir work;
    // The nested directory does not exist yet, so keygen must create the missing parents.
    auto keys = work / "keys/nested";
    ProgramRun keygen = run({"keygen", "--out", keys.string()});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    EXPECT_EQ(keygen.out, fmt::format("signing key:   {0}/signing.key\nverifying key: {0}/verifying.key\n", keys.string()));
    EXPECT_EQ(keygen.err, "");
    struct stat st{};
    ASSERT_EQ(::stat((keys / "signing.key").c_str(), &st), 0);
    // Only the permission bits are compared: the secret key must be readable and writable by its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto bundle = work / "bundle";
    make_bundle(bundle);
    ProgramRun sign = run({"sign", "--bundle-dir", bundle.string(), "--key", (keys / "signing.key").string()});
    ASSERT_EQ(sign.status, 0) << sign.err;
    EXPECT_EQ(sign.out, fmt::format("signed: {}/bundle.sig\n", bundle.string()));

    // The verifying key file minus its first seven bytes, hex-encoded, must match the key that
    // verify reports finding in the signature.
    std::string pub = read_file(keys / "verifying.key").substr(7);
    std::string hex = testing::to_hex(std::span(reinterpret_cast<const std::uint8_t*>(pub.data()), pub.size()));
    ProgramRun verify = run({"verify", "--bundle-dir", bundle.string()});
    ASSERT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, fmt::format("PASS: {}\nverifying key: {}\n", bundle.string(), hex));

    // Pinning to the verifying key of the pair that signed passes.
    ProgramRun pinned = run({"verify", "--bundle-dir", bundle.string(), "--key", (keys / "verifying.key").string()});
    EXPECT_EQ(pinned.status, 0) << pinned.err;

    // Tampered and re-signed by someone else: passes alone, fails when pinned.
    ProgramRun other = run({"keygen", "--out", (work / "other").string()});
    ASSERT_EQ(other.status, 0);
    // Changing a signed file after signing breaks the old signature: exit status 1, nothing on
    // stdout, reason on stderr.
    write_file(bundle / "init.lua", "os.execute('evil')\n");
    ProgramRun failed = run({"verify", "--bundle-dir", bundle.string()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, fmt::format("FAIL: signature verification failed for bundle `{}`: signature error: "
                                      "Verification equation was not satisfied\n",
                                      bundle.string()));
    // After another key re-signs the tampered bundle, unpinned verify passes again. A signature
    // alone shows only consistency with whichever key made it, so only pinning to the original key
    // rejects it.
    ASSERT_EQ(run({"sign", "--bundle-dir", bundle.string(), "--key", (work / "other/signing.key").string()}).status, 0);
    EXPECT_EQ(run({"verify", "--bundle-dir", bundle.string()}).status, 0);
    ProgramRun rejected = run({"verify", "--bundle-dir", bundle.string(), "--key", (keys / "verifying.key").string()});
    EXPECT_EQ(rejected.status, 1);
    EXPECT_EQ(rejected.err, fmt::format("FAIL: bundle `{}` is signed by a key that is not in the host's trusted-key "
                                        "allowlist (key pinning rejected it)\n",
                                        bundle.string()));
    // A signing key is no trusted key.
    ProgramRun wrong_type = run({"verify", "--bundle-dir", bundle.string(), "--key", (keys / "signing.key").string()});
    EXPECT_EQ(wrong_type.status, 1);
    // A signing key given as --key is refused by its type byte, before any signature check.
    EXPECT_EQ(wrong_type.err, "FAIL: key file has unsupported key type byte 1\n");
}

// keygen must refuse an existing signing.key, leave its content untouched, and write no
// verifying.key beside it.
TEST(BundleCommands, KeygenNeverReplacesASecretKey) {
    ScratchDir work;
    write_file(work / "signing.key", "existing secret");
    ProgramRun r = run({"keygen", "--out", work.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fmt::format("error: IR validation failed: signing key `{}/signing.key` already exists; keygen "
                                 "does not overwrite a secret key (move it away or choose another --out directory)\n",
                                 work.path().string()));
    EXPECT_EQ(read_file(work / "signing.key"), "existing secret");
    EXPECT_FALSE(std::filesystem::exists(work / "verifying.key"));

    write_file(work / "file", "x");
    // With --out naming a regular file, the write fails. Only the message prefix is checked, since
    // the rest is the operating system's error text.
    ProgramRun on_file = run({"keygen", "--out", (work / "file").string()});
    EXPECT_EQ(on_file.status, 1);
    EXPECT_TRUE(on_file.err.starts_with(fmt::format("error: failed to write generated file `{}`: ", (work / "file").string())))
        << on_file.err;
}

// Names of the temporary files left in a directory.
std::vector<std::string> temporaries_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

// A signing key without its verifying key could never be completed, since
// keygen refuses to overwrite a signing key: a failed keygen leaves neither.
TEST(BundleCommands, KeygenWritesThePairOrNeither) {
    ScratchDir work;
    // A directory occupying the verifying.key name makes writing the verifying key fail. The
    // signing key written alongside it must not remain.
    std::filesystem::create_directories(work / "verifying.key");
    ProgramRun r = run({"keygen", "--out", work.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(fmt::format("error: IR validation failed: I/O error on `{}/verifying.key`: ",
                                              work.path().string())))
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(work / "signing.key"));
    EXPECT_EQ(temporaries_in(work.path()), std::vector<std::string>{});

    // Once the obstacle is removed, keygen succeeds in the same directory. This shows the failed
    // run left nothing that keygen's refusal to replace signing.key would trip on.
    std::filesystem::remove(work / "verifying.key");
    r = run({"keygen", "--out", work.path().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(work / "signing.key"));
    EXPECT_TRUE(std::filesystem::is_regular_file(work / "verifying.key"));
}

// Nothing but a regular file of the bundle is read as its signature: a link
// is not followed (it could name any file or device), and a FIFO or device
// fails at once rather than being read.
TEST(BundleCommands, VerifyReadsOnlyARegularBundleSig) {
    ScratchDir work;
    ASSERT_EQ(run({"keygen", "--out", (work / "keys").string()}).status, 0);
    make_bundle(work / "signed");
    ASSERT_EQ(run({"sign", "--bundle-dir", (work / "signed").string(), "--key", (work / "keys/signing.key").string()})
                  .status,
              0);
    // Both templates use {0} twice: once for the bundle and once for the path of its bundle.sig.
    // They are formatted per case through fmt::runtime, since they are not compile-time strings.
    const std::string link_refused = "FAIL: symlinks are not allowed in a signable bundle `{0}`: {0}/bundle.sig\n";
    const std::string irregular =
        "FAIL: irregular file (not a regular file or directory) is not allowed in a signable bundle `{0}`: "
        "{0}/bundle.sig\n";
    // Each case builds bundle.sig in its own way inside an otherwise valid, unsigned bundle and
    // names the failure verify must report.
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> make_sig;
        std::string expected;
    };
    // Even a link to the genuine signature of a correctly signed bundle is refused, as is a
    // dangling link. The check is on the link itself, not its target.
    const std::vector<Case> cases{
        {"link to a device",
         [](const std::filesystem::path& sig) { std::filesystem::create_symlink("/dev/zero", sig); }, link_refused},
        {"link to a valid signature outside",
         [&](const std::filesystem::path& sig) { std::filesystem::create_symlink(work / "signed/bundle.sig", sig); },
         link_refused},
        {"dangling link",
         [](const std::filesystem::path& sig) { std::filesystem::create_symlink("nowhere", sig); }, link_refused},
        {"FIFO", [](const std::filesystem::path& sig) { ASSERT_EQ(::mkfifo(sig.c_str(), 0600), 0); }, irregular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The directory name comes from the case's index in the vector (b-0 to b-3), so each case
        // gets a fresh bundle.
        const std::filesystem::path bundle = work / ("b-" + std::to_string(&c - cases.data()));
        make_bundle(bundle);
        c.make_sig(bundle / "bundle.sig");
        ProgramRun r = run({"verify", "--bundle-dir", bundle.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, fmt::format(fmt::runtime(c.expected), bundle.string()));
    }
}

// A manifest parse error is printed as the parser renders it, ending with
// its own last line: no empty line follows it.
TEST(BundleCommands, ManifestParseErrorEndsWithOneLineFeed) {
    ScratchDir work;
    ASSERT_EQ(run({"keygen", "--out", (work / "keys").string()}).status, 0);
    write_file(work / "b/manifest.toml", "loader = \"x\"\nid = -1\n");
    const std::string expected = fmt::format(
        "error: IR validation failed: manifest.toml: manifest parse error for `{}/b/manifest.toml`: TOML parse error "
        "at line 2, column 6\n"
        "  |\n"
        "2 | id = -1\n"
        "  |      ^^\n"
        "invalid value: integer `-1`, expected u64\n",
        work.path().string());
    // validate and sign must print the identical rendered error. sign checks the manifest before
    // doing anything with the key.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"validate", "--bundle-dir", (work / "b").string()},
          std::vector<std::string>{"sign", "--bundle-dir", (work / "b").string(), "--key",
                                   (work / "keys/signing.key").string()}}) {
        ProgramRun r = run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, expected) << args[0];
    }
}

TEST(BundleCommands, SignChecksTheBundleFirst) {
    ScratchDir work;
    // No key file exists: the bundle check must fail before the key is opened.
    ProgramRun r = run({"sign", "--bundle-dir", (work / "none").string(), "--key", (work / "no.key").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fmt::format("error: IR validation failed: bundle dir `{}` does not exist or is not a directory\n",
                                 (work / "none").string()));

    make_bundle(work / "b");
    // Thirty-eight bytes is one short of the 39 the key reader expects. The bundle itself is
    // valid, so the failure comes from the key, and no bundle.sig may be written.
    write_file(work / "short.key", std::string(38, 'x'));
    r = run({"sign", "--bundle-dir", (work / "b").string(), "--key", (work / "short.key").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: IR validation failed: key file is malformed (expected 39 bytes, found 38)\n");
    EXPECT_FALSE(std::filesystem::exists(work / "b/bundle.sig"));
}

TEST(BundleCommands, VerifyWithoutSignatureAndValidateExample) {
    ScratchDir work;
    make_bundle(work / "b");
    // An unsigned bundle fails verify with a missing-signature message on stderr only.
    ProgramRun r = run({"verify", "--bundle-dir", (work / "b").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fmt::format("FAIL: bundle.sig is missing in bundle `{}`\n", (work / "b").string()));

    // The example bundle shipped in the source tree must pass validate and print OK with its path.
    std::string example = std::string(QUILLMARC_SOURCE_DIR) + "/examples/bundle-dir";
    ProgramRun ok = run({"validate", "--bundle-dir", example});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, fmt::format("OK: {}\n", example));
}

}  // namespace
}  // namespace quill
