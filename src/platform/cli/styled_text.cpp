/*
 * Holds text as a list of (style, text) runs built by chained calls. Adjacent text of the same
 * style is merged into one run. render turns each run into a colour start code, the escaped text
 * and a reset when colour is on, and into the escaped text alone when it is off.
 */
#include "platform/cli/styled_text.hpp"

#include "platform/text/display_text.hpp"

namespace quill::cli {

namespace {

std::string_view ansi_start(Style style) {
    switch (style) {
        case Style::Plain:
        // Plain and Placeholder get no code, so render writes no reset after them either.
        case Style::Placeholder: return {};
        case Style::Header: return "\x1b[1m\x1b[4m";
        case Style::Literal: return "\x1b[1m";
        case Style::Error: return "\x1b[1m\x1b[31m";
        case Style::Valid: return "\x1b[32m";
        case Style::Invalid: return "\x1b[33m";
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

}  // namespace

StyledText& StyledText::styled(Style style, std::string_view text) {
    // Empty text adds no run, so it can never split two runs of one style.
    if (text.empty()) return *this;
    if (!runs_.empty() && runs_.back().first == style)
        runs_.back().second.append(text);
    else
        runs_.emplace_back(style, std::string(text));
    return *this;
}

StyledText& StyledText::append(const StyledText& other) {
    for (const auto& [style, text] : other.runs_) styled(style, text);
    return *this;
}

std::string StyledText::render(bool colour) const {
    std::string out;
    for (const auto& [style, text] : runs_) {
        std::string_view start = colour ? ansi_start(style) : std::string_view{};
        out.append(start);
        // The runs hold the program's own line breaks; nothing else in them may
        // steer the terminal, whatever an argument echoed into them held.
        out.append(escape_for_display(text, LineFeeds::Keep));
        // Each coloured run is closed on its own, so styles never leak into the next run.
        if (!start.empty()) out.append("\x1b[0m");
    }
    return out;
}

}  // namespace quill::cli
