// Small hand-built models and helpers for the TypeScript generator tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "generators/generator.hpp"
#include "ir/ids.hpp"
#include "ir/ir.hpp"

#include "../ir_builders.hpp"
#include "../output_checks.hpp"

namespace quill::js_test {

using namespace ir_builders;
using namespace output_checks;

// The fields keep the order given, and that order is the layout order the generator tests expect.
inline IrTypeDef record(std::string name, std::vector<IrField> fields) { return IrTypeDef{std::move(name), std::move(fields)}; }

// Variants default to none, since the layout tests need only the repr. The parameter order differs
// from IrEnum's: `bitflag` comes before `repr` there.
inline IrEnum enumeration(std::string name, EnumRepr repr, std::vector<IrEnumVariant> variants = {}, bool bitflag = false) {
    return IrEnum{std::move(name), std::move(variants), bitflag, repr};
}

// Fixed name `demo-bundle`, loader `js-quickjs`, file `bundle.js` and version 0.2.0. make_bundle
// derives the id from the name.
inline IrBundle bundle(std::vector<IrPlugin> plugins, std::vector<IrDependency> deps = {}) {
    return make_bundle("demo-bundle", "js-quickjs", "bundle.js", {0, 2, 0}, std::move(plugins), std::move(deps));
}

// Returns the first file with `path`. On a miss it records a non-fatal failure and returns a
// static empty file, so the caller can keep checking through a reference that stays valid.
inline const GeneratedFile& file_at(const std::vector<GeneratedFile>& files, std::string_view path) {
    for (const GeneratedFile& f : files) {
        if (f.path == path) return f;
    }
    ADD_FAILURE() << "no generated file " << path;
    static const GeneratedFile none;
    return none;
}

// Asserts that `error` is UnsupportedType for `type_name` in js-quickjs.
inline void expect_unsupported(const CodegenError& error, std::string_view type_name) {
    // A failed ASSERT returns only from this helper. It stops the `as<>` checks below from reading
    // an error of another kind.
    ASSERT_TRUE(error.is<err::UnsupportedType>()) << display_codegen_error(error);
    EXPECT_EQ(error.as<err::UnsupportedType>().type_name, type_name);
    EXPECT_EQ(error.as<err::UnsupportedType>().language, "js-quickjs");
    EXPECT_EQ(display_codegen_error(error),
              "unsupported type `" + std::string(type_name) + "` for language `js-quickjs`");
}

}  // namespace quill::js_test
