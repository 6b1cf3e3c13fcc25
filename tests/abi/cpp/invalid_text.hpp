// The invalid-text round of the every-type run (tests/abi/every_type.md): the
// texts a C++ side sends that are not UTF-8, what each becomes when a
// receiver replaces every invalid sequence by U+FFFD, and the letters that
// say what a receiver did. The Python, Lua, Rust, C# and Deno drivers hold the
// same values.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

// Internal linkage: a plug-in library exports none of it.
namespace invalid_text {
namespace {

using namespace std::string_literals;

// Four texts that are not UTF-8 and, last, one that is (NUL, a 2-byte and a
// 4-byte sequence), which every receiver must take unchanged.
const std::string sent[5] = {
    "ab\xE2\x82"s,          // a 3-byte sequence cut short at the end
    "a\x80"s "b"s,          // a lone continuation byte
    "a\xED\xA0\x80"s "b"s,  // an encoded surrogate (U+D800)
    "a\xC0\x80"s "b"s,      // an overlong NUL
    "n\0l \xC3\xA9 \xF0\x9F\x98\x80"s,
};
// The same with each maximal invalid subpart replaced by U+FFFD, as Python's
// "replace", .NET's Encoding.UTF8, TextDecoder and Rust's from_utf8_lossy do.
const std::string replaced[5] = {
    "ab\xEF\xBF\xBD"s,
    "a\xEF\xBF\xBD"s "b"s,
    "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"s "b"s,
    "a\xEF\xBF\xBD\xEF\xBF\xBD"s "b"s,
    sent[4],
};
constexpr int count = 5;

// What a receiver did with text k: F the call failed, B the bytes arrived
// unchanged, R they arrived replaced, X anything else.
[[maybe_unused]] char outcome(int k, bool failed, const std::string& got) {
    if (failed) return 'F';
    if (got == sent[k]) return 'B';
    if (got == replaced[k]) return 'R';
    return 'X';
}
// Outcomes of the five texts as one number that crosses as a double: base 4,
// text k at 4^k (F 0, B 1, R 2, X 3).
[[maybe_unused]] double code(const std::string& letters) {
    double total = 0, weight = 1;
    for (char c : letters) {
        total += weight * (c == 'F' ? 0 : c == 'B' ? 1 : c == 'R' ? 2 : 3);
        weight *= 4;
    }
    return total;
}
// The letters of such a number, for a message.
[[maybe_unused]] std::string letters(double code) {
    std::string out;
    auto n = static_cast<long long>(code);
    for (int k = 0; k < count; ++k, n /= 4) out += n >= 0 ? "FBRX"[n % 4] : '?';
    return out;
}
// The letters that a receiver of the expected kind gives: the valid text
// always arrives unchanged.
[[maybe_unused]] std::string expected(char kind) { return std::string(count - 1, kind) + "B"; }

// A request for text k ("invalid:K"), which a C++ side answers with sent[k]
// alone, or -1.
[[maybe_unused]] std::string request(int k) { return "invalid:"s + static_cast<char>('0' + k); }
[[maybe_unused]] int requested(const std::string& text) {
    if (text.size() != 9 || text.compare(0, 8, "invalid:") != 0 || text[8] < '0' || text[8] >= '0' + count) return -1;
    return text[8] - '0';
}

// The letter of case `at` (0 string argument and 1 host-contract result
// received as a plug-in, 2 host-contract argument and 3 plug-in result
// received as a host) in the table row of the variable, '?' when unset.
[[maybe_unused]] char row(const char* variable, int at) {
    const char* v = std::getenv(variable);
    return v != nullptr && std::char_traits<char>::length(v) == 4 ? v[at] : '?';
}

}  // namespace
}  // namespace invalid_text
