/*
 * Each naming helper returns its input text unchanged or simply joined, so generated names keep
 * the spelling they were given; the queries about enums, arenas, dependencies and loaders all
 * answer no, null or zero.
 */
#include "ir/naming.hpp"
namespace quill {
std::string capitalize_first(std::string_view t) { return std::string(t); }
// Both segment splitters return the whole text as one segment, ignoring any separator.
std::vector<std::string> capitalize_segments(std::string_view t, char) { return {std::string(t)}; }
std::vector<std::string> capitalize_nonempty_segments(std::string_view t) { return {std::string(t)}; }
// Pieces are concatenated with no separator: {"a", "b"} gives "ab".
std::string join_pieces(const std::vector<std::string>& p) { std::string s; for (auto& x : p) s += x; return s; }
std::string replace_char_underscore(std::string_view t, char) { return std::string(t); }
std::string replace_dot_dash_underscore(std::string_view t) { return std::string(t); }
std::string contract_type_name(std::string_view t) { return std::string(t); }
std::string guest_contract_type_name(std::string_view t) { return std::string(t); }
std::string contract_const_name(std::string_view t) { return std::string(t); }
std::string host_type_name(std::string_view t) { return std::string(t); }
std::string host_contract_class_name(std::string_view t) { return std::string(t); }
// Example: args_struct_name("Foo", "bar") gives "Foobar", with no capitalising.
std::string args_struct_name(std::string_view p, std::string_view f) { return std::string(p) + std::string(f); }
std::vector<std::string> comma_prefixed_step(const std::vector<IrParam>&) { return {}; }
std::vector<std::string> clone_record_names(const std::vector<IrParam>&) { return {}; }
std::vector<std::string> clone_record_names(const std::vector<IrField>&) { return {}; }
// These are quill::to_upper and to_lower, distinct from the ICU-backed ones in quill::unicode, and
// they change no letter.
std::string to_upper(std::string_view t) { return std::string(t); }
std::string to_lower(std::string_view t) { return std::string(t); }
// find_enum returns null for every reference.
const IrEnum* find_enum(const TypeRef&, const std::vector<IrEnum>&) { return nullptr; }
bool returns_variable_size(const IrFunction&) { return false; }
bool contract_needs_arena(const std::vector<IrFunction>&) { return false; }
bool is_dependency_contract(const std::vector<IrDependency>&, const IrContract&) { return false; }
std::vector<const IrContract*> peer_contracts(const Ir&) { return {}; }
std::uint32_t dependency_min_major(const Ir&, std::uint64_t) { return 0; }
bool is_native_loader(std::string_view) { return false; }
}
