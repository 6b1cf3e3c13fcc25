// One set of rules that fills records from a TOML tree, for every input of
// the tool (api.toml, bundle.toml, a bundle's manifest.toml): table and array
// forms, keys taken in byte order, undeclared keys skipped, fixed messages.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toml/toml.hpp"

namespace quill {

// A string value with its byte range in the document.
struct SpannedText {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string value;
    bool operator==(const SpannedText&) const = default;
};

namespace decode {

using Failure = toml::Error;  // message, optional span, key path
template <class T>
using Result = std::expected<T, Failure>;

// "string \"..\"", "integer `5`", "integer `..` as u128", "floating point `1.0`",
// "boolean `true`", "sequence", "map".
std::string describe(const toml::Value& v);

// "invalid type: {}, expected {}" pointing at `v`.
Failure invalid_type(const toml::Value& v, std::string_view expected);
// "invalid value: {}, expected {}" pointing at `v`.
Failure invalid_value(const toml::Value& v, std::string_view expected);

Result<std::string> text(const toml::Value& v);
Result<SpannedText> spanned_text(const toml::Value& v);
Result<bool> boolean(const toml::Value& v);
Result<std::uint64_t> u64(const toml::Value& v);
Result<std::uint32_t> u32(const toml::Value& v);

// While one of these lives on this thread, `list` frees the subtree of each
// element once it is decoded. For a caller that owns a (non-const) tree and
// drops it right after decoding: a large document is then never held as a
// whole tree and whole records at once.
class ReleaseDecodedElements {
public:
    ReleaseDecodedElements() : outer_(active_) { active_ = true; }
    ~ReleaseDecodedElements() { active_ = outer_; }
    ReleaseDecodedElements(const ReleaseDecodedElements&) = delete;
    ReleaseDecodedElements& operator=(const ReleaseDecodedElements&) = delete;
    static bool active() { return active_; }

private:
    bool outer_;
    static thread_local bool active_;
};

// A list: every element decoded in order; the first failure wins.
template <class T>
Result<std::vector<T>> list(const toml::Value& v, const std::function<Result<T>(const toml::Value&)>& element) {
    if (v.kind != toml::Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.array.size());
    const bool release = ReleaseDecodedElements::active();
    for (const auto& e : v.array) {
        auto r = element(e);
        if (!r) return std::unexpected(std::move(r.error()));
        out.push_back(std::move(*r));
        // The tree is the caller's own and not const (see above).
        if (release) const_cast<toml::Value&>(e) = toml::Value();
    }
    return out;
}

// One field of a record. `set` decodes the value into the record being
// built; fields that are not required keep whatever default the record holds.
struct Field {
    std::string_view key;
    std::string_view alias;  // empty: none
    bool required = false;
    std::function<std::expected<void, Failure>(const toml::Value&)> set;
};

// A `Field::set` that decodes the value with `decoder` and stores the result
// in `slot` (which must outlive the call to `record`).
template <class T, class Decoder>
std::function<std::expected<void, Failure>(const toml::Value&)> assign(T& slot, Decoder decoder) {
    return [&slot, decoder](const toml::Value& v) -> std::expected<void, Failure> {
        auto r = decoder(v);
        if (!r) return std::unexpected(std::move(r.error()));
        slot = std::move(*r);
        return {};
    };
}

// A decoder for a list whose elements `element` decodes.
template <class T, class Decoder>
auto list_of(Decoder element) {
    return [element](const toml::Value& v) -> Result<std::vector<T>> {
        return list<T>(v, std::function<Result<T>(const toml::Value&)>(element));
    };
}

// Decodes a record from whatever value stands in its place: a table (table
// form), an array (array form, element i fills field i) or anything else
// (a type failure expecting `expected_text`, e.g. "struct RawType").
// `array_form_text` is e.g. "struct RawType with 2 elements".
std::expected<void, Failure> record(const toml::Value& v, std::string_view expected_text,
                                    std::string_view array_form_text, std::span<const Field> fields);

// The same, with both texts derived from the record's name: "struct {name}"
// and "struct {name} with {number of fields} elements".
std::expected<void, Failure> record(const toml::Value& v, std::string_view record_name,
                                    std::span<const Field> fields);

// A whole record decoder: `fields_of(r)` lists the fields that fill the
// record `r` being built, and the record is returned once they are filled.
template <class R, class FieldsOf>
Result<R> record_of(const toml::Value& v, std::string_view record_name, FieldsOf fields_of) {
    R r;
    const auto fields = fields_of(r);
    if (auto ok = record(v, record_name, fields); !ok) return std::unexpected(std::move(ok.error()));
    return r;
}

}  // namespace decode
}  // namespace quill
