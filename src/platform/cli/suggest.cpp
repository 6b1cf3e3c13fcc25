/*
 * Scores how alike a typed name is to each candidate using Jaro similarity. The score combines the
 * shared characters found within a sliding window with how many of them appear in a different
 * order. similar_names keeps the candidates scoring above 0.7 and orders them best first.
 */
#include "platform/cli/suggest.hpp"

#include <algorithm>
#include <utility>

namespace quill::cli {

double jaro_similarity(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    // For example, lengths 4 and 3 give 4/2 − 1 = 1, so a character matches up to one position
    // away. A longest length of 1 gives a window of 0.
    std::size_t window = std::max(a.size(), b.size()) / 2;
    window = window > 0 ? window - 1 : 0;
    std::vector<bool> a_match(a.size(), false), b_match(b.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t lo = i > window ? i - window : 0;
        std::size_t hi = std::min(b.size(), i + window + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            // Each character of b may be matched once; the first free match inside the window is
            // taken.
            if (b_match[j] || a[i] != b[j]) continue;
            a_match[i] = b_match[j] = true;
            ++matches;
            break;
        }
    }
    if (matches == 0) return 0.0;
    std::size_t transpositions = 0;
    // Walks the matched characters of both texts in order and counts the positions where they
    // differ. For "help" against "hlep" that count is 2, halved in the formula.
    for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
        if (!a_match[i]) continue;
        while (!b_match[j]) ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    double m = static_cast<double>(matches);
    // For "help" against "hlep": (4/4 + 4/4 + (4 − 1)/4) / 3 ≈ 0.92.
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - static_cast<double>(transpositions) / 2.0) / m) /
           3.0;
}

std::vector<std::string> similar_names(std::string_view typed, std::span<const std::string> candidates) {
    // The same bar as common command-line tools: close enough that the
    // suggestion is likely what was meant.
    constexpr double kCloseEnough = 0.7;
    std::vector<std::pair<double, std::string>> scored;
    for (const std::string& c : candidates) {
        double score = jaro_similarity(typed, c);
        if (score > kCloseEnough) scored.emplace_back(score, c);
    }
    // The stable sort keeps candidates with equal scores in the order they were given.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<std::string> names;
    for (auto& [score, name] : scored) names.push_back(std::move(name));
    return names;
}

}  // namespace quill::cli
