/*
 * Plugs the Rust bindings into the Generator interface: RustGenerator passes the model and the
 * output list straight to rust_generate_host or rust_generate_guest and returns their result
 * unchanged.
 */
#pragma once

#include "generators/generator.hpp"

namespace quill {

GenerateResult rust_generate_host(const Ir& ir, std::vector<GeneratedFile>& out);
GenerateResult rust_generate_guest(const Ir& ir, std::vector<GeneratedFile>& out);

class RustGenerator final : public Generator {
public:
    GenerateResult generate_host(const Ir& ir, std::vector<GeneratedFile>& out) const override {
        return rust_generate_host(ir, out);
    }
    GenerateResult generate_guest(const Ir& ir, std::vector<GeneratedFile>& out) const override {
        return rust_generate_guest(ir, out);
    }
};

}  // namespace quill
