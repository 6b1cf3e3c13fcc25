// Small hand-built models for the C++ generator tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generators/generator.hpp"
#include "ir/ids.hpp"
#include "ir/ir.hpp"

#include "../ir_builders.hpp"
#include "../output_checks.hpp"

namespace quill::cpp_test {

using namespace ir_builders;
using namespace output_checks;

// math.calc 1.0.0 with add(a: i32, b: i32) -> i32 and name() -> StringView.
inline IrContract math_calc() {
    return plugin_contract("math.calc", {1, 0, 0},
                           {fn("add", {{"a", prim(Primitive::I32)}, {"b", prim(Primitive::I32)}}, prim(Primitive::I32)),
                            fn("name", {}, special(SpecialType::StringView))});
}

// host.logger 1.0.0 with log(level: u32, msg: StringView).
inline IrHostContract host_logger(bool singleton = true) {
    return host_contract("host.logger", {1, 0, 0},
                         {fn("log", {{"level", prim(Primitive::U32)}, {"msg", special(SpecialType::StringView)}})}, singleton);
}

inline IrBundle bundle(std::vector<IrPlugin> plugins, std::vector<IrDependency> deps = {}) {
    return make_bundle("calc.bundle", "cpp", "libcalc.so", {0, 3, 1}, std::move(plugins), std::move(deps));
}

}  // namespace quill::cpp_test
