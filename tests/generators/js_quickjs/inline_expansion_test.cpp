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

TEST(JsInlineExpansion, OnlyRecordsThatASideLaysOutAreRefused) {
    Ir ir = binary_chain(60);
    std::vector<GeneratedFile> out;
    auto host = js_generate_host(ir, out);
    ASSERT_FALSE(host.has_value());
    EXPECT_EQ(display_codegen_error(host.error()), "unsupported type `R0` for language `js-quickjs`");
    EXPECT_TRUE(out.empty());

    // The guest of an interface without a bundle part implements nothing, so
    // it lays the record out nowhere; nor does a host side whose functions
    // leave it unused.
    EXPECT_TRUE(js_generate_guest(ir, out).has_value());
    ir.plugin_contracts.front().functions.clear();
    out.clear();
    EXPECT_TRUE(js_generate_host(ir, out).has_value());

    // A guest that implements the contract refuses it like the host.
    ir = binary_chain(60);
    ir.bundle = IrBundle{};
    IrPlugin plugin;
    plugin.name = "p";
    plugin.implements = {"x.y@1.0"};
    ir.bundle->plugins.push_back(plugin);
    out.clear();
    auto guest = js_generate_guest(ir, out);
    ASSERT_FALSE(guest.has_value());
    EXPECT_EQ(display_codegen_error(guest.error()), "unsupported type `R0` for language `js-quickjs`");
}

TEST(JsInlineExpansion, ShallowChainStillGenerates) {
    std::vector<GeneratedFile> out;
    EXPECT_TRUE(js_generate_host(binary_chain(8), out).has_value());
}

}  // namespace
}  // namespace quill
