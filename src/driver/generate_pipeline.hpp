// The generate pipeline: read the schema, build the model, run a language's
// generator.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "error/codegen_error.hpp"
#include "generators/generator.hpp"

namespace quill {

struct GenerateRequest {
    std::filesystem::path input;
    bool guest = false;
    Language language = Language::Rust;
};

std::expected<Language, CodegenError> parse_language(std::string_view text);

// True when a schema text is one for the bundle reader: it holds the eight
// characters "[bundle]" anywhere (a comment or string value counts too).
bool holds_bundle_table(std::string_view text);
std::expected<std::vector<GeneratedFile>, CodegenError> run_generate(GenerateRequest request);

}  // namespace quill
