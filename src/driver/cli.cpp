/*
 * Declares the quillmarc command line and turns the parser's matches into a CliCommand. build_cli
 * describes the program and its five subcommands as CommandSpec values. The option ids given
 * there, such as "bundle_dir", are the keys that to_cli_command later passes to Matches::get, so a
 * renamed id must change in both places.
 */
#include "driver/cli.hpp"

namespace quill {

namespace {

using cli::CommandSpec;
using cli::OptionSpec;
using cli::ValueKind;

// Arguments are listed in OptionSpec's field order, with the value kind fixed to ValueKind::Path.
OptionSpec path_option(std::string id, char short_name, std::string long_name, std::string value_name,
                       bool required, std::vector<std::string> conflicts, std::string help) {
    return OptionSpec{std::move(id),  short_name, std::move(long_name), std::move(value_name), ValueKind::Path,
                      required,       std::move(conflicts), std::move(help)};
}

// An option that was not given becomes nullopt instead of an empty path.
std::optional<std::filesystem::path> optional_path(const cli::Matches& m, std::string_view id) {
    auto v = m.get(id);
    if (!v) return std::nullopt;
    return std::filesystem::path(*v);
}

// Used for options declared required. If a value were missing anyway, value_or gives an empty path
// rather than an error.
std::filesystem::path required_path(const cli::Matches& m, std::string_view id) {
    return std::filesystem::path(m.get(id).value_or(std::string()));
}

}  // namespace

cli::CommandSpec build_cli() {
    CommandSpec program;
    program.name = "quillmarc";
    program.version = kProgramVersion;
    program.about = "Generate quillmar plugin boilerplate";

    CommandSpec generate;
    generate.name = "generate";
    generate.about = "Generate code from an api.toml or bundle.toml";
    // api and bundle each list the other as a conflict and neither is required, so commands.hpp's
    // run_generate_command chooses the input. lang is plain text and is checked only when the
    // command runs.
    generate.options = {
        path_option("api", '\0', "api", "API", false, {"bundle"}, "Path to api.toml (generates host-side code)"),
        path_option("bundle", '\0', "bundle", "BUNDLE", false, {"api"},
                    "Path to bundle.toml (generates guest-side code)"),
        OptionSpec{"lang", 'l', "lang", "LANG", ValueKind::Text, true, {},
                   "Target language: rust, cpp, csharp, python, lua, js-quickjs"},
        path_option("out", 'o', "out", "OUT", true, {}, "Output directory for generated files"),
    };

    CommandSpec validate;
    validate.name = "validate";
    validate.about = "Validate an api.toml / bundle.toml, or an assembled bundle directory";
    // Each of the three inputs lists the other two as conflicts and none is required.
    validate.options = {
        path_option("api", '\0', "api", "API", false, {"bundle", "bundle_dir"}, "Path to api.toml to validate"),
        path_option("bundle", '\0', "bundle", "BUNDLE", false, {"api", "bundle_dir"},
                    "Path to bundle.toml to validate"),
        path_option("bundle_dir", '\0', "bundle-dir", "BUNDLE_DIR", false, {"api", "bundle"},
                    "Path to an assembled bundle directory (manifest.toml + entry artifact) to validate against "
                    "the runtime loader's own manifest machinery"),
    };

    CommandSpec keygen;
    keygen.name = "keygen";
    keygen.about = "Generate an Ed25519 keypair for bundle signing";
    keygen.long_about =
        "Generate an Ed25519 keypair for bundle signing.\n\n"
        "Writes two files into `--out`: - `signing.key`   (private \u2014 keep secret, 0o600) - `verifying.key` "
        "(public  \u2014 distribute alongside bundles or embed)";
    keygen.options = {
        path_option("out", 'o', "out", "OUT", true, {}, "Directory to write the keypair files into"),
    };

    CommandSpec sign;
    sign.name = "sign";
    sign.about = "Sign a bundle directory, writing a `bundle.sig` file";
    sign.long_about =
        "Sign a bundle directory, writing a `bundle.sig` file.\n\n"
        "Runs the same validation checks as `validate --bundle-dir` first, then computes the canonical bundle "
        "digest and writes a detached signature.";
    // Both options are required here, unlike verify, which leaves "key" optional under the same
    // id.
    sign.options = {
        path_option("bundle_dir", '\0', "bundle-dir", "BUNDLE_DIR", true, {}, "Path to the assembled bundle directory"),
        path_option("key", '\0', "key", "KEY", true, {}, "Path to the signing key file produced by `keygen`"),
    };

    CommandSpec verify;
    verify.name = "verify";
    verify.about = "Verify a bundle directory's `bundle.sig`";
    verify.long_about =
        "Verify a bundle directory's `bundle.sig`.\n\n"
        "Exits zero on success, non-zero on failure.";
    verify.options = {
        path_option("bundle_dir", '\0', "bundle-dir", "BUNDLE_DIR", true, {}, "Path to the assembled bundle directory"),
        // Without a trusted key a signature only proves that someone signed;
        // naming the expected key lets the check fail for any other signer.
        path_option("key", '\0', "key", "KEY", false, {},
                    "Trusted verifying.key; fail unless bundle.sig was made with this key"),
    };

    // Each spec is moved in, so generate, validate and the others are not used after this line.
    program.subcommands = {std::move(generate), std::move(validate), std::move(keygen), std::move(sign),
                           std::move(verify)};
    return program;
}

// Commands are chosen by comparing subcommand names. Any name not matched here, including
// "verify", becomes Verify, which holds as long as build_cli declares only these five subcommands.
CliCommand to_cli_command(const cli::Matches& m) {
    if (m.subcommand == "generate")
        return cli_command::Generate{optional_path(m, "api"), optional_path(m, "bundle"),
                                     m.get("lang").value_or(std::string()), required_path(m, "out")};
    if (m.subcommand == "validate")
        return cli_command::Validate{optional_path(m, "api"), optional_path(m, "bundle"),
                                     optional_path(m, "bundle_dir")};
    if (m.subcommand == "keygen") return cli_command::Keygen{required_path(m, "out")};
    if (m.subcommand == "sign") return cli_command::Sign{required_path(m, "bundle_dir"), required_path(m, "key")};
    // bundle_dir is required for verify; key stays optional so that a check without a trusted key
    // remains possible.
    return cli_command::Verify{required_path(m, "bundle_dir"), optional_path(m, "key")};
}

}  // namespace quill
