// Formats every Rust file that the Rust generator writes for the given
// inputs twice with the real rustfmt: as a whole, and in pieces cut at
// (nearly) every top-level item boundary. The two texts must be equal, so
// that formatting a large file in pieces cannot change what is written.
//
//   rust_pieces_check PIECE_BYTES INPUT...
//
// Each input is generated on the host side and on the guest side (inputs
// that a side refuses are skipped). Exit status 0 when every file matches,
// 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "driver/file_writer.hpp"
#include "driver/generate_pipeline.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PIECE_BYTES INPUT...\n", argv[0]);
        return 2;
    }
    const std::size_t piece_bytes = std::strtoull(argv[1], nullptr, 10);
    int failures = 0;
    std::size_t files = 0;
    std::size_t cut_files = 0;
    std::set<std::string> seen;
    for (int i = 2; i < argc; ++i) {
        for (const bool guest : {false, true}) {
            quill::GenerateRequest request;
            request.input = argv[i];
            request.guest = guest;
            request.language = quill::Language::Rust;
            auto generated = quill::run_generate(request);
            if (!generated) continue;
            for (const quill::GeneratedFile& f : *generated) {
                // Many inputs share files (headers, mod.rs); each text is checked once.
                if (!f.path.ends_with(".rs") || !seen.insert(f.content).second) continue;
                ++files;
                if (quill::rust_item_boundaries(f.content).size() > 1) ++cut_files;
                const auto whole = quill::format_rust_source_in_pieces(f.content, static_cast<std::size_t>(-1));
                const auto pieces = quill::format_rust_source_in_pieces(f.content, piece_bytes);
                if (whole != pieces) {
                    std::fprintf(stderr, "FAIL: %s (%s) %s: the pieces formatted differ from the whole file%s\n",
                                 argv[i], guest ? "guest" : "host", f.path.c_str(),
                                 whole ? "" : " (which rustfmt refuses)");
                    ++failures;
                }
            }
        }
    }
    std::printf("%zu Rust files (%zu with several items), %d differ\n", files, cut_files, failures);
    // Nothing formatted at all means rustfmt was not there to run.
    return failures == 0 && files > 0 ? 0 : 1;
}
