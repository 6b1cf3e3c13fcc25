#include <cstdio>
#include <fmt/format.h>

#include "driver/bundle_commands.hpp"
#include "driver/commands.hpp"
#include "platform/text/display_text.hpp"

namespace quill {

namespace {

// Every message passes display_message on its way out: the values in it are
// shown by the rule for outside text where they were formatted in, and this
// keeps any that were not from steering the terminal.
int report(const std::expected<void, CodegenError>& result) {
    if (result) return 0;
    std::fflush(stdout);
    fmt::print(stderr, "error: {}\n", display_message(display_codegen_error(result.error())));
    return 1;
}

struct Dispatch {
    int operator()(const cli_command::Generate& c) const { return report(run_generate_command(c)); }
    int operator()(const cli_command::Validate& c) const {
        return report(run_validate(c.api, c.bundle, c.bundle_dir));
    }
    int operator()(const cli_command::Keygen& c) const { return report(run_keygen(c.out)); }
    int operator()(const cli_command::Sign& c) const { return report(run_sign(c.bundle_dir, c.key)); }
    int operator()(const cli_command::Verify& c) const {
        auto verified = run_verify(c.bundle_dir, c.key);
        if (verified) return 0;
        std::fflush(stdout);
        fmt::print(stderr, "FAIL: {}\n", display_message(verified.error()));
        return 1;
    }
};

}  // namespace

int run_command(const CliCommand& command) {
    int status = std::visit(Dispatch{}, command);
    // A result line that never reached standard output (a full disk, a closed
    // pipe) must not end in a status that claims success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (status == 0) {
            fmt::print(stderr, "error: failed to write to standard output\n");
            status = 1;
        }
    }
    return status;
}

int run_main(std::span<const std::string> args) {
    const cli::CommandSpec definition = build_cli();
    cli::ParseOutcome parsed = cli::parse(definition, args);
    if (auto* exit = std::get_if<cli::EarlyExit>(&parsed)) return cli::finish(*exit);
    return run_command(to_cli_command(std::get<cli::Matches>(parsed)));
}

}  // namespace quill
