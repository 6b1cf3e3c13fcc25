// Small models for the C# generator tests, built by hand or read from a
// schema text.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generators/generator.hpp"
#include "ir/ids.hpp"
#include "ir/ir.hpp"
#include "parser/readers.hpp"

#include "../ir_builders.hpp"
#include "../output_checks.hpp"

namespace quill::csharp_test {

using namespace ir_builders;
using namespace output_checks;

inline IrBundle bundle(std::vector<IrPlugin> plugins, std::vector<IrDependency> deps = {}) {
    return make_bundle("calc-bundle", "CSharp", "bin/Calc.Core.dll", {2, 0, 1}, std::move(plugins), std::move(deps));
}

// The model of an api.toml text; fails the test when it does not parse.
inline Ir api(std::string_view text) {
    auto ir = parse_api(text, "api.toml");
    EXPECT_TRUE(ir.has_value()) << (ir ? std::string() : display_codegen_error(ir.error()));
    return ir ? std::move(*ir) : Ir{};
}

// The text from the first occurrence of `from` up to (not including) the
// next occurrence of `to` after it; the rest of the text without one.
inline std::string_view slice(std::string_view text, std::string_view from, std::string_view to) {
    const std::size_t start = text.find(from);
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find(to, start + from.size());
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}


// The number of "///" lines directly above the first line of `text` that
// starts with `member` (after the indentation).
inline std::size_t doc_lines_above(std::string_view text, std::string_view member) {
    const std::size_t at = text.find(fmt::format("\n    {}", member));
    if (at == std::string_view::npos) return 0;
    std::size_t count = 0;
    std::size_t end = at;
    while (end > 0) {
        const std::size_t start = text.rfind('\n', end - 1);
        const std::string_view line = text.substr(start + 1, end - start - 1);
        if (!line.starts_with("    ///")) break;
        ++count;
        if (start == std::string_view::npos || start == 0) break;
        end = start;
    }
    return count;
}

}  // namespace quill::csharp_test
