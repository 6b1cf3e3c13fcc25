// A TOML 1.1 reader that keeps the byte range of every value.
//
// We keep our own reader because the schema and manifest decoders need what
// no packaged TOML library offers together: [start, end) byte ranges for
// every value (errors point into the user's file), integers across the whole
// signed and unsigned 128-bit range, and fixed, testable failure texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill::toml {

struct Span {
    std::size_t start = 0;  // first byte of the value as written
    std::size_t end = 0;    // one past its last byte
};

// An integer literal: any value in [-2^127, 2^128 - 1].
struct Integer {
    bool negative = false;
    unsigned __int128 magnitude = 0;  // absolute value

    bool fits_i64() const;
    bool fits_u64() const;
    bool fits_i128() const;  // otherwise it lies above the signed 128-bit range
    std::int64_t as_i64() const;   // requires fits_i64()
    std::uint64_t as_u64() const;  // requires fits_u64()
    std::string to_string() const; // decimal, with "-" when negative
};

enum class Kind { String, Integer, Float, Boolean, Datetime, Array, Table };

struct Value;

// One table entry. Tables hold their entries sorted by the bytes of the key,
// which is the order decoders must visit them in.
struct Entry {
    std::string key;
    std::unique_ptr<Value> value;
};

struct Value {
    Kind kind = Kind::Table;
    Span span;
    std::string string;      // String: decoded text; Datetime: the text as written
    Integer integer;         // Integer
    double floating = 0.0;   // Float
    bool boolean = false;    // Boolean
    std::vector<Value> array;    // Array elements in order
    std::vector<Entry> table;    // Table entries sorted by key bytes

    // Lookup in a table by exact key; nullptr when absent or not a table.
    const Value* find(std::string_view key) const;
};

// The key under which a datetime is offered when it stands where a table is
// expected: decoders see a one-entry table that no record declares.
inline constexpr std::string_view kDatetimeKey = "$__toml_private_datetime";

struct Error {
    std::string message;
    std::optional<Span> span;
    std::vector<std::string> key_path;
};

// Parses a whole document. The root is always a table whose span starts at 0.
std::expected<Value, Error> parse(std::string_view text);

// Renders a failure the way a user sees it in a manifest diagnostic:
// "TOML parse error at line {}, column {}" with an excerpt and carets when the
// failure has a span, then the message, then "in `a.b`" when it has no span
// but a key path. Every line ends with a line feed.
std::string render_error(const Error& error, std::string_view text);

}  // namespace quill::toml
