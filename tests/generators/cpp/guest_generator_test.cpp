/*
 * Tests for the C++ guest generator, checking the generated files as literal text. Each test
 * builds an `Ir` from the `cpp_test` fixtures, runs one writer or the whole guest generation, and
 * compares against exact strings or fragments using `contains` and `count_of`. Generation returns
 * files in a fixed order: types, contracts, interfaces and init headers come first. The manifest
 * and peer callers are added only when `ir.bundle` is set, and the host contracts header only when
 * host contracts exist. Bundle entries decide how guest units are named and registered. Plugin
 * names are free text, so they are turned into identifiers, escaped string literals and comment
 * text.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "bundle/manifest_writer.hpp"
#include "cpp_fixture.hpp"
#include "generators/cpp/cpp_generator.hpp"

namespace quill {
namespace {

using namespace cpp_test;
using Files = std::vector<std::pair<std::string, bool>>;

TEST(CppGuestGenerator, FileSetWithoutBundlePart) {
    // With no bundle and no host contracts, only the four guest headers are produced, and every
    // flag is false.
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    std::vector<GeneratedFile> files;
    ASSERT_TRUE(CppGenerator{}.generate_guest(ir, files));
    EXPECT_EQ(paths_and_flags(files), (Files{{"guest/types.hpp", false},
                                             {"guest/contracts.hpp", false},
                                             {"guest/interfaces.hpp", false},
                                             {"guest/init.hpp", false}}));
    // The guest types header is the host's text, with the bitflag operators hidden.
    EXPECT_EQ(files[0].content, write_cpp_types_header(ir, cpp_guest_local, cpp_bundle_header));

    // Adding a host contract appends `guest/host_contracts.hpp` at the end, bringing the count
    // from four to five. Both the member generator and the free function `cpp_generate_guest` are
    // exercised.
    ir.host_contracts.push_back(host_logger());
    files.clear();
    ASSERT_TRUE(cpp_generate_guest(ir, files));
    EXPECT_EQ(files.back().path, "guest/host_contracts.hpp");
    EXPECT_EQ(files.size(), 5U);
}

TEST(CppGuestGenerator, FileSetWithBundleHostContractsAndPeers) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    ir.host_contracts.push_back(host_logger());
    // A bundle adds `manifest.toml` after the four headers. It is the only entry flagged true. The
    // contract dependency adds `guest/peer_callers.hpp` after the host contracts header.
    ir.bundle = bundle({IrPlugin{"calc.plugin", {"math.calc@1.0"}, {}}}, {contract_dependency("math.calc", 1)});
    std::vector<GeneratedFile> files;
    ASSERT_TRUE(cpp_generate_guest(ir, files));
    EXPECT_EQ(paths_and_flags(files), (Files{{"guest/types.hpp", false},
                                             {"guest/contracts.hpp", false},
                                             {"guest/interfaces.hpp", false},
                                             {"guest/init.hpp", false},
                                             {"manifest.toml", true},
                                             {"guest/host_contracts.hpp", false},
                                             {"guest/peer_callers.hpp", false}}));
    // The C++ guest is loaded as native code whatever bundle.toml names.
    EXPECT_EQ(files[4].content, render_manifest(ir, "native"));
}

// A plug-in library keeps its glue to itself: every function and variable
// of the guest headers is hidden (an exported inline variable would be one
// unique symbol for the whole process), while the classes keep default
// visibility, since g++ warns when a class of the author's with default
// visibility derives from or holds a hidden one.
TEST(CppGuestGenerator, GlueIsHiddenAndClassesAreNot) {
    // The bitflag enum, the host contract and the bundle are included so that every kind of header
    // is generated and scanned.
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    ir.host_contracts.push_back(host_logger());
    ir.enums.push_back(IrEnum{"Flags", {{"A", "1"}, {"B", "2"}}, true, EnumRepr::U32});
    ir.bundle = bundle({IrPlugin{"calc.plugin", {"math.calc@1.0"}, {}}}, {contract_dependency("math.calc", 1)});
    std::vector<GeneratedFile> files;
    ASSERT_TRUE(cpp_generate_guest(ir, files));
    // `cpp_guest_local` is the attribute prefix that hides a declaration. The expected fragments
    // below are built by prepending it.
    const std::string hidden(cpp_guest_local);
    for (const GeneratedFile& file : files) {
        if (!file.path.ends_with(".hpp")) continue;
        std::size_t start = 0;
        // Splits each header into lines without copying. For the last line, `find` returns npos
        // and `min` clamps it to the size. `start = end + 1` steps past the newline.
        while (start < file.content.size()) {
            const std::size_t end = std::min(file.content.find('\n', start), file.content.size());
            std::string_view line(file.content.data() + start, end - start);
            start = end + 1;
            // Leading spaces are stripped so that indented class members are checked too. An
            // all-space line becomes empty because npos is clamped to the line size.
            line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
            // A line starting with `inline` would be a definition without the hidden attribute,
            // because the attribute always comes first on the same line.
            EXPECT_FALSE(line.starts_with("inline ")) << file.path << ": " << line;
            if (line.starts_with("class ") || line.starts_with("struct ")) {
                EXPECT_EQ(line.find("visibility"), std::string_view::npos) << file.path << ": " << line;
            }
        }
    }
    // Index 0 is `types.hpp`. In the guest copy, the bitflag operator carries the hidden prefix.
    EXPECT_TRUE(contains(files[0].content, hidden + "inline Flags operator|(Flags  a, Flags b)"));
    // Index 2 is `interfaces.hpp`. The factory declaration, named from the bundle entry
    // `calc.plugin`, is hidden too.
    EXPECT_TRUE(contains(files[2].content, hidden + "MathCalcGuestContract* quillmar_create_calc_plugin(const HostApi* host);"));
    // The same types header written without the guest prefix contains no visibility attribute at
    // all.
    EXPECT_FALSE(contains(write_cpp_types_header(ir), "visibility"));
    // The entry points the runtime looks up keep default visibility.
    EXPECT_FALSE(contains(files[3].content, "visibility"));
}

TEST(CppGuestGenerator, ContractsHeader) {
    Ir ir;
    ir.plugin_contracts.push_back(plugin_contract(
        "math.calc", {1, 0, 0},
        {fn("add", {{"a", prim(Primitive::I32)}, {"b", prim(Primitive::I32)}}, prim(Primitive::I32)),
         fn("centre", {{"shape", named("Shape")}, {"k", named("Kind")}}, named("Point"))}));
    // Expected text shows the rules: only the destructor is hidden. Primitives pass by value,
    // while named types pass by const reference qualified with `quillmar_generated`. A named
    // result is returned by value. The id is `guest_contract_id` printed as 16 zero-padded hex
    // digits.
    EXPECT_EQ(write_cpp_guest_contracts_header(ir),
              std::string(cpp_bundle_header) +
                  "#include \"types.hpp\"\n"
                  "#include <cstdint>\n\n"
                  "namespace quillmar_plugin {\n\n"
                  "struct RuntimeError { uint32_t code; };\n\n" +
                  fmt::format("/// Abstract plugin base for contract `math.calc` (id=0x{:016x})\n", guest_contract_id("math.calc", 1)) +
                  "class MathCalcGuestContract {\n"
                  "public:\n"
                  "    [[gnu::visibility(\"hidden\")]] virtual ~MathCalcGuestContract() = default;\n"
                  "    virtual int32_t add(int32_t a, int32_t b) = 0;\n"
                  "    virtual quillmar_generated::Point centre(const quillmar_generated::Shape& shape, const quillmar_generated::Kind& k) = 0;\n"
                  "};\n\n"
                  "}  // namespace quillmar_plugin\n");
}

TEST(CppGuestGenerator, UnitsWithoutBundleAreOnePerContract) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    // Without a bundle, each contract forms its own unit, named from the contract name:
    // `math.calc` becomes `MATH_CALC`, `math_calc` and `MathCalcGuestContract`.
    const std::string text = write_cpp_guest_interfaces_header(ir);
    EXPECT_TRUE(contains(text, fmt::format("namespace quillmar_plugin {{\n\nconstexpr uint64_t MATH_CALC_CONTRACT_ID = 0x{:016x}ULL;\n\n",
                                           guest_contract_id("math.calc", 1))));
    EXPECT_TRUE(contains(text, "MathCalcGuestContract* quillmar_create_math_calc(const HostApi* host);\n\n"));
    EXPECT_TRUE(contains(text, "struct MathCalcInstanceState {\n"));
    // Every definition is inline, so several translation units may include the header.
    EXPECT_TRUE(contains(text, "[[gnu::visibility(\"hidden\")]] inline void MATH_CALC_create_instance(VmLoaderData loader_data, const HostApi* host, const void* args, "
                               "GuestContractInstance* out_instance) noexcept {\n"));
    EXPECT_TRUE(contains(text, "        auto* state = new MathCalcInstanceState{host, impl};\n"
                               "        *out_instance = GuestContractInstance{state, MATH_CALC_CONTRACT_ID};\n"));
    // The function table lists one ABI wrapper per contract function, in order. `NativeDispatch`
    // carries that count, 2U, with the table. The version is written as three unsigned literals.
    EXPECT_TRUE(contains(text,
                         "[[gnu::visibility(\"hidden\")]] inline void* const MATH_CALC_FNS[] = {\n"
                         "    reinterpret_cast<void*>(math_calc_add_abi),\n"
                         "    reinterpret_cast<void*>(math_calc_name_abi),\n"
                         "};\n\n"
                         "[[gnu::visibility(\"hidden\")]] inline GuestContractInterface MATH_CALC_INTERFACE = {\n"
                         "    MATH_CALC_CONTRACT_ID,\n"
                         "    Version{ 1U, 0U, 0U },  // contract_version\n"
                         "    DispatchType::Native,\n"
                         "    MATH_CALC_create_instance,\n"
                         "    MATH_CALC_destroy_instance,\n"
                         "    DispatchMechanisms{ .native = NativeDispatch{ 2U, MATH_CALC_FNS } }\n"
                         "};\n\n"));
    // No `// Plugin:` banner appears without a bundle, and nothing is declared `static`, which
    // would give each translation unit its own copy.
    EXPECT_FALSE(contains(text, "// Plugin:"));
    EXPECT_FALSE(contains(text, "static void"));
    EXPECT_FALSE(contains(text, "static GuestContractInterface"));

    const std::string init = write_cpp_guest_init_header(ir);
    // Unbundled registration uses the contract name itself as the plugin name, with lengths 9 and
    // 13. The full `@1.0` form serves as the contract name. A failed registration returns its
    // error right away. Otherwise the function ends with an Ok error and an empty view.
    EXPECT_TRUE(contains(init,
                         "    // Register contract: math.calc\n"
                         "    PluginDescriptor desc_MATH_CALC = {\n"
                         "        { (const uint8_t*)\"math.calc\", 9U },  // name (StringView)\n"
                         "        { (const uint8_t*)\"math.calc@1.0\", 13U },  // contract_name (StringView)\n"
                         "        { 1U, 0U, 0U }  // version (Version)\n"
                         "    };\n"
                         "    AbiError err_MATH_CALC{};\n"
                         "    host->register_guest_contract(host, &desc_MATH_CALC, &quillmar_plugin::MATH_CALC_INTERFACE, &err_MATH_CALC);\n"
                         "    if (err_MATH_CALC.code != static_cast<uint32_t>(AbiErrorCode::Ok)) return err_MATH_CALC;\n\n"
                         "    return AbiError{static_cast<uint32_t>(AbiErrorCode::Ok), StringView{nullptr, 0}};\n"
                         "}\n\n"));
}

TEST(CppGuestGenerator, InitEntryPoints) {
    // `rfind(prefix, 0) == 0` checks that the header starts with the prefix. The 31 passed with
    // the message is the byte length of "null parameter in quillmar_init". A null `host` or `ctx`
    // returns a Generic error before any registration.
    const std::string init = write_cpp_guest_init_header(Ir{});
    EXPECT_EQ(init.rfind(std::string(cpp_bundle_header) +
                             "#include \"interfaces.hpp\"\n"
                             "#include \"quillmar/abi.hpp\"\n"
                             "#include \"quillmar/guest.hpp\"\n\n"
                             "extern \"C\" uint32_t quillmar_abi_version() { return 1U; }\n\n"
                             "extern \"C\" AbiError quillmar_init(const HostApi* host, const BundleInitContext* ctx) {\n"
                             "    if (!host || !ctx) {\n"
                             "        static constexpr const char* err_msg = \"null parameter in quillmar_init\";\n"
                             "        return AbiError{static_cast<uint32_t>(AbiErrorCode::Generic), "
                             "StringView{reinterpret_cast<const uint8_t*>(err_msg), 31}};\n"
                             "    }\n\n",
                         0),
              0U);
}

TEST(CppGuestGenerator, BundleUnitsAndRegistrationsFollowPlugins) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    // Of three bundle entries, only `calc.plugin` names a contract with an exact major.minor
    // match. `Empty.One` lists no contracts at all. So `count_of` must find exactly one plugin
    // banner.
    ir.bundle = bundle({IrPlugin{"calc.plugin", {"math.calc@1.0"}, {}},
                        IrPlugin{"loose", {"math.calc@1"}, {}},  // no minor: matches no contract
                        IrPlugin{"Empty.One", {}, {}}});
    const std::string text = write_cpp_guest_interfaces_header(ir);
    EXPECT_TRUE(contains(text, "// Plugin: calc.plugin\nconstexpr uint64_t CALC_PLUGIN_CONTRACT_ID = "));
    EXPECT_TRUE(contains(text, "MathCalcGuestContract* quillmar_create_calc_plugin(const HostApi* host);\n"));
    EXPECT_TRUE(contains(text, "struct CalcPluginInstanceState {\n"));
    EXPECT_TRUE(contains(text, "inline void calc_plugin_add_abi("));
    EXPECT_EQ(count_of(text, "// Plugin:"), 1U);

    // Only matched entries register, each with the contract it matched.
    const std::string init = write_cpp_guest_init_header(ir);
    EXPECT_TRUE(contains(init,
                         "    // Register plugin: calc.plugin\n"
                         "    PluginDescriptor desc_CALC_PLUGIN = {\n"
                         "        { (const uint8_t*)\"calc.plugin\", 11U },  // name (StringView)\n"
                         "        { (const uint8_t*)\"math.calc@1\", 11U },  // contract_name (StringView)\n"
                         "        { 1U, 0U, 0U }  // version (Version)\n"
                         "    };\n"));
    EXPECT_EQ(count_of(init, "register_guest_contract("), 1U);
    // Unmatched entries leave no trace in init, not even their converted name `EMPTY_ONE`.
    EXPECT_FALSE(contains(init, "loose"));
    EXPECT_FALSE(contains(init, "EMPTY_ONE"));
}

TEST(CppGuestGenerator, RegistrationFromTheMatchedEntry) {
    // The first entry matches nothing; the second one's contract registers
    // under its own interface, with its own version.
    Ir ir;
    // The contract version 2.7.9 registers as `{ 2U, 7U, 0U }`. The patch is written as zero and
    // the contract name as `math.calc@2`, 11 bytes.
    ir.plugin_contracts.push_back(plugin_contract("math.calc", {2, 7, 9}, {fn("add", {})}));
    ir.bundle = bundle({IrPlugin{"p", {"other@9.9", "math.calc@2.7", "math.calc@2.7"}, {}}});
    const std::string init = write_cpp_guest_init_header(ir);
    EXPECT_TRUE(contains(init, "\"math.calc@2\", 11U },  // contract_name (StringView)\n        { 2U, 7U, 0U }"));
    EXPECT_EQ(count_of(init, "register_guest_contract("), 1U);  // a repeated entry adds nothing
    // The interface is named from the plugin `p`, not from the contract.
    EXPECT_TRUE(contains(init, "&quillmar_plugin::P_INTERFACE"));
}

TEST(CppGuestGenerator, SecondContractOfOnePluginGetsDistinctNamesAndItsOwnRegistration) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    ir.plugin_contracts.push_back(plugin_contract("text.stats", {2, 1, 0}, {fn("count", {})}));
    // The plugin lists `text.stats` first, so that contract's unit takes the plain plugin stems.
    ir.bundle = bundle({IrPlugin{"multi", {"text.stats@2.1", "math.calc@1.0"}, {}}});
    const std::vector<CppGuestUnit> units = cpp_guest_units(ir);
    ASSERT_EQ(units.size(), 2U);
    EXPECT_EQ(units[0].a, "MULTI");
    EXPECT_EQ(units[0].b, "multi");
    EXPECT_EQ(units[0].c, "TextStatsGuestContract");
    EXPECT_EQ(units[0].d, "MultiInstanceState");
    // A later contract of the same plugin appends its converted contract name to each stem:
    // `MULTI` plus `MATH_CALC`.
    EXPECT_EQ(units[1].a, "MULTI_MATH_CALC");
    EXPECT_EQ(units[1].b, "multi_math_calc");
    EXPECT_EQ(units[1].c, "MathCalcGuestContract");
    EXPECT_EQ(units[1].d, "MultiMathCalcInstanceState");
    const std::string init = write_cpp_guest_init_header(ir);
    EXPECT_EQ(count_of(init, "register_guest_contract("), 2U);
    EXPECT_TRUE(contains(init, "&quillmar_plugin::MULTI_INTERFACE"));
    // Both registrations keep the bundle name `multi` (5 bytes) as their plugin name. The second
    // one uses its own descriptor and its own contract name.
    EXPECT_TRUE(contains(init, "    PluginDescriptor desc_MULTI_MATH_CALC = {\n"
                               "        { (const uint8_t*)\"multi\", 5U },  // name (StringView)\n"
                               "        { (const uint8_t*)\"math.calc@1\", 11U },  // contract_name (StringView)\n"));
}

TEST(CppGuestGenerator, HostilePluginNames) {
    // Free text becomes identifiers, string literals and comments that hold;
    // names that meet after that get numbered stems.
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    // The name mixes a quote, a backslash, a newline, a comment closer, and two non-ASCII code
    // points, U+00A0 and U+2028.
    const std::string hostile = "a\"b\\c\n// */d\u00a0\u2028";
    ir.bundle = bundle({IrPlugin{hostile, {"math.calc@1.0"}, {}}, IrPlugin{"my-calc", {"math.calc@1.0"}, {}},
                        IrPlugin{"my.calc", {"math.calc@1.0"}, {}}, IrPlugin{"9lives", {"math.calc@1.0"}, {}}});
    const std::vector<CppGuestUnit> units = cpp_guest_units(ir);
    ASSERT_EQ(units.size(), 4U);
    // Each character that cannot appear in an identifier becomes one underscore. This applies per
    // code point, not per byte. The six characters between `c` and `d` give six underscores, and
    // the two trailing code points give two.
    EXPECT_EQ(units[0].b, "a_b_c______d__");
    EXPECT_EQ(units[1].a, "MY_CALC");
    // `my.calc` converts to the same `MY_CALC` as `my-calc`, so the second one seen is numbered
    // `_2` in every stem.
    EXPECT_EQ(units[2].a, "MY_CALC_2");
    EXPECT_EQ(units[2].b, "my_calc_2");
    EXPECT_EQ(units[2].d, "MyCalc2InstanceState");
    // A name starting with a digit is prefixed with an underscore. The prefix sits before the
    // capitalised stem, giving `_9lives` rather than `_9Lives`.
    EXPECT_EQ(units[3].a, "_9LIVES");
    EXPECT_EQ(units[3].d, "_9livesInstanceState");

    const std::string init = write_cpp_guest_init_header(ir);
    EXPECT_TRUE(contains(init, "    // Register plugin: a\"b\\\\c\\n// *\\/d\\u00a0\\u2028\n"));
    // In the string literal, the quote and backslash are escaped and the newline becomes `\n`.
    // Non-ASCII characters are emitted as octal UTF-8 bytes: two for U+00A0 and three for U+2028.
    // That makes 17 bytes in total.
    EXPECT_TRUE(contains(init, "{ (const uint8_t*)\"a\\\"b\\\\c\\n// */d\\302\\240\\342\\200\\250\", 17U },"));
    EXPECT_TRUE(contains(write_cpp_guest_interfaces_header(ir), "// Plugin: a\"b\\\\c\\n// *\\/d\\u00a0\\u2028\n"));
}

TEST(CppGuestGenerator, AbiWrapperShapes) {
    // A function with no arguments and no result gets no null checks. Both pointers are only cast
    // to void.
    const std::string none = write_cpp_guest_abi_wrapper("calc", "CalcInstanceState", fn("tick", {}));
    EXPECT_FALSE(contains(none, "if (args == nullptr)"));
    EXPECT_FALSE(contains(none, "if (out == nullptr)"));
    EXPECT_TRUE(contains(none, "        // SAFETY: args is null for this function per ABI contract; no dereference needed.\n"
                               "        (void)args;\n"
                               "        state->impl->tick();\n"
                               "        // SAFETY: out pointer is not dereferenced for void return per ABI contract.\n"
                               "        (void)out;\n"));

    IrFunction centre = fn("centre", {{"shape", named("Shape")}}, named("Point"));
    // The `function_id` printed in the wrapper's leading comment comes from `index`, here 4.
    centre.index = 4;
    // One named argument is read in place through a const pointer cast, with no packing struct.
    // Both `args` and `out` are null-checked because both are used.
    const std::string one = write_cpp_guest_abi_wrapper("calc", "CalcInstanceState", centre);
    EXPECT_TRUE(one.starts_with("// ABI wrapper for centre (function_id = 4)\n"
                                "[[gnu::visibility(\"hidden\")]] inline void calc_centre_abi(GuestContractInstance instance, const void* args, void* out, AbiError* out_err) noexcept {\n"
                                "    if (instance.data == nullptr) {\n"
                                "        static constexpr const char* null_inst_msg = \"instance is null\";\n"));
    EXPECT_TRUE(contains(one, "    const auto* state = static_cast<const CalcInstanceState*>(instance.data);\n"));
    EXPECT_TRUE(contains(one, "        if (args == nullptr) {\n"));
    EXPECT_TRUE(contains(one, "        if (out == nullptr) {\n"));
    EXPECT_TRUE(contains(one, "        auto result = state->impl->centre(*static_cast<const quillmar_generated::Shape*>(args));\n"));
    EXPECT_TRUE(contains(one, "        *static_cast<quillmar_generated::Point*>(out) = result;\n"));
    // The wrapper ends with a catch-all that reports Panic. The 15 is the byte length of "plugin
    // panicked".
    EXPECT_TRUE(one.ends_with("        static constexpr const char* panic_msg = \"plugin panicked\";\n"
                              "        *out_err = AbiError{static_cast<uint32_t>(AbiErrorCode::Panic), "
                              "StringView{reinterpret_cast<const uint8_t*>(panic_msg), 15}};\n"
                              "        return;\n"
                              "    }\n"
                              "}\n\n"));

    // A `Ptr` argument is read as `void* const` from the args buffer.
    const std::string ptr = write_cpp_guest_abi_wrapper("calc", "S", fn("user", {{"p", special(SpecialType::Ptr)}}));
    EXPECT_TRUE(contains(ptr, "        state->impl->user(*static_cast<void* const*>(args));\n"));

    // Several arguments are packed into a local struct. The struct name is the function name with
    // only its first letter capitalised: `Add_allArgs`.
    const std::string three = write_cpp_guest_abi_wrapper(
        "calc", "S",
        fn("add_all", {{"a", prim(Primitive::I64)}, {"b", prim(Primitive::I64)}, {"c", special(SpecialType::StringView)}},
           prim(Primitive::I64)));
    // A view (or a bool) among the arguments is checked before the call.
    EXPECT_TRUE(contains(three, "        struct Add_allArgs { int64_t a; int64_t b; StringView c; };\n"
                                "        const Add_allArgs* packed = static_cast<const Add_allArgs*>(args);\n"
                                "        // The other side wrote the arguments: a bool that is not 0 or 1, or a view\n"
                                "        // with a null pointer and a length, is refused before anything reads it.\n"
                                "        if (const quillmar_generated::quillmar_invalid_value quillmar_bad = "
                                "quillmar_generated::quillmar_find_invalid(&packed->c); quillmar_bad.code != 0U) {\n"
                                "            *out_err = quillmar_generated::quillmar_refusal(\"add_all: argument c\", quillmar_bad);\n"
                                "            return;\n"
                                "        }\n"
                                "        auto result = state->impl->add_all(packed->a, packed->b, packed->c);\n"));
    // Only the view argument `c` is checked. The `Ptr` wrapper gets no check at all.
    EXPECT_FALSE(contains(ptr, "quillmar_find_invalid"));
}

// What an implementation returns goes out only when it holds no view over
// nothing: a result that is or holds a view at any depth is checked between
// the call and the write; a bool the implementation returns is a C++ bool.
TEST(CppGuestGenerator, AbiWrapperChecksAResultHoldingAView) {
    // `Panel` holds a view only through `Toggle`, which holds a `Buffer`. `Flags` and `Point` hold
    // no view. This lets the cases below cover both direct and nested views.
    const std::vector<IrTypeDef> types{
        IrTypeDef{"Panel", {{"id", prim(Primitive::U32)}, {"toggle", named("Toggle")}}},
        IrTypeDef{"Toggle", {{"on", prim(Primitive::Bool)}, {"note", special(SpecialType::Buffer)}}},
        IrTypeDef{"Flags", {{"on", prim(Primitive::Bool)}}},
        IrTypeDef{"Point", {{"x", prim(Primitive::F32)}}},
    };
    // The value-check helper built from these type definitions is passed to the writer. Through
    // it, named results are judged by their fields.
    const CppValueChecks checks(types);
    const std::string check = "        // The result goes to the other side, which reads the bytes a view names: a\n"
                              "        // view with a null pointer and a length is refused, and nothing is written.\n"
                              "        if (const quillmar_generated::quillmar_invalid_value quillmar_bad = "
                              "quillmar_generated::quillmar_find_invalid(&result); quillmar_bad.code != 0U) {\n"
                              "            *out_err = quillmar_generated::quillmar_refusal(\"f: result\", quillmar_bad);\n"
                              "            return;\n"
                              "        }\n";
    struct Case {
        TypeRef ret;
        bool checked;
    };
    for (const Case& c : {Case{special(SpecialType::StringView), true}, Case{special(SpecialType::Buffer), true},
                          Case{named("Panel"), true}, Case{named("Toggle"), true}, Case{named("Flags"), false},
                          Case{named("Point"), false}, Case{prim(Primitive::Bool), false},
                          Case{special(SpecialType::Ptr), false}}) {
        // Here `f` is passed separately as the function's label. It is the name that appears in
        // the refusal text "f: result".
        const std::string text = write_cpp_guest_abi_wrapper("calc", "S", fn("f", {}, c.ret), "f", &checks);
        const std::string write = fmt::format("        *static_cast<{}*>(out) = result;\n", cpp_abi_type(c.ret));
        // When a check is expected, it must come directly after the call and directly before the
        // commented write to `out`. The write itself is present in every case.
        EXPECT_EQ(contains(text, "        auto result = state->impl->f();\n" + check), c.checked) << cpp_abi_type(c.ret);
        EXPECT_EQ(contains(text, check + "        // SAFETY: out is a valid void*"), c.checked) << cpp_abi_type(c.ret);
        EXPECT_TRUE(contains(text, write));
        if (!c.checked) {
            // An unchecked result never has its address taken.
            EXPECT_FALSE(contains(text, "(&result)")) << cpp_abi_type(c.ret);
        }
    }
}

}  // namespace
}  // namespace quill
