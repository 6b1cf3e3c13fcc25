// C layout (64-bit little-endian) of every kind of type and the three
// TypeScript views of a value: the bridge's, the implementer's and the Deno
// host's.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "generators/js_quickjs/js_generator.hpp"
#include "ir/enum_value.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// Recorded as the language of every UnsupportedType error that js_unsupported builds.
constexpr std::string_view kLanguage = "js-quickjs";

// Names of the records whose layout is being computed. A record that is
// entered again while in progress contains itself and has no finite size,
// so it is reported instead of recursing forever.
using InProgress = std::vector<std::string_view>;

bool in_progress(const InProgress& stack, std::string_view name) {
    return std::find(stack.begin(), stack.end(), name) != stack.end();
}

}  // namespace

namespace {

// Number of scalar slots a record occupies once every nested record is laid
// out inline, saturating at kMaxInlineFields + 1. A record met again while in
// progress counts as one slot: the generator reports it on its own.
std::uint64_t inline_fields(const IrTypeDef& def, const JsLayoutIndex& index,
                            std::unordered_map<std::string_view, std::uint64_t>& memo, InProgress& stack) {
    // The memo is shared across calls, so each record is expanded once. Its stored count may
    // already be saturated.
    if (auto it = memo.find(def.name); it != memo.end()) return it->second;
    // A record met again while still on the stack counts as a single slot, so the recursion stops.
    if (in_progress(stack, def.name)) return 1;
    stack.push_back(def.name);
    std::uint64_t total = 0;
    for (const IrField& field : def.fields) {
        // A field whose type is an enum, a primitive, a special type or an unknown name takes one
        // slot. Only a record recurses.
        const IrTypeDef* inner = index.find_enum(field.ty) ? nullptr : index.find_type_def(field.ty);
        total += inner != nullptr ? inline_fields(*inner, index, memo, stack) : 1;
        // Stops adding once the limit is passed and stores kMaxInlineFields + 1. This keeps the
        // sum from growing with very wide nested records.
        if (total > kMaxInlineFields) {
            total = kMaxInlineFields + 1;
            break;
        }
    }
    stack.pop_back();
    memo.emplace(def.name, total);
    return total;
}

}  // namespace

// Checks every parameter type and result type of each listed function. The memo is shared, so a
// record used by many functions is counted once. The first type that expands past kMaxInlineFields
// yields an UnsupportedType error naming that type. Types that are not records always fit.
GenerateResult js_check_inline_expansion(const std::vector<const std::vector<IrFunction>*>& laid_out,
                                         const JsLayoutIndex& index) {
    std::unordered_map<std::string_view, std::uint64_t> memo;
    InProgress stack;
    auto fits = [&](const TypeRef& ty) {
        const IrTypeDef* def = index.find_enum(ty) ? nullptr : index.find_type_def(ty);
        return def == nullptr || inline_fields(*def, index, memo, stack) <= kMaxInlineFields;
    };
    for (const auto* functions : laid_out) {
        for (const IrFunction& f : *functions) {
            for (const IrParam& p : f.params) {
                if (!fits(p.ty)) return std::unexpected(js_unsupported(p.ty.name()));
            }
            if (f.ret && !fits(*f.ret)) return std::unexpected(js_unsupported(f.ret->name()));
        }
    }
    return {};
}

CodegenError js_unsupported(std::string_view type_name) {
    return err::UnsupportedType{std::string(type_name), std::string(kLanguage)};
}

// Byte size of an enum's representation. It also serves as the enum's alignment in layout_of. The
// value after the switch covers repr values outside the enumerators.
std::uint64_t repr_size(EnumRepr repr) {
    switch (repr) {
        case EnumRepr::U8: return 1;
        case EnumRepr::U16: return 2;
        case EnumRepr::U32: return 4;
        case EnumRepr::U64: return 8;
    }
    return 4;
}

// Decimal bounds written as text, for range checks in generated code. 64-bit integers, floats and
// bool get no range here and return nullopt.
std::optional<JsIntRange> js_int_range(Primitive p) {
    switch (p) {
        case Primitive::U8: return JsIntRange{"0", "255"};
        case Primitive::U16: return JsIntRange{"0", "65535"};
        case Primitive::U32: return JsIntRange{"0", "4294967295"};
        case Primitive::I8: return JsIntRange{"-128", "127"};
        case Primitive::I16: return JsIntRange{"-32768", "32767"};
        case Primitive::I32: return JsIntRange{"-2147483648", "2147483647"};
        case Primitive::U64: case Primitive::I64: case Primitive::F32: case Primitive::F64: case Primitive::Bool:
            break;
    }
    return std::nullopt;
}

JsIntRange js_int_range(EnumRepr repr) {
    switch (repr) {
        case EnumRepr::U8: return {"0", "255"};
        case EnumRepr::U16: return {"0", "65535"};
        case EnumRepr::U32: return {"0", "4294967295"};
        case EnumRepr::U64: break;
    }
    // 2^53 - 1: a u64 enum that is no bigint holds only exact numbers.
    return {"0", "9007199254740991"};
}

// Only a U64 enum can be a bigint, and only if some variant evaluates above 2^53 - 1. For example,
// 1 << 53 = 9007199254740992 qualifies. A variant whose value cannot be evaluated does not count.
bool js_enum_is_bigint(const IrEnum& e) {
    if (e.repr != EnumRepr::U64) return false;
    constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;
    for (const IrEnumVariant& v : e.variants) {
        const auto value = enum_variant_value(e, v.value);
        if (value && *value > kMaxSafeInteger) return true;
    }
    return false;
}

// When names repeat, the first enum or record wins, because try_emplace keeps the earlier entry.
// The rest of the constructor chooses local import names for schema types that would otherwise
// hide names the guest code already uses.
JsLayoutIndex::JsLayoutIndex(const Ir& ir) {
    enums_.reserve(ir.enums.size());
    for (const IrEnum& e : ir.enums) enums_.try_emplace(e.name, &e);
    types_.reserve(ir.types.size());
    for (const IrTypeDef& def : ir.types) types_.try_emplace(def.name, &def);

    // Names that the code of the importing guest modules uses besides the
    // imported types: globals, the contracts module's own names, and the
    // classes and constants of the caller modules.
    std::vector<std::string> used = {"Number", "BigInt", "Math", "Error", "Uint8Array", "TextEncoder", "Object",
                                     "Array", "String", "TypeError", "DispatchType", "_qmEncodeUtf8",
                                     "_qmBad", "_qmInt", "_qmNum", "_qmF32", "_qmBool", "_qmBig", "_qmObj", "_qmHalves",
                                     "_qmStr", "_qmBytes", "_qmToArena", "_qmView", "_qmBoolByte", "_argError", "_argInt", "_argBig",
                                     "_argNum", "_argF32", "_argBool", "_argStr", "_argBytes", "_argObj"};
    for (const IrHostContract& hc : ir.host_contracts) {
        used.push_back(host_contract_class_name(hc.name));
        used.push_back(to_upper(host_contract_class_name(hc.name)) + "_ID");
    }
    for (const std::string& cls : js_peer_class_names(ir)) used.push_back(cls);
    // The candidate aliases must avoid both the used names and every declared enum and record
    // name.
    std::vector<std::string> taken = used;
    for (const IrEnum& e : ir.enums) taken.push_back(e.name);
    for (const IrTypeDef& def : ir.types) taken.push_back(def.name);
    // Only an enum or record whose name is in `used` gets an alias. For example, an enum `Error`
    // is imported as `Error_`, or with more underscores if that name is taken. Each name is
    // aliased once.
    auto alias = [&](const std::string& name) {
        if (aliases_.contains(name) || std::find(used.begin(), used.end(), name) == used.end()) return;
        taken.push_back(js_unique_name(name + "_", taken));
        aliases_.emplace(name, taken.back());
    };
    for (const IrEnum& e : ir.enums) alias(e.name);
    for (const IrTypeDef& def : ir.types) alias(def.name);
    // Remaining names that ts_type_ident escapes map to their escaped form, so import_name and
    // import_item agree on a builtin-type name.
    for (const std::string& name : taken) {
        if (ts_type_ident(name) != name && !aliases_.contains(name)) aliases_.emplace(name, ts_type_ident(name));
    }
}

// When there is no alias, the result refers to the argument itself. The argument must therefore
// outlive the returned reference.
const std::string& JsLayoutIndex::import_name(const std::string& name) const {
    auto it = aliases_.find(name);
    return it == aliases_.end() ? name : it->second;
}

// Gives an import list entry: the exported name, renamed when its local alias differs. For
// example, "Error as Error_".
std::string JsLayoutIndex::import_item(const std::string& name) const {
    const std::string exported = ts_type_ident(name);
    const std::string& local = import_name(name);
    return local == exported ? exported : fmt::format("{} as {}", exported, local);
}

// Named types are replaced by their local import name. Any other type keeps the `text` passed in.
std::string JsLayoutIndex::imported(const TypeRef& ty, std::string text) const {
    return ty.is_named() ? import_name(ty.name()) : text;
}

const IrEnum* JsLayoutIndex::find_enum(const TypeRef& ty) const {
    if (!ty.is_named()) return nullptr;
    auto it = enums_.find(ty.name());
    return it == enums_.end() ? nullptr : it->second;
}

const IrTypeDef* JsLayoutIndex::find_type_def(const TypeRef& ty) const {
    if (!ty.is_named()) return nullptr;
    auto it = types_.find(ty.name());
    return it == types_.end() ? nullptr : it->second;
}

// Returns a (size, alignment) pair in bytes. Each call starts with an empty cycle stack, while
// finished record layouts are cached in layouts_.
std::expected<std::pair<std::uint64_t, std::uint64_t>, CodegenError> JsLayoutIndex::layout(const TypeRef& ty) const {
    InProgress stack;
    return layout_of(ty, stack);
}

std::expected<JsLayoutIndex::Layout, CodegenError> JsLayoutIndex::layout_of(const TypeRef& ty,
                                                                        InProgress& stack) const {
    if (ty.is_primitive()) {
        switch (ty.primitive()) {
            case Primitive::U8: case Primitive::I8: case Primitive::Bool: return Layout{1, 1};
            case Primitive::U16: case Primitive::I16: return Layout{2, 2};
            case Primitive::U32: case Primitive::I32: case Primitive::F32: return Layout{4, 4};
            case Primitive::U64: case Primitive::I64: case Primitive::F64: return Layout{8, 8};
        }
        return Layout{0, 0};
    }
    // A string view is 16 bytes (pointer and length) and a buffer is 24 bytes (pointer, length and
    // capacity), all 8-aligned. Void has size 0 and alignment 1.
    if (ty.is_special()) {
        switch (ty.special()) {
            case SpecialType::StringView: return Layout{16, 8};
            case SpecialType::Buffer: return Layout{24, 8};
            case SpecialType::Ptr: return Layout{8, 8};
            case SpecialType::Void: return Layout{0, 1};
        }
        return Layout{0, 0};
    }
    if (const IrEnum* e = find_enum(ty)) return Layout{repr_size(e->repr), repr_size(e->repr)};
    const IrTypeDef* def = find_type_def(ty);
    if (def == nullptr) return std::unexpected(js_unsupported(ty.name()));
    // The cache holds only successful layouts, so an error is recomputed and reported again on
    // each call.
    if (auto known = layouts_.find(def->name); known != layouts_.end()) return known->second;
    // A record that contains itself has no finite size and is reported as unsupported.
    if (in_progress(stack, def->name)) return std::unexpected(js_unsupported(ty.name()));
    stack.push_back(def->name);
    std::uint64_t offset = 0;
    std::uint64_t largest = 1;
    for (const IrField& field : def->fields) {
        auto inner = layout_of(field.ty, stack);
        if (!inner) return inner;
        // C placement: each field starts at the offset rounded up to its alignment. For {u8, u32,
        // u8}: the first field ends at 1, the second starts at 4 and ends at 8, the third ends at
        // 9. The largest alignment is 4, so the size is 12.
        offset = js_round_up(offset, inner->second) + inner->first;
        largest = std::max(largest, inner->second);
    }
    stack.pop_back();
    // A record without fields gets size 0 and alignment 1.
    const Layout computed{js_round_up(offset, largest), largest};
    layouts_.emplace(def->name, computed);
    return computed;
}

// Rounds up to the next multiple of align: (5, 4) gives 8, and (8, 4) stays 8. An alignment of 0
// leaves the offset unchanged.
std::uint64_t js_round_up(std::uint64_t offset, std::uint64_t align) {
    if (align == 0) return offset;
    return (offset + align - 1) / align * align;
}

JsSize js_type_size(const TypeRef& ty, const JsLayoutIndex& index) {
    auto layout = index.layout(ty);
    if (!layout) return std::unexpected(layout.error());
    return layout->first;
}

JsSize js_type_align(const TypeRef& ty, const JsLayoutIndex& index) {
    auto layout = index.layout(ty);
    if (!layout) return std::unexpected(layout.error());
    return layout->second;
}

// Lays out the parameters as if they were the fields of one C struct, using the same rules as a
// record. A function without parameters gives 0. The first parameter that cannot be laid out
// returns its error.
JsSize js_params_layout(const IrFunction& f, const JsLayoutIndex& index) {
    std::uint64_t offset = 0;
    std::uint64_t largest = 1;
    for (const IrParam& p : f.params) {
        auto layout = index.layout(p.ty);
        if (!layout) return std::unexpected(layout.error());
        offset = js_round_up(offset, layout->second) + layout->first;
        largest = std::max(largest, layout->second);
    }
    return js_round_up(offset, largest);
}

// The bridge's view. 64-bit integers and pointers cross as lo/hi 32-bit halves, and string views
// and buffers cross as their raw fields. Named types use their escaped identifier.
std::string ts_type_name(const TypeRef& ty) {
    if (ty.is_primitive()) {
        switch (ty.primitive()) {
            case Primitive::U64: case Primitive::I64: return "{ lo: number; hi: number }";
            case Primitive::Bool: return "boolean";
            default: return "number";
        }
    }
    if (ty.is_special()) {
        switch (ty.special()) {
            case SpecialType::StringView: return "{ ptr_lo: number; ptr_hi: number; len: number }";
            case SpecialType::Buffer: return "{ ptr_lo: number; ptr_hi: number; len: number; cap: number }";
            case SpecialType::Ptr: return "{ lo: number; hi: number }";
            case SpecialType::Void: return "void";
        }
    }
    return ts_type_ident(ty.name());
}

// The implementer's view of a parameter: a string view becomes a string and a buffer becomes a
// Uint8Array. All other types use the bridge's view.
std::string ts_param_type(const TypeRef& ty) {
    if (ty.is(SpecialType::StringView)) return "string";
    if (ty.is(SpecialType::Buffer)) return "Uint8Array";
    return ts_type_name(ty);
}

// The Deno host's view. 64-bit integers and pointers become bigint, and named types are prefixed
// with `ns`. A record is named only if it lays out, so an unknown or self-containing record
// returns the layout error.
JsText deno_ts_type(const TypeRef& ty, const JsLayoutIndex& index, std::string_view ns) {
    if (ty.is_primitive()) {
        switch (ty.primitive()) {
            case Primitive::U64: case Primitive::I64: return std::string("bigint");
            case Primitive::Bool: return std::string("boolean");
            default: return std::string("number");
        }
    }
    if (ty.is_special()) {
        switch (ty.special()) {
            case SpecialType::StringView: return std::string("string");
            case SpecialType::Buffer: return std::string("Uint8Array");
            case SpecialType::Ptr: return std::string("bigint");
            case SpecialType::Void: return std::string("void");
        }
    }
    // Enums and records are named as the Deno types module declares them; a
    // record is named only once it lays out (declared, not self-containing).
    if (index.find_enum(ty) == nullptr) {
        auto layout = index.layout(ty);
        if (!layout) return std::unexpected(layout.error());
    }
    return fmt::format("{}{}", ns, ts_type_ident(ty.name()));
}

// Formats one parameter as "name: type" in the bridge's view, to be passed to js_join_params.
std::string js_typed_param_step(const IrParam& p) { return fmt::format("{}: {}", p.name, ts_type_name(p.ty)); }

// Formats one parameter as "name: type" in the implementer's view, with string and Uint8Array.
std::string js_host_typed_param_step(const IrParam& p) { return fmt::format("{}: {}", p.name, ts_param_type(p.ty)); }

// Places `sep` only between items, so an empty list gives an empty string.
std::string js_join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

// Applies `step` to each parameter and joins the results with ", ".
std::string js_join_params(const std::vector<IrParam>& params, std::string (*step)(const IrParam&)) {
    std::vector<std::string> texts;
    texts.reserve(params.size());
    for (const IrParam& p : params) texts.push_back(step(p));
    return js_join(texts, ", ");
}

}  // namespace quill
