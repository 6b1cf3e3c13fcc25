// Small hand-built models and text helpers for the Python generator tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generators/generator.hpp"
#include "ir/ids.hpp"
#include "ir/ir.hpp"

#include "../ir_builders.hpp"
#include "../output_checks.hpp"

namespace quill::python_test {

using namespace ir_builders;
using namespace output_checks;

// math.calc 1.2.0 with add(a: i32, b: i32) -> i32.
inline IrContract math_calc(std::uint32_t major = 1) {
    return plugin_contract("math.calc", {major, 2, 0},
                           {fn("add", {{"a", prim(Primitive::I32)}, {"b", prim(Primitive::I32)}}, prim(Primitive::I32))});
}

// host.logger 1.0.0 with log(msg: StringView).
inline IrHostContract host_logger() {
    return host_contract("host.logger", {1, 0, 0}, {fn("log", {{"msg", special(SpecialType::StringView)}})});
}

inline IrEnum color_enum() {
    return IrEnum{"Color", {{"Red", "0"}, {"Green", "1"}}, false, EnumRepr::U8};
}

inline IrBundle bundle(std::vector<IrPlugin> plugins, std::vector<IrDependency> deps = {}) {
    return make_bundle("calc-bundle", "Python", "plugin.py", {0, 3, 1}, std::move(plugins), std::move(deps));
}

using PathsAndFlags = std::vector<std::pair<std::string, bool>>;

// The text from the first line that starts with `from` up to (not including)
// the next line that starts with `to`, or to the end.
inline std::string section(std::string_view text, std::string_view from, std::string_view to) {
    const std::size_t start = text.find(from);
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find(to, start + from.size());
    return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

}  // namespace quill::python_test
