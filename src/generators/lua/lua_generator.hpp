// The Lua binding generator: host-side and guest-side modules for LuaJIT's
// foreign-function interface, plus the pieces the module writers share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generators/generator.hpp"

namespace quill {

// What a name of the generated code is, in the table of every name the
// generated Lua uses without taking it from the schema (lua_fixed_names.cpp);
// a schema name of the same text gets a trailing "_" where that kind of name
// would meet it.
namespace LuaName {
inline constexpr unsigned CKeyword = 1U << 0;  // a keyword of LuaJIT's C parser that the reader lets through
// A type name declared in every state that loads the bindings (LuaJIT's own,
// the runtime's ABI records, the bindings' own C declarations): LuaJIT keeps
// the first declaration of a typedef name and ignores a later one silently.
inline constexpr unsigned CType = 1U << 1;
inline constexpr unsigned HostCallerLocal = 1U << 2;
inline constexpr unsigned GuestCallerLocal = 1U << 3;
inline constexpr unsigned HostContractLocal = 1U << 4;
inline constexpr unsigned HostCallerMember = 1U << 5;
inline constexpr unsigned GuestCallerMember = 1U << 6;
inline constexpr unsigned HostContractMember = 1U << 7;
inline constexpr unsigned Metamethod = 1U << 8;        // looked up by LuaJIT on a metatable
inline constexpr unsigned TypesModuleLocal = 1U << 9;  // read by types.lua after the enum tables
}  // namespace LuaName

// The kinds (LuaName bits) of `name` in the table, 0 when none.
unsigned lua_fixed_name_kinds(std::string_view name);

GenerateResult lua_generate_host(const Ir& ir, std::vector<GeneratedFile>& out);
GenerateResult lua_generate_guest(const Ir& ir, std::vector<GeneratedFile>& out);

class LuaGenerator final : public Generator {
public:
    GenerateResult generate_host(const Ir& ir, std::vector<GeneratedFile>& out) const override {
        return lua_generate_host(ir, out);
    }
    GenerateResult generate_guest(const Ir& ir, std::vector<GeneratedFile>& out) const override {
        return lua_generate_guest(ir, out);
    }
};

// ---- Names (lua_names.cpp) ----

// Where a schema name becomes a Lua name: a caller method of host/callers.lua,
// a caller method of guest/host_contracts.lua or guest/peer_callers.lua, or a
// host contract's class and its dispatch in host/contracts.lua and
// host/interface_factories.lua.
enum class LuaScope { HostCaller, GuestCaller, HostContract };

// The C name of a record: its own name unless the state already declares it.
std::string lua_record_c_name(std::string_view name);
// The Ir with every record named like an argument struct of the generated
// modules renamed (a trailing "_"), and every use of it.
Ir lua_escape_record_names(const Ir& ir);
// The fields of one C struct: their own names unless LuaJIT's C parser takes
// one as a keyword, kept apart from each other.
std::vector<std::string> lua_c_field_names(const std::vector<std::string_view>& names);
// The local that holds an enum table in types.lua.
std::string lua_enum_local(std::string_view name);
// The method names of a contract's functions in a generated class.
std::vector<std::string> lua_method_names(const std::vector<IrFunction>& functions, LuaScope scope);
// The Lua locals of a function's parameters in a generated function body.
std::vector<std::string> lua_param_locals(const std::vector<IrParam>& params, LuaScope scope);

// ---- Type names and value expressions (lua_types.cpp) ----

std::string lua_c_type(const TypeRef& ty);
// The C type of struct fields and of pointer casts: enums by their repr.
std::string lua_cdef_type(const TypeRef& ty, const std::vector<IrEnum>& enums);
// The repr's C type for an enum reference; nothing for any other type.
std::optional<std::string> lua_enum_repr_c_type(const TypeRef& ty, const std::vector<IrEnum>& enums);
bool lua_is_scalar(const TypeRef& ty);
bool lua_has_return(const std::optional<TypeRef>& ret);
// What a caller returns from its local out_val after a successful call.
std::string lua_return_expr(const std::optional<TypeRef>& ret, const std::vector<IrEnum>& enums);
// Whether a value is one an implementation receives or one it returns.
enum class LuaValueRole { Argument, Result };
// The LuaLS annotation of a value of `ty`, naming the Lua type it has (for a
// cdata, its C type follows as the description).
std::string lua_annotation_type(const TypeRef& ty, const std::vector<IrEnum>& enums, LuaValueRole role);
// How a caller refuses an argument that its C slot cannot take as it is: a
// Lua condition on the local `name` that holds for a wrong value, and the
// words for what is wanted.
struct LuaArgCheck {
    std::string refused;
    std::string expected;
};
LuaArgCheck lua_arg_check(std::string_view name, const TypeRef& ty, const std::vector<IrEnum>& enums);
// The same for a result that an implementation returns: besides what an
// argument may be, any number type takes a 64-bit integer cdata (the `len`
// of a view, say), which LuaJIT converts as it converts a number. A boolean
// for a number, or a number for a bool, is refused: LuaJIT would store it as
// 1 or true.
LuaArgCheck lua_result_check(std::string_view name, const TypeRef& ty, const std::vector<IrEnum>& enums);
// How a caller or an implementation's wrapper refuses a number of the right
// kind that its C type cannot hold: LuaJIT would convert it silently (300
// for a u8 arrives as 44, 3.7 as 3, -1 for a u64 as 2^63). A Lua condition
// on `name`, which has passed the kind check of its role, and the words for
// what is wanted; nothing for a type without a range (f64, bool, pointers,
// strings, records).
std::optional<LuaArgCheck> lua_range_check(std::string_view name, const TypeRef& ty, const std::vector<IrEnum>& enums,
                                           LuaValueRole role);
// A view (StringView or Buffer) inside a value of some type: the Lua
// suffix that reaches it from the value (".inner.text", C field names),
// empty for a view itself, and the path of schema names ("inner.text");
// `buffer` tells a Buffer from a StringView.
struct LuaViewPath {
    std::string access;
    std::string shown;
    bool buffer = false;
};
// Every view in a value of `ty`, direct or in records at any depth, in field
// order; none for a type that holds no view.
std::vector<LuaViewPath> lua_view_paths(const TypeRef& ty, const std::vector<IrTypeDef>& types);
// The longest Lua string LuaJIT makes, in bytes: ffi.string takes its length
// as a 32-bit number, so a view longer than this would be read as fewer bytes
// (2^32 + 5 as 5) or raise "string length overflow".
inline constexpr std::string_view lua_max_string_len = "0x7FFFFEFF";
inline constexpr std::string_view lua_max_string_len_decimal = "2147483391";
// Why the glue refuses a view: its pointer is null and its length is not 0
// (ffi.string would read from address 0), or it is longer than a Lua string.
enum class LuaViewFault { NullPointer, TooLong };
// Writes, for each view of `paths` in the value `value`, the check that ends
// the call through `fail` (the Lua statements for a fault, given the Lua
// expression of the message) before anything reads it. The message begins
// with `subject` of the view's shown path; `long_views` false checks the
// null pointer alone (a view that the glue sends rather than reads).
void write_lua_view_checks(std::string& out, std::string_view indent, std::string_view value,
                           const std::vector<LuaViewPath>& paths,
                           const std::function<std::string(std::string_view shown)>& subject,
                           const std::function<std::string(std::string_view message, LuaViewFault fault)>& fail,
                           bool long_views = true);
// A bool inside a value of some type, which LuaJIT would read as true for
// any byte but 0: the value itself (`record` empty), or the C field `field`
// of the record of C type `record` that the Lua suffix `access` reaches from
// the value (empty for the value itself); `shown` is the path of schema
// names ("inner.ok").
struct LuaBoolPath {
    std::string access;
    std::string record;
    std::string field;
    std::string shown;
};
// Every bool in a value of `ty`, itself or in records at any depth, in field
// order; none for a type that holds no bool.
std::vector<LuaBoolPath> lua_bool_paths(const TypeRef& ty, const std::vector<IrTypeDef>& types);
// The Lua expression that reads the byte of the bool at `path` in `value`,
// as a number: `value` is a pointer to (or an array of) the bool itself, or
// the record (a struct cdata or reference) that holds it.
std::string lua_bool_byte(std::string_view value, const LuaBoolPath& path);
// Writes, for each bool of `paths` in `value`, the check that ends the call
// through `fail` (given the Lua expression of the message) when its byte is
// neither 0 nor 1, before anything reads it. The message begins with
// `subject` of the bool's shown path.
void write_lua_bool_checks(std::string& out, std::string_view indent, std::string_view value,
                           const std::vector<LuaBoolPath>& paths,
                           const std::function<std::string(std::string_view shown)>& subject,
                           const std::function<std::string(std::string_view message)>& fail);
// The subject of a view in an argument `param` ("argument `v`", "argument
// `v.inner.text`") or in a result ("result", "result `inner.text`").
std::string lua_argument_view_subject(std::string_view param, std::string_view shown);
std::string lua_result_view_subject(std::string_view shown);
// The Lua expression of an error message that reads the AbiError `err`'s
// text: empty when it has none, or one longer than a Lua string.
inline constexpr std::string_view lua_err_message_expr =
    "err.message.ptr ~= nil and err.message.len <= 0x7FFFFEFF and ffi.string(err.message.ptr, err.message.len) or \"\"";
// A value that passes its range check in a form its C slot would not take
// as it means it: a Lua condition on `name` that holds for such a value, and
// the statement that gives it the right form. For a `u32` bit set (a bitflag
// enum of repr u32) a negative number, which LuaJIT's bit.* give when bit 31
// is set, is taken as its 32 bits; nothing for any other type.
struct LuaRangeAdjust {
    std::string when;
    std::string statement;
};
std::optional<LuaRangeAdjust> lua_range_adjust(std::string_view name, const TypeRef& ty,
                                               const std::vector<IrEnum>& enums, LuaValueRole role);
// The indefinite article written before `word` in an error text ("an Item
// cdata", "a Point cdata"), by its first letter.
std::string_view lua_article(std::string_view word);
// The Lua value of an enum read by `expr`: a number, except that a u64 enum
// value beyond 2^53, which no Lua number holds exactly, stays a uint64 cdata
// (the form its member in types.lua has too).
std::string lua_enum_number(std::string_view expr, const IrEnum& e);
// The C type of a pointer through which a value of `c_type` is read: "const
// T*", but "void* const*" for a pointer, so that the value read is a void*
// that may be handed back as a Ptr result.
std::string lua_const_pointer_to(std::string_view c_type);
// What an implementation receives for a value that `read` reads from its
// caller's memory: LuaJIT reads a record (also a record field of a record)
// as a reference into that memory, which the caller reuses or frees after
// the call, so a record is handed over as a copy of its own; any other value
// is read as it is.
std::string lua_owned_value(std::string_view read, const TypeRef& ty, const std::vector<IrEnum>& enums);
// Whether a function takes a record argument, which its implementation gets
// as such a copy.
bool lua_takes_record(const IrFunction& f, const std::vector<IrEnum>& enums);
// The line that tells an implementer so, after `prefix` ("--- " or "--   ").
std::string lua_record_copy_note(std::string_view prefix);
// An enum value expression rewritten with bit.bor, bit.lshift and bit.bnot.
std::string lua_value_expr(std::string_view text);
std::string lua_value_part_step(std::string_view part);
// The exact value of a value expression without variant names, or nothing
// when it cannot be read.
std::optional<std::uint64_t> lua_value_exact(std::string_view text);
// The Lua text of an enum member's value: the `lua_value_expr` form where
// LuaJIT computes the repr's value with it, else that value as a number.
std::string lua_enum_value_text(std::string_view text, EnumRepr repr);
std::string lua_bit_bor_fold(std::string first, const std::vector<std::string>& rest);

// ---- Types module (types_module.cpp) ----

// The header every generated Lua file begins with.
inline constexpr std::string_view lua_file_header =
    "-- THIS FILE IS AUTO-GENERATED BY quillmarc\n"
    "-- DO NOT EDIT BY HAND\n"
    "-- Re-generate with: quillmarc generate --api <api.toml> --lang lua --out <dir>\n"
    "\n";
// The same for the guest files, which a bundle.toml run writes.
inline constexpr std::string_view lua_guest_file_header =
    "-- THIS FILE IS AUTO-GENERATED BY quillmarc\n"
    "-- DO NOT EDIT BY HAND\n"
    "-- Re-generate with: quillmarc generate --bundle <bundle.toml> --lang lua --out <dir>\n"
    "\n";

// Declares C text once per LuaJIT state. LuaJIT keeps the first declaration
// of a name and silently ignores a later typedef of it (or refuses a named
// struct with "attempt to redefine"), so each declaration is made on its own,
// and one that comes again (the host and guest side of a schema, or two
// schemas in one program) must read the same: a record declared differently
// by two schemas is an error, not a silent change of layout.
inline constexpr std::string_view lua_cdef_guarded = R"lua(local function cdef_guarded(decl)
	local declared = package.loaded["quillmarc.cdef"] or {}
	package.loaded["quillmarc.cdef"] = declared
	local depth, start = 0, 1
	for i = 1, #decl do
		local c = string.sub(decl, i, i)
		if c == "{" then
			depth = depth + 1
		elseif c == "}" then
			depth = depth - 1
		elseif c == ";" and depth == 0 then
			local item = string.match(string.sub(decl, start, i), "^%s*(.-)$")
			local name = string.match(item, "([%w_]+)%s*;$") or string.match(item, "%(%*%s*([%w_]+)%)")
				or string.match(item, "([%w_]+)%s*%(") or item
			if declared[name] == nil then
				local ok, err = pcall(ffi.cdef, item)
				if not ok and not string.find(err, "attempt to redefine", 1, true) then
					error(err, 2)
				end
				declared[name] = item
			elseif declared[name] ~= item then
				error("'" .. name .. "' is declared differently by another module in this state", 2)
			end
			start = i + 1
		end
	end
end

)lua";

std::string write_lua_types_file(const Ir& ir, std::string_view header = lua_file_header);
// The C field names of a function's parameters in its argument struct.
std::vector<std::string> lua_param_fields(const std::vector<IrParam>& params);
void write_lua_args_typedef(std::string& out, std::string_view prefix, const IrFunction& f,
                            const std::vector<IrEnum>& enums);
// A variant value with references to sibling variants replaced by their
// parenthesised values.
std::string lua_substitute_variant_refs(const IrEnum& e, std::string_view value);

// ---- Host callers module (host_callers.cpp) ----

std::string write_lua_host_callers(const Ir& ir);

// ---- Host generator (host_generator.cpp) ----

std::string write_lua_host_contracts(const Ir& ir);
std::string write_lua_interface_factories(const Ir& ir);

// ---- Guest generator (guest_generator.cpp) ----

std::string lua_typed_param_step(const IrParam& p);
std::string lua_args_pack_field_step(const IrParam& p, const std::vector<IrEnum>& enums);
// Stores a Buffer or record result through out_ref; `checks` (Lua lines) run
// on what was stored.
void write_lua_out_ref_store(std::string& out, std::string_view c_type, std::string_view checks = {});
void write_lua_out_scalar_store(std::string& out, std::string_view c_type);
std::string lua_implements_major_step(std::string_view implements);
std::string write_lua_guest_contracts(const Ir& ir);

// ---- Caller bodies shared by every caller module (caller_dispatch.cpp) ----

// How a caller packs a lone argument. The host's instance wrappers pass
// string views as bytes and copy buffers through a Lua string first; the
// guest's callers hand both to C as they are.
struct LuaSingleArgStyle {
    std::string_view view_ptr_type = "const char*";
    bool buffer_through_string = false;
    // Text between a lone struct argument and the cast's closing parenthesis.
    std::string_view named_cast_gap = "";
};
inline constexpr LuaSingleArgStyle lua_host_single_arg_style{"const uint8_t*", true, " "};

// Which kind of contract a guest-side caller calls.
enum class LuaCallee { HostContract, PluginContract };

std::string lua_argument_names(const std::vector<IrParam>& params, LuaScope scope);
void write_lua_args_ptr(std::string& out, const IrFunction& f, std::string_view prefix,
                        const std::vector<IrEnum>& enums, const LuaSingleArgStyle& style, LuaScope scope);
void write_lua_out_slot(std::string& out, const std::optional<TypeRef>& ret, const std::vector<IrEnum>& enums);
// One guest-side caller method: never raises; on any failure a host-contract
// caller ends with nil and the error, a peer caller with nil (or nothing), or
// nil and the error for a value it refuses (an argument, a view in a result).
void write_lua_guest_caller_method(std::string& out, std::string_view cls, std::string_view method,
                                   const IrFunction& f, const std::vector<IrEnum>& enums,
                                   const std::vector<IrTypeDef>& types, LuaCallee callee);

// ---- Guest host-contract callers (guest_host_callers.cpp) ----

std::string write_lua_guest_host_callers(const Ir& ir);

// ---- Guest peer callers (guest_peer_callers.cpp) ----

std::string lua_peer_class_name(std::string_view contract_name);
std::string write_lua_peer_callers(const Ir& ir, const std::vector<const IrContract*>& peers);

}  // namespace quill
