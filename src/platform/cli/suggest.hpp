// "Did you mean" candidates for a misspelt command-line name.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill::cli {

// Jaro similarity of two texts, 0.0 (nothing alike) to 1.0 (equal).
double jaro_similarity(std::string_view a, std::string_view b);

// The candidates that come close to `typed`, closest first.
std::vector<std::string> similar_names(std::string_view typed, std::span<const std::string> candidates);

}  // namespace quill::cli
