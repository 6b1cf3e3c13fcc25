// Parses a process's arguments against a command definition. Help, version
// and usage errors come back as an early exit carrying the text to print.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/cli/command_spec.hpp"
#include "platform/cli/styled_text.hpp"

namespace quill::cli {

struct Matches {
    std::string subcommand;                     // the chosen subcommand's name
    std::map<std::string, std::string> values;  // option id -> value bytes as given

    std::optional<std::string> get(std::string_view id) const;
};

enum class Stream : std::uint8_t { Out, Err };

struct EarlyExit {
    int status = 0;  // 0 for help and version, 2 for a usage error
    Stream stream = Stream::Out;
    StyledText text;
};

using ParseOutcome = std::variant<Matches, EarlyExit>;

// `args[0]` is the program's own path; its file name is shown in usage lines.
ParseOutcome parse(const CommandSpec& program, std::span<const std::string> args);

// Prints the exit's text on its stream, coloured where that stream takes
// colour, and returns the status to end the process with.
int finish(const EarlyExit& exit);

}  // namespace quill::cli
