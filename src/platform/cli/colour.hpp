// Whether a stream gets terminal colour, from the usual colour variables.
#pragma once

#include <optional>
#include <string>

namespace quill::cli {

struct ColourEnv {
    std::optional<std::string> no_color{};  // NO_COLOR
    std::optional<std::string> clicolor{};  // CLICOLOR
    std::optional<std::string> clicolor_force{};  // CLICOLOR_FORCE
    std::optional<std::string> term{};  // TERM
    std::optional<std::string> ci{};  // CI

    static ColourEnv from_process();
};

// NO_COLOR (non-empty) always wins; CLICOLOR_FORCE (non-empty, not "0")
// forces colour even into a pipe; CLICOLOR=0 and TERM=dumb turn it off;
// otherwise only a terminal gets colour, and only when TERM is set,
// CLICOLOR asks for it or the run is on CI.
bool use_colour(const ColourEnv& env, bool is_terminal);

// The decision for an open file descriptor of this process.
bool use_colour_for_fd(int fd);

}  // namespace quill::cli
