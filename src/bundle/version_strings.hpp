// Version texts as the manifest layer meets them: "major.minor[.patch]" with
// unsigned 32-bit parts (wider than the api.toml version rule).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ir/ir.hpp"

namespace quill {

// "{major}.{minor}.{patch}" in decimal.
std::string format_version(const Version& v);

// A manifest version text; nothing when it does not parse (callers only ask
// whether it did).
std::optional<Version> parse_manifest_version(std::string_view text);

// One unsigned 32-bit decimal part: an optional leading "+", then ASCII digits
// only, leading zeros allowed, at most 4294967295.
std::optional<std::uint32_t> parse_version_number(std::string_view piece);

}  // namespace quill
