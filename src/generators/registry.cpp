/*
 * Maps each Language to a new, caller-owned generator through one switch. Every listed enumerator
 * gets its own concrete generator. Any other value reaches an UnbuiltGenerator, whose host and
 * guest generation both fail with a validation error naming the language.
 */
#include <string>

#include "generators/generator.hpp"
#include "generators/js_quickjs/js_generator.hpp"
#include "generators/lua/lua_generator.hpp"
#include "generators/cpp/cpp_generator.hpp"
#include "generators/csharp/csharp_generator.hpp"
#include "generators/rust/rust_generator.hpp"
#include "generators/python/python_generator.hpp"

namespace quill {

namespace {

// Stands in for a language whose generator has not been built into this
// tool yet: both sides fail plainly instead of writing nothing.
class UnbuiltGenerator final : public Generator {
public:
    explicit UnbuiltGenerator(std::string language) : language_(std::move(language)) {}
    GenerateResult generate_host(const Ir&, std::vector<GeneratedFile>&) const override { return fail(); }
    GenerateResult generate_guest(const Ir&, std::vector<GeneratedFile>&) const override { return fail(); }

private:
    // Both generate methods share this one error. For the fallback below, the message reads "the
    // unknown generator is not built yet".
    GenerateResult fail() const {
        return std::unexpected(validation_failed("the " + language_ + " generator is not built yet"));
    }
    std::string language_;
};

}  // namespace

std::unique_ptr<Generator> generator_for(Language language) {
    switch (language) {
        case Language::Rust: return std::make_unique<RustGenerator>();
        case Language::Cpp: return std::make_unique<CppGenerator>();
        case Language::CSharp: return std::make_unique<CSharpGenerator>();
        case Language::Python: return std::make_unique<PythonGenerator>();
        case Language::Lua: return std::make_unique<LuaGenerator>();
        case Language::JsQuickJs: return std::make_unique<JsQuickJsGenerator>();
    }
    // Reached only by a Language value that matches no case, such as an integer cast into the
    // enum. Without it, control would run off the end of a function that returns a value.
    return std::make_unique<UnbuiltGenerator>("unknown");
}

}  // namespace quill
