// The bundle manifest.toml that every guest-side generator writes.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ir/ir.hpp"

namespace quill {

std::string render_manifest_file(const IrBundleFile& file);
std::string render_manifest_dependencies(const std::vector<IrDependency>& deps);
std::string implements_major_step(std::string_view implements);
std::string quote_string(std::string_view text);
bool is_provided_contract(const std::set<std::string>& provided, const IrContract& contract);
std::string function_count_entry(const IrContract& contract);
std::tuple<std::string_view, std::string_view, std::string_view> platform_file_entry(
    const IrBundleFile::Platforms::value_type& entry);

// The whole manifest text of the Ir's bundle part (which must be present),
// with `loader` on its loader line.
std::string render_manifest(const Ir& ir, std::string_view loader);

}  // namespace quill
