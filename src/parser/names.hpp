// Identifier rules, the reserved-keyword table and "did you mean" search.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/codegen_error.hpp"

namespace quill {

// A function as the schema gives it, for check_contract_names.
struct NamedFunction {
    std::string name;
    std::vector<std::string> param_names;
};

bool is_identifier(std::string_view text);
std::optional<std::string> reserved_keyword_languages(std::string_view name);
std::expected<void, CodegenError> check_reserved_keyword(std::string_view name, std::string_view item_kind,
                                                         std::string_view context);
std::expected<void, CodegenError> check_name(std::string_view name, std::string_view item_kind,
                                             std::string_view context);
std::expected<void, CodegenError> check_contract_names(std::string_view contract_name, std::string_view item_kind,
                                                       const std::vector<NamedFunction>& functions);
// The same over the functions as decoded, without copying their names.
struct RawFunction;
std::expected<void, CodegenError> check_decoded_contract_names(std::string_view contract_name,
                                                               std::string_view item_kind,
                                                               const std::vector<RawFunction>& functions);
// Two names with equal keys may become one identifier in generated code:
// the key folds ASCII letters to lower case and drops every other ASCII
// character that is not a digit (".", "_", "-", blanks, punctuation), which
// covers the case changes, PascalCase joins and separator replacements of
// the generators. Other characters stay, lower-cased.
std::string name_collision_key(std::string_view name);

std::optional<std::string> suggest_similar(std::string_view target, const std::vector<std::string>& candidates);

}  // namespace quill
