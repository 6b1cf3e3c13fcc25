#include "platform/process/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quill::process {

namespace {

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Moves a descriptor above 0-2, so that wiring the child's standard streams
// can never overwrite one of our own pipe ends (the parent may have been
// started with a standard stream closed).
int lift_above_stdio(int fd) {
    if (fd > 2) return fd;
    int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return lifted;
}

bool make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    int r = lift_above_stdio(fds[0]);
    int w = lift_above_stdio(fds[1]);
    read_end = Fd(r);
    write_end = Fd(w);
    return r >= 0 && w >= 0;
}

// Ignores SIGPIPE while alive: a filter that exits before reading all of its
// input must turn our write into EPIPE, not end this process.
class SigpipeIgnored {
public:
    SigpipeIgnored() {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        active_ = ::sigaction(SIGPIPE, &ignore, &saved_) == 0;
    }
    SigpipeIgnored(const SigpipeIgnored&) = delete;
    SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;
    ~SigpipeIgnored() {
        if (active_) ::sigaction(SIGPIPE, &saved_, nullptr);
    }

private:
    struct sigaction saved_{};
    bool active_ = false;
};

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attr() { return &attr_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

pid_t wait_for(pid_t pid, int& status) {
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

std::expected<ProcessOutput, ProcessError> run_filter(const std::string& program,
                                                      std::span<const std::string> args,
                                                      std::string_view input, std::size_t output_hint) {
    SigpipeIgnored sigpipe_ignored;

    Fd child_in, to_child, from_child, child_out;
    if (!make_pipe(child_in, to_child) || !make_pipe(from_child, child_out))
        return std::unexpected(ProcessError{ProcessFailure::SpawnFailed, errno});

    SpawnSetup setup;
    ::posix_spawn_file_actions_adddup2(setup.actions(), child_in.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(setup.actions(), child_out.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The child starts with default signal handling and an empty mask, so our
    // ignored SIGPIPE does not leak into it through exec.
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    ::posix_spawnattr_setsigdefault(setup.attr(), &defaults);
    ::posix_spawnattr_setsigmask(setup.attr(), &empty);
    ::posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    if (rc != 0) return std::unexpected(ProcessError{ProcessFailure::SpawnFailed, rc});
    child_in.reset();
    child_out.reset();

    // Feed and drain together: a filter may write output before it has
    // consumed its whole input, and a full pipe in each direction would
    // otherwise leave both processes waiting on each other.
    std::optional<ProcessError> failure;
    int flags = ::fcntl(to_child.get(), F_GETFL);
    if (flags >= 0) ::fcntl(to_child.get(), F_SETFL, flags | O_NONBLOCK);
    std::size_t written = 0;
    if (input.empty()) to_child.reset();

    ProcessOutput result;
    result.output.reserve(output_hint);
    char buffer[65536];
    while (to_child.open() || from_child.open()) {
        pollfd fds[2];
        nfds_t count = 0;
        int in_slot = -1, out_slot = -1;
        if (to_child.open()) {
            in_slot = static_cast<int>(count);
            fds[count++] = pollfd{to_child.get(), POLLOUT, 0};
        }
        if (from_child.open()) {
            out_slot = static_cast<int>(count);
            fds[count++] = pollfd{from_child.get(), POLLIN, 0};
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            if (!failure) failure = ProcessError{ProcessFailure::OutputNotRead, errno};
            break;
        }
        if (in_slot >= 0 && fds[in_slot].revents != 0) {
            std::size_t chunk = std::min<std::size_t>(input.size() - written, sizeof buffer);
            ssize_t n = ::write(to_child.get(), input.data() + written, chunk);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                if (written == input.size()) to_child.reset();
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                if (!failure) failure = ProcessError{ProcessFailure::InputNotWritten, errno};
                to_child.reset();
            }
        }
        if (out_slot >= 0 && fds[out_slot].revents != 0) {
            ssize_t n = ::read(from_child.get(), buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                from_child.reset();
            } else if (errno != EAGAIN && errno != EINTR) {
                if (!failure) failure = ProcessError{ProcessFailure::OutputNotRead, errno};
                from_child.reset();
            }
        }
    }
    // Whatever went wrong, close our ends so the child sees end of input and
    // a closed output, then reap it.
    to_child.reset();
    from_child.reset();

    int status = 0;
    if (wait_for(pid, status) < 0) {
        if (!failure) failure = ProcessError{ProcessFailure::WaitFailed, errno};
        return std::unexpected(*failure);
    }
    if (failure) return std::unexpected(*failure);
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace quill::process
