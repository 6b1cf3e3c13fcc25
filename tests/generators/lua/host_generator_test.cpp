/*
 * Tests the Lua host-side generator. The first test checks which files `generate_host` appends and
 * in what order. The others check the exact Lua text of its four writers: callers of plugin
 * contracts, abstract host contract classes, and the interface factories that dispatch into host
 * implementations. Each test builds a small `Ir` with the fixture helpers and runs one writer. It
 * then compares either the whole output or chosen fragments, which pin down argument checks, FFI
 * packing, dispatch paths, error reporting and result conversion.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "generators/lua/lua_generator.hpp"
#include "lua_fixture.hpp"

namespace quill {
namespace {

using namespace lua_test;
using Files = std::vector<std::pair<std::string, bool>>;

// Generation appends to the vector it is given rather than replacing it. With no host contracts it
// yields only the types and callers files. A host contract adds the contracts and interface
// factory files after them. Every generated file has `always_write` false.
TEST(LuaHostGenerator, FileSets) {
    Ir ir;
    // A pre-existing entry shows that generation keeps what is already in the vector and adds
    // after it.
    std::vector<GeneratedFile> files{{"already/there.txt", "x", false}};
    // `generate_host` reports success with true; the test stops here if it fails, since the file
    // list below would be meaningless.
    ASSERT_TRUE(LuaGenerator{}.generate_host(ir, files));
    EXPECT_EQ(paths_and_flags(files),
              (Files{{"already/there.txt", false}, {"host/types.lua", false}, {"host/callers.lua", false}}));

    // One host contract is what makes the contracts and interface factory files appear in the
    // second run.
    ir.host_contracts.push_back(host_logger());
    // Cleared so the indices below address the four generated files directly.
    files.clear();
    // The free function `lua_generate_host` is checked to give the same layout as the member
    // function.
    ASSERT_TRUE(lua_generate_host(ir, files));
    EXPECT_EQ(paths_and_flags(files), (Files{{"host/types.lua", false},
                                             {"host/callers.lua", false},
                                             {"host/contracts.lua", false},
                                             {"host/interface_factories.lua", false}}));
    // Each file's content must equal its writer run on the same `Ir`, so the generator only routes
    // writer output into paths.
    EXPECT_EQ(files[0].content, write_lua_types_file(ir));
    EXPECT_EQ(files[1].content, write_lua_host_callers(ir));
    EXPECT_EQ(files[2].content, write_lua_host_contracts(ir));
    EXPECT_EQ(files[3].content, write_lua_interface_factories(ir));
}

// With an empty `Ir` the callers module still carries its whole scaffolding. That is the ffi
// require, the error code table, an empty constant section, the module table and the cached FFI
// types. The full text is compared, so any change to it shows here.
TEST(LuaHostCallers, WithoutPluginContracts) {
    EXPECT_EQ(write_lua_host_callers(Ir{}),
              std::string(lua_file_header) +
                  "local ffi = require(\"ffi\")\n\n"
                  "-- ABI error codes (match quillmar_abi.AbiErrorCode)\n"
                  "local AbiErrorCode = {\n"
                  "    Ok = 0,\n"
                  "    Generic = 1,\n"
                  "    InvalidPointer = 8,\n"
                  "}\n\n"
                  "-- Contract ID constants\n"
                  "\n"
                  "local M = {}\n\n"
                  "\n"
                  "-- Cached FFI types for hot path performance\n"
                  "local NativeDispatchFnType = ffi.typeof(\"void (*)(GuestContractInstance, const void*, void*, AbiError*)\")\n"
                  "local ConstUint64Ptr = ffi.typeof(\"const uint64_t*\")\n\n"
                  "return M\n");
}

// One plugin contract covers four shapes. These are a view argument plus an i32 with an enum
// result, a record in and out, an enum argument with a view result, and no arguments with a u64
// result.
TEST(LuaHostCallers, ContractClass) {
    Ir ir;
    // `Mode` is a u8 enum, so its argument check uses 0..255 and its result is boxed in
    // `uint8_t[1]` and read with `tonumber`.
    ir.enums.push_back(IrEnum{"Mode", {{"A", "0"}}, false, EnumRepr::U8});
    ir.plugin_contracts.push_back(plugin_contract(
        "math.calc", {1, 0, 0},
        {fn("add_all", {{"a", special(SpecialType::StringView)}, {"b", prim(Primitive::I32)}}, named("Mode")),
         fn("move", {{"pt", named("Point")}}, named("Point")),
         fn("name", {{"level", named("Mode")}}, special(SpecialType::StringView)),
         fn("count", {}, prim(Primitive::U64))}));
    // Derived from the name and major version 1 as the fixture does, so the expected constant
    // matches the 16-digit zero-padded hex the writer emits.
    const std::uint64_t id = guest_contract_id("math.calc", 1);
    const std::string text = write_lua_host_callers(ir);

    // The dotted contract name becomes an upper-case constant with the dot turned into an
    // underscore: `math.calc` gives `MATH_CALC_CONTRACT_ID`.
    EXPECT_TRUE(contains(text, fmt::format("-- Contract ID constants\nlocal MATH_CALC_CONTRACT_ID = 0x{:016x}ULL\n\n", id)));
    EXPECT_TRUE(contains(text, "local M = {}\n\nM.MATH_CALC_CONTRACT_ID = MATH_CALC_CONTRACT_ID\n\n"));
    // The wrapper type name is the camel-cased contract name plus `Contract`; every method table
    // starts with `is_valid`.
    EXPECT_TRUE(contains(text, "-- Methods for MathCalcContract (instance wrapper)\nlocal MathCalcContract_methods = {\n"
                               "    is_valid = function(self)\n"));
    // Full body of a two-argument method, in order. First it guards against a nil or destroyed
    // interface and revalidates when the revision moved. Then it type- and range-checks each
    // argument (i32 covers -2147483648..2147483647 and integrality via `% 1`). It packs both
    // arguments into the generated `MathCalcContractAddAllArgs` struct. It dispatches by
    // `dispatch_type`: 0 uses the native table at the function's index 0, 1 uses the VM call, and
    // anything else errors. It raises a non-Ok `AbiError` with its message only when the length is
    // within the bound. Finally it converts the u8 enum result with `tonumber`.
    EXPECT_TRUE(contains(text,
                         "    add_all = function(self, a, b)\n"
                         "        if self._interface == nil or self._destroyed then\n"
                         "            error(\"invalid caller: interface is nil\", 2)\n"
                         "        end\n"
                         "        if self:live_revision() ~= self._cached_revision and not self:revalidate() then\n"
                         "            error(\"invalid caller: interface is nil\", 2)\n"
                         "        end\n"
                         "        if type(a) ~= \"string\" then\n"
                         "            error(\"MathCalcContract.add_all: argument `a` must be a string, got \" .. type(a), 2)\n"
                         "        end\n"
                         "        if type(b) ~= \"number\" then\n"
                         "            error(\"MathCalcContract.add_all: argument `b` must be a number, got \" .. type(b), 2)\n"
                         "        elseif b < -2147483648 or b > 2147483647 or b % 1 ~= 0 then\n"
                         "            error(\"MathCalcContract.add_all: argument `b` must be an integer in -2147483648..2147483647, "
                         "got \" .. tostring(b), 2)\n"
                         "        end\n"
                         "    local args_val = ffi.new(\"MathCalcContractAddAllArgs\")\n"
                         "    local a_bytes = tostring(a)\n"
                         "    args_val.a.ptr = ffi.cast(\"const char*\", a_bytes)\n"
                         "    args_val.a.len = #a_bytes\n"
                         "    args_val.b = b\n"
                         "    local args_ptr = ffi.cast(\"const void*\", args_val)\n"
                         "    local out_val = ffi.new(\"uint8_t[1]\")\n"
                         "    local out_ptr = ffi.cast(\"void*\", out_val)\n"
                         "        -- Out-param ABI: dispatch writes the AbiError through a trailing pointer.\n"
                         "        local err = ffi.new(\"AbiError\")\n"
                         "        if self._interface.dispatch_type == 0 then\n"
                         "            if 0 >= self._interface.dispatch.native.function_count "
                         "or self._interface.dispatch.native.functions[0] == nil then\n"
                         "                error(\"function not available in interface\", 2)\n"
                         "            end\n"
                         "            local fn_ptr = self._interface.dispatch.native.functions[0]\n"
                         "            local fn = ffi.cast(NativeDispatchFnType, fn_ptr)\n"
                         "            fn(self._instance, args_ptr, out_ptr, err)\n"
                         "        elseif self._interface.dispatch_type ~= 1 then\n"
                         "            error(\"unknown dispatch type \" .. tonumber(self._interface.dispatch_type), 2)\n"
                         "        else\n"
                         "            if self._interface.dispatch.vm.call == nil then\n"
                         "                error(\"function not available in interface\", 2)\n"
                         "            end\n"
                         "            self._interface.dispatch.vm.call(self._interface.dispatch.vm.loader_data, "
                         "self._instance, 0, args_ptr, out_ptr, nil, err)\n"
                         "        end\n"
                         "        if err.code ~= AbiErrorCode.Ok then\n"
                         "            local message = err.message.ptr ~= nil and err.message.len <= 0x7FFFFEFF and "
                         "ffi.string(err.message.ptr, err.message.len) or \"\"\n"
                         "            error(\"quillmar call failed (code \" .. tonumber(err.code) .. \")\" .. (message ~= \"\" and \": \" .. "
                         "message or \"\"), 2)\n"
                         "        end\n"
                         "        return tonumber(out_val[0])\n"
                         "    end,\n\n"));
    // A single record argument is passed as a pointer to the caller's own cdata with no args
    // struct. Its record result gets an out cdata of the record type.
    EXPECT_TRUE(contains(text, "    local args_ptr = ffi.cast(\"const void*\", pt )\n"
                               "    local out_val = ffi.new(\"Point\")\n"));
    // A record result is returned as the cdata itself, not indexed; the `name` method follows
    // directly after it.
    EXPECT_TRUE(contains(text, "        return out_val\n    end,\n\n    name = function(self, level)\n"));
    // A single enum argument is boxed in a one-element array of its repr so a pointer to it can be
    // passed.
    EXPECT_TRUE(contains(text, "    local level_val = ffi.new(\"uint8_t[1]\", level)\n"
                               "    local args_ptr = ffi.cast(\"const void*\", level_val)\n"
                               "    local out_val = ffi.new(\"StringView\")\n"));
    // With no parameters `args_ptr` is nil. A u64 result is boxed in `uint64_t[1]` and returned as
    // `out_val[0]` without `tonumber`.
    EXPECT_TRUE(contains(text, "    local args_ptr = nil\n    local out_val = ffi.new(\"uint64_t[1]\")\n"));
    // The last method is followed by a comma too.
    EXPECT_TRUE(contains(text, "        return out_val[0]\n    end,\n\n}\n\n"
                               "-- Metatable for MathCalcContract with __gc cleanup\n"
                               "local MathCalcContract_mt = {\n"
                               "    __index = MathCalcContract_methods,\n"
                               "    __gc = function(self) self:destroy() end\n"
                               "}\n\n"
                               "-- Factory function for MathCalcContract (instance wrapper)\n"
                               "function M.MathCalcContract_create(runtime, host, min_major)\n"
                               "    -- The lowest major version accepted; any, when left out.\n"
                               "    if min_major == nil then\n"
                               "        min_major = 0\n"
                               "    elseif type(min_major) ~= \"number\" then\n"
                               "        error(\"MathCalcContract_create: min_major must be a number, got \" .. type(min_major), 2)\n"
                               "    end\n"
                               "    local handle = runtime:find_guest_contract(MATH_CALC_CONTRACT_ID, min_major)\n"));
    // A record goes as a cdata of its type, a u8 enum as a number.
    EXPECT_TRUE(contains(text, "        if not ffi.istype(\"Point\", pt) then\n"
                               "            error(\"MathCalcContract.move: argument `pt` must be a Point cdata, got \" .. type(pt), 2)\n"));
    // The u8 enum argument takes only integers 0..255, rejecting fractions through `% 1`.
    EXPECT_TRUE(contains(text, "        if type(level) ~= \"number\" then\n"
                               "            error(\"MathCalcContract.name: argument `level` must be a number, got \" .. type(level), 2)\n"
                               "        elseif level < 0 or level > 255 or level % 1 ~= 0 then\n"
                               "            error(\"MathCalcContract.name: argument `level` must be an integer in 0..255, got \" .. "
                               "tostring(level), 2)\n"
                               "        end\n"));
    // The factory sets the metatable before `attach_gc` and only then returns the wrapper.
    EXPECT_TRUE(contains(text, "    setmetatable(wrapper, MathCalcContract_mt)\n"
                               "    attach_gc(wrapper, MathCalcContract_mt)\n    return wrapper\nend\n\nreturn M\n"));
}

// With exactly one parameter of a view, buffer or pointer type, the value is packed alone and
// passed without an args struct.
TEST(LuaHostCallers, SingleParameterPacking) {
    Ir ir;
    ir.plugin_contracts.push_back(plugin_contract(
        "k", {1, 0, 0},
        {fn("say", {{"msg", special(SpecialType::StringView)}}), fn("put", {{"data", special(SpecialType::Buffer)}}),
         fn("raw", {{"p", special(SpecialType::Ptr)}}, special(SpecialType::Ptr))}));
    const std::string text = write_lua_host_callers(ir);
    // A lone string-view argument is built as its own `StringView` cdata, with the pointer cast to
    // `const uint8_t*`. A method without a result passes a nil `out_ptr`.
    EXPECT_TRUE(contains(text,
                         "    local msg_bytes = tostring(msg)\n"
                         "    local msg_view = ffi.new(\"StringView\")\n"
                         "    msg_view.ptr = ffi.cast(\"const uint8_t*\", msg_bytes)\n"
                         "    msg_view.len = #msg_bytes\n"
                         "    local args_ptr = ffi.cast(\"const void*\", msg_view)\n"
                         "    local out_ptr = nil\n"));
    // A lone buffer argument is built the same way, but its pointer is cast to `void*` to match
    // the `Buffer` field.
    EXPECT_TRUE(contains(text,
                         "    local data_bytes = tostring(data)\n"
                         "    local data_buf = ffi.new(\"Buffer\")\n"
                         "    data_buf.ptr = ffi.cast(\"void*\", data_bytes)\n"
                         "    data_buf.len = #data_bytes\n"
                         "    local args_ptr = ffi.cast(\"const void*\", data_buf)\n"));
    // A pointer argument is boxed in `void*[1]` so its address can be passed.
    EXPECT_TRUE(contains(text, "    local p_val = ffi.new(\"void*[1]\", p)\n"));
    // `say` has no result, so its wrapper returns nil before `put` begins.
    EXPECT_TRUE(contains(text, "        return nil\n    end,\n\n    put = function(self, data)\n"));
}

// Two host contracts, one with three methods and one with none, with the whole module compared.
TEST(LuaHostContracts, WholeModule) {
    Ir ir;
    ir.host_contracts.push_back(host_contract(
        "host.logger", {1, 0, 0},
        {fn("log", {{"level", prim(Primitive::U32)}, {"msg", special(SpecialType::StringView)}}), fn("flush", {}),
         fn("origin", {{"p", special(SpecialType::Ptr)}}, named("Point"))}));
    // A contract without functions still gets a class with its constructor `new`.
    ir.host_contracts.push_back(host_contract("host.clock", {2, 0, 0}, {}));
    // Host contract IDs come from `host_contract_id`, not the guest function used for plugin
    // contracts.
    const std::uint64_t logger = host_contract_id("host.logger", 1);
    const std::uint64_t clock = host_contract_id("host.clock", 2);
    // The module lays out one class block per contract in order, then all ID constants, then the
    // exports. Every method body raises an "abstract method" error at level 2. Names drop the dot
    // without an underscore: `host.logger` gives `HostLogger` and `HOSTLOGGER_CONTRACT_ID`.
    // Annotations map u32 to number, view to string, pointer and record to `ffi.cdata*`, and no
    // result to nil.
    EXPECT_EQ(write_lua_host_contracts(ir),
              std::string(lua_file_header) + "local M = {}\n\n" +
                  fmt::format("-- Host contract `host.logger` (id=0x{:016x})\n", logger) +
                  "local HostLogger = {}\n"
                  "HostLogger.__index = HostLogger\n\n"
                  "--- @return HostLogger\n"
                  "function HostLogger:new()\n"
                  "    local obj = {}\n"
                  "    setmetatable(obj, self)\n"
                  "    return obj\n"
                  "end\n\n"
                  "--- @param self table\n"
                  "--- @param level number\n"
                  "--- @param msg string\n"
                  "--- @return nil\n"
                  "function HostLogger:log(level, msg)\n"
                  "    error(\"abstract method: log must be implemented by host\", 2)\n"
                  "end\n\n"
                  "--- @param self table\n"
                  "--- @return nil\n"
                  "function HostLogger:flush()\n"
                  "    error(\"abstract method: flush must be implemented by host\", 2)\n"
                  "end\n\n"
                  "--- @param self table\n"
                  "--- @param p ffi.cdata* void*\n"
                  "--- @return ffi.cdata* Point\n"
                  "function HostLogger:origin(p)\n"
                  "    error(\"abstract method: origin must be implemented by host\", 2)\n"
                  "end\n\n"
                  "\n" +
                  fmt::format("-- Host contract `host.clock` (id=0x{:016x})\n", clock) +
                  "local HostClock = {}\n"
                  "HostClock.__index = HostClock\n\n"
                  "--- @return HostClock\n"
                  "function HostClock:new()\n"
                  "    local obj = {}\n"
                  "    setmetatable(obj, self)\n"
                  "    return obj\n"
                  "end\n\n"
                  "\n"
                  "-- Contract ID constants\n" +
                  fmt::format("M.HOSTLOGGER_CONTRACT_ID = 0x{:016x}ULL\n", logger) +
                  fmt::format("M.HOSTCLOCK_CONTRACT_ID = 0x{:016x}ULL\n", clock) +
                  "\n"
                  "-- Export host contract classes\n"
                  "M.HostLogger = HostLogger\n"
                  "M.HostClock = HostClock\n"
                  "\n"
                  "return M\n");
}

// A singleton host contract with version 1.2.3, whose second function takes a u16 enum and returns
// u64.
TEST(LuaInterfaceFactories, FactoryOfAHostContract) {
    Ir ir;
    ir.host_contracts.push_back(host_contract(
        "host.Logger", {1, 2, 3},
        {fn("log", {{"level", prim(Primitive::U32)}, {"msg", special(SpecialType::StringView)}}),
         fn("count", {{"level", named("Mode")}}, prim(Primitive::U64))},
        true));
    // `Mode` is a u16 enum here, so its lone argument is read through `const uint16_t*`.
    ir.enums.push_back(IrEnum{"Mode", {{"A", "0"}}, false, EnumRepr::U16});
    const std::string text = write_lua_interface_factories(ir);
    // `log` has two parameters, so its `HostLoggerLogArgs` struct gets its own `cdef_guarded`
    // block just before the module table.
    EXPECT_TRUE(contains(text, "\n]])\n\ncdef_guarded([[\n"
                               "    typedef struct {\n"
                               "        uint32_t level;\n"
                               "        StringView msg;\n"
                               "    } HostLoggerLogArgs;\n"
                               "]])\n\nlocal M = {}\n\n"));
    // A nil factory is refused when the interface is created, not later when a call arrives.
    EXPECT_TRUE(contains(text, "function M.create_host_logger_interface(factory, lua_bridge_lib)\n"
                               "    if factory == nil then\n"
                               "        error(\"create_host_logger_interface: factory is nil (pass a function () -> impl)\")\n"
                               "    end\n"));
    // Dispatch matches `fn_id` against each function's index. `log` unpacks its struct and refuses
    // a view with a null pointer and a length, or one too long for a Lua string, before copying it
    // with `ffi.string`. `count` reads its lone argument directly and accepts a number or a 64-bit
    // integer cdata in 0..2^64-1 before storing it. Any other id returns `FunctionNotAvailable`.
    EXPECT_TRUE(contains(text,
                         "            if fn_id == 0 then\n"
                         "                local packed = ffi.cast(\"const HostLoggerLogArgs*\", args)[0]\n"
                         "                local level = packed.level\n"
                         "                if packed.msg.ptr == nil and packed.msg.len ~= 0 then\n"
                         "                    error(\"HostLogger.log: argument `msg` has a null pointer and a length\")\n"
                         "                elseif packed.msg.len > 0x7FFFFEFF then\n"
                         "                    error(\"HostLogger.log: argument `msg` has a length of \" .. tostring(packed.msg.len) .. "
                         "\", more than the 2147483391 bytes of a Lua string\")\n"
                         "                end\n"
                         "                local msg = ffi.string(packed.msg.ptr, packed.msg.len)\n"
                         "                impl:log(level, msg)\n"
                         "                local _ = out\n"
                         "                return AbiErrorCode.Ok\n"
                         "            end\n"
                         "            if fn_id == 1 then\n"
                         "                local level = ffi.cast(\"const uint16_t*\", args)[0]\n"
                         "                local result = impl:count(level)\n"
                         "                if type(result) ~= \"number\" and not ffi.istype(\"uint64_t\", result) and not "
                         "ffi.istype(\"int64_t\", result) then\n"
                         "                    error(\"HostLogger.count: result must be a number or a 64-bit integer cdata, got \" .. "
                         "type(result))\n"
                         "                elseif result < 0 or type(result) == \"number\" and (result >= 2^64 or result % 1 ~= 0) then\n"
                         "                    error(\"HostLogger.count: result must be an integer in 0..18446744073709551615, got \" .. "
                         "tostring(result))\n"
                         "                end\n"
                         "                ffi.cast(\"uint64_t*\", out)[0] = result\n"
                         "                return AbiErrorCode.Ok\n"
                         "            end\n"
                         "            return AbiErrorCode.FunctionNotAvailable\n"));
    // The interface copies the contract ID, all three version parts and the singleton flag as 1.
    EXPECT_TRUE(contains(text, fmt::format("    interface.contract_id = 0x{:016x}ULL\n"
                                           "    interface.contract_version.major = 1\n"
                                           "    interface.contract_version.minor = 2\n"
                                           "    interface.contract_version.patch = 3\n"
                                           "    interface.singleton = 1  -- singleton\n",
                                           host_contract_id("host.Logger", 1))));
    // The module ends by returning the interface from the factory and then the module table.
    EXPECT_TRUE(contains(text, "    return interface\nend\n\nreturn M\n"));

    // Second run: multi-instance, and without `log`, leaving only `count` with one parameter.
    ir.host_contracts[0].singleton = false;
    ir.host_contracts[0].functions.erase(ir.host_contracts[0].functions.begin());
    const std::string multi = write_lua_interface_factories(ir);
    EXPECT_TRUE(contains(multi, "    interface.singleton = 0  -- multi-instance\n"));
    // Without a function of two or more parameters only the bridge block is declared.
    EXPECT_EQ(count_of(multi, "cdef_guarded([["), 1u);
    // The single remaining block is the bridge declarations, ending with the destroy-instance
    // function right before the module table.
    EXPECT_TRUE(contains(multi, "    void quillmar_lua_host_destroy_instance(const HostContractInterface*, HostContractInstance);\n"
                                "]])\n\nlocal M = {}\n"));
}

// A string that an implementation returns for a StringView or Buffer result
// is handed out as a view of itself, kept until that instance's next such
// call; a Ptr argument reads as a void* that may go back as a Ptr result.
TEST(LuaInterfaceFactories, ResultsConvertAtTheBoundary) {
    // A multi-instance contract where `get` takes a pointer and returns a buffer, and `name` takes
    // nothing and returns a view.
    Ir ir;
    ir.host_contracts.push_back(host_contract(
        "host.kv", {1, 0, 0},
        {fn("get", {{"p", special(SpecialType::Ptr)}}, special(SpecialType::Buffer)),
         fn("name", {}, special(SpecialType::StringView))},
        false));
    const std::string text = write_lua_interface_factories(ir);
    // A string result is stored in `returned[fn_id]` so the string outlives the view written to
    // `out`, with `cap` set equal to `len`. A `Buffer` cdata is copied only after the
    // null-pointer-with-length check. Any other type raises an error naming what was returned.
    EXPECT_TRUE(contains(text,
                         "                local p = ffi.cast(\"void* const*\", args)[0]\n"
                         "                local result = impl:get(p)\n"
                         "                local out_ref = ffi.cast(\"Buffer*\", out)\n"
                         "                if type(result) == \"string\" then\n"
                         "                    returned[fn_id] = result\n"
                         "                    out_ref[0].ptr = ffi.cast(\"void*\", result)\n"
                         "                    out_ref[0].len = #result\n"
                         "                    out_ref[0].cap = #result\n"
                         "                elseif ffi.istype(\"Buffer\", result) then\n"
                         "                    if result.ptr == nil and result.len ~= 0 then\n"
                         "                        error(\"HostKv.get: result has a null pointer and a length\")\n"
                         "                    end\n"
                         "                    out_ref[0] = result\n"
                         "                else\n"
                         "                    error(\"HostKv.get: returned a \" .. type(result) .. \", not a string\")\n"
                         "                end\n"));
    // A string-view result goes through the same conversion, written through a `StringView*`.
    EXPECT_TRUE(contains(text, "                local out_ref = ffi.cast(\"StringView*\", out)\n"));
    // A returned string stays until the next call of its function, whatever
    // becomes of the instance that returned it.
    EXPECT_TRUE(contains(text, "            instances[id] = nil\n        end\n"));
}

}  // namespace
}  // namespace quill
