#include <array>
#include <utility>

#include "driver/generate_pipeline.hpp"
#include "parser/readers.hpp"
#include "platform/fs/path_text.hpp"
#include "platform/text/display_text.hpp"

namespace quill {

namespace {

// Every accepted --lang text, in the order they are tried. The error message
// lists one name per language; the aliases are accepted without being listed.
constexpr std::array<std::pair<std::string_view, Language>, 9> kLanguageNames{{
    {"rust", Language::Rust},
    {"cpp", Language::Cpp},
    {"c++", Language::Cpp},
    {"csharp", Language::CSharp},
    {"c#", Language::CSharp},
    {"python", Language::Python},
    {"py", Language::Python},
    {"lua", Language::Lua},
    {"js-quickjs", Language::JsQuickJs},
}};

}  // namespace

std::expected<Language, CodegenError> parse_language(std::string_view text) {
    for (const auto& [name, language] : kLanguageNames)
        if (text == name) return language;
    return std::unexpected(validation_failed("Unknown language: `" + display_text(text) +
                                             "`. Supported: rust, cpp, csharp, python, lua, js-quickjs"));
}

bool holds_bundle_table(std::string_view text) { return text.find("[bundle]") != std::string_view::npos; }

std::expected<std::vector<GeneratedFile>, CodegenError> run_generate(GenerateRequest request) {
    auto text = fs::read_text(request.input);
    if (!text) return std::unexpected(CodegenError(err::ReadFailed{fs::display_path(request.input), text.error()}));

    // The reader follows the content, not the option that named the file.
    const bool is_bundle = holds_bundle_table(*text);
    auto ir = is_bundle ? parse_bundle_text(*text, request.input)
                        : parse_api(*text, fs::display_path(request.input));
    if (!ir) return std::unexpected(std::move(ir.error()));

    std::unique_ptr<Generator> generator = generator_for(request.language);
    std::vector<GeneratedFile> files;
    GenerateResult generated =
        request.guest ? generator->generate_guest(*ir, files) : generator->generate_host(*ir, files);
    if (!generated) return std::unexpected(std::move(generated.error()));
    return files;
}

}  // namespace quill
