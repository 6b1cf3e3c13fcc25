// Naming helpers and model queries shared by every generator, so host and
// guest code derive the same identifiers from the same schema names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ir/ir.hpp"

namespace quill {

std::string capitalize_first(std::string_view text);
// Pieces split at every `sep`, empty pieces kept, each capitalised.
std::vector<std::string> capitalize_segments(std::string_view text, char sep);
// Pieces split at every "_" and ".", empty pieces dropped, each capitalised.
std::vector<std::string> capitalize_nonempty_segments(std::string_view text);
std::string join_pieces(const std::vector<std::string>& pieces);  // concatenation
std::string replace_char_underscore(std::string_view text, char c);
std::string replace_dot_dash_underscore(std::string_view text);
std::string contract_type_name(std::string_view contract_name);
std::string guest_contract_type_name(std::string_view contract_name);
std::string contract_const_name(std::string_view contract_name);
std::string host_type_name(std::string_view host_contract_name);
std::string host_contract_class_name(std::string_view host_contract_name);
std::string args_struct_name(std::string_view prefix, std::string_view function_name);
std::vector<std::string> comma_prefixed_step(const std::vector<IrParam>& params);
std::vector<std::string> clone_record_names(const std::vector<IrParam>& params);
std::vector<std::string> clone_record_names(const std::vector<IrField>& fields);

// Full Unicode case mapping with the root locale.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

const IrEnum* find_enum(const TypeRef& ty, const std::vector<IrEnum>& enums);
bool returns_variable_size(const IrFunction& f);
// Whether `ty` holds a view (a StringView or Buffer, alone or in a field of a
// record of `types` at any depth), and whether the result of `f` does: such a
// result read back from a virtual machine points into the caller's arena.
bool holds_view(const TypeRef& ty, const std::vector<IrTypeDef>& types);
bool returns_view(const IrFunction& f, const std::vector<IrTypeDef>& types);
bool contract_needs_arena(const std::vector<IrFunction>& functions);
inline bool contract_needs_arena(const IrContract& c) { return contract_needs_arena(c.functions); }
inline bool contract_needs_arena(const IrHostContract& c) { return contract_needs_arena(c.functions); }
bool is_dependency_contract(const std::vector<IrDependency>& deps, const IrContract& contract);
std::vector<const IrContract*> peer_contracts(const Ir& ir);
std::uint32_t dependency_min_major(const Ir& ir, std::uint64_t contract_id);
bool is_native_loader(std::string_view loader);

}  // namespace quill
