// Test helper: runs a program with chosen arguments and environment and
// captures its standard output, standard error and exit status.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The child's environment is assembled from this process's own entries, so the global environment
// list is read directly.
extern char** environ;

namespace quill::testing {

// A status of -1 is left in place when the spawn fails; otherwise it holds the exit code, or 128
// plus the signal number for a killed child.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string rather than
// an exception.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// `env` overrides entries of this process's environment; a nullopt value
// removes the variable. The colour variables are removed unless given, so
// results never depend on the caller's terminal settings.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             std::map<std::string, std::optional<std::string>> env = {},
                             const std::filesystem::path& cwd = {}) {
    // A colour variable that is absent from `env` is inserted as nullopt, so the filter below
    // drops it from the inherited entries and nothing re-adds it.
    for (const char* name : {"NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE"})
        if (!env.contains(name)) env[name] = std::nullopt;
    std::vector<std::string> entries;
    // The key is the text before the first '='. For example, with env {"HOME": "/x"}, the
    // inherited "HOME=/home/u" is skipped here and "HOME=/x" is appended below.
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        if (!env.contains(key)) entries.push_back(entry);
    }
    // A nullopt value only suppresses the inherited entry; it is never written out.
    for (const auto& [k, v] : env)
        if (v) entries.push_back(k + "=" + *v);
    // `envp` points into the strings of `entries`, so `entries` must not grow or be destroyed
    // before posix_spawn has run.
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array and not
    // a literal pointer.
    char dir_template[] = "/tmp/quillmarc-run-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(dir_template);
    std::string out_path = (dir / "out").string(), err_path = (dir / "err").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a child that reads it sees end of file at once and
    // cannot wait forever; stdout and stderr go to fresh, truncated files.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    RunResult result;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        // waitpid is retried until it succeeds, for example after being interrupted by a signal.
        while (waitpid(pid, &status, 0) < 0) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The capture files are read whether or not the spawn succeeded, and then the whole scratch
    // directory is removed.
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    std::filesystem::remove_all(dir);
    return result;
}

// A fresh directory under /tmp, removed with the object.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/quillmarc-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Owner permissions are restored on the top directory before removal, so a test that made it
    // unreadable cannot stop remove_all; the error_code keeps both calls from throwing in the
    // destructor.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Missing parent directories are created first. `executable` replaces the mode with owner rwx plus
// group and other read.
inline void write_file(const std::filesystem::path& p, const std::string& text, bool executable = false) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the permissions are applied to
    // the complete file.
    std::ofstream(p, std::ios::binary) << text;
    if (executable)
        std::filesystem::permissions(p, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::others_read);
}

}  // namespace quill::testing
