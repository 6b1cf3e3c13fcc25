/*
 * Checks the text the QuickJS generator emits to move values between JavaScript and the byte
 * layout of guest memory. One small IR, built by marshalling_model, feeds a JsLayoutIndex that
 * every call queries for enum reprs and record fields. Reads yield a single expression from a base
 * name and a byte offset. Writes append indented statements to a string. quickjs_marshal_field
 * also threads a counter that numbers the locals for copied-in strings, and layout pairs, return
 * types and method signatures are checked against the same index.
 */
#include <gtest/gtest.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "js_fixture.hpp"

namespace quill {
namespace {

using namespace js_test;

// Two enums of different width and three records: AB needs padding before its u32, Empty has no
// fields, and Named mixes a string view, a u16 and a buffer, so its later offsets depend on
// alignment.
Ir marshalling_model() {
    Ir ir;
    ir.enums.push_back(enumeration("Wide", EnumRepr::U64));
    ir.enums.push_back(enumeration("Half", EnumRepr::U16));
    ir.types.push_back(record("AB", {{"a", prim(Primitive::U8)}, {"b", prim(Primitive::U32)}}));
    ir.types.push_back(record("Empty", {}));
    ir.types.push_back(record("Named", {{"n", special(SpecialType::StringView)}, {"id", prim(Primitive::U16)},
                                        {"bytes", special(SpecialType::Buffer)}}));
    return ir;
}

TEST(QuickJsMarshalling, ReadExpressions) {
    const Ir ir = marshalling_model();
    const JsLayoutIndex index(ir);
    struct Case { TypeRef ty; std::uint64_t offset; const char* expr; };
    // Multi-byte integers are read little-endian from single bytes. I8 and I16 are sign-extended
    // by shifting into the top of a 32-bit value and back. 64-bit values stay as lo/hi halves,
    // except the u64 enum, which folds into one number as lo + hi * 2^32. The buffer read skips
    // the word at +12 and joins cap from +16 and +20. In AB at offset 8, b is read at 12 because
    // it aligns to 4.
    const std::vector<Case> cases = {
        {prim(Primitive::U16), 6, "(quillmar.readByte(args_ptr + 6) | (quillmar.readByte(args_ptr + 7) << 8))"},
        {prim(Primitive::U16), 0, "(quillmar.readByte(args_ptr) | (quillmar.readByte(args_ptr + 1) << 8))"},
        {prim(Primitive::I8), 0, "((quillmar.readByte(args_ptr) << 24) >> 24)"},
        {prim(Primitive::I16), 2, "(((quillmar.readByte(args_ptr + 2) | (quillmar.readByte(args_ptr + 3) << 8)) << 16) >> 16)"},
        {prim(Primitive::I64), 8, "{ lo: quillmar.readU32(args_ptr + 8), hi: quillmar.readU32(args_ptr + 12) }"},
        {prim(Primitive::Bool), 1, "(quillmar.readByte(args_ptr + 1) !== 0)"},
        {special(SpecialType::Ptr), 0, "{ lo: quillmar.readU32(args_ptr), hi: quillmar.readU32(args_ptr + 4) }"},
        {special(SpecialType::Buffer), 0,
         "{ ptr_lo: quillmar.readU32(args_ptr), ptr_hi: quillmar.readU32(args_ptr + 4), len: quillmar.readU32(args_ptr + 8), "
         "cap: quillmar.readU32(args_ptr + 16) + quillmar.readU32(args_ptr + 20) * 4294967296 }"},
        {named("Wide"), 0, "(quillmar.readU32(args_ptr) + quillmar.readU32(args_ptr + 4) * 4294967296)"},
        {named("Half"), 4, "((quillmar.readByte(args_ptr + 4) | (quillmar.readByte(args_ptr + 5) << 8)) as any)"},
        {named("AB"), 8, "{ a: quillmar.readByte(args_ptr + 8), b: quillmar.readU32(args_ptr + 12) }"},
        {named("Empty"), 0, "{  }"},
    };
    // An offset of 0 yields the bare base name, as in the second case. Void, and a name absent
    // from the index, fail with an error that expect_unsupported checks against that name.
    for (const Case& c : cases) EXPECT_EQ(quickjs_read_expr(c.ty, "args_ptr", c.offset, index).value(), c.expr);
    expect_unsupported(quickjs_read_expr(special(SpecialType::Void), "args_ptr", 0, index).error(), "void");
    expect_unsupported(quickjs_read_expr(named("Ghost"), "args_ptr", 0, index).error(), "Ghost");
}

TEST(QuickJsMarshalling, WriteStatements) {
    const Ir ir = marshalling_model();
    const JsLayoutIndex index(ir);
    // Each write starts from an empty string and must succeed, so an empty result below means
    // nothing was emitted rather than a failure.
    const auto write = [&](const TypeRef& ty, std::uint64_t offset) {
        std::string out;
        EXPECT_TRUE(quickjs_write_stmts(out, "    ", ty, "out_ptr", offset, "result", index).has_value());
        return out;
    };
    EXPECT_EQ(write(prim(Primitive::I64), 0),
              "    quillmar.writeU32(out_ptr, result.lo);\n"
              "    quillmar.writeU32(out_ptr + 4, result.hi);\n");
    // A u64 enum is split back into halves: >>> 0 keeps the low 32 bits as an unsigned value, and
    // dividing by 2^32 and flooring gives the high word.
    EXPECT_EQ(write(named("Wide"), 0),
              "    quillmar.writeU32(out_ptr, Number(result) >>> 0);\n"
              "    quillmar.writeU32(out_ptr + 4, Math.floor(Number(result) / 4294967296));\n");
    // Both high words, at +12 and +20, are written as 0, so len and cap are stored from their
    // 32-bit values only.
    EXPECT_EQ(write(special(SpecialType::Buffer), 0),
              "    quillmar.writeU32(out_ptr, result.ptr_lo);\n"
              "    quillmar.writeU32(out_ptr + 4, result.ptr_hi);\n"
              "    quillmar.writeU32(out_ptr + 8, result.len);\n"
              "    quillmar.writeU32(out_ptr + 12, 0);\n"
              "    quillmar.writeU32(out_ptr + 16, result.cap);\n"
              "    quillmar.writeU32(out_ptr + 20, 0);\n");
    // Half at offset 2 fills bytes 2 and 3, low byte first, each masked to 8 bits.
    EXPECT_EQ(write(named("Half"), 2),
              "    quillmar.writeByte(out_ptr + 2, Number(result) & 0xFF);\n"
              "    quillmar.writeByte(out_ptr + 3, (Number(result) >> 8) & 0xFF);\n");
    EXPECT_EQ(write(named("AB"), 0),
              "    quillmar.writeByte(out_ptr, result.a & 0xFF);\n"
              "    quillmar.writeU32(out_ptr + 4, result.b);\n");
    // A bool is stored as one byte, 1 or 0.
    EXPECT_EQ(write(prim(Primitive::Bool), 0), "    quillmar.writeByte(out_ptr, result ? 1 : 0);\n");
    EXPECT_EQ(write(special(SpecialType::Void), 0), "");
    std::string out;
    expect_unsupported(quickjs_write_stmts(out, "", named("Ghost"), "p", 0, "v", index).error(), "Ghost");
}

TEST(QuickJsMarshalling, RecordArgumentsWriteTheirDeclaredViews) {
    // The types module declares string and buffer fields as pointer views, so
    // a record argument stores the views it holds; only bare string and
    // buffer values are copied in (and draw from the counter).
    const Ir ir = marshalling_model();
    const JsLayoutIndex index(ir);
    std::string out;
    std::uint32_t counter = 0;
    // Named at offset 0 puts n in bytes 0 to 15 and id in 16 and 17, then pads to 24 because the
    // buffer aligns to 8. The statements write through argsPtr with an eight-space indent and read
    // the field values from rec. The counter stays at 0 because no value is copied in.
    ASSERT_TRUE(quickjs_marshal_field(out, named("Named"), 0, "rec", index, counter));
    EXPECT_EQ(counter, 0U);
    EXPECT_EQ(out,
              "        quillmar.writeU32(argsPtr, rec.n.ptr_lo);\n"
              "        quillmar.writeU32(argsPtr + 4, rec.n.ptr_hi);\n"
              "        quillmar.writeU32(argsPtr + 8, rec.n.len);\n"
              "        quillmar.writeU32(argsPtr + 12, 0);\n"
              "        quillmar.writeByte(argsPtr + 16, rec.id & 0xFF);\n"
              "        quillmar.writeByte(argsPtr + 17, (rec.id >> 8) & 0xFF);\n"
              "        quillmar.writeU32(argsPtr + 24, rec.bytes.ptr_lo);\n"
              "        quillmar.writeU32(argsPtr + 28, rec.bytes.ptr_hi);\n"
              "        quillmar.writeU32(argsPtr + 32, rec.bytes.len);\n"
              "        quillmar.writeU32(argsPtr + 36, 0);\n"
              "        quillmar.writeU32(argsPtr + 40, rec.bytes.cap);\n"
              "        quillmar.writeU32(argsPtr + 44, 0);\n");
    out.clear();
    // A bare string view is copied in: its local takes the counter's value 0, as in _sv0Bytes, and
    // the counter then stands at 1.
    ASSERT_TRUE(quickjs_marshal_field(out, special(SpecialType::StringView), 8, "s", index, counter));
    EXPECT_EQ(counter, 1U);
    EXPECT_TRUE(out.starts_with("        const _sv0Bytes = _qmEncodeUtf8(s);\n"));
}

TEST(QuickJsMarshalling, LayoutReturnTypesAndImplementationMembers) {
    const Ir ir = marshalling_model();
    const JsLayoutIndex index(ir);
    // Layouts are {size, align}: a string view is 16 bytes aligned to 8, void is empty with
    // alignment 1, and AB is 8 bytes aligned to 4.
    EXPECT_EQ(js_type_layout(special(SpecialType::StringView), index).value(), (std::pair<std::uint64_t, std::uint64_t>{16, 8}));
    EXPECT_EQ(js_type_layout(special(SpecialType::Void), index).value(), (std::pair<std::uint64_t, std::uint64_t>{0, 1}));
    EXPECT_EQ(js_type_layout(named("AB"), index).value(), (std::pair<std::uint64_t, std::uint64_t>{8, 4}));
    expect_unsupported(js_type_layout(named("Ghost"), index).error(), "Ghost");

    // A bool comes back as number, and a string view comes back as its pointer-and-length view.
    EXPECT_EQ(quickjs_return_type(prim(Primitive::Bool)), "number");
    EXPECT_EQ(quickjs_return_type(special(SpecialType::Ptr)), "{ lo: number; hi: number }");
    EXPECT_EQ(quickjs_return_type(special(SpecialType::StringView)), "{ ptr_lo: number; ptr_hi: number; len: number }");
    EXPECT_EQ(quickjs_return_type(named("AB")), "AB");

    // Implementation members are named fn plus the index passed. Parameters use the view shapes
    // and boolean. No return type gives void, a string view return is string, and a u64 return is
    // a lo/hi pair.
    EXPECT_EQ(js_impl_method_type_step(0, fn("f", {})), "fn0: () => void");
    EXPECT_EQ(js_impl_method_type_step(2, fn("g", {{"s", special(SpecialType::StringView)}, {"b", prim(Primitive::Bool)}},
                                             special(SpecialType::StringView))),
              "fn2: (s: { ptr_lo: number; ptr_hi: number; len: number }, b: boolean) => string");
    EXPECT_EQ(js_impl_method_type_step(1, fn("h", {}, prim(Primitive::U64))), "fn1: () => { lo: number; hi: number }");
    // A zero offset yields the bare base name rather than an added + 0.
    EXPECT_EQ(js_addr_expr("argsPtr", 0), "argsPtr");
    EXPECT_EQ(js_addr_expr("argsPtr", 4), "argsPtr + 4");
}

TEST(QuickJsMarshalling, EncoderHelperText) {
    std::string out;
    write_utf8_encoder_helper(out);
    // The module declares TextEncoder itself: a guest type-checks without the DOM library.
    EXPECT_TRUE(out.starts_with("// QuickJS has no TextEncoder: possibly absent, and declared here so that the\n"
                                "// module needs no DOM library.\n"
                                "declare const TextEncoder: undefined | (new () => { encode(input: string): Uint8Array });\n\n"
                                "// UTF-8 encoder usable in QuickJS (where TextEncoder is absent).\n"
                                "function _qmEncodeUtf8(str: string): Uint8Array {\n"
                                "    if (typeof TextEncoder !== 'undefined') { return new TextEncoder().encode(str); }\n"));
    // The fallback joins a UTF-16 surrogate pair into one code point before encoding it.
    EXPECT_TRUE(contains(out, "0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00)"));
    EXPECT_TRUE(out.ends_with("    return new Uint8Array(out);\n}\n\n"));
}

}  // namespace
}  // namespace quill
