// Free text of the bundle (plug-in names, paths, the bundle name) and user
// names that meet generated ones: made safe for the place where they land in
// TypeScript, a README or a shell command. Ordinary names pass unchanged.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "generators/fixed_names.hpp"
#include "generators/js_quickjs/js_generator.hpp"
#include "ir/naming.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

// LF, CR, NEL and the Unicode line and paragraph separators. js_escape_string and js_comment_text
// both keep these out of their output, so the text they produce stays on one line.
bool is_line_break(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Spaces other than the blank and the tab, which linters refuse anywhere in
// a source file (deno lint's no-irregular-whitespace), comments included.
bool is_irregular_space(char32_t c) {
    return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// Letters that are Alphabetic in Unicode but symbols to JavaScript (circled
// and squared Latin letters); everything else Alphabetic may stand in a name.
bool is_symbol_letter(char32_t c) { return (c >= 0x24B6 && c <= 0x24E9) || (c >= 0x1F130 && c <= 0x1F189); }

// ASCII is checked against explicit ranges. Above ASCII, the circled and squared letters are
// refused first, because Unicode marks them Alphabetic. Other Alphabetic code points may appear at
// any position. Numeric code points from U+0660 on are accepted only after the first position.
bool is_ident_char(char32_t c, bool first) {
    if (c < 0x80) {
        const bool alpha = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_' || c == U'$';
        return alpha || (!first && c >= U'0' && c <= U'9');
    }
    if (is_symbol_letter(c)) return false;
    if (unicode::is_alphabetic(c)) return true;
    return !first && unicode::is_numeric(c) && c >= 0x660;  // decimal digits of other scripts
}

// The lookup is linear. `with` and `yield` are tested separately in js_is_reserved_word, so a name
// is reserved if it is one of those two or appears in this table.
constexpr std::array<std::string_view, 46> kReserved = {
    "arguments", "await", "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete", "do",
    "else", "enum", "eval", "export", "extends", "false", "finally", "for", "function", "if", "implements", "import", "in",
    "instanceof", "interface", "let", "new", "null", "package", "private", "protected", "public", "return", "static",
    "super", "switch", "this", "throw", "true", "try", "typeof", "var", "void", "while",
};

}  // namespace

// Builds the name one code point at a time, and uses out.empty() as the test for the first
// position. A character that may continue a name but not start one gets a '_' in front and is then
// kept: "3d" becomes "_3d". Any other character that cannot stand in a name becomes '_': "a-b"
// becomes "a_b". Empty input gives "_". Reserved words pass unchanged, so callers check them with
// js_is_reserved_word.
std::string js_identifier(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unicode::DecodedChar c = unicode::decode_char(text, i);
        if (is_ident_char(c.code_point, out.empty())) {
            out.append(text.substr(i, c.length));
        } else if (out.empty() && is_ident_char(c.code_point, false)) {
            out += '_';
            out.append(text.substr(i, c.length));
        } else {
            out += '_';
        }
        i += c.length;
    }
    if (out.empty()) out = "_";
    return out;
}

bool js_is_reserved_word(std::string_view name) {
    return name == "with" || name == "yield" || std::find(kReserved.begin(), kReserved.end(), name) != kReserved.end();
}

// In an object literal, a plain `__proto__: value` sets the prototype instead of defining a
// property. The computed-key form defines an ordinary own property of that name.
std::string js_object_key(std::string_view name) {
    if (name == "__proto__") return "[\"__proto__\"]";
    return std::string(name);
}

std::string js_escape_string(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unicode::DecodedChar c = unicode::decode_char(text, i);
        const char32_t cp = c.code_point;
        if (cp == U'"' || cp == U'\'' || cp == U'\\' || cp == U'`') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == U'$') {
            out += "\\$";
        } else if (cp < 0x20 || cp == 0x7F || is_line_break(cp) || cp == 0xFEFF) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
            out.append(text.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

std::string js_comment_text(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unicode::DecodedChar c = unicode::decode_char(text, i);
        if (c.code_point < 0x20 || c.code_point == 0x7F || is_line_break(c.code_point) ||
            is_irregular_space(c.code_point)) {
            out += ' ';
        } else if (c.code_point == U'/' && !out.empty() && out.back() == '*') {
            out += "\\/";  // never closes a block comment
        } else {
            out.append(text.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

// A non-empty word made only of the listed ASCII characters is returned as it is. Anything else,
// including the empty string, is quoted byte by byte. For example, "a b" becomes $'a b', an empty
// word becomes $'', and "é" becomes two \x escapes, because every byte from 0x80 up is escaped
// separately.
std::string js_shell_word(std::string_view text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
               ch == '_' || ch == '-' || ch == '/' || ch == '+' || ch == ',';
    });
    if (plain) return std::string(text);
    // ANSI-C quoting keeps the word on one line whatever it holds.
    std::string out = "$'";
    for (unsigned char ch : text) {
        if (ch == '\'' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20 || ch == 0x7F || ch >= 0x80) {
            out += fmt::format("\\x{:02x}", ch);
        } else {
            out += static_cast<char>(ch);
        }
    }
    out += "'";
    return out;
}

// Only names that js_fixed_names marks as BuiltinType get a trailing '_'. All other names are
// returned unchanged.
std::string ts_type_ident(std::string_view name) {
    std::string out(name);
    if ((fixed_name_kinds(js_fixed_names(), name) & JsName::BuiltinType) != 0) out += '_';
    return out;
}

// Appends '_' until the name is not in `taken`. For example, "x" with taken {"x", "x_"} gives
// "x__". Callers add the result to their own list so that the next call avoids it.
std::string js_unique_name(std::string name, const std::vector<std::string>& taken) {
    while (std::find(taken.begin(), taken.end(), name) != taken.end()) name += '_';
    return name;
}

// Only a function whose name equals a generated member is renamed. `taken` also holds every
// function's own name, so the new name cannot collide with a sibling function either. For example,
// with functions `_revalidate` and `_revalidate_`, the first becomes `_revalidate__`. The output
// is index-aligned with `functions`.
std::vector<std::string> js_method_names(const std::vector<IrFunction>& functions,
                                         const std::vector<std::string>& generated) {
    std::vector<std::string> taken = generated;
    for (const IrFunction& f : functions) taken.push_back(f.name);
    std::vector<std::string> out;
    for (const IrFunction& f : functions) {
        const bool clash = std::find(generated.begin(), generated.end(), f.name) != generated.end();
        out.push_back(clash ? js_unique_name(f.name, taken) : f.name);
        if (clash) taken.push_back(out.back());
    }
    return out;
}

namespace {

// _sv0Bytes, _bf1Ptr, _r2: the numbered locals of the marshalling.
bool is_numbered_local(std::string_view name) {
    // Only the character directly after the stem is checked: "_r2" and "_sv0x" match, but "_r" and
    // "_rx" do not.
    for (std::string_view stem : {"_sv", "_bf", "_r"}) {
        if (name.size() > stem.size() && name.starts_with(stem) && name[stem.size()] >= '0' && name[stem.size()] <= '9') {
            return true;
        }
    }
    return false;
}

}  // namespace

// A parameter is renamed when it equals a caller local, is a reserved word, or looks like a
// numbered local. The new name starts from name + "_" and skips everything in `taken`. That
// includes every parameter's name and the derived locals `_<name>Bytes`, `_<name>DataBuf` and
// `_<name>DataPtr`, so `new` becomes `new_` unless some other name already uses it.
std::vector<std::string> js_param_names(const std::vector<IrParam>& params, const std::vector<std::string>& locals) {
    std::vector<std::string> taken = locals;
    for (const IrParam& p : params) {
        taken.push_back(p.name);
        // A string or buffer parameter names locals of its own after it.
        for (std::string_view suffix : {"Bytes", "DataBuf", "DataPtr"}) taken.push_back(fmt::format("_{}{}", p.name, suffix));
    }
    std::vector<std::string> out;
    for (const IrParam& p : params) {
        const bool clash = std::find(locals.begin(), locals.end(), p.name) != locals.end() || js_is_reserved_word(p.name) ||
                           is_numbered_local(p.name);
        out.push_back(clash ? js_unique_name(p.name + "_", taken) : p.name);
        if (clash) taken.push_back(out.back());
    }
    return out;
}

namespace {

// Collects the fixed names whose kind bits share any bit with `kind`, in the order js_fixed_names
// lists them.
std::vector<std::string> fixed_names_of(unsigned kind) {
    std::vector<std::string> names;
    for (const FixedName& f : js_fixed_names()) {
        if ((f.kinds & kind) != 0) names.emplace_back(f.name);
    }
    return names;
}

}  // namespace

const std::vector<std::string> kJsDenoCallerLocals = fixed_names_of(JsName::DenoCallerLocal);

const std::vector<std::string> kJsQuickjsCallerLocals = fixed_names_of(JsName::QuickjsCallerLocal);

}  // namespace quill
