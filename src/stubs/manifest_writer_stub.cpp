/*
 * Manifest rendering returns empty text for files, dependencies, whole manifests and count
 * entries, and no contract counts as provided.
 */
#include "bundle/manifest_writer.hpp"
namespace quill {
std::string render_manifest_file(const IrBundleFile&) { return {}; }
std::string render_manifest_dependencies(const std::vector<IrDependency>&) { return {}; }
std::string implements_major_step(std::string_view s) { return std::string(s); }
std::string quote_string(std::string_view s) { return "\"" + std::string(s) + "\""; }
bool is_provided_contract(const std::set<std::string>&, const IrContract&) { return false; }
std::string function_count_entry(const IrContract&) { return {}; }
// The tuple's views point into e, so they last only as long as the entry.
std::tuple<std::string_view, std::string_view, std::string_view> platform_file_entry(const IrBundleFile::Platforms::value_type& e) { return {e.first.first, e.first.second, e.second}; }
std::string render_manifest(const Ir&, std::string_view) { return {}; }
}
