// The definition a command line is parsed against: a program with
// subcommands, each with options that take one value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill::cli {

enum class ValueKind : std::uint8_t {
    Path,  // any bytes the system allows, but not empty
    Text,  // must be valid UTF-8; may be empty
};

struct OptionSpec {
    std::string id;           // the key of its value in the parse result
    char short_name = '\0';   // '\0': no short form
    std::string long_name;    // without the leading "--"
    std::string value_name;   // shown as "<VALUE_NAME>"
    ValueKind kind = ValueKind::Path;
    bool required = false;
    std::vector<std::string> conflicts_with;  // ids of options it cannot be combined with
    std::string help;
};

struct CommandSpec {
    std::string name;
    std::string version;      // program only; empty: no version flag
    std::string about;        // shown by -h
    std::string long_about;   // shown by --help; empty: the about
    std::vector<OptionSpec> options;
    std::vector<CommandSpec> subcommands;  // the program's, in help order
};

}  // namespace quill::cli
