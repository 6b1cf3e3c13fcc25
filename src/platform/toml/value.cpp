// The methods of the document tree: integer range checks and table lookup.
#include <algorithm>
#include <cstring>
#include <utility>
#include <limits>

#include "platform/toml/toml.hpp"

namespace quill::toml {

namespace {

using u128 = unsigned __int128;

// The limits are held as unsigned 128-bit values so they compare directly with magnitude.
constexpr u128 kI64Max = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
constexpr u128 kU64Max = static_cast<u128>(std::numeric_limits<std::uint64_t>::max());
constexpr u128 kI128Max = (static_cast<u128>(1) << 127) - 1;

}  // namespace

bool Integer::fits_i64() const {
    // A negative value may reach one step further: -2^63 has magnitude kI64Max + 1.
    return negative ? magnitude <= kI64Max + 1 : magnitude <= kI64Max;
}

bool Integer::fits_u64() const {
    // A negative zero such as "-0" still counts as unsigned.
    return (!negative || magnitude == 0) && magnitude <= kU64Max;
}

bool Integer::fits_i128() const {
    // kI128Max + 1 is 2^127, which still fits in unsigned 128 bits, so the sum cannot wrap.
    return negative ? magnitude <= kI128Max + 1 : magnitude <= kI128Max;
}

std::int64_t Integer::as_i64() const {
    // Keeps only the low 64 bits, which is why fits_i64() must hold first. For -2^63, bits is
    // 0x8000000000000000, 0 - bits is the same pattern, and the cast yields INT64_MIN.
    const auto bits = static_cast<std::uint64_t>(magnitude);
    // Two's complement negation in unsigned arithmetic also covers -2^63.
    return static_cast<std::int64_t>(negative ? 0 - bits : bits);
}

std::uint64_t Integer::as_u64() const { return static_cast<std::uint64_t>(magnitude); }

std::string Integer::to_string() const {
    // Zero needs this early return because the digit loop would produce nothing; a negative zero
    // also prints as "0", with no sign.
    if (magnitude == 0) return "0";
    std::string digits;
    // Digits come out least significant first. The sign is appended last so that the reversal puts
    // it in front: -120 builds "021-", which reverses to "-120".
    for (u128 m = magnitude; m != 0; m /= 10) {
        digits += static_cast<char>('0' + static_cast<int>(m % 10));
    }
    if (negative) digits += '-';
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// Only the pointer is stored and owned_ stays false, so the destructor never frees borrowed bytes.
// The size is narrowed to 32 bits, relying on documents staying below 4 GiB.
Text Text::view_of(std::string_view borrowed) {
    Text t;
    t.data_ = borrowed.data();
    t.size_ = static_cast<std::uint32_t>(borrowed.size());
    return t;
}

Text Text::copy_of(std::string_view text) {
    Text t;
    // Empty text allocates nothing and keeps the unowned "" default. No terminator is added:
    // view() uses size_.
    if (text.empty()) return t;
    char* data = new char[text.size()];
    std::memcpy(data, text.data(), text.size());
    t.data_ = data;
    t.size_ = static_cast<std::uint32_t>(text.size());
    t.owned_ = true;
    return t;
}

Text::Text(const Text& other) {
    // Only owned text gets a buffer of its own; a borrowed view is copied as the same pointer.
    if (other.owned_) *this = copy_of(other.view());
    else data_ = other.data_, size_ = other.size_;
}

// The source is left as empty, unowned text, so its destructor frees nothing.
Text::Text(Text&& other) noexcept
    : data_(std::exchange(other.data_, "")), size_(std::exchange(other.size_, 0)),
      owned_(std::exchange(other.owned_, false)) {}

Text& Text::operator=(const Text& other) {
    // Builds the full copy before moving it in, so the old buffer is freed only once the copy has
    // succeeded.
    if (this != &other) *this = Text(other);
    return *this;
}

Text& Text::operator=(Text&& other) noexcept {
    if (this != &other) {
        if (owned_) delete[] data_;
        data_ = std::exchange(other.data_, "");
        size_ = std::exchange(other.size_, 0);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

Text::~Text() {
    if (owned_) delete[] data_;
}

// The table member is the one alive by default, matching the default kind.
Value::Value() : table() {}

// The initializer always starts an empty table. Each case ends it before starting the member of
// its kind, so exactly one member is alive; Boolean and Table keep it.
Value::Value(Kind k) : kind(k), table() {
    switch (k) {
        case Kind::String:
        case Kind::Datetime:
            table.~Items<Entry>();
            ::new (&string) Text();
            break;
        case Kind::Integer:
            table.~Items<Entry>();
            ::new (&integer) IntegerBox();
            break;
        case Kind::Float:
            table.~Items<Entry>();
            floating = 0.0;
            break;
        case Kind::Array:
            table.~Items<Entry>();
            ::new (&array) Items<Value>();
            break;
        case Kind::Boolean:
        case Kind::Table:
            break;
    }
}

// Ends the member that kind selects and leaves the payload dead. Every caller must then adopt a
// new one or be the destructor.
void Value::destroy() {
    switch (kind) {
        case Kind::String:
        case Kind::Datetime:
            string.~Text();
            break;
        case Kind::Array:
            array.~Items<Value>();
            break;
        case Kind::Table:
        case Kind::Boolean:
            // A boolean keeps the empty table it was made with.
            table.~Items<Entry>();
            break;
        case Kind::Integer:
            integer.~IntegerBox();
            break;
        case Kind::Float:
            break;
    }
}

// Copies or moves the payload of `other` into this value, whose payload is
// not alive.
template <class Source>
void Value::adopt(Source&& other) {
    // kind is set first because the switch below reads this object's kind.
    kind = other.kind;
    boolean = other.boolean;
    span = other.span;
    switch (kind) {
        case Kind::String:
        case Kind::Datetime:
            ::new (&string) Text(std::forward<Source>(other).string);
            break;
        case Kind::Integer:
            ::new (&integer) IntegerBox(other.integer);
            break;
        case Kind::Float:
            floating = other.floating;
            break;
        case Kind::Array:
            ::new (&array) Items<Value>(std::forward<Source>(other).array);
            break;
        case Kind::Table:
        case Kind::Boolean:
            ::new (&table) Items<Entry>(std::forward<Source>(other).table);
            break;
    }
}

Value::Value(const Value& other) { adopt(other); }
Value::Value(Value&& other) noexcept { adopt(std::move(other)); }

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // The self check matters: destroy would end the very payload that adopt is about to read.
        destroy();
        adopt(other);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        destroy();
        adopt(std::move(other));
    }
    return *this;
}

Value::~Value() { destroy(); }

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
    // The binary search requires the entries to be sorted by key bytes; a larger table that is out
    // of order can miss keys that are present.
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const Entry& e, std::string_view k) { return e.key.view() < k; });
    if (it != table.end() && it->key == key) return it->value.get();
    return nullptr;
}

}  // namespace quill::toml
