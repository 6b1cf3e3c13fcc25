// Stand-in for the runtime's guest-side C++ header: the one helper the
// generated host-contract callers use.
#pragma once

#include <string_view>

#include "quillmar/abi.hpp"

namespace quillmar {

inline std::string_view to_string_view(const StringView& s) {
    return s.ptr != nullptr ? std::string_view(reinterpret_cast<const char*>(s.ptr), s.len) : std::string_view();
}

}  // namespace quillmar
