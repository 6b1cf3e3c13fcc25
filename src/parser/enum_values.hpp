// Validation of enum variant value expressions. The generators copy each
// expression into their language, so the reader makes sure it is one that
// every target can write, and that its value fits the enum's repr.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error/codegen_error.hpp"
#include "ir/ir.hpp"

namespace quill {

struct VariantText {
    std::string name;
    std::string value;
};

// First pass for variant `index`: its tokens and its references to earlier variants.
std::expected<void, CodegenError> check_enum_value_tokens(std::string_view enum_name,
                                                          const std::vector<VariantText>& variants,
                                                          std::size_t index);
// Second pass over the whole enum: no chained references.
std::expected<void, CodegenError> check_enum_value_chains(std::string_view enum_name,
                                                          const std::vector<VariantText>& variants);
// After both passes: every number fits the repr and every shift count is
// below its width ("~" and "<<" stay within the width).
std::expected<void, CodegenError> check_enum_value_ranges(std::string_view enum_name, EnumRepr repr,
                                                          const std::vector<VariantText>& variants);
// Both passes, in the order the API reader runs them when names are already valid.
std::expected<void, CodegenError> check_enum_values(std::string_view enum_name,
                                                    const std::vector<VariantText>& variants);

}  // namespace quill
