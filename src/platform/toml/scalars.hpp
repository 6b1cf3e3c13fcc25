// Reading number and datetime literals. The scanner hands over the whole
// literal as written; these functions validate it against the TOML grammar
// and convert it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/toml/toml.hpp"

namespace quill::toml::scalars {

struct Number {
    bool is_float = false;
    Integer integer;
    double floating = 0.0;
};

// An integer (decimal, 0x, 0o, 0b) or a float literal, "inf" and "nan" with
// an optional sign included. Failure: the message text.
std::expected<Number, std::string> parse_number(std::string_view literal);

// An offset date-time, local date-time, local date or local time, seconds
// optional. Failure: the message text.
std::expected<void, std::string> check_datetime(std::string_view literal);

// The literal quoted for a message, shortened when it is long.
std::string quote_literal(std::string_view literal);

}  // namespace quill::toml::scalars
