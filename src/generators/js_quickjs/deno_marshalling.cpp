// DataView statements that move one value between a TypeScript value and C
// layout memory on the Deno host. Strings and byte buffers are copied into
// memory from the runtime on the way in and out of native memory on the way
// back.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// The DataView accessor suffix of an integer of the given width.
std::string_view unsigned_accessor(std::uint64_t width) {
    // Widths 1, 2 and 4 map to their own accessors; 8 and any other width fall to BigUint64. The
    // enum reader below handles width 8 before it reaches this function.
    switch (width) {
        case 1: return "Uint8";
        case 2: return "Uint16";
        case 4: return "Uint32";
        default: return "BigUint64";
    }
}

// Emits a little-endian store that wraps the value to the width. For width 1, 300 becomes 300 &
// 0xFF = 44. For width 4, >>> 0 turns -1 into 4294967295. Any width other than 1, 2 or 4 is stored
// as a 64-bit BigInt, so the value must be one that BigInt() accepts.
void write_unsigned(std::string& out, std::uint64_t width, std::string_view dv, std::uint64_t offset,
                    std::string_view value) {
    switch (width) {
        case 1: out += fmt::format("        {}.setUint8({}, Number({}) & 0xFF);\n", dv, offset, value); break;
        case 2: out += fmt::format("        {}.setUint16({}, Number({}) & 0xFFFF, true);\n", dv, offset, value); break;
        case 4: out += fmt::format("        {}.setUint32({}, Number({}) >>> 0, true);\n", dv, offset, value); break;
        default: out += fmt::format("        {}.setBigUint64({}, BigInt({}), true);\n", dv, offset, value); break;
    }
}

// A refused allocation fails the call, and what the call allocated before it
// goes back first: nobody else would free it, unless the code around frees
// `_allocs` on every way out (`caller_frees`).
void write_alloc_failure(std::string& out, std::string_view stem, std::uint32_t n, bool caller_frees) {
    // With caller_frees, the generated caller's finally block frees _allocs on every way out.
    // Freeing here as well would hand the same blocks back twice.
    if (caller_frees) {
        out += fmt::format("        if ({}{}Ptr === null) {{ throw new Error('host_alloc failed'); }}\n", stem, n);
        return;
    }
    // Otherwise the earlier allocations of the same body are freed before the throw. The failed
    // pointer is not in _allocs yet, because write_string and write_buffer push it only after this
    // check.
    out += fmt::format(
        "        if ({}{}Ptr === null) {{ for (const [_p, _s] of _allocs) {{ rt.free(_p, _s, 1); }} "
        "throw new Error('host_alloc failed'); }}\n",
        stem, n);
}

// Copies the UTF-8 bytes of `value` into a fresh runtime block and stores a 16-byte view at
// `offset`: the address at offset and the byte count at offset + 8. `n` suffixes every local
// (_svN...), so several strings in one body do not clash.
void write_string(std::string& out, std::string_view dv, std::uint64_t offset, std::string_view value,
                  std::uint32_t n, bool caller_frees) {
    out += fmt::format("        const _sv{}Bytes = _encoder.encode({});\n", n, value);
    // The allocation is at least one byte. The empty string encodes to 0 bytes, allocates 1 and
    // copies nothing. It is then stored as a non-null pointer with length 0.
    out += fmt::format("        const _sv{0}Alloc = _sv{0}Bytes.length > 0 ? _sv{0}Bytes.length : 1;\n", n);
    out += fmt::format("        const _sv{0}Ptr = rt.alloc(_sv{0}Alloc, 1);\n", n);
    write_alloc_failure(out, "_sv", n, caller_frees);
    out += fmt::format(
        "        if (_sv{0}Bytes.length > 0) {{ new Uint8Array(Deno.UnsafePointerView.getArrayBuffer(_sv{0}Ptr, "
        "_sv{0}Bytes.length)).set(_sv{0}Bytes); }}\n",
        n);
    out += fmt::format("        {}.setBigUint64({}, BigInt(Deno.UnsafePointer.value(_sv{}Ptr)), true);\n", dv, offset, n);
    // The stored length is the encoded byte count, not the JS string length: "é" is one character
    // but 2 bytes.
    out += fmt::format("        {}.setBigUint64({}, BigInt(_sv{}Bytes.length), true);\n", dv, offset + 8, n);
    // The block is recorded with its allocation size (1 for an empty string), so the later
    // free(ptr, size, 1) matches what alloc was given. It is pushed after the null test, so a
    // refused pointer is never freed.
    out += fmt::format("        _allocs.push([_sv{0}Ptr, _sv{0}Alloc]);\n", n);
}

// Works like write_string, but the value's own .length is taken as its byte count and no encoding
// happens. The view is 24 bytes: the address at offset, then the length at offset + 8 and again at
// offset + 16.
void write_buffer(std::string& out, std::string_view dv, std::uint64_t offset, std::string_view value,
                  std::uint32_t n, bool caller_frees) {
    out += fmt::format("        const _bf{}Data = {};\n", n, value);
    out += fmt::format("        const _bf{0}Alloc = _bf{0}Data.length > 0 ? _bf{0}Data.length : 1;\n", n);
    out += fmt::format("        const _bf{0}Ptr = rt.alloc(_bf{0}Alloc, 1);\n", n);
    write_alloc_failure(out, "_bf", n, caller_frees);
    out += fmt::format(
        "        if (_bf{0}Data.length > 0) {{ new Uint8Array(Deno.UnsafePointerView.getArrayBuffer(_bf{0}Ptr, "
        "_bf{0}Data.length)).set(_bf{0}Data); }}\n",
        n);
    out += fmt::format("        {}.setBigUint64({}, BigInt(Deno.UnsafePointer.value(_bf{}Ptr)), true);\n", dv, offset, n);
    out += fmt::format("        {}.setBigUint64({}, BigInt(_bf{}Data.length), true);\n", dv, offset + 8, n);
    out += fmt::format("        {}.setBigUint64({}, BigInt(_bf{}Data.length), true);\n", dv, offset + 16, n);
    out += fmt::format("        _allocs.push([_bf{0}Ptr, _bf{0}Alloc]);\n", n);
}

// What a failed view read names: the position and the fields down to it.
std::string view_where(const DenoNullView& null_view, const std::string& suffix) {
    // For a `what` of "result of `get`" and a suffix of ".inner.name", the text reads "result of
    // `get` at .inner.name". An empty suffix leaves `what` as it is.
    return null_view.what + (suffix.empty() ? "" : " at " + suffix);
}

// The opening lines of a StringView or Buffer read, up to the null test of
// the pointer.
void read_view_head(std::string& out, std::string_view dv, std::uint64_t offset, const DenoNullView& null_view,
                    const std::string& suffix) {
    const std::string where = view_where(null_view, suffix);
    // The braces give each read its own scope, so _p, _lb and _l can repeat across the fields of
    // one body. This opens three braces, so read_view_copy and then read_view_tail must follow to
    // close them.
    out += "        {\n";
    out += fmt::format("            const _p = {}.getBigUint64({}, true);\n", dv, offset);
    out += fmt::format("            const _lb = {}.getBigUint64({}, true);\n", dv, offset + 8);
    // A length beside a null pointer names bytes that are not there. A
    // length past 2^53 - 1 has no exact number, and no ArrayBuffer over
    // native memory may be longer (V8 ends the process instead).
    out += fmt::format("            if (_p === 0n && _lb !== 0n) {{ {}'{}: a null pointer with length ' + _lb{} }}\n",
                       null_view.throw_open, where, null_view.throw_close);
    // Both tests run on the bigint before Number(), so the conversion on the next line is exact.
    out += fmt::format("            if (_lb > 9007199254740991n) {{ {}'{}: length ' + _lb + ' is more than 9007199254740991 bytes'{} }}\n",
                       null_view.throw_open, where, null_view.throw_close);
    out += "            const _l = Number(_lb);\n";
    // A zero length, with or without a pointer, skips the copy. The local then keeps the default
    // its caller declared ('' or an empty Uint8Array).
    out += "            if (_p !== 0n && _l > 0) {\n";
    out += "                const _ptr = Deno.UnsafePointer.create(_p);\n";
    // If create gives null, the copy is skipped as well and the default stays.
    out += "                if (_ptr !== null) {\n";
}

// The copy of the bytes, which fails as the position fails where they do
// not fit a string or an ArrayBuffer (or the memory for the copy runs out).
void read_view_copy(std::string& out, const std::string& copy, const DenoNullView& null_view, const std::string& suffix) {
    out += "                    try {\n";
    out += fmt::format("                        {}\n", copy);
    // The message sits between throw_open and throw_close. With kResultFailure this becomes a
    // ContractError carrying AbiErrorCode.InvalidPointer; with kArgumentFailure it becomes a
    // TypeError.
    out += fmt::format("                    }} catch (_e) {{ {}'{}: cannot read ' + _l + ' bytes (' + String(_e) + ')'{} }}\n",
                       null_view.throw_open, view_where(null_view, suffix), null_view.throw_close);
}

void read_view_tail(std::string& out) {
    out += "                }\n";
    out += "            }\n";
    out += "        }\n";
}

}  // namespace

std::string deno_bool_helper(std::string_view text, const DenoNullView& failure) {
    // Returns nothing when `text` never calls _boolByte, so no unused helper is emitted. The
    // message closes with generic_close rather than throw_close, which gives AbiErrorCode.Generic
    // for results. A byte of 2 throws "<what>: 2 is not a bool (0 or 1)".
    if (text.find("_boolByte(") == std::string_view::npos) return "";
    return fmt::format(
        "// A bool crosses as one byte, 0 or 1: any other byte the other side hands\n"
        "// over is no bool, and fails the call rather than pass as true.\n"
        "function _boolByte(b: number, what: string): boolean {{\n"
        "    if (b > 1) {{ {}what + ': ' + b + ' is not a bool (0 or 1)'{} }}\n"
        "    return b === 1;\n"
        "}}\n\n",
        failure.throw_open, failure.generic_close);
}

JsStatus deno_write_value(std::string& out, const TypeRef& ty, std::string_view dv, std::uint64_t offset,
                          std::string_view value, const JsLayoutIndex& index, std::uint32_t& counter, bool caller_frees) {
    // Strings and buffers take the next `counter` value, and the counter is shared through the
    // recursion. A record holding two strings therefore emits _sv0 and _sv1.
    if (ty.is_primitive()) {
        switch (ty.primitive()) {
            case Primitive::U8: write_unsigned(out, 1, dv, offset, value); break;
            case Primitive::U16: write_unsigned(out, 2, dv, offset, value); break;
            case Primitive::U32: write_unsigned(out, 4, dv, offset, value); break;
            case Primitive::U64: write_unsigned(out, 8, dv, offset, value); break;
            case Primitive::I8: out += fmt::format("        {}.setInt8({}, Number({}));\n", dv, offset, value); break;
            case Primitive::I16: out += fmt::format("        {}.setInt16({}, Number({}), true);\n", dv, offset, value); break;
            // | 0 wraps the value to 32 bits. The Int8 and Int16 setters wrap on their own.
            case Primitive::I32: out += fmt::format("        {}.setInt32({}, Number({}) | 0, true);\n", dv, offset, value); break;
            case Primitive::I64: out += fmt::format("        {}.setBigInt64({}, BigInt({}), true);\n", dv, offset, value); break;
            case Primitive::F32: out += fmt::format("        {}.setFloat32({}, Number({}), true);\n", dv, offset, value); break;
            case Primitive::F64: out += fmt::format("        {}.setFloat64({}, Number({}), true);\n", dv, offset, value); break;
            // Any truthy value stores 1; anything else stores 0.
            case Primitive::Bool: out += fmt::format("        {}.setUint8({}, {} ? 1 : 0);\n", dv, offset, value); break;
        }
        return {};
    }
    if (ty.is_special()) {
        switch (ty.special()) {
            case SpecialType::StringView: write_string(out, dv, offset, value, counter++, caller_frees); break;
            case SpecialType::Buffer: write_buffer(out, dv, offset, value, counter++, caller_frees); break;
            // A pointer crosses as an 8-byte unsigned integer through BigInt().
            case SpecialType::Ptr: write_unsigned(out, 8, dv, offset, value); break;
            // Void takes no room, so nothing is written.
            case SpecialType::Void: break;
        }
        return {};
    }
    if (const IrEnum* e = index.find_enum(ty)) {
        // An enum is stored as an unsigned integer of its repr width.
        write_unsigned(out, repr_size(e->repr), dv, offset, value);
        return {};
    }
    const IrTypeDef* def = index.find_type_def(ty);
    // A type name that is neither an enum nor a record fails the whole generation.
    if (def == nullptr) return std::unexpected(js_unsupported(ty.name()));
    // Fields are laid out in order, each rounded up to its alignment. For {a: u8, b: u32} at
    // offset 0, a goes at 0 and b at 4, and the value paths become value.a and value.b.
    std::uint64_t running = offset;
    for (const IrField& field : def->fields) {
        auto align = js_type_align(field.ty, index);
        if (!align) return std::unexpected(align.error());
        running = js_round_up(running, *align);
        auto written = deno_write_value(out, field.ty, dv, running, fmt::format("{}.{}", value, field.name), index, counter,
                                        caller_frees);
        if (!written) return written;
        auto size = js_type_size(field.ty, index);
        if (!size) return std::unexpected(size.error());
        running += *size;
    }
    return {};
}

JsText deno_read_value(std::string& out, const TypeRef& ty, std::string_view dv, std::uint64_t offset,
                       const JsLayoutIndex& index, std::uint32_t& counter, const DenoNullView& null_view,
                       const std::string& suffix) {
    // The local number is taken before any field is read. A record of two u32 fields read with
    // counter 0 becomes _r0, its fields become _r1 and _r2, and the final line is const _r0 = { a:
    // _r1, b: _r2 }.
    const std::string local = fmt::format("_r{}", counter++);
    auto simple = [&](std::string expr) -> JsText {
        out += fmt::format("        const {} = {};\n", local, expr);
        return local;
    };
    if (ty.is_primitive()) {
        switch (ty.primitive()) {
            case Primitive::U8: return simple(fmt::format("{}.getUint8({})", dv, offset));
            case Primitive::U16: return simple(fmt::format("{}.getUint16({}, true)", dv, offset));
            case Primitive::U32: return simple(fmt::format("{}.getUint32({}, true)", dv, offset));
            case Primitive::U64: return simple(fmt::format("{}.getBigUint64({}, true)", dv, offset));
            case Primitive::I8: return simple(fmt::format("{}.getInt8({})", dv, offset));
            case Primitive::I16: return simple(fmt::format("{}.getInt16({}, true)", dv, offset));
            case Primitive::I32: return simple(fmt::format("{}.getInt32({}, true)", dv, offset));
            case Primitive::I64: return simple(fmt::format("{}.getBigInt64({}, true)", dv, offset));
            case Primitive::F32: return simple(fmt::format("{}.getFloat32({}, true)", dv, offset));
            case Primitive::F64: return simple(fmt::format("{}.getFloat64({}, true)", dv, offset));
            // One byte, 0 or 1: any other byte is no bool and fails the call.
            case Primitive::Bool:
                // The position text goes into the call, so a bad byte names where it was read.
                return simple(fmt::format("_boolByte({}.getUint8({}), '{}')", dv, offset, view_where(null_view, suffix)));
        }
    }
    if (ty.is_special()) {
        switch (ty.special()) {
            case SpecialType::Ptr:
                out += fmt::format("        const {} = {}.getBigUint64({}, true);\n", local, dv, offset);
                return local;
            case SpecialType::Void:
                // A void value has nothing to read and fails the generation.
                return std::unexpected(js_unsupported("void"));
            case SpecialType::StringView:
                // The local is declared with let, not const, because the block opened by
                // read_view_head assigns it after the copy.
                out += fmt::format("        let {} = '';\n", local);
                read_view_head(out, dv, offset, null_view, suffix);
                read_view_copy(out,
                               fmt::format("{} = _decoder.decode(new Uint8Array(Deno.UnsafePointerView.getArrayBuffer(_ptr, "
                                           "_l)).slice());",
                                           local),
                               null_view, suffix);
                read_view_tail(out);
                return local;
            case SpecialType::Buffer:
                out += fmt::format("        let {} = new Uint8Array(0);\n", local);
                read_view_head(out, dv, offset, null_view, suffix);
                read_view_copy(out,
                               fmt::format("{} = new Uint8Array(Deno.UnsafePointerView.getArrayBuffer(_ptr, _l)).slice();", local),
                               null_view, suffix);
                read_view_tail(out);
                return local;
        }
    }
    if (const IrEnum* e = index.find_enum(ty)) {
        // The value as the enum's type of the Deno types module; an
        // undeclared value passes unchecked, as in every dynamic language.
        const std::uint64_t width = repr_size(e->repr);
        const std::string as = fmt::format(" as types.{}", ts_type_ident(e->name));
        // An enum that js_enum_is_bigint marks stays a bigint. Other 8-byte enums go through
        // Number(), and width 1 takes no endianness argument.
        if (js_enum_is_bigint(*e)) return simple(fmt::format("{}.getBigUint64({}, true){}", dv, offset, as));
        if (width == 8) return simple(fmt::format("Number({}.getBigUint64({}, true)){}", dv, offset, as));
        return simple(fmt::format("{}.get{}({}{}){}", dv, unsigned_accessor(width), offset, width == 1 ? "" : ", true", as));
    }
    const IrTypeDef* def = index.find_type_def(ty);
    if (def == nullptr) return std::unexpected(js_unsupported(ty.name()));
    std::vector<std::string> kept;
    std::uint64_t running = offset;
    for (const IrField& field : def->fields) {
        auto align = js_type_align(field.ty, index);
        if (!align) return std::unexpected(align.error());
        running = js_round_up(running, *align);
        // Each field extends the suffix, so an error in a nested field names its path, such as
        // ".inner.name".
        auto field_local = deno_read_value(out, field.ty, dv, running, index, counter, null_view, suffix + "." + field.name);
        if (!field_local) return field_local;
        kept.push_back(fmt::format("{}: {}", js_object_key(field.name), *field_local));
        auto size = js_type_size(field.ty, index);
        if (!size) return std::unexpected(size.error());
        running += *size;
    }
    out += fmt::format("        const {} = {{ {} }};\n", local, js_join(kept, ", "));
    return local;
}

}  // namespace quill
