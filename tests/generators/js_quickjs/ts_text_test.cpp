// Free text and clashing names in the TypeScript bindings: made safe where
// they land, ordinary names left byte for byte.
#include <gtest/gtest.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "js_fixture.hpp"

namespace quill {
namespace {

using namespace js_test;

TEST(JsText, FreeTextForEachPlace) {
    struct Case { std::string_view text, identifier, literal, comment, shell; };
    const std::vector<Case> cases = {
        {"my_plugin", "my_plugin", "my_plugin", "my_plugin", "my_plugin"},
        {"kalkül", "kalkül", "kalkül", "kalkül", "$'kalk\\xc3\\xbcl'"},
        {"a b\nc", "a_b_c", "a b\\u{a}c", "a b c", "$'a b\\x0ac'"},
        {"x */ y", "x____y", "x */ y", "x *\\/ y", "$'x */ y'"},
        {"${a}`b`", "$_a__b_", "\\${a}\\`b\\`", "${a}`b`", "$'${a}`b`'"},
        {"\"q\" \\ 'r'", "_q_____r_", "\\\"q\\\" \\\\ \\'r\\'", "\"q\" \\ 'r'", "$'\"q\" \\\\ \\'r\\''"},
        {"no\u00a0break", "no_break", "no\u00a0break", "no break", "$'no\\xc2\\xa0break'"},
        {"l\u2028s", "l_s", "l\\u{2028}s", "l s", "$'l\\xe2\\x80\\xa8s'"},
        {"9lives", "_9lives", "9lives", "9lives", "9lives"},
        {"dir/bundle.js", "dir_bundle_js", "dir/bundle.js", "dir/bundle.js", "dir/bundle.js"},
        {"", "_", "", "", "$''"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(js_identifier(c.text), c.identifier) << c.text;
        EXPECT_EQ(js_escape_string(c.text), c.literal) << c.text;
        EXPECT_EQ(js_comment_text(c.text), c.comment) << c.text;
        EXPECT_EQ(js_shell_word(c.text), c.shell) << c.text;
    }
}

TEST(JsText, GeneratedNamesClashOnlyWhereTheyMeet) {
    // Members of the generated class: only the clashing function is escaped,
    // past a user function that already bears the escaped name.
    const std::vector<IrFunction> functions = {fn("destroy", {}), fn("destroy_", {}), fn("create", {}), fn("run", {})};
    // destroy clashes with a reserved member, and destroy_ is already a user function, so the
    // clashing one moves on to destroy__ while the others keep their names.
    EXPECT_EQ(js_method_names(functions, {"constructor", "isValid", "destroy"}),
              (std::vector<std::string>{"destroy__", "destroy_", "create", "run"}));
    // Parameters: locals and globals of the body, the numbered marshalling
    // locals and reserved words; a name a sibling already holds is skipped.
    const IrFunction f = fn("f", {{"result", prim(Primitive::U8)}, {"result_", prim(Primitive::U8)}, {"_r0", prim(Primitive::U8)},
                                   {"delete", prim(Primitive::U8)}, {"text", prim(Primitive::U8)}, {"_sv", prim(Primitive::U8)}});
    // result is reserved and result_ is held by a sibling, which gives result__. _r0 matches a
    // numbered marshalling local and delete is a reserved word, so each gains one underscore. text
    // and _sv pass unchanged.
    EXPECT_EQ(js_param_names(f.params, {"result", "argsPtr"}),
              (std::vector<std::string>{"result__", "result_", "_r0_", "delete_", "text", "_sv"}));
}

TEST(JsText, ImportedTypesDoNotHideWhatTheImporterUses) {
    Ir ir;
    ir.types.push_back(record("Math", {}));
    ir.types.push_back(record("Math_", {}));
    ir.types.push_back(record("Label", {}));
    ir.host_contracts.push_back(host_contract("host.logger", {1, 0, 0}, {fn("log", {{"m", named("Math")}}, named("Label"))}));
    ir.types.push_back(record("HostLoggerContract", {}));
    const JsLayoutIndex index(ir);
    // Math would hide the global the importer uses, and Math_ is taken by another record, so the
    // alias becomes Math__. HostLoggerContract gains one underscore, and Label is imported as it
    // is.
    EXPECT_EQ(index.import_item("Math"), "Math as Math__");
    EXPECT_EQ(index.import_item("Label"), "Label");
    EXPECT_EQ(index.import_item("HostLoggerContract"), "HostLoggerContract as HostLoggerContract_");
    const std::string text = write_js_guest_host_contracts(ir, index).value();
    // The import lists only Label and Math, the types the contract's function uses, and the
    // signature refers to the alias.
    EXPECT_TRUE(contains(text, "import { Label, Math as Math__ } from './types';\n"));
    EXPECT_TRUE(contains(text, "    log(m: Math__): Label {\n"));
}

TEST(JsText, PluginAndPeerNamesStayApart) {
    Ir ir;
    ir.plugin_contracts.push_back(plugin_contract("a.logger", {1, 0, 0}, {fn("log", {})}));
    ir.plugin_contracts.push_back(plugin_contract("b.logger", {1, 0, 0}, {fn("log", {})}));
    IrPlugin dash{"a-b", {"a.logger@1.0"}, {}};
    IrPlugin dot{"a.b", {"b.logger@1.0"}, {}};
    IrPlugin odd{"say \"hi\"\n*/", {}, {}};
    ir.bundle = bundle({dash, dot, odd}, {contract_dependency("a.logger", 1), contract_dependency("b.logger", 1)});
    const std::vector<JsPluginNames> names = js_plugin_names(ir);
    ASSERT_EQ(names.size(), 3U);
    // a-b and a.b both become A_B, so the second plugin gets A_B_ and a setter with a trailing
    // underscore. Each character of the odd name that cannot stand in an identifier becomes an
    // underscore: SAY, two for the space and quote, HI, then four for the quote, newline, star and
    // slash.
    EXPECT_EQ(names[0].prefix, "A_B");
    EXPECT_EQ(names[0].setter, "setABFactory");
    EXPECT_EQ(names[1].prefix, "A_B_");
    EXPECT_EQ(names[1].setter, "setABFactory_");
    EXPECT_EQ(names[2].prefix, "SAY__HI____");
    // Both contracts end in logger, so the second peer class becomes LoggerPeer_.
    EXPECT_EQ(js_peer_class_names(ir), (std::vector<std::string>{"LoggerPeer", "LoggerPeer_"}));

    std::vector<GeneratedFile> files;
    ASSERT_TRUE(js_generate_guest(ir, files));
    const std::string& index = file_at(files, "guest/index.ts").content;
    EXPECT_TRUE(contains(index, "export { A_B_INTERFACE } from './contracts';\nexport { A_B__INTERFACE } from './contracts';\n"));
    EXPECT_TRUE(contains(index, "export { LoggerPeer } from './peer_callers';\nexport { LoggerPeer_ } from './peer_callers';\n"));
    const std::string& peers = file_at(files, "guest/peer_callers.ts").content;
    EXPECT_TRUE(contains(peers, "export class LoggerPeer {\n") && contains(peers, "export class LoggerPeer_ {\n"));
    const std::string& contracts = file_at(files, "guest/contracts.ts").content;
    // The contract keeps the plugin's written name as a string literal, while the wrapper function
    // is named from an escaped, lower-case prefix.
    EXPECT_TRUE(contains(contracts, "    name: \"a-b\",\n"));
    EXPECT_TRUE(contains(contracts, "function a_b__fn0_abi_wrapper("));
}

}  // namespace
}  // namespace quill
