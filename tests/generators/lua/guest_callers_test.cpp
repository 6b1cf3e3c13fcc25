/*
 * Checks the Lua text generated for guest-side callers in two forms. The first form is callers of
 * host contracts; the second is peer callers of other plug-ins' guest contracts. The first test
 * compares a whole host-caller module. The others check fragments such as the argument pointer,
 * the result slot, the optional cdef block, and the result checks. The peer tests build IR with a
 * declared contract major and a bundle dependency, then look for guest/peer_callers.lua among the
 * files that lua_generate_guest writes. Any change to the generator's emitted text, down to blank
 * lines, must be mirrored in these expected strings.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "generators/lua/lua_generator.hpp"
#include "ir/naming.hpp"
#include "lua_fixture.hpp"

namespace quill {
namespace {

using namespace lua_test;

// Compares the full host-caller module for one two-argument, no-result function. The whole text
// must match, including header, requires, cdef block, error helper, class, ID constant and
// exports.
TEST(LuaGuestHostCallers, WholeModule) {
    Ir ir;
    ir.host_contracts.push_back(host_logger());
    // The contract ID comes from the contract name and major 1. Every place the text embeds it
    // uses 16 zero-padded hex digits plus a ULL suffix, so the Lua side reads it as a 64-bit
    // integer cdata.
    const std::uint64_t id = host_contract_id("host.logger", 1);
    // The expected text fixes several behaviours. log has two arguments, so they travel in a
    // declared struct, HostLoggerContractLogArgs. log has no result, so out_ptr is nil. Arguments
    // are type- and range-checked before any dispatch. Native dispatch passes the instance's data
    // pointer or nil, while VM dispatch passes a zeroed GuestContractInstance and function index
    // 0. A dispatch error's message is copied only when its pointer is non-nil and its length fits
    // a Lua string; otherwise an empty string is used.
    EXPECT_EQ(write_lua_guest_host_callers(ir),
              std::string(lua_guest_file_header) +
                  "local ffi = require(\"ffi\")\n"
                  "local quillmar_abi = require(\"quillmar_abi\")\n\n" +
                  std::string(lua_cdef_guarded) +
                  "cdef_guarded([[\n"
                  "    typedef struct {\n"
                  "        uint32_t level;\n"
                  "        StringView msg;\n"
                  "    } HostLoggerContractLogArgs;\n"
                  "]])\n\n"
                  "local M = {}\n\n"
                  "-- Cached FFI types for hot path performance\n"
                  "local DispatchFnType = ffi.typeof(\"void (*)(const void*, const void*, void*, AbiError*)\")\n\n"
                  "-- A failed call: logged through the host at level Error, as every plug-in\n"
                  "-- side logs it, and handed back the Lua way, as nil and the error\n"
                  "-- ({ code = ..., message = ... }).\n"
                  "local function call_failed(host, what, code, message)\n"
                  "    if host ~= nil and host.log ~= nil then\n"
                  "        local line = what .. \" failed: code=\" .. code\n"
                  "        local scope = \"guest.host_caller\"\n"
                  "        host.log(host, 1, ffi.new(\"StringView\", scope, #scope), ffi.new(\"StringView\", line, #line))\n"
                  "    end\n"
                  "    return nil, { code = code, message = message }\n"
                  "end\n\n" +
                  fmt::format("-- Guest caller for host contract `host.logger` (id=0x{:016x})\n", id) +
                  "local HostLoggerContract = {}\n"
                  "HostLoggerContract.__index = HostLoggerContract\n\n"
                  "function HostLoggerContract:new(interface, instance, host)\n"
                  "    local obj = { _interface = interface, _instance = instance, _host = host }\n"
                  "    setmetatable(obj, self)\n"
                  "    return obj\n"
                  "end\n\n"
                  "function HostLoggerContract.from_host(host_ptr, min_version)\n"
                  "    if min_version == nil then min_version = 0 end\n"
                  "    if host_ptr == nil then\n"
                  "        return nil\n"
                  "    end\n"
                  "    local host = ffi.cast(\"HostApi*\", ffi.cast(\"uintptr_t\", host_ptr))\n" +
                  fmt::format("    local interface_ptr = host.resolve_host_contract_interface(host, 0x{:016x}ULL, min_version)\n", id) +
                  "    if interface_ptr == nil then\n"
                  "        return nil\n"
                  "    end\n" +
                  fmt::format("    local instance = host.get_host_contract(host, 0x{:016x}ULL, min_version)\n", id) +
                  "    return HostLoggerContract:new(interface_ptr, instance, host)\n"
                  "end\n\n"
                  "function HostLoggerContract:is_valid()\n"
                  "    return self._interface ~= nil\n"
                  "end\n\n"
                  "function HostLoggerContract:log(level, msg)\n"
                  "    if self._interface == nil then\n"
                  "        return call_failed(self._host, \"HostLoggerContract.log\", 8, \"no host contract\")\n"
                  "    end\n"
                  "    if type(level) ~= \"number\" then\n"
                  "        return call_failed(self._host, \"HostLoggerContract.log\", 1, \"argument `level` must be a number, got \" .. type(level))\n"
                  "    elseif level < 0 or level > 4294967295 or level % 1 ~= 0 then\n"
                  "        return call_failed(self._host, \"HostLoggerContract.log\", 1, \"argument `level` must be an integer in "
                  "0..4294967295, got \" .. tostring(level))\n"
                  "    end\n"
                  "    if type(msg) ~= \"string\" then\n"
                  "        return call_failed(self._host, \"HostLoggerContract.log\", 1, \"argument `msg` must be a string, got \" .. type(msg))\n"
                  "    end\n"
                  "    local interface = ffi.cast(\"HostContractInterface*\", self._interface)\n"
                  "    local dispatch_type = interface.dispatch_type\n"
                  "    local args_val = ffi.new(\"HostLoggerContractLogArgs\")\n"
                  "    args_val.level = level\n"
                  "    local msg_bytes = tostring(msg)\n"
                  "    args_val.msg.ptr = ffi.cast(\"const char*\", msg_bytes)\n"
                  "    args_val.msg.len = #msg_bytes\n"
                  "    local args_ptr = ffi.cast(\"const void*\", args_val)\n"
                  "    local out_ptr = nil\n"
                  "    -- Out-param ABI: dispatch writes the AbiError through a trailing pointer.\n"
                  "    local err = ffi.new(\"AbiError\")\n"
                  "    if dispatch_type == 0 then\n"
                  "        if 0 >= interface.dispatch.native.function_count or interface.dispatch.native.functions[0] == nil then\n"
                  "            return call_failed(self._host, \"HostLoggerContract.log\", 6, \"function not available\")\n"
                  "        end\n"
                  "        local fn_ptr = interface.dispatch.native.functions[0]\n"
                  "        local impl_ptr = nil\n"
                  "        if self._instance ~= nil then impl_ptr = self._instance.data end\n"
                  "        local fn = ffi.cast(DispatchFnType, fn_ptr)\n"
                  "        fn(impl_ptr, args_ptr, out_ptr, err)\n"
                  "    elseif dispatch_type == 1 then\n"
                  "        local _null_instance = ffi.new(\"GuestContractInstance\")\n"
                  "        if interface.dispatch.vm.call == nil then\n"
                  "            return call_failed(self._host, \"HostLoggerContract.log\", 6, \"function not available\")\n"
                  "        end\n"
                  "        interface.dispatch.vm.call(interface.dispatch.vm.loader_data, _null_instance, 0, args_ptr, "
                  "out_ptr, nil, err)\n"
                  "    else\n"
                  "        return call_failed(self._host, \"HostLoggerContract.log\", 1, \"unknown dispatch type\")\n"
                  "    end\n"
                  "    if err.code ~= 0 then\n"
                  "        return call_failed(self._host, \"HostLoggerContract.log\", tonumber(err.code), "
                  "err.message.ptr ~= nil and err.message.len <= 0x7FFFFEFF and ffi.string(err.message.ptr, err.message.len) "
                  "or \"\")\n"
                  "    end\n"
                  "end\n\n"
                  "\n"
                  "-- Contract ID constants\n" +
                  fmt::format("M.HOSTLOGGERCONTRACT_ID = 0x{:016x}ULL\n", id) +
                  "\n"
                  "-- Export guest caller classes\n"
                  "M.HostLoggerContract = HostLoggerContract\n"
                  "\n"
                  "return M\n");
}

// Each function here takes a single argument, so no argument struct is declared. The module
// therefore goes straight from the requires to "local M = {}" with no cdef_guarded block at all.
TEST(LuaGuestHostCallers, ReturnsAndNoDeclarationBlock) {
    Ir ir;
    // get takes and returns a StringView; size takes a Point record and returns a u64. This covers
    // a string result and a scalar result reached through a record argument.
    ir.host_contracts.push_back(host_contract(
        "host.store", {1, 0, 0},
        {fn("get", {{"key", special(SpecialType::StringView)}}, special(SpecialType::StringView)),
         fn("size", {{"pt", named("Point")}}, prim(Primitive::U64))}));
    const std::string text = write_lua_guest_host_callers(ir);
    EXPECT_TRUE(contains(text, "local quillmar_abi = require(\"quillmar_abi\")\n\nlocal M = {}\n\n"));
    EXPECT_FALSE(contains(text, "cdef_guarded"));
    // A StringView result gets a StringView cdata as its out slot, and the dispatch writes into it
    // through the void* cast.
    EXPECT_TRUE(contains(text, "    local out_val = ffi.new(\"StringView\")\n"
                               "    local out_ptr = ffi.cast(\"void*\", out_val)\n"));
    // A string or bytes result is the plug-in's own Lua string, made of a
    // view that points at something and that a Lua string holds whole.
    EXPECT_TRUE(contains(text, "    if out_val.ptr == nil and out_val.len ~= 0 then\n"
                               "        return call_failed(self._host, \"HostStoreContract.get\", 8, \"result has a null "
                               "pointer and a length\")\n"
                               "    elseif out_val.len > 0x7FFFFEFF then\n"
                               "        return call_failed(self._host, \"HostStoreContract.get\", 1, \"result has a length of \" .. "
                               "tostring(out_val.len) .. \", more than the 2147483391 bytes of a Lua string\")\n"
                               "    end\n"
                               "    return ffi.string(out_val.ptr, out_val.len)\nend\n\n"));
    // A record argument is accepted only as cdata of exactly that record type; a plain Lua table
    // fails with code 1 before dispatch.
    EXPECT_TRUE(contains(text, "    if not ffi.istype(\"Point\", pt) then\n"
                               "        return call_failed(self._host, \"HostStoreContract.size\", 1, \"argument `pt` must be a "
                               "Point cdata, got \" .. type(pt))\n"));
    // A lone record argument is passed by its own pointer, with no wrapping struct. A u64 result
    // uses a one-element array so the dispatch can write through a pointer.
    EXPECT_TRUE(contains(text, "    local args_ptr = ffi.cast(\"const void*\", pt)\n"
                               "    local out_val = ffi.new(\"uint64_t[1]\")\n"));
    // Scalar results come back as element 0 of the out array.
    EXPECT_TRUE(contains(text, "    return out_val[0]\nend\n\n"));
}

// Exercises the two fragment writers directly. One builds the args_ptr line for a function; the
// other allocates the result slot for a return type.
TEST(LuaGuestHostCallers, ArgsPtrAndOutSlot) {
    // Listing Mode as an enum with U32 representation is what makes the writers map it to
    // uint32_t. Point is absent from this list, and in the slot case it gets a Point cdata.
    const std::vector<IrEnum> enums{IrEnum{"Mode", {}, false, EnumRepr::U32}};
    struct Case {
        IrFunction f;
        const char* want;
    };
    // Each case pairs a function with the exact args_ptr lines expected. No arguments gives nil. A
    // single string, buffer, enum or float argument gets its own view, buffer or one-element
    // array. Two arguments give a struct named from the prefix and function name: prefix "P" with
    // function "f" gives "PFArgs".
    const Case cases[] = {
        {fn("f", {}), "    local args_ptr = nil\n"},
        {fn("f", {{"s", special(SpecialType::StringView)}}),
         "    local s_bytes = tostring(s)\n"
         "    local s_view = ffi.new(\"StringView\")\n"
         "    s_view.ptr = ffi.cast(\"const char*\", s_bytes)\n"
         "    s_view.len = #s_bytes\n"
         "    local args_ptr = ffi.cast(\"const void*\", s_view)\n"},
        {fn("f", {{"b", special(SpecialType::Buffer)}}),
         "    local b_buf = ffi.new(\"Buffer\")\n"
         "    b_buf.ptr = ffi.cast(\"void*\", b)\n"
         "    b_buf.len = #b\n"
         "    local args_ptr = ffi.cast(\"const void*\", b_buf)\n"},
        {fn("f", {{"m", named("Mode")}}),
         "    local m_val = ffi.new(\"uint32_t[1]\", m)\n"
         "    local args_ptr = ffi.cast(\"const void*\", m_val)\n"},
        {fn("f", {{"x", prim(Primitive::F32)}}),
         "    local x_val = ffi.new(\"float[1]\", x)\n"
         "    local args_ptr = ffi.cast(\"const void*\", x_val)\n"},
        {fn("f", {{"b", special(SpecialType::Buffer)}, {"m", named("Mode")}}),
         "    local args_val = ffi.new(\"PFArgs\")\n"
         "    args_val.b.ptr = ffi.cast(\"void*\", b)\n"
         "    args_val.b.len = #b\n"
         "    args_val.m = m\n"
         "    local args_ptr = ffi.cast(\"const void*\", args_val)\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        // The prefix "P" is what the two-argument case turns into the struct name PFArgs.
        write_lua_args_ptr(out, c.f, "P", enums, {}, LuaScope::GuestCaller);
        EXPECT_EQ(out, c.want);
    }
    // A missing return type leaves out_ptr nil. Every other return type allocates out_val and
    // exposes it as void*: an enum or pointer as a one-element array, a Buffer or record as a
    // single cdata.
    const std::pair<std::optional<TypeRef>, const char*> slots[] = {
        {std::nullopt, "    local out_ptr = nil\n"},
        {named("Mode"), "    local out_val = ffi.new(\"uint32_t[1]\")\n    local out_ptr = ffi.cast(\"void*\", out_val)\n"},
        {special(SpecialType::Buffer), "    local out_val = ffi.new(\"Buffer\")\n    local out_ptr = ffi.cast(\"void*\", out_val)\n"},
        {named("Point"), "    local out_val = ffi.new(\"Point\")\n    local out_ptr = ffi.cast(\"void*\", out_val)\n"},
        {special(SpecialType::Ptr), "    local out_val = ffi.new(\"void*[1]\")\n    local out_ptr = ffi.cast(\"void*\", out_val)\n"},
    };
    for (const auto& [ret, want] : slots) {
        std::string out;
        write_lua_out_slot(out, ret, enums);
        EXPECT_EQ(out, want);
    }
}

// Builds IR whose plug-in contract math.calc is declared at the given major, while the bundle
// depends on math.calc at major 2. A declared major of 2 produces peer callers; the test with 1
// shows that other majors do not.
Ir peer_ir(std::uint32_t declared_major) {
    Ir ir;
    ir.plugin_contracts.push_back(plugin_contract(
        "math.calc", {declared_major, 0, 0},
        {fn("add", {{"a", prim(Primitive::I32)}, {"b", prim(Primitive::I32)}}, prim(Primitive::I32)), fn("ping", {})}));
    ir.bundle = bundle({}, {contract_dependency("math.calc", 2)});
    return ir;
}

// Peer callers differ from host callers. Failures return nil without logging through the host. The
// interface is a GuestContractInterface. Native functions take the GuestContractInstance itself.
// Each call first rechecks the live revision.
TEST(LuaGuestPeerCallers, PeerContract) {
    Ir ir = peer_ir(2);
    std::vector<GeneratedFile> files;
    ASSERT_TRUE(lua_generate_guest(ir, files));
    // The peer-caller file must be present and must be the last file written.
    const GeneratedFile* file = find_file(files, "guest/peer_callers.lua");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file, &files.back());
    const std::string& text = file->content;
    // Peer IDs use guest_contract_id at the dependency's major 2, not the host-contract ID
    // function.
    const std::uint64_t id = guest_contract_id("math.calc", 2);
    EXPECT_EQ(lua_peer_class_name("math.calc"), "MathCalcPeer");
    EXPECT_TRUE(contains(text,
                         "local quillmar_guest = require(\"quillmar_guest\")\n\n" + std::string(lua_cdef_guarded) +
                             "cdef_guarded([[\n"
                             "    typedef struct {\n"
                             "        int32_t a;\n"
                             "        int32_t b;\n"
                             "    } MathCalcPeerAddArgs;\n"
                             "]])\n\n"
                             "local NativeDispatchFnType = ffi.typeof(\"void (*)(GuestContractInstance, const void*, void*, AbiError*)\")\n"
                             "local ConstUint64Ptr = ffi.typeof(\"const uint64_t*\")\n\n"
                             "local M = {}\n\n" +
                             fmt::format("-- Peer caller for guest contract `math.calc` (id=0x{:016x})\n", id) +
                             "local MathCalcPeer = {}\nMathCalcPeer.__index = MathCalcPeer\n\n"));
    // The lookup asks the host for the guest contract by its ID and the dependency's major, 2.
    EXPECT_TRUE(contains(text, fmt::format("    local handle = host.find_guest_contract(host, 0x{:016x}ULL, 2)\n", id)));
    // add returns nil when the interface is gone, or when the live revision moved and revalidation
    // fails. Argument errors return nil plus a { code = 1, message } table whose message starts
    // with "MathCalcPeer.add:". Both the native and the VM path pass self._instance, and the VM
    // path uses function index 0. A dispatch error returns a bare nil, and success reads the int32
    // from out_val[0].
    EXPECT_TRUE(contains(text,
                         "function MathCalcPeer:add(a, b)\n"
                         "    if self._interface == nil then\n"
                         "        return nil\n"
                         "    end\n"
                         "    if self:live_revision() ~= self._cached_revision and not self:revalidate() then\n"
                         "        return nil\n"
                         "    end\n"
                         "    if type(a) ~= \"number\" then\n"
                         "        return nil, { code = 1, message = \"MathCalcPeer.add: argument `a` must be a number, got \" .. type(a) }\n"
                         "    elseif a < -2147483648 or a > 2147483647 or a % 1 ~= 0 then\n"
                         "        return nil, { code = 1, message = \"MathCalcPeer.add: argument `a` must be an integer in "
                         "-2147483648..2147483647, got \" .. tostring(a) }\n"
                         "    end\n"
                         "    if type(b) ~= \"number\" then\n"
                         "        return nil, { code = 1, message = \"MathCalcPeer.add: argument `b` must be a number, got \" .. type(b) }\n"
                         "    elseif b < -2147483648 or b > 2147483647 or b % 1 ~= 0 then\n"
                         "        return nil, { code = 1, message = \"MathCalcPeer.add: argument `b` must be an integer in "
                         "-2147483648..2147483647, got \" .. tostring(b) }\n"
                         "    end\n"
                         "    local interface = ffi.cast(\"GuestContractInterface*\", self._interface)\n"
                         "    local dispatch_type = interface.dispatch_type\n"
                         "    local args_val = ffi.new(\"MathCalcPeerAddArgs\")\n"
                         "    args_val.a = a\n"
                         "    args_val.b = b\n"
                         "    local args_ptr = ffi.cast(\"const void*\", args_val)\n"
                         "    local out_val = ffi.new(\"int32_t[1]\")\n"
                         "    local out_ptr = ffi.cast(\"void*\", out_val)\n"
                         "    -- Out-param ABI: dispatch writes the AbiError through a trailing pointer.\n"
                         "    local err = ffi.new(\"AbiError\")\n"
                         "    if dispatch_type == 0 then\n"
                         "        if 0 >= interface.dispatch.native.function_count or interface.dispatch.native.functions[0] == nil then\n"
                         "            return nil\n"
                         "        end\n"
                         "        local fn_ptr = interface.dispatch.native.functions[0]\n"
                         "        local fn = ffi.cast(NativeDispatchFnType, fn_ptr)\n"
                         "        fn(self._instance, args_ptr, out_ptr, err)\n"
                         "    elseif dispatch_type == 1 then\n"
                         "        if interface.dispatch.vm.call == nil then\n"
                         "            return nil\n"
                         "        end\n"
                         "        interface.dispatch.vm.call(interface.dispatch.vm.loader_data, self._instance, 0, "
                         "args_ptr, out_ptr, nil, err)\n"
                         "    else\n"
                         "        return nil\n"
                         "    end\n"
                         "    if err.code ~= 0 then\n"
                         "        return nil\n"
                         "    end\n"
                         "    return out_val[0]\n"
                         "end\n\n"
                         "function MathCalcPeer:ping()\n"
                         "    if self._interface == nil then\n"
                         "        return\n"
                         "    end\n"));
    // ping has no result, so its error check returns nothing and the function simply ends. After
    // the classes come the ID constant, named from the upper-cased class name, the class export
    // and the module return.
    EXPECT_TRUE(contains(text, "    if err.code ~= 0 then\n        return\n    end\nend\n\n\n"
                               "-- Contract ID constants\n" +
                                   fmt::format("M.MATHCALCPEER_ID = 0x{:016x}ULL\n\n", id) +
                                   "-- Export peer caller classes\nM.MathCalcPeer = MathCalcPeer\n\nreturn M\n"));
}

// With a declared major of 1 against a dependency on major 2, generation still succeeds but writes
// no peer-caller file.
TEST(LuaGuestPeerCallers, NoFileWithoutAMatchingDependency) {
    std::vector<GeneratedFile> files;
    ASSERT_TRUE(lua_generate_guest(peer_ir(1), files));
    EXPECT_EQ(find_file(files, "guest/peer_callers.lua"), nullptr);
}

}  // namespace
}  // namespace quill
