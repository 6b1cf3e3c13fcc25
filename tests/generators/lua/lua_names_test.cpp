/*
 * Tests how the Lua generator escapes names. A parameter, method, record, field or enum-local name
 * that clashes with a name the generated code uses in that place gets a trailing underscore. More
 * underscores are added while the result still meets a name already taken. Which names clash
 * depends on the scope, C keywords and built-in type names count for records and fields, and other
 * names pass through unchanged.
 */
#include <gtest/gtest.h>

#include "generators/lua/lua_generator.hpp"
#include "lua_fixture.hpp"

namespace quill {
namespace {

using namespace lua_test;
using Names = std::vector<std::string>;

// Every parameter is typed u8, since only the names matter here.
std::vector<IrParam> params(std::initializer_list<const char*> names) {
    std::vector<IrParam> out;
    for (const char* name : names) out.push_back(IrParam{name, prim(Primitive::U8)});
    return out;
}

std::vector<IrFunction> functions(std::initializer_list<const char*> names) {
    std::vector<IrFunction> out;
    for (const char* name : names) out.push_back(fn(name, {}));
    return out;
}

// A name gets "_" only where the code around it uses the same name.
TEST(LuaNames, ParametersClashOnlyWithTheirOwnScope) {
    // The same name can clash in one scope and not another: `result` is escaped only in
    // `HostContract`, where the dispatch code uses it.
    const struct {
        LuaScope scope;
        std::vector<IrParam> in;
        Names want;
    } cases[] = {
        {LuaScope::HostCaller, params({"level", "ffi", "tostring", "error", "result"}),
         {"level", "ffi_", "tostring_", "error_", "result"}},
        {LuaScope::GuestCaller, params({"result", "interface", "dispatch_type", "impl_ptr"}),
         {"result", "interface_", "dispatch_type_", "impl_ptr_"}},
        {LuaScope::HostContract, params({"result", "packed", "args", "level"}), {"result_", "packed_", "args_", "level"}},
        // An escaped name that meets another parameter, and a parameter that
        // meets the locals a caller derives from another one's name.
        {LuaScope::HostCaller, params({"ffi", "ffi_"}), {"ffi_", "ffi__"}},
        {LuaScope::HostCaller, params({"a", "a_bytes", "a_val"}), {"a", "a_bytes_", "a_val_"}},
    };
    // Each case runs through `lua_param_locals` with its own scope, and the names are compared in
    // order.
    for (const auto& c : cases) EXPECT_EQ(lua_param_locals(c.in, c.scope), c.want);
}

TEST(LuaNames, MethodsTypesFieldsAndEnums) {
    // `reset_` becomes `reset__` because escaped `reset` already took `reset_`. `__index` is left
    // alone for host callers but escaped for guest callers.
    EXPECT_EQ(lua_method_names(functions({"reset", "reset_", "add", "__index"}), LuaScope::HostCaller),
              (Names{"reset_", "reset__", "add", "__index"}));
    EXPECT_EQ(lua_method_names(functions({"from_host", "resolve", "__index", "__call", "__x"}), LuaScope::GuestCaller),
              (Names{"from_host_", "resolve_", "__index_", "__call_", "__x"}));
    EXPECT_EQ(lua_method_names(functions({"new", "__gc", "reset"}), LuaScope::HostContract),
              (Names{"new_", "__gc_", "reset"}));

    for (const char* name : {"Point", "Version_", "Handle"}) EXPECT_EQ(lua_record_c_name(name), name);
    // Built-in struct names and C type names or keywords get an underscore as record names;
    // `Version_` above already has one and is kept.
    for (const char* name : {"StringView", "Version", "HostApi", "size_t", "uint8_t", "restrict", "_Bool"}) {
        EXPECT_EQ(lua_record_c_name(name), std::string(name) + "_");
    }
    // As field names only C keywords are escaped, so `size_t` stays; `restrict_` moves on because
    // escaped `restrict` took it.
    EXPECT_EQ(lua_c_field_names({"restrict", "restrict_", "x", "size_t", "__int64"}),
              (Names{"restrict_", "restrict__", "x", "size_t", "__int64_"}));
    EXPECT_EQ(lua_enum_local("ffi"), "ffi_");
    EXPECT_EQ(lua_enum_local("Color"), "Color");
}

}  // namespace
}  // namespace quill
