// A run stopped by a signal while it writes its output leaves no temporary
// file behind and ends with the signal's own status.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "run_program.hpp"

extern char** environ;

namespace {

using quill::testing::TempDir;
using quill::testing::write_file;
using Clock = std::chrono::steady_clock;

// Large enough that the tool spends a good while writing files of several
// MiB each, so that a signal sent when the first temporary appears finds it
// still at work.
std::string large_schema(int contracts) {
    std::string text;
    for (int i = 0; i < contracts; ++i) {
        text += fmt::format("[[plugin_contract]]\nname = \"bulk.c{}\"\nversion = \"1.0.0\"\n", i);
        for (int f = 0; f < 4; ++f)
            text += fmt::format(
                "[[plugin_contract.functions]]\nname = \"call{}\"\n"
                "params = [{{ name = \"a\", type = \"i32\" }}, {{ name = \"text\", type = \"StringView\" }}]\n"
                "return = \"StringView\"\n",
                f);
    }
    return text;
}

std::vector<std::filesystem::path> temporaries_under(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(entry.path());
    return found;
}

// Starts the tool with the terminating signals at their defaults and not
// blocked, whatever this test process inherited.
pid_t start(const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{QUILLMARC_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the child within `limit`, killing it when it overstays.
int wait_bounded(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the tool did not end in time";
            return status;
        }
        ::usleep(2000);
    }
    return status;
}

// Reads creation events until one names a temporary; false when the child
// ends or the time is up first.
bool wait_for_temporary(int inotify_fd, pid_t pid, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    alignas(inotify_event) char buf[8192];
    while (Clock::now() < deadline) {
        pollfd p{inotify_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            ssize_t n = ::read(inotify_fd, buf, sizeof buf);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
                if (event->len > 0 && std::string(event->name).find(".tmp-") != std::string::npos) return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            continue;
        }
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
            return false;
    }
    return false;
}

// SIGTERM stands for the three signals here; the cleanup's own test covers
// each of them directly, at a fraction of the cost of a large run.
TEST(InterruptedGenerate, RemovesItsTemporariesAndEndsByTheSignal) {
    TempDir work;
    write_file(work / "api.toml", large_schema(2000));
    bool signalled_at_work = false;
    // The tool may, on a very idle or a very loaded machine, finish before
    // the signal lands; such a run proves nothing and is repeated.
    for (int attempt = 0; attempt < 3 && !signalled_at_work; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::filesystem::path out = work / fmt::format("out-{}", attempt);
        std::filesystem::create_directories(out / "host");
        int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, (out / "host").c_str(), IN_CREATE), 0);
        pid_t pid =
            start({"generate", "--api", (work / "api.toml").string(), "--lang", "lua", "--out", out.string()});
        ASSERT_GT(pid, 0);
        const bool seen = wait_for_temporary(watch, pid, std::chrono::seconds(120));
        if (seen) ::kill(pid, SIGTERM);
        ::close(watch);
        const int status = wait_bounded(pid, std::chrono::seconds(120));
        ASSERT_TRUE(seen) << "no temporary file appeared; exit status " << status;
        EXPECT_EQ(temporaries_under(out), std::vector<std::filesystem::path>{});
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        signalled_at_work = true;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    }
    EXPECT_TRUE(signalled_at_work) << "the tool finished before every signal";
}

// Waits for an event that gives `name` its place in the watched directory;
// false when the child ends or the time is up first.
bool wait_for_name(int inotify_fd, pid_t pid, const std::string& name, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    alignas(inotify_event) char buf[8192];
    while (Clock::now() < deadline) {
        pollfd p{inotify_fd, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            ssize_t n = ::read(inotify_fd, buf, sizeof buf);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
                if (event->len > 0 && name == event->name) return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            continue;
        }
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
            return false;
    }
    return false;
}

// A signal that lands as the signing key takes its name, before the
// verifying key has one, leaves neither file: a lone signing key is one
// that keygen then refuses to complete.
TEST(InterruptedKeygen, LeavesThePairOrNeither) {
    TempDir work;
    int signalled = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::filesystem::path out = work / fmt::format("keys-{}", attempt);
        std::filesystem::create_directories(out);
        int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_MOVED_TO | IN_CREATE), 0);
        pid_t pid = start({"keygen", "--out", out.string()});
        ASSERT_GT(pid, 0);
        if (wait_for_name(watch, pid, "signing.key", std::chrono::seconds(60))) ::kill(pid, SIGTERM);
        ::close(watch);
        const int status = wait_bounded(pid, std::chrono::seconds(60));
        EXPECT_EQ(temporaries_under(out), std::vector<std::filesystem::path>{});
        const bool signing = std::filesystem::exists(out / "signing.key");
        const bool verifying = std::filesystem::exists(out / "verifying.key");
        EXPECT_EQ(signing, verifying) << "status " << status;
        if (WIFSIGNALED(status)) {
            ++signalled;
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
    }
    // Runs that finished first prove nothing about the signal; some must not.
    EXPECT_GT(signalled, 0);
}

}  // namespace
