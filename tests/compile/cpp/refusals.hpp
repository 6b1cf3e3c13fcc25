// What the behaviour checks of both sides share about values that the other
// side sends and the generated code must refuse: the bytes a bool cannot
// hold, the messages that refuse them and views over nothing, and the check
// of a call's answer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quillmar/abi.hpp"

inline std::string text_of(StringView s) {
    return s.len != 0 ? std::string(reinterpret_cast<const char*>(s.ptr), s.len) : "";
}

// Bytes that the other side may write where a bool goes: only 0 and 1 are
// values of one.
inline constexpr uint8_t bad_bool_bytes[] = {2, 0x80, 0xFF};

inline std::string holds(uint8_t byte) {
    return " holds " + std::to_string(byte) + ", which is not a `bool` (0 or 1)";
}
inline const std::string null_view = " is a null pointer with a non-zero length";

// Writes `byte` where a bool lies, as the other side can.
inline void put_byte(void* at, uint8_t byte) { std::memcpy(at, &byte, 1); }

// Exits unless a call answered `code` with `message` and `rest` holds (what
// else the check wants of the call; `seen` says what it saw of that).
inline void expect_answer(const char* check, const AbiError& err, uint32_t code, const std::string& message,
                          bool rest = true, const char* seen = "") {
    if (err.code == code && text_of(err.message) == message && rest) return;
    std::fprintf(stderr, "%s: got %u \"%s\"%s, want %u \"%s\"\n", check, err.code, text_of(err.message).c_str(), seen,
                 code, message.c_str());
    std::exit(1);
}
