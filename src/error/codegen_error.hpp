// The one error value of the tool and the positions it points at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/fs/io_error.hpp"

namespace quill {

struct SourceLocation {
    std::string file;
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};

std::string display_source_location(const SourceLocation& loc);

// Line and column of a byte offset (clamped to the text).
SourceLocation source_location(std::string_view file, std::string_view source, std::size_t offset);

namespace err {
struct UnknownType { std::string type_name, context; std::optional<SourceLocation> location; std::optional<std::string> suggestion; };
struct UnsupportedType { std::string type_name, language; };
struct UnsupportedLanguage { std::string name; };
struct WriteFailed { std::string path; IoError error; };
struct ReadFailed { std::string path; IoError error; };
struct ValidationFailed { std::string message; };
struct TomlParse { std::string message; std::optional<SourceLocation> location; };
struct BundleNameConflict { std::string name; };
struct InvalidRepr { std::string enum_name, repr; std::optional<std::string> suggestion; };
struct InvalidValueToken { std::string enum_name, variant, expression; };
struct ForwardVariantReference { std::string enum_name, variant, reference; };
struct ChainedVariantReference { std::string enum_name, variant, reference; };
struct TypeEnumNameClash { std::string name; std::optional<std::string> detail; };
struct GuestGenerationUnsupported { std::string language, reason; };
struct HostContractPrefix { std::string name; };
struct DuplicateContract { std::string name; std::optional<SourceLocation> first_defined; };
struct VersionOverflow { std::string component, version; std::optional<SourceLocation> location; std::optional<std::string> suggestion; std::uint32_t value = 0; };
struct InvalidName { std::string item_kind, name, context; std::optional<SourceLocation> location; };
struct DuplicateFunction { std::string contract, function; std::optional<SourceLocation> first_defined; };
struct ReservedKeyword { std::string item_kind, name, context, languages; std::optional<SourceLocation> location; };
}  // namespace err

// Alternatives stand in the order of the kinds (index 0 to 19).
using CodegenErrorKind = std::variant<
    err::UnknownType, err::UnsupportedType, err::UnsupportedLanguage, err::WriteFailed,
    err::ReadFailed, err::ValidationFailed, err::TomlParse, err::BundleNameConflict,
    err::InvalidRepr, err::InvalidValueToken, err::ForwardVariantReference,
    err::ChainedVariantReference, err::TypeEnumNameClash, err::GuestGenerationUnsupported,
    err::HostContractPrefix, err::DuplicateContract, err::VersionOverflow, err::InvalidName,
    err::DuplicateFunction, err::ReservedKeyword>;

struct CodegenError {
    CodegenErrorKind kind;

    // Constrained to the kinds: unconstrained, the template also matches
    // std::expected<T, CodegenError> itself, and clang's check of expected's own
    // constructors then recurses into this one and fails to compile.
    template <class K>
        requires std::is_constructible_v<CodegenErrorKind, K>
    CodegenError(K k) : kind(std::move(k)) {}

    template <class K>
    bool is() const { return std::holds_alternative<K>(kind); }
    template <class K>
    const K& as() const { return std::get<K>(kind); }
};

// The message text, without "error: " and without a trailing line feed.
std::string display_codegen_error(const CodegenError& e);

inline CodegenError validation_failed(std::string message) {
    return err::ValidationFailed{std::move(message)};
}

}  // namespace quill
