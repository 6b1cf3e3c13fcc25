// How text that came from outside the program (names, values, paths, file
// contents, arguments) is shown on a terminal: one rule for every message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quill {

// A quoted text whose shown form is longer than this is shortened.
inline constexpr std::size_t kMaxShownText = 300;
// A printed line longer than this is shortened (a message that lists many
// quoted texts; the excerpt under a parse error).
inline constexpr std::size_t kMaxShownLine = 8192;

enum class LineFeeds : bool { Escape, Keep };

// The text with every character that could end or start a line, move the
// cursor, retitle the terminal or reorder what it shows written as a visible
// escape: C0 controls and DEL as `\0`, `\t`, `\n`, `\r` or `\u{1b}`, C1
// controls, U+2028/U+2029 and the bidirectional controls (U+061C, U+200E,
// U+200F, U+202A-U+202E, U+2066-U+2069) as `\u{...}`. Each invalid UTF-8
// sequence becomes U+FFFD. Everything else, non-ASCII letters included, is
// kept byte for byte. With LineFeeds::Keep a line feed stays one (for text
// whose line breaks are the program's own).
std::string escape_for_display(std::string_view text, LineFeeds line_feeds = LineFeeds::Escape);

// Appends the shown form of the character at text[pos] and returns how many
// bytes of `text` it took (at least 1).
std::size_t append_shown_char(std::string& out, std::string_view text, std::size_t pos);

// A text quoted in a message: escaped as above and, when that is longer than
// kMaxShownText bytes, cut to its head and tail around "…" followed by
// " (shortened from N bytes)". Applying it to its own result changes nothing,
// so a text may pass through it at more than one layer.
std::string display_text(std::string_view text);

// Appends the shown form of the character at text[pos] and returns how many
// bytes of `text` it took (at least 1).
using CharShower = std::size_t (*)(std::string& out, std::string_view text, std::size_t pos);

// display_text with a rule of its own for each character, for a form that
// escapes more than this one does (a rendering of a string value between
// quotes): the same bound and the same cut.
std::string display_text(std::string_view text, CharShower show);

// A whole message as printed: every line (split at line feeds) escaped and
// bounded to kMaxShownLine bytes. The last resort that keeps a text that was
// formatted in without display_text from reaching the terminal raw.
std::string display_message(std::string_view message);

}  // namespace quill
