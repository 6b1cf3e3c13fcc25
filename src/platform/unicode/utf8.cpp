/*
 * Decides, encodes and decodes UTF-8 characters. sequence_length is the single test of
 * well-formedness; decode_char, first_invalid_utf8 and count_chars all step through text with it,
 * so they agree on what is valid, while append_utf8 encodes the other way and
 * invalid_sequence_length sizes a shown replacement.
 */
#include "platform/unicode/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quill::unicode {

// Lead bytes 0x80–0xC1 and 0xF5–0xFF match no range and give 0. The caller keeps pos < size; left
// guards each continuation read.
std::size_t sequence_length(std::string_view text, std::size_t pos) {
    const std::size_t left = text.size() - pos;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) return 1;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return left >= 2 && is_continuation(at(1)) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !is_continuation(at(1)) || !is_continuation(at(2))) return 0;
        if (b0 == 0xE0 && at(1) < 0xA0) return 0;  // overlong
        if (b0 == 0xED && at(1) >= 0xA0) return 0;  // UTF-16 surrogate
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !is_continuation(at(1)) || !is_continuation(at(2)) || !is_continuation(at(3))) return 0;
        if (b0 == 0xF0 && at(1) < 0x90) return 0;  // overlong
        if (b0 == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

DecodedChar decode_char(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return {0, 0};
    const std::size_t n = sequence_length(text, offset);
    if (n == 0) return {replacement_character, 1};
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[offset + i])); };
    switch (n) {
        case 1: return {b(0), 1};
        // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        case 2: return {((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2};
        case 3: return {((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
        default: return {((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
    }
}

std::size_t invalid_sequence_length(std::string_view text, std::size_t pos) {
    // Example: E0 80 41 claims 3 bytes, takes E0 and 80 but stops at the non-continuation 41,
    // giving 2, so the A still decodes on its own.
    const std::size_t claimed = lead_length(static_cast<unsigned char>(text[pos]));
    std::size_t end = pos + 1;
    // A continuation byte never starts a character, so each one the lead
    // claims goes into the same replacement.
    while (end < text.size() && end < pos + claimed && is_continuation(text[end])) ++end;
    return end - pos;
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values above U+10FFFF become U+FFFD, so the bytes written are always
    // well-formed.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = replacement_character;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII go eight bytes at a time.
        std::uint64_t word = 0;
        // The fast path needs eight bytes left; memcpy reads them without alignment. A word with
        // any high bit set falls back to byte-by-byte from pos.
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
        // The offset reported is the lead byte's, not that of a bad continuation byte after it.
        if (n == 0) return pos;
        pos += n;
    }
    return std::nullopt;
}

// Any invalid sequence makes the result nullopt rather than counting a U+FFFD; empty text gives 0.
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

}  // namespace quill::unicode
