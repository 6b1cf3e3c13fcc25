// The quillmarc command line: its definition and the parsed command.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/cli/command_spec.hpp"
#include "platform/cli/parser.hpp"

namespace quill {

namespace cli_command {
struct Generate {
    std::optional<std::filesystem::path> api;
    std::optional<std::filesystem::path> bundle;
    std::string lang;
    std::filesystem::path out;
};
struct Validate {
    std::optional<std::filesystem::path> api;
    std::optional<std::filesystem::path> bundle;
    std::optional<std::filesystem::path> bundle_dir;
};
struct Keygen {
    std::filesystem::path out;
};
struct Sign {
    std::filesystem::path bundle_dir;
    std::filesystem::path key;
};
struct Verify {
    std::filesystem::path bundle_dir;
    // A trusted verifying.key; without it the signature is only checked
    // against the key that bundle.sig itself carries.
    std::optional<std::filesystem::path> key;
};
}  // namespace cli_command

using CliCommand = std::variant<cli_command::Generate, cli_command::Validate, cli_command::Keygen,
                                cli_command::Sign, cli_command::Verify>;

inline constexpr const char* kProgramVersion = "0.1.2";

cli::CommandSpec build_cli();

// Moves the parser's values into the variant of the chosen subcommand.
CliCommand to_cli_command(const cli::Matches& matches);

}  // namespace quill
