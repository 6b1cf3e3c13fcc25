// Pieces shared by the host side and the guest side of the Rust generator:
// the three file headers, the Rust forms of model types with the
// declarations of types.rs, and the building blocks of caller methods.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ir/ir.hpp"

namespace quill {

// ---- Line helpers -------------------------------------------------------
// Every generated line ends with one line feed; these keep templates short.

inline void rust_line(std::string& out, std::string_view text) {
    out.append(text);
    out.push_back('\n');
}

template <typename... Args>
void rust_linef(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
    out.push_back('\n');
}

// ---- Free text -------------------------------------------------------------

// Text that no schema rule checks (a plug-in name) as an ASCII identifier
// piece: every character other than a letter, digit or "_" becomes "_", and
// a leading digit gets a "_" in front. Ordinary names come out unchanged.
std::string rust_identifier_text(std::string_view text);
// The body of a b"..." literal that holds exactly the bytes of `text`.
std::string rust_byte_string_body(std::string_view text);
// `text` for a line comment: line breaks and other controls as \u{..}.
std::string rust_comment_text(std::string_view text);

// ---- Fixed names -------------------------------------------------------------
// What a name of the generated code is, in the table of every name the
// generated Rust uses without taking it from the schema
// (rust_fixed_names.cpp); a schema name of the same text is escaped with a
// trailing "_" in the positions where that kind of name would meet it.
namespace RustName {
// Named unqualified as a type, trait or module where types.rs is glob-imported:
// a record or enum of that name would hide it.
inline constexpr unsigned Type = 1U << 0;
// In the value namespace of the generated bodies (a constant, static,
// function, tuple struct or prelude variant): a binding of that name would be
// read as a pattern of it, or hide it.
inline constexpr unsigned Value = 1U << 1;
// A binding some generated body declares besides the parameters.
inline constexpr unsigned Local = 1U << 2;
// A local that holds a function's result.
inline constexpr unsigned ResultLocal = 1U << 3;
// Methods and fields of the generated callers and their locals.
inline constexpr unsigned HostCallerMember = 1U << 4;
inline constexpr unsigned PeerCallerMember = 1U << 5;
inline constexpr unsigned GuestHostCallerMember = 1U << 6;
inline constexpr unsigned GuestHostCallerLocal = 1U << 7;
inline constexpr unsigned FactoryLocal = 1U << 8;
// A keyword, strict or reserved: the schema reader refuses it as a name, but
// a name the bindings derive from one (a bitflag enum's module, in snake
// case) may still meet it.
inline constexpr unsigned Keyword = 1U << 9;
}  // namespace RustName

// The kinds (RustName bits) of `name` in the table, 0 when none.
unsigned rust_fixed_name_kinds(std::string_view name);

// The Rust name of a contract function on a generated type whose own
// methods are of the kinds `members`: a name equal to one of them, or "_",
// gets a trailing "_" (repeated until it names no other function). Other
// names are kept.
std::string rust_method_name(const std::vector<IrFunction>& functions, std::string_view name, unsigned members = 0);
// The Rust name of a parameter inside a generated body that declares the
// locals of the kinds `locals` before it reads its parameters: a parameter
// named like one of them or like a name of the value namespace gets a
// trailing "_" (repeated until it names no other parameter).
std::string rust_local_name(const std::vector<IrParam>& params, std::string_view name, unsigned locals);
// The Rust name of a parameter: one named like a name of the value namespace
// (the prelude's variants, a constant or function of the bindings) gets a
// trailing "_"; other names are kept.
std::string rust_param_name(const std::vector<IrParam>& params, std::string_view name);

// The model as the Rust bindings name it; both generators start from it.
// Rust refuses a binding named like a variant of the binding's own enum type,
// and one named like a tuple struct in scope. So, each with a trailing "_"
// until it is free: a variant of a returned enum named like a local that
// holds the result (out_val, val, result), together with the references in
// the enum's values; a parameter named like a variant of its own enum type;
// and an enum without variants (declared as a tuple struct) named like a
// binding of the generated bodies, a fixed local or one named after a
// parameter. Everything else is kept.
Ir rust_bindings_ir(const Ir& model);

// ---- Output size -------------------------------------------------------------
// Files are built in one string each. Reserving a little more than the
// file will need up front means the text is written once instead of being
// copied at every growth (pages reserved but never written cost nothing).

struct RustFileSize {
    std::size_t per_contract = 0;  // bytes per contract the file covers
    std::size_t per_function = 0;  // bytes per function of those contracts
};
std::size_t rust_size_estimate(const std::vector<IrContract>& contracts, RustFileSize size);
std::size_t rust_size_estimate(const std::vector<IrHostContract>& contracts, RustFileSize size);
// Enums, records and argument packs of types.rs.
std::size_t rust_types_size_estimate(const Ir& ir);
// `header` followed by room for `estimate` more bytes.
std::string rust_file_text(std::string_view header, std::size_t estimate);

// ---- File headers ---------------------------------------------------------

// Eight lines naming "--api api.toml" whatever the real input was.
std::string_view rust_api_header();
// The API header with "--bundle bundle.toml" in its second line.
std::string_view rust_bundle_header();
// The first line of the API header alone.
std::string_view rust_short_header();

// ---- Type forms and declarations --------------------------------------------

// The Rust name of a declared record type or enum. The bindings name std
// items (Result, Vec, String, ...), primitive types, crates and the runtime
// items they import without a path, and a declared type of the same name
// would take their place in the files that glob-import types.rs (or clash
// with an import there). Such a name gets a trailing "_"; so does a name
// that is one of those followed by "_"s, so no two types meet. Every other
// name is kept.
std::string rust_type_name(std::string_view name);

// Form used in #[repr(C)] records, argument packs and caller signatures.
std::string rust_abi_type(const TypeRef& ty);
// Form of host trait parameters: &str, &[u8], &T for declared types.
std::string rust_borrowed_type(const TypeRef& ty);
// Form of host trait results: String, Vec<u8>, T.
std::string rust_owned_type(const TypeRef& ty);
std::string_view rust_repr_name(EnumRepr repr);

// Module name of a bitflag enum: "_" before every upper-case letter but the
// first character, everything lower-cased (FileMode gives file_mode).
std::string rust_bitflag_module_name(std::string_view enum_name);
// A variant value expression with every reference to a variant of the same
// enum rewritten to its Rust spelling (Self::V as R, or V upper-cased).
std::string rust_enum_value_text(const IrEnum& e, std::string_view value);
// The value of a variant expression at the width of the enum's
// representation, or nothing when it cannot be computed exactly.
std::optional<std::uint64_t> rust_enum_value_number(const IrEnum& e, std::string_view value);
// For each variant, the index of the first variant with the same value
// (itself when no earlier one has it).
std::vector<std::size_t> rust_enum_duplicate_of(const IrEnum& e);
// The constant name of a bitflag variant (upper-cased, "_" added on a clash).
std::string rust_bitflag_const_name(const IrEnum& e, std::string_view variant_name);
// The enum variant a reference resolves to: a duplicate's first variant.
std::string rust_variant_target(const IrEnum& e, std::string_view variant_name);

// `module` names the module of a bitflag enum; empty takes the snake-case
// name of the enum.
void write_rust_enum(std::string& out, const IrEnum& e, std::string_view module = {});
// The module name of each bitflag enum in `ir` (empty for plain enums): the
// snake-case name, with "_" added while it meets an enum, record type,
// argument pack or earlier module of the same file (an enum named `flags`
// would otherwise give a module and a type of one name), or a name the
// bindings use (an enum named `Core` would hide the crate `core`).
std::vector<std::string> rust_bitflag_module_names(const Ir& ir);
void write_rust_struct(std::string& out, const IrTypeDef& t);
void write_rust_arg_pack(std::string& out, std::string_view prefix, const IrFunction& f);
// Enums, record types, then the argument packs of every function with two
// or more parameters (plug-in contracts first, then host contracts).
void write_rust_type_declarations(std::string& out, const Ir& ir);

// ---- Enum and bool values from across the ABI ------------------------------
// A Rust enum has a value for each declared variant only, and a Rust bool is
// the byte 0 or 1 only, while the other side of the ABI may hold any number
// of the repr there (a zero-initialised record, a newer variant) or any byte
// in a bool's place (a C# byte, a C int narrowed). Wherever generated code
// takes such bytes as a plain enum or a bool, directly or in a field of a
// record at any depth, it first runs the check that types.rs declares for
// that type:
//   unsafe fn quillmar_undeclared_T(ptr: *const T) -> Option<String>
//   unsafe fn quillmar_invalid_bool(ptr: *const bool) -> Option<String>
// which reads every such enum below `ptr` as its repr integer and every bool
// as a u8, through raw pointers and never as the type, and answers the field
// path and value (and the enum) of the first one that is not a value of its
// type (None when all are).

// The record types, enums and bool whose values need that check.
class RustEnumChecks {
public:
    RustEnumChecks() = default;
    explicit RustEnumChecks(const Ir& ir);
    bool needed(const TypeRef& ty) const;
    bool needed_by_params(const IrFunction& f) const;
    // What the check of `ty` (one that is needed) reads, for the SAFETY
    // comments of its callers: "its enums as their repr" and the like.
    std::string_view reads(const TypeRef& ty) const;
    // Whether `ty` is a bool, or a record holding one at any depth.
    bool holds_bool(const TypeRef& ty) const;
    // Whether `ty` is a checked enum, or a record holding one at any depth.
    bool holds_enum(const TypeRef& ty) const;
    // Whether types.rs declares quillmar_invalid_bool: some record field,
    // argument or result of the model is a bool.
    bool bool_used() const { return bool_used_; }
    // Whether an argument of `f` holds a pointer the callee reads through (a
    // StringView, Buffer or Ptr, alone or in a field of a record at any depth):
    // a caller method passing it on cannot check it, so it is an `unsafe fn`.
    // Kept here because, like the checks, it is a fact of the model's records
    // that every caller method's text depends on. With `views_copied` a
    // StringView or Buffer argument of its own does not count: the method
    // takes it as an owned String or Vec<u8> and copies it.
    bool passes_pointers(const IrFunction& f, bool views_copied = false) const;
    // Whether the result of `f` holds a StringView or Buffer, alone or in a
    // record at any depth: what a virtual machine leaves in the caller's arena.
    bool returns_view(const IrFunction& f) const;
    // Whether types.rs declares quillmar_null_view_T for the record `ty`: one
    // holding a view at any depth that some function returns, or that such a
    // record holds.
    bool sent_view_check(const TypeRef& ty) const;

private:
    bool holds_pointer(const TypeRef& ty) const;
    bool holds_view(const TypeRef& ty) const;

    std::set<std::string> names_;            // model names of the checked enums and records holding them
    std::set<std::string> bool_records_;     // records holding a bool at any depth
    std::set<std::string> pointer_records_;  // records holding a pointer at any depth
    std::set<std::string> view_records_;     // records holding a view at any depth
    std::set<std::string> sent_view_records_;  // view records a result is or holds
    bool bool_used_ = false;
};

// The name of the check of `ty`, a declared type or bool.
std::string rust_enum_check_name(const TypeRef& ty);
// The checks of types.rs, with their number formatter; nothing when no type
// needs one.
void write_rust_enum_checks(std::string& out, const Ir& ir, const RustEnumChecks& checks);
// In a caller method, after the call reported success: when the result type
// needs a check, returns `error_type` with the code Generic and the message
// "F: result... holds V, which no variant of enum `E` declares" (or "...,
// which is not a `bool` (0 or 1)") for a result in out_val that holds a value
// its type cannot.
void write_rust_result_enum_check(std::string& out, const IrFunction& f, const RustEnumChecks& checks,
                                  std::string_view error_type);
// The text the message of an argument's refusal starts with.
std::string rust_argument_check_lead(const IrFunction& f, const IrParam& p);

// ---- Views that go out ------------------------------------------------------
// A StringView or Buffer that a Rust implementation returns goes to the other
// side, which reads the bytes it names; one whose pointer is null while its
// length is not names none. A plug-in's wrapper and a host's native thunk
// refuse such a result (InvalidPointer, "F: result is a null pointer with a
// non-zero length", a record's field as "F: result.leaf.text ...") and write
// nothing. For a record, types.rs declares
//   fn quillmar_null_view_T(val: &T) -> Option<String>
// which answers the path of the first such view and what is wrong with it.

// How the refusal of a result leaves the function: a plug-in wrapper sends
// its message through plugin_error_to_abi_error, a host thunk through
// quillmar_message_view.
enum class RustResultSender { PluginWrapper, HostThunk };
// The check of `value`, the result of `f` about to be written, at
// `indent`; nothing when the result holds no view.
void write_rust_sent_view_check(std::string& out, const IrFunction& f, const RustEnumChecks& checks,
                                std::string_view indent, std::string_view value, RustResultSender sender);

// ---- Lengths and interface records from across the ABI ------------------------
// A Rust slice or str holds at most isize::MAX bytes; a view of the other side
// with a longer length cannot become one (slice::from_raw_parts would be
// undefined). The refusal's message of a view that `lead` names ("tag:
// argument text", "name: result").
std::string rust_overlong_view_message(std::string_view lead);
// In a caller method, before the interface record is taken as a Rust value:
// refuses (Generic, "F: unknown dispatch type 7") a record whose dispatch
// type the other side wrote as neither Native (0) nor VirtualMachine (1),
// which no DispatchType holds; self.interface is the record's non-null pointer.
void write_rust_dispatch_type_check(std::string& out, const IrFunction& f, std::string_view error_type);
// Where an argument's check reads it from the ABI's `args` pointer: the raw
// pointer expression, and the type whose bytes `args` points to (the argument
// itself when it is alone, else the pack `arg_prefix` names).
struct RustArgumentCheckSite {
    std::string pointer;
    std::string pointee;
};
RustArgumentCheckSite rust_argument_check_site(const IrFunction& f, const IrParam& p, std::string_view arg_prefix);

// ---- Caller method pieces -----------------------------------------------------
// `prefix` is the Rust type name of the contract whose argument packs the
// function uses (contract_type_name or host_type_name).

std::string rust_caller_params(const IrFunction& f);
std::string rust_args_type_name(const IrFunction& f, std::string_view prefix);
void write_rust_args_ptr(std::string& out, const IrFunction& f, std::string_view prefix);
void write_rust_out_slot(std::string& out, const std::optional<TypeRef>& ret);
bool rust_contract_needs_arena(const IrContract& c);
bool rust_contract_needs_arena(const IrHostContract& c);
void write_rust_dispatch(std::string& out, std::uint32_t index, bool arena);
// `checked`: the lines before it ran the result check of the return type
// (write_rust_result_enum_check), which it needs when it holds a bool or an
// enum.
void write_rust_out_read(std::string& out, const std::optional<TypeRef>& ret, bool checked);

// ---- Cached-interface caller types -------------------------------------------
// A host caller and a guest peer caller are the same kind of type: a cached
// interface and instance, re-resolved when the registry revision moves. The
// writers below take what tells the two apart; every text parameter holds
// whole lines without the final line feed.

// Call-arena doc (when `arena`), then `pub struct` with `fields` followed by
// the arena fields (when `arena`), and a blank line.
void write_rust_cached_caller_struct(std::string& out, std::string_view type_name, std::string_view fields,
                                     bool arena);
// The constructor's read of the revision it caches, from `revision_ptr`; it
// comes before the interface is resolved, so that a reload during the
// construction moves the revision past the cached value.
void write_rust_cached_caller_revision_read(std::string& out);
// The end of the constructor, from the arena (when `arena`) to the returned
// value and the closing brace, then a blank line.
void write_rust_cached_caller_construct_end(std::string& out, std::string_view type_name, bool arena);
// live_revision and is_valid, each after its doc: `live_revision_doc` holds
// the doc lines after the first, `is_valid_doc` the whole doc.
void write_rust_cached_caller_revision_check(std::string& out, std::string_view live_revision_doc,
                                             std::string_view is_valid_doc);

struct RustCachedCallText {
    std::string_view error_type;         // the Err type, with new(code) and {code, message}
    std::string_view staleness_comment;  // comment lines above the revision check
    // Peer callers also reset the arena when the call starts, not only on the
    // virtual machine path.
    bool reset_arena_at_call_start = false;
};
// One typed method, from its attribute line on (the caller writes the doc
// line first); `pack_prefix` names the contract's argument packs.
// `method_name` is the Rust name of the method (rust_method_name).
void write_rust_cached_call_method(std::string& out, const IrFunction& f, std::string_view pack_prefix,
                                   const RustCachedCallText& text, std::string_view method_name,
                                   const RustEnumChecks& checks);

struct RustCachedDropText {
    std::string_view lead_comment;     // comment lines above borrowing the host
    std::string_view guard_comment;    // lines above the null-data guard, may be empty
    std::string_view destroy_comment;  // comment lines above the destroy call
};
void write_rust_cached_caller_drop(std::string& out, std::string_view type_name, bool arena,
                                   const RustCachedDropText& text);

// ---- Native host thunk results --------------------------------------------

// The lines of a native host thunk that hand `result` (the host trait's
// owned value, rust_owned_type of `ret`) to the caller through `out`. A
// StringView or Buffer result crosses as that view type, over bytes kept in
// the thunk's thread-local slot until its next call on the same thread; the
// guest caller copies them into its own arena before it returns. Any other
// result is written as the value itself.
void write_rust_thunk_result_store(std::string& out, const TypeRef& ret);

}  // namespace quill
