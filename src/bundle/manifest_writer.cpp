#include "bundle/manifest_writer.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quill {

namespace {

// The body of a TOML basic string: the text itself, except for the characters
// that would end the string, break the line or be read as an escape. Texts
// from bundle.toml reach the manifest through here, so a quote or a line feed
// in a name cannot close the string early and inject keys; ordinary names are
// copied byte for byte.
std::string escape_basic(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: {
                auto u = static_cast<unsigned char>(c);
                if (u < 0x20 || u == 0x7F) out += fmt::format("\\u{:04X}", u);
                else out += c;
            }
        }
    }
    return out;
}

bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// A platform key as written under [file]: bare when TOML allows it, which is
// every real os or arch name; anything else quoted so it stays one key.
std::string platform_key(std::string_view key) {
    return is_bare_key(key) ? std::string(key) : quote_string(key);
}

std::string provides_list(const IrBundle& bundle) {
    std::vector<std::string> entries;
    for (const auto& plugin : bundle.plugins)
        for (const auto& implements : plugin.implements) entries.push_back(implements_major_step(implements));
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    std::vector<std::string> quoted;
    quoted.reserve(entries.size());
    for (const auto& e : entries) quoted.push_back(quote_string(e));
    return fmt::format("[{}]", fmt::join(quoted, ", "));
}

std::string function_count_table(const Ir& ir) {
    std::set<std::string> provided;
    for (const auto& plugin : ir.bundle->plugins)
        for (const auto& implements : plugin.implements) provided.insert(implements_major_step(implements));
    std::vector<std::string> entries;
    for (const auto& contract : ir.plugin_contracts)
        if (is_provided_contract(provided, contract)) entries.push_back(function_count_entry(contract));
    return fmt::format("{{ {} }}", fmt::join(entries, ", "));
}

}  // namespace

std::string quote_string(std::string_view text) { return fmt::format("\"{}\"", escape_basic(text)); }

std::string implements_major_step(std::string_view implements) {
    std::size_t at = implements.find('@');
    if (at == std::string_view::npos) return std::string(implements);
    std::string_view rest = implements.substr(at + 1);
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return std::string(implements);
    return fmt::format("{}@{}", implements.substr(0, at), rest.substr(0, dot));
}

bool is_provided_contract(const std::set<std::string>& provided, const IrContract& contract) {
    return provided.contains(fmt::format("{}@{}", contract.name, contract.version.major));
}

std::string function_count_entry(const IrContract& contract) {
    return fmt::format("{} = {}", quote_string(fmt::format("{}@{}", contract.name, contract.version.major)),
                       static_cast<std::uint32_t>(contract.functions.size()));
}

std::tuple<std::string_view, std::string_view, std::string_view> platform_file_entry(
    const IrBundleFile::Platforms::value_type& entry) {
    return {entry.first.first, entry.first.second, entry.second};
}

std::string render_manifest_file(const IrBundleFile& file) {
    if (file.is_flat()) return fmt::format("file = {}", quote_string(file.flat()));
    std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> triples;
    for (const auto& entry : file.platforms()) triples.push_back(platform_file_entry(entry));
    // string_view compares by bytes, which is the order the file promises.
    std::sort(triples.begin(), triples.end());
    std::string out = "[file]";
    for (const auto& [os, arch, path] : triples)
        out += fmt::format("\n{}.{} = {}", platform_key(os), platform_key(arch), quote_string(path));
    return out;
}

std::string render_manifest_dependencies(const std::vector<IrDependency>& deps) {
    std::string out;
    auto contract_lines = [&out](std::string_view contract, std::uint64_t id, std::uint32_t min_major) {
        out += fmt::format("contract = {}\ncontract_id = 0x{:016X}\nmin_version = \"{}.0\"\n", quote_string(contract),
                           id, min_major);
    };
    for (const auto& dep : deps) {
        out += "\n[[dependency]]\n";
        if (const auto* c = std::get_if<IrDependency::Contract>(&dep.value)) {
            out += "kind = \"contract\"\n";
            contract_lines(c->contract, c->contract_id, c->min_major);
        } else {
            const auto& b = std::get<IrDependency::Bundle>(dep.value);
            out += fmt::format("kind = \"bundle\"\nbundle = {}\nbundle_id = 0x{:016X}\n", quote_string(b.bundle),
                               b.bundle_id);
            contract_lines(b.contract, b.contract_id, b.min_major);
        }
    }
    return out;
}

std::string render_manifest(const Ir& ir, std::string_view loader) {
    const IrBundle& bundle = *ir.bundle;
    return fmt::format(
        "# THIS FILE IS AUTO-GENERATED BY quillmarc. DO NOT EDIT.\n"
        "name = {}\n"
        "id = {}\n"
        "version = \"{}.{}.{}\"\n"
        "loader = {}\n"
        "provides = {}\n"
        "function_count = {}\n"
        "needs_reinit_on_dep_reload = {}\n"
        "{}\n"
        "{}",
        quote_string(bundle.name), bundle.id, bundle.version.major, bundle.version.minor, bundle.version.patch,
        quote_string(loader), provides_list(bundle), function_count_table(ir),
        bundle.needs_reinit_on_dep_reload ? "true" : "false", render_manifest_file(bundle.file),
        render_manifest_dependencies(bundle.dependencies));
}

}  // namespace quill
