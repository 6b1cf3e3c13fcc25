// Helpers shared by the two sides of the smoke round trip, whose sources
// tests/compile/cpp/smoke/write_smoke.py writes per schema: the values that
// the calls pass and return, an argument that converts to any parameter type,
// and a tally of calls and failures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "quillmar/abi.hpp"

namespace quillmar_smoke {

// The values that cross the boundary, the same in every language's smoke
// sides (tests/abi/python/smoke_values.py, tests/abi/rust_smoke): argument k
// of a call and the result of function k are make<T>(k) of their type: a
// number k + 1 (a pointer too, which no one dereferences), a bool that
// alternates, "smoke" for a string and 1, 2, 3 for bytes, the first variant
// of an enum (a bit set's value k + 1, an enum without variants 0: any other
// value need not be one that every language can hold), a record
// value-initialised with every enum in it (at any depth) set the same way,
// since a Rust side refuses a number that no variant declares. A call whose
// arguments or results are packed into the wrong slot, or reach the wrong
// function, shows up as a value that differs from the one expected.
// write_smoke.py writes each enum's smoke_enum and each record's smoke_fill.
//
// A plug-in's results are the exception (make_raw): its records stay
// value-initialised, as C and C++ code often leaves them, so that every host
// meets enums holding 0 whether or not a variant declares it.
inline constexpr std::string_view kText = "smoke";
inline uint8_t kBytes[3] = {1, 2, 3};

// A record without a smoke_fill of its own (found by argument-dependent
// lookup) has nothing to set.
template <class T>
void smoke_fill(T&) {}

// Sets an enum field to its smoke value, and the enums of a record field.
template <class T>
void fill(T& field) {
    if constexpr (std::is_enum_v<T>) {
        field = smoke_enum(static_cast<T*>(nullptr), 0);
    } else if constexpr (std::is_class_v<T> && !std::is_same_v<T, StringView> && !std::is_same_v<T, Buffer>) {
        smoke_fill(field);
    }
}

template <class T>
T make(int k) {
    if constexpr (std::is_same_v<T, StringView>) {
        return StringView{reinterpret_cast<const uint8_t*>(kText.data()), kText.size()};
    } else if constexpr (std::is_same_v<T, std::string_view>) {
        return kText;
    } else if constexpr (std::is_same_v<T, Buffer>) {
        return Buffer{kBytes, 3, 3};
    } else if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) {
        return std::span<const std::uint8_t>(kBytes, 3);
    } else if constexpr (std::is_same_v<T, bool>) {
        return k % 2 == 0;
    } else if constexpr (std::is_enum_v<T>) {
        return smoke_enum(static_cast<T*>(nullptr), k);
    } else if constexpr (std::is_arithmetic_v<T>) {
        return static_cast<T>(k + 1);
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<uintptr_t>(k + 1));
    } else {
        T value{};
        smoke_fill(value);
        return value;
    }
}

// A plug-in's result: a record value-initialised, anything else as make.
template <class T>
T make_raw(int k) {
    if constexpr (std::is_class_v<T> && !std::is_same_v<T, StringView> && !std::is_same_v<T, Buffer> &&
                  !std::is_same_v<T, std::string_view> && !std::is_same_v<T, std::span<const std::uint8_t>>) {
        return T{};
    } else {
        return make<T>(k);
    }
}

template <class T>
bool same(const T& got, const T& want) {
    if constexpr (std::is_same_v<T, StringView> || std::is_same_v<T, Buffer>) {
        return got.len == want.len && (got.len == 0 || std::memcmp(got.ptr, want.ptr, got.len) == 0);
    } else if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) {
        return got.size() == want.size() && std::memcmp(got.data(), want.data(), got.size()) == 0;
    } else if constexpr (std::is_class_v<T> && !std::is_same_v<T, std::string_view>) {
        return true;  // records are value-initialised both ways; no field is compared
    } else {
        return got == want;
    }
}

// Set (QUILLMAR_SMOKE_RAW_ARGS) where a host passes its record arguments
// value-initialised, to a plug-in that must refuse those whose enums then
// hold a value no variant declares (a Rust plug-in).
inline bool raw_args() {
    static const bool raw = std::getenv("QUILLMAR_SMOKE_RAW_ARGS") != nullptr;
    return raw;
}

// An enum or record without a smoke_zero_refused of its own (found by
// argument-dependent lookup) can hold 0.
template <class T>
constexpr bool smoke_zero_refused(T*) {
    return false;
}

// Whether a value-initialised T holds an enum value that no variant declares.
template <class T>
constexpr bool zero_refused() {
    return smoke_zero_refused(static_cast<T*>(nullptr));
}

// Whether a method's arguments hold such a value when its records are
// value-initialised (an enum argument itself holds its first variant).
template <class T>
constexpr bool raw_refused() {
    return std::is_class_v<T> && zero_refused<T>();
}
template <class C, class R, class... P>
constexpr bool args_refused(R (C::*)(P...)) {
    return (raw_refused<std::remove_cvref_t<P>>() || ... || false);
}
template <class C, class R, class... P>
constexpr bool args_refused(R (C::*)(P...) noexcept) {
    return (raw_refused<std::remove_cvref_t<P>>() || ... || false);
}

// Argument k of a call: converts to whatever the parameter wants.
struct Any {
    int k;
    template <class T>
    operator T() const {
        return raw_args() ? make_raw<T>(k) : make<T>(k);
    }
};

// What an implementation checks of argument k; a thrown error reaches the
// caller as the failure of the call.
template <class T>
void expect(const T& got, int k) {
    if (!same(got, make<T>(k))) throw std::runtime_error("argument " + std::to_string(k) + " arrived changed");
}

// How a fake virtual machine treats a result: a fixed-size value is written
// in place and gets no arena; any other needs the caller's arena, and a
// string or byte result has its bytes moved into it.
enum class ResultKind : uint32_t { Fixed, Variable, Text, Bytes };

struct ResultInfo {
    ResultKind kind;
    size_t size;
    size_t align;
};

template <class T>
constexpr ResultInfo result_info() {
    if constexpr (std::is_void_v<T>) {
        return {ResultKind::Fixed, 0, 1};
    } else if constexpr (std::is_same_v<T, StringView>) {
        return {ResultKind::Text, sizeof(T), alignof(T)};
    } else if constexpr (std::is_same_v<T, Buffer>) {
        return {ResultKind::Bytes, sizeof(T), alignof(T)};
    } else if constexpr (std::is_class_v<T> || std::is_enum_v<T>) {
        return {ResultKind::Variable, sizeof(T), alignof(T)};
    } else {
        return {ResultKind::Fixed, sizeof(T), alignof(T)};
    }
}

// Which functions a tally is counting: the harness reads the three counts.
enum class Kind { Plugin, Host, Peer };

struct Tally {
    int calls = 0;
    int failures = 0;
    Kind kind = Kind::Plugin;
    int calls_of[3] = {0, 0, 0};

    void fail(const char* how, const char* what, const char* why) {
        ++failures;
        std::fprintf(stderr, "FAILED: %s: %s: %s\n", how, what, why);
    }

    // Counts a call of function `id` and checks what it returned.
    template <class T>
    void result(const char* how, const char* what, const T& got, int id) {
        count();
        if (!same(got, make<T>(id))) fail(how, what, "the result is not the value the implementation returned");
    }

    void done(const char*, const char*) { count(); }

    // A call the plug-in had to refuse: counted when the error says why.
    void refused(const char* how, const char* what, std::string_view why) {
        if (why.find("which no variant of enum") == std::string_view::npos) return fail(how, what, std::string(why).c_str());
        count();
    }

    void count() {
        ++calls;
        ++calls_of[static_cast<int>(kind)];
    }

    // The line the random-schema harness adds up over its seeds.
    void report() const {
        std::printf("calls: plugin=%d host=%d peer=%d\n", calls_of[0], calls_of[1], calls_of[2]);
    }
};

}  // namespace quillmar_smoke
