// Help, usage and version texts generated from a command definition.
#pragma once

#include <string_view>

#include "platform/cli/command_spec.hpp"
#include "platform/cli/styled_text.hpp"

namespace quill::cli {

// `bin` is the program's file name as invoked; `command` is the program or
// one of its subcommands. The long form shows the long about and puts each
// option's help on its own line when the command has a long about.
StyledText render_help(const CommandSpec& program, const CommandSpec& command, std::string_view bin,
                       bool long_form);

// The help of the built-in `help` subcommand.
StyledText render_help_subcommand_help(std::string_view bin);

// "Usage: bin [sub] ..." without a trailing newline.
StyledText usage_line(const CommandSpec& program, const CommandSpec& command, std::string_view bin);
StyledText help_subcommand_usage_line(std::string_view bin);

StyledText render_version(const CommandSpec& program);

// "--out <OUT>", as options are named in messages.
StyledText option_display(const OptionSpec& option);

inline constexpr std::string_view kHelpSubcommandAbout = "Print this message or the help of the given subcommand(s)";
inline constexpr std::string_view kHelpSubcommandArgHelp = "Print help for the subcommand(s)";

}  // namespace quill::cli
