// Reading input files: only regular files, within a size bound, never
// blocking on what stands at the path.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/path_text.hpp"

namespace {

namespace stdfs = std::filesystem;
using quill::fs::kMaxInputFileSize;
using quill::fs::read_text;

class FsRead : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = stdfs::temp_directory_path() / ("quillmarc-fs-test-" + std::to_string(rd()) + std::to_string(rd()));
        stdfs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        stdfs::remove_all(dir_, ec);
    }
    std::string error_of(const stdfs::path& p) {
        auto r = read_text(p);
        EXPECT_FALSE(r.has_value()) << p;
        return r ? "" : r.error().display();
    }
    stdfs::path dir_;
};

TEST_F(FsRead, RefusesWhatIsNotARegularFileWithoutBlocking) {
    // Opening a FIFO without a writer would wait forever.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    stdfs::create_symlink("/dev/zero", dir_ / "zero-link");
    stdfs::create_directory(dir_ / "sub");
    const struct {
        stdfs::path path;
        std::string message;
    } cases[] = {
        {dir_ / "fifo", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {dir_ / "zero-link", "not a regular file"},
        {dir_ / "sub", "Is a directory (os error 21)"},
        {dir_ / "missing", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.path), c.message) << c.path;
}

TEST_F(FsRead, SizeBound) {
    // Sparse files: the bound is checked before any byte is read.
    auto sized = [&](const char* name, std::uintmax_t size) {
        stdfs::path p = dir_ / name;
        std::ofstream(p).close();
        stdfs::resize_file(p, size);
        return p;
    };
    EXPECT_EQ(error_of(sized("over", kMaxInputFileSize + 1)), "file is larger than 64 MiB");
    auto at_bound = read_text(sized("at", kMaxInputFileSize));
    ASSERT_TRUE(at_bound.has_value());
    EXPECT_EQ(at_bound->size(), kMaxInputFileSize);

    // Any bound, not only the default, is kept exactly.
    std::ofstream(dir_ / "small") << "0123456789abcdefX";
    auto bounded = quill::fs::read_bytes(dir_ / "small", 16);
    ASSERT_FALSE(bounded.has_value());
    EXPECT_EQ(bounded.error().display(), "file is larger than 16 bytes");
    EXPECT_EQ(quill::fs::read_bytes(dir_ / "small", 17).value(), "0123456789abcdefX");
}

}  // namespace
