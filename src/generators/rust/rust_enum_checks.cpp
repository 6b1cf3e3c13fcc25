// The checks that keep a number no variant declares from becoming a Rust
// enum, and a byte other than 0 or 1 from becoming a Rust bool: which types
// need one, the functions of types.rs that run it, and the refusal of a
// caller's result. Beside them, the check of a view over nothing that a Rust
// implementation would send, and the text that refuses a view longer than a
// Rust slice holds. Every name the checks bring into the generated code begins
// with "quillmar_" or is one the bindings use elsewhere already, so no schema
// name can meet them.
#include <string>
#include <vector>

#include "generators/rust/rust_common.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// Only an enum that is not a bitflag and has at least one variant gets a quillmar_undeclared_
// function and can put a record into names_; write_enum_check relies on the second condition to
// build a non-empty condition.
bool checked_enum(const IrEnum& e) { return !e.bitflag && !e.variants.empty(); }

bool is_bool(const TypeRef& ty) { return ty.is_primitive() && ty.primitive() == Primitive::Bool; }

// "an" before a vowel, for the SAFETY comments.
std::string_view article(std::string_view name) {
    // Only the first byte is tested, so "Item" gives "an" and "Mode" gives "a"; an empty name
    // gives "a".
    return !name.empty() && std::string_view("AEIOUaeiou").find(name.front()) != std::string_view::npos ? "an" : "a";
}

// Digits are written from the right end of a 20-byte buffer, which is enough for u64::MAX (20
// digits). The loop runs at least once, so 0 gives "0". For 205 it writes 5, 0 and 2 at 19, 18 and
// 17, and data[17..] is "205".
void write_decimal_helper(std::string& out) {
    rust_line(out, R"(/// `val` in decimal digits, for the messages of the checks below.
#[allow(dead_code)]
fn quillmar_decimal(mut val: u64) -> String {
    let mut data: [u8; 20] = [b'0'; 20];
    let mut i: usize = 20;
    loop {
        i -= 1;
        data[i] = b'0' + (val % 10) as u8;
        val /= 10;
        if val == 0 {
            break;
        }
    }
    // SAFETY: data[i..] holds ASCII digits only.
    unsafe { core::str::from_utf8_unchecked(&data[i..]) }.to_owned()
}
)");
}

// The end of a check's doc, after the lines saying what it answers, and the
// head of the function.
void write_check_head(std::string& out, std::string_view rust_name) {
    // The function is named quillmar_undeclared_ plus the Rust type name, the same name that
    // rust_enum_check_name builds, so the record and result checks can call it.
    rust_line(out, "///");
    rust_line(out, "/// # Safety");
    rust_linef(out, "/// `ptr` must point to the initialised, aligned bytes of {} `{}`.", article(rust_name), rust_name);
    rust_line(out, "#[allow(dead_code, non_snake_case)]");
    rust_linef(out, "pub(crate) unsafe fn quillmar_undeclared_{}(ptr: *const {}) -> Option<String> {{", rust_name,
               rust_name);
}

// A bool is one byte, of which only 0 and 1 are values.
void write_bool_check(std::string& out) {
    // The byte is read as a u8, not a bool, because the value under test may not be a valid bool.
    // The message begins with " holds " so that it can follow a path or a lead such as "f:
    // result".
    rust_line(out, R"rs(/// Whether the byte at `ptr` is a `bool`: None when it is 0 or 1, else its
/// value.
///
/// # Safety
/// `ptr` must point to an initialised byte.
#[allow(dead_code)]
pub(crate) unsafe fn quillmar_invalid_bool(ptr: *const bool) -> Option<String> {
    // SAFETY: ptr points to an initialised byte per the caller; it is read as a
    // u8, of which every bit pattern is a value.
    let val: u8 = unsafe { *(ptr as *const u8) };
    if val <= 1 {
        return None;
    }
    Some(" holds ".to_owned() + &quillmar_decimal(u64::from(val)) + ", which is not a `bool` (0 or 1)")
}
)rs");
}

// The doc comment names the schema enum, while the function and the comparisons use its Rust name.
// The value is read in the enum's repr and compared with each distinct variant value.
void write_enum_check(std::string& out, const IrEnum& e) {
    const std::string name = rust_type_name(e.name);
    const std::string_view repr = rust_repr_name(e.repr);
    rust_linef(out, "/// Whether the bytes at `ptr` are a `{}`: None when every enum in them holds", e.name);
    rust_line(out, "/// a declared variant, else the path, value and enum of the first that does not.");
    write_check_head(out, name);
    rust_linef(out, "    // SAFETY: ptr points to the bytes of {} {} per the caller; they are read as", article(name), name);
    rust_line(out, "    // its repr, of which every bit pattern is a value.");
    rust_linef(out, "    let val: {} = unsafe {{ *(ptr as *const {}) }};", repr, repr);
    std::string declared;
    // first[i] == i marks the first variant with a given value. For Red=0, Green=1, Crimson=0 the
    // result is [0,1,0], so Crimson is not compared again.
    const std::vector<std::size_t> first = rust_enum_duplicate_of(e);
    for (std::size_t i = 0; i < e.variants.size(); ++i) {
        if (first[i] != i) continue;
        if (!declared.empty()) declared += " || ";
        declared += fmt::format("val == {}::{} as {}", name, e.variants[i].name, repr);
    }
    // checked_enum guarantees at least one variant and variant 0 is always first, so the condition
    // is never empty. For the example above it is "val == Color::Red as u8 || val == Color::Green
    // as u8".
    rust_linef(out, "    if {} {{", declared);
    rust_line(out, "        return None;");
    rust_line(out, "    }");
    rust_linef(out,
               "    Some(\" holds \".to_owned() + &quillmar_decimal(u64::from(val)) + \", which no variant of enum `{}` "
               "declares\")",
               e.name);
    rust_line(out, "}");
    rust_line(out, "");
}

// Returns what `check` (a call answering Option<String>) finds in a field,
// its path led by the field's name.
void write_field_message(std::string& out, std::string_view check, std::string_view field) {
    // Each level of nesting puts ".field" in front of the inner message. An enum holding 7 in
    // field mode of field inner comes out as ".inner.mode holds 7, which no variant of enum `Mode`
    // declares".
    rust_linef(out, "    if let Some(message) = {} {{", check);
    rust_linef(out, "        return Some(\".{}\".to_owned() + &message);", field);
    rust_line(out, "    }");
}

// needed() was true for this record, so it holds an enum, a bool, or both. The doc comment is
// picked from those three cases.
void write_record_check(std::string& out, const IrTypeDef& t, const RustEnumChecks& checks) {
    const std::string name = rust_type_name(t.name);
    const TypeRef ty = TypeRef::named(t.name);
    if (!checks.holds_bool(ty)) {
        rust_linef(out, "/// Whether the bytes at `ptr` are a `{}`: None when every enum in them holds", t.name);
        rust_line(out, "/// a declared variant, else the path, value and enum of the first that does not (its path "
                       "begins with \".\" and a field name).");
    } else if (!checks.holds_enum(ty)) {
        rust_linef(out, "/// Whether the bytes at `ptr` are a `{}`: None when every bool in them is 0 or 1,", t.name);
        rust_line(out, "/// else the path and value of the first that is not (its path begins with \".\" and a field name).");
    } else {
        rust_linef(out, "/// Whether the bytes at `ptr` are a `{}`: None when every enum in them holds", t.name);
        rust_line(out, "/// a declared variant and every bool is 0 or 1, else the path and value (and");
        rust_line(out, "/// enum) of the first that is not (its path begins with \".\" and a field name).");
    }
    write_check_head(out, name);
    rust_linef(out, "    // SAFETY: ptr points to the bytes of {} {} per the caller; each field checked", article(name), name);
    rust_line(out, "    // is reached through a raw pointer, without a reference to it.");
    for (const IrField& field : t.fields) {
        // Fields are checked in declaration order and the first failure is returned. Fields that
        // can hold neither an enum nor a bool get no call.
        if (!checks.needed(field.ty)) continue;
        // &raw const reaches the field without creating a Rust reference to bytes that may not yet
        // be a valid value.
        write_field_message(out, fmt::format("unsafe {{ {}(&raw const (*ptr).{}) }}", rust_enum_check_name(field.ty),
                                             field.name),
                            field.name);
    }
    rust_line(out, "    None");
    rust_line(out, "}");
    rust_line(out, "");
}

// Shared by the record checks and the direct result check, so both refusals end with the same
// words.
constexpr std::string_view null_view_tail = " is a null pointer with a non-zero length";

// A record that a Rust implementation returns is a Rust value already, so its
// views are read as fields; only their pointer and length are looked at.
void write_sent_view_check(std::string& out, const IrTypeDef& t, const RustEnumChecks& checks) {
    const std::string name = rust_type_name(t.name);
    rust_linef(out, "/// Whether a `{}` holds a view whose pointer is null while its length is not", t.name);
    rust_line(out, "/// 0: None when none does, else the path of the first (it begins with \".\" and a");
    rust_line(out, "/// field name) and what is wrong with it.");
    rust_line(out, "#[allow(dead_code, non_snake_case)]");
    rust_linef(out, "pub(crate) fn quillmar_null_view_{}(val: &{}) -> Option<String> {{", name, name);
    for (const IrField& field : t.fields) {
        if (field.ty.is(SpecialType::StringView) || field.ty.is(SpecialType::Buffer)) {
            rust_linef(out, "    if val.{0}.ptr.is_null() && val.{0}.len != 0 {{", field.name);
            rust_linef(out, "        return Some(\".{}{}\".to_owned());", field.name, null_view_tail);
            rust_line(out, "    }");
        } else if (checks.sent_view_check(field.ty)) {
            write_field_message(
                out, fmt::format("quillmar_null_view_{}(&val.{})", rust_type_name(field.ty.name()), field.name),
                field.name);
        }
    }
    rust_line(out, "    None");
    rust_line(out, "}");
    rust_line(out, "");
}

// Adds to `names` every record with a field that `holds` accepts, repeated
// until nothing changes, which also ends on records that (wrongly) contain
// each other.
template <typename Holds>
void add_holding_records(std::set<std::string>& names, const Ir& ir, const Holds& holds) {
    // A fixed-point loop, because a record may hold only a record that is added later in the same
    // pass. A pass that adds nothing ends the loop, so there are at most one more pass than there
    // are types. holds reads the same set that grows here.
    bool grew = true;
    while (grew) {
        grew = false;
        for (const IrTypeDef& t : ir.types) {
            if (names.contains(t.name)) continue;
            for (const IrField& field : t.fields) {
                if (holds(field.ty)) {
                    names.insert(t.name);
                    grew = true;
                    break;
                }
            }
        }
    }
}

}  // namespace

// The order of steps matters. names_ must hold the enums before the record pass, and
// pointer_records_ and view_records_ must be complete before holds_view is used by send.
RustEnumChecks::RustEnumChecks(const Ir& ir) {
    for (const IrEnum& e : ir.enums) {
        if (checked_enum(e)) names_.insert(e.name);
    }
    // A record needs the check when a field does.
    if (!names_.empty()) add_holding_records(names_, ir, [this](const TypeRef& ty) { return holds_enum(ty); });
    add_holding_records(bool_records_, ir, [this](const TypeRef& ty) { return holds_bool(ty); });
    for (const IrTypeDef& t : ir.types) {
        // bool_used_ decides whether quillmar_invalid_bool is written. It is set by a bool field,
        // a bool parameter or a bool result.
        for (const IrField& field : t.fields) bool_used_ = bool_used_ || is_bool(field.ty);
    }
    const auto uses_bool = [](const IrFunction& f) {
        for (const IrParam& p : f.params) {
            if (is_bool(p.ty)) return true;
        }
        return f.ret && is_bool(*f.ret);
    };
    for (const IrContract& c : ir.plugin_contracts) {
        for (const IrFunction& f : c.functions) bool_used_ = bool_used_ || uses_bool(f);
    }
    for (const IrHostContract& c : ir.host_contracts) {
        for (const IrFunction& f : c.functions) bool_used_ = bool_used_ || uses_bool(f);
    }
    add_holding_records(pointer_records_, ir, [this](const TypeRef& ty) { return holds_pointer(ty); });
    add_holding_records(view_records_, ir, [this](const TypeRef& ty) { return holds_view(ty); });
    // The records a result sends: each returned view record, then the view
    // records those hold, until nothing is added.
    std::vector<std::string> pending;
    // insert().second is false for a record already seen. Each record is therefore queued at most
    // once, which ends the worklist even when records contain each other.
    const auto send = [&](const TypeRef& ty) {
        if (ty.is_named() && view_records_.contains(ty.name()) && sent_view_records_.insert(ty.name()).second) {
            pending.push_back(ty.name());
        }
    };
    for (const IrContract& c : ir.plugin_contracts) {
        for (const IrFunction& f : c.functions) {
            if (f.ret) send(*f.ret);
        }
    }
    for (const IrHostContract& c : ir.host_contracts) {
        for (const IrFunction& f : c.functions) {
            if (f.ret) send(*f.ret);
        }
    }
    // Each queued record is looked up by name, and its fields send any nested view records.
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        for (const IrTypeDef& t : ir.types) {
            if (t.name != name) continue;
            for (const IrField& field : t.fields) send(field.ty);
        }
    }
}

bool RustEnumChecks::sent_view_check(const TypeRef& ty) const {
    return ty.is_named() && sent_view_records_.contains(ty.name());
}

bool RustEnumChecks::holds_view(const TypeRef& ty) const {
    return ty.is(SpecialType::StringView) || ty.is(SpecialType::Buffer) ||
           (ty.is_named() && view_records_.contains(ty.name()));
}

bool RustEnumChecks::returns_view(const IrFunction& f) const { return f.ret && holds_view(*f.ret); }

bool RustEnumChecks::holds_pointer(const TypeRef& ty) const {
    return ty.is(SpecialType::StringView) || ty.is(SpecialType::Buffer) || ty.is(SpecialType::Ptr) ||
           (ty.is_named() && pointer_records_.contains(ty.name()));
}

// With views_copied, a direct StringView or Buffer parameter does not count. A record holding one,
// or a Ptr, still does.
bool RustEnumChecks::passes_pointers(const IrFunction& f, bool views_copied) const {
    for (const IrParam& p : f.params) {
        if (views_copied && (p.ty.is(SpecialType::StringView) || p.ty.is(SpecialType::Buffer))) continue;
        if (holds_pointer(p.ty)) return true;
    }
    return false;
}

bool RustEnumChecks::holds_enum(const TypeRef& ty) const { return ty.is_named() && names_.contains(ty.name()); }

bool RustEnumChecks::holds_bool(const TypeRef& ty) const {
    return is_bool(ty) || (ty.is_named() && bool_records_.contains(ty.name()));
}

bool RustEnumChecks::needed(const TypeRef& ty) const { return holds_enum(ty) || holds_bool(ty); }

// The text is placed into the SAFETY comment of the result check. For a record with both kinds it
// gives "reads its enums as their repr, its bools as bytes, and takes none as a Rust value".
std::string_view RustEnumChecks::reads(const TypeRef& ty) const {
    if (!holds_bool(ty)) return "its enums as their repr";
    if (!holds_enum(ty)) return "its bools as bytes";
    return "its enums as their repr, its bools as bytes,";
}

bool RustEnumChecks::needed_by_params(const IrFunction& f) const {
    for (const IrParam& p : f.params) {
        if (needed(p.ty)) return true;
    }
    return false;
}

// A bool maps to the single bool check; any other type is taken by its name, matching
// write_check_head.
std::string rust_enum_check_name(const TypeRef& ty) {
    if (is_bool(ty)) return "quillmar_invalid_bool";
    return "quillmar_undeclared_" + rust_type_name(ty.name());
}

// quillmar_decimal is written when any bool or enum check will call it; the null-view checks build
// their messages without it.
void write_rust_enum_checks(std::string& out, const Ir& ir, const RustEnumChecks& checks) {
    bool any = checks.bool_used();
    for (const IrEnum& e : ir.enums) any = any || checked_enum(e);
    if (any) write_decimal_helper(out);
    if (checks.bool_used()) write_bool_check(out);
    for (const IrEnum& e : ir.enums) {
        if (checked_enum(e)) write_enum_check(out, e);
    }
    for (const IrTypeDef& t : ir.types) {
        if (checks.needed(TypeRef::named(t.name))) write_record_check(out, t, checks);
    }
    for (const IrTypeDef& t : ir.types) {
        if (checks.sent_view_check(TypeRef::named(t.name))) write_sent_view_check(out, t, checks);
    }
}

// Runs only after a successful call, on the bytes in out_val. For get_mode returning 9 the error
// message is "get_mode: result holds 9, which no variant of enum `Mode` declares".
void write_rust_result_enum_check(std::string& out, const IrFunction& f, const RustEnumChecks& checks,
                                  std::string_view error_type) {
    if (!f.ret || !checks.needed(*f.ret)) return;
    const std::string ty = rust_abi_type(*f.ret);
    rust_linef(out, "        // SAFETY: the call succeeded, so out_val holds the bytes of the {} the callee", ty);
    rust_linef(out, "        // wrote; the check reads {} and takes none as a Rust value.", checks.reads(*f.ret));
    rust_linef(out, "        if let Some(message) = unsafe {{ {}(out_val.as_ptr()) }} {{", rust_enum_check_name(*f.ret));
    rust_linef(out, "            return Err({} {{ code: AbiErrorCode::Generic, message: \"{}: result\".to_owned() + &message }});",
               error_type, f.name);
    rust_line(out, "        }");
}

// For example "open: argument flags"; callers append the check's message to it.
std::string rust_argument_check_lead(const IrFunction& f, const IrParam& p) {
    return fmt::format("{}: argument {}", f.name, p.name);
}

// With one parameter, args points at that value itself. With more, args points at the arg pack,
// and the field is reached through a raw pointer. The type name is returned with the expression.
RustArgumentCheckSite rust_argument_check_site(const IrFunction& f, const IrParam& p, std::string_view arg_prefix) {
    if (f.params.size() == 1) {
        std::string ty = rust_abi_type(p.ty);
        return {fmt::format("args as *const {}", ty), std::move(ty)};
    }
    std::string pack = args_struct_name(arg_prefix, f.name);
    return {fmt::format("&raw const (*(args as *const {})).{}", pack, p.name), std::move(pack)};
}

// value names the Rust expression holding the result, and indent is put before each emitted line.
void write_rust_sent_view_check(std::string& out, const IrFunction& f, const RustEnumChecks& checks,
                                std::string_view indent, std::string_view value, RustResultSender sender) {
    if (!f.ret) return;
    // A host implementation returns its own String or Vec<u8> in place of a
    // view, which the thunk lends out whole.
    const bool direct = sender == RustResultSender::PluginWrapper &&
                        (f.ret->is(SpecialType::StringView) || f.ret->is(SpecialType::Buffer));
    if (!direct && !checks.sent_view_check(*f.ret)) return;
    rust_linef(out, "{}// The result goes to the other side, which reads the bytes a view names: a", indent);
    rust_linef(out, "{}// view with a null pointer and a length is refused, and nothing is written.", indent);
    // The message is fully known when the code is generated, so it is written as a static byte
    // string. No message is built at run time.
    if (direct) {
        rust_linef(out, "{}if {}.ptr.is_null() && {}.len != 0 {{", indent, value, value);
        rust_linef(out, "{}    return AbiError {{ code: AbiErrorCode::InvalidPointer as u32, message: "
                        "string_view_from_static(b\"{}: result{}\") }};",
                   indent, f.name, null_view_tail);
        rust_linef(out, "{}}}", indent);
        return;
    }
    rust_linef(out, "{}if let Some(message) = quillmar_null_view_{}(&{}) {{", indent, rust_type_name(f.ret->name()), value);
    // The plug-in wrapper turns a GuestError through plugin_error_to_abi_error with state.host.
    // The other sender builds the AbiError directly and wraps the owned message with
    // quillmar_message_view.
    if (sender == RustResultSender::PluginWrapper) {
        rust_linef(out, "{}    return plugin_error_to_abi_error(state.host, GuestError {{ code: AbiErrorCode::InvalidPointer, "
                        "message: \"{}: result\".to_owned() + &message }});",
                   indent, f.name);
    } else {
        rust_linef(out, "{}    return AbiError {{ code: AbiErrorCode::InvalidPointer as u32, message: "
                        "quillmar_message_view(\"{}: result\".to_owned() + &message) }};",
                   indent, f.name);
    }
    rust_linef(out, "{}}}", indent);
}

// A Rust slice may span at most isize::MAX bytes, so a longer view cannot be lent out as one. lead
// is the caller's text, such as an argument lead.
std::string rust_overlong_view_message(std::string_view lead) {
    return fmt::format("{} is longer than isize::MAX bytes, more than a Rust slice holds", lead);
}

}  // namespace quill
