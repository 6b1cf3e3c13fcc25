// guest/host_contract_callers.rs: one caller per host contract, its arena,
// argument marshalling and result reading.
#include <gtest/gtest.h>

#include "guest_fixture.hpp"

namespace quill::rust_guest_test {
namespace {

std::string callers_text(std::vector<IrHostContract> hosts) {
    // api_ir supplies Point, which the record parameters below use. The hosts given must be
    // non-empty so that the callers file exists before its content is read.
    Ir ir = api_ir();
    ir.host_contracts = std::move(hosts);
    return find_file(generate_guest(ir), "guest/host_contract_callers.rs")->content;
}

IrHostContract host_contract(std::string name, std::vector<IrFunction> functions) {
    IrHostContract h;
    h.name = std::move(name);
    // Every contract built here shares this id whatever its name. The tests look for it in the
    // resolve call and the doc lines.
    h.id = 0xF53EB5F2845853BBULL;
    h.version = {1, 0, 0};
    h.functions = std::move(functions);
    return h;
}

std::string method(const std::string& text, const std::string& name) {
    // The closing backtick keeps "put" from matching the doc line of "put_at".
    const std::string doc = "    /// Call host contract function `" + name + "`";
    const std::size_t start = text.find(doc);
    if (start == std::string::npos) return {};
    // The slice runs from the doc line to the first four-space-indented closing brace after it;
    // the +7 keeps that "\n    }\n". The result is empty when the doc line is absent.
    return text.substr(start, text.find("\n    }\n", start) + 7 - start);
}

TEST(RustGuestHostCallers, CallerWithoutVariableResultsHasNoArena) {
    const std::string text = callers_text({host_contract(
        "host.logger", {fn("log", {{"level", prim(Primitive::U32)}}, std::nullopt, 0),
                        fn("point", {{"p", named("Point")}}, prim(Primitive::U64), 1)})});
    // Neither log (u32 in, nothing out) nor point (record in, u64 out) returns a view or buffer.
    // So the file has no arena constant, no arena fields and no Drop impl.
    EXPECT_FALSE(contains(text, "CallArena"));
    EXPECT_FALSE(contains(text, "CALL_ARENA_BUF_LEN"));
    EXPECT_FALSE(contains(text, "impl Drop"));
    EXPECT_TRUE(contains(text, "use quillmar_abi::Buffer;\n"));
    EXPECT_TRUE(contains(text, "        Some(HostLoggerCaller { interface, instance, host: host as *const HostApi })\n"));
    EXPECT_TRUE(contains(text, "            (host.resolve_host_contract_interface)(host, 0xF53EB5F2845853BB_u64, min_version)\n"));

    const std::string log = method(text, "log");
    EXPECT_TRUE(contains(log, "    pub fn log(&self, level: u32) -> Result<(), HostContractError> {\n"));
    // A lone scalar parameter is copied into a local, and the args pointer points straight at it.
    // With no result, the out pointer is null.
    EXPECT_TRUE(contains(log, "        let level_val: u32 = level;\n"
                              "        let args_ptr: *const () = &level_val as *const u32 as *const ();\n"
                              "        let out_ptr: *mut () = core::ptr::null_mut();\n"));
    // Function index 0 appears both as the bound 0_u32 + 1 and as the offset 0_usize into the
    // functions table.
    EXPECT_TRUE(contains(log, "                    if interface.dispatch.native.function_count < 0_u32 + 1 {\n"));
    EXPECT_TRUE(contains(log, "*interface.dispatch.native.functions.add(0_usize);\n"));
    // Without an arena, the call passes a null arena pointer. The next test expects &mut
    // self.arena in that position.
    EXPECT_TRUE(contains(log, "GuestContractInstance::null(), 0_u32, args_ptr, out_ptr, core::ptr::null_mut(), &mut err);\n"));
    EXPECT_TRUE(contains(log, "        Ok(())\n"));
    EXPECT_FALSE(contains(log, "host_ctx"));

    const std::string point = method(text, "point");
    EXPECT_TRUE(contains(point, "    pub fn point(&self, p: Point) -> Result<u64, HostContractError> {\n"));
    // A lone record parameter is passed by the address of the parameter itself, with no local
    // copy.
    EXPECT_TRUE(contains(point, "        let args_ptr: *const () = &p as *const Point as *const ();\n"));
    EXPECT_TRUE(contains(point, "        let mut out_val: core::mem::MaybeUninit<u64> = core::mem::MaybeUninit::zeroed();\n"));
    // The result slot starts as zeroed MaybeUninit and is read only after the call, through
    // assume_init.
    EXPECT_TRUE(contains(point, "        let out_val: u64 = unsafe { out_val.assume_init() };\n        Ok(out_val)\n"));
}

TEST(RustGuestHostCallers, StringResultBorrowsTheArenaAndIsCopiedOffTheNativePath) {
    const std::string text =
        callers_text({host_contract("host.logger", {fn("name", {}, special(SpecialType::StringView), 2)})});
    EXPECT_TRUE(contains(text, "use quillmar_guest::HostContext;\nuse quillmar_abi::CallArena;\nuse core::ffi::c_void;\n"));
    // A StringView result makes the file import HostContext, CallArena and c_void and define the
    // 512-byte arena buffer length. The caller struct also gains arena_buf and arena fields.
    EXPECT_TRUE(contains(text, "use super::types::*;\n\nconst CALL_ARENA_BUF_LEN: usize = 512;\n\n"));
    EXPECT_TRUE(contains(text, "        Some(HostLoggerCaller { interface, instance, host: host as *const HostApi, arena_buf, arena })\n"));
    const std::string name = method(text, "name");
    // The returned &str borrows the caller's arena and holds until the next arena-backed call, so
    // the method takes &mut self.
    EXPECT_TRUE(contains(name, "    /// the next arena-backed call on this caller.\n"
                               "    pub fn name(&mut self) -> Result<&str, HostContractError> {\n"
                               "        // Reset the arena at call start: frees the previous call's overflow\n"));
    EXPECT_TRUE(contains(name, "args_ptr, out_ptr, &mut self.arena as *mut CallArena, &mut err);\n"));
    // The native host keeps the bytes only until its next call; the caller
    // copies them into its arena before it hands out the view.
    const std::size_t copy = name.find("        let out_val: StringView = if matches!(interface.dispatch_type, DispatchType::Native) {\n"
                                       "            // SAFETY: out_val.ptr is valid for out_val.len bytes until the host's next call.\n"
                                       "            match unsafe { quillmar_arena_copy(&mut self.arena, out_val.ptr, out_val.len) } {\n"
                                       "                Some(ptr) => StringView { ptr, len: out_val.len },\n");
    ASSERT_NE(copy, std::string::npos);
    // The required order is: read the result, reject a null view with a length, copy native bytes
    // into the arena, then build the &str.
    EXPECT_LT(name.find("let out_val: StringView = unsafe { out_val.assume_init() };"), copy);
    EXPECT_LT(copy, name.find("        let result: &str = if out_val.ptr.is_null() || out_val.len == 0 {\n"));
    // A null view with a length fails the call before it is copied or read.
    const std::size_t null_view = name.find(
        "        if out_val.ptr.is_null() && out_val.len != 0 {\n"
        "            return Err(HostContractError { code: AbiErrorCode::InvalidPointer, message: "
        "\"name: result is a null pointer with a non-zero length\".to_owned() });\n"
        "        }\n");
    ASSERT_NE(null_view, std::string::npos);
    EXPECT_LT(null_view, copy);
    // An empty or null view is handled by the result check before Ok(result), so a zero-length
    // string needs no copy to be read.
    EXPECT_TRUE(contains(name, "        Ok(result)\n"));
    // The copy is the file's own helper over the arena's ABI members, written
    // once before the callers; the runtime's CallArena offers no copy.
    EXPECT_EQ(text.find("self.arena.copy_bytes"), std::string::npos);
    // The helper takes the arena, a source pointer and a length, and returns None when it cannot
    // copy.
    const std::size_t helper = text.find("unsafe fn quillmar_arena_copy(arena: &mut CallArena, src: *const u8, len: usize) -> Option<*const u8> {\n");
    ASSERT_NE(helper, std::string::npos);
    // Searching again from helper + 1 checks that the helper is defined exactly once.
    EXPECT_EQ(text.find("unsafe fn quillmar_arena_copy(", helper + 1), std::string::npos);
    // The helper must come before the first caller struct.
    EXPECT_LT(helper, text.find("pub struct HostLoggerCaller {"));
    // The arena's overflow blocks go back to the host when the caller goes.
    EXPECT_TRUE(contains(text, "impl Drop for HostLoggerCaller {\n"
                               "    fn drop(&mut self) {\n"
                               "        // Give the arena's overflow blocks back to the host.\n"
                               "        self.arena.reset();\n"
                               "    }\n"
                               "}\n"));
}

TEST(RustGuestHostCallers, ByteBufferParameterIsBoundMutableAndResultIsASlice) {
    const std::string text = callers_text({host_contract(
        "host.store", {fn("put", {{"data", special(SpecialType::Buffer)}}, special(SpecialType::Buffer), 0),
                       fn("put_at", {{"key", prim(Primitive::U8)}, {"data", special(SpecialType::Buffer)}}, std::nullopt, 1)})});
    const std::string put = method(text, "put");
    // A Buffer parameter is taken as a Vec<u8> bound mut, because as_mut_ptr needs a mutable
    // borrow. The ABI Buffer takes its pointer, length and capacity from the Vec.
    EXPECT_TRUE(contains(put, "    pub fn put(&mut self, mut data: Vec<u8>) -> Result<&[u8], HostContractError> {\n"));
    EXPECT_TRUE(contains(put, "        let data_buf: Buffer = Buffer { ptr: data.as_mut_ptr(), len: data.len(), cap: data.capacity() };\n"
                              "        let args_ptr: *const () = &data_buf as *const Buffer as *const ();\n"));
    // A Buffer result copied into the arena gets cap equal to len, since the arena copy holds
    // exactly len bytes.
    EXPECT_TRUE(contains(put, "                Some(ptr) => Buffer { ptr: ptr as *mut u8, len: out_val.len, cap: out_val.len },\n"));
    EXPECT_TRUE(contains(put, "        let result: &[u8] = if out_val.ptr.is_null() || out_val.len == 0 {\n"));
    const std::string put_at = method(text, "put_at");
    EXPECT_TRUE(contains(put_at, "    pub fn put_at(&self, key: u8, mut data: Vec<u8>) -> Result<(), HostContractError> {\n"));
    // With two parameters the arguments go into a generated struct, named from contract and
    // function: host.store plus put_at gives HostStorePutAtArgs. Fields follow parameter order,
    // and scalars use shorthand.
    EXPECT_TRUE(contains(put_at, "        let args_val: HostStorePutAtArgs = HostStorePutAtArgs {\n"
                                 "            key,\n"
                                 "            data: Buffer { ptr: data.as_mut_ptr(), len: data.len(), cap: data.capacity() },\n"
                                 "        };\n"));
}

// A string argument is lent as a view over the method's own String: a copy
// through the host allocator was never freed, and a failed copy went out as
// an empty string.
TEST(RustGuestHostCallers, StringArgumentsAreLentAsViewsOfTheCallersBytes) {
    const std::string text = callers_text({host_contract(
        "host.logger", {fn("log", {{"level", prim(Primitive::U32)}, {"msg", special(SpecialType::StringView)},
                                   {"p", named("Point")}}, std::nullopt, 0),
                        fn("say", {{"msg", special(SpecialType::StringView)}}, std::nullopt, 1)})});
    // Inside an args struct, msg becomes a StringView over the String's pointer and length. level
    // and p are moved in unchanged.
    EXPECT_TRUE(contains(method(text, "log"),
                         "        let args_val: HostLoggerLogArgs = HostLoggerLogArgs {\n"
                         "            level,\n"
                         "            msg: StringView { ptr: msg.as_ptr(), len: msg.len() },\n"
                         "            p,\n"
                         "        };\n"));
    // A lone string parameter gets its own local view, msg_view, and the args pointer points at
    // that view.
    EXPECT_TRUE(contains(method(text, "say"),
                         "        let msg_view: StringView = StringView { ptr: msg.as_ptr(), len: msg.len() };\n"
                         "        let args_ptr: *const () = &msg_view as *const StringView as *const ();\n"));
    EXPECT_FALSE(contains(text, "alloc_string"));
    // No string goes through an allocation call, and no host context is bound for it.
    EXPECT_FALSE(contains(text, "let host_ctx"));
}

TEST(RustGuestHostCallers, NamesAndIdConstantsFollowTheHostTypeName) {
    const std::string text = callers_text({host_contract("host.hosting", {}), logger_contract()});
    // The caller name drops the contract's leading "host." only when the rest is "hosting":
    // "host.hosting" gives HostingCaller, while "host.logger" gives HostLoggerCaller.
    EXPECT_TRUE(contains(text, "/// Guest caller for host contract `host.hosting` (id=0xF53EB5F2845853BB)\npub struct HostingCaller {\n"));
    // The id constants follow the same spelling, uppercased without separators, as
    // HOSTING_CONTRACT_ID and HOSTLOGGER_CONTRACT_ID. Each constant's value is the fixture's id as
    // 16 uppercase hex digits.
    EXPECT_TRUE(contains(text, "pub struct HostLoggerCaller {\n"));
    // The id constants follow all callers, in contract order.
    EXPECT_TRUE(text.ends_with("}\n\n"
                               "/// Contract ID constant for `host.hosting` (FNV-1a of \"host_contract:host.hosting@1\")\n"
                               "pub const HOSTING_CONTRACT_ID: u64 = 0xF53EB5F2845853BB;\n\n"
                               "/// Contract ID constant for `host.logger` (FNV-1a of \"host_contract:host.logger@1\")\n"
                               "pub const HOSTLOGGER_CONTRACT_ID: u64 = 0x0123456789ABCDEF;\n\n"));
}

// Strings and bytes are copied into host memory, so taking them is safe; a raw
// pointer, or a view inside a record, reaches the host as given.
TEST(RustGuestHostCallers, MethodsPassingPointersTheHostReadsAreUnsafe) {
    Ir ir = api_ir();
    // Label holds a StringView inside a record, the case the label method is expected to make
    // unsafe.
    ir.types.push_back(IrTypeDef{"Label", {{"text", special(SpecialType::StringView)}}});
    ir.host_contracts = {host_contract("host.logger", {fn("log", {{"msg", special(SpecialType::StringView)},
                                                                  {"data", special(SpecialType::Buffer)}},
                                                          std::nullopt, 0),
                                                       fn("point", {{"p", named("Point")}}, std::nullopt, 1),
                                                       fn("raw", {{"h", special(SpecialType::Ptr)}}, std::nullopt, 2),
                                                       fn("label", {{"l", named("Label")}}, std::nullopt, 3)})};
    const std::string text = find_file(generate_guest(ir), "guest/host_contract_callers.rs")->content;
    const struct {
        const char* name;
        bool unsafe;
    } cases[] = {{"log", false}, {"point", false}, {"raw", true}, {"label", true}};
    for (const auto& c : cases) {
        const std::string m = method(text, c.name);
        ASSERT_FALSE(m.empty()) << c.name;
        // The "(&self" match also requires all four methods to take &self, since none returns a
        // view or buffer.
        EXPECT_EQ(contains(m, std::string("    pub unsafe fn ") + c.name + "(&self"), c.unsafe) << m;
        // An unsafe method must also carry the Safety doc section about views inside record
        // arguments. A safe one must not.
        EXPECT_EQ(contains(m, "    /// # Safety\n    /// Every `StringView` and `Buffer` inside a record argument"),
                  c.unsafe)
            << m;
    }
}

}  // namespace
}  // namespace quill::rust_guest_test
