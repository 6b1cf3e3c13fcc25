// Reads api.toml into the API part of the model. The checks run in a fixed
// order and the first failure is returned, so the order below decides which
// error a file with several faults reports.
#include "parser/api_reader.hpp"

#include <array>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ir/ids.hpp"
#include "ir/naming.hpp"
#include "ir/record_order.hpp"
#include "ir/type_ref.hpp"
#include "parser/api_schema.hpp"
#include "parser/enum_values.hpp"
#include "parser/names.hpp"
#include "parser/readers.hpp"
#include "platform/fs/path_text.hpp"
#include "platform/text/display_text.hpp"
#include "platform/toml/toml.hpp"

#include <fmt/format.h>

namespace quill {

namespace {

constexpr std::array<std::string_view, 15> kSuggestedBuiltIns = {
    "u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "f32", "f64", "bool", "StringView", "Buffer", "Ptr", "Void"};

// The declared names in file order (for suggestions, whose first-wins rule
// depends on order) and as a set (so a file with many thousands of types
// resolves each reference in constant time).
// The set is one flat table probed in place: a schema names a declared type
// at nearly every field and parameter, and a node-based set would cost a
// cache miss per node on the way.
class DeclaredNames {
public:
    const std::vector<std::string>& ordered;

    explicit DeclaredNames(const std::vector<std::string>& names) : ordered(names) {
        std::size_t capacity = 16;
        while (capacity < names.size() * 2) capacity *= 2;
        slots_.resize(capacity);
        for (const auto& n : names) {
            const std::size_t hash = std::hash<std::string_view>{}(n);
            std::size_t i = hash & (capacity - 1);
            while (slots_[i].used && !(slots_[i].hash == hash && slots_[i].name == n)) i = (i + 1) & (capacity - 1);
            slots_[i] = Slot{hash, n, true};
        }
    }

    bool contains(std::string_view name) const {
        const std::size_t hash = std::hash<std::string_view>{}(name);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask; slots_[i].used; i = (i + 1) & mask) {
            if (slots_[i].hash == hash && slots_[i].name == name) return true;
        }
        return false;
    }

private:
    struct Slot {
        std::size_t hash = 0;
        std::string_view name;
        bool used = false;
    };
    std::vector<Slot> slots_;  // at most half full, so every probe ends at an unused slot
};

std::expected<TypeRef, CodegenError> resolve(const SpannedText& type, std::string_view context,
                                             const DeclaredNames& declared, std::string_view file,
                                             std::string_view source) {
    if (auto builtin = built_in_type_ref(type.value)) return std::move(*builtin);
    if (declared.contains(type.value)) return TypeRef::named(type.value);

    std::vector<std::string> candidates(kSuggestedBuiltIns.begin(), kSuggestedBuiltIns.end());
    candidates.insert(candidates.end(), declared.ordered.begin(), declared.ordered.end());
    return std::unexpected(CodegenError(err::UnknownType{
        type.value, std::string(context), source_location(file, source, type.start),
        suggest_similar(type.value, candidates)}));
}

CodegenError toml_error(const toml::Error& e, std::string_view file, std::string_view source) {
    std::optional<SourceLocation> location;
    if (e.span) location = source_location(file, source, e.span->start);
    return err::TomlParse{e.message, std::move(location)};
}

// Void means "no value": a field or parameter of that type cannot be
// declared in any target language. `item` names it, and is only called then.
template <class Item>
std::expected<void, CodegenError> reject_void(const TypeRef& ty, const SpannedText& written, Item item) {
    if (!ty.is(SpecialType::Void)) return {};
    return std::unexpected(validation_failed(
        fmt::format("type `{}` of {} is allowed only as a return type", display_text(written.value), item())));
}

// Names, version and types of one contract of either kind; `make_id` is the
// id rule of that kind.
struct BuiltContract {
    Version version;
    std::vector<IrFunction> functions;
};

std::expected<BuiltContract, CodegenError> build_contract(std::string_view name, std::string_view item_kind,
                                                          const SpannedText& version,
                                                          const std::vector<RawFunction>& functions,
                                                          const DeclaredNames& declared, std::string_view file,
                                                          std::string_view source) {
    if (auto ok = check_decoded_contract_names(name, item_kind, functions); !ok)
        return std::unexpected(std::move(ok.error()));
    auto parsed_version = parse_version_at(version, file, source);
    if (!parsed_version) return std::unexpected(std::move(parsed_version.error()));

    BuiltContract out{*parsed_version, {}};
    out.functions.reserve(functions.size());
    std::uint32_t index = 0;
    for (const auto& f : functions) {
        IrFunction ir_fn{f.name, {}, std::nullopt, index++};
        ir_fn.params.reserve(f.params.size());
        for (const auto& p : f.params) {
            auto ty = resolve(p.type, name, declared, file, source);
            if (!ty) return std::unexpected(std::move(ty.error()));
            const auto item = [&] {
                return fmt::format("parameter `{}` of function `{}` in `{}`", display_text(p.name),
                                   display_text(f.name), display_text(name));
            };
            if (auto ok = reject_void(*ty, p.type, item); !ok)
                return std::unexpected(std::move(ok.error()));
            ir_fn.params.push_back(IrParam{p.name, std::move(*ty)});
        }
        if (f.ret) {
            auto ty = resolve(*f.ret, name, declared, file, source);
            if (!ty) return std::unexpected(std::move(ty.error()));
            // "void"/"Void" means the function returns nothing.
            if (!ty->is(SpecialType::Void)) ir_fn.ret = std::move(*ty);
        }
        out.functions.push_back(std::move(ir_fn));
    }
    return out;
}

std::expected<IrTypeDef, CodegenError> build_type(const RawType& t, const DeclaredNames& declared,
                                                  std::string_view file, std::string_view source) {
    if (auto ok = check_name(t.name, "type", t.name); !ok) return std::unexpected(std::move(ok.error()));
    IrTypeDef out{t.name, {}};
    out.fields.reserve(t.fields.size());
    std::unordered_set<std::string_view> seen;
    for (const auto& f : t.fields) {
        if (auto ok = check_name(f.name, "field", t.name); !ok) return std::unexpected(std::move(ok.error()));
        if (!seen.insert(f.name).second)
            return std::unexpected(validation_failed(
                fmt::format("duplicate field name `{}` in type `{}`", display_text(f.name), display_text(t.name))));
        auto ty = resolve(f.type, t.name, declared, file, source);
        if (!ty) return std::unexpected(std::move(ty.error()));
        const auto item = [&] { return fmt::format("field `{}` in `{}`", display_text(f.name), display_text(t.name)); };
        if (auto ok = reject_void(*ty, f.type, item); !ok)
            return std::unexpected(std::move(ok.error()));
        out.fields.push_back(IrField{f.name, std::move(*ty)});
    }
    return out;
}

std::expected<IrEnum, CodegenError> build_enum(const RawEnum& e) {
    if (auto ok = check_name(e.name, "enum", e.name); !ok) return std::unexpected(std::move(ok.error()));
    auto repr = parse_enum_repr(e.repr);
    if (!repr)
        return std::unexpected(CodegenError(
            err::InvalidRepr{e.name, e.repr, suggest_similar(e.repr, {"u8", "u16", "u32", "u64"})}));

    std::vector<VariantText> variants;
    variants.reserve(e.variants.size());
    for (const auto& v : e.variants) variants.push_back(VariantText{v.name, v.value});
    // A bad variant name is reported before any later variant's value is looked at.
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (auto ok = check_name(variants[i].name, "enum variant", e.name); !ok)
            return std::unexpected(std::move(ok.error()));
        if (!seen.insert(variants[i].name).second)
            return std::unexpected(
                validation_failed(fmt::format("duplicate enum variant name `{}` in enum `{}`",
                                              display_text(variants[i].name), display_text(e.name))));
        if (auto ok = check_enum_value_tokens(e.name, variants, i); !ok)
            return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = check_enum_value_chains(e.name, variants); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = check_enum_value_ranges(e.name, *repr, variants); !ok) return std::unexpected(std::move(ok.error()));

    IrEnum out{e.name, {}, e.bitflag, *repr};
    out.variants.reserve(variants.size());
    for (auto& v : variants) out.variants.push_back(IrEnumVariant{std::move(v.name), std::move(v.value)});
    return out;
}

std::expected<void, CodegenError> check_contract_collisions(const Ir& ir) {
    std::unordered_map<std::string, std::string_view> owners;
    const auto claim = [&owners](const std::string& key, std::string_view name) -> std::expected<void, CodegenError> {
        const auto [it, inserted] = owners.emplace(key, name);
        if (inserted || it->second == name) return {};
        return std::unexpected(validation_failed(
            fmt::format("contract names `{}` and `{}` give the same identifiers in generated code: rename one of them",
                        display_text(it->second), display_text(name))));
    };
    for (const auto& c : ir.plugin_contracts)
        if (auto ok = claim(name_collision_key(c.name), c.name); !ok) return ok;
    for (const auto& c : ir.host_contracts) {
        if (auto ok = claim(name_collision_key(c.name), c.name); !ok) return ok;
        // Host type names drop the "host." prefix and add "Host" unless the
        // rest already begins with it, so host.hosting meets host.ing there.
        if (auto ok = claim(name_collision_key(host_type_name(c.name)), c.name); !ok) return ok;
    }
    return {};
}

// The TypeScript bindings marshal a record parameter or result field by
// field, each nested record laid out inline; a chain of records that each
// hold several of the next expands exponentially. Every language's reader
// refuses such a parameter or result, so that no target is asked for bindings
// that one of them cannot write and `validate` promises nothing that
// `generate` then refuses. Runs after the cycle check: every record then has
// a finite expansion.
std::expected<void, CodegenError> check_inline_expansion(const Ir& ir) {
    std::unordered_map<std::string_view, std::uint64_t> expansion;
    expansion.reserve(ir.types.size());
    // A record comes after every record it holds, so each count it needs is known.
    for (const IrTypeDef* t : records_in_declaration_order(ir.types)) {
        std::uint64_t total = 0;
        for (const IrField& f : t->fields) {
            const auto it = f.ty.is_named() ? expansion.find(f.ty.name()) : expansion.end();
            total += it != expansion.end() ? it->second : 1;  // an enum or scalar is one value
            if (total > kMaxInlineRecordFields) {
                total = kMaxInlineRecordFields + 1;
                break;
            }
        }
        expansion.emplace(t->name, total);
    }
    auto check = [&](std::string_view contract, const std::vector<IrFunction>& functions)
        -> std::expected<void, CodegenError> {
        for (const IrFunction& f : functions) {
            std::vector<const TypeRef*> laid_out;
            for (const IrParam& p : f.params) laid_out.push_back(&p.ty);
            if (f.ret) laid_out.push_back(&*f.ret);
            for (const TypeRef* ty : laid_out) {
                if (!ty->is_named()) continue;
                const auto it = expansion.find(ty->name());
                if (it == expansion.end() || it->second <= kMaxInlineRecordFields) continue;
                return std::unexpected(validation_failed(fmt::format(
                    "record type `{}` of function `{}` in contract `{}` holds more than {} values with its nested "
                    "records laid out inline",
                    display_text(ty->name()), display_text(f.name), display_text(contract),
                    kMaxInlineRecordFields)));
            }
        }
        return {};
    };
    for (const auto& c : ir.plugin_contracts)
        if (auto ok = check(c.name, c.functions); !ok) return ok;
    for (const auto& c : ir.host_contracts)
        if (auto ok = check(c.name, c.functions); !ok) return ok;
    return {};
}

std::expected<void, CodegenError> check_record_cycles(const std::vector<IrTypeDef>& types) {
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < types.size(); ++i) index.emplace(types[i].name, i);
    // Depth-first search without recursion, so a long chain of records
    // cannot exhaust the stack. 0 = unvisited, 1 = on the current path, 2 = done.
    std::vector<int> state(types.size(), 0);
    struct Frame {
        std::size_t type;
        std::size_t next_field;
    };
    for (std::size_t root = 0; root < types.size(); ++root) {
        if (state[root] != 0) continue;
        std::vector<Frame> path{{root, 0}};
        state[root] = 1;
        while (!path.empty()) {
            Frame& top = path.back();
            const IrTypeDef& t = types[top.type];
            if (top.next_field == t.fields.size()) {
                state[top.type] = 2;
                path.pop_back();
                continue;
            }
            const IrField& f = t.fields[top.next_field++];
            if (!f.ty.is_named()) continue;
            const auto it = index.find(f.ty.name());
            if (it == index.end()) continue;  // an enum
            if (state[it->second] == 0) {
                state[it->second] = 1;
                path.push_back({it->second, 0});
                continue;
            }
            if (state[it->second] != 1) continue;
            // The cycle is the part of the path from the record met again.
            std::string chain;
            bool in_cycle = false;
            for (const Frame& fr : path) {
                if (fr.type == it->second) in_cycle = true;
                if (!in_cycle) continue;
                const IrTypeDef& holder = types[fr.type];
                chain += fmt::format("{}.{} -> ", display_text(holder.name),
                                     display_text(holder.fields[fr.next_field - 1].name));
            }
            chain += display_text(types[it->second].name);
            return std::unexpected(validation_failed(
                fmt::format("record type `{}` holds itself by value ({}): a record cannot contain itself",
                            display_text(types[it->second].name), chain)));
        }
    }
    return {};
}

}  // namespace

std::expected<TypeRef, CodegenError> resolve_field_type(const SpannedText& type, std::string_view context,
                                                        const std::vector<std::string>& declared_names,
                                                        std::string_view file, std::string_view source) {
    return resolve(type, context, DeclaredNames(declared_names), file, source);
}

std::expected<Version, CodegenError> parse_version_at(const SpannedText& version, std::string_view file,
                                                      std::string_view source) {
    auto v = parse_version(version.value);
    if (v) return v;
    CodegenError e = std::move(v.error());
    if (e.is<err::VersionOverflow>()) {
        auto overflow = e.as<err::VersionOverflow>();
        overflow.location = source_location(file, source, version.start);
        return std::unexpected(CodegenError(std::move(overflow)));
    }
    return std::unexpected(std::move(e));
}

std::expected<Ir, CodegenError> parse_api_file(const std::filesystem::path& path) {
    const std::string file = fs::display_path(path);
    auto text = fs::read_text(path);
    if (!text) return std::unexpected(CodegenError(err::ReadFailed{file, std::move(text.error())}));
    return parse_api(*text, file);
}

std::expected<Ir, CodegenError> parse_api(std::string_view source, std::string_view file) {
    // 1. Old files name plug-in contracts [[contract]]; point them at the new
    // header, before anything can fail.
    if (source.find("[[contract]]") != std::string_view::npos &&
        source.find("[[plugin_contract]]") == std::string_view::npos) {
        std::fputs("warning: [[contract]] is deprecated, use [[plugin_contract]] instead\n", stderr);
        std::fflush(stderr);
    }

    // 2. Decode. The document tree is released as soon as the records hold
    // its contents, so a large file is not kept three times over.
    RawApiSchema raw;
    {
        auto doc = toml::parse(source);
        if (!doc) return std::unexpected(toml_error(doc.error(), file, source));
        // The tree goes away right after, so each part of it is freed as
        // soon as its records are filled.
        const decode::ReleaseDecodedElements release;
        auto schema = deserialize_api_schema(*doc);
        if (!schema) return std::unexpected(toml_error(schema.error(), file, source));
        raw = std::move(*schema);
    }

    // 3. Names of record types and enums share one space.
    std::vector<std::string> declared;
    declared.reserve(raw.types.size() + raw.enums.size());
    for (const auto& t : raw.types) declared.push_back(t.name);
    for (const auto& e : raw.enums) declared.push_back(e.name);
    {
        std::unordered_set<std::string_view> type_names;
        type_names.reserve(raw.types.size());
        for (const auto& t : raw.types) type_names.insert(t.name);
        for (const auto& e : raw.enums)
            if (type_names.contains(e.name))
                return std::unexpected(CodegenError(err::TypeEnumNameClash{e.name, std::nullopt}));
        // Two declarations of one name would be two definitions of one
        // identifier in every target language.
        if (type_names.size() != raw.types.size()) {
            std::unordered_set<std::string_view> seen;
            for (const auto& t : raw.types)
                if (!seen.insert(t.name).second)
                    return std::unexpected(
                        validation_failed(fmt::format("duplicate type name `{}`", display_text(t.name))));
        }
        std::unordered_set<std::string_view> enum_names;
        for (const auto& e : raw.enums)
            if (!enum_names.insert(e.name).second)
                return std::unexpected(
                    validation_failed(fmt::format("duplicate enum name `{}`", display_text(e.name))));
    }
    const DeclaredNames names(declared);

    Ir ir;
    // 4. Record types.
    ir.types.reserve(raw.types.size());
    // The records each model item is built from are released as soon as it
    // stands, so a large file is never held as records and model in full.
    for (auto& t : raw.types) {
        auto built = build_type(t, names, file, source);
        if (!built) return std::unexpected(std::move(built.error()));
        ir.types.push_back(std::move(*built));
        std::vector<RawField>().swap(t.fields);
    }

    // 5. Enums.
    ir.enums.reserve(raw.enums.size());
    for (auto& e : raw.enums) {
        auto built = build_enum(e);
        if (!built) return std::unexpected(std::move(built.error()));
        ir.enums.push_back(std::move(*built));
        std::vector<RawEnumVariant>().swap(e.variants);
    }

    // 6. Plug-in contract names are unique; checked over the whole list
    // before any contract is examined.
    std::unordered_set<std::string_view> plugin_names;
    plugin_names.reserve(raw.plugin_contracts.size());
    for (const auto& c : raw.plugin_contracts)
        if (!plugin_names.insert(c.name).second)
            return std::unexpected(CodegenError(err::DuplicateContract{c.name, std::nullopt}));

    // 7. Plug-in contracts.
    ir.plugin_contracts.reserve(raw.plugin_contracts.size());
    for (auto& c : raw.plugin_contracts) {
        auto built = build_contract(c.name, "contract", c.version, c.functions, names, file, source);
        if (!built) return std::unexpected(std::move(built.error()));
        ir.plugin_contracts.push_back(IrContract{c.name, std::move(built->functions),
                                                 guest_contract_id(c.name, built->version.major), built->version});
        std::vector<RawFunction>().swap(c.functions);
    }

    // 8. Host contracts.
    ir.host_contracts.reserve(raw.host_contracts.size());
    for (auto& c : raw.host_contracts) {
        auto built = build_contract(c.name, "host contract", c.version, c.functions, names, file, source);
        if (!built) return std::unexpected(std::move(built.error()));
        ir.host_contracts.push_back(IrHostContract{c.name, std::move(built->functions),
                                                   host_contract_id(c.name, built->version.major), built->version,
                                                   c.singleton});
        std::vector<RawFunction>().swap(c.functions);
    }

    // 9. Host contracts live under "host." and apart from plug-in contracts.
    for (const auto& c : raw.host_contracts) {
        if (!c.name.starts_with("host."))
            return std::unexpected(CodegenError(err::HostContractPrefix{c.name}));
        if (plugin_names.contains(c.name))
            return std::unexpected(CodegenError(err::DuplicateContract{c.name, std::nullopt}));
    }

    // 10. Host contract names are unique.
    std::unordered_set<std::string_view> host_names;
    host_names.reserve(raw.host_contracts.size());
    for (const auto& c : raw.host_contracts)
        if (!host_names.insert(c.name).second)
            return std::unexpected(CodegenError(err::DuplicateContract{c.name, std::nullopt}));

    // 11. Distinct contract names must stay distinct in generated code, where
    // they pass through case changes and lose their dots and underscores.
    if (auto ok = check_contract_collisions(ir); !ok) return std::unexpected(std::move(ok.error()));

    // 12. A record that holds itself by value, directly or through other
    // records, has no finite size in any target language.
    if (auto ok = check_record_cycles(ir.types); !ok) return std::unexpected(std::move(ok.error()));

    // 13. A record parameter or result that expands beyond what a binding
    // lays out inline.
    if (auto ok = check_inline_expansion(ir); !ok) return std::unexpected(std::move(ok.error()));

    return ir;
}

}  // namespace quill
