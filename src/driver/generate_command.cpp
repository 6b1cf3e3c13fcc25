#include <fmt/format.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "driver/commands.hpp"
#include "driver/file_writer.hpp"
#include "driver/generate_pipeline.hpp"

namespace quill {

std::expected<void, CodegenError> run_generate_command(const cli_command::Generate& command) {
    GenerateRequest request;
    if (command.api) {
        request.input = *command.api;
    } else if (command.bundle) {
        request.input = *command.bundle;
        request.guest = true;
    } else {
        return std::unexpected(validation_failed("Must specify --api or --bundle"));
    }

    // Checked before any file is opened, so a wrong name is reported even
    // when the input does not exist.
    auto language = parse_language(command.lang);
    if (!language) return std::unexpected(std::move(language.error()));
    request.language = *language;

    auto files = run_generate(std::move(request));
    if (!files) return std::unexpected(std::move(files.error()));
#ifdef __GLIBC__
    // The model is gone; hand its many small blocks back to the system before
    // the writer holds large texts and a formatter runs beside this process.
    ::malloc_trim(0);
#endif

    auto counts = write_generated_files(*files, command.out);
    if (!counts) return std::unexpected(std::move(counts.error()));
    fmt::print("generated {} files ({} written, {} unchanged)\n", files->size(), counts->written,
               counts->unchanged);
    return {};
}

}  // namespace quill
