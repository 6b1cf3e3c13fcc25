/*
 * Checks parse_api and parse_api_file from TOML text to the model, mostly through the exact error
 * message each bad input gives. Cases cover name and type resolution, with suggestions and
 * line:column locations. They also cover reserved words, version limits, enum value expressions,
 * identifier clashes between contracts, records that hold themselves, and the size bound on
 * records used by functions. Several inputs hold more than one fault, so the checks also pin the
 * order in which the reader reports them. The remaining tests cover the built model, the
 * deprecation warning on stderr, file-read failures and speed on large inputs.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "error/codegen_error.hpp"
#include "ir/ids.hpp"
#include "parser/api_reader.hpp"
#include "parser/readers.hpp"

namespace quill {
namespace {

// Reduces a parse to one string, "ok" or the displayed error, so success and every failure can be
// compared the same way.
std::string api_error(const std::string& text) {
    auto ir = parse_api(text, "api.toml");
    if (ir) return "ok";
    return display_codegen_error(ir.error());
}

// One input, its label for failure output and its expected result string.
struct Case {
    std::string name;
    std::string text;
    std::string expected;
};

void run_cases(const std::vector<Case>& cases) {
    // The label and the full input are printed with any mismatch, so a failing case can be found
    // among many.
    for (const auto& c : cases) EXPECT_EQ(api_error(c.text), c.expected) << c.name << "\n" << c.text;
}

// Fragments that open a record or a plug-in contract; appending table arrays after them places
// fields and functions inside that item.
const std::string kPoint = "[[types]]\nname = \"Point\"\n";
const std::string kCalc = "[[plugin_contract]]\nname = \"math.calc\"\nversion = \"1.0.0\"\n";

TEST(SchemaApiReader, Errors) {
    run_cases({
        {"clash", "[[types]]\nname = \"Color\"\n[[enum]]\nname = \"Color\"\nrepr = \"u8\"\n",
         "name `Color` is used by both a [[type]] and an [[enum]]: names must be unique across both"},
        {"unknown field type", kPoint + "[[types.fields]]\nname = \"x\"\ntype = \"u33\"\n",
         "api.toml:5:8 \u2014 unknown type `u33` in contract `Point` \u2014 did you mean `u32`?"},
        {"unknown type without suggestion", kPoint + "[[types.fields]]\nname = \"x\"\ntype = \"Quaternion\"\n",
         "api.toml:5:8 \u2014 unknown type `Quaternion` in contract `Point`"},
        {"declared names are suggested", kPoint + "[[types.fields]]\nname = \"x\"\ntype = \"Pint\"\n",
         "api.toml:5:8 \u2014 unknown type `Pint` in contract `Point` \u2014 did you mean `Point`?"},
        {"repr with suggestion", "[[enum]]\nname = \"E\"\nrepr = \"U8\"\n",
         "invalid repr `U8` for enum `E`: must be u8 | u16 | u32 | u64 \u2014 did you mean `u8`?"},
        {"repr without suggestion", "[[enum]]\nname = \"E\"\nrepr = \"uint8\"\n",
         "invalid repr `uint8` for enum `E`: must be u8 | u16 | u32 | u64"},
        {"duplicate plug-in contract", kCalc + kCalc,
         "duplicate contract name `math.calc`: contract names must be unique across both [[plugin_contract]] and "
         "[[host_contract]]"},
        {"version overflow is located", "[[plugin_contract]]\nname = \"math.calc\"\nversion = \"1.70000\"\n",
         "api.toml:3:11 \u2014 version overflow: minor=70000 exceeds maximum 65535 in version `1.70000`"},
        {"bad version component has no location", "[[plugin_contract]]\nname = \"math.calc\"\nversion = \"1.x\"\n",
         "IR validation failed: invalid version component `x` in `1.x`"},
        {"empty return is an unknown type",
         kCalc + "[[plugin_contract.functions]]\nname = \"f\"\nreturn = \"\"\n",
         "api.toml:6:10 \u2014 unknown type `` in contract `math.calc` \u2014 did you mean `u8`?"},
        {"param type context is the contract",
         kCalc + "[[plugin_contract.functions]]\nname = \"f\"\nparams = [{ name = \"a\", type = \"strng\" }]\n",
         "api.toml:6:32 \u2014 unknown type `strng` in contract `math.calc`"},
        {"host prefix", "[[host_contract]]\nname = \"logger\"\nversion = \"1\"\n",
         "host contract name `logger` must start with \"host.\" prefix (e.g., \"host.logger\")"},
        {"host named like a plug-in contract",
         "[[plugin_contract]]\nname = \"host.log\"\nversion = \"1\"\n[[host_contract]]\nname = \"host.log\"\nversion = "
         "\"1\"\n",
         "duplicate contract name `host.log`: contract names must be unique across both [[plugin_contract]] and "
         "[[host_contract]]"},
        {"duplicate host contract",
         "[[host_contract]]\nname = \"host.log\"\nversion = \"1\"\n[[host_contract]]\nname = \"host.log\"\nversion = "
         "\"2\"\n",
         "duplicate contract name `host.log`: contract names must be unique across both [[plugin_contract]] and "
         "[[host_contract]]"},
        {"decoding failure", "[[types]]\nfields = []\n", "api.toml:1:1 \u2014 TOML parse error: missing field `name`"},
        {"invalid name", "[[types]]\nname = \"1Point\"\n",
         "invalid type name `1Point` in `1Point`: names must match [A-Za-z_][A-Za-z0-9_]* (a valid identifier)"},
        {"reserved field name", kPoint + "[[types.fields]]\nname = \"type\"\ntype = \"u8\"\n",
         "field name `type` in `Point` is a reserved keyword in: Rust \u2014 it would produce uncompilable generated "
         "code; rename it"},
        {"reserved contract piece", "[[plugin_contract]]\nname = \"math.match\"\nversion = \"1\"\n",
         "contract name `match` in `math.match` is a reserved keyword in: Rust \u2014 it would produce uncompilable "
         "generated code; rename it"},
        {"duplicate function",
         kCalc + "[[plugin_contract.functions]]\nname = \"add\"\n[[plugin_contract.functions]]\nname = \"add\"\n",
         "duplicate function name `add` in contract `math.calc`"},
        {"forward variant reference",
         "[[enum]]\nname = \"E\"\nrepr = \"u8\"\nvariants = [{ name = \"X\", value = \"A\" }]\n",
         "forward reference to variant `A` in value expression for `X` in enum `E`: variant references must be "
         "backward-only"},
        {"chained variant reference",
         "[[enum]]\nname = \"E\"\nrepr = \"u8\"\nvariants = [{ name = \"A\", value = \"1\" }, { name = \"B\", value = "
         "\"A\" }, { name = \"C\", value = \"B\" }]\n",
         "chained variant reference: `C` references `B` which itself references another variant in enum `E`: only "
         "one level of variant reference is allowed"},
    });
}

// Inputs that name every item validly but that no target language can
// write: each is refused with an error naming the item.
TEST(SchemaApiReader, RejectsWhatNoTargetCanWrite) {
    // Reusable fragments: fn opens a function in the last plug-in contract, and host and plug open
    // a contract whose name is appended. clash and clash_tail are the two halves of the message
    // for contracts whose generated identifiers collide.
    const std::string fn = "[[plugin_contract.functions]]\nname = \"f\"\n";
    const std::string host = "[[host_contract]]\nversion = \"1\"\nname = ";
    const std::string plug = "[[plugin_contract]]\nversion = \"1\"\nname = ";
    const std::string clash = "IR validation failed: contract names `";
    const std::string clash_tail = "` give the same identifiers in generated code: rename one of them";
    run_cases({
        {"Void field", kPoint + "[[types.fields]]\nname = \"x\"\ntype = \"Void\"\n",
         "IR validation failed: type `Void` of field `x` in `Point` is allowed only as a return type"},
        {"void parameter", kCalc + fn + "params = [{ name = \"a\", type = \"void\" }]\n",
         "IR validation failed: type `void` of parameter `a` of function `f` in `math.calc` is allowed only as a "
         "return type"},
        {"Void host parameter", "[[host_contract]]\nname = \"host.log\"\nversion = \"1\"\n"
                                "[[host_contract.functions]]\nname = \"f\"\nparams = [{ name = \"a\", type = \"Void\" }]\n",
         "IR validation failed: type `Void` of parameter `a` of function `f` in `host.log` is allowed only as a "
         "return type"},
        {"Void return stays valid", kCalc + fn + "return = \"Void\"\n", "ok"},
        {"duplicate field",
         kPoint + "[[types.fields]]\nname = \"x\"\ntype = \"u8\"\n[[types.fields]]\nname = \"x\"\ntype = \"u16\"\n",
         "IR validation failed: duplicate field name `x` in type `Point`"},
        {"fields differing in case", kPoint + "fields = [[\"x\", \"u8\"], [\"X\", \"u8\"]]\n", "ok"},
        {"duplicate parameter", kCalc + fn + "params = [[\"a\", \"u8\"], [\"a\", \"u8\"]]\n",
         "IR validation failed: duplicate parameter name `a` in function `f` of `math.calc`"},
        {"duplicate type", kPoint + kPoint, "IR validation failed: duplicate type name `Point`"},
        {"duplicate enum", "[[enum]]\nname = \"E\"\nrepr = \"u8\"\n[[enum]]\nname = \"E\"\nrepr = \"u16\"\n",
         "IR validation failed: duplicate enum name `E`"},
        {"duplicate variant",
         "[[enum]]\nname = \"E\"\nrepr = \"u8\"\nvariants = [[\"A\", \"1\"], [\"B\", \"2\"], [\"A\", \"3\"]]\n",
         "IR validation failed: duplicate enum variant name `A` in enum `E`"},
        {"malformed value", "[[enum]]\nname = \"E\"\nrepr = \"u8\"\nvariants = [[\"A\", \"0x\"]]\n",
         "invalid token in value expression `0x` for variant `A` in enum `E`"},
        {"value beyond the repr", "[[enum]]\nname = \"E\"\nrepr = \"u16\"\nvariants = [[\"A\", \"1 << 16\"]]\n",
         "IR validation failed: value expression `1 << 16` for variant `A` in enum `E` does not fit its repr u16"},
        {"plug-in contracts a.b and a_b", plug + "\"a.b\"\n" + plug + "\"a_b\"\n", clash + "a.b` and `a_b" + clash_tail},
        {"plug-in contracts in other case", plug + "\"math.calc\"\n" + plug + "\"Math.Calc\"\n",
         clash + "math.calc` and `Math.Calc" + clash_tail},
        {"host contracts host.a_b and host.a.b", host + "\"host.a_b\"\n" + host + "\"host.a.b\"\n",
         clash + "host.a_b` and `host.a.b" + clash_tail},
        // The host type name of host.hosting is Hosting, as is that of host.ing.
        {"host contracts meeting in the type name", host + "\"host.hosting\"\n" + host + "\"host.ing\"\n",
         clash + "host.hosting` and `host.ing" + clash_tail},
        {"plug-in and host contract", plug + "\"hostx\"\n" + host + "\"host.x\"\n", clash + "hostx` and `host.x" + clash_tail},
        {"distinct contracts", plug + "\"a.b\"\n" + plug + "\"a.c\"\n" + host + "\"host.a.b\"\n", "ok"},
        {"record holding itself", kPoint + "fields = [[\"next\", \"Point\"]]\n",
         "IR validation failed: record type `Point` holds itself by value (Point.next -> Point): a record cannot "
         "contain itself"},
        {"records holding each other",
         "[[types]]\nname = \"A\"\nfields = [[\"x\", \"u8\"], [\"b\", \"B\"]]\n[[types]]\nname = \"B\"\nfields = [[\"a\", \"A\"]]\n",
         "IR validation failed: record type `A` holds itself by value (A.b -> B.a -> A): a record cannot contain "
         "itself"},
        {"records holding later records and enums",
         "[[types]]\nname = \"A\"\nfields = [[\"b\", \"B\"], [\"c\", \"B\"], [\"e\", \"E\"]]\n[[types]]\nname = \"B\"\n"
         "fields = [[\"e\", \"E\"]]\n[[enum]]\nname = \"E\"\nrepr = \"u8\"\n",
         "ok"},
        {"new reserved words", kPoint + "fields = [[\"package\", \"u8\"]]\n",
         "field name `package` in `Point` is a reserved keyword in: JavaScript \u2014 it would produce uncompilable "
         "generated code; rename it"},
    });
}

// A chain of records T0..T{depth-1}, each holding `width` of the next; the
// last holds `width` u8 values, so T0 holds width^depth values inline.
std::string record_chain(int depth, int width) {
    // Builds the TOML for the chain. Each T<i> lists width fields of type T<i+1>, and the last
    // lists u8 fields. Example: depth 2, width 2 gives T0 with two T1 fields and T1 with two u8
    // fields, so T0 holds four values.
    std::string out;
    for (int i = 0; i < depth; ++i) {
        const std::string inner = i + 1 < depth ? "T" + std::to_string(i + 1) : "u8";
        out += "[[types]]\nname = \"T" + std::to_string(i) + "\"\nfields = [";
        // The first field has no leading comma, so the inline array stays valid TOML.
        for (int j = 0; j < width; ++j) out += (j ? ", [\"f" : "[\"f") + std::to_string(j) + "\", \"" + inner + "\"]";
        out += "]\n";
    }
    return out;
}

TEST(SchemaApiReader, RecordsTooLargeToLayOutInline) {
    // A plug-in function taking T0 by value, which puts T0 under the size check.
    const std::string takes = kCalc + "[[plugin_contract.functions]]\nname = \"f\"\nparams = [[\"x\", \"T0\"]]\n";
    // A host function returning T1; T1 is one level shallower than T0.
    const std::string gives =
        "[[host_contract]]\nname = \"host.h\"\nversion = \"1\"\n[[host_contract.functions]]\nname = \"g\"\n"
        "return = \"T1\"\n";
    const std::string too_large =
        "IR validation failed: record type `T0` of function `f` in contract `math.calc` holds more than 100000 values "
        "with its nested records laid out inline";
    run_cases({
        {"exactly the bound", record_chain(5, 10) + takes, "ok"},
        {"one value beyond it", record_chain(5, 10) + "[[types]]\nname = \"Z\"\nfields = [[\"t\", \"T0\"], "
                                                      "[\"x\", \"u8\"]]\n" +
                                    kCalc + "[[plugin_contract.functions]]\nname = \"f\"\nreturn = \"Z\"\n",
         "IR validation failed: record type `Z` of function `f` in contract `math.calc` holds more than 100000 "
         "values with its nested records laid out inline"},
        {"far beyond it, as a parameter", record_chain(60, 2) + takes, too_large},
        {"a host contract result", record_chain(18, 2) + gives,
         "IR validation failed: record type `T1` of function `g` in contract `host.h` holds more than 100000 values "
         "with its nested records laid out inline"},
        {"a large record that no function uses", record_chain(60, 2) + kCalc, "ok"},
    });
}

TEST(SchemaApiReader, FirstFaultInCheckOrderWins) {
    // Each input carries two or more faults, and the expected message shows which check runs
    // first. The type/enum name clash comes before all else, taking the first clash in enum order.
    // Type checks come before enum checks, and enum checks before duplicate contracts.
    run_cases({
        {"clash beats an earlier bad type name",
         "[[types]]\nname = \"1bad\"\n[[types]]\nname = \"Color\"\n[[enum]]\nname = \"Color\"\nrepr = \"bad\"\n",
         "name `Color` is used by both a [[type]] and an [[enum]]: names must be unique across both"},
        {"the first clashing enum in enum order",
         "[[types]]\nname = \"B\"\n[[types]]\nname = \"A\"\n[[enum]]\nname = \"A\"\nrepr = \"u8\"\n[[enum]]\nname = "
         "\"B\"\nrepr = \"u8\"\n",
         "name `A` is used by both a [[type]] and an [[enum]]: names must be unique across both"},
        {"types before enums",
         "[[enum]]\nname = \"E\"\nrepr = \"bad\"\n" + kPoint + "[[types.fields]]\nname = \"x\"\ntype = \"nope\"\n",
         "api.toml:8:8 \u2014 unknown type `nope` in contract `Point`"},
        {"enums before contract duplicates", kCalc + kCalc + "[[enum]]\nname = \"E\"\nrepr = \"bad\"\n",
         "invalid repr `bad` for enum `E`: must be u8 | u16 | u32 | u64"},
        {"a bad later variant name wins over an earlier chain",
         "[[enum]]\nname = \"E\"\nrepr = \"u8\"\nvariants = [{ name = \"A\", value = \"1\" }, { name = \"B\", value = "
         "\"A\" }, { name = \"C\", value = \"B\" }, { name = \"fn\", value = \"2\" }]\n",
         "enum variant name `fn` in `E` is a reserved keyword in: Rust \u2014 it would produce uncompilable generated "
         "code; rename it"},
        {"contract duplicates before any contract's names",
         kCalc + "[[plugin_contract.functions]]\nname = \"1bad\"\n" + kCalc,
         "duplicate contract name `math.calc`: contract names must be unique across both [[plugin_contract]] and "
         "[[host_contract]]"},
        {"names before the version",
         "[[plugin_contract]]\nname = \"math.calc\"\nversion = \"x\"\n[[plugin_contract.functions]]\nname = \"add\"\n"
         "[[plugin_contract.functions]]\nname = \"add\"\n",
         "duplicate function name `add` in contract `math.calc`"},
        {"the version before types",
         "[[plugin_contract]]\nname = \"math.calc\"\nversion = \"1.99999\"\n[[plugin_contract.functions]]\nname = "
         "\"f\"\nreturn = \"nope\"\n",
         "api.toml:3:11 \u2014 version overflow: minor=99999 exceeds maximum 65535 in version `1.99999`"},
        {"plug-in contracts before host contracts",
         "[[host_contract]]\nname = \"host.a\"\nversion = \"x\"\n[[plugin_contract]]\nname = \"p\"\nversion = \"y\"\n",
         "IR validation failed: invalid version component `y` in `y`"},
        {"a host contract without prefix is examined completely first",
         "[[host_contract]]\nname = \"logger\"\nversion = \"1\"\n[[host_contract]]\nname = \"host.b\"\nversion = "
         "\"z\"\n",
         "IR validation failed: invalid version component `z` in `z`"},
        {"prefix before duplicate host names",
         "[[host_contract]]\nname = \"host.a\"\nversion = \"1\"\n[[host_contract]]\nname = \"host.a\"\nversion = "
         "\"1\"\n[[host_contract]]\nname = \"logger\"\nversion = \"1\"\n",
         "host contract name `logger` must start with \"host.\" prefix (e.g., \"host.logger\")"},
    });
}

TEST(SchemaApiReader, BuildsTheModel) {
    // The record named "u8" is kept, but a field typed "u8" would still be the primitive. Tail is
    // used before it is declared, and enum values are kept as their raw text, spaces included.
    const std::string text =
        "[[types]]\nname = \"Point\"\nfields = [{ name = \"next\", type = \"Tail\" }, { name = \"c\", type = \"Color\" "
        "}, { name = \"p\", type = \"ptr\" }]\n"
        "[[types]]\nname = \"u8\"\n"  // a record named like a built-in never becomes Named
        "[[types]]\nname = \"Tail\"\n"  // declared after its first use
        "[[enum]]\nname = \"Color\"\nrepr = \"u16\"\nbitflag = true\nvariants = [{ name = \"A\", value = \"1\" }, { "
        "name = \"B\", value = \" A | 0x2 \" }]\n"
        "[[plugin_contract]]\nname = \"math.calc\"\nversion = \"1.2.3\"\n"
        "[[plugin_contract.functions]]\nname = \"a\"\nreturn = \"void\"\n"
        "[[plugin_contract.functions]]\nname = \"b\"\nreturn = \"Void\"\nparams = [[\"x\", \"u8\"], [\"y\", \"u8\"]]\n"
        "[[plugin_contract.functions]]\nname = \"c\"\nreturn = \"Ptr\"\n"
        "[[plugin_contract.functions]]\nname = \"d\"\nreturn = \"u8\"\n"
        "[[host_contract]]\nname = \"host.logger\"\nversion = \"1\"\nsingleton = true\n"
        "[[host_contract.functions]]\nname = \"log\"\nparams = [[\"m\", \"StringView\"]]\n";
    auto ir = parse_api(text, "api.toml");
    ASSERT_TRUE(ir.has_value()) << display_codegen_error(ir.error());
    EXPECT_FALSE(ir->bundle.has_value());
    ASSERT_EQ(ir->types.size(), 3u);
    ASSERT_EQ(ir->types[0].fields.size(), 3u);
    // The forward use of Tail resolves to a named type, and the enum Color also becomes a named
    // type.
    EXPECT_EQ(ir->types[0].fields[0].ty, TypeRef::named("Tail"));
    EXPECT_EQ(ir->types[0].fields[1].ty, TypeRef::named("Color"));
    EXPECT_EQ(ir->types[0].fields[2].ty, TypeRef::special(SpecialType::Ptr));
    ASSERT_EQ(ir->enums.size(), 1u);
    EXPECT_EQ(ir->enums[0].repr, EnumRepr::U16);
    EXPECT_TRUE(ir->enums[0].bitflag);
    EXPECT_EQ(ir->enums[0].variants[1].value, " A | 0x2 ");
    const auto& c = ir->plugin_contracts.at(0);
    EXPECT_EQ(c.version, (Version{1, 2, 3}));
    // The id equals guest_contract_id("math.calc", 1) from the ids test: only the major of 1.2.3
    // enters it.
    EXPECT_EQ(c.id, 0x4d975aea980d9b7eULL);
    ASSERT_EQ(c.functions.size(), 4u);
    // Functions are numbered from 0 in declaration order.
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(c.functions[i].index, i);
    // Both spellings of void return, and a missing return, all leave ret empty.
    EXPECT_FALSE(c.functions[0].ret.has_value());
    EXPECT_FALSE(c.functions[1].ret.has_value());
    EXPECT_EQ(c.functions[1].params.size(), 2u);
    EXPECT_EQ(c.functions[2].ret, TypeRef::special(SpecialType::Ptr));
    EXPECT_EQ(c.functions[3].ret, TypeRef::primitive(Primitive::U8));
    const auto& h = ir->host_contracts.at(0);
    // The host id matches host_contract_id("host.logger", 1).
    EXPECT_EQ(h.id, 0xf53eb5f2845853bbULL);
    EXPECT_TRUE(h.singleton);
    EXPECT_EQ(h.functions.at(0).index, 0u);
    EXPECT_EQ(h.functions.at(0).params.at(0).ty, TypeRef::special(SpecialType::StringView));

    // Empty text is valid TOML and gives an empty model.
    auto empty = parse_api("", "api.toml");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->types.empty() && empty->enums.empty() && empty->plugin_contracts.empty() &&
                empty->host_contracts.empty());
}

// Parses with stderr captured and returns what was printed. When error is given, it also receives
// "ok" or the displayed error.
std::string warning_for(const std::string& text, std::string* error = nullptr) {
    testing::internal::CaptureStderr();
    auto ir = parse_api(text, "api.toml");
    std::string err = testing::internal::GetCapturedStderr();
    if (error) *error = ir ? "ok" : display_codegen_error(ir.error());
    return err;
}

TEST(SchemaApiReader, DeprecationWarning) {
    // The warning depends on the raw text, not the decoded tables. "[[contract]]" triggers it even
    // inside a comment, unless "[[plugin_contract]]" also appears anywhere, even in a comment.
    const std::string warning = "warning: [[contract]] is deprecated, use [[plugin_contract]] instead\n";
    std::string error;
    EXPECT_EQ(warning_for("[[contract]]\nname = \"math.calc\"\nversion = \"1\"\n", &error), warning);
    EXPECT_EQ(error, "ok");
    EXPECT_EQ(warning_for("# [[contract]] in a comment\n"), warning);
    EXPECT_EQ(warning_for("[[contract]]\nname = \"a\"\nversion = \"1\"\n# [[plugin_contract]]\n"), "");
    EXPECT_EQ(warning_for("[[plugin_contract]]\nname = \"a\"\nversion = \"1\"\n"), "");
    // Written before decoding, so a broken file still gets it.
    EXPECT_EQ(warning_for("[[contract]]\nname = \n", &error), warning);
    EXPECT_TRUE(error.starts_with("api.toml:2:")) << error;
    EXPECT_NE(error.find(" \u2014 TOML parse error: "), std::string::npos) << error;

    testing::internal::CaptureStderr();
    // Two [[contract]] tables produce the warning only once. Both become plug-in contracts, in
    // file order.
    auto ir = parse_api("[[contract]]\nname = \"a.b\"\nversion = \"1\"\n[[contract]]\nname = \"c\"\nversion = \"2\"\n",
                        "api.toml");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
    ASSERT_TRUE(ir.has_value());
    ASSERT_EQ(ir->plugin_contracts.size(), 2u);
    EXPECT_EQ(ir->plugin_contracts[0].name, "a.b");
    EXPECT_EQ(ir->plugin_contracts[1].name, "c");
}

TEST(SchemaApiReader, ReadFailures) {
    // The process id keeps the directory apart from concurrent runs of this test.
    auto dir = std::filesystem::temp_directory_path() / ("quillmarc-api-reader-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto missing = parse_api_file(dir / "missing.toml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(display_codegen_error(missing.error()),
              "failed to read file `" + (dir / "missing.toml").string() + "`: No such file or directory (os error 2)");

    auto latin1 = dir / "latin1.toml";
    // 0xE9 on its own is not valid UTF-8, so reading fails before any TOML decoding.
    std::ofstream(latin1) << "# caf\xE9\n";
    auto bad = parse_api_file(latin1);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(display_codegen_error(bad.error()),
              "failed to read file `" + latin1.string() + "`: stream did not contain valid UTF-8");

    // Locations name the path as given.
    auto located = dir / "api.toml";
    std::ofstream(located) << "[[types]]\nname = \"P\"\nfields = [[\"x\", \"u33\"]]\n";
    auto unknown = parse_api_file(located);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(display_codegen_error(unknown.error()),
              located.string() + ":3:17 \u2014 unknown type `u33` in contract `P` \u2014 did you mean `u32`?");
    std::filesystem::remove_all(dir);
}

TEST(SchemaApiReader, ManyItemsStayFast) {
    // Thousands of types each holding the next one and many contracts: every
    // lookup is a hash-set lookup and the search for records holding
    // themselves walks the chain without recursion, so this is linear.
    std::string text;
    constexpr int kCount = 20000;
    for (int i = 0; i < kCount; ++i)
        text += "[[types]]\nname = \"T" + std::to_string(i) + "\"\nfields = [[\"next\", \"" +
                (i + 1 < kCount ? "T" + std::to_string(i + 1) : std::string("u8")) + "\"]]\n";
    for (int i = 0; i < kCount; ++i)
        text += "[[plugin_contract]]\nname = \"c" + std::to_string(i) + "\"\nversion = \"1\"\n";
    auto start = std::chrono::steady_clock::now();
    auto ir = parse_api(text, "api.toml");
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(ir.has_value()) << display_codegen_error(ir.error());
    EXPECT_EQ(ir->types.size(), static_cast<std::size_t>(kCount));
    // The duration is cut to whole seconds, so any run shorter than 20 seconds passes.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 20);
}

TEST(SchemaApiReader, ResolveFieldTypeAndVersionAt) {
    const std::string source = "x = \"1.2.70000\"";
    SpannedText version{4, 15, "1.2.70000"};
    auto v = parse_version_at(version, "f.toml", source);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(display_codegen_error(v.error()),
              "f.toml:1:5 \u2014 version overflow: patch=70000 exceeds maximum 65535 in version `1.2.70000`");

    // The name resolves among the declared names to a named type; only an error would need the
    // span and the source text.
    auto t = resolve_field_type(SpannedText{0, 3, "Pt"}, "ctx", {"Point", "Pt"}, "f.toml", "abc");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, TypeRef::named("Pt"));
}

}  // namespace
}  // namespace quill
