// Helpers for looking into what a generator returned: its file list and the
// text of a file. Shared by the generator tests of every language.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generators/generator.hpp"

namespace quill::output_checks {

inline const GeneratedFile* find_file(const std::vector<GeneratedFile>& files, std::string_view path) {
    auto it = std::find_if(files.begin(), files.end(), [&](const GeneratedFile& f) { return f.path == path; });
    return it == files.end() ? nullptr : &*it;
}

inline std::vector<std::pair<std::string, bool>> paths_and_flags(const std::vector<GeneratedFile>& files) {
    std::vector<std::pair<std::string, bool>> out;
    for (const GeneratedFile& f : files) out.emplace_back(f.path, f.always_write);
    return out;
}

inline bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// How many times `needle` occurs in `text`, overlapping occurrences included.
inline std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace quill::output_checks
