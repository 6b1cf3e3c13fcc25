/*
 * Hands each language's generator its own fixed-name table by dispatching on the language to that
 * table's function.
 */
#include "generators/fixed_names.hpp"

namespace quill {

std::span<const FixedName> fixed_names(Language language) {
    switch (language) {
        case Language::Rust: return rust_fixed_names();
        case Language::Cpp: return cpp_fixed_names();
        case Language::CSharp: return csharp_fixed_names();
        case Language::Python: return python_fixed_names();
        case Language::Lua: return lua_fixed_names();
        case Language::JsQuickJs: return js_fixed_names();
    }
    // A value matching no case gets an empty table, so fixed_name_kinds gives 0 for every name.
    return {};
}

}  // namespace quill
