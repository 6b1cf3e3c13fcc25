#include "parser/decode.hpp"
#include "platform/text/display_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quill::decode {

thread_local bool ReleaseDecodedElements::active_ = false;

namespace {

// Characters that a debug rendering of a string escapes: control and format
// characters, separators other than the plain blank, unassigned and private
// code points, and combining marks that would otherwise fuse with the quote.
bool needs_unicode_escape(char32_t c) {
    if (c == U' ') return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        default:
            break;
    }
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) != 0;
}

// One character of a string value as a debug rendering shows it between
// quotes; returns the bytes it took.
std::size_t append_quoted_char(std::string& out, std::string_view text, std::size_t pos) {
    const auto c0 = static_cast<unsigned char>(text[pos]);
    if (c0 >= 0x20 && c0 < 0x7F && c0 != '"' && c0 != '\\') {
        out += static_cast<char>(c0);
        return 1;
    }
    // A character takes at most four bytes: decode from a window that short.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + pos);
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - pos, 4));
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    const auto taken = static_cast<std::size_t>(i);
    switch (c) {
        case '"': out += "\\\""; return taken;
        case '\\': out += "\\\\"; return taken;
        case '\t': out += "\\t"; return taken;
        case '\r': out += "\\r"; return taken;
        case '\n': out += "\\n"; return taken;
        case 0: out += "\\0"; return taken;
        default: break;
    }
    if (c < 0)
        out += "\xEF\xBF\xBD";  // TOML strings are UTF-8; never copy a stray byte
    else if (needs_unicode_escape(static_cast<char32_t>(c)))
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else
        out.append(text.substr(pos, taken));
    return taken;
}

// Between quotes, and cut like any long text from outside.
std::string quoted(std::string_view text) { return "\"" + display_text(text, append_quoted_char) + "\""; }

// A finite double in plain decimal notation with the shortest digits that
// read back to the same value, never with an exponent, e.g. 1e21 as
// "1000000000000000000000" and 1.5e-7 as "0.00000015".
std::string plain_decimal(double value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
    long n = static_cast<long>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string describe_float(double value) {
    if (value != value) return "NaN";
    if (value == std::numeric_limits<double>::infinity()) return "inf";
    if (value == -std::numeric_limits<double>::infinity()) return "-inf";
    std::string s = plain_decimal(value);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

Failure at(std::string message, const toml::Value& v) {
    return Failure{std::move(message), v.span, {}};
}

// An unsigned integer field with an upper limit; `expected` is "u64" or "u32".
Result<std::uint64_t> unsigned_up_to(const toml::Value& v, std::uint64_t max, std::string_view expected) {
    if (v.kind != toml::Kind::Integer) return std::unexpected(invalid_type(v, expected));
    const toml::Integer& n = v.integer;
    // Beyond both 64-bit ranges the value is described "as i128"/"as u128"
    // and reported as a wrong type, like any other non-u64 value.
    if (!n.fits_i64() && !n.fits_u64()) return std::unexpected(invalid_type(v, expected));
    if (n.negative && n.magnitude != 0) return std::unexpected(invalid_value(v, expected));
    std::uint64_t value = n.as_u64();
    if (value > max) return std::unexpected(invalid_value(v, expected));
    return value;
}

}  // namespace

std::string describe(const toml::Value& v) {
    switch (v.kind) {
        case toml::Kind::String:
            return "string " + quoted(v.string);
        case toml::Kind::Integer:
            if (v.integer.fits_i64() || v.integer.fits_u64())
                return fmt::format("integer `{}`", v.integer.to_string());
            return fmt::format("integer `{}` as {}", v.integer.to_string(), v.integer.fits_i128() ? "i128" : "u128");
        case toml::Kind::Float:
            return fmt::format("floating point `{}`", describe_float(v.floating));
        case toml::Kind::Boolean:
            return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
        case toml::Kind::Array:
            return "sequence";
        case toml::Kind::Table:
        case toml::Kind::Datetime:
            // A datetime is offered to decoders as a one-entry table.
            return "map";
    }
    return "map";
}

Failure invalid_type(const toml::Value& v, std::string_view expected) {
    return at(fmt::format("invalid type: {}, expected {}", describe(v), expected), v);
}

Failure invalid_value(const toml::Value& v, std::string_view expected) {
    return at(fmt::format("invalid value: {}, expected {}", describe(v), expected), v);
}

Result<std::string> text(const toml::Value& v) {
    if (v.kind != toml::Kind::String) return std::unexpected(invalid_type(v, "a string"));
    return v.string;
}

Result<SpannedText> spanned_text(const toml::Value& v) {
    if (v.kind != toml::Kind::String) return std::unexpected(invalid_type(v, "a string"));
    return SpannedText{v.span.start, v.span.end, v.string};
}

Result<bool> boolean(const toml::Value& v) {
    if (v.kind != toml::Kind::Boolean) return std::unexpected(invalid_type(v, "a boolean"));
    return v.boolean;
}

Result<std::uint64_t> u64(const toml::Value& v) {
    return unsigned_up_to(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint32_t> u32(const toml::Value& v) {
    auto r = unsigned_up_to(v, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<std::uint32_t>(*r);
}

namespace {

// A failure from inside a field value keeps the deepest range that was
// attached to it; one without a range points at the field's value.
Failure inside_field(Failure f, std::string_view key, const toml::Value& value) {
    if (!f.span) f.span = value.span;
    if (!key.empty()) f.key_path.insert(f.key_path.begin(), std::string(key));
    return f;
}

std::expected<void, Failure> table_form(const toml::Value& v, std::span<const Field> fields,
                                        std::span<const toml::Entry> entries) {
    // Which fields were seen; records have few fields, so no allocation.
    bool local[32] = {};
    std::unique_ptr<bool[]> spilled;
    if (fields.size() > std::size(local)) spilled = std::make_unique<bool[]>(fields.size());
    bool* const set = spilled ? spilled.get() : local;
    for (const auto& entry : entries) {
        std::size_t index = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (entry.key == fields[i].key || (!fields[i].alias.empty() && entry.key == fields[i].alias)) {
                index = i;
                break;
            }
        }
        if (index == fields.size()) continue;  // undeclared keys are skipped, whatever they hold
        const Field& field = fields[index];
        // Only a key and its alias can meet here: TOML forbids a repeated key.
        if (set[index]) return std::unexpected(at(fmt::format("duplicate field `{}`", field.key), v));
        if (auto r = field.set(*entry.value); !r)
            return std::unexpected(inside_field(std::move(r.error()), entry.key, *entry.value));
        set[index] = true;
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !set[i])
            return std::unexpected(at(fmt::format("missing field `{}`", fields[i].key), v));
    return {};
}

}  // namespace

namespace {

// The texts of a type or length failure are built only when one occurs, since
// a large document decodes hundreds of thousands of records that never fail.
template <class ExpectedText, class ArrayFormText>
std::expected<void, Failure> record_with(const toml::Value& v, ExpectedText expected_text,
                                         ArrayFormText array_form_text, std::span<const Field> fields) {
    switch (v.kind) {
        case toml::Kind::Table:
            return table_form(v, fields, v.table);
        case toml::Kind::Datetime:
            // Seen as a table whose only key no record declares.
            return table_form(v, fields, {});
        case toml::Kind::Array: {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (i >= v.array.size()) {
                    if (fields[i].required)
                        return std::unexpected(
                            at(fmt::format("invalid length {}, expected {}", i, array_form_text()), v));
                    continue;
                }
                if (auto r = fields[i].set(v.array[i]); !r)
                    return std::unexpected(inside_field(std::move(r.error()), {}, v.array[i]));
            }
            return {};  // elements beyond the last field are ignored unread
        }
        default:
            return std::unexpected(invalid_type(v, expected_text()));
    }
}

}  // namespace

std::expected<void, Failure> record(const toml::Value& v, std::string_view expected_text,
                                    std::string_view array_form_text, std::span<const Field> fields) {
    return record_with(v, [&] { return expected_text; }, [&] { return array_form_text; }, fields);
}

std::expected<void, Failure> record(const toml::Value& v, std::string_view record_name,
                                    std::span<const Field> fields) {
    return record_with(
        v, [&] { return fmt::format("struct {}", record_name); },
        [&] { return fmt::format("struct {} with {} elements", record_name, fields.size()); }, fields);
}

}  // namespace quill::decode
