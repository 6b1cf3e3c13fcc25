// The filter runner: arguments, piping, exit statuses and the failure modes
// a misbehaving outside program can cause.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/process/process.hpp"

namespace {

using quill::process::ProcessFailure;
using quill::process::run_filter;

std::vector<std::string> sh(std::string script) { return {"-c", std::move(script), "sh"}; }

TEST(ProcessRunner, PassesArgumentsAndDiscardsStandardError) {
    std::vector<std::string> args = sh("printf '%s|' \"$@\"; echo noise >&2");
    args.push_back("a b");
    args.push_back("");
    args.push_back("--edition");
    auto r = run_filter("sh", args, "");
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->succeeded());
    EXPECT_EQ(r->output, "a b||--edition|");
}

TEST(ProcessRunner, LargeInputEchoedBackDoesNotDeadlock) {
    // Far more than a pipe holds in either direction.
    std::string input;
    for (int i = 0; input.size() < 8u * 1024 * 1024; ++i) input += "line " + std::to_string(i) + "\n";
    auto r = run_filter("cat", {}, input);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->succeeded());
    EXPECT_EQ(r->output.size(), input.size());
    EXPECT_TRUE(r->output == input);
}

TEST(ProcessRunner, ReportsExitStatusAndSignal) {
    auto failed = run_filter("sh", sh("cat >/dev/null; echo partial; exit 3"), "input");
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->exited);
    EXPECT_EQ(failed->exit_code, 3);
    EXPECT_FALSE(failed->succeeded());
    EXPECT_EQ(failed->output, "partial\n");

    auto killed = run_filter("sh", sh("kill -TERM $$"), "");
    ASSERT_TRUE(killed.has_value());
    EXPECT_FALSE(killed->exited);
    EXPECT_EQ(killed->signal, SIGTERM);
    EXPECT_FALSE(killed->succeeded());
}

TEST(ProcessRunner, MissingProgramIsASpawnFailure) {
    auto r = run_filter("quillmarc-no-such-program-anywhere", {}, "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().failure, ProcessFailure::SpawnFailed);
    EXPECT_EQ(r.error().os_error, ENOENT);
}

TEST(ProcessRunner, ProgramThatStopsReadingEarlyCannotKillUs) {
    std::string input(4u * 1024 * 1024, 'x');
    auto r = run_filter("sh", sh("printf done; exit 0"), input);
    // We are still here; the refused input is reported, and SIGPIPE's
    // disposition is back to what it was.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().failure, ProcessFailure::InputNotWritten);
    EXPECT_EQ(r.error().os_error, EPIPE);
    struct sigaction now{};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_NE(now.sa_handler, SIG_IGN);
}

TEST(ProcessRunner, ChildStartsWithDefaultSigpipe) {
    // A filter that inherited an ignored SIGPIPE would behave differently
    // from one started by a shell.
    auto r = run_filter("sh", sh("grep '^SigIgn:' /proc/self/status"), "");
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->output.starts_with("SigIgn:")) << r->output;
    unsigned long long ignored = std::strtoull(r->output.c_str() + 7, nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

}  // namespace
