/*
 * Formats versions as dotted decimal text and parses them back. parse_manifest_version consumes
 * the text one dot-separated piece at a time through a lambda and hands each piece to
 * parse_version_number, which takes an optional '+' and then digits up to the 32-bit maximum.
 */
#include "bundle/version_strings.hpp"

#include <fmt/format.h>

namespace quill {

std::string format_version(const Version& v) { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); }

std::optional<std::uint32_t> parse_version_number(std::string_view piece) {
    // A lone "+" becomes empty after this and is rejected just below.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Stop before the accumulator can overflow on a very long digit run.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<Version> parse_manifest_version(std::string_view text) {
    // Pieces between dots; empty pieces count, so "1..3" has an empty minor.
    auto next_piece = [&text]() {
        std::size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
        return std::pair{piece, dot != std::string_view::npos};
    };

    Version v;
    auto [major_text, has_minor] = next_piece();
    auto major = parse_version_number(major_text);
    // A major with no dot after it fails, so "1" is rejected while "1.2" parses.
    if (!major || !has_minor) return std::nullopt;
    auto [minor_text, has_patch] = next_piece();
    auto minor = parse_version_number(minor_text);
    if (!minor) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    // Without a third piece the patch keeps whatever value Version v already holds.
    if (has_patch) {
        auto [patch_text, has_fourth] = next_piece();
        auto patch = parse_version_number(patch_text);
        if (!patch || has_fourth) return std::nullopt;
        v.patch = *patch;
    }
    return v;
}

}  // namespace quill
