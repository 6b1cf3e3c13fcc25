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

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Keywords of LuaJIT's C parser that the schema reader lets through.
constexpr std::array<std::string_view, 34> c_parser_keywords{
    "restrict",  "complex",     "_Bool",      "_Complex",      "__int8",       "__int16",     "__int32",
    "__int64",   "__attribute", "__attribute__", "__asm",      "__asm__",      "__cdecl",     "__restrict",
    "__restrict__", "__inline", "__inline__", "__alignof",     "__alignof__",  "__extension__", "__declspec",
    "__ptr32",   "__ptr64",     "__fastcall", "__stdcall",     "__thiscall",   "__signed",    "__signed__",
    "__volatile", "__volatile__", "__const",  "__const__",     "__complex",    "__complex__"};

// Type names already declared in every state that loads the bindings: the
// ones LuaJIT predeclares and the runtime's ABI records. LuaJIT keeps the
// first declaration of a typedef name and ignores a later one silently.
constexpr std::array<std::string_view, 34> declared_type_names{
    "int8_t",  "int16_t",  "int32_t",  "int64_t",  "uint8_t",   "uint16_t", "uint32_t",
    "uint64_t", "intptr_t", "uintptr_t", "ptrdiff_t", "size_t", "ssize_t",  "wchar_t",
    "va_list", "__builtin_va_list", "__gnuc_va_list", "StringView", "Buffer", "Version", "AbiError",
    "DispatchType", "DispatchType_Native", "DispatchType_VirtualMachine", "ArenaOverflowBlock", "CallArena",
    "VmLoaderData", "GuestContractInstance", "HostContractInstance", "GuestContractHandle", "HostApi",
    "HostContractInterface", "GuestContractInterface", "AbiErrorCode"};

// Names the generated text of a module or function reads after a schema
// name may have been bound as a local.
constexpr std::array<std::string_view, 14> host_caller_locals{
    "self", "ffi", "error", "tostring", "tonumber", "args_ptr", "args_val", "out_val",
    "out_ptr", "err", "fn_ptr", "fn", "AbiErrorCode", "NativeDispatchFnType"};
constexpr std::array<std::string_view, 17> guest_caller_locals{
    "self", "ffi", "tostring", "tonumber", "interface", "dispatch_type", "args_ptr", "args_val", "out_val",
    "out_ptr", "err", "fn_ptr", "fn", "impl_ptr", "_null_instance", "DispatchFnType", "NativeDispatchFnType"};
constexpr std::array<std::string_view, 24> host_contract_locals{
    "self", "error", "ffi", "tostring", "tonumber", "type", "impl", "inst_id", "args", "out", "fn_id",
    "instance_data", "AbiErrorCode", "packed", "result", "default_impl", "instances", "factory",
    "lua_bridge_lib", "next_id", "ok", "code", "returned", "out_ref"};

// Members of the generated objects that a contract function must not
// replace.
constexpr std::array<std::string_view, 13> host_caller_members{
    "is_valid", "live_revision", "revalidate", "destroy", "reset", "_interface", "_instance",
    "_host", "_handle", "_revision_ptr", "_cached_revision", "_destroyed", "_gc_proxy"};
constexpr std::array<std::string_view, 12> guest_caller_members{
    "new", "from_host", "resolve", "is_valid", "live_revision", "revalidate", "_interface",
    "_instance", "_host", "_handle", "_revision_ptr", "_cached_revision"};
constexpr std::array<std::string_view, 1> host_contract_members{"new"};

// The metamethods LuaJIT looks up: a class that is its objects' metatable
// must not get a method of one of these names.
constexpr std::array<std::string_view, 22> metamethods{
    "__index", "__newindex", "__call", "__gc", "__mode", "__metatable", "__tostring", "__len",
    "__eq", "__lt", "__le", "__concat", "__unm", "__add", "__sub", "__mul", "__div", "__mod",
    "__pow", "__pairs", "__ipairs", "__name"};

// Locals of types.lua that the code after the enum tables still reads.
constexpr std::array<std::string_view, 4> types_module_locals{"ffi", "bit", "pcall", "cdef_guarded"};

// The suffixes of the locals a caller derives from a parameter's name.
constexpr std::array<std::string_view, 5> derived_suffixes{"_bytes", "_view", "_buf", "_val", "_sv"};

bool is_local_of(LuaScope scope, std::string_view name) {
    switch (scope) {
        case LuaScope::HostCaller: return contains(host_caller_locals, name);
        case LuaScope::GuestCaller: return contains(guest_caller_locals, name);
        case LuaScope::HostContract: return contains(host_contract_locals, name);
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
        return contains(c_parser_keywords, n) || contains(declared_type_names, n);
    });
}

std::string lua_enum_local(std::string_view name) {
    return lua_escape_until(std::string(name), [](std::string_view n) { return contains(types_module_locals, n); });
}

std::vector<std::string> lua_c_field_names(const std::vector<std::string_view>& names) {
    return escape_all(names, [](std::string_view n) { return contains(c_parser_keywords, n); });
}

std::vector<std::string> lua_method_names(const std::vector<IrFunction>& functions, LuaScope scope) {
    std::vector<std::string_view> names;
    names.reserve(functions.size());
    for (const IrFunction& f : functions) names.push_back(f.name);
    return escape_all(names, [scope](std::string_view n) {
        switch (scope) {
            case LuaScope::HostCaller: return contains(host_caller_members, n);
            // These classes are the metatables of their objects.
            case LuaScope::GuestCaller: return contains(guest_caller_members, n) || contains(metamethods, n);
            case LuaScope::HostContract: return contains(host_contract_members, n) || contains(metamethods, n);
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
