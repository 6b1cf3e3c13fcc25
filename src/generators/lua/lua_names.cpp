// Names in the generated Lua: schema names come out byte for byte, except
// where one would clash with a name the generated code itself uses in the
// same place (a C keyword of LuaJIT's parser, a type the runtime declares, a
// local or global of the generated function, a generated method). Those get
// a trailing "_", repeated until the clash is gone.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>

#include "generators/lua/lua_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

bool has_kind(std::string_view name, unsigned kinds) { return (lua_fixed_name_kinds(name) & kinds) != 0; }

// The suffixes of the locals a caller derives from a parameter's name.
constexpr std::array<std::string_view, 5> derived_suffixes{"_bytes", "_view", "_buf", "_val", "_sv"};

// Names the generated text of a module or function reads after a schema
// name may have been bound as a local.
bool is_local_of(LuaScope scope, std::string_view name) {
    switch (scope) {
        case LuaScope::HostCaller: return has_kind(name, LuaName::HostCallerLocal);
        case LuaScope::GuestCaller: return has_kind(name, LuaName::GuestCallerLocal);
        case LuaScope::HostContract: return has_kind(name, LuaName::HostContractLocal);
    }
    return false;
}

}  // namespace

namespace {

std::string lua_escape_until(std::string name, const std::function<bool(std::string_view)>& clashes) {
    while (clashes(name)) name += '_';
    return name;
}

// Escapes each name alone, then gives a later name that now equals an
// earlier one another "_".
std::vector<std::string> escape_all(const std::vector<std::string_view>& names,
                                    const std::function<bool(std::string_view)>& clashes) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (std::string_view name : names) {
        out.push_back(lua_escape_until(std::string(name), [&](std::string_view n) {
            return clashes(n) || std::find(out.begin(), out.end(), n) != out.end();
        }));
    }
    return out;
}

}  // namespace

std::string lua_record_c_name(std::string_view name) {
    return lua_escape_until(std::string(name), [](std::string_view n) {
        return has_kind(n, LuaName::CKeyword | LuaName::CType);
    });
}

Ir lua_escape_record_names(const Ir& ir) {
    // The argument structs of functions with two or more parameters are C
    // types of the generated modules, named after their contract and
    // function, in the one C namespace of the LuaJIT state. A record of such
    // a name would be declared twice with two layouts. Host and guest side
    // take the same set, so that both declare a record alike.
    std::set<std::string> taken;
    auto add = [&](std::string_view prefix, const std::vector<IrFunction>& functions) {
        for (const IrFunction& f : functions) {
            if (f.params.size() >= 2) taken.insert(args_struct_name(prefix, f.name));
        }
    };
    for (const IrContract& c : ir.plugin_contracts) {
        add(contract_type_name(c.name), c.functions);
        add(lua_peer_class_name(c.name), c.functions);
    }
    for (const IrHostContract& c : ir.host_contracts) {
        add(host_type_name(c.name), c.functions);
        add(host_contract_class_name(c.name), c.functions);
    }
    std::set<std::string> declared;
    for (const IrTypeDef& t : ir.types) declared.insert(t.name);
    std::map<std::string, std::string> renamed;
    for (const IrTypeDef& t : ir.types) {
        if (!taken.contains(lua_record_c_name(t.name))) continue;
        std::string escaped = t.name;
        while (taken.contains(lua_record_c_name(escaped)) || declared.contains(escaped)) escaped += '_';
        declared.insert(escaped);
        renamed.emplace(t.name, escaped);
    }
    Ir out = ir;
    if (renamed.empty()) return out;
    auto rename_ref = [&](TypeRef& ty) {
        if (!ty.is_named()) return;
        std::string& name = std::get<TypeRef::Named>(ty.value).name;
        if (const auto it = renamed.find(name); it != renamed.end()) name = it->second;
    };
    auto rename_functions = [&](std::vector<IrFunction>& functions) {
        for (IrFunction& f : functions) {
            for (IrParam& p : f.params) rename_ref(p.ty);
            if (f.ret) rename_ref(*f.ret);
        }
    };
    for (IrTypeDef& t : out.types) {
        if (const auto it = renamed.find(t.name); it != renamed.end()) t.name = it->second;
        for (IrField& f : t.fields) rename_ref(f.ty);
    }
    for (IrContract& c : out.plugin_contracts) rename_functions(c.functions);
    for (IrHostContract& c : out.host_contracts) rename_functions(c.functions);
    return out;
}

std::string lua_enum_local(std::string_view name) {
    return lua_escape_until(std::string(name), [](std::string_view n) { return has_kind(n, LuaName::TypesModuleLocal); });
}

std::vector<std::string> lua_c_field_names(const std::vector<std::string_view>& names) {
    return escape_all(names, [](std::string_view n) { return has_kind(n, LuaName::CKeyword); });
}

std::vector<std::string> lua_method_names(const std::vector<IrFunction>& functions, LuaScope scope) {
    std::vector<std::string_view> names;
    names.reserve(functions.size());
    for (const IrFunction& f : functions) names.push_back(f.name);
    return escape_all(names, [scope](std::string_view n) {
        switch (scope) {
            case LuaScope::HostCaller: return has_kind(n, LuaName::HostCallerMember);
            // These classes are the metatables of their objects.
            case LuaScope::GuestCaller: return has_kind(n, LuaName::GuestCallerMember | LuaName::Metamethod);
            case LuaScope::HostContract: return has_kind(n, LuaName::HostContractMember | LuaName::Metamethod);
        }
        return false;
    });
}

std::vector<std::string> lua_param_locals(const std::vector<IrParam>& params, LuaScope scope) {
    std::vector<std::string> locals;
    locals.reserve(params.size());
    for (const IrParam& p : params) {
        locals.push_back(lua_escape_until(p.name, [scope](std::string_view n) { return is_local_of(scope, n); }));
    }
    // A parameter must not equal another one's local, nor the locals a
    // caller derives from another one's name.
    bool changed = true;
    while (changed) {
        changed = false;
        for (std::size_t i = 0; i < locals.size(); ++i) {
            for (std::size_t j = 0; j < locals.size(); ++j) {
                if (i == j) continue;
                bool clash = locals[i] == locals[j] && i > j;
                for (std::string_view suffix : derived_suffixes) {
                    clash = clash || locals[i] == locals[j] + std::string(suffix);
                }
                if (clash) {
                    locals[i] += '_';
                    changed = true;
                }
            }
        }
    }
    return locals;
}

}  // namespace quill
