/*
 * Checks the bundle digest: one SHA-256 over a directory's signable files, found by
 * collect_signable_files. It excludes the root bundle.sig and depends only on relative paths and
 * file contents. The tests pin a known digest and show that listing order, empty directories and
 * modes do not matter. They also cover symlinks, FIFOs, sockets, non-UTF-8 names, empty bundles
 * and non-directories, each of which is refused. Further tests cover hashing over 2 GiB, a
 * 1500-level tree walked on a 128 KiB thread stack, and Sha256::hash_file refusing non-regular
 * files.
 */
#include "bundle/bundle_digest.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "bundle_test_support.hpp"

namespace quill {
namespace {

using testing::ScratchDir;
using testing::to_hex;
using testing::write_file;

// Returns the digest as hex. On an error it records a test failure showing the formatted error and
// returns "", so any comparison that follows fails too.
std::string digest_hex(const std::filesystem::path& dir) {
    auto d = bundle_digest(dir);
    EXPECT_TRUE(d) << (d ? "" : format_sign_error(d.error()));
    return d ? to_hex(*d) : "";
}

// The reverse of digest_hex: expects failure and returns the formatted error text, or "" (after
// recording a failure) if a digest was produced.
std::string digest_error(const std::filesystem::path& dir) {
    auto d = bundle_digest(dir);
    EXPECT_FALSE(d);
    return d ? "" : format_sign_error(d.error());
}

// The digest format is shared by every signer and verifier: this value pins
// tag, version byte, count, byte order of paths and the entry layout.
TEST(BundleDigest, KnownValueAndByteOrder) {
    ScratchDir dir;
    write_file(dir / "ab", "");
    write_file(dir / "a/b", "y");
    write_file(dir / "a.b", "x");
    write_file(dir / "B.txt", "B");
    // A bundle.sig below the root is an ordinary file and is counted; only the one at the root is
    // excluded.
    write_file(dir / "sub/bundle.sig", "s");
    write_file(dir / "bundle.sig", "the root signature never counts");
    EXPECT_EQ(digest_hex(dir.path()), "af91cc96aee82ce2fb06309093212808af3c6ba74af6167f0b357c9bf6625e53");

    // The third argument is the bundle name used in error messages. Names are sorted here because
    // the returned order is not what this test checks.
    auto files = collect_signable_files(dir.path(), dir.path(), "b");
    ASSERT_TRUE(files);
    std::vector<std::string> names;
    for (const auto& f : *files) names.push_back(f.relative_path);
    std::sort(names.begin(), names.end());
    // Plain byte order: 'B' (0x42) sorts before 'a', and in "a.b" < "a/b" < "ab" the '.' (0x2e)
    // precedes '/' (0x2f), which precedes 'b'.
    EXPECT_EQ(names, (std::vector<std::string>{"B.txt", "a.b", "a/b", "ab", "sub/bundle.sig"}));
}

TEST(BundleDigest, DependsOnlyOnPathsAndContents) {
    ScratchDir one, two;
    // Same files created in opposite orders (listing order differs on most file systems).
    for (auto name : {"x1", "x2", "x3", "d/y", "d/z"}) write_file(one / name, name);
    for (auto name : {"d/z", "d/y", "x3", "x2", "x1"}) write_file(two / name, name);
    std::string base = digest_hex(one.path());
    EXPECT_EQ(digest_hex(two.path()), base);

    // A trailing separator on the root changes nothing.
    EXPECT_EQ(digest_hex(one.path().string() + "/"), base);

    // Empty directories, a permission change and a root bundle.sig must all leave the digest
    // unchanged.
    std::filesystem::create_directories(one / "empty/deeper");
    ::chmod((one / "x1").c_str(), 0600);
    write_file(one / "bundle.sig", "anything");
    EXPECT_EQ(digest_hex(one.path()), base);

    // Changed content, a renamed file and an added empty file each change the digest. Each change
    // is undone before the next one, so only one differs from base at a time.
    write_file(one / "x1", "X1");
    EXPECT_NE(digest_hex(one.path()), base);
    write_file(one / "x1", "x1");
    std::filesystem::rename(one / "d/y", one / "d/y2");
    EXPECT_NE(digest_hex(one.path()), base);
    std::filesystem::rename(one / "d/y2", one / "d/y");
    write_file(one / "d/new", "");
    EXPECT_NE(digest_hex(one.path()), base);
}

TEST(BundleDigest, LargeFileIsHashedInChunks) {
    ScratchDir dir;
    {
        std::ofstream out(dir / "big.bin", std::ios::binary);
        // Seeking to 2^31 + 7 and writing one byte gives a file of 2^31 + 8 bytes, past the 2 GiB
        // mark, without using that much disk. The digest must still come out as 64 hex characters.
        out.seekp((std::streamoff{1} << 31) + 7);  // a sparse file over 2 GiB
        out.put('!');
    }
    EXPECT_EQ(digest_hex(dir.path()).size(), 64u);
}

TEST(BundleDigest, RefusedBundles) {
    ScratchDir dir;
    std::string b = dir.path().string();

    EXPECT_EQ(digest_error(dir.path()), "bundle `" + b + "` contains no signable files");
    // A root bundle.sig and empty directories still leave no signable files.
    write_file(dir / "bundle.sig", "x");
    std::filesystem::create_directories(dir / "only/empty");
    EXPECT_EQ(digest_error(dir.path()), "bundle `" + b + "` contains no signable files");

    EXPECT_EQ(digest_error(dir / "bundle.sig"), "bundle path `" + b + "/bundle.sig` is not a directory");
    EXPECT_EQ(digest_error(dir / "missing"), "bundle path `" + b + "/missing` is not a directory");

    write_file(dir / "lib.so", "x");
    // Even a relative link inside the bundle to an existing file is refused, and the error names
    // the link. A directory link to / is refused by error type.
    std::filesystem::create_symlink("lib.so", dir / "only/link.so");
    EXPECT_EQ(digest_error(dir.path()),
              "symlinks are not allowed in a signable bundle `" + b + "`: " + b + "/only/link.so");
    std::filesystem::remove(dir / "only/link.so");
    std::filesystem::create_directory_symlink("/", dir / "only/root");
    EXPECT_TRUE(bundle_digest(dir.path()).error().is<serr::SymlinkNotAllowed>());
    std::filesystem::remove(dir / "only/root");

    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(digest_error(dir.path()),
              "irregular file (not a regular file or directory) is not allowed in a signable bundle `" + b +
                  "`: " + b + "/pipe");
    std::filesystem::remove(dir / "pipe");

    std::string socket_path = (dir / "sock").string();
    // Binding a Unix socket creates a socket file in the bundle. The path must fit in sun_path,
    // which is asserted before copying.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_TRUE(bundle_digest(dir.path()).error().is<serr::IrregularFile>());
    ::close(fd);
    std::filesystem::remove(dir / "sock");

    // With the link, FIFO and socket removed, only lib.so and bundle.sig remain, and the digest
    // succeeds.
    EXPECT_EQ(digest_hex(dir.path()).size(), 64u);
}

// A file swapped for a FIFO or a device after the walk listed it: the
// hashing open neither waits for a writer nor reads without end.
TEST(BundleDigest, HashingRefusesWhatIsNotARegularFile) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // hash_file is called directly, bypassing the walk. A FIFO and /dev/zero must both fail with
    // the same message.
    Sha256 sha;
    for (const auto& p : {dir / "pipe", std::filesystem::path("/dev/zero")}) {
        auto h = sha.hash_file(p);
        ASSERT_FALSE(h) << p;
        EXPECT_EQ(h.error().display(), "not a regular file");
    }
}

// The walk keeps its own stack: a deep tree fits in a small thread stack.
TEST(BundleDigest, DeepTreeOnASmallStack) {
    ScratchDir dir;
    std::string rel;
    // Builds 1500 nested directories named d, one mkdir per level, so a failure reports the depth
    // and errno.
    for (int i = 0; i < 1500; ++i) {
        rel += i == 0 ? "d" : "/d";
        ASSERT_EQ(::mkdir((dir / rel).c_str(), 0700), 0) << i << ": " << std::strerror(errno);
    }
    write_file(dir / (rel + "/leaf"), "x");

    struct Job {
        std::filesystem::path dir;
        // The result starts as an error, so a thread that never stores a result shows up as a
        // failure.
        std::expected<Sha256Digest, SignError> result = std::unexpected(serr::NoSignableFiles{""});
    } job{dir.path()};
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    // A captureless lambda converts to the plain function pointer pthread_create needs. The job is
    // read only after pthread_join.
    auto run = [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        j->result = bundle_digest(j->dir);
        return nullptr;
    };
    ASSERT_EQ(::pthread_create(&thread, &attr, run, &job), 0);
    ::pthread_join(thread, nullptr);
    ::pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.result) << format_sign_error(job.result.error());

    // Removed from the bottom up: a recursive removal would hold a
    // directory open per level.
    std::filesystem::remove(dir / (rel + "/leaf"));
    // Each step drops a trailing "/d" (two characters); the last lone "d" goes to zero. For
    // example, "d/d" becomes "d", then "".
    for (; !rel.empty(); rel.resize(rel.size() < 2 ? 0 : rel.size() - 2)) std::filesystem::remove(dir / rel);
}

TEST(BundleDigest, NonUtf8NamesAreRefused) {
    ScratchDir dir;
    std::string b = dir.path().string();
    write_file(dir / "ok.txt", "x");
    // Byte 0xff makes the name invalid UTF-8. The error shows it as the replacement character.
    write_file(dir.path() / std::filesystem::path(std::string("bad\xff") + ".txt"), "x");
    EXPECT_EQ(digest_error(dir.path()), "non-UTF-8 file path in bundle `" + b + "`: " + b + "/bad\xEF\xBF\xBD.txt");

    ScratchDir nested;
    // A directory name ending in a lone 0xc3 lead byte is refused too, so directory components are
    // checked as well, not just file names.
    write_file(nested.path() / std::filesystem::path(std::string("d\xc3")) / "f", "x");
    EXPECT_TRUE(bundle_digest(nested.path()).error().is<serr::NonUtf8Path>());
}

TEST(BundleDigest, RelativeRootAndOutsideRoot) {
    ScratchDir dir;
    write_file(dir / "f", "x");
    // The walk starts at dir but the root given is dir/elsewhere. The file therefore lies outside
    // the root, and the error names it with the label "b".
    auto outside = collect_signable_files(dir.path(), dir / "elsewhere", "b");
    ASSERT_FALSE(outside);
    EXPECT_EQ(format_sign_error(outside.error()),
              "file path `" + (dir / "f").string() + "` is outside bundle root in bundle `b`");
}

}  // namespace
}  // namespace quill
