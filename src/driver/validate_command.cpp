#include <fmt/format.h>

#include "driver/bundle_commands.hpp"
#include "driver/commands.hpp"
#include "driver/generate_pipeline.hpp"
#include "parser/readers.hpp"
#include "platform/fs/path_text.hpp"
#include "platform/text/display_text.hpp"

namespace quill {

bool names_bundle_file(const std::filesystem::path& path) {
    std::string_view text = path.native();
    std::string_view last;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t slash = text.find('/', pos);
        std::string_view part = text.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (!part.empty() && part != ".") last = part;
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return last == "bundle.toml";
}

std::expected<void, CodegenError> run_validate(const std::optional<std::filesystem::path>& api,
                                               const std::optional<std::filesystem::path>& bundle,
                                               const std::optional<std::filesystem::path>& bundle_dir) {
    if (bundle_dir) return run_validate_bundle_dir(*bundle_dir);
    const std::optional<std::filesystem::path>& chosen = api ? api : bundle;
    if (!chosen) return std::unexpected(validation_failed("Must specify --api, --bundle, or --bundle-dir"));

    // The file's name picks the reader, whichever option named it; a text
    // that `generate` would read as a bundle is read as one here too, so that
    // "OK" never stands for a bundle that `generate` then refuses. A file that
    // cannot be read goes to the reader the name picks, which reports it.
    bool bundle_reader = names_bundle_file(*chosen);
    if (!bundle_reader) {
        auto text = fs::read_text(*chosen);
        bundle_reader = text && holds_bundle_table(*text);
    }
    auto ir = bundle_reader ? parse_bundle(*chosen) : parse_api_file(*chosen);
    if (!ir) return std::unexpected(std::move(ir.error()));
    fmt::print("OK: {}\n", display_message(fs::display_path_whole(*chosen)));
    return {};
}

}  // namespace quill
