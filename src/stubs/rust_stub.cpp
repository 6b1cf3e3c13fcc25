/*
 * Both Rust generators fail without adding anything to the output file list.
 */
#include "generators/rust/rust_generator.hpp"
namespace quill {
GenerateResult rust_generate_host(const Ir&, std::vector<GeneratedFile>&) { return std::unexpected(validation_failed("the rust generator is not built yet")); }
GenerateResult rust_generate_guest(const Ir&, std::vector<GeneratedFile>&) { return std::unexpected(validation_failed("the rust generator is not built yet")); }
}
