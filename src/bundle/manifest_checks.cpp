/*
 * Checks a parsed BundleManifest and returns the first failure. The order is required fields, the
 * id against the FNV-1a hash of the name, then every provides and bundle_dependencies entry, then
 * each dependency's contract_id against its canonical id. check_entry_spec is also available on
 * its own for a single "name" or "name@version" entry.
 */
#include "bundle/manifest_checks.hpp"

#include <fmt/format.h>

#include "bundle/version_strings.hpp"
#include "ir/ids.hpp"
#include "platform/fs/path_text.hpp"
#include "platform/text/display_text.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

// Empty, or only Unicode White_Space characters.
bool is_blank(std::string_view text) {
    // The loop steps by each decoded character's length, so a multi-byte space counts as blank.
    for (std::size_t i = 0; i < text.size();) {
        auto c = unicode::decode_char(text, i);
        if (!unicode::is_white_space(c.code_point)) return false;
        i += c.length;
    }
    return true;
}

LoaderError parse_error(const std::filesystem::path& dir, std::string message) {
    return lerr::ManifestParse{fs::display_path(dir), std::move(message)};
}

}  // namespace

std::expected<void, LoaderError> check_entry_spec(std::string_view entry, std::string_view key,
                                                  const std::filesystem::path& dir) {
    // Both blank-name cases below report the same message, so it is built in one place.
    auto empty_name = [&] {
        return parse_error(dir,
                           fmt::format("{} entry \"{}\" has an empty contract/bundle name", key, display_text(entry)));
    };
    std::size_t at = entry.find('@');
    // Without '@' the whole entry is the name, and it only needs to be non-blank.
    if (at == std::string_view::npos) {
        if (is_blank(entry)) return std::unexpected(empty_name());
        return {};
    }
    // Only the part before the first '@' is the name, so "@1" or " @1" fails as an empty name.
    if (is_blank(entry.substr(0, at))) return std::unexpected(empty_name());
    std::string_view spec = entry.substr(at + 1);
    // A spec passes if either parser accepts it, for example "name@1" as a bare major or a full
    // version.
    if (parse_version_number(spec) || parse_manifest_version(spec)) return {};
    return std::unexpected(parse_error(
        dir, fmt::format("{} entry \"{}\" has an unparseable version spec \"{}\" (expected a bare major like "
                         "\"name@1\" or a full version)",
                         key, display_text(entry), display_text(spec))));
}

std::expected<void, LoaderError> validate_manifest(const BundleManifest& m) {
    if (m.loader.empty()) return std::unexpected(parse_error(m.dir, "loader field is required but was empty"));
    if (m.name.empty()) return std::unexpected(parse_error(m.dir, "name field is required but was empty"));
    if (m.file.empty()) return std::unexpected(lerr::EmptyFile{m.name});
    // An id of 0 fails here and never reaches the hash comparison.
    if (m.id == 0) return std::unexpected(parse_error(m.dir, "id field is required but was 0 or missing"));
    // The id must equal fnv1a64 of the name, so changing either one alone fails as
    // BundleIdTampered.
    if (std::uint64_t expected = fnv1a64(m.name); expected != m.id)
        return std::unexpected(lerr::BundleIdTampered{m.name, expected, m.id});
    for (const auto& entry : m.provides)
        if (auto r = check_entry_spec(entry, "provides", m.dir); !r) return r;
    for (const auto& entry : m.bundle_dependencies)
        if (auto r = check_entry_spec(entry, "bundle_dependencies", m.dir); !r) return r;
    for (const auto& dep : m.dependency) {
        // A dependency with contract_id 0 is skipped and left unchecked.
        if (dep.contract_id == 0) continue;
        std::string_view contract = dep.contract;
        // The name runs up to the first '@', or is the whole string when there is none.
        std::string_view name = contract.substr(0, contract.find('@'));
        auto version = parse_manifest_version(dep.min_version);
        // A min_version that does not parse counts as major 0 when the canonical id is computed.
        std::uint32_t major = version ? version->major : 0;
        std::uint64_t canonical = guest_contract_id(name, major);
        if (dep.contract_id != canonical)
            return std::unexpected(parse_error(
                m.dir, fmt::format("dependency \"{}\" declares contract_id {} but the canonical id for contract "
                                   "\"{}\" at major {} is {}",
                                   display_text(dep.contract), dep.contract_id, display_text(name), major, canonical)));
    }
    return {};
}

}  // namespace quill
