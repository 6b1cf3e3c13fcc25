#include "platform/text/display_text.hpp"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "platform/unicode/utf8.hpp"

namespace quill {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool needs_escape(std::uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    switch (cp) {
        case 0x061C:  // Arabic letter mark
        case 0x200E:  // left-to-right mark
        case 0x200F:  // right-to-left mark
        case 0x2028:  // line separator
        case 0x2029:  // paragraph separator
            return true;
        default: break;
    }
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void append_escape(std::string& out, std::uint32_t cp) {
    switch (cp) {
        case 0: out += "\\0"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        default: out += fmt::format("\\u{{{:x}}}", cp); return;
    }
}

// Cuts a shown text that is too long: as much of the head as fits in `head`
// bytes, "…", as much of the tail as fits in `tail` bytes, and the length of
// the whole. Works on the input from both ends, so a huge text costs only the
// bytes that are shown.
std::string shortened(std::string_view text, std::size_t head, std::size_t tail, CharShower show) {
    std::string out;
    std::size_t pos = 0;
    std::string piece;
    while (pos < text.size()) {
        piece.clear();
        std::size_t n = show(piece, text, pos);
        if (out.size() + piece.size() > head) break;
        out += piece;
        pos += n;
    }
    // The tail starts at a character: a continuation byte never does.
    std::size_t start = text.size() > tail ? text.size() - tail : 0;
    if (start < pos) start = pos;
    for (int i = 0; i < 3 && start < text.size() && unicode::is_continuation(text[start]); ++i)
        ++start;
    std::vector<std::string> pieces;
    for (std::size_t p = start; p < text.size();) {
        pieces.emplace_back();
        p += show(pieces.back(), text, p);
    }
    std::size_t first = pieces.size(), kept = 0;
    while (first > 0 && kept + pieces[first - 1].size() <= tail) kept += pieces[--first].size();
    out += kEllipsis;
    for (std::size_t i = first; i < pieces.size(); ++i) out += pieces[i];
    out += fmt::format(" (shortened from {} bytes)", text.size());
    return out;
}

// Escaped, or shortened when the escaped form would exceed `limit`. Escaping
// never makes a text shorter, so a text longer than the limit is shortened
// without being escaped whole.
std::string bounded(std::string_view text, std::size_t limit, std::size_t head, std::size_t tail,
                    CharShower show = nullptr) {
    if (text.size() <= limit) {
        std::string shown;
        if (show == nullptr) {
            shown = escape_for_display(text);
        } else {
            for (std::size_t pos = 0; pos < text.size();) pos += show(shown, text, pos);
        }
        if (shown.size() <= limit) return shown;
    }
    return shortened(text, head, tail, show == nullptr ? append_shown_char : show);
}

}  // namespace

std::size_t append_shown_char(std::string& out, std::string_view text, std::size_t pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
        if (needs_escape(c))
            append_escape(out, c);
        else
            out += static_cast<char>(c);
        return 1;
    }
    const unicode::DecodedChar ch = unicode::decode_char(text, pos);
    if (ch.length == 1) {
        // No byte from 0x80 up is a character alone, so this is an invalid
        // sequence: the maximal prefix of a would-be sequence is one
        // replacement.
        out += kReplacement;
        return unicode::invalid_sequence_length(text, pos);
    }
    if (needs_escape(ch.code_point))
        append_escape(out, ch.code_point);
    else
        out.append(text.substr(pos, ch.length));
    return ch.length;
}

std::string escape_for_display(std::string_view text, LineFeeds line_feeds) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of printable ASCII are copied whole.
        std::size_t run = pos;
        while (run < text.size()) {
            const auto c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c >= 0x7F) break;
            ++run;
        }
        out.append(text.substr(pos, run - pos));
        pos = run;
        if (pos == text.size()) break;
        if (text[pos] == '\n' && line_feeds == LineFeeds::Keep) {
            out += '\n';
            ++pos;
            continue;
        }
        pos += append_shown_char(out, text, pos);
    }
    return out;
}

std::string display_text(std::string_view text) { return bounded(text, kMaxShownText, 180, 60); }

std::string display_text(std::string_view text, CharShower show) { return bounded(text, kMaxShownText, 180, 60, show); }

std::string display_message(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t lf = message.find('\n', pos);
        const std::string_view line =
            message.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        out += bounded(line, kMaxShownLine, kMaxShownLine - 1024, 512);
        if (lf == std::string_view::npos) break;
        out += '\n';
        pos = lf + 1;
    }
    return out;
}

}  // namespace quill
