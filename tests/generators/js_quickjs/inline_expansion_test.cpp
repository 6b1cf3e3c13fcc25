// Records nested as a chain of records that each hold two of the next one
// expand exponentially when laid out inline; generation must refuse them
// quickly instead of running for ever.
#include <gtest/gtest.h>

#include <string>

#include "error/codegen_error.hpp"
#include "generators/js_quickjs/js_generator.hpp"

namespace quill {
namespace {

Ir binary_chain(int depth) {
    Ir ir;
    for (int i = 0; i < depth; ++i) {
        IrTypeDef def{"R" + std::to_string(i), {}};
        if (i + 1 < depth) {
            def.fields.push_back(IrField{"a", TypeRef::named("R" + std::to_string(i + 1))});
            def.fields.push_back(IrField{"b", TypeRef::named("R" + std::to_string(i + 1))});
        } else {
            def.fields.push_back(IrField{"x", TypeRef::primitive(Primitive::U8)});
        }
        ir.types.push_back(std::move(def));
    }
    IrContract c{"x.y", {}, 1, Version{1, 0, 0}};
    c.functions.push_back(IrFunction{"f", {IrParam{"r", TypeRef::named("R0")}}, std::nullopt, 0});
    ir.plugin_contracts.push_back(std::move(c));
    return ir;
}

TEST(JsInlineExpansion, DeepBinaryChainIsRefusedOnBothSides) {
    const Ir ir = binary_chain(60);
    for (bool guest : {false, true}) {
        std::vector<GeneratedFile> out;
        auto r = guest ? js_generate_guest(ir, out) : js_generate_host(ir, out);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(display_codegen_error(r.error()),
                  "IR validation failed: record `R0` expands to more than 100000 fields when laid out inline, which "
                  "the TypeScript bindings cannot hold");
        EXPECT_TRUE(out.empty());
    }
}

TEST(JsInlineExpansion, ShallowChainStillGenerates) {
    std::vector<GeneratedFile> out;
    EXPECT_TRUE(js_generate_host(binary_chain(8), out).has_value());
}

}  // namespace
}  // namespace quill
