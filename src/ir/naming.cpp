/*
 * Derives the identifiers that generated code uses from schema names, and answers questions about
 * the model that several generators share. The name helpers split a name at a separator,
 * upper-case the first character of each piece through the unicode module, then join the pieces or
 * add a suffix: for example "math.vec" becomes "MathVecContract". The query helpers scan the Ir.
 * They look up named types among the records and enums, and they match the contract ids of the
 * bundle's dependencies against the plugin contracts. None of these functions keeps state between
 * calls.
 */
#include "ir/naming.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <variant>

#include "platform/unicode/unicode.hpp"

namespace quill {
namespace {

// Splits at every `sep`, keeping the empty pieces.
std::vector<std::string_view> split_keep_empty(std::string_view text, char sep) {
    // Splitting "a..b" at '.' gives "a", "", "b". Empty text gives one empty piece, and a trailing
    // separator gives a trailing empty piece.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Splitting "get_value" at '_' gives "GetValue". For "a__b" the empty piece stays empty, so the
// result is "AB".
std::string joined_capitalized(std::string_view text, char sep) { return join_pieces(capitalize_segments(text, sep)); }

// The dependency's contract id, whichever form it has.
std::uint64_t dependency_contract_id(const IrDependency& dep) {
    return std::visit([](const auto& d) { return d.contract_id; }, dep.value);
}

// Reads min_major from either form of dependency; both forms store it under the same name.
std::uint32_t dependency_major(const IrDependency& dep) {
    return std::visit([](const auto& d) { return d.min_major; }, dep.value);
}

}  // namespace

std::string capitalize_first(std::string_view text) {
    // A decoded length of 0 means the text is empty, and the result is empty too.
    const unicode::DecodedChar first = unicode::decode_char(text, 0);
    if (first.length == 0) return {};
    // A byte that starts no character is kept as it is rather than replaced.
    if (first.code_point == unicode::replacement_character && first.length == 1) return std::string(text);
    // The upper-case form comes back as a string, not a single code point, so the rest of the text
    // is appended after it whatever its length.
    std::string out = unicode::char_to_upper(first.code_point);
    out.append(text.substr(first.length));
    return out;
}

std::vector<std::string> capitalize_segments(std::string_view text, char sep) {
    std::vector<std::string> out;
    for (std::string_view piece : split_keep_empty(text, sep)) out.push_back(capitalize_first(piece));
    return out;
}

std::vector<std::string> capitalize_nonempty_segments(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The loop runs to text.size() inclusive so that the last piece is flushed. For example,
    // "_a..b_" gives "A", "B".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '_' || text[i] == '.') {
            if (i > start) out.push_back(capitalize_first(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    return out;
}

std::string join_pieces(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& p : pieces) out += p;
    return out;
}

std::string replace_char_underscore(std::string_view text, char c) {
    std::string out(text);
    for (char& b : out) {
        if (b == c) b = '_';
    }
    return out;
}

std::string replace_dot_dash_underscore(std::string_view text) {
    std::string out(text);
    for (char& b : out) {
        if (b == '.' || b == '-') b = '_';
    }
    return out;
}

std::string contract_type_name(std::string_view contract_name) {
    // "math.vec" gives "MathVecContract".
    return joined_capitalized(contract_name, '.') + "Contract";
}

std::string guest_contract_type_name(std::string_view contract_name) {
    return joined_capitalized(contract_name, '.') + "GuestContract";
}

std::string contract_const_name(std::string_view contract_name) {
    // "math.vec" becomes "math_vec" and then "MATH_VEC".
    return to_upper(replace_char_underscore(contract_name, '.'));
}

std::string host_type_name(std::string_view host_contract_name) {
    std::string_view rest = host_contract_name;
    // Only the first "host." is removed, and the rest is split at '.' only. So "host.file_io"
    // gives "File_io", which becomes "HostFile_io".
    if (rest.starts_with("host.")) rest.remove_prefix(5);
    std::string joined = joined_capitalized(rest, '.');
    // The check prevents a doubled prefix. For "host.host.fs" the joined text is "HostFs", which
    // is returned as it is.
    if (joined.starts_with("Host")) return joined;
    return "Host" + joined;
}

std::string host_contract_class_name(std::string_view host_contract_name) {
    return host_type_name(host_contract_name) + "Contract";
}

std::string args_struct_name(std::string_view prefix, std::string_view function_name) {
    // args_struct_name("Plugin", "get_value") gives "PluginGetValueArgs".
    return fmt::format("{}{}Args", prefix, joined_capitalized(function_name, '_'));
}

std::vector<std::string> comma_prefixed_step(const std::vector<IrParam>& params) {
    std::vector<std::string> out;
    out.reserve(params.size());
    // Each name carries a leading ", ", so writing these after a first argument gives ", a, b".
    for (const IrParam& p : params) out.push_back(fmt::format(", {}", p.name));
    return out;
}

std::vector<std::string> clone_record_names(const std::vector<IrParam>& params) {
    std::vector<std::string> out;
    out.reserve(params.size());
    for (const IrParam& p : params) out.push_back(p.name);
    return out;
}

std::vector<std::string> clone_record_names(const std::vector<IrField>& fields) {
    std::vector<std::string> out;
    out.reserve(fields.size());
    for (const IrField& f : fields) out.push_back(f.name);
    return out;
}

std::string to_upper(std::string_view text) { return unicode::to_upper(text); }

std::string to_lower(std::string_view text) { return unicode::to_lower(text); }

const IrEnum* find_enum(const TypeRef& ty, const std::vector<IrEnum>& enums) {
    if (!ty.is_named()) return nullptr;
    for (const IrEnum& e : enums) {
        if (e.name == ty.name()) return &e;
    }
    return nullptr;
}

bool returns_variable_size(const IrFunction& f) {
    if (!f.ret) return false;
    const TypeRef& ret = *f.ret;
    // Any named type counts as variable size, whether it names a record or an enum, because
    // is_named covers both.
    return ret.is_named() || ret.is(SpecialType::StringView) || ret.is(SpecialType::Buffer);
}

namespace {

// `seen` holds the records already entered on this search, so that records
// that (wrongly) contain each other end it.
bool holds_view_in(const TypeRef& ty, const std::vector<IrTypeDef>& types, std::vector<const IrTypeDef*>& seen) {
    if (ty.is(SpecialType::StringView) || ty.is(SpecialType::Buffer)) return true;
    // Primitives and Ptr or Void end the search here. An enum name or an unknown name finds no
    // record in the loop and also gives false.
    if (!ty.is_named()) return false;
    for (const IrTypeDef& t : types) {
        if (t.name != ty.name()) continue;
        // A record already entered on this path is not searched again and counts as holding no
        // view.
        if (std::find(seen.begin(), seen.end(), &t) != seen.end()) return false;
        seen.push_back(&t);
        for (const IrField& field : t.fields) {
            if (holds_view_in(field.ty, types, seen)) return true;
        }
        // Only the first record with the matching name is examined.
        return false;
    }
    return false;
}

}  // namespace

bool holds_view(const TypeRef& ty, const std::vector<IrTypeDef>& types) {
    std::vector<const IrTypeDef*> seen;
    return holds_view_in(ty, types, seen);
}

bool returns_view(const IrFunction& f, const std::vector<IrTypeDef>& types) {
    return f.ret && holds_view(*f.ret, types);
}

bool contract_needs_arena(const std::vector<IrFunction>& functions) {
    for (const IrFunction& f : functions) {
        if (returns_variable_size(f)) return true;
    }
    return false;
}

bool is_dependency_contract(const std::vector<IrDependency>& deps, const IrContract& contract) {
    for (const IrDependency& d : deps) {
        // The match is by contract id, not by name.
        if (dependency_contract_id(d) == contract.id) return true;
    }
    return false;
}

std::vector<const IrContract*> peer_contracts(const Ir& ir) {
    std::vector<const IrContract*> out;
    if (!ir.bundle) return out;
    // Walking the contracts (not the dependencies) keeps api.toml order and
    // lists each contract once however many dependencies name it.
    for (const IrContract& c : ir.plugin_contracts) {
        if (is_dependency_contract(ir.bundle->dependencies, c)) out.push_back(&c);
    }
    return out;
}

std::uint32_t dependency_min_major(const Ir& ir, std::uint64_t contract_id) {
    // The result is 0 both when there is no bundle and when no dependency has that id, so a caller
    // cannot tell these apart from a min_major of 0. When several dependencies share the id, the
    // first one decides.
    if (!ir.bundle) return 0;
    for (const IrDependency& d : ir.bundle->dependencies) {
        if (dependency_contract_id(d) == contract_id) return dependency_major(d);
    }
    return 0;
}

// The comparison is case-insensitive through to_lower, so "Native" and "NATIVE" both match.
bool is_native_loader(std::string_view loader) { return to_lower(loader) == "native"; }

}  // namespace quill
