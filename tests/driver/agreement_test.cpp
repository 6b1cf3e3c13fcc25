// `validate` promises that `generate` accepts a schema: for every way in which
// `generate` can refuse a schema in some language, `validate` must refuse it
// too, with the same message, and what `validate` accepts every language
// generates. Both commands run on the built binary, for each language.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

using quill::testing::RunResult;
using quill::testing::run_program;
using quill::testing::TempDir;
using quill::testing::write_file;

// Both commands run in each of these languages, so a language missing from this list is one whose
// refusals go unchecked against validate.
const std::vector<std::string> kLanguages = {"rust", "cpp", "csharp", "python", "lua", "js-quickjs"};

// A chain of records, each holding ten of the next: the first holds 10^depth
// values once laid out inline.
std::string record_chain(int depth) {
    // Each record T<i> holds ten fields of T<i+1>, and the last holds ten u8. For depth 2 that
    // gives T0 with f0..f9 of type T1, and T1 with f0..f9 of type u8, so T0 lays out as 100 u8
    // values inline.
    std::string out;
    for (int i = 0; i < depth; ++i) {
        const std::string inner = i + 1 < depth ? "T" + std::to_string(i + 1) : "u8";
        out += "[[types]]\nname = \"T" + std::to_string(i) + "\"\nfields = [";
        for (int j = 0; j < 10; ++j)
            out += (j ? ", " : "") + std::string("{ name = \"f") + std::to_string(j) + "\", type = \"" + inner + "\" }";
        out += "]\n";
    }
    return out;
}

// A plug-in contract with no functions yet; the cases append their function tables to it.
const std::string kContract = "[[plugin_contract]]\nname = \"math.calc\"\nversion = \"1.0\"\n";
// A bundle whose api names api.toml, which the test always writes beside it, and whose one plug-in
// implements the contract above.
const std::string kBundle =
    "[bundle]\nname = \"b\"\nversion = \"1.0.0\"\napi = \"api.toml\"\nloader = \"lua\"\nfile = \"main.lua\"\n\n"
    "[[plugin]]\nname = \"p\"\nimplements = [\"math.calc@1.0\"]\n";

// One schema that is handed to both commands; the file name in `input` decides which flag the test
// passes.
struct Case {
    const char* what;
    std::string api;      // api.toml
    std::string input;    // file name of the input given to both commands
    std::string text;     // its text, when it is not api.toml
    bool accepted;        // what both commands must answer
};

std::vector<Case> cases() {
    // Takes T0 by value, so the depth given to record_chain decides whether the parameter is small
    // enough to lay out.
    const std::string takes_t0 =
        kContract + "[[plugin_contract.functions]]\nname = \"f\"\nparams = [{ name = \"x\", type = \"T0\" }]\n";
    const std::string returns_t0 = kContract + "[[plugin_contract.functions]]\nname = \"f\"\nreturn = \"T0\"\n";
    // The depth-6 chain (10^6 values) is refused as a parameter, as a host result and when reached
    // through a bundle, while the depth-3 chain (1000 values) is accepted, so the bound lies
    // between them. The last case loops T0 and T1 into each other.
    return {
        {"a bundle text under another name: the bundle reader, like generate", kContract, "plugin.toml",
         "[bundle]\nname = \"b\"\nversion = \"1.0.0\"\napi = \"api.toml\"\nloader = \"native\"\nfile = \"x.so\"\n",
         false},
        {"a bundle text under another name that both accept", kContract, "plugin.toml", kBundle, true},
        {"a record parameter too large to lay out inline", record_chain(6) + takes_t0, "api.toml", "", false},
        {"the same record as a host contract result",
         record_chain(6) + "[[host_contract]]\nname = \"host.h\"\nversion = \"1.0\"\n"
                           "[[host_contract.functions]]\nname = \"g\"\nreturn = \"T0\"\n",
         "api.toml", "", false},
        {"the same record reached from a bundle", record_chain(6) + takes_t0, "bundle.toml", kBundle, false},
        {"a nested record result within the bound", record_chain(3) + returns_t0, "bundle.toml", kBundle, true},
        {"a void parameter", kContract + "[[plugin_contract.functions]]\nname = \"f\"\n"
                                         "params = [{ name = \"x\", type = \"Void\" }]\n",
         "api.toml", "", false},
        {"a record result with a void field",
         "[[types]]\nname = \"R\"\nfields = [{ name = \"v\", type = \"void\" }]\n" + returns_t0, "api.toml", "",
         false},
        {"a type that names nothing", kContract + "[[plugin_contract.functions]]\nname = \"f\"\nreturn = \"Nope\"\n",
         "api.toml", "", false},
        {"a record that holds itself",
         "[[types]]\nname = \"T0\"\nfields = [{ name = \"next\", type = \"T1\" }]\n"
         "[[types]]\nname = \"T1\"\nfields = [{ name = \"back\", type = \"T0\" }]\n" + takes_t0,
         "bundle.toml", kBundle, false},
    };
}

TEST(ValidateAgreesWithGenerate, EveryRefusalOfGenerateIsOneOfValidate) {
    for (const Case& c : cases()) {
        TempDir tmp;
        // Written for every case, because both a bundle's api entry and the `--api` cases read
        // this file.
        write_file(tmp / "api.toml", c.api);
        if (!c.text.empty()) write_file(tmp / c.input, c.text);
        const std::string input = (tmp / c.input).string();
        // Only an input named api.toml goes as --api. bundle.toml and plugin.toml both go as
        // --bundle, so a bundle text under another name still reaches the bundle reader.
        const std::string flag = c.input == "api.toml" ? "--api" : "--bundle";

        RunResult validated = run_program(QUILLMARC_BINARY, {"validate", flag, input});
        // Exit status 0 means accepted and 1 means refused. A refusal must also start with the
        // "error: " prefix.
        EXPECT_EQ(validated.status, c.accepted ? 0 : 1) << c.what << ": " << validated.err;
        if (!c.accepted) {
            EXPECT_TRUE(validated.err.starts_with("error: ")) << c.what << ": " << validated.err;
        }
        for (const std::string& lang : kLanguages) {
            // Each language writes into its own directory, so a language's output cannot affect
            // the next language's run.
            const std::string out = (tmp / ("out-" + lang)).string();
            RunResult generated =
                run_program(QUILLMARC_BINARY, {"generate", flag, input, "--lang", lang, "--out", out});
            // Generate must answer exactly as validate did, in every language. On refusal, the
            // whole of stderr must match, message included.
            EXPECT_EQ(generated.status, validated.status) << c.what << ", " << lang << ": " << generated.err;
            if (generated.status != 0) {
                EXPECT_EQ(generated.err, validated.err) << c.what << ", " << lang;
            }
        }
    }
}

}  // namespace
