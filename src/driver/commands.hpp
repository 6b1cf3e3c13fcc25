// The commands that main runs, each printing its own result lines.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "driver/cli.hpp"
#include "error/codegen_error.hpp"

namespace quill {

// `validate`: a bundle directory, or an api.toml / bundle.toml: the bundle
// reader for a file named bundle.toml or one whose text `generate` would give
// the bundle reader, the interface reader otherwise. Prints "OK: {path}" on
// success.
std::expected<void, CodegenError> run_validate(const std::optional<std::filesystem::path>& api,
                                               const std::optional<std::filesystem::path>& bundle,
                                               const std::optional<std::filesystem::path>& bundle_dir);

// True when the last component of `path` is exactly "bundle.toml"
// (trailing separators and "." components do not count as components).
bool names_bundle_file(const std::filesystem::path& path);

// `generate`: choose the input, check the language, generate, write, and
// print "generated {} files ({} written, {} unchanged)".
std::expected<void, CodegenError> run_generate_command(const cli_command::Generate& command);

// Runs one parsed command and returns the process's exit status; a failure
// has been printed on standard error.
int run_command(const CliCommand& command);

// The whole program over its arguments (args[0] is its own path).
int run_main(std::span<const std::string> args);

}  // namespace quill
