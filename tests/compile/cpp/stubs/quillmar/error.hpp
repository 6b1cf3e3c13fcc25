// Stand-in for the runtime's C++ error header: check_abi_error throws for any
// code other than Ok, so a failed call never returns normally.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "quillmar/abi.hpp"

namespace quillmar {

// A failed call's code and the other side's text. The text crosses with its
// length and may hold NUL bytes, where `what()`, a C string, stops: `message`
// keeps every byte as it came, `what()` the text up to its first NUL.
struct AbiException : std::runtime_error {
    uint32_t code;
    std::string message;
    AbiException(uint32_t c, const std::string& text) : std::runtime_error(text), code(c), message(text) {}
};

inline void check_abi_error(const AbiError& err) {
    if (err.code == static_cast<uint32_t>(AbiErrorCode::Ok)) return;
    const char* text = reinterpret_cast<const char*>(err.message.ptr);
    throw AbiException(err.code, text != nullptr ? std::string(text, err.message.len) : std::string());
}

}  // namespace quillmar
