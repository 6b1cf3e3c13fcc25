// How a reader failure is shown to the user: position, excerpt with carets,
// message, and the key path when there is no position.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "platform/text/display_text.hpp"
#include "platform/toml/toml.hpp"
#include "platform/unicode/unicode.hpp"
#include "platform/unicode/utf8.hpp"

namespace quill::toml {

namespace {

// Bytes of the error's line shown on either side of the error.
constexpr std::size_t kExcerptSide = 160;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

}  // namespace

std::string render_error(const Error& error, std::string_view text) {
    std::string out;
    if (error.span) {
        const std::size_t start = std::min(error.span->start, text.size());
        const std::string_view before = text.substr(0, start);
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t last_lf = before.rfind('\n');
        const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
        const std::string_view lead = text.substr(line_start, start - line_start);
        const std::size_t column = 1 + unicode::count_chars(lead).value_or(lead.size());

        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        std::string_view line_text = text.substr(line_start, line_end - line_start);
        // A CRLF line's excerpt ends before its carriage return.
        if (line_text.ends_with('\r')) line_text.remove_suffix(1);

        // The excerpt shows the line by the rule for outside text, and of a
        // long line only the part around the error, so a document of one huge
        // line gives a short excerpt. The carets stand under the shown text.
        const std::size_t offset_in_line = std::min(start - line_start, line_text.size());
        std::string_view lead_part = line_text.substr(0, offset_in_line);
        std::string_view rest_part = line_text.substr(offset_in_line);
        std::string shown_lead, shown_rest;
        if (lead_part.size() > kExcerptSide) {
            std::size_t cut = lead_part.size() - kExcerptSide;
            while (cut < lead_part.size() && unicode::is_continuation(lead_part[cut])) ++cut;
            lead_part.remove_prefix(cut);
            shown_lead = kEllipsis;
        }
        shown_lead += escape_for_display(lead_part);
        const bool cut_rest = rest_part.size() > kExcerptSide;
        if (cut_rest) {
            std::size_t keep = kExcerptSide;
            while (keep > 0 && unicode::is_continuation(rest_part[keep])) --keep;
            rest_part = rest_part.substr(0, keep);
        }
        shown_rest = escape_for_display(rest_part);
        const std::size_t span_bytes = error.span->end > error.span->start ? error.span->end - error.span->start : 0;
        // Carets and the space before them are counted in the columns the
        // shown text takes on a terminal: an escape as the characters it is
        // written with, a wide character as two, a combining mark as none.
        const std::size_t shown_span =
            unicode::display_width(escape_for_display(rest_part.substr(0, std::min(span_bytes, rest_part.size()))));
        const std::size_t carets = std::max<std::size_t>(1, std::min(shown_span, unicode::display_width(shown_rest)));
        if (cut_rest) shown_rest += kEllipsis;
        const std::size_t pad = 1 + unicode::display_width(shown_lead);

        const std::string gutter(fmt::format("{}", line).size() + 1, ' ');
        out += fmt::format("TOML parse error at line {}, column {}\n", line, column);
        out += gutter + "|\n";
        out += fmt::format("{} | {}{}\n", line, shown_lead, shown_rest);
        out += gutter + "|" + std::string(pad, ' ') + std::string(carets, '^') + "\n";
    }
    out += escape_for_display(error.message);
    out += '\n';
    if (!error.span && !error.key_path.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < error.key_path.size(); ++i) {
            if (i != 0) joined += '.';
            joined += display_text(error.key_path[i]);
        }
        out += fmt::format("in `{}`\n", joined);
    }
    return out;
}

}  // namespace quill::toml
