// The order in which C-like targets declare the record types.
#pragma once

#include <cstdint>
#include <vector>

#include "ir/ir.hpp"

namespace quill {

// Records in file order, except that a record comes after every record it
// holds by value: a C or C++ struct needs a complete type for each field, so
// a record that holds one declared further down the file moves down after
// it. Records that need no such move keep their file order.
std::vector<const IrTypeDef*> records_in_declaration_order(const std::vector<IrTypeDef>& types);

// The most values (scalars, enums, strings, buffers, pointers) that a record
// parameter or result may hold once its nested records are laid out inline,
// field by field; the reader refuses a larger one.
inline constexpr std::uint64_t kMaxInlineRecordFields = 100000;

}  // namespace quill
