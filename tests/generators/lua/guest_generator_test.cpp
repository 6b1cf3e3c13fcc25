/*
 * Tests the Lua guest generator's file set and the guest contracts module. The file set covers
 * which paths are appended, in what order and with which flag, depending on the presence of a
 * bundle, host contracts and matching dependencies. The guest contracts module registers plug-in
 * implementations with the loader through quillmar_init. Each plug-in gets a factory global and a
 * setter. Each implemented contract gets a registration function whose per-function trampolines
 * unpack arguments, check results and write them through the out pointer. The tests also pin down
 * how implements entries are matched and how unusual plug-in names become Lua identifiers and
 * strings.
 */
#include <gtest/gtest.h>

#include "bundle/manifest_writer.hpp"
#include "generators/lua/lua_generator.hpp"
#include "lua_fixture.hpp"
#include "parser/readers.hpp"

namespace quill {
namespace {

using namespace lua_test;
using Files = std::vector<std::pair<std::string, bool>>;

// A plug-in contract with one function, add(i32, i32) -> i32; the version defaults to 1.0.0 and
// can be overridden.
IrContract math_calc(Version v = {1, 0, 0}) {
    return plugin_contract("math.calc", v,
                           {fn("add", {{"a", prim(Primitive::I32)}, {"b", prim(Primitive::I32)}}, prim(Primitive::I32))});
}

TEST(LuaGuestGenerator, FileSets) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    // The existing entry must survive in first place, which shows that generate_guest appends to
    // the vector rather than replacing it.
    std::vector<GeneratedFile> files{{"already/there.txt", "x", false}};
    ASSERT_TRUE(LuaGenerator{}.generate_guest(ir, files));
    EXPECT_EQ(paths_and_flags(files),
              (Files{{"already/there.txt", false}, {"guest/types.lua", false}, {"guest/contracts.lua", false}}));

    // Adding a host contract appends guest/host_contracts.lua after the two base files; there is
    // still no manifest without a bundle.
    ir.host_contracts.push_back(host_logger());
    files.clear();
    ASSERT_TRUE(lua_generate_guest(ir, files));
    EXPECT_EQ(paths_and_flags(files),
              (Files{{"guest/types.lua", false}, {"guest/contracts.lua", false}, {"guest/host_contracts.lua", false}}));

    // The dependency on math.calc major 1 matches the declared 1.0.0, so peer callers appear. The
    // bundle also adds manifest.toml, the only file flagged true. It comes between contracts and
    // host contracts.
    ir.bundle = bundle({IrPlugin{"calc", {"math.calc@1.0"}, {}}}, {contract_dependency("math.calc", 1)});
    files.clear();
    ASSERT_TRUE(lua_generate_guest(ir, files));
    EXPECT_EQ(paths_and_flags(files), (Files{{"guest/types.lua", false},
                                             {"guest/contracts.lua", false},
                                             {"manifest.toml", true},
                                             {"guest/host_contracts.lua", false},
                                             {"guest/peer_callers.lua", false}}));
    // Each generated file's content equals what its standalone writer returns for the same IR. The
    // types file uses the guest header.
    EXPECT_EQ(files[0].content, write_lua_types_file(ir, lua_guest_file_header));
    EXPECT_EQ(files[1].content, write_lua_guest_contracts(ir));
    EXPECT_EQ(files[2].content, render_manifest(ir, "lua"));
    EXPECT_EQ(files[3].content, write_lua_guest_host_callers(ir));

    // A bundle part without host contracts or dependencies: types, contracts, manifest.
    ir.host_contracts.clear();
    // With host contracts and dependencies both cleared, only the two base files and the manifest
    // remain.
    ir.bundle->dependencies.clear();
    files.clear();
    ASSERT_TRUE(lua_generate_guest(ir, files));
    EXPECT_EQ(paths_and_flags(files),
              (Files{{"guest/types.lua", false}, {"guest/contracts.lua", false}, {"manifest.toml", true}}));
}

// Parses the full fixture bundle and generates both sides, to check that the shared types file
// differs only in its header.
TEST(LuaGuestGenerator, HostAndGuestTypesAreTheSameText) {
    const std::string root = QUILLMARC_SOURCE_DIR;
    auto ir = parse_bundle(root + "/tests/fixtures/schema/full/bundle.toml");
    ASSERT_TRUE(ir) << display_codegen_error(ir.error());
    std::vector<GeneratedFile> host, guest;
    ASSERT_TRUE(lua_generate_host(*ir, host));
    ASSERT_TRUE(lua_generate_guest(*ir, guest));
    // The same but for the header, which names the command that writes each.
    EXPECT_EQ(host[0].content.substr(lua_file_header.size()), guest[0].content.substr(lua_guest_file_header.size()));
    EXPECT_TRUE(guest[0].content.starts_with(lua_guest_file_header));
    // The manifest carries the loader as the bundle writes it.
    EXPECT_EQ(find_file(guest, "manifest.toml")->content, render_manifest(*ir, ir->bundle->loader));
}

// Without a bundle no plug-in implements anything, so no registration blocks are emitted.
// quillmar_init then returns an empty registration table with Ok, or a Generic error when either
// pointer is nil.
TEST(LuaGuestContracts, WithoutBundlePart) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    EXPECT_EQ(write_lua_guest_contracts(ir),
              std::string(lua_guest_file_header) +
                  "local ffi = require(\"ffi\")\n"
                  "local quillmar_guest = require(\"quillmar_guest\")\n\n"
                  "local M = {}\n\n"
                  "\n"
                  "-- Registration entry point called by the LuaLoader.\n"
                  "-- Returns (registrations, abi_error): the per-contract handler table the\n"
                  "-- loader consumes, plus the canonical AbiError ({ code, message }). Nothing is\n"
                  "-- deposited into any global/module namespace (Rule 12) \u2014 the loader reads BOTH\n"
                  "-- return values. The host pointer threads to each author factory; no host\n"
                  "-- pointer or handler table is stored in this module.\n"
                  "function quillmar_init(host_ptr, ctx_ptr)\n"
                  "    if host_ptr == nil or ctx_ptr == nil then\n"
                  "        return {}, { code = quillmar_guest.AbiErrorCode.Generic, message = \"null host or ctx "
                  "pointer in quillmar_init\" }\n"
                  "    end\n"
                  "    local registrations = {}\n"
                  "    return registrations, { code = quillmar_guest.AbiErrorCode.Ok }\n"
                  "end\n\n"
                  "return M\n");
}

// Pins the full registration block for one plug-in. Trampolines are numbered from 0 in declaration
// order. Each one first checks that the instance implements the method. Enum arguments go through
// tonumber. A record argument is copied with ffi.new before the call. A StringView argument is
// rejected if it has a null pointer with a length, or a length over 2147483391. Results are
// checked and written only when out_ptr is not 0. A string result is copied into the caller's
// arena with alloc_string_arena.
TEST(LuaGuestContracts, BlockOfAPlugin) {
    Ir ir;
    ir.types.push_back(IrTypeDef{"Point", {{"x", prim(Primitive::F64)}}});
    // Level uses U8 representation, which is why the single-enum function set reads its argument
    // as uint8_t.
    ir.enums.push_back(IrEnum{"Level", {{"Low", "0"}}, false, EnumRepr::U8});
    ir.plugin_contracts.push_back(plugin_contract(
        "math.calc", {1, 0, 4},
        {fn("add", {{"a", prim(Primitive::I32)}, {"b", named("Level")}}, prim(Primitive::I32)), fn("name", {}),
         fn("set", {{"level", named("Level")}}, prim(Primitive::Bool)), fn("at", {{"p", named("Point")}}, named("Point")),
         fn("say", {{"s", special(SpecialType::StringView)}}, special(SpecialType::StringView))}));
    // The plug-in name "my-plugin" gives MY_PLUGIN_FACTORY and _register_MY_PLUGIN in upper case,
    // and set_my_plugin_factory in lower case. The registration's contract_version is the major,
    // 1, taken from 1.0.4.
    ir.bundle = bundle({IrPlugin{"my-plugin", {"math.calc@1.0"}, {}}});
    const std::string text = write_lua_guest_contracts(ir);
    EXPECT_TRUE(contains(
        text,
        "local M = {}\n\n"
        "-- Guest contract: my-plugin (math.calc@1)\n"
        "--   add(a: int32_t, b: Level) -> int32_t\n"
        "--   name() -> ()\n"
        "--   set(level: Level) -> bool\n"
        "--   at(p: Point) -> Point\n"
        "--   say(s: StringView) -> StringView\n"
        "--   Record arguments are the implementation's own copies; a StringView or Buffer in one points at the "
        "caller's bytes only until the call returns.\n"
        "local MY_PLUGIN_FACTORY = nil\n"
        "function M.set_my_plugin_factory(factory)\n"
        "    MY_PLUGIN_FACTORY = factory\n"
        "end\n"
        "function M._register_MY_PLUGIN(registrations)\n"
        "    local functions = {}\n"
        "    functions[0] = function(instance, args_ptr, out_ptr, arena_ptr, arena_alloc)\n"
        "        if instance == nil or instance.add == nil then error(\"quillmar: no implementation for add\") end\n"
        "        local args_pack = ffi.cast(\"const MathCalcContractAddArgs*\", ffi.cast(\"uintptr_t\", args_ptr))\n"
        "        local result = instance:add(args_pack[0].a, tonumber(args_pack[0].b))\n"
        "        if out_ptr ~= 0 and result == nil then\n"
        "            error(\"quillmar: implementation returned nil for a int32_t-returning function\")\n"
        "        elseif out_ptr ~= 0 and type(result) ~= \"number\" and not ffi.istype(\"uint64_t\", result) and not "
        "ffi.istype(\"int64_t\", result) then\n"
        "            error(\"quillmar: result of `add` must be a number or a 64-bit integer cdata, got \" .. type(result))\n"
        "        elseif out_ptr ~= 0 and (tonumber(result) < -2147483648 or result > 2147483647 or result % 1 ~= 0) then\n"
        "            error(\"quillmar: result of `add` must be an integer in -2147483648..2147483647, got \" .. "
        "tostring(result))\n"
        "        end\n"
        "        if out_ptr ~= 0 then\n"
        "            local out_scalar = ffi.cast(\"int32_t*\", ffi.cast(\"uintptr_t\", out_ptr))\n"
        "            out_scalar[0] = result\n"
        "        end\n"
        "    end\n"
        "    functions[1] = function(instance, args_ptr, out_ptr, arena_ptr, arena_alloc)\n"
        "        if instance == nil or instance.name == nil then error(\"quillmar: no implementation for name\") end\n"
        "        local result = instance:name()\n"
        "    end\n"
        "    functions[2] = function(instance, args_ptr, out_ptr, arena_ptr, arena_alloc)\n"
        "        if instance == nil or instance.set == nil then error(\"quillmar: no implementation for set\") end\n"
        "        local args_enum = ffi.cast(\"const uint8_t*\", ffi.cast(\"uintptr_t\", args_ptr))\n"
        "        local result = instance:set(tonumber(args_enum[0]))\n"
        "        if out_ptr ~= 0 and result == nil then\n"
        "            error(\"quillmar: implementation returned nil for a bool-returning function\")\n"
        "        elseif out_ptr ~= 0 and type(result) ~= \"boolean\" then\n"
        "            error(\"quillmar: result of `set` must be a boolean, got \" .. type(result))\n"
        "        end\n"
        "        if out_ptr ~= 0 then\n"
        "            local out_scalar = ffi.cast(\"bool*\", ffi.cast(\"uintptr_t\", out_ptr))\n"
        "            out_scalar[0] = result\n"
        "        end\n"
        "    end\n"
        "    functions[3] = function(instance, args_ptr, out_ptr, arena_ptr, arena_alloc)\n"
        "        if instance == nil or instance.at == nil then error(\"quillmar: no implementation for at\") end\n"
        "        local args_struct = ffi.cast(\"const Point*\", ffi.cast(\"uintptr_t\", args_ptr))\n"
        "        local result = instance:at(ffi.new(\"Point\", args_struct[0]))\n"
        "        if out_ptr ~= 0 and result ~= nil and not ffi.istype(\"Point\", result) and type(result) ~= \"table\" then\n"
        "            error(\"quillmar: result of `at` must be a Point cdata or table, got \" .. type(result))\n"
        "        end\n"
        "        if out_ptr ~= 0 and result ~= nil then\n"
        "            local out_ref = ffi.cast(\"Point*\", ffi.cast(\"uintptr_t\", out_ptr))\n"
        "            out_ref[0] = result\n"
        "        end\n"
        "        if out_ptr ~= 0 and result == nil then\n"
        "            error(\"quillmar: implementation returned nil for a Point-returning function\")\n"
        "        end\n"
        "    end\n"
        "    functions[4] = function(instance, args_ptr, out_ptr, arena_ptr, arena_alloc)\n"
        "        if instance == nil or instance.say == nil then error(\"quillmar: no implementation for say\") end\n"
        "        local args_sv = ffi.cast(\"const StringView*\", ffi.cast(\"uintptr_t\", args_ptr))\n"
        "        if args_sv[0].ptr == nil and args_sv[0].len ~= 0 then\n"
        "            error(\"quillmar: argument `s` of `say` has a null pointer and a length\", 0)\n"
        "        elseif args_sv[0].len > 0x7FFFFEFF then\n"
        "            error(\"quillmar: argument `s` of `say` has a length of \" .. tostring(args_sv[0].len) .. \", more "
        "than the 2147483391 bytes of a Lua string\", 0)\n"
        "        end\n"
        "        local result = instance:say(args_sv[0])\n"
        "        if out_ptr ~= 0 and result == nil then\n"
        "            error(\"quillmar: implementation returned nil for a StringView-returning function\")\n"
        "        end\n"
        "        if out_ptr ~= 0 and type(result) ~= \"string\" then\n"
        "            error(\"quillmar: implementation returned a \" .. type(result) .. \", not a string, for a "
        "StringView-returning function\")\n"
        "        end\n"
        "        if out_ptr ~= 0 then\n"
        "            local out_ref = ffi.cast(\"StringView*\", ffi.cast(\"uintptr_t\", out_ptr))\n"
        "            out_ref[0] = quillmar_guest.alloc_string_arena(arena_alloc, arena_ptr, result)\n"
        "        end\n"
        "    end\n"
        "    registrations[\"math.calc\"] = {\n"
        "        contract_version = 1,\n"
        "        plugin_name = \"my-plugin\",\n"
        "        factory = MY_PLUGIN_FACTORY,\n"
        "        functions = functions,\n"
        "    }\n"
        "end\n\n"
        "\n-- Registration entry point called by the LuaLoader.\n"));
    // quillmar_init refuses to register when the factory was never set. It returns an empty table
    // and a Generic error naming the setter to call.
    EXPECT_TRUE(contains(text,
                         "    local registrations = {}\n"
                         "    if MY_PLUGIN_FACTORY == nil then\n"
                         "        return {}, { code = quillmar_guest.AbiErrorCode.Generic, message = "
                         "\"set_my_plugin_factory(...) was not called at import time\" }\n"
                         "    end\n"
                         "    M._register_MY_PLUGIN(registrations)\n"
                         "    return registrations, { code = quillmar_guest.AbiErrorCode.Ok }\n"));
}

// An implements entry counts only when its name, major and minor match the contract. Neither "@1"
// nor "@1.0.0" matches 1.0.7, so no registration block is written. The manifest's provides list
// still holds the single entry "math.calc@1".
TEST(LuaGuestContracts, ImplementsEntriesMatchNameMajorAndMinor) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc({1, 0, 7}));
    ir.bundle = bundle({IrPlugin{"a", {"math.calc@1", "math.calc@1.0.0"}, {}}});
    EXPECT_FALSE(contains(write_lua_guest_contracts(ir), "-- Guest contract"));
    EXPECT_TRUE(contains(render_manifest(ir, "lua"), "provides = [\"math.calc@1\"]\n"));

    // Two plug-ins implementing the same contract each get their own registration function.
    // quillmar_init calls A's function before it checks B's factory, and calls B's function last.
    ir.bundle = bundle({IrPlugin{"a", {"math.calc@1.0"}, {}}, IrPlugin{"b", {"math.calc@1.0"}, {}}});
    const std::string two = write_lua_guest_contracts(ir);
    EXPECT_EQ(count_of(two, "registrations[\"math.calc\"] = {"), 2u);
    EXPECT_TRUE(contains(two, "    M._register_A(registrations)\n    if B_FACTORY == nil then\n"));
    EXPECT_TRUE(contains(two, "    M._register_B(registrations)\n    return registrations"));

    // "@major.minor" is cut down to "@major"; text without a minor, or without any version, is
    // returned unchanged.
    EXPECT_EQ(lua_implements_major_step("math.calc@1.2"), "math.calc@1");
    EXPECT_EQ(lua_implements_major_step("math.calc@1"), "math.calc@1");
    EXPECT_EQ(lua_implements_major_step("math.calc"), "math.calc");
}

// A plug-in that implements two contracts has one factory for both and a
// registration function per contract, so that quillmar_init registers both.
TEST(LuaGuestContracts, PluginWithTwoContractsRegistersBoth) {
    // A second contract, geo.shapes 2.1.0, is implemented by the same plug-in. Its comment shows
    // the major only: "geo.shapes@2".
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    ir.plugin_contracts.push_back(plugin_contract("geo.shapes", {2, 1, 0}, {fn("area", {})}));
    ir.bundle = bundle({IrPlugin{"calc", {"math.calc@1.0", "geo.shapes@2.1"}, {}}});
    const std::string text = write_lua_guest_contracts(ir);
    // The factory global and its setter are emitted once per plug-in, not once per contract.
    EXPECT_EQ(count_of(text, "local CALC_FACTORY = nil\n"), 1u);
    EXPECT_EQ(count_of(text, "function M.set_calc_factory(factory)\n"), 1u);
    // The second contract's registration function appends the contract name, with the dot turned
    // into an underscore, to the plug-in's upper-cased name.
    EXPECT_TRUE(contains(text, "-- Guest contract: calc (geo.shapes@2)\n--   area() -> ()\n"
                               "function M._register_CALC_GEO_SHAPES(registrations)\n"));
    // The factory is checked again before each registration call, so each call is preceded by its
    // own nil check.
    EXPECT_TRUE(contains(text, "    M._register_CALC(registrations)\n"
                               "    if CALC_FACTORY == nil then\n"
                               "        return {}, { code = quillmar_guest.AbiErrorCode.Generic, message = "
                               "\"set_calc_factory(...) was not called at import time\" }\n"
                               "    end\n"
                               "    M._register_CALC_GEO_SHAPES(registrations)\n"));
    EXPECT_TRUE(contains(text, "        factory = CALC_FACTORY,\n"));
}

// Plug-in names are not validated: one that is no Lua identifier still gives
// names that load, and its text stays inside its string and comment.
TEST(LuaGuestContracts, UnusualPluginNameStaysInItsPlace) {
    Ir ir;
    ir.plugin_contracts.push_back(math_calc());
    // The name holds quotes, a newline and Lua code. In the comment line the newline becomes a
    // space. In identifiers each character that is not a letter or digit becomes an underscore:
    // the name becomes MY__CALC__OS_EXIT_1_, and _FACTORY is appended after it. In plugin_name the
    // quotes and newline are written as Lua escapes inside the string.
    ir.bundle = bundle({IrPlugin{"my \"calc\"\nos.exit(1)", {"math.calc@1.0"}, {}}});
    const std::string text = write_lua_guest_contracts(ir);
    EXPECT_TRUE(contains(text, "-- Guest contract: my \"calc\" os.exit(1) (math.calc@1)\n"));
    EXPECT_TRUE(contains(text, "local MY__CALC__OS_EXIT_1__FACTORY = nil\n"));
    EXPECT_TRUE(contains(text, "function M.set_my__calc__os_exit_1__factory(factory)\n"));
    EXPECT_TRUE(contains(text, "        plugin_name = \"my \\\"calc\\\"\\nos.exit(1)\",\n"));

    // A name that starts with a digit gets a leading underscore in the upper-case globals, giving
    // _2D_CALC. The setter needs none, because it already starts with "set_".
    ir.bundle = bundle({IrPlugin{"2d-calc", {"math.calc@1.0"}, {}}});
    const std::string digit = write_lua_guest_contracts(ir);
    EXPECT_TRUE(contains(digit, "local _2D_CALC_FACTORY = nil\n"
                                "function M.set_2d_calc_factory(factory)\n"
                                "    _2D_CALC_FACTORY = factory\n"
                                "end\n"
                                "function M._register_2D_CALC(registrations)\n"));
    EXPECT_TRUE(contains(digit, "    if _2D_CALC_FACTORY == nil then\n"));
}

}  // namespace
}  // namespace quill
