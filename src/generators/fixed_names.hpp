// The names each language's generated code uses without taking them from the
// schema (locals, helpers, imported and runtime names, globals and builtins):
// one table per language, which its generator reads to escape a schema name
// that would meet one of them. The tables must cover every name that
// scripts/derived-names.py finds in the generated code
// (tests/harness/derived_names/<lang>.txt); what each name is (a local, a
// type, a macro, ...) decides in which positions a schema name of the same
// text is escaped, a rule each generator keeps next to its table.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

#include "generators/generator.hpp"

namespace quill {

struct FixedName {
    std::string_view name;
    unsigned kinds;  // the bits of the language's own kind enum; 0: a name no schema name meets
};

// The kinds of `name` in `table` (sorted by name), 0 when it is absent.
inline unsigned fixed_name_kinds(std::span<const FixedName> table, std::string_view name) {
    const auto it = std::lower_bound(table.begin(), table.end(), name,
                                     [](const FixedName& f, std::string_view n) { return f.name < n; });
    return it != table.end() && it->name == name ? it->kinds : 0U;
}

// Whether `name` is in `table` at all.
inline bool has_fixed_name(std::span<const FixedName> table, std::string_view name) {
    const auto it = std::lower_bound(table.begin(), table.end(), name,
                                     [](const FixedName& f, std::string_view n) { return f.name < n; });
    return it != table.end() && it->name == name;
}

// The table of `language`, and of each language alone (defined next to the
// language's escape rules).
std::span<const FixedName> fixed_names(Language language);
std::span<const FixedName> rust_fixed_names();
std::span<const FixedName> cpp_fixed_names();
std::span<const FixedName> csharp_fixed_names();
std::span<const FixedName> python_fixed_names();
std::span<const FixedName> lua_fixed_names();
std::span<const FixedName> js_fixed_names();

}  // namespace quill
