/*
 * Decides whether a stream gets colour from five environment variables and from whether it is a
 * terminal; from_process reads them, and use_colour_for_fd adds the isatty test.
 */
#include "platform/cli/colour.hpp"

#include <cstdlib>
#include <unistd.h>

namespace quill::cli {

namespace {

std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace

ColourEnv ColourEnv::from_process() {
    return ColourEnv{env_var("NO_COLOR"), env_var("CLICOLOR"), env_var("CLICOLOR_FORCE"), env_var("TERM"),
                     env_var("CI")};
}

bool use_colour(const ColourEnv& env, bool is_terminal) {
    if (env.no_color && !env.no_color->empty()) return false;
    if (env.clicolor_force && !env.clicolor_force->empty() && *env.clicolor_force != "0") return true;
    // Any CLICOLOR value other than "0" does not turn colour on here; it only counts in the final
    // test.
    if (env.clicolor && *env.clicolor == "0") return false;
    if (env.term && *env.term == "dumb") return false;
    if (!is_terminal) return false;
    // A terminal with none of TERM, CLICOLOR and CI set gets no colour.
    return env.term.has_value() || env.clicolor.has_value() || env.ci.has_value();
}

bool use_colour_for_fd(int fd) { return use_colour(ColourEnv::from_process(), ::isatty(fd) == 1); }

}  // namespace quill::cli
