#include <set>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "js_fixture.hpp"

namespace quill {
namespace {

using namespace js_test;

std::string pack(const IrFunction& f, const Ir& ir = Ir{}) {
    std::string out;
    std::vector<std::string> names;
    for (const IrParam& p : f.params) names.push_back(p.name);
    EXPECT_TRUE(quickjs_pack_args(out, f, names, JsLayoutIndex(ir)).has_value());
    return out;
}

std::string alloc_out(const std::optional<TypeRef>& ret, const Ir& ir = Ir{}) {
    std::string out;
    EXPECT_TRUE(quickjs_alloc_out(out, ret, JsLayoutIndex(ir)).has_value());
    return out;
}

constexpr std::string_view kArgs8 =
    "        const _argsBuf = _callerAlloc(8);\n"
    "        const argsPtr = _argsBuf[0] + _argsBuf[1] * 4294967296;\n";

TEST(QuickJsCallers, PackingSingleArguments) {
    EXPECT_EQ(pack(fn("f", {})), "        const argsPtr = 0;\n");
    EXPECT_EQ(pack(fn("f", {{"flag", prim(Primitive::Bool)}})),
              std::string(kArgs8) + "        quillmar.writeU32(argsPtr, flag);\n");
    EXPECT_EQ(pack(fn("f", {{"big", prim(Primitive::U64)}})),
              std::string(kArgs8) + "        quillmar.writeU32(argsPtr, big.lo);\n        quillmar.writeU32(argsPtr + 4, big.hi);\n");
    EXPECT_EQ(pack(fn("f", {{"v", prim(Primitive::F64)}})), std::string(kArgs8) + "        quillmar.writeF64(argsPtr, v);\n");
    EXPECT_EQ(pack(fn("f", {{"v", special(SpecialType::Void)}})), "        const argsPtr = 0;\n");
    EXPECT_EQ(pack(fn("f", {{"msg", special(SpecialType::StringView)}})),
              "        const _msgBytes = _qmEncodeUtf8(msg);\n"
              "        const _msgDataBuf = _callerAlloc(_msgBytes.length > 0 ? _msgBytes.length : 1);\n"
              "        const _msgDataPtr = _msgDataBuf[0] + _msgDataBuf[1] * 4294967296;\n"
              "        for (let _i = 0; _i < _msgBytes.length; _i++) { quillmar.writeByte(_msgDataPtr + _i, _msgBytes[_i]); }\n"
              "        const _argsBuf = _callerAlloc(16);\n"
              "        const argsPtr = _argsBuf[0] + _argsBuf[1] * 4294967296;\n"
              "        quillmar.writeU32(argsPtr, _msgDataBuf[0]);\n"
              "        quillmar.writeU32(argsPtr + 4, _msgDataBuf[1]);\n"
              "        quillmar.writeU32(argsPtr + 8, _msgBytes.length);\n"
              "        quillmar.writeU32(argsPtr + 12, 0);\n");
    EXPECT_EQ(pack(fn("f", {{"data", special(SpecialType::Buffer)}})),
              "        const _dataDataBuf = _callerAlloc(data.length > 0 ? data.length : 1);\n"
              "        const _dataDataPtr = _dataDataBuf[0] + _dataDataBuf[1] * 4294967296;\n"
              "        for (let _i = 0; _i < data.length; _i++) { quillmar.writeByte(_dataDataPtr + _i, data[_i]); }\n"
              "        const _argsBuf = _callerAlloc(24);\n"
              "        const argsPtr = _argsBuf[0] + _argsBuf[1] * 4294967296;\n"
              "        quillmar.writeU32(argsPtr, _dataDataBuf[0]);\n"
              "        quillmar.writeU32(argsPtr + 4, _dataDataBuf[1]);\n"
              "        quillmar.writeU32(argsPtr + 8, data.length);\n"
              "        quillmar.writeU32(argsPtr + 12, 0);\n"
              "        quillmar.writeU32(argsPtr + 16, data.length);\n"
              "        quillmar.writeU32(argsPtr + 20, 0);\n");

    Ir ir;
    ir.enums.push_back(enumeration("Wide", EnumRepr::U64));
    ir.enums.push_back(enumeration("Small", EnumRepr::U8));
    ir.types.push_back(record("Pt", {{"x", prim(Primitive::I32)}, {"y", prim(Primitive::I32)}}));
    EXPECT_EQ(pack(fn("f", {{"w", named("Wide")}}), ir),
              std::string(kArgs8) + "        quillmar.writeU32(argsPtr, Number(w) >>> 0);\n"
                                    "        quillmar.writeU32(argsPtr + 4, Math.floor(Number(w) / 4294967296));\n");
    EXPECT_EQ(pack(fn("f", {{"s", named("Small")}}), ir),
              std::string(kArgs8) + "        quillmar.writeU32(argsPtr, Number(s));\n        quillmar.writeU32(argsPtr + 4, 0);\n");
    EXPECT_EQ(pack(fn("f", {{"p", named("Pt")}}), ir),
              "        const _argsBuf = _callerAlloc(8);\n"
              "        const argsPtr = _argsBuf[0] + _argsBuf[1] * 4294967296;\n"
              "        quillmar.writeI32(argsPtr, p.x);\n"
              "        quillmar.writeI32(argsPtr + 4, p.y);\n");
}

TEST(QuickJsCallers, PackingSeveralArguments) {
    EXPECT_EQ(pack(fn("f", {{"a", prim(Primitive::U8)}, {"b", prim(Primitive::F64)}, {"c", prim(Primitive::U16)}})),
              "        const _argsBuf = _callerAlloc(24);\n"
              "        const argsPtr = _argsBuf[0] + _argsBuf[1] * 4294967296;\n"
              "        quillmar.writeByte(argsPtr, a & 0xFF);\n"
              "        quillmar.writeF64(argsPtr + 8, b);\n"
              "        quillmar.writeByte(argsPtr + 16, c & 0xFF);\n"
              "        quillmar.writeByte(argsPtr + 17, (c >> 8) & 0xFF);\n");
    EXPECT_EQ(pack(fn("f", {{"x", prim(Primitive::Bool)}, {"y", prim(Primitive::Bool)}})),
              "        const _argsBuf = _callerAlloc(2);\n"
              "        const argsPtr = _argsBuf[0] + _argsBuf[1] * 4294967296;\n"
              "        quillmar.writeByte(argsPtr, x ? 1 : 0);\n"
              "        quillmar.writeByte(argsPtr + 1, y ? 1 : 0);\n");

    // Strings passed directly are copied in under their own names; those
    // inside records are the pointer views that the types module declares.
    Ir ir;
    ir.types.push_back(record("Tag", {{"label", special(SpecialType::StringView)}}));
    const std::string text = pack(fn("f", {{"msg", special(SpecialType::StringView)}, {"tag", named("Tag")}, {"t2", named("Tag")}}), ir);
    EXPECT_TRUE(text.starts_with("        const _argsBuf = _callerAlloc(48);\n"));
    EXPECT_TRUE(contains(text, "        const _msgBytes = _qmEncodeUtf8(msg);\n"));
    EXPECT_TRUE(contains(text, "        quillmar.writeU32(argsPtr + 0, _msgDataBuf[0]);\n"));
    EXPECT_TRUE(contains(text, "        quillmar.writeU32(argsPtr + 16, tag.label.ptr_lo);\n"
                               "        quillmar.writeU32(argsPtr + 20, tag.label.ptr_hi);\n"
                               "        quillmar.writeU32(argsPtr + 24, tag.label.len);\n"
                               "        quillmar.writeU32(argsPtr + 28, 0);\n"));
    EXPECT_TRUE(contains(text, "        quillmar.writeU32(argsPtr + 40, t2.label.len);\n"));
    EXPECT_FALSE(contains(text, "_sv0"));
}

TEST(QuickJsCallers, ResultBlocksAndReads) {
    Ir ir;
    ir.types.push_back(record("Three", {{"a", prim(Primitive::U32)}, {"b", prim(Primitive::U32)}, {"c", prim(Primitive::U32)}}));
    ir.types.push_back(record("Six", {{"a", prim(Primitive::U16)}, {"b", prim(Primitive::U16)}, {"c", prim(Primitive::U16)}}));
    ir.enums.push_back(enumeration("Wide", EnumRepr::U64));
    EXPECT_EQ(alloc_out(std::nullopt), "        const outPtr = 0;\n");
    EXPECT_EQ(alloc_out(prim(Primitive::U16)),
              "        const _outBuf = _callerAlloc(8);\n"
              "        const outPtr = _outBuf[0] + _outBuf[1] * 4294967296;\n"
              "        quillmar.writeU32(outPtr, 0);\n"
              "        quillmar.writeU32(outPtr + 4, 0);\n");
    EXPECT_EQ(alloc_out(named("Three"), ir),
              "        const _outBuf = _callerAlloc(12);\n"
              "        const outPtr = _outBuf[0] + _outBuf[1] * 4294967296;\n"
              "        quillmar.writeU32(outPtr, 0);\n"
              "        quillmar.writeU32(outPtr + 4, 0);\n"
              "        quillmar.writeU32(outPtr + 8, 0);\n");
    // A 6-byte record is zeroed in two words, so its block takes 8 bytes:
    // the second word would otherwise end past the block.
    EXPECT_EQ(alloc_out(named("Six"), ir),
              "        const _outBuf = _callerAlloc(8);\n"
              "        const outPtr = _outBuf[0] + _outBuf[1] * 4294967296;\n"
              "        quillmar.writeU32(outPtr, 0);\n"
              "        quillmar.writeU32(outPtr + 4, 0);\n");
    EXPECT_TRUE(contains(alloc_out(special(SpecialType::Buffer)), "_callerAlloc(24);\n"));
    EXPECT_TRUE(alloc_out(special(SpecialType::Buffer)).ends_with("        quillmar.writeU32(outPtr + 20, 0);\n"));

    const auto read = [&](const TypeRef& ty) {
        std::string out;
        EXPECT_TRUE(quickjs_read_result(out, ty, JsLayoutIndex(ir), "result of `f`").has_value());
        return out;
    };
    EXPECT_EQ(read(prim(Primitive::U16)), "        const result: number = quillmar.readU32(outPtr);\n");
    // A bool is its one byte, refused by _qmBoolByte unless 0 or 1.
    EXPECT_EQ(read(prim(Primitive::Bool)), "        const result: number = _qmBoolByte(quillmar.readByte(outPtr), 'result of `f`');\n");
    EXPECT_EQ(read(prim(Primitive::I8)), "        const result: number = ((quillmar.readByte(outPtr) << 24) >> 24);\n");
    EXPECT_EQ(read(special(SpecialType::Ptr)), "        const result = { lo: quillmar.readU32(outPtr), hi: quillmar.readU32(outPtr + 4) };\n");
    // A view the other side returns goes through _qmView, which refuses a
    // null pointer beside a length, and a length past what QuickJS takes:
    // it gets the length's high word too.
    EXPECT_EQ(read(special(SpecialType::Buffer)),
              "        const result = _qmView({ ptr_lo: quillmar.readU32(outPtr), ptr_hi: quillmar.readU32(outPtr + 4), len: "
              "quillmar.readU32(outPtr + 8), cap: quillmar.readU32(outPtr + 16) + quillmar.readU32(outPtr + 20) * 4294967296 }, "
              "quillmar.readU32(outPtr + 12), 'result of `f`');\n");
    EXPECT_EQ(read(named("Wide")), "        const result = (quillmar.readU32(outPtr) + quillmar.readU32(outPtr + 4) * 4294967296) as any;\n");
    EXPECT_EQ(read(named("Three")),
              "        const result = { a: quillmar.readU32(outPtr), b: quillmar.readU32(outPtr + 4), c: quillmar.readU32(outPtr + 8) };\n");
}

TEST(QuickJsCallers, HostContractsModule) {
    Ir ir;
    ir.enums.push_back(enumeration("Level", EnumRepr::U32));
    ir.host_contracts.push_back(host_contract("host.logger", {1, 0, 0}, {fn("log", {{"level", named("Level")}})}));
    ir.host_contracts.push_back(host_contract("host.clock", {2, 0, 0}, {fn("tick", {}), fn("now", {}, prim(Primitive::U64))}));
    const std::string text = write_js_guest_host_contracts(ir, JsLayoutIndex(ir)).value();
    const std::uint64_t logger = host_contract_id("host.logger", 1);
    const std::uint64_t clock = host_contract_id("host.clock", 2);
    std::string encoder;
    write_utf8_encoder_helper(encoder);
    // Every argument is checked before anything is allocated, with the
    // helpers of the Deno callers; only those the methods call are declared.
    const std::string args_helpers = js_check_helpers(JsCheckFamily::Arguments, {"_argInt"}) + "\n";
    EXPECT_TRUE(contains(args_helpers, "\nfunction _argInt("));
    EXPECT_FALSE(contains(args_helpers, "function _argObj("));
    EXPECT_TRUE(text.starts_with("// THIS FILE IS AUTO-GENERATED BY quillmarc\n"
                                 "// DO NOT EDIT BY HAND\n"
                                 "// Runtime: js-quickjs (guest-side callers)\n\n" +
                                 std::string(js_any_lint_ignore) +
                                 "import { Level } from './types';\n\n" +
                                 encoder + args_helpers +
                                 fmt::format("/**\n * Guest caller for host contract `host.logger` (id=0x{:016x})\n */\n", logger) +
                                 "export class HostLoggerContract {\n"
                                 "    private _minVersion: number;\n"
                                 "    private _bridge: any;\n"
                                 "    private _hostPtr: { lo: number; hi: number };\n\n"
                                 "    private constructor(bridge: any, hostPtr: { lo: number; hi: number }, minVersion: number) {\n"
                                 "        this._bridge = bridge;\n"
                                 "        this._hostPtr = hostPtr;\n"
                                 "        this._minVersion = minVersion;\n"
                                 "    }\n\n"
                                 "    /**\n"
                                 "     * Factory method - creates caller instance or null if the bridge is unavailable.\n"
                                 "     * The bridge cannot tell whether the host registered the contract: without\n"
                                 "     * it the caller is made all the same, and each call throws an Error whose\n"
                                 "     * message ends in the runtime's code (HostContractNotFound is 4).\n"
                                 "     */\n"
                                 "    static fromHost(bridge: any, hostPtr: { lo: number; hi: number }, minVersion: number = 0): HostLoggerContract | null {\n"
                                 "        if (!bridge || !bridge.callHostContract) {\n"
                                 "            return null;\n"
                                 "        }\n"
                                 "        return new HostLoggerContract(bridge, hostPtr, minVersion);\n"
                                 "    }\n\n"
                                 "    /** Check if the bridge is available. */\n"
                                 "    isValid(): boolean {\n"
                                 "        return !!(this._bridge && this._bridge.callHostContract);\n"
                                 "    }\n\n"
                                 "    /** Call `log` */\n"
                                 "    log(level: Level): void {\n"
                                 "        _argInt(level, 0, 4294967295, 'log', 'level');\n"
                                 "        const quillmar = this._bridge;\n"
                                 "        if (!quillmar || !quillmar.callHostContract) {\n"
                                 "            return;\n"
                                 "        }\n"
                                 "        const _frees: number[][] = [];\n"
                                 "        const _callerAlloc = (sz: number): [number, number] => { const _a = quillmar.alloc(sz); _frees.push([_a[0], _a[1], sz]); return _a; };\n"
                                 "        try {\n" +
                                 std::string(kArgs8) +
                                 "        quillmar.writeU32(argsPtr, Number(level));\n"
                                 "        quillmar.writeU32(argsPtr + 4, 0);\n"
                                 "        const outPtr = 0;\n" +
                                 fmt::format("        const errCode: number = quillmar.callHostContract(0x{:08x}, 0x{:08x}, this._minVersion, 0, argsPtr, outPtr);\n",
                                             logger & 0xFFFFFFFFU, logger >> 32) +
                                 "        if (errCode !== 0) {\n"
                                 "            throw new Error(`host contract call log failed (code ${errCode})`);\n"
                                 "        }\n"
                                 "        } finally {\n"
                                 "            for (const _f of _frees) { quillmar.free(_f[0], _f[1], _f[2], 1); }\n"
                                 "        }\n"
                                 "    }\n\n"
                                 "}\n\n"));
    EXPECT_TRUE(contains(text, "    now(): { lo: number; hi: number } {\n"
                               "        const quillmar = this._bridge;\n"
                               "        if (!quillmar || !quillmar.callHostContract) {\n"
                               "            return null as any;\n"
                               "        }\n"));
    EXPECT_TRUE(contains(text, "this._minVersion, 1, argsPtr, outPtr);\n"));
    EXPECT_TRUE(contains(text, "        const result = { lo: quillmar.readU32(outPtr), hi: quillmar.readU32(outPtr + 4) };\n"
                               "        return result;\n"
                               "        } finally {\n"));
    EXPECT_TRUE(text.ends_with("}\n\n// Contract ID constants\n"
                               "/** Contract ID for `host.logger` (FNV-1a of \"host_contract:host.logger@1\") */\n" +
                               fmt::format("export const HOSTLOGGERCONTRACT_ID = 0x{:016x}n;\n\n", logger) +
                               "/** Contract ID for `host.clock` (FNV-1a of \"host_contract:host.clock@2\") */\n" +
                               fmt::format("export const HOSTCLOCKCONTRACT_ID = 0x{:016x}n;\n\n", clock)));
    // No named types among the host functions: no import line at all.
    Ir plain;
    plain.host_contracts.push_back(host_contract("host.clock", {2, 0, 0}, {fn("tick", {})}));
    EXPECT_TRUE(write_js_guest_host_contracts(plain, JsLayoutIndex(plain)).value().starts_with(
        "// THIS FILE IS AUTO-GENERATED BY quillmarc\n// DO NOT EDIT BY HAND\n// Runtime: js-quickjs (guest-side callers)\n\n" +
        std::string(js_any_lint_ignore) + "// QuickJS has no TextEncoder"));
}

TEST(QuickJsCallers, HostContractFailureKeepsEntriesOneToSix) {
    Ir ir;
    ir.types.push_back(record("Holey", {{"v", special(SpecialType::Void)}}));
    ir.host_contracts.push_back(host_contract("host.h", {1, 0, 0}, {fn("get", {}, named("Holey"))}));
    ir.plugin_contracts.push_back(plugin_contract("p", {1, 0, 0}, {}));
    ir.bundle = bundle({IrPlugin{"x", {"p@1.0"}, {}}});
    std::vector<GeneratedFile> files;
    auto result = js_generate_guest(ir, files);
    ASSERT_FALSE(result.has_value());
    expect_unsupported(result.error(), "void");
    ASSERT_EQ(files.size(), 6U);
    EXPECT_EQ(files.back().path, "manifest.toml");
}

TEST(QuickJsCallers, PeerCallers) {
    Ir ir;
    ir.types.push_back(record("Msg", {{"n", prim(Primitive::U32)}}));
    ir.plugin_contracts.push_back(plugin_contract("greeter.basic", {2, 0, 0}, {fn("greet", {{"m", named("Msg")}}, prim(Primitive::Bool)),
                                                                              fn("quiet", {})}));
    ir.plugin_contracts.push_back(plugin_contract("logger", {1, 0, 0}, {}));
    ir.plugin_contracts.push_back(plugin_contract("unused.one", {1, 0, 0}, {}));
    ir.bundle = bundle({}, {contract_dependency("greeter.basic", 2), contract_dependency("logger", 1)});
    const std::string text = write_js_guest_peer_callers(ir, JsLayoutIndex(ir)).value();
    const std::uint64_t id = guest_contract_id("greeter.basic", 2);
    const std::string lo = fmt::format("0x{:08x}", id & 0xFFFFFFFFU);
    const std::string hi = fmt::format("0x{:08x}", id >> 32);
    EXPECT_TRUE(text.starts_with("// THIS FILE IS AUTO-GENERATED BY quillmarc\n"
                                 "// DO NOT EDIT BY HAND\n"
                                 "// Runtime: js-quickjs (guest-side peer callers)\n\n" +
                                 std::string(js_any_lint_ignore) + "import { Msg } from './types';\n\n"));
    EXPECT_TRUE(contains(text, fmt::format("/**\n * Peer caller for guest contract `greeter.basic` (id=0x{:016x})\n *\n* Calls dispatch through", id)));
    EXPECT_TRUE(contains(text, "export class BasicPeer {\n"
                               "    /** Contract ID for `greeter.basic@2` (FNV-1a). */\n"
                               "    static readonly CONTRACT_ID_LO = " + lo + ";\n"
                               "    static readonly CONTRACT_ID_HI = " + hi + ";\n"
                               "    static readonly MIN_VERSION = 2;\n\n"));
    EXPECT_TRUE(contains(text, "    static resolve(bridge: any, hostPtr: { lo: number; hi: number }): BasicPeer | null {\n"
                               "        if (!bridge || !bridge.findByContract) {\n"
                               "            return null;\n"
                               "        }\n"
                               "        const handle = bridge.findByContract(" + lo + ", " + hi + ", 2);\n"));
    EXPECT_TRUE(contains(text, "        const handle = this._bridge.findByContract(" + lo + ", " + hi + ", 2);\n"));
    // The argument checks and the staleness check come before anything is
    // allocated.
    EXPECT_TRUE(contains(text, "    /** Call peer `greet` */\n"
                               "    greet(m: Msg): number {\n"
                               "        _argObj(m, 'greet', 'm');\n"
                               "        _argInt(m.n, 0, 4294967295, 'greet', 'm.n');\n"
                               "        const quillmar = this._bridge;\n"
                               "        if (!quillmar || !quillmar.dispatchPeer) {\n"
                               "            return null as any;\n"
                               "        }\n"
                               "        if (this._revisionChanged() && !this._revalidate()) {\n"
                               "            throw new Error(`peer call greet failed: contract gone after reload/unload`);\n"
                               "        }\n"
                               "        const _frees: number[][] = [];\n"));
    EXPECT_TRUE(contains(text, "        const errCode: number = quillmar.dispatchPeer(" + lo + ", " + hi + ", 2, 1, argsPtr, outPtr);\n"
                               "        if (errCode !== 0) {\n"
                               "            throw new Error(`peer call quiet failed (code ${errCode})`);\n"
                               "        }\n"));
    EXPECT_TRUE(contains(text, "export class LoggerPeer {\n"));
    EXPECT_FALSE(contains(text, "unused.one"));
    EXPECT_TRUE(contains(write_js_guest_index(ir), "export { BasicPeer } from './peer_callers';\nexport { LoggerPeer } from './peer_callers';\n"));
}

TEST(QuickJsCallers, NoPeerFileWhenDependenciesNameNoContract) {
    Ir ir;
    ir.plugin_contracts.push_back(plugin_contract("greeter.basic", {1, 0, 0}, {}));
    ir.bundle = bundle({}, {contract_dependency("elsewhere", 1)});
    std::vector<GeneratedFile> files;
    ASSERT_TRUE(js_generate_guest(ir, files));
    for (const GeneratedFile& f : files) EXPECT_NE(f.path, "guest/peer_callers.ts");
    EXPECT_FALSE(contains(write_js_guest_index(ir), "peer_callers"));
    EXPECT_EQ(js_peer_class_name("greeter.basic"), "BasicPeer");
    EXPECT_EQ(js_peer_class_name("logger"), "LoggerPeer");
}

}  // namespace
// An f32 is checked for the float range wherever a caller takes one or an
// implementation returns one, in a record too (the round trip runs the
// check on direct and packed arguments); an f64 only for being a number.
TEST(QuickJsCallers, F32ChecksReachRecordFields) {
    Ir ir;
    ir.types.push_back(record("Scale", {{"x", prim(Primitive::F32)}, {"y", prim(Primitive::F64)}}));
    const std::vector<IrFunction> functions = {fn("set", {{"s", named("Scale")}}, named("Scale"))};
    for (JsCheckView view : {JsCheckView::Deno, JsCheckView::Quickjs}) {
        std::string out;
        std::set<std::string> used;
        ASSERT_TRUE(js_write_value_check(out, "", JsCheckFamily::Arguments, view, named("Scale"), "s",
                                         [](std::string_view suffix) { return fmt::format("'set', 's{}'", suffix); },
                                         JsLayoutIndex(ir), used));
        EXPECT_EQ(out, "_argObj(s, 'set', 's');\n_argF32(s.x, 'set', 's.x');\n_argNum(s.y, 'set', 's.y');\n");
        EXPECT_TRUE(contains(js_check_helpers(JsCheckFamily::Arguments, used),
                             "function _argF32(v: unknown, fn: string, param: string): void {\n"
                             "    if (typeof v !== 'number' || (Number.isFinite(v) && !Number.isFinite(Math.fround(v)))) "
                             "throw _argError(fn, param, v, 'a number in the range of f32');\n"));
    }
    Ir guest = ir;
    guest.plugin_contracts.push_back(plugin_contract("c", {1, 0, 0}, functions));
    guest.bundle = bundle({IrPlugin{"p", {"c@1.0"}, {}}});
    const std::string contracts = write_js_guest_contracts(guest, JsLayoutIndex(guest)).value();
    EXPECT_TRUE(contains(contracts, "    quillmar.writeF32(out_ptr, _qmF32(_v0.x, 'result of `set` at .x'));\n"
                                    "    quillmar.writeF64(out_ptr + 8, _qmNum(_v0.y, 'result of `set` at .y'));\n"));
}

}  // namespace quill
