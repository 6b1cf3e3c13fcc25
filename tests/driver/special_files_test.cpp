// Pipes, devices and half-written files where the tool reads or writes: a
// clear error or the right result, never a wait or an unbounded read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "run_program.hpp"

namespace {

namespace stdfs = std::filesystem;
using quill::testing::run_program;
using quill::testing::slurp;
using quill::testing::TempDir;
using quill::testing::write_file;

const stdfs::path kCalc = stdfs::path(QUILLMARC_SOURCE_DIR) / "tests/fixtures/driver/calc";

TEST(SpecialFiles, ReadersRefuseWhatIsNotARegularFile) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    write_file(tmp / "via-fifo/bundle.toml", "[bundle]\nname = \"b\"\nversion = \"1.0.0\"\napi = \"../fifo\"\n"
                                              "loader = \"lua\"\nfile = \"init.lua\"\n");
    write_file(tmp / "via-zero/bundle.toml", "[bundle]\nname = \"b\"\nversion = \"1.0.0\"\napi = \"/dev/zero\"\n"
                                              "loader = \"lua\"\nfile = \"init.lua\"\n");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"validate", "--api", "/dev/zero"}, "failed to read file `/dev/zero`: not a regular file"},
        {{"validate", "--api", (tmp / "fifo").string()}, "failed to read file `" + (tmp / "fifo").string() + "`: not a regular file"},
        {{"generate", "--api", "/dev/zero", "--lang", "lua", "--out", (tmp / "out").string()},
         "failed to read file `/dev/zero`: not a regular file"},
        {{"validate", "--bundle", (tmp / "via-fifo/bundle.toml").string()},
         "failed to read file `" + (tmp / "via-fifo/../fifo").string() + "`: not a regular file"},
        {{"validate", "--bundle", (tmp / "via-zero/bundle.toml").string()},
         "failed to read file `/dev/zero`: not a regular file"},
    };
    for (const auto& c : cases) {
        auto r = run_program(QUILLMARC_BINARY, c.args);
        EXPECT_EQ(r.status, 1) << c.args[2];
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

// Each file goes to a temporary beside it and takes its name by rename: a
// file linked elsewhere keeps its old content, a FIFO planted at the name is
// replaced instead of blocking the writer, and no temporary stays behind.
TEST(SpecialFiles, GenerateReplacesFilesWholeByRename) {
    TempDir tmp;
    const stdfs::path out = tmp / "out";
    auto generate = [&] {
        return run_program(QUILLMARC_BINARY, {"generate", "--api", (kCalc / "api.toml").string(), "--lang", "python",
                                              "--out", out.string()});
    };
    auto first = generate();
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string types = slurp(out / "host/types.py");

    write_file(out / "host/types.py", "stale");
    stdfs::create_hard_link(out / "host/types.py", tmp / "stale-link.py");
    stdfs::remove(out / "host/callers.py");
    ASSERT_EQ(::mkfifo((out / "host/callers.py").c_str(), 0600), 0);

    auto second = generate();
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "generated 4 files (2 written, 2 unchanged)\n");
    EXPECT_EQ(slurp(out / "host/types.py"), types);
    EXPECT_EQ(slurp(tmp / "stale-link.py"), "stale");
    EXPECT_TRUE(stdfs::is_regular_file(out / "host/callers.py"));
    for (const auto& e : stdfs::recursive_directory_iterator(out))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

}  // namespace
