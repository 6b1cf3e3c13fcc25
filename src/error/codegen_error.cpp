/*
 * Turns a CodegenError into one line of message text, and turns byte offsets into line and column
 * positions. display_codegen_error visits the error's variant with Display, which has one overload
 * per kind. Each overload builds its sentence with fmt and passes the names it quotes through
 * display_text. The helpers prefixed, with_suggestion and with_first_defined add an optional
 * location in front, or a suggestion or first definition behind. source_location works apart from
 * the visitor and produces the SourceLocation values that those helpers later print.
 */
#include "error/codegen_error.hpp"

#include <fmt/format.h>

#include "platform/text/display_text.hpp"

namespace quill {

// Renders as file:line:column, for example "api.toml:3:7". The file name goes through
// display_text; the numbers are printed as stored.
std::string display_source_location(const SourceLocation& loc) {
    return fmt::format("{}:{}:{}", display_text(loc.file), loc.line, loc.column);
}

SourceLocation source_location(std::string_view file, std::string_view source, std::size_t offset) {
    // An offset past the end is pulled back to the end. A position one past the last byte
    // therefore still yields a location, and substr is never asked for more than the text holds.
    if (offset > source.size()) offset = source.size();
    std::string_view prefix = source.substr(0, offset);
    std::uint64_t line = 1;
    for (char c : prefix)
        if (c == '\n') ++line;
    std::size_t last = prefix.rfind('\n');
    // With no line feed before the offset, the column is offset + 1, so offset 0 is column 1 and
    // offset 5 is column 6.
    std::uint64_t column = last == std::string_view::npos ? offset + 1 : offset - last;
    return SourceLocation{std::string(file), line, column};
}

namespace {

// Without a location the body comes back unchanged. With one it becomes "file:line:column — body",
// joined by an em dash.
std::string prefixed(const std::optional<SourceLocation>& loc, std::string body) {
    if (!loc) return body;
    return display_source_location(*loc) + " \u2014 " + body;
}

// Appends " — did you mean `name`?" only when a suggestion is present; otherwise the body is
// returned as is.
std::string with_suggestion(std::string body, const std::optional<std::string>& s) {
    if (s) body += fmt::format(" \u2014 did you mean `{}`?", display_text(*s));
    return body;
}

// Appends " (first defined at file:line:column)" only when the earlier definition's location is
// known.
std::string with_first_defined(std::string body, const std::optional<SourceLocation>& loc) {
    if (loc) body += fmt::format(" (first defined at {})", display_source_location(*loc));
    return body;
}

// std::visit needs a call for every alternative of CodegenErrorKind, so each of the twenty kinds
// has its own overload here. A kind added to the variant fails to compile until it gets one. Only
// the kinds that carry a location, suggestion or first definition wrap their sentence with the
// helpers.
struct Display {
    std::string operator()(const err::UnknownType& e) const {
        return with_suggestion(prefixed(e.location, fmt::format("unknown type `{}` in contract `{}`",
                                                                display_text(e.type_name), display_text(e.context))),
                               e.suggestion);
    }
    std::string operator()(const err::UnsupportedType& e) const {
        return fmt::format("unsupported type `{}` for language `{}`", display_text(e.type_name),
                           display_text(e.language));
    }
    std::string operator()(const err::UnsupportedLanguage& e) const {
        return fmt::format("unsupported language/runtime `{}`", display_text(e.name));
    }
    std::string operator()(const err::WriteFailed& e) const {
        return fmt::format("failed to write generated file `{}`: {}", display_text(e.path), e.error.display());
    }
    std::string operator()(const err::ReadFailed& e) const {
        return fmt::format("failed to read file `{}`: {}", display_text(e.path), e.error.display());
    }
    // The message is inserted as given, without display_text, unlike the names quoted by the other
    // kinds.
    std::string operator()(const err::ValidationFailed& e) const {
        return fmt::format("IR validation failed: {}", e.message);
    }
    // The parser's message goes through escape_for_display rather than display_text, and the
    // location, when known, is put in front.
    std::string operator()(const err::TomlParse& e) const {
        return prefixed(e.location, fmt::format("TOML parse error: {}", escape_for_display(e.message)));
    }
    std::string operator()(const err::BundleNameConflict& e) const {
        // The single name fills both quoted places: the conflict is exactly that the bundle and a
        // contract share it.
        return fmt::format(
            "bundle name \"{}\" conflicts with contract name \"{}\" in api.toml. Bundle names and contract "
            "names must be unique across the ecosystem. Rename the bundle in bundle.toml or the contract in "
            "api.toml.",
            display_text(e.name), display_text(e.name));
    }
    std::string operator()(const err::InvalidRepr& e) const {
        return with_suggestion(fmt::format("invalid repr `{}` for enum `{}`: must be u8 | u16 | u32 | u64",
                                           display_text(e.repr), display_text(e.enum_name)),
                               e.suggestion);
    }
    std::string operator()(const err::InvalidValueToken& e) const {
        return fmt::format("invalid token in value expression `{}` for variant `{}` in enum `{}`",
                           display_text(e.expression), display_text(e.variant), display_text(e.enum_name));
    }
    std::string operator()(const err::ForwardVariantReference& e) const {
        return fmt::format(
            "forward reference to variant `{}` in value expression for `{}` in enum `{}`: variant references "
            "must be backward-only",
            display_text(e.reference), display_text(e.variant), display_text(e.enum_name));
    }
    std::string operator()(const err::ChainedVariantReference& e) const {
        return fmt::format(
            "chained variant reference: `{}` references `{}` which itself references another variant in enum "
            "`{}`: only one level of variant reference is allowed",
            display_text(e.variant), display_text(e.reference), display_text(e.enum_name));
    }
    std::string operator()(const err::TypeEnumNameClash& e) const {
        std::string body =
            fmt::format("name `{}` is used by both a [[type]] and an [[enum]]: names must be unique across both",
                        display_text(e.name));
        // The optional detail is appended after an em dash; without it, the sentence ends at
        // "both".
        if (e.detail) body += " \u2014 " + display_text(*e.detail);
        return body;
    }
    std::string operator()(const err::GuestGenerationUnsupported& e) const {
        return fmt::format("guest generation not supported for `{}`: {}", display_text(e.language),
                           escape_for_display(e.reason));
    }
    std::string operator()(const err::HostContractPrefix& e) const {
        return fmt::format("host contract name `{}` must start with \"host.\" prefix (e.g., \"host.logger\")",
                           display_text(e.name));
    }
    std::string operator()(const err::DuplicateContract& e) const {
        return with_first_defined(fmt::format("duplicate contract name `{}`: contract names must be unique across both "
                                              "[[plugin_contract]] and [[host_contract]]",
                                              display_text(e.name)),
                                  e.first_defined);
    }
    // The location goes in front and the suggestion behind. The value is printed as a plain number
    // between "component=" and "exceeds".
    std::string operator()(const err::VersionOverflow& e) const {
        return with_suggestion(
            prefixed(e.location, fmt::format("version overflow: {}={} exceeds maximum 65535 in version `{}`",
                                             display_text(e.component), e.value, display_text(e.version))),
            e.suggestion);
    }
    std::string operator()(const err::InvalidName& e) const {
        return prefixed(e.location,
                        fmt::format("invalid {} name `{}` in `{}`: names must match [A-Za-z_][A-Za-z0-9_]* (a "
                                    "valid identifier)",
                                    display_text(e.item_kind), display_text(e.name), display_text(e.context)));
    }
    std::string operator()(const err::DuplicateFunction& e) const {
        return with_first_defined(fmt::format("duplicate function name `{}` in contract `{}`", display_text(e.function),
                                              display_text(e.contract)),
                                  e.first_defined);
    }
    std::string operator()(const err::ReservedKeyword& e) const {
        return prefixed(e.location, fmt::format("{} name `{}` in `{}` is a reserved keyword in: {} \u2014 it would "
                                                "produce uncompilable generated code; rename it",
                                                display_text(e.item_kind), display_text(e.name),
                                                display_text(e.context), display_text(e.languages)));
    }
};

}  // namespace

// Calls the overload for whichever alternative kind currently holds; the result is exactly the
// text that overload builds.
std::string display_codegen_error(const CodegenError& e) { return std::visit(Display{}, e.kind); }

}  // namespace quill
