// The interface every binding generator implements, and the registry that
// hands the driver the generator of a language. Generators depend on this
// header and on the model below it; the driver depends on this header alone.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "error/codegen_error.hpp"
#include "ir/ir.hpp"

namespace quill {

enum class Language : std::uint8_t { Rust, Cpp, CSharp, Python, Lua, JsQuickJs };

struct GeneratedFile {
    std::string path;      // relative to --out, segments joined with "/"
    std::string content;   // the complete text
    bool always_write = false;
};

using GenerateResult = std::expected<void, CodegenError>;

// A stateless generator of one language. Each operation appends records to
// `out` in write order and never touches records already there.
class Generator {
public:
    virtual ~Generator() = default;
    virtual GenerateResult generate_host(const Ir& ir, std::vector<GeneratedFile>& out) const = 0;
    virtual GenerateResult generate_guest(const Ir& ir, std::vector<GeneratedFile>& out) const = 0;
};

std::unique_ptr<Generator> generator_for(Language language);

}  // namespace quill
