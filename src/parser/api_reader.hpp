// Pieces of the API reader that the bundle reader and tests call directly.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error/codegen_error.hpp"
#include "ir/ir.hpp"
#include "parser/decode.hpp"

namespace quill {

// A type as written, resolved against the built-ins and the declared names
// (record type names, then enum names, file order). An unknown type gets the
// location of the value and, when one is close, a suggestion.
std::expected<TypeRef, CodegenError> resolve_field_type(const SpannedText& type, std::string_view context,
                                                        const std::vector<std::string>& declared_names,
                                                        std::string_view file, std::string_view source);

// parse_version, with the location of the value added to an overflow.
std::expected<Version, CodegenError> parse_version_at(const SpannedText& version, std::string_view file,
                                                      std::string_view source);

}  // namespace quill
