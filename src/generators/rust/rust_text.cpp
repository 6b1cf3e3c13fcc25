// Free text of the schema (plug-in names, `implements` entries) made safe
// for the places it reaches in generated Rust: identifiers, byte-string
// literals and comments.
#include <cstdio>
#include <string>
#include <string_view>

#include "generators/rust/rust_common.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

// Only ASCII letters, digits and "_" pass; every other code point, including non-ASCII letters, is
// replaced by rust_identifier_text.
bool is_ascii_ident_char(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}

}  // namespace

// Works per decoded code point, so a multi-byte character yields one "_" rather than one per byte.
// For example, "é-x" gives "__x", "9a" gives "_9a", and an empty text gives "_".
std::string rust_identifier_text(std::string_view text) {
    std::string out;
    // The extra byte leaves room for the underscore that may be inserted at the front.
    out.reserve(text.size() + 1);
    std::size_t offset = 0;
    while (offset < text.size()) {
        const unicode::DecodedChar c = unicode::decode_char(text, offset);
        out.push_back(is_ascii_ident_char(c.code_point) ? static_cast<char>(c.code_point) : '_');
        offset += c.length;
    }
    // A leading digit cannot start an identifier, and a lone "_" is not one.
    if (out.empty() || (out[0] >= '0' && out[0] <= '9') || out == "_") out.insert(out.begin(), '_');
    return out;
}

// Works per byte, not per code point, because a byte-string literal holds raw bytes. A two-byte
// UTF-8 character therefore becomes two "\xNN" escapes, while quote and backslash get a backslash
// before them.
std::string rust_byte_string_body(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(ch);
        } else {
            char buf[5];
            // "\xNN" is always four characters, so the five-byte buffer holds it plus the
            // terminator, and only those four are appended.
            std::snprintf(buf, sizeof buf, "\\x%02X", byte);
            out.append(buf, 4);
        }
    }
    return out;
}

// Characters that are kept are copied as their original bytes from the input rather than
// re-encoded from the code point.
std::string rust_comment_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        const unicode::DecodedChar c = unicode::decode_char(text, offset);
        const char32_t cp = c.code_point;
        // Line ends of any kind (and other controls) would end the comment
        // or stray into the code, and Rust refuses the bidirectional
        // embedding, override and isolate controls in comments; all are
        // shown as escapes instead.
        if (cp < 0x20 || cp == 0x7F || cp == 0x85 || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
            (cp >= 0x2066 && cp <= 0x2069)) {
            char buf[16];
            // n is the escape's length without the terminator; the widest escape produced here,
            // for U+2069, is eight characters and fits the buffer.
            const int n = std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(cp));
            out.append(buf, static_cast<std::size_t>(n));
        } else {
            out.append(text.substr(offset, c.length));
        }
        offset += c.length;
    }
    return out;
}

// A name is kept unless it is "_" or one of its fixed-name kinds is in the members mask. Otherwise
// "_" is appended until the result is neither a fixed name nor another function's name. For
// example, a taken "x" becomes "x_", or "x__" if a function is already named "x_".
std::string rust_method_name(const std::vector<IrFunction>& functions, std::string_view name, unsigned members) {
    const auto taken = [&](std::string_view candidate) { return (rust_fixed_name_kinds(candidate) & members) != 0; };
    if (name != "_" && !taken(name)) return std::string(name);
    std::string escaped(name);
    for (;;) {
        escaped.push_back('_');
        if (taken(escaped)) continue;
        bool user_name = false;
        // Only the escaped forms are checked against the functions, because the unchanged name is
        // this function's own.
        for (const IrFunction& f : functions) user_name = user_name || f.name == escaped;
        if (!user_name) return escaped;
    }
}

// Value-kind fixed names always count as taken, whatever locals holds. An escaped name must also
// not equal any parameter's name.
std::string rust_local_name(const std::vector<IrParam>& params, std::string_view name, unsigned locals) {
    const auto taken = [&](std::string_view candidate) {
        return (rust_fixed_name_kinds(candidate) & (locals | RustName::Value)) != 0;
    };
    if (!taken(name)) return std::string(name);
    std::string escaped(name);
    for (;;) {
        escaped.push_back('_');
        if (taken(escaped)) continue;
        bool param_name = false;
        for (const IrParam& p : params) param_name = param_name || p.name == escaped;
        if (!param_name) return escaped;
    }
}

// With a locals mask of 0, only Value-kind fixed names force an escape.
std::string rust_param_name(const std::vector<IrParam>& params, std::string_view name) {
    return rust_local_name(params, name, 0);
}

namespace {

// The result is only a reservation hint: 4096 bytes plus the caller's per-contract and
// per-function amounts.
template <typename Contract>
std::size_t size_estimate(const std::vector<Contract>& contracts, RustFileSize size) {
    std::size_t total = 4096;
    for (const Contract& c : contracts) total += size.per_contract + c.functions.size() * size.per_function;
    return total;
}

// Only functions with two or more parameters get an argument pack, so only they count. For
// example, three parameters add 256 + 96·3 = 544.
std::size_t pack_estimate(const std::vector<IrFunction>& functions) {
    std::size_t total = 0;
    for (const IrFunction& f : functions) {
        if (f.params.size() >= 2) total += 256 + 96 * f.params.size();
    }
    return total;
}

}  // namespace

std::size_t rust_size_estimate(const std::vector<IrContract>& contracts, RustFileSize size) {
    return size_estimate(contracts, size);
}

std::size_t rust_size_estimate(const std::vector<IrHostContract>& contracts, RustFileSize size) {
    return size_estimate(contracts, size);
}

// Sums rough byte counts for enums, structs, argument packs and bundle dependencies of types.rs.
std::size_t rust_types_size_estimate(const Ir& ir) {
    std::size_t total = 4096;
    for (const IrEnum& e : ir.enums) total += 256 + 128 * e.variants.size();
    for (const IrTypeDef& t : ir.types) total += 256 + 96 * t.fields.size();
    for (const IrContract& c : ir.plugin_contracts) total += 384 + pack_estimate(c.functions);
    for (const IrHostContract& c : ir.host_contracts) total += pack_estimate(c.functions);
    if (ir.bundle) total += 256 + 160 * ir.bundle->dependencies.size();
    return total;
}

// Reserving the header plus the estimate up front lets later appends mostly avoid reallocation;
// the returned string holds only the header.
std::string rust_file_text(std::string_view header, std::size_t estimate) {
    std::string out;
    out.reserve(header.size() + estimate);
    out.append(header);
    return out;
}

}  // namespace quill
