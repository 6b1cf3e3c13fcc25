// Scalar-name tables shared by several generators.
#pragma once

#include <string_view>

#include "ir/ir.hpp"

namespace quill {

std::string_view c_scalar_name(Primitive p);
// StringView, Buffer, void*, void: the runtime ABI's C names, which the C++
// and Lua (FFI) bindings both declare.
std::string_view c_special_name(SpecialType s);
std::string_view rust_scalar_name(Primitive p);
std::string_view c_repr_name(EnumRepr r);
std::string_view csharp_repr_name(EnumRepr r);

}  // namespace quill
