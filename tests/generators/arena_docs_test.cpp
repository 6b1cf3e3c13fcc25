// The doc comment saying that a caller method's result borrows the caller's
// arena stands over exactly the methods whose result holds a view: a string,
// bytes, or a record holding one at any depth. A record of numbers, an enum or
// a number is copied out whole and borrows nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "generators/generator.hpp"
#include "ir/naming.hpp"
#include "ir_builders.hpp"

namespace quill {
namespace {

using namespace ir_builders;

std::vector<IrFunction> results() {
    return {fn("name_view", {}, special(SpecialType::StringView)),
            fn("bytes_view", {}, special(SpecialType::Buffer)),
            fn("outer_view", {}, named("Outer")),
            fn("flat_record", {}, named("Flat")),
            fn("holder_record", {}, named("Holder")),
            fn("mode_enum", {}, named("Mode")),
            fn("count_number", {}, prim(Primitive::U32))};
}

Ir model() {
    Ir ir;
    ir.types = {IrTypeDef{"Label", {{"id", prim(Primitive::U32)}, {"text", special(SpecialType::StringView)}}},
                IrTypeDef{"Outer", {{"inner", named("Label")}}},
                IrTypeDef{"Flat", {{"x", prim(Primitive::F64)}}},
                IrTypeDef{"Holder", {{"flat", named("Flat")}, {"mode", named("Mode")}}}};
    ir.enums = {IrEnum{"Mode", {{"Off", "0"}, {"On", "1"}}, false, EnumRepr::U8}};
    ir.plugin_contracts.push_back(plugin_contract("math.calc", {1, 0, 0}, results()));
    ir.host_contracts.push_back(host_contract("host.env", {1, 0, 0}, results()));
    return ir;
}

const std::set<std::string> with_views = {"nameview", "bytesview", "outerview"};

// The function (its name lower-cased without "_") of the first signature after
// each line of `text` that says the result borrows the arena.
std::vector<std::string> documented(const std::string& text) {
    std::vector<std::string> found;
    for (std::size_t at = text.find("arena"); at != std::string::npos; at = text.find("arena", at + 1)) {
        const std::size_t line = text.rfind('\n', at) + 1;
        const std::string doc = text.substr(line, text.find('\n', at) - line);
        if (doc.find("///") == std::string::npos || doc.find("borrow") == std::string::npos) continue;
        std::size_t next = text.find('\n', at) + 1;
        std::string signature;
        while (next < text.size()) {
            const std::size_t end = text.find('\n', next);
            signature = text.substr(next, end - next);
            next = end + 1;
            if (signature.find("///") == std::string::npos && signature.find("#[") == std::string::npos) break;
        }
        std::string flat;
        for (const char c : signature) {
            if (c != '_') flat += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        for (const IrFunction& f : results()) {
            std::string name = f.name;
            std::erase(name, '_');
            if (flat.find(name + "(") != std::string::npos) found.push_back(name);
        }
        at = next;
    }
    return found;
}

TEST(ArenaDocs, OnlyOverResultsHoldingAView) {
    struct Case {
        Language language;
        bool host;
        const char* path;
    };
    const Case cases[] = {
        {Language::CSharp, true, "host/Callers.cs"},
        {Language::Cpp, true, "host/host_callers.hpp"},
        {Language::Rust, true, "host/host_callers.rs"},
        {Language::Rust, false, "guest/host_contract_callers.rs"},
    };
    const Ir ir = model();
    for (const Case& c : cases) {
        std::vector<GeneratedFile> files;
        const auto generator = generator_for(c.language);
        ASSERT_TRUE((c.host ? generator->generate_host(ir, files) : generator->generate_guest(ir, files)).has_value());
        const auto file = std::find_if(files.begin(), files.end(), [&](const GeneratedFile& f) { return f.path == c.path; });
        ASSERT_NE(file, files.end()) << c.path;
        const std::vector<std::string> found = documented(file->content);
        EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), with_views) << c.path;
        EXPECT_EQ(found.size(), with_views.size()) << c.path;
    }
}

// Only a virtual machine allocates the result in the caller's arena; a native
// plug-in hands back a view of its own memory. Every caller of a plug-in says
// both, so no reader takes a native view to live as long as the arena.
TEST(ArenaDocs, ViewDocsStateBothPaths) {
    struct Case {
        Language language;
        const char* path;
        const char* doc;
    };
    const Case cases[] = {
        {Language::CSharp, "host/Callers.cs",
         "    /// <summary>Through a virtual machine the result borrows this caller's arena\n"
         "    /// and stays valid until the next arena-backed call on this caller; natively\n"
         "    /// it points at what the plug-in keeps.</summary>\n"},
        {Language::Cpp, "host/host_callers.hpp",
         "    /// Through a virtual machine the result borrows this caller's arena and\n"
         "    /// stays valid until the next arena-backed call on this caller; natively\n"
         "    /// it points at what the plug-in keeps.\n"},
        {Language::Rust, "host/host_callers.rs",
         "    /// Through a virtual machine the result borrows this caller's arena and\n"
         "    /// stays valid until the next arena-backed call on this caller; natively\n"
         "    /// it points at what the plug-in keeps.\n"},
    };
    const Ir ir = model();
    for (const Case& c : cases) {
        std::vector<GeneratedFile> files;
        ASSERT_TRUE(generator_for(c.language)->generate_host(ir, files).has_value());
        const auto file = std::find_if(files.begin(), files.end(), [&](const GeneratedFile& f) { return f.path == c.path; });
        ASSERT_NE(file, files.end()) << c.path;
        std::size_t count = 0;
        for (std::size_t at = file->content.find(c.doc); at != std::string::npos;
             at = file->content.find(c.doc, at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, with_views.size()) << c.path;
        // The caller's own summary of the arena says the same.
        if (c.language != Language::CSharp) {
            EXPECT_NE(file->content.find("a native result points at what"), std::string::npos)
                << c.path;
        }
    }
}

TEST(ArenaDocs, ViewsAtAnyDepth) {
    const Ir ir = model();
    struct Case {
        TypeRef ty;
        bool view;
    };
    const Case cases[] = {
        {special(SpecialType::StringView), true}, {special(SpecialType::Buffer), true},
        {named("Label"), true},                   {named("Outer"), true},
        {named("Flat"), false},                   {named("Holder"), false},
        {named("Mode"), false},                   {special(SpecialType::Ptr), false},
        {prim(Primitive::U8), false},             {named("Unknown"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(holds_view(c.ty, ir.types), c.view) << "case " << (&c - cases);
    EXPECT_FALSE(returns_view(fn("none", {}), ir.types));

    // Records that (wrongly) contain each other end the search.
    const std::vector<IrTypeDef> loop = {IrTypeDef{"A", {{"b", named("B")}}},
                                         IrTypeDef{"B", {{"a", named("A")}, {"n", prim(Primitive::U8)}}}};
    EXPECT_FALSE(holds_view(named("A"), loop));
    const std::vector<IrTypeDef> loop_with_view = {
        IrTypeDef{"A", {{"b", named("B")}}},
        IrTypeDef{"B", {{"a", named("A")}, {"s", special(SpecialType::StringView)}}}};
    EXPECT_TRUE(holds_view(named("A"), loop_with_view));
}

}  // namespace
}  // namespace quill
