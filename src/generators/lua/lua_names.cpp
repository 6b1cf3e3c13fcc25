// Names in the generated Lua: schema names come out byte for byte, except
// where one would clash with a name the generated code itself uses in the
// same place (a C keyword of LuaJIT's parser, a type the runtime declares, a
// local or global of the generated function, a generated method). Those get
// a trailing "_", repeated until the clash is gone.
#include <algorithm>
#include <array>
#include <functional>

#include "generators/lua/lua_generator.hpp"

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
