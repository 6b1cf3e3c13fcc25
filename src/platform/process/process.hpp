// Runs an outside program as a filter: its standard input and output are
// pipes, its standard error goes to the null device.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quill::process {

struct ProcessOutput {
    bool exited = false;   // ended through exit() rather than a signal
    int exit_code = -1;    // meaningful when `exited`
    int signal = 0;        // the terminating signal when not `exited`
    std::string output;    // everything the program wrote to standard output

    bool succeeded() const { return exited && exit_code == 0; }
};

enum class ProcessFailure {
    SpawnFailed,     // the program could not be started (not found, not executable, ...)
    InputNotWritten, // the program stopped reading before it took the whole input
    OutputNotRead,   // reading its standard output failed
    WaitFailed,      // its exit status could not be collected
};

struct ProcessError {
    ProcessFailure failure;
    int os_error = 0;  // errno of the failing call, 0 when none applies
};

// Starts `program` (looked up through PATH when it has no "/") with `args`
// (not counting the program name), feeds it `input`, reads its output to the
// end and waits for it. Input and output are served together, so a program
// that writes before it has read everything cannot deadlock against us. A
// program that exits before reading all its input cannot kill this process
// with SIGPIPE. The child is always reaped before this returns.
// `output_hint` is the room reserved for the output up front (a size the
// caller expects), so that a large output is not copied as it grows.
std::expected<ProcessOutput, ProcessError> run_filter(const std::string& program,
                                                      std::span<const std::string> args,
                                                      std::string_view input, std::size_t output_hint = 0);

}  // namespace quill::process
