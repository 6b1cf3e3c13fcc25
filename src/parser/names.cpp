#include "parser/names.hpp"

#include "parser/api_schema.hpp"

#include <unordered_map>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/text/display_text.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {
namespace {

struct KeywordRow {
    std::string_view keyword;
    std::string_view language;
};

constexpr std::string_view rust = "Rust";
constexpr std::string_view cpp = "C++";
constexpr std::string_view csharp = "C#";
constexpr std::string_view python = "Python";
constexpr std::string_view lua = "Lua";
constexpr std::string_view javascript = "JavaScript";
constexpr std::string_view quillmar = "quillmar";

// The order of the rows is the order of the labels in a message. Words a
// language reserves but that are missing here are deliberately accepted;
// a word listed under two languages is reported for both.
constexpr std::array<KeywordRow, 197> reserved_keywords{{
    // Rust
    {"as", rust}, {"break", rust}, {"const", rust}, {"continue", rust}, {"crate", rust},
    {"dyn", rust}, {"else", rust}, {"enum", rust}, {"extern", rust}, {"false", rust},
    {"fn", rust}, {"for", rust}, {"if", rust}, {"impl", rust}, {"in", rust},
    {"let", rust}, {"loop", rust}, {"match", rust}, {"mod", rust}, {"move", rust},
    {"mut", rust}, {"pub", rust}, {"ref", rust}, {"return", rust}, {"self", rust},
    {"Self", rust}, {"static", rust}, {"struct", rust}, {"super", rust}, {"trait", rust},
    {"true", rust}, {"type", rust}, {"unsafe", rust}, {"use", rust}, {"where", rust},
    {"while", rust}, {"async", rust}, {"await", rust}, {"abstract", rust}, {"become", rust},
    {"box", rust}, {"do", rust}, {"final", rust}, {"macro", rust}, {"override", rust},
    {"priv", rust}, {"typeof", rust}, {"unsized", rust}, {"virtual", rust}, {"yield", rust},
    {"try", rust}, {"gen", rust}, {"_", rust},
    // C++
    {"alignas", cpp}, {"alignof", cpp}, {"and", cpp}, {"and_eq", cpp}, {"asm", cpp},
    {"auto", cpp}, {"bitand", cpp}, {"bitor", cpp}, {"bool", cpp}, {"case", cpp},
    {"catch", cpp}, {"char", cpp}, {"char8_t", cpp}, {"char16_t", cpp}, {"char32_t", cpp},
    {"class", cpp}, {"compl", cpp}, {"concept", cpp}, {"consteval", cpp}, {"constexpr", cpp},
    {"constinit", cpp}, {"const_cast", cpp}, {"co_await", cpp}, {"co_return", cpp}, {"co_yield", cpp},
    {"decltype", cpp}, {"default", cpp}, {"delete", cpp}, {"double", cpp}, {"dynamic_cast", cpp},
    {"explicit", cpp}, {"export", cpp}, {"float", cpp}, {"friend", cpp}, {"goto", cpp},
    {"inline", cpp}, {"int", cpp}, {"long", cpp}, {"mutable", cpp}, {"namespace", cpp},
    {"new", cpp}, {"noexcept", cpp}, {"not", cpp}, {"not_eq", cpp}, {"nullptr", cpp},
    {"operator", cpp}, {"or", cpp}, {"or_eq", cpp}, {"private", cpp}, {"protected", cpp},
    {"public", cpp}, {"register", cpp}, {"reinterpret_cast", cpp}, {"requires", cpp}, {"short", cpp},
    {"signed", cpp}, {"sizeof", cpp}, {"static_assert", cpp}, {"static_cast", cpp}, {"switch", cpp},
    {"template", cpp}, {"this", cpp}, {"thread_local", cpp}, {"throw", cpp}, {"typedef", cpp},
    {"typeid", cpp}, {"typename", cpp}, {"union", cpp}, {"unsigned", cpp}, {"using", cpp},
    {"void", cpp}, {"volatile", cpp}, {"wchar_t", cpp}, {"xor", cpp}, {"xor_eq", cpp},
    // C#
    {"base", csharp}, {"byte", csharp}, {"checked", csharp}, {"decimal", csharp}, {"delegate", csharp},
    {"event", csharp}, {"finally", csharp}, {"fixed", csharp}, {"foreach", csharp}, {"implicit", csharp},
    {"interface", csharp}, {"internal", csharp}, {"is", csharp}, {"lock", csharp}, {"null", csharp},
    {"object", csharp}, {"out", csharp}, {"params", csharp}, {"readonly", csharp}, {"sbyte", csharp},
    {"sealed", csharp}, {"stackalloc", csharp}, {"string", csharp}, {"uint", csharp}, {"ulong", csharp},
    {"unchecked", csharp}, {"ushort", csharp},
    // Python
    {"and", python}, {"assert", python}, {"class", python}, {"def", python}, {"del", python},
    {"elif", python}, {"except", python}, {"from", python}, {"global", python}, {"import", python},
    {"is", python}, {"lambda", python}, {"nonlocal", python}, {"None", python}, {"not", python},
    {"or", python}, {"pass", python}, {"raise", python}, {"True", python}, {"False", python},
    {"with", python},
    // Lua
    {"elseif", lua}, {"end", lua}, {"function", lua}, {"local", lua}, {"nil", lua},
    {"repeat", lua}, {"then", lua}, {"until", lua},
    // JavaScript
    {"debugger", javascript}, {"function", javascript}, {"instanceof", javascript}, {"let", javascript},
    {"var", javascript}, {"with", javascript}, {"yield", javascript}, {"arguments", javascript},
    {"eval", javascript}, {"extends", javascript}, {"implements", javascript}, {"package", javascript},
    // The runtime's own entry point.
    {"quillmar_init", quillmar},
}};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Levenshtein distance over bytes, one row of counters of the candidate's
// length plus one, updated once per byte of the target.
std::size_t byte_distance(std::string_view target, std::string_view candidate) {
    std::vector<std::size_t> row(candidate.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (std::size_t i = 0; i < target.size(); ++i) {
        std::size_t diagonal = row[0];  // the previous row's value at j - 1
        row[0] = i + 1;
        for (std::size_t j = 1; j < row.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t substitution = diagonal + (target[i] == candidate[j - 1] ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
            diagonal = above;
        }
    }
    return row.back();
}

}  // namespace

bool is_identifier(std::string_view text) {
    // Any byte outside ASCII belongs to a non-ASCII character, which is never
    // part of an identifier, so testing bytes is the same as testing characters.
    if (text.empty()) return false;
    if (!is_ascii_letter(text[0]) && text[0] != '_') return false;
    for (char c : text.substr(1)) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
    }
    return true;
}

std::optional<std::string> reserved_keyword_languages(std::string_view name) {
    // Nearly every name is no keyword at all: one hash lookup settles those,
    // and only a hit walks the rows to collect its labels in row order.
    static const std::unordered_set<std::string_view> keywords = [] {
        std::unordered_set<std::string_view> set;
        set.reserve(reserved_keywords.size());
        for (const KeywordRow& row : reserved_keywords) set.insert(row.keyword);
        return set;
    }();
    const bool runtime_prefix =
        name.size() > 8 && (name.starts_with("quillmar_") || name.starts_with("_quillmar"));
    if (!runtime_prefix && !keywords.contains(name)) return std::nullopt;
    std::vector<std::string_view> labels;
    auto add = [&labels](std::string_view label) {
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    };
    for (const KeywordRow& row : reserved_keywords) {
        if (row.keyword == name) add(row.language);
    }
    // The runtime's own symbols all begin with one of these prefixes.
    if (runtime_prefix) add(quillmar);
    if (labels.empty()) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += labels[i];
    }
    return joined;
}

std::expected<void, CodegenError> check_reserved_keyword(std::string_view name, std::string_view item_kind,
                                                         std::string_view context) {
    std::optional<std::string> languages = reserved_keyword_languages(name);
    if (!languages) return {};
    return std::unexpected(CodegenError(err::ReservedKeyword{
        std::string(item_kind), std::string(name), std::string(context), std::move(*languages), std::nullopt}));
}

std::expected<void, CodegenError> check_name(std::string_view name, std::string_view item_kind,
                                             std::string_view context) {
    if (!is_identifier(name)) {
        return std::unexpected(CodegenError(
            err::InvalidName{std::string(item_kind), std::string(name), std::string(context), std::nullopt}));
    }
    return check_reserved_keyword(name, item_kind, context);
}

namespace {

// The names met so far, each under a key: compared directly while few, and
// through a hash map once many, so that a small contract allocates next to
// nothing per name and a very large one stays linear.
template <class Key>
class MetNames {
public:
    explicit MetNames(std::size_t expected) { reset(expected); }

    // Forgets every name; storage is kept for the next list.
    void reset(std::size_t expected) {
        hashed_ = expected > kScanned;
        list_.clear();
        index_.clear();
        if (hashed_) index_.reserve(expected);
    }

    // The name met earlier under `key`, or none after recording `name` under it.
    std::optional<std::string_view> meet(Key key, std::string_view name) {
        if (hashed_) {
            const auto [it, inserted] = index_.emplace(std::move(key), name);
            return inserted ? std::nullopt : std::optional<std::string_view>(it->second);
        }
        for (const auto& [k, n] : list_) {
            if (k == key) return n;
        }
        list_.emplace_back(std::move(key), name);
        return std::nullopt;
    }

private:
    static constexpr std::size_t kScanned = 32;
    bool hashed_ = false;
    std::vector<std::pair<Key, std::string_view>> list_;
    std::unordered_map<Key, std::string_view> index_;
};

// `param_names(f)` gives the list of a function's parameters and
// `param_name(p)` the name of one.
template <class Function, class ParamNames, class ParamName>
std::expected<void, CodegenError> check_contract_names_of(std::string_view contract_name, std::string_view item_kind,
                                                          const std::vector<Function>& functions,
                                                          ParamNames param_names, ParamName param_name) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = contract_name.find('.', start);
        pieces.push_back(contract_name.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::string_view piece : pieces) {
        if (!is_identifier(piece)) {
            return std::unexpected(CodegenError(err::InvalidName{
                std::string(item_kind), std::string(contract_name), std::string(contract_name), std::nullopt}));
        }
    }
    for (std::string_view piece : pieces) {
        if (auto r = check_reserved_keyword(piece, item_kind, contract_name); !r) return r;
    }
    // Functions name generated argument records and constants after a case
    // change (add_two and addTwo both give AddTwoArgs), so two functions of
    // one contract must stay apart after it.
    MetNames<std::string_view> function_names(functions.size());
    MetNames<std::string> function_keys(functions.size());
    MetNames<std::string_view> params(0);
    for (const Function& f : functions) {
        if (auto r = check_name(f.name, "function", contract_name); !r) return r;
        if (function_names.meet(f.name, f.name)) {
            return std::unexpected(
                CodegenError(err::DuplicateFunction{std::string(contract_name), f.name, std::nullopt}));
        }
        if (const auto met = function_keys.meet(name_collision_key(f.name), f.name)) {
            return std::unexpected(validation_failed(fmt::format(
                "function names `{}` and `{}` in `{}` give the same identifiers in generated code: rename one of them",
                display_text(*met), display_text(f.name), display_text(contract_name))));
        }
        // Two parameters of one name cannot be declared in any target.
        const auto& names = param_names(f);
        params.reset(names.size());
        for (const auto& entry : names) {
            const std::string& p = param_name(entry);
            if (auto r = check_name(p, "parameter", f.name); !r) return r;
            if (params.meet(p, p))
                return std::unexpected(
                    validation_failed(fmt::format("duplicate parameter name `{}` in function `{}` of `{}`",
                                                  display_text(p), display_text(f.name), display_text(contract_name))));
        }
    }
    return {};
}

}  // namespace

std::expected<void, CodegenError> check_contract_names(std::string_view contract_name, std::string_view item_kind,
                                                       const std::vector<NamedFunction>& functions) {
    return check_contract_names_of(
        contract_name, item_kind, functions, [](const NamedFunction& f) -> const auto& { return f.param_names; },
        [](const std::string& p) -> const std::string& { return p; });
}

std::expected<void, CodegenError> check_decoded_contract_names(std::string_view contract_name,
                                                               std::string_view item_kind,
                                                               const std::vector<RawFunction>& functions) {
    return check_contract_names_of(
        contract_name, item_kind, functions, [](const RawFunction& f) -> const auto& { return f.params; },
        [](const RawParam& p) -> const std::string& { return p.name; });
}

std::string name_collision_key(std::string_view name) {
    std::string key;
    std::string other;  // a run of non-ASCII bytes, lower-cased as a whole
    const auto flush = [&] {
        if (!other.empty()) key += unicode::to_lower(other);
        other.clear();
    };
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            other += c;
            continue;
        }
        flush();
        if (is_ascii_letter(c)) key += static_cast<char>(c | 0x20);
        else if (is_ascii_digit(c)) key += c;
    }
    flush();
    return key;
}

std::optional<std::string> suggest_similar(std::string_view target, const std::vector<std::string>& candidates) {
    // Long texts are never compared: the cost would grow with the product of
    // the lengths, and no long name is a plausible typo of a short one.
    constexpr std::size_t max_compared = 40;
    constexpr std::size_t never_chosen = 11;
    const std::string* best = nullptr;
    std::size_t best_distance = 3;
    for (const std::string& c : candidates) {
        const std::size_t d = (target.size() <= max_compared && c.size() <= max_compared)
                                  ? byte_distance(target, c)
                                  : never_chosen;
        if (d < best_distance) {
            best = &c;
            best_distance = d;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace quill
