// How a reader failure is shown to the user: position, excerpt with carets,
// message, and the key path when there is no position.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "platform/toml/toml.hpp"
#include "platform/toml/utf8.hpp"

namespace quill::toml {

std::string render_error(const Error& error, std::string_view text) {
    std::string out;
    if (error.span) {
        const std::size_t start = std::min(error.span->start, text.size());
        const std::string_view before = text.substr(0, start);
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t last_lf = before.rfind('\n');
        const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
        const std::string_view lead = text.substr(line_start, start - line_start);
        const std::size_t column = 1 + utf8::count_chars(lead).value_or(lead.size());

        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        std::string_view line_text = text.substr(line_start, line_end - line_start);
        // A CRLF line's excerpt ends before its carriage return.
        if (line_text.ends_with('\r')) line_text.remove_suffix(1);

        const std::size_t span_bytes = error.span->end > error.span->start ? error.span->end - error.span->start : 0;
        const std::size_t offset_in_line = start - line_start;
        const std::size_t rest = line_text.size() > offset_in_line ? line_text.size() - offset_in_line : 0;
        const std::size_t carets = std::max<std::size_t>(1, std::min(span_bytes, rest));

        const std::string gutter(fmt::format("{}", line).size() + 1, ' ');
        out += fmt::format("TOML parse error at line {}, column {}\n", line, column);
        out += gutter + "|\n";
        // The excerpt is shown as text even when the line holds bytes that are not UTF-8.
        out += fmt::format("{} | {}\n", line, utf8::lossy(line_text));
        out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
    }
    out += error.message;
    out += '\n';
    if (!error.span && !error.key_path.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < error.key_path.size(); ++i) {
            if (i != 0) joined += '.';
            joined += error.key_path[i];
        }
        out += fmt::format("in `{}`\n", joined);
    }
    return out;
}

}  // namespace quill::toml
