// Removal of registered temporaries on SIGINT, SIGTERM and SIGHUP, each case
// in a child process that the signal ends.
#include "platform/fs/interrupt_cleanup.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "../driver/run_program.hpp"

namespace {

using quill::fs::RemovedOnInterrupt;
using quill::fs::TerminatingSignalsHeld;
using quill::testing::TempDir;

enum class Arrival {
    WhileArmed,            // the signal comes while the temporary is registered
    BetweenCreateAndArm,   // raised under the hold, after the file exists and before it is armed
    AfterDisarm,           // the temporary has taken its final name
    InheritedIgnored,      // the process started with the signal ignored
};

struct Case {
    int sig;
    Arrival arrival;
    bool removed;       // the temporary is gone afterwards
    bool ends_by_sig;   // otherwise the child exits 0
};

// Runs one case in a child: creates `path`, arms its cleanup and raises the
// signal at the chosen moment.
int run_child(const Case& c, const std::filesystem::path& path) {
    pid_t pid = ::fork();
    if (pid != 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    if (c.arrival == Arrival::InheritedIgnored) ::signal(c.sig, SIG_IGN);
    RemovedOnInterrupt cleanup;
    {
        TerminatingSignalsHeld held;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) ::_exit(3);
        ::close(fd);
        if (c.arrival == Arrival::BetweenCreateAndArm) ::raise(c.sig);
        if (!cleanup.arm(path)) ::_exit(4);
    }
    if (c.arrival == Arrival::AfterDisarm) cleanup.disarm();
    if (c.arrival != Arrival::BetweenCreateAndArm) ::raise(c.sig);
    ::_exit(0);
}

TEST(InterruptCleanup, TerminatingSignalRemovesTheArmedTemporaryAndStillEndsTheProcess) {
    const Case cases[] = {
        {SIGTERM, Arrival::WhileArmed, true, true},
        {SIGINT, Arrival::WhileArmed, true, true},
        {SIGHUP, Arrival::WhileArmed, true, true},
        {SIGTERM, Arrival::BetweenCreateAndArm, true, true},
        {SIGTERM, Arrival::AfterDisarm, false, true},
        {SIGHUP, Arrival::InheritedIgnored, false, false},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        const std::filesystem::path path = dir / (".out.tmp-" + std::to_string(n++));
        SCOPED_TRACE(::testing::Message() << strsignal(c.sig) << ", case " << n);
        const int status = run_child(c, path);
        if (c.ends_by_sig)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(std::filesystem::exists(path), !c.removed);
    }
}

}  // namespace
