// A TOML 1.1 reader that keeps the byte range of every value.
//
// We keep our own reader because the schema and manifest decoders need what
// no packaged TOML library offers together: [start, end) byte ranges for
// every value (errors point into the user's file), integers across the whole
// signed and unsigned 128-bit range, and fixed, testable failure texts.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill::toml {

struct Span {
    std::size_t start = 0;  // first byte of the value as written
    std::size_t end = 0;    // one past its last byte
};

// An integer literal: any value in [-2^127, 2^128 - 1]. Packed, so that it
// shares a value's payload with a string without widening every node.
struct [[gnu::packed]] Integer {
    bool negative = false;
    unsigned __int128 magnitude = 0;  // absolute value

    bool fits_i64() const;
    bool fits_u64() const;
    bool fits_i128() const;  // otherwise it lies above the signed 128-bit range
    std::int64_t as_i64() const;   // requires fits_i64()
    std::uint64_t as_u64() const;  // requires fits_u64()
    std::string to_string() const; // decimal, with "-" when negative
};

// A value's byte range as the tree stores it: documents are refused from
// 4 GiB on, so 32-bit offsets hold every range and keep each node small.
struct ValueSpan {
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    ValueSpan() = default;
    ValueSpan(const Span& s) : start(static_cast<std::uint32_t>(s.start)), end(static_cast<std::uint32_t>(s.end)) {}
    operator Span() const { return Span{start, end}; }
};

// The integer of a value, kept out of line: integers are rare in the files
// we read, and their 17 bytes inside every node would widen the whole tree.
class IntegerBox {
public:
    IntegerBox() : value_(new Integer()) {}
    IntegerBox(const IntegerBox& other) : value_(new Integer(*other.value_)) {}
    IntegerBox& operator=(const IntegerBox& other) {
        *value_ = *other.value_;
        return *this;
    }
    IntegerBox& operator=(const Integer& v) {
        *value_ = v;
        return *this;
    }
    ~IntegerBox() { delete value_; }

    operator const Integer&() const { return *value_; }
    const Integer& get() const { return *value_; }
    bool fits_i64() const { return value_->fits_i64(); }
    bool fits_u64() const { return value_->fits_u64(); }
    bool fits_i128() const { return value_->fits_i128(); }
    std::int64_t as_i64() const { return value_->as_i64(); }
    std::uint64_t as_u64() const { return value_->as_u64(); }
    std::string to_string() const { return value_->to_string(); }

private:
    Integer* value_;
};

// A string of the tree: where the text as written is the value (no escape,
// no line ending rewritten) a view of the parsed text, which must then
// outlive the tree; otherwise a copy of its own.
class Text {
public:
    Text() = default;
    static Text view_of(std::string_view borrowed);
    static Text copy_of(std::string_view text);
    Text(const Text& other);
    Text(Text&& other) noexcept;
    Text& operator=(const Text& other);
    Text& operator=(Text&& other) noexcept;
    Text& operator=(std::string_view text) { return *this = copy_of(text); }
    ~Text();

    std::string_view view() const { return {data_, size_}; }
    operator std::string_view() const { return view(); }
    operator std::string() const { return std::string(view()); }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
    friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const Text& a, const std::string& b) { return a.view() == std::string_view(b); }
    friend std::strong_ordering operator<=>(const Text& a, const Text& b) { return a.view() <=> b.view(); }
    friend std::ostream& operator<<(std::ostream& out, const Text& t) { return out << t.view(); }
    friend std::string operator+(std::string a, const Text& b) { return a.append(b.view()); }
    friend std::string operator+(const Text& a, std::string_view b) { return std::string(a.view()).append(b); }

private:
    const char* data_ = "";
    std::uint32_t size_ = 0;
    bool owned_ = false;
};

// The elements of an array or the entries of a table: one allocation of
// exactly what the container holds, plus room to grow while it is read.
template <class T>
class Items {
public:
    Items() = default;
    Items(const Items& other);
    Items(Items&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    Items& operator=(const Items& other) {
        if (this != &other) *this = Items(other);
        return *this;
    }
    Items& operator=(Items&& other) noexcept {
        if (this != &other) {
            clear();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~Items() { clear(); }

    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    const T& at(std::size_t i) const {
        if (i >= size_) throw std::out_of_range("toml::Items::at");
        return data_[i];
    }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (size_ == capacity_) grow();
        T* slot = ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
        ++size_;
        return *slot;
    }
    void push_back(T&& v) { emplace_back(std::move(v)); }
    // Gives back the unused room once the container is complete.
    void shrink_to_fit() {
        if (capacity_ != size_) reallocate(size_);
    }

private:
    void grow() { reallocate(capacity_ == 0 ? 2 : capacity_ * 2); }
    void reallocate(std::uint32_t capacity);
    void clear();

    T* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

enum class Kind : std::uint8_t { String, Integer, Float, Boolean, Datetime, Array, Table };

struct Entry;

// A node of the tree; `kind` says which member of the payload holds.
struct Value {
    Kind kind = Kind::Table;
    bool boolean = false;  // Boolean
    ValueSpan span;
    union {
        Text string;          // String: decoded text; Datetime: the text as written
        IntegerBox integer;   // Integer
        double floating;      // Float
        Items<Value> array;   // Array elements in order
        Items<Entry> table;   // Table entries sorted by key bytes
    };

    Value();
    explicit Value(Kind k);
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    // Lookup in a table by exact key; nullptr when absent or not a table.
    const Value* find(std::string_view key) const;

private:
    void destroy();
    template <class Source>
    void adopt(Source&& other);
};

// A table entry holds its value in place; `value` reads like the pointer it
// once was (`entry.value->kind`, `*entry.value`).
struct EntryValue {
    Value node;
    const Value* operator->() const { return &node; }
    Value* operator->() { return &node; }
    const Value& operator*() const { return node; }
    Value& operator*() { return node; }
    const Value* get() const { return &node; }
    Value* get() { return &node; }
};

// One table entry. Tables hold their entries sorted by the bytes of the key,
// which is the order decoders must visit them in.
struct Entry {
    Text key;
    EntryValue value;
};

template <class T>
Items<T>::Items(const Items& other) {
    if (other.size_ == 0) return;
    reallocate(other.size_);
    for (const T& v : other) emplace_back(v);
}

template <class T>
void Items<T>::reallocate(std::uint32_t capacity) {
    T* fresh = capacity == 0 ? nullptr : static_cast<T*>(::operator new(sizeof(T) * capacity));
    for (std::uint32_t i = 0; i < size_; ++i) {
        ::new (static_cast<void*>(fresh + i)) T(std::move(data_[i]));
        data_[i].~T();
    }
    ::operator delete(data_);
    data_ = fresh;
    capacity_ = capacity;
}

template <class T>
void Items<T>::clear() {
    for (std::uint32_t i = 0; i < size_; ++i) data_[i].~T();
    ::operator delete(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

// The key under which a datetime is offered when it stands where a table is
// expected: decoders see a one-entry table that no record declares.
inline constexpr std::string_view kDatetimeKey = "$__toml_private_datetime";

struct Error {
    std::string message;
    std::optional<Span> span;
    std::vector<std::string> key_path;
};

// Parses a whole document. The root is always a table whose span starts at 0.
// Strings of the tree may view `text`, which must outlive the tree; a
// temporary string is therefore refused at compile time.
std::expected<Value, Error> parse(std::string_view text);
std::expected<Value, Error> parse(const char* text);
std::expected<Value, Error> parse(std::string&& text) = delete;

// Renders a failure the way a user sees it in a manifest diagnostic:
// "TOML parse error at line {}, column {}" with an excerpt and carets when the
// failure has a span, then the message, then "in `a.b`" when it has no span
// but a key path. Every line ends with a line feed.
std::string render_error(const Error& error, std::string_view text);

}  // namespace quill::toml
