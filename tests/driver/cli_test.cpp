// The command line as the user meets it: the built program's help, version
// and usage-error output and its exit statuses.
#include <gtest/gtest.h>

#include "run_program.hpp"
#include "platform/cli/colour.hpp"

namespace {

using quill::testing::run_program;
using quill::testing::RunResult;

// Runs the built program with the given arguments and hands `env` to run_program together with
// them.
RunResult quillmarc(const std::vector<std::string>& args,
                    std::map<std::string, std::optional<std::string>> env = {}) {
    return run_program(QUILLMARC_BINARY, args, std::move(env));
}

// Compared as a whole text, so changing any command's about line, or the order of the commands,
// changes this constant.
const std::string kProgramHelp =
    "Generate quillmar plugin boilerplate\n"
    "\n"
    "Usage: quillmarc <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  generate  Generate code from an api.toml or bundle.toml\n"
    "  validate  Validate an api.toml / bundle.toml, or an assembled bundle directory\n"
    "  keygen    Generate an Ed25519 keypair for bundle signing\n"
    "  sign      Sign a bundle directory, writing a `bundle.sig` file\n"
    "  verify    Verify a bundle directory's `bundle.sig`\n"
    "  help      Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n";

// Shown for both -h and --help, because generate has no separate long about.
const std::string kGenerateHelp =
    "Generate code from an api.toml or bundle.toml\n"
    "\n"
    "Usage: quillmarc generate [OPTIONS] --lang <LANG> --out <OUT>\n"
    "\n"
    "Options:\n"
    "      --api <API>        Path to api.toml (generates host-side code)\n"
    "      --bundle <BUNDLE>  Path to bundle.toml (generates guest-side code)\n"
    "  -l, --lang <LANG>      Target language: rust, cpp, csharp, python, lua, js-quickjs\n"
    "  -o, --out <OUT>        Output directory for generated files\n"
    "  -h, --help             Print help\n";

// Keygen has a long about, so -h shows this short form, which points to '--help' for more.
const std::string kKeygenShortHelp =
    "Generate an Ed25519 keypair for bundle signing\n"
    "\n"
    "Usage: quillmarc keygen --out <OUT>\n"
    "\n"
    "Options:\n"
    "  -o, --out <OUT>  Directory to write the keypair files into\n"
    "  -h, --help       Print help (see more with '--help')\n";

// The long form joins the about's lines into one paragraph. Each option's help sits on its own
// indented line, followed by a blank line.
const std::string kKeygenLongHelp =
    "Generate an Ed25519 keypair for bundle signing.\n"
    "\n"
    "Writes two files into `--out`: - `signing.key`   (private \u2014 keep secret, 0o600) - `verifying.key` "
    "(public  \u2014 distribute alongside bundles or embed)\n"
    "\n"
    "Usage: quillmarc keygen --out <OUT>\n"
    "\n"
    "Options:\n"
    "  -o, --out <OUT>\n"
    "          Directory to write the keypair files into\n"
    "\n"
    "  -h, --help\n"
    "          Print help (see a summary with '-h')\n";

// Help goes to stdout with status 0 and an empty stderr, whether asked for by flag or by the help
// subcommand.
TEST(CliHelp, ProgramHelpAndVersion) {
    for (const char* flag : {"-h", "--help"}) {
        RunResult r = quillmarc({flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out, kProgramHelp) << flag;
        EXPECT_EQ(r.err, "");
    }
    RunResult help = quillmarc({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kProgramHelp);

    // The version flags print the program name and version on one line, with status 0.
    for (const char* flag : {"-V", "--version"}) {
        RunResult r = quillmarc({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "quillmarc 0.1.2\n");
    }
}

// With no command at all, the same help text goes to stderr instead, and the status is 2, as for
// usage errors.
TEST(CliHelp, NoArgumentsPrintsHelpOnStandardErrorWithStatus2) {
    RunResult r = quillmarc({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kProgramHelp);
}

// Generate takes -h as well as --help, even though its required --lang and --out are not given.
TEST(CliHelp, SubcommandHelpShortAndLong) {
    RunResult gen = quillmarc({"generate", "-h"});
    EXPECT_EQ(gen.status, 0);
    EXPECT_EQ(gen.out, kGenerateHelp);
    // Without a long about, --help shows the same text.
    EXPECT_EQ(quillmarc({"generate", "--help"}).out, kGenerateHelp);

    EXPECT_EQ(quillmarc({"keygen", "-h"}).out, kKeygenShortHelp);
    EXPECT_EQ(quillmarc({"keygen", "--help"}).out, kKeygenLongHelp);
    // The help subcommand shows the long form.
    EXPECT_EQ(quillmarc({"help", "keygen"}).out, kKeygenLongHelp);
    // Help wins over missing required options.
    EXPECT_EQ(quillmarc({"sign", "-h"}).status, 0);
}

// Long texts are checked by substring, so only the quoted parts are held fixed.
TEST(CliHelp, OtherSubcommandTexts) {
    RunResult sign = quillmarc({"sign", "--help"});
    EXPECT_NE(sign.out.find("Sign a bundle directory, writing a `bundle.sig` file.\n\nRuns the same validation checks "
                            "as `validate --bundle-dir` first, then computes the canonical bundle digest and writes a "
                            "detached signature.\n"),
              std::string::npos)
        << sign.out;
    EXPECT_NE(sign.out.find("Usage: quillmarc sign --bundle-dir <BUNDLE_DIR> --key <KEY>\n"), std::string::npos);
    EXPECT_NE(sign.out.find("Path to the signing key file produced by `keygen`"), std::string::npos);

    RunResult verify = quillmarc({"verify", "--help"});
    EXPECT_NE(verify.out.find("Verify a bundle directory's `bundle.sig`.\n\nExits zero on success, non-zero on "
                              "failure.\n"),
              std::string::npos);
    EXPECT_NE(verify.out.find("      --key <KEY>\n          Trusted verifying.key; fail unless bundle.sig was made "
                              "with this key\n"),
              std::string::npos)
        << verify.out;
    // The short form leaves out the long about's "Exits zero" line.
    EXPECT_EQ(quillmarc({"verify", "-h"}).out.find("Exits zero"), std::string::npos);

    RunResult validate = quillmarc({"validate", "-h"});
    EXPECT_NE(validate.out.find("Usage: quillmarc validate [OPTIONS]\n"), std::string::npos);
    EXPECT_NE(validate.out.find("      --bundle-dir <BUNDLE_DIR>  Path to an assembled bundle directory "
                                "(manifest.toml + entry artifact) to validate against the runtime loader's own "
                                "manifest machinery\n"),
              std::string::npos)
        << validate.out;

    RunResult help_help = quillmarc({"help", "help"});
    EXPECT_EQ(help_help.status, 0);
    EXPECT_NE(help_help.out.find("[COMMAND]...  Print help for the subcommand(s)\n"), std::string::npos);
}

// One parser error. `message` follows "error: ", `tip` is blank when no tip line is expected, and
// `usage` is the usage line of the command that failed.
struct UsageCase {
    std::vector<std::string> args;
    std::string message;  // follows "error: "
    std::string tip;      // empty: no tip line expected
    std::string usage;
};

// Every case must exit with 2 and leave stdout empty. For {"generat"} the expected stderr is
// "error: unrecognized subcommand 'generat'\n\n  tip: a similar subcommand exists:
// 'generate'\n\nUsage: quillmarc <COMMAND>\n\nFor more information, try '--help'.\n".
TEST(CliUsageErrors, ReportTextTipUsageAndStatus2) {
    const std::string gen_usage = "Usage: quillmarc generate [OPTIONS] --lang <LANG> --out <OUT>";
    const std::string top_usage = "Usage: quillmarc <COMMAND>";
    // Covers misspellings with and without a near match, missing required options listed one per
    // line, conflicting and repeated options, a value missing at the end, before another option or
    // after '=', an invalid UTF-8 byte, a stray positional, and an argument after "--".
    const std::vector<UsageCase> cases = {
        {{"generat"}, "unrecognized subcommand 'generat'", "a similar subcommand exists: 'generate'", top_usage},
        {{"frobnicate"}, "unrecognized subcommand 'frobnicate'", "", top_usage},
        {{"--verison"}, "unexpected argument '--verison' found", "a similar argument exists: '--version'", top_usage},
        {{"generate", "-V"}, "unexpected argument '-V' found", "", gen_usage},
        {{"generate", "--lnag", "rust", "-o", "x"},
         "unexpected argument '--lnag' found",
         "a similar argument exists: '--lang'",
         gen_usage},
        {{"generate", "--outt=x", "-l", "rust"},
         "unexpected argument '--outt' found",
         "a similar argument exists: '--out'",
         gen_usage},
        {{"generate"}, "the following required arguments were not provided:\n  --lang <LANG>\n  --out <OUT>", "",
         gen_usage},
        {{"generate", "--lang", "rust"}, "the following required arguments were not provided:\n  --out <OUT>", "",
         gen_usage},
        {{"generate", "--api", "a", "--bundle", "b", "-l", "rust", "-o", "o"},
         "the argument '--api <API>' cannot be used with '--bundle <BUNDLE>'",
         "",
         gen_usage},
        {{"validate", "--bundle-dir", "d", "--api", "a"},
         "the argument '--bundle-dir <BUNDLE_DIR>' cannot be used with '--api <API>'",
         "",
         "Usage: quillmarc validate [OPTIONS]"},
        {{"validate", "--bundle", "b", "--bundle-dir", "d"},
         "the argument '--bundle <BUNDLE>' cannot be used with '--bundle-dir <BUNDLE_DIR>'",
         "",
         "Usage: quillmarc validate [OPTIONS]"},
        {{"generate", "-o", "a", "--out", "b", "-l", "rust"},
         "the argument '--out <OUT>' cannot be used multiple times",
         "",
         gen_usage},
        {{"generate", "-o", "o", "--lang"}, "a value is required for '--lang <LANG>' but none was supplied", "",
         gen_usage},
        {{"generate", "--lang", "--out", "o"}, "a value is required for '--lang <LANG>' but none was supplied", "",
         gen_usage},
        {{"keygen", "--out="}, "a value is required for '--out <OUT>' but none was supplied", "",
         "Usage: quillmarc keygen --out <OUT>"},
        {{"generate", "-l", "r\xff", "-o", "o"}, "invalid UTF-8 was detected in one or more arguments", "", gen_usage},
        {{"sign", "dir"}, "unexpected argument 'dir' found", "",
         "Usage: quillmarc sign --bundle-dir <BUNDLE_DIR> --key <KEY>"},
        {{"keygen", "-o", "k", "--", "extra"}, "unexpected argument 'extra' found", "",
         "Usage: quillmarc keygen --out <OUT>"},
        {{"help", "nosuch"}, "unrecognized subcommand 'nosuch'", "", top_usage},
    };
    for (const UsageCase& c : cases) {
        // The arguments joined with spaces, so a failure shows which case it came from.
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        RunResult r = quillmarc(c.args);
        EXPECT_EQ(r.status, 2) << label;
        EXPECT_EQ(r.out, "") << label;
        std::string expected = "error: " + c.message + "\n";
        if (!c.tip.empty()) expected += "\n  tip: " + c.tip + "\n";
        expected += "\n" + c.usage + "\n\nFor more information, try '--help'.\n";
        EXPECT_EQ(r.err, expected) << label;
    }
}

// Each spelling of a value, whether with '=', as the next argument or attached to a short flag,
// must reach the command. The expected error names only the unknown language.
TEST(CliParsing, ValuesJoinedWithEqualsOrAttachedReachTheCommand) {
    // These pass the parser; the unknown language then fails the command.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"generate", "--api=missing.toml", "--lang=nope", "--out=o"},
          std::vector<std::string>{"generate", "--api", "missing.toml", "-l=nope", "-o", "o"},
          std::vector<std::string>{"generate", "--api", "missing.toml", "-lnope", "-oo"}}) {
        RunResult r = quillmarc(args);
        // Status 1 marks a failure of the command itself, as distinct from the 2 of the parser
        // errors above.
        EXPECT_EQ(r.status, 1) << args[2];
        EXPECT_EQ(r.err,
                  "error: IR validation failed: Unknown language: `nope`. Supported: rust, cpp, csharp, python, lua, "
                  "js-quickjs\n");
        EXPECT_EQ(r.out, "");
    }
    // An empty --lang is a text like any other: the command reports it.
    RunResult empty = quillmarc({"generate", "--api", "a.toml", "--lang=", "-o", "o"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("Unknown language: ``."), std::string::npos);
}

// No validate option is required by the parser; the command makes its own check and exits with 1.
TEST(CliParsing, ValidateWithoutOptionsFailsAsACommand) {
    RunResult r = quillmarc({"validate"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: IR validation failed: Must specify --api, --bundle, or --bundle-dir\n");
    EXPECT_EQ(r.out, "");
}

// Plain runs carry no escape codes. CLICOLOR_FORCE adds them even though stderr is captured, and
// leaves the status at 2. A set NO_COLOR outweighs the force.
TEST(CliColour, OnlyWhereAllowed) {
    RunResult plain = quillmarc({"generat"});
    EXPECT_EQ(plain.err.find('\x1b'), std::string::npos);

    RunResult forced = quillmarc({"generat"}, {{"CLICOLOR_FORCE", "1"}});
    EXPECT_NE(forced.err.find("\x1b["), std::string::npos);
    EXPECT_EQ(forced.status, 2);

    RunResult vetoed = quillmarc({"generat"}, {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}});
    EXPECT_EQ(vetoed.err.find('\x1b'), std::string::npos);
}

// Read from the rows: a non-empty NO_COLOR always refuses colour. A CLICOLOR_FORCE other than "0"
// gives colour even off a terminal and outweighs CLICOLOR=0. Otherwise colour needs a terminal,
// where CLICOLOR=0 and TERM=dumb refuse it (dumb even under CI), and a TERM, CI or CLICOLOR=1
// allows it.
TEST(CliColour, DecisionTable) {
    using quill::cli::ColourEnv;
    using quill::cli::use_colour;
    struct Case {
        ColourEnv env;
        bool terminal;
        bool colour;
    };
    const std::vector<Case> cases = {
        {{}, false, false},
        {{.term = "xterm"}, true, true},
        {{.term = "xterm"}, false, false},
        {{}, true, false},                        // no TERM: nothing says the terminal takes colour
        {{.ci = "true"}, true, true},             // CI consoles take colour without TERM
        {{.term = "dumb"}, true, false},
        {{.term = "dumb", .ci = "true"}, true, false},
        {{.clicolor = "0", .term = "xterm"}, true, false},
        {{.clicolor = "1"}, true, true},
        {{.no_color = "1", .term = "xterm"}, true, false},
        {{.no_color = "", .term = "xterm"}, true, true},  // an empty NO_COLOR does not count
        {{.clicolor_force = "1"}, false, true},
        {{.clicolor_force = "0"}, false, false},
        {{.clicolor = "0", .clicolor_force = "1"}, false, true},
        {{.no_color = "1", .clicolor_force = "1"}, true, false},
    };
    // A failure names the row by its index in the table, counting from 0.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(use_colour(cases[i].env, cases[i].terminal), cases[i].colour) << "case " << i;
}

}  // namespace
