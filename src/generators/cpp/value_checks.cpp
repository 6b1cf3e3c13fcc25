// The checks of what the other side wrote that C++ cannot take as it is: a
// bool is one byte of which only 0 and 1 are values (loading another as bool
// is undefined), and a string or byte view with a null pointer and a length
// holds no bytes to read. The types header holds one check per type; the
// wrappers, thunks and callers run it on every argument or result that holds
// such a value before anything reads it. The wrappers and thunks also run it
// on a result their implementation returned that holds a view, before it goes
// out: the other side would read the bytes such a view names. Every name the
// checks bring into the generated code begins with "quillmar_" or is a member
// or local of the checks' own functions, so no schema name meets them.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "generators/cpp/cpp_generator.hpp"
#include "ir/record_order.hpp"

namespace quill {

namespace {

// Records are measured once, so each check can be sized before anything is emitted. The
// constructor must run before needed, holds_view or write_cpp_value_checks are asked, since they
// only read what measure stored. write_cpp_value_checks emits a fixed-size finding, one overload
// per bool, view and checked record, and a refusal that formats the finding into a thread-local
// buffer. The buffer is sized from the longest lead, field path and tail found.
// cpp_argument_checks and cpp_result_check emit the call-site checks that call those overloads.
bool is_string_or_byte_view(const TypeRef& ty) { return ty.is(SpecialType::StringView) || ty.is(SpecialType::Buffer); }

// Only a bool or a view is checked by its own overload; every other primitive is taken as it is.
bool direct_check(const TypeRef& ty) { return (ty.is_primitive() && ty.primitive() == Primitive::Bool) || is_string_or_byte_view(ty); }

// The longest tail of a refusal's message (" holds 255, which is not a
// `bool` (0 or 1)"; a null view's is shorter).
constexpr std::size_t longest_tail = std::string_view(" holds 255, which is not a `bool` (0 or 1)").size();

}  // namespace

// Every record is indexed by name first, so a field may name a record declared after its own.
CppValueChecks::CppValueChecks(const std::vector<IrTypeDef>& types) {
    Records records;
    for (const IrTypeDef& t : types) records.emplace(t.name, &t);
    for (const IrTypeDef& t : types) measure(t.name, records);
}

// Depth and path length of a record, each nested record measured first; a
// record met again while it is being measured (records that wrongly contain
// each other) counts as holding nothing.
const CppValueChecks::Measure* CppValueChecks::measure(const std::string& name, const Records& records) {
    // A name already seen is answered from the memo; the placeholder set below has checked false,
    // so a record still being measured returns nullptr here.
    if (const auto it = measures_.find(name); it != measures_.end()) return it->second.checked ? &it->second : nullptr;
    const auto found = records.find(name);
    if (found == records.end()) return nullptr;
    const IrTypeDef* record = found->second;
    // The placeholder must be in place before the fields are walked, or a record that contains
    // itself would recurse without end.
    measures_.emplace(name, Measure{});
    Measure m;
    for (const IrField& field : record->fields) {
        // The segment counts the leading dot the message puts before each field: in `Outer {
        // inner: Inner }` with `Inner { on: bool }`, Inner has depth 1 and path 3 (".on"), while
        // Outer has depth 2 and path 6 + 3 = 9 (".inner.on").
        const std::size_t segment = field.name.size() + 1;
        if (direct_check(field.ty)) {
            m.checked = true;
            m.views = m.views || is_string_or_byte_view(field.ty);
            m.depth = std::max<std::size_t>(m.depth, 1);
            m.path = std::max(m.path, segment);
        } else if (field.ty.is_named()) {
            // An enum or unknown name is not in `records`, so it yields nullptr and adds nothing.
            if (const Measure* inner = measure(field.ty.name(), records)) {
                m.checked = true;
                m.views = m.views || inner->views;
                m.depth = std::max(m.depth, inner->depth + 1);
                m.path = std::max(m.path, segment + inner->path);
            }
        }
    }
    // This replaces the placeholder; only checked records raise the document-wide depth and path.
    measures_[name] = m;
    if (m.checked) {
        depth_ = std::max(depth_, m.depth);
        path_ = std::max(path_, m.path);
    }
    // Returning nullptr for a record with nothing to check lets an enclosing record skip that
    // field entirely.
    return m.checked ? &measures_[name] : nullptr;
}

// An enum or a record that holds no bool or view answers false, because it has no checked measure.
bool CppValueChecks::needed(const TypeRef& ty) const {
    if (direct_check(ty)) return true;
    if (!ty.is_named()) return false;
    const auto it = measures_.find(ty.name());
    return it != measures_.end() && it->second.checked;
}

// A record counts as holding a view if any nested record does; a record of bools alone answers
// false, so its result is not checked on the way out.
bool CppValueChecks::holds_view(const TypeRef& ty) const {
    if (is_string_or_byte_view(ty)) return true;
    if (!ty.is_named()) return false;
    const auto it = measures_.find(ty.name());
    return it != measures_.end() && it->second.views;
}

// True if the result or any parameter holds something to check.
bool CppValueChecks::needed_by(const IrFunction& f) const {
    if (f.ret && needed(*f.ret)) return true;
    return std::any_of(f.params.begin(), f.params.end(), [&](const IrParam& p) { return needed(p.ty); });
}

namespace {

// Both plugin and host contracts pass through here into the same `used` and `lead`, so one refusal
// buffer fits every message either side can produce.
template <typename Contracts>
void measure_leads(const Contracts& contracts, const CppValueChecks& checks, bool& used, std::size_t& lead) {
    for (const auto& c : contracts) {
        for (const IrFunction& f : c.functions) {
            if (f.ret && checks.needed(*f.ret)) {
                used = true;
                lead = std::max(lead, cpp_result_lead(f).size());
            }
            for (const IrParam& p : f.params) {
                if (!checks.needed(p.ty)) continue;
                used = true;
                lead = std::max(lead, cpp_argument_lead(f, p).size());
            }
        }
    }
}

}  // namespace

// This text is both the message prefix and the lead counted for the buffer; the two must stay the
// same.
std::string cpp_argument_lead(const IrFunction& f, const IrParam& p) { return fmt::format("{}: argument {}", f.name, p.name); }

std::string cpp_result_lead(const IrFunction& f) { return f.name + ": result"; }

// The checks are emitted only when some function needs one: records holding bools emit nothing if
// no function passes or returns them.
void write_cpp_value_checks(std::string& out, const Ir& ir, const CppValueChecks& checks, std::string_view local) {
    bool used = false;
    std::size_t lead = 0;
    measure_leads(ir.plugin_contracts, checks, used, lead);
    measure_leads(ir.host_contracts, checks, used, lead);
    // The fields array is given at least one slot, since a zero-length array is ill-formed C++; a
    // lone bool parameter gives depth 0.
    if (!used) return;
    fmt::format_to(std::back_inserter(out),
                   R"cpp(/// What a check of bytes that cross the ABI found: code 0 when they
/// hold nothing C++ cannot take; else Generic for a bool whose byte is not 0
/// or 1 (that byte), or InvalidPointer for a string or byte view with a null
/// pointer and a length, and the fields down to it, innermost first.
struct quillmar_invalid_value {{
    uint32_t code;
    uint8_t byte;
    uint32_t depth;
    const char* fields[{1}];
}};

/// A bool is one byte of which only 0 and 1 are values; loading another as
/// bool is undefined, so the byte is read as a byte.
{0}inline quillmar_invalid_value quillmar_find_invalid(const bool* p) noexcept {{
    const uint8_t byte = *reinterpret_cast<const unsigned char*>(p);
    if (byte <= 1U) return {{}};
    return {{static_cast<uint32_t>(AbiErrorCode::Generic), byte, 0U, {{}}}};
}}

/// A view with a null pointer and a length holds no bytes to read.
{0}inline quillmar_invalid_value quillmar_find_invalid(const StringView* p) noexcept {{
    if (p->ptr != nullptr || p->len == 0U) return {{}};
    return {{static_cast<uint32_t>(AbiErrorCode::InvalidPointer), 0U, 0U, {{}}}};
}}

/// A view with a null pointer and a length holds no bytes to read.
{0}inline quillmar_invalid_value quillmar_find_invalid(const Buffer* p) noexcept {{
    if (p->ptr != nullptr || p->len == 0U) return {{}};
    return {{static_cast<uint32_t>(AbiErrorCode::InvalidPointer), 0U, 0U, {{}}}};
}}

)cpp",
                   local, std::max<std::size_t>(checks.depth(), 1));
    // A record needs its own overload only if its measure is checked.
    for (const IrTypeDef* record : records_in_declaration_order(ir.types)) {
        const IrTypeDef& t = *record;
        if (!checks.needed(TypeRef::named(t.name))) continue;
        fmt::format_to(std::back_inserter(out), "/// The first bool or view of a `{}` that C++ cannot take, nested records included.\n", t.name);
        fmt::format_to(std::back_inserter(out),
                       "{}inline quillmar_invalid_value quillmar_find_invalid(const {}* p) noexcept {{\n"
                       "    quillmar_invalid_value bad{{}};\n",
                       local, t.name);
        // Fields are checked in order and the first failure wins. Each level appends its own name
        // at `depth`, so the path is stored innermost first. The message uses the schema name,
        // while the access uses the escaped C++ name.
        for (const IrField& field : t.fields) {
            if (!checks.needed(field.ty)) continue;
            fmt::format_to(std::back_inserter(out),
                           "    bad = quillmar_find_invalid(&p->{});\n"
                           "    if (bad.code != 0U) {{\n"
                           "        bad.fields[bad.depth++] = \".{}\";\n"
                           "        return bad;\n"
                           "    }}\n",
                           cpp_field_name(t, field.name), field.name);
        }
        // Reached only when every field passed, so `bad` is still all zero with code 0.
        out += "    return bad;\n}\n\n";
    }
    // The buffer is the sum of the longest lead, path and tail. With lead "flip: argument on"
    // (17), path 9 and a tail of 42, it holds 68 chars. `put` stops at the buffer's end, so this
    // sum is what keeps the longest message whole. Byte 255 prints "255"; byte 7 starts at digits
    // + 2 and prints "7".
    fmt::format_to(std::back_inserter(out),
                   R"cpp(/// The error that refuses `bad`, found in the value that `lead` names
/// ("flip: argument on"): Generic with "flip: argument on holds 2, which is not
/// a `bool` (0 or 1)", or InvalidPointer with "... is a null pointer with a
/// non-zero length". The text stays in this thread's buffer until the
/// thread's next refusal, by which time the other side has read it; nothing
/// is allocated.
{0}inline AbiError quillmar_refusal(const char* lead, const quillmar_invalid_value& bad) noexcept {{
    static thread_local char text[{1}];
    size_t len = 0;
    const auto put = [&len](const char* s) noexcept {{
        for (; *s != '\0' && len < sizeof(text); ++s) text[len++] = *s;
    }};
    put(lead);
    for (uint32_t i = bad.depth; i > 0U; --i) put(bad.fields[i - 1U]);
    if (bad.code == static_cast<uint32_t>(AbiErrorCode::InvalidPointer)) {{
        put(" is a null pointer with a non-zero length");
    }} else {{
        const char digits[4] = {{static_cast<char>('0' + bad.byte / 100), static_cast<char>('0' + bad.byte / 10 % 10),
                                static_cast<char>('0' + bad.byte % 10), '\0'}};
        put(" holds ");
        put(digits + (bad.byte < 10U ? 2 : bad.byte < 100U ? 1 : 0));
        put(", which is not a `bool` (0 or 1)");
    }}
    return AbiError{{bad.code, StringView{{reinterpret_cast<const uint8_t*>(text), len}}}};
}}

)cpp",
                   local, lead + checks.longest_path() + longest_tail);
}

// The names are fully qualified because the check lands in wrappers outside `quillmar_generated`.
// `quillmar_bad` is in scope only inside the emitted block, where `refusal` uses it.
std::string cpp_value_check(std::string_view indent, std::string_view pointer, std::string_view refusal) {
    return fmt::format("{0}if (const quillmar_generated::quillmar_invalid_value quillmar_bad = "
                       "quillmar_generated::quillmar_find_invalid({1}); quillmar_bad.code != 0U) {{\n"
                       "{2}"
                       "{0}}}\n",
                       indent, pointer, refusal);
}

// The explanatory comment is written only before the first check, and an empty string comes back
// when no parameter needs one.
std::string cpp_argument_checks(std::string_view indent, const IrFunction& f, const CppValueChecks& checks) {
    std::string out;
    for (const IrParam& p : f.params) {
        if (!checks.needed(p.ty)) continue;
        if (out.empty()) {
            fmt::format_to(std::back_inserter(out),
                           "{0}// The other side wrote the arguments: a bool that is not 0 or 1, or a view\n"
                           "{0}// with a null pointer and a length, is refused before anything reads it.\n",
                           indent);
        }
        // A single parameter is passed as `args` itself; with several, each is a field of the
        // packed struct.
        const std::string pointer = f.params.size() == 1 ? fmt::format("static_cast<const {}*>(args)", cpp_abi_type(p.ty))
                                                         : fmt::format("&packed->{}", p.name);
        // The refusal sets the error and returns, so nothing after the check reads the argument.
        const std::string refusal =
            fmt::format("{0}    *out_err = quillmar_generated::quillmar_refusal(\"{1}\", quillmar_bad);\n{0}    return;\n",
                        indent, cpp_argument_lead(f, p));
        out += cpp_value_check(indent, pointer, refusal);
    }
    return out;
}

std::string cpp_result_check(std::string_view indent, const IrFunction& f, const CppValueChecks& checks) {
    // A result is checked only for views, because the other side would read their bytes; a result
    // with none gets no code at all.
    if (!f.ret || !checks.holds_view(*f.ret)) return {};
    const std::string refusal =
        fmt::format("{0}    *out_err = quillmar_generated::quillmar_refusal(\"{1}\", quillmar_bad);\n{0}    return;\n", indent,
                    cpp_result_lead(f));
    return fmt::format("{0}// The result goes to the other side, which reads the bytes a view names: a\n"
                       "{0}// view with a null pointer and a length is refused, and nothing is written.\n",
                       indent) +
           cpp_value_check(indent, "&result", refusal);
}

}  // namespace quill
