// The model as the Rust bindings name it: variant, parameter and type names
// that would meet a binding of the generated bodies get a trailing "_".
#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "generators/rust/rust_common.hpp"
#include "generators/rust/rust_guest.hpp"
#include "ir/naming.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

// A binding of the generated function bodies (parameters, `let` and match
// bindings) in files that glob-import types.rs. A tuple struct of the same
// name in scope turns such a binding into a pattern that cannot bind.
bool is_body_binding(std::string_view name) { return (rust_fixed_name_kinds(name) & RustName::Local) != 0; }

// Locals named after a parameter: the parameter itself, or its name with
// one of these suffixes (a copy, a view or a buffer of it).
constexpr std::string_view param_local_suffixes[] = {"", "_val", "_view", "_buf", "_sv"};

const IrEnum* find_enum(const Ir& ir, std::string_view name) {
    for (const IrEnum& e : ir.enums) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// Whether a binding `name` of type `ty` (or a reference to it) is named
// like a variant of that enum, which Rust refuses to bind.
bool names_a_variant_of(const Ir& ir, std::string_view name, const TypeRef& ty) {
    if (!ty.is_named()) return false;
    const IrEnum* e = find_enum(ir, ty.name());
    if (e == nullptr || e->bitflag) return false;
    // A later variant with the value of an earlier one is an associated
    // constant, not a variant.
    const std::vector<std::size_t> first = rust_enum_duplicate_of(*e);
    for (std::size_t i = 0; i < e->variants.size(); ++i) {
        if (first[i] == i && e->variants[i].name == name) return true;
    }
    return false;
}

// `value` with every identifier `from` replaced by `to`, read the way the
// enum value writer reads identifiers (a number's letters are no name).
std::string rename_identifier(std::string_view value, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t offset = 0;
    while (offset < value.size()) {
        const unicode::DecodedChar c = unicode::decode_char(value, offset);
        std::size_t end = offset + c.length;
        if (c.code_point >= U'0' && c.code_point <= U'9') {
            while (end < value.size() &&
                   (std::isalnum(static_cast<unsigned char>(value[end])) != 0 || value[end] == '_')) {
                ++end;
            }
            out.append(value.substr(offset, end - offset));
        } else if (c.code_point != U'_' && !unicode::is_alphabetic(c.code_point)) {
            out.append(value.substr(offset, c.length));
        } else {
            while (end < value.size()) {
                const unicode::DecodedChar d = unicode::decode_char(value, end);
                if (d.code_point != U'_' && !unicode::is_alphanumeric(d.code_point)) break;
                end += d.length;
            }
            const std::string_view ident = value.substr(offset, end - offset);
            out.append(ident == from ? to : ident);
        }
        offset = end;
    }
    return out;
}

// A local of the generated bodies that holds a function's result, and so a
// value of the enum it returns.
bool is_result_binding(std::string_view name) {
    return (rust_fixed_name_kinds(name) & RustName::ResultLocal) != 0;
}

template <typename Contract>
bool returns(const std::vector<Contract>& contracts, std::string_view type_name) {
    for (const Contract& c : contracts) {
        for (const IrFunction& f : c.functions) {
            if (f.ret && f.ret->is_named() && f.ret->name() == type_name) return true;
        }
    }
    return false;
}

// A variant of a returned enum named like a local that holds the result.
void rename_result_variants(const Ir& model, IrEnum& e) {
    if (e.bitflag || (!returns(model.plugin_contracts, e.name) && !returns(model.host_contracts, e.name))) return;
    const std::vector<std::size_t> first = rust_enum_duplicate_of(e);
    for (std::size_t i = 0; i < e.variants.size(); ++i) {
        if (first[i] != i || !is_result_binding(e.variants[i].name)) continue;
        const std::string from = e.variants[i].name;
        std::string to = from;
        const auto taken = [&](std::string_view name) {
            if (is_result_binding(name)) return true;
            return std::any_of(e.variants.begin(), e.variants.end(),
                               [&](const IrEnumVariant& v) { return v.name == name; });
        };
        do {
            to.push_back('_');
        } while (taken(to));
        for (IrEnumVariant& v : e.variants) v.value = rename_identifier(v.value, from, to);
        e.variants[i].name = std::move(to);
    }
}

template <typename Contract>
void rename_params(const Ir& ir, std::vector<Contract>& contracts) {
    for (Contract& c : contracts) {
        for (IrFunction& f : c.functions) {
            for (IrParam& p : f.params) {
                if (!names_a_variant_of(ir, p.name, p.ty)) continue;
                std::string name = p.name;
                for (;;) {
                    name.push_back('_');
                    if (names_a_variant_of(ir, name, p.ty)) continue;
                    bool taken = false;
                    for (const IrParam& other : f.params) taken = taken || other.name == name;
                    if (!taken) break;
                }
                p.name = std::move(name);
            }
        }
    }
}

// Parameter names, each with the most trailing "_"s a generated body may
// add to keep it apart from its own locals and the other parameters.
using ParamBindings = std::map<std::string, std::size_t, std::less<>>;

template <typename Contract>
void collect_param_bindings(const std::vector<Contract>& contracts, ParamBindings& bindings) {
    // A body escapes a parameter named like one of its locals or a name of
    // the value namespace, and then also past the other parameters' names;
    // every body's locals are among the Local names.
    const auto is_local = [](std::string_view name) {
        return (rust_fixed_name_kinds(name) & (RustName::Local | RustName::Value)) != 0;
    };
    for (const Contract& c : contracts) {
        for (const IrFunction& f : c.functions) {
            const auto is_param = [&](std::string_view name) {
                return std::any_of(f.params.begin(), f.params.end(), [&](const IrParam& q) { return q.name == name; });
            };
            for (const IrParam& p : f.params) {
                std::size_t underscores = 0;
                if (is_local(p.name)) {
                    std::string name = p.name;
                    do {
                        name.push_back('_');
                        ++underscores;
                    } while (is_local(name) || is_param(name));
                }
                std::size_t& most = bindings[p.name];
                most = std::max(most, underscores);
            }
        }
    }
}

// Whether a tuple struct named `rust_name` would meet a binding of the
// generated bodies: a fixed one, or one named after a parameter (the
// parameter's name with some trailing "_"s, then one of the suffixes).
bool meets_a_binding(std::string_view rust_name, const ParamBindings& params) {
    if (is_body_binding(rust_name)) return true;
    for (const std::string_view suffix : param_local_suffixes) {
        if (!rust_name.ends_with(suffix)) continue;
        std::string_view stem = rust_name.substr(0, rust_name.size() - suffix.size());
        for (std::size_t underscores = 0;; ++underscores) {
            const auto it = params.find(stem);
            if (it != params.end() && underscores <= it->second) return true;
            if (!stem.ends_with('_')) break;
            stem.remove_suffix(1);
        }
    }
    return false;
}

void rename_type_refs(TypeRef& ty, std::string_view from, const std::string& to) {
    if (ty.is_named() && ty.name() == from) ty = TypeRef::named(to);
}

template <typename Contract>
void rename_type_refs(std::vector<Contract>& contracts, std::string_view from, const std::string& to) {
    for (Contract& c : contracts) {
        for (IrFunction& f : c.functions) {
            for (IrParam& p : f.params) rename_type_refs(p.ty, from, to);
            if (f.ret) rename_type_refs(*f.ret, from, to);
        }
    }
}

// Renames the declared type or enum `from` to `to` in `ir`, with every
// reference to it.
void rename_declared(Ir& ir, std::string& declared_name, std::string to) {
    const std::string from = declared_name;
    for (IrTypeDef& t : ir.types) {
        for (IrField& field : t.fields) rename_type_refs(field.ty, from, to);
    }
    rename_type_refs(ir.plugin_contracts, from, to);
    rename_type_refs(ir.host_contracts, from, to);
    declared_name = std::move(to);
}

// The types the generated files define next to the declared ones (or in
// files that glob-import them) for the contracts of `ir`: argument packs,
// caller types, contract traits and per-instance payloads.
std::set<std::string, std::less<>> generated_type_names(const Ir& ir) {
    std::set<std::string, std::less<>> names;
    const auto packs = [&](std::string_view prefix, const std::vector<IrFunction>& functions) {
        for (const IrFunction& f : functions) {
            if (f.params.size() >= 2) names.insert(args_struct_name(prefix, f.name));
        }
    };
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string prefix = contract_type_name(c.name);
        names.insert(prefix);
        names.insert(prefix + "Peer");
        names.insert(guest_contract_type_name(c.name));
        packs(prefix, c.functions);
    }
    for (const IrHostContract& c : ir.host_contracts) {
        const std::string prefix = host_type_name(c.name);
        names.insert(prefix);
        names.insert(prefix + "Caller");
        packs(prefix, c.functions);
    }
    for (const GuestInterfaceEntry& e : guest_interface_entries(ir)) names.insert(e.payload);
    return names;
}

}  // namespace

Ir rust_bindings_ir(const Ir& model) {
    Ir ir = model;
    for (IrEnum& e : ir.enums) rename_result_variants(model, e);
    // Only the contracts change here; the enums are read as renamed above.
    rename_params(ir, ir.plugin_contracts);
    rename_params(ir, ir.host_contracts);

    std::set<std::string, std::less<>> declared;
    for (const IrEnum& e : ir.enums) declared.insert(e.name);
    for (const IrTypeDef& t : ir.types) declared.insert(t.name);

    // A declared type named like a generated one would be defined twice in
    // types.rs, or be hidden by the generated one where both are in scope.
    const std::set<std::string, std::less<>> generated = generated_type_names(ir);
    const auto rename_if_generated = [&](std::string& name) {
        if (!generated.contains(rust_type_name(name))) return;
        std::string to = name;
        do {
            to.push_back('_');
        } while (declared.contains(to) || generated.contains(rust_type_name(to)));
        declared.insert(to);
        rename_declared(ir, name, std::move(to));
    };
    for (IrEnum& e : ir.enums) rename_if_generated(e.name);
    for (IrTypeDef& t : ir.types) rename_if_generated(t.name);

    // An enum without variants is declared as a tuple struct, whose name is
    // also a value: a binding of that name in a body that sees types.rs
    // would be read as a pattern of the struct.
    ParamBindings param_bindings;
    collect_param_bindings(ir.plugin_contracts, param_bindings);
    collect_param_bindings(ir.host_contracts, param_bindings);
    for (IrEnum& e : ir.enums) {
        if (e.bitflag || !e.variants.empty() || !meets_a_binding(rust_type_name(e.name), param_bindings)) continue;
        std::string to = e.name;
        do {
            to.push_back('_');
        } while (declared.contains(to) || meets_a_binding(rust_type_name(to), param_bindings) ||
                 generated.contains(rust_type_name(to)));
        declared.insert(to);
        rename_declared(ir, e.name, std::move(to));
    }
    return ir;
}

}  // namespace quill
