/*
 * Checks the TypeScript lines that deno_write_value and deno_read_value emit to move values
 * between JS and a DataView over a call's argument or result block. Each test builds a small Ir,
 * wraps it in a JsLayoutIndex that resolves named records and enums, and compares the emitted text
 * exactly or by substring. The counter passed by reference numbers temporaries and locals, so
 * calls that share one counter never reuse a name. Refused types come back on the error side of
 * the result, and expect_unsupported checks them.
 */
#include <gtest/gtest.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "js_fixture.hpp"

namespace quill {
namespace {

using namespace js_test;

// Emits one write of `ty`, taken from the JS value `x`, into `argsDv` at `offset` with a fresh
// counter. The returned text is all that was appended. The default Ir declares no records or
// enums, so without an `ir` only primitive and special types resolve.
std::string write_one(const TypeRef& ty, std::uint64_t offset, const Ir& ir = Ir{}) {
    std::string out;
    std::uint32_t counter = 0;
    EXPECT_TRUE(deno_write_value(out, ty, "argsDv", offset, "x", JsLayoutIndex(ir), counter).has_value());
    return out;
}

// The label "result of `f`" is what every expected message and `_boolByte` call quotes. The throw
// pieces wrap each message in `throw new TypeError(` … `);` as the read tests expect.
const DenoNullView kNullView{"result of `f`", "throw new TypeError(", ");", ");"};

// Enums are written by their repr: `Wide` (U64) becomes a BigInt like u64, and `Half` (U16) is
// masked like u16. Ptr is also a 64-bit BigInt, and Void emits nothing. Unsigned widths of 8 and
// 16 bits are masked, u32 uses `>>> 0` and i32 `| 0`. One-byte writes carry no little-endian flag.
TEST(DenoMarshalling, ScalarWrites) {
    Ir ir;
    // The enums have no variants, because only their repr decides the write.
    ir.enums.push_back(enumeration("Wide", EnumRepr::U64));
    ir.enums.push_back(enumeration("Half", EnumRepr::U16));
    struct Case { TypeRef ty; const char* line; };
    const std::vector<Case> cases = {
        {prim(Primitive::U8), "        argsDv.setUint8(0, Number(x) & 0xFF);\n"},
        {prim(Primitive::U16), "        argsDv.setUint16(0, Number(x) & 0xFFFF, true);\n"},
        {prim(Primitive::U32), "        argsDv.setUint32(0, Number(x) >>> 0, true);\n"},
        {prim(Primitive::U64), "        argsDv.setBigUint64(0, BigInt(x), true);\n"},
        {prim(Primitive::I8), "        argsDv.setInt8(0, Number(x));\n"},
        {prim(Primitive::I16), "        argsDv.setInt16(0, Number(x), true);\n"},
        {prim(Primitive::I32), "        argsDv.setInt32(0, Number(x) | 0, true);\n"},
        {prim(Primitive::I64), "        argsDv.setBigInt64(0, BigInt(x), true);\n"},
        {prim(Primitive::F32), "        argsDv.setFloat32(0, Number(x), true);\n"},
        {prim(Primitive::F64), "        argsDv.setFloat64(0, Number(x), true);\n"},
        {prim(Primitive::Bool), "        argsDv.setUint8(0, x ? 1 : 0);\n"},
        {special(SpecialType::Ptr), "        argsDv.setBigUint64(0, BigInt(x), true);\n"},
        {special(SpecialType::Void), ""},
        {named("Wide"), "        argsDv.setBigUint64(0, BigInt(x), true);\n"},
        {named("Half"), "        argsDv.setUint16(0, Number(x) & 0xFFFF, true);\n"},
    };
    // Every case writes at offset 0 with a fresh counter, so the expected lines have no numbered
    // temporaries.
    for (const Case& c : cases) EXPECT_EQ(write_one(c.ty, 0, ir), c.line);
}

// The three calls share one counter, so each temporary takes the next number whatever its kind:
// _sv0, _bf1, _sv2. A string view fills 16 bytes (pointer, then length at +8). A buffer fills 24,
// with the length written again at +16, so the offsets 0, 16 and 40 sit back to back. An empty
// value still allocates 1 byte and skips the copy. A failed allocation frees everything already
// pushed to `_allocs`, then throws. A value is pushed only after its own allocation has succeeded.
TEST(DenoMarshalling, StringAndBufferWritesAllocateAndNumberTheirTemporaries) {
    Ir ir;
    std::string out;
    std::uint32_t counter = 0;
    ASSERT_TRUE(deno_write_value(out, special(SpecialType::StringView), "argsDv", 0, "s", JsLayoutIndex(ir), counter));
    ASSERT_TRUE(deno_write_value(out, special(SpecialType::Buffer), "argsDv", 16, "b", JsLayoutIndex(ir), counter));
    ASSERT_TRUE(deno_write_value(out, special(SpecialType::StringView), "argsDv", 40, "t", JsLayoutIndex(ir), counter));
    // Three, one per string or buffer written.
    EXPECT_EQ(counter, 3U);
    EXPECT_EQ(out,
              "        const _sv0Bytes = _encoder.encode(s);\n"
              "        const _sv0Alloc = _sv0Bytes.length > 0 ? _sv0Bytes.length : 1;\n"
              "        const _sv0Ptr = rt.alloc(_sv0Alloc, 1);\n"
              "        if (_sv0Ptr === null) { for (const [_p, _s] of _allocs) { rt.free(_p, _s, 1); } throw new Error('host_alloc failed'); }\n"
              "        if (_sv0Bytes.length > 0) { new Uint8Array(Deno.UnsafePointerView.getArrayBuffer(_sv0Ptr, _sv0Bytes.length)).set(_sv0Bytes); }\n"
              "        argsDv.setBigUint64(0, BigInt(Deno.UnsafePointer.value(_sv0Ptr)), true);\n"
              "        argsDv.setBigUint64(8, BigInt(_sv0Bytes.length), true);\n"
              "        _allocs.push([_sv0Ptr, _sv0Alloc]);\n"
              "        const _bf1Data = b;\n"
              "        const _bf1Alloc = _bf1Data.length > 0 ? _bf1Data.length : 1;\n"
              "        const _bf1Ptr = rt.alloc(_bf1Alloc, 1);\n"
              "        if (_bf1Ptr === null) { for (const [_p, _s] of _allocs) { rt.free(_p, _s, 1); } throw new Error('host_alloc failed'); }\n"
              "        if (_bf1Data.length > 0) { new Uint8Array(Deno.UnsafePointerView.getArrayBuffer(_bf1Ptr, _bf1Data.length)).set(_bf1Data); }\n"
              "        argsDv.setBigUint64(16, BigInt(Deno.UnsafePointer.value(_bf1Ptr)), true);\n"
              "        argsDv.setBigUint64(24, BigInt(_bf1Data.length), true);\n"
              "        argsDv.setBigUint64(32, BigInt(_bf1Data.length), true);\n"
              "        _allocs.push([_bf1Ptr, _bf1Alloc]);\n"
              "        const _sv2Bytes = _encoder.encode(t);\n"
              "        const _sv2Alloc = _sv2Bytes.length > 0 ? _sv2Bytes.length : 1;\n"
              "        const _sv2Ptr = rt.alloc(_sv2Alloc, 1);\n"
              "        if (_sv2Ptr === null) { for (const [_p, _s] of _allocs) { rt.free(_p, _s, 1); } throw new Error('host_alloc failed'); }\n"
              "        if (_sv2Bytes.length > 0) { new Uint8Array(Deno.UnsafePointerView.getArrayBuffer(_sv2Ptr, _sv2Bytes.length)).set(_sv2Bytes); }\n"
              "        argsDv.setBigUint64(40, BigInt(Deno.UnsafePointer.value(_sv2Ptr)), true);\n"
              "        argsDv.setBigUint64(48, BigInt(_sv2Bytes.length), true);\n"
              "        _allocs.push([_sv2Ptr, _sv2Alloc]);\n");
}

// The record starts at offset 8, and its fields are written under `x.a` and `x.b`. The void field
// emits nothing and takes no space. `a` (u8) lands at 8, and `b` (u64) is aligned up to 16, not
// placed at 9.
TEST(DenoMarshalling, RecordWritesWalkFieldsAndSkipVoid) {
    Ir ir;
    ir.types.push_back(record("Pair", {{"a", prim(Primitive::U8)}, {"v", special(SpecialType::Void)}, {"b", prim(Primitive::U64)}}));
    EXPECT_EQ(write_one(named("Pair"), 8, ir),
              "        argsDv.setUint8(8, Number(x.a) & 0xFF);\n"
              "        argsDv.setBigUint64(16, BigInt(x.b), true);\n");
}

// The record takes `_r0` before its fields take `_r1` and `_r2`, so the counter ends at 3. The
// field reads come first because the object literal that names `_r0` uses them. `y` is at 4, right
// after the 4-byte `x`.
TEST(DenoMarshalling, RecordReadNumbersEveryLocal) {
    Ir ir;
    ir.types.push_back(record("Point", {{"x", prim(Primitive::I32)}, {"y", prim(Primitive::I32)}}));
    std::string out;
    std::uint32_t counter = 0;
    auto local = deno_read_value(out, named("Point"), "outDv", 0, JsLayoutIndex(ir), counter, kNullView);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(*local, "_r0");
    EXPECT_EQ(counter, 3U);
    EXPECT_EQ(out,
              "        const _r1 = outDv.getInt32(0, true);\n"
              "        const _r2 = outDv.getInt32(4, true);\n"
              "        const _r0 = { x: _r1, y: _r2 };\n");
}

// Offset 4 passes straight into each getter. U64 and Ptr come back as BigInt. The U64 enum `Wide`
// is turned into a Number and cast to its type, and the U8 enum `Small` is read as one byte.
TEST(DenoMarshalling, ScalarReads) {
    Ir ir;
    ir.enums.push_back(enumeration("Wide", EnumRepr::U64));
    ir.enums.push_back(enumeration("Small", EnumRepr::U8));
    struct Case { TypeRef ty; const char* line; };
    const std::vector<Case> cases = {
        // A bool byte other than 0 and 1 goes to _boolByte, which refuses it.
        {prim(Primitive::Bool), "        const _r0 = _boolByte(outDv.getUint8(4), 'result of `f`');\n"},
        {prim(Primitive::U64), "        const _r0 = outDv.getBigUint64(4, true);\n"},
        {prim(Primitive::I8), "        const _r0 = outDv.getInt8(4);\n"},
        {prim(Primitive::F32), "        const _r0 = outDv.getFloat32(4, true);\n"},
        {special(SpecialType::Ptr), "        const _r0 = outDv.getBigUint64(4, true);\n"},
        {named("Wide"), "        const _r0 = Number(outDv.getBigUint64(4, true)) as types.Wide;\n"},
        {named("Small"), "        const _r0 = outDv.getUint8(4) as types.Small;\n"},
    };
    // A fresh text and counter for each case, so each one expects the local `_r0`.
    for (const Case& c : cases) {
        std::string out;
        std::uint32_t counter = 0;
        ASSERT_TRUE(deno_read_value(out, c.ty, "outDv", 4, JsLayoutIndex(ir), counter, kNullView).has_value());
        EXPECT_EQ(out, c.line);
    }
}

// A string or byte result stays its owner's (the plug-in's, or the call
// arena's): the read copies it and frees nothing. A null pointer beside a
// length that is not 0 throws the error it is given, naming the field.
TEST(DenoMarshalling, StringAndBufferReadsCopyAndNeverFree) {
    // The pointer is read at the offset and the length at offset+8, both as BigInt. A length above
    // 9007199254740991 (the largest integer a JS number holds exactly) throws before `Number()`
    // could round it. A zero pointer with zero length, or a zero length alone, keeps the default
    // `''` and decodes nothing. `.slice()` copies the bytes out of the foreign memory before
    // decoding.
    Ir ir;
    std::string text;
    std::uint32_t counter = 0;
    ASSERT_TRUE(deno_read_value(text, special(SpecialType::StringView), "outDv", 0, JsLayoutIndex(ir), counter, kNullView));
    EXPECT_EQ(text,
              "        let _r0 = '';\n"
              "        {\n"
              "            const _p = outDv.getBigUint64(0, true);\n"
              "            const _lb = outDv.getBigUint64(8, true);\n"
              "            if (_p === 0n && _lb !== 0n) { throw new TypeError('result of `f`: a null pointer with length ' + _lb); }\n"
              "            if (_lb > 9007199254740991n) { throw new TypeError('result of `f`: length ' + _lb + ' is more than "
              "9007199254740991 bytes'); }\n"
              "            const _l = Number(_lb);\n"
              "            if (_p !== 0n && _l > 0) {\n"
              "                const _ptr = Deno.UnsafePointer.create(_p);\n"
              "                if (_ptr !== null) {\n"
              "                    try {\n"
              "                        _r0 = _decoder.decode(new Uint8Array(Deno.UnsafePointerView.getArrayBuffer(_ptr, _l)).slice());\n"
              "                    } catch (_e) { throw new TypeError('result of `f`: cannot read ' + _l + ' bytes (' + String(_e) + ')'); }\n"
              "                }\n"
              "            }\n"
              "        }\n");
    std::string buffer;
    counter = 0;
    // At offset 8 the buffer's pointer is read at 8 and its length at 16. Its capacity word is not
    // read. The empty default is `new Uint8Array(0)`.
    ASSERT_TRUE(deno_read_value(buffer, special(SpecialType::Buffer), "outDv", 8, JsLayoutIndex(ir), counter, kNullView));
    EXPECT_EQ(buffer,
              "        let _r0 = new Uint8Array(0);\n"
              "        {\n"
              "            const _p = outDv.getBigUint64(8, true);\n"
              "            const _lb = outDv.getBigUint64(16, true);\n"
              "            if (_p === 0n && _lb !== 0n) { throw new TypeError('result of `f`: a null pointer with length ' + _lb); }\n"
              "            if (_lb > 9007199254740991n) { throw new TypeError('result of `f`: length ' + _lb + ' is more than "
              "9007199254740991 bytes'); }\n"
              "            const _l = Number(_lb);\n"
              "            if (_p !== 0n && _l > 0) {\n"
              "                const _ptr = Deno.UnsafePointer.create(_p);\n"
              "                if (_ptr !== null) {\n"
              "                    try {\n"
              "                        _r0 = new Uint8Array(Deno.UnsafePointerView.getArrayBuffer(_ptr, _l)).slice();\n"
              "                    } catch (_e) { throw new TypeError('result of `f`: cannot read ' + _l + ' bytes (' + String(_e) + ')'); }\n"
              "                }\n"
              "            }\n"
              "        }\n");
    // `Outer` names `Inner` before `Inner` is added, so lookup does not depend on declaration
    // order. Messages for a nested field add ` at ` and the dotted path, here `.in.s`.
    ir.types.push_back(record("Outer", {{"n", prim(Primitive::U8)}, {"in", named("Inner")}}));
    ir.types.push_back(record("Inner", {{"s", special(SpecialType::StringView)}}));
    std::string nested;
    counter = 0;
    ASSERT_TRUE(deno_read_value(nested, named("Outer"), "outDv", 0, JsLayoutIndex(ir), counter, kNullView));
    EXPECT_TRUE(contains(nested, "throw new TypeError('result of `f` at .in.s: a null pointer with length ' + _lb); }\n"));
    EXPECT_TRUE(contains(nested, "throw new TypeError('result of `f` at .in.s: length ' + _lb + ' is more than"));
    EXPECT_TRUE(contains(nested, "throw new TypeError('result of `f` at .in.s: cannot read ' + _l"));
}

// Reads refuse void itself, and also a record that holds a void field, naming `void` rather than
// `Holey`. Writes, by contrast, skip such a field (see RecordWritesWalkFieldsAndSkipVoid). An
// unknown name is refused by both reads and writes, and the error names it.
TEST(DenoMarshalling, VoidAndUnknownNamesFailReads) {
    Ir ir;
    ir.types.push_back(record("Holey", {{"a", prim(Primitive::U8)}, {"v", special(SpecialType::Void)}}));
    std::string out;
    std::uint32_t counter = 0;
    // One text and counter are shared by these failing calls, and their contents are never
    // checked.
    expect_unsupported(deno_read_value(out, special(SpecialType::Void), "d", 0, JsLayoutIndex(ir), counter, kNullView).error(), "void");
    expect_unsupported(deno_read_value(out, named("Holey"), "d", 0, JsLayoutIndex(ir), counter, kNullView).error(), "void");
    expect_unsupported(deno_read_value(out, named("Ghost"), "d", 0, JsLayoutIndex(ir), counter, kNullView).error(), "Ghost");
    expect_unsupported(deno_write_value(out, named("Ghost"), "d", 0, "v", JsLayoutIndex(ir), counter).error(), "Ghost");
}

}  // namespace
}  // namespace quill
