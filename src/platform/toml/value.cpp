// The methods of the document tree: integer range checks and table lookup.
#include <algorithm>
#include <limits>

#include "platform/toml/toml.hpp"

namespace quill::toml {

namespace {

using u128 = unsigned __int128;

constexpr u128 kI64Max = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
constexpr u128 kU64Max = static_cast<u128>(std::numeric_limits<std::uint64_t>::max());
constexpr u128 kI128Max = (static_cast<u128>(1) << 127) - 1;

}  // namespace

bool Integer::fits_i64() const {
    return negative ? magnitude <= kI64Max + 1 : magnitude <= kI64Max;
}

bool Integer::fits_u64() const {
    return (!negative || magnitude == 0) && magnitude <= kU64Max;
}

bool Integer::fits_i128() const {
    return negative ? magnitude <= kI128Max + 1 : magnitude <= kI128Max;
}

std::int64_t Integer::as_i64() const {
    const auto bits = static_cast<std::uint64_t>(magnitude);
    // Two's complement negation in unsigned arithmetic also covers -2^63.
    return static_cast<std::int64_t>(negative ? 0 - bits : bits);
}

std::uint64_t Integer::as_u64() const { return static_cast<std::uint64_t>(magnitude); }

std::string Integer::to_string() const {
    if (magnitude == 0) return "0";
    std::string digits;
    for (u128 m = magnitude; m != 0; m /= 10) {
        digits += static_cast<char>('0' + static_cast<int>(m % 10));
    }
    if (negative) digits += '-';
    std::reverse(digits.begin(), digits.end());
    return digits;
}

const Value* Value::find(std::string_view key) const {
    if (kind != Kind::Table) return nullptr;
    // Parsed tables are sorted, so large ones are searched by halving; small
    // ones are scanned, which also serves tables that were put together by hand.
    if (table.size() <= 16) {
        for (const Entry& e : table) {
            if (e.key == key) return e.value.get();
        }
        return nullptr;
    }
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const Entry& e, std::string_view k) { return e.key < k; });
    if (it != table.end() && it->key == key) return it->value.get();
    return nullptr;
}

}  // namespace quill::toml
