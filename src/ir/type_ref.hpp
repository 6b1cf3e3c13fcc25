// Parsers that turn schema texts into model values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/codegen_error.hpp"
#include "ir/ir.hpp"

namespace quill {

// The built-in type `text` names, if any.
std::optional<TypeRef> built_in_type_ref(std::string_view text);

// declared_names: record type names followed by enum names, file order.
std::expected<TypeRef, CodegenError> parse_type_ref(std::string_view text, std::string_view context,
                                                    const std::vector<std::string>& declared_names);
std::expected<Version, CodegenError> parse_version(std::string_view text);
std::expected<std::uint32_t, CodegenError> parse_version_component(std::string_view version,
                                                                   std::string_view part);
std::optional<EnumRepr> parse_enum_repr(std::string_view text);

}  // namespace quill
