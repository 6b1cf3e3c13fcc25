/*
 * Runs the built quillmarc binary as a child process and checks its exit status, stdout, stderr
 * and the files left in a temporary output directory. One test feeds a fixture with a void
 * parameter through both input kinds and expects a plain failure with nothing written. The other
 * generates the example bundle and checks that the full guest file set appears.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../driver/run_program.hpp"

namespace quill {
namespace {

using testing::RunResult;
using testing::TempDir;
using testing::run_program;

// Holds api.toml and bundle.toml, whose function `take` in `demo.voids` has the void parameter
// `nothing`.
const std::filesystem::path kVoidFixture = std::filesystem::path(QUILLMARC_SOURCE_DIR) / "tests/fixtures/js_quickjs/void_param";

// A void parameter is refused by the reader now, before any generator runs;
// the command must still fail plainly and leave the output directory unwritten.
TEST(JsQuickJsCommand, UnsupportedTypeWritesNothing) {
    // Both input kinds must fail identically. The flag is streamed into each expectation so a
    // failure shows which one broke.
    for (const auto& [flag, input] : {std::pair{"--api", "api.toml"}, std::pair{"--bundle", "bundle.toml"}}) {
        TempDir tmp;
        RunResult r = run_program(QUILLMARC_BINARY, {"generate", flag, (kVoidFixture / input).string(), "--lang", "js-quickjs",
                                                     "--out", (tmp / "gen").string()});
        EXPECT_EQ(r.status, 1) << flag;
        EXPECT_EQ(r.err,
                  "error: IR validation failed: type `void` of parameter `nothing` of function `take` in `demo.voids` "
                  "is allowed only as a return type\n")
            << flag;
        EXPECT_EQ(r.out, "") << flag;
        // The `gen` directory must not exist at all; being empty is not enough.
        EXPECT_FALSE(std::filesystem::exists(tmp / "gen")) << flag;
    }
}

TEST(JsQuickJsCommand, ExampleBundleGeneratesTheGuestFileSet) {
    TempDir tmp;
    RunResult r = run_program(QUILLMARC_BINARY, {"generate", "--bundle", std::string(QUILLMARC_SOURCE_DIR) + "/examples/bundle.toml",
                                                 "--lang", "js-quickjs", "--out", (tmp / "gen").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The temporary directory is fresh, so all eight files count as written and none as unchanged.
    EXPECT_EQ(r.out, "generated 8 files (8 written, 0 unchanged)\n");
    for (const char* path : {"guest/types.ts", "guest/contracts.ts", "guest/interface.ts", "guest/init.ts", "guest/index.ts",
                             "manifest.toml", "guest/host_contracts.ts", "README.md"}) {
        EXPECT_TRUE(std::filesystem::exists(tmp.path() / "gen" / path)) << path;
    }
}

}  // namespace
}  // namespace quill
