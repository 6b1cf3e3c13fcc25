/*
 * Every name check succeeds: is_identifier accepts any text, each check_ function returns an empty
 * success, and the keyword and similar-name lookups find nothing, so no name or enum value is
 * rejected or given a suggestion.
 */
#include "parser/names.hpp"
#include "parser/enum_values.hpp"
namespace quill {
// Even an empty string counts as an identifier.
bool is_identifier(std::string_view) { return true; }
std::optional<std::string> reserved_keyword_languages(std::string_view) { return std::nullopt; }
std::expected<void, CodegenError> check_reserved_keyword(std::string_view, std::string_view, std::string_view) { return {}; }
std::expected<void, CodegenError> check_name(std::string_view, std::string_view, std::string_view) { return {}; }
std::expected<void, CodegenError> check_contract_names(std::string_view, std::string_view, const std::vector<NamedFunction>&) { return {}; }
std::optional<std::string> suggest_similar(std::string_view, const std::vector<std::string>&) { return std::nullopt; }
std::expected<void, CodegenError> check_enum_value_tokens(std::string_view, const std::vector<VariantText>&, std::size_t) { return {}; }
std::expected<void, CodegenError> check_enum_value_chains(std::string_view, const std::vector<VariantText>&) { return {}; }
std::expected<void, CodegenError> check_enum_values(std::string_view, const std::vector<VariantText>&) { return {}; }
}
