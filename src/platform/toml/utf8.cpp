/*
 * Validates, measures and encodes UTF-8 without shared state. sequence_length decides whether one
 * well-formed character starts at an offset and how many bytes it takes, returning 0 where none
 * does. first_invalid, count_chars and lossy each walk a text by that length, and respectively
 * stop, fail or substitute U+FFFD at the first 0. append goes the other way, turning a code point
 * into its bytes.
 */
#include "platform/toml/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quill::toml::utf8 {

namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Precondition: pos < text.size(), since text[pos] is read before any length check. Lead bytes
// 0x80–0xC1 and 0xF5–0xFF reach the final return 0: a stray continuation byte, the lead of an
// overlong two-byte form, or a lead beyond the Unicode range.
std::size_t sequence_length(std::string_view text, std::size_t pos) {
    // left is the number of bytes from pos on, so a sequence cut off by the end of the text
    // returns 0 before any byte past the end is read.
    const std::size_t left = text.size() - pos;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) return 1;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return left >= 2 && continuation(at(1)) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !continuation(at(1)) || !continuation(at(2))) return 0;
        // E0 followed by 80–9F would encode a value below U+0800, which fits in two bytes: E0 9F
        // BF would be U+07FF.
        if (b0 == 0xE0 && at(1) < 0xA0) return 0;  // overlong
        // ED followed by A0–BF would encode U+D800–U+DFFF.
        if (b0 == 0xED && at(1) >= 0xA0) return 0;  // UTF-16 surrogate
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !continuation(at(1)) || !continuation(at(2)) || !continuation(at(3))) return 0;
        // F0 followed by 80–8F encodes below U+10000; F4 followed by 90 or more encodes from
        // U+110000 on.
        if (b0 == 0xF0 && at(1) < 0x90) return 0;  // overlong
        if (b0 == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

std::optional<std::size_t> first_invalid(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII go eight bytes at a time.
        std::uint64_t word = 0;
        // The fast path runs only while eight whole bytes remain, and the tail goes byte by byte.
        // memcpy avoids an unaligned read, and the mask tests the top bit of every byte whatever
        // the byte order.
        if (pos + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + pos, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += sizeof word;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t n = sequence_length(text, pos);
        // The offset returned is that of the lead byte, or of a lone continuation byte.
        if (n == 0) return pos;
        pos += n;
    }
    return std::nullopt;
}

std::optional<std::size_t> count_chars(std::string_view text) {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < text.size()) {
        const std::size_t n = sequence_length(text, pos);
        if (n == 0) return std::nullopt;
        pos += n;
        ++count;
    }
    return count;
}

// The caller must pass a scalar value: the branches test magnitude only. Example: U+00E9 gives
// 0xC0|(0xE9>>6) = C3, then 0x80|(0xE9&0x3F) = A9.
void append(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t n = sequence_length(text, pos);
        if (n == 0) {
            // One replacement per rejected byte, then a resync at the next byte. A truncated E2 82
            // at the end of the text gives two U+FFFD, because 82 alone is rejected as well.
            out += "\xEF\xBF\xBD";
            ++pos;
        } else {
            out.append(text.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

}  // namespace quill::toml::utf8
