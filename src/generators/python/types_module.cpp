// The types module of each side (types.py) and its stub (types.pyi): the
// interface's enums, records and the argument records of the plug-in
// contract functions as ctypes classes.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "generators/python/python_generator.hpp"
#include "ir/enum_value.hpp"
#include "ir/naming.hpp"
#include "platform/unicode/unicode.hpp"

namespace quill {

namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

// Length in bytes of the number token at `at` (which starts with an ASCII
// digit), by the token rules the schema reader checks values with: a "0x"
// or "0b" literal with its digits, or a run of decimal digits. Scanning the
// whole token keeps the letters of a literal such as 0x1 from being read as
// a variant name.
std::size_t number_length(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) -> char32_t { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    std::size_t i = at;
    if (byte(i) == U'0' && (byte(i + 1) == U'x' || byte(i + 1) == U'X')) {
        i += 2;
        while (is_hex_digit(byte(i))) ++i;
        return i - at;
    }
    if (byte(i) == U'0' && (byte(i + 1) == U'b' || byte(i + 1) == U'B')) {
        i += 2;
        while (byte(i) == U'0' || byte(i) == U'1') ++i;
        return i - at;
    }
    while (is_ascii_digit(byte(i))) ++i;
    return i - at;
}

// A number token as Python reads it: Python rejects a decimal literal with
// leading zeros ("007"), which the schema accepts as the decimal 7.
std::string python_number(std::string_view token) {
    if (token.size() > 1 && token[0] == '0' && is_ascii_digit(static_cast<unsigned char>(token[1]))) {
        const std::size_t first = token.find_first_not_of('0');
        return first == std::string_view::npos ? std::string("0") : std::string(token.substr(first));
    }
    return std::string(token);
}

// Copies a value expression, passing numbers through `python_number` and
// replacing each identifier with `substitute(identifier)`.
template <typename Substitute>
std::string rewrite_expression(std::string_view value, Substitute substitute) {
    std::string out;
    std::size_t at = 0;
    while (at < value.size()) {
        const unicode::DecodedChar c = unicode::decode_char(value, at);
        if (is_ascii_digit(c.code_point)) {
            const std::size_t len = number_length(value, at);
            out += python_number(value.substr(at, len));
            at += len;
        } else if (c.code_point == U'_' || unicode::is_alphabetic(c.code_point)) {
            std::size_t end = at + c.length;
            while (end < value.size()) {
                const unicode::DecodedChar n = unicode::decode_char(value, end);
                if (n.code_point != U'_' && !unicode::is_alphanumeric(n.code_point)) break;
                end += n.length;
            }
            out += substitute(value.substr(at, end - at));
            at = end;
        } else {
            out.append(value.substr(at, c.length));
            at += c.length;
        }
    }
    return out;
}

void field_lines(std::string& out, const std::vector<std::pair<std::string, std::string>>& fields) {
    out += "    _fields_: ClassVar = [\n";
    for (const auto& [name, ctype] : fields) out += fmt::format("        (\"{}\", {}),\n", name, ctype);
    out += "    ]\n";
}

// A record by value needs its field classes defined first: ctypes reads
// `_fields_` when the class statement runs. Records keep file order except
// that one naming a later record moves after it; records that name each
// other in a cycle (which no C layout allows) stay where they are.
std::vector<const IrTypeDef*> records_in_definition_order(const Ir& ir) {
    std::vector<const IrTypeDef*> pending;
    for (const IrTypeDef& t : ir.types) pending.push_back(&t);
    std::vector<const IrTypeDef*> ordered;
    std::set<std::string> defined;
    auto ready = [&](const IrTypeDef& t) {
        for (const IrField& f : t.fields) {
            if (!f.ty.is_named() || defined.contains(f.ty.name())) continue;
            for (const IrTypeDef* other : pending) {
                if (other->name == f.ty.name()) return false;
            }
        }
        return true;
    };
    while (!pending.empty()) {
        auto it = pending.begin();
        while (it != pending.end() && !ready(**it)) ++it;
        if (it == pending.end()) it = pending.begin();
        defined.insert((*it)->name);
        ordered.push_back(*it);
        pending.erase(it);
    }
    return ordered;
}

// Whether a class of the types module names `Buffer` in its fields.
bool types_module_names_buffer(const Ir& ir) {
    for (const IrTypeDef& t : ir.types) {
        for (const IrField& f : t.fields) {
            if (python_has_buffer(f.ty)) return true;
        }
    }
    for (const IrContract& c : ir.plugin_contracts) {
        for (const IrFunction& f : c.functions) {
            if (f.params.size() < 2) continue;
            for (const IrParam& p : f.params) {
                if (python_has_buffer(p.ty)) return true;
            }
        }
    }
    return false;
}

// The checks every other module of the side imports: ctypes stores a number
// out of a slot's range cut to its width and any object at all as a bool, so
// the generated code refuses, before anything is sent or written, what a
// slot cannot hold unchanged, as Python's struct module does. Records check
// their fields on assignment (construction included) through their base.
constexpr std::string_view check_block = R"py(# An enum class (IntEnum, IntFlag, or the int class of an enum without
# variants), as _quillmar_variant takes and gives it.
_quillmar_Enum = TypeVar("_quillmar_Enum", bound=int)

# The range of each integer struct format, and of a pointer ("P").
_quillmar_ranges: dict[str, tuple[str, int, int]] = {
    "B": ("u8", 0, 0xFF),
    "H": ("u16", 0, 0xFFFF),
    "I": ("u32", 0, 0xFFFFFFFF),
    "Q": ("u64", 0, 0xFFFFFFFFFFFFFFFF),
    "b": ("i8", -0x80, 0x7F),
    "h": ("i16", -0x8000, 0x7FFF),
    "i": ("i32", -0x80000000, 0x7FFFFFFF),
    "q": ("i64", -0x8000000000000000, 0x7FFFFFFFFFFFFFFF),
    "P": ("a pointer", 0, 0xFFFFFFFFFFFFFFFF),
}


def _quillmar_shown(value: int | float) -> str:
    """A number as a message shows it; an int longer than str() writes
    (Python refuses more than 4300 digits) by its size."""
    try:
        return f"{value}"
    except ValueError:
        return f"an int of {int(value).bit_length()} bits"


def _quillmar_check(code: str, where: str, value: object) -> None:
    """Refuse a value that a slot of struct format `code` cannot hold unchanged.

    A wrong type raises TypeError, a number out of the slot's range
    OverflowError, each naming `where`. "P" is a pointer (an int or None),
    "s" a str, "y" bytes-like; "f" and "d" take an int or a float, an int
    only as far as a float reaches.
    """
    if code in _quillmar_ranges:
        if code == "P" and value is None:
            return
        if not isinstance(value, int):
            raise TypeError(f"{where} must be an int, got {type(value).__name__}")
        kind, low, high = _quillmar_ranges[code]
        if not low <= value <= high:
            raise OverflowError(f"{where} = {_quillmar_shown(value)} is out of range for {kind}")
    elif code == "?":
        if not isinstance(value, bool):
            raise TypeError(f"{where} must be a bool, got {type(value).__name__}")
    elif code == "s":
        if not isinstance(value, str):
            raise TypeError(f"{where} must be a str, got {type(value).__name__}")
    elif code == "y":
        if not isinstance(value, (bytes, bytearray, memoryview)):
            raise TypeError(f"{where} must be bytes, got {type(value).__name__}")
    else:
        if not isinstance(value, (int, float)):
            raise TypeError(f"{where} must be a float, got {type(value).__name__}")
        kind = "f32" if code == "f" else "f64"
        try:
            number = float(value)
        except OverflowError:
            raise OverflowError(f"{where} = {_quillmar_shown(value)} is out of range for {kind}") from None
        if code == "f" and abs(number) != float("inf") and abs(ctypes.c_float(number).value) == float("inf"):
            raise OverflowError(f"{where} = {_quillmar_shown(value)} is out of range for f32")


def _quillmar_variant(cls: type[_quillmar_Enum], where: str, value: int) -> _quillmar_Enum:
    """The member of the enum class `cls` that `value` holds. One that no
    variant declares raises ValueError naming `where`, where the class's own
    refusal ("7 is not a valid Mode") names neither the function nor the
    value's place."""
    try:
        return cls(value)
    except ValueError:
        raise ValueError(f"{where} holds {value}, which no variant of enum `{cls.__name__}` declares") from None


def _quillmar_record(cls: type, where: str, value: object) -> None:
    """Refuse a value that is not a `cls` record, whose bytes laid over a
    `cls` slot would be read or written past its end."""
    if not isinstance(value, cls):
        raise TypeError(f"{where} must be {cls.__name__}, got {type(value).__name__}")


def _quillmar_bool(where: str, byte: int) -> bool:
    """A bool that the other side wrote, from its byte: 0 is False, 1 True.
    Any other byte is no bool (ctypes and struct would read it as True):
    ValueError naming `where`."""
    if byte == 1:
        return True
    if byte:
        raise ValueError(f"{where} holds {byte}, which is not a `bool` (0 or 1)")
    return False


def _quillmar_bool_byte(record: Any, name: str) -> int:
    """The byte of the bool field `name` of a record, read as a byte."""
    offset: int = getattr(type(record), name).offset
    return ctypes.c_uint8.from_address(ctypes.addressof(record) + offset).value


def _quillmar_bool_field(where: str, record: Any, name: str) -> bool:
    """The bool field `name` of a record from the other side, refused as
    `_quillmar_bool` refuses its byte."""
    return _quillmar_bool(where, _quillmar_bool_byte(record, name))


def _quillmar_null_view(where: str, value: Any, reading: bool = True) -> str | None:
    """Name the first view in `value` (a StringView or Buffer, or a record
    holding views at any depth) whose pointer is null and whose length is not
    0; None when there is none. Such a view points at nothing: read, it would
    give whatever memory lies there. When `reading` (a value from the other
    side, about to be read), also one longer than 2**31 - 1 bytes, the most
    that ctypes.string_at takes: it reads a length through a C int, so a
    longer one would come out cut to its low bits or not at all; and a bool
    field of a record at any depth whose byte is neither 0 nor 1, which
    ctypes would read as True."""
    fields: tuple[str, ...] | None = getattr(type(value), "_quillmar_view_fields", None)
    if fields is None:
        if not value.ptr and value.len:
            return f"{where} is a null pointer with length {value.len}"
        if reading and value.len > 0x7FFFFFFF:
            return f"{where} is {value.len} bytes long, more than the 2147483647 that Python reads at once"
        return None
    if reading:
        for name in type(value)._quillmar_bool_fields:
            byte = _quillmar_bool_byte(value, name)
            if byte > 1:
                return f"{where}.{name} holds {byte}, which is not a `bool` (0 or 1)"
    for name in fields:
        found = _quillmar_null_view(f"{where}.{name}", getattr(value, name), reading)
        if found is not None:
            return found
    return None


def _quillmar_views(where: str, value: Any, reading: bool = True) -> None:
    """Refuse (ValueError) what `_quillmar_null_view` names in a view or a
    record at any depth: a view or a bool from the other side before it is
    read (`reading`), a view this side sends (not `reading`) before it goes
    out."""
    found = _quillmar_null_view(where, value, reading)
    if found is not None:
        raise ValueError(found)


def _quillmar_bytes(where: str, view: Any) -> bytes:
    """The bytes of a view from the other side, refused as `_quillmar_views`
    refuses it."""
    _quillmar_views(where, view)
    return ctypes.string_at(view.ptr, view.len) if view.ptr else b""


class _quillmar_Record(ctypes.Structure):
    """Base of the records: a field takes only what its slot holds unchanged."""
    _quillmar_codes: ClassVar[dict[str, str]] = {}
    # The fields that `_quillmar_null_view` walks into: string or byte views,
    # and records that hold a view or a bool at any depth.
    _quillmar_view_fields: ClassVar[tuple[str, ...]] = ()
    # The bool fields, whose bytes a record from the other side may hold
    # other than 0 or 1.
    _quillmar_bool_fields: ClassVar[tuple[str, ...]] = ()

    def __setattr__(self, name: str, value: object) -> None:
        code = self._quillmar_codes.get(name)
        if code is not None:
            _quillmar_check(code, f"{type(self).__name__}.{name}", value)
        super().__setattr__(name, value)

)py";

// What the stub declares of the checks, for the modules that import them.
constexpr std::string_view check_stub = "_quillmar_Enum = TypeVar(\"_quillmar_Enum\", bound=int)\n\n"
                                        "def _quillmar_check(code: str, where: str, value: object) -> None: ...\n"
                                        "def _quillmar_variant(cls: type[_quillmar_Enum], where: str, value: int) -> _quillmar_Enum: ...\n"
                                        "def _quillmar_record(cls: type, where: str, value: object) -> None: ...\n"
                                        "def _quillmar_bool(where: str, byte: int) -> bool: ...\n"
                                        "def _quillmar_bool_field(where: str, record: object, name: str) -> bool: ...\n"
                                        "def _quillmar_null_view(where: str, value: object, reading: bool = ...) -> str | None: ...\n"
                                        "def _quillmar_views(where: str, value: object, reading: bool = ...) -> None: ...\n"
                                        "def _quillmar_bytes(where: str, view: object) -> bytes: ...\n\n";

template <typename Record, typename Args>
std::string types_text(const Ir& ir, PythonSide side, bool stub, Record record, Args args) {
    std::string out(side == PythonSide::Host ? python_api_header : python_guest_api_header);
    out += "from __future__ import annotations\n";
    out += "import ctypes\n";
    // The module's view checks take any record or view (Any).
    out += fmt::format("from typing import {}ClassVar, TypeVar\n{}", stub ? "" : "Any, ", side == PythonSide::Host ? "\n" : "");
    // Buffer fields need the Buffer record in scope when the classes are
    // built; the guest stub always imports it.
    if ((side == PythonSide::Guest && stub) || types_module_names_buffer(ir)) {
        out += "from quillmar_abi import Buffer, StringView\n\n";
    } else {
        out += "from quillmar_abi import StringView\n\n";
    }
    if (!ir.enums.empty()) out += "import enum\n\n";
    out += stub ? check_stub : check_block;
    for (const IrEnum& e : ir.enums) {
        if (stub) python_enum_stub(out, e);
        else python_enum_decl(out, e);
        out += "\n";
    }
    for (const IrTypeDef* t : records_in_definition_order(ir)) {
        record(out, *t);
        out += "\n";
    }
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string prefix = python_contract_class_name(c.name);
        for (const IrFunction& f : c.functions) {
            if (f.params.size() < 2) continue;
            args(out, prefix, f);
            out += "\n";
        }
    }
    return out;
}

}  // namespace

std::string python_enum_member_name(std::string_view variant_name) {
    std::string out;
    std::size_t at = 0;
    while (at < variant_name.size()) {
        const unicode::DecodedChar c = unicode::decode_char(variant_name, at);
        if (at > 0 && unicode::is_uppercase(c.code_point)) out += '_';
        out += unicode::char_to_upper(c.code_point);
        at += c.length;
    }
    return out;
}

std::string python_enum_member_value(const IrEnum& e, std::string_view value) {
    return rewrite_expression(value, [&](std::string_view identifier) {
        for (const IrEnumVariant& v : e.variants) {
            if (v.name == identifier) {
                // The inserted text is not searched for variant names again.
                return fmt::format("({})", rewrite_expression(v.value, [](std::string_view id) { return std::string(id); }));
            }
        }
        return std::string(identifier);
    });
}

std::vector<std::string> python_enum_member_names(const IrEnum& e) {
    // Python's enum treats "_x_" names as reserved and "__x" names as
    // private attributes, not members; variants that meet after the case
    // conversion (aB and a_b) would be one name.
    std::vector<std::string> names;
    std::set<std::string> used;
    for (const IrEnumVariant& v : e.variants) {
        std::string name = python_enum_member_name(v.name);
        if (name.starts_with("__")) name.insert(0, "V");
        const bool sunder = name.size() > 2 && name.front() == '_' && name.back() == '_' && name[1] != '_' &&
                            name[name.size() - 2] != '_';
        if (sunder) name += '_';
        while (used.contains(name)) name += '_';
        used.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

namespace {

// Python's integers have no width: "~" makes a negative number and "<<"
// keeps the bits that the repr's width drops, so such a member would not be
// the value that crosses the boundary (a u64 read back as 2**64 - 1 is no
// member of an enum whose ~0 is -1, and a negative shift count does not even
// import). Such a member is written as the number the repr holds.
std::string python_enum_member_number(const IrEnum& e, std::string_view value) {
    std::string text = python_enum_member_value(e, value);
    const std::optional<std::uint64_t> exact = enum_variant_value(e, value);
    if (!exact) return text;
    IrEnum wide = e;
    wide.repr = EnumRepr::U64;
    if (text.find('~') == std::string::npos && enum_variant_value(wide, value) == exact) return text;
    return fmt::format("{}", *exact);
}

// The members of an enum class, each value written by `value(text)`.
template <typename Value>
void enum_members(std::string& out, const IrEnum& e, Value value) {
    out += fmt::format("class {}({}):\n", e.name, e.bitflag ? "enum.IntFlag" : "enum.IntEnum");
    const std::vector<std::string> names = python_enum_member_names(e);
    for (std::size_t i = 0; i < e.variants.size(); ++i) out += fmt::format("    {} = {}\n", names[i], value(e.variants[i].value));
}

}  // namespace

void python_enum_decl(std::string& out, const IrEnum& e) {
    if (e.variants.empty()) {
        // Python refuses to make any value of an enum class without members,
        // so such an enum could never cross the boundary; its values are
        // plain integers of the repr instead.
        out += fmt::format("class {}(int):\n    pass\n", e.name);
        return;
    }
    enum_members(out, e, [&](std::string_view text) { return python_enum_member_number(e, text); });
}

void python_enum_stub(std::string& out, const IrEnum& e) {
    if (e.variants.empty()) {
        out += fmt::format("class {}(int): ...\n", e.name);
        return;
    }
    // A type checker reads a stub's enum member as a member only when its
    // value is a literal: an expression such as (1 << 0) | (1 << 1) is taken
    // for a type alias and refused.
    enum_members(out, e, [&](std::string_view text) {
        const std::optional<std::uint64_t> value = enum_variant_value(e, text);
        return value ? fmt::format("{}", *value) : python_enum_member_number(e, text);
    });
}

namespace {

std::vector<std::string> field_names(const std::vector<std::string>& raw) {
    std::vector<std::string> names;
    for (const std::string& n : raw) names.push_back(python_field_name(n, raw));
    return names;
}

template <typename Item>
std::vector<std::string> raw_names(const std::vector<Item>& items) {
    std::vector<std::string> names;
    for (const Item& i : items) names.push_back(i.name);
    return names;
}

template <typename Item>
void class_decl(std::string& out, std::string_view name, const std::vector<Item>& items, const std::vector<IrEnum>& enums) {
    out += fmt::format("class {}(ctypes.Structure):\n", name);
    const std::vector<std::string> names = field_names(raw_names(items));
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::size_t i = 0; i < items.size(); ++i) fields.emplace_back(names[i], python_field_ctypes(items[i].ty, enums));
    field_lines(out, fields);
}

template <typename Item>
void class_stub(std::string& out, std::string_view name, const std::vector<Item>& items, const std::vector<IrEnum>& enums,
                std::set<std::string>& aliases) {
    out += fmt::format("class {}(ctypes.Structure):\n", name);
    const std::vector<std::string> names = field_names(raw_names(items));
    std::set<std::string> members;  // the fields above: a later one hides nothing
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += fmt::format("    {}: {}\n", names[i],
                           python_unhidden(python_stub_field_annotation(items[i].ty, enums), members, aliases));
        members.insert(names[i]);
    }
    // `_fields_` is left to ctypes.Structure, which declares it: a narrower
    // declaration here would override it incompatibly.
    if (items.empty()) out += "    ...\n";
}

}  // namespace

void python_struct_decl(std::string& out, const IrTypeDef& t, const std::vector<IrEnum>& enums,
                        const std::vector<IrTypeDef>& types) {
    out += fmt::format("class {}(_quillmar_Record):\n", t.name);
    const std::vector<std::string> names = field_names(raw_names(t.fields));
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> codes;
    std::vector<std::string> views;
    std::vector<std::string> bools;
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
        const TypeRef& ty = t.fields[i].ty;
        fields.emplace_back(names[i], python_field_ctypes(ty, enums));
        // Strings, bytes and records are records, whose type ctypes checks.
        const std::optional<std::string> code = python_check_code(ty, enums);
        if (code && *code != "s" && *code != "y") codes.push_back(fmt::format("\"{}\": \"{}\"", names[i], *code));
        if (python_is_bool(ty)) bools.push_back(fmt::format("\"{}\"", names[i]));
        else if (python_holds_view(ty, types) || python_holds_bool(ty, types)) views.push_back(fmt::format("\"{}\"", names[i]));
    }
    field_lines(out, fields);
    if (!codes.empty()) out += fmt::format("    _quillmar_codes = {{{}}}\n", fmt::join(codes, ", "));
    // What `_quillmar_null_view` walks in a record from the other side.
    const auto tuple = [](const std::vector<std::string>& items) {
        return fmt::format("({}{})", fmt::join(items, ", "), items.size() == 1 ? "," : "");
    };
    if (!views.empty()) out += fmt::format("    _quillmar_view_fields = {}\n", tuple(views));
    if (!bools.empty()) out += fmt::format("    _quillmar_bool_fields = {}\n", tuple(bools));
}

void python_struct_stub(std::string& out, const IrTypeDef& t, const std::vector<IrEnum>& enums,
                        std::set<std::string>& aliases) {
    class_stub(out, t.name, t.fields, enums, aliases);
}

void python_args_struct_decl(std::string& out, std::string_view prefix, const IrFunction& f,
                             const std::vector<IrEnum>& enums) {
    class_decl(out, python_args_class_name(prefix, f.name), f.params, enums);
}

void python_args_struct_stub(std::string& out, std::string_view prefix, const IrFunction& f,
                             const std::vector<IrEnum>& enums, std::set<std::string>& aliases) {
    class_stub(out, python_args_class_name(prefix, f.name), f.params, enums, aliases);
}

std::vector<std::string> python_param_field_names(const IrFunction& f) { return field_names(raw_names(f.params)); }

std::set<std::string> python_contract_imports(const Ir& ir) {
    std::set<std::string> names;
    for (const IrTypeDef& t : ir.types) names.insert(t.name);
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string prefix = python_contract_class_name(c.name);
        for (const IrFunction& f : c.functions) {
            if (f.params.size() >= 2) names.insert(python_args_class_name(prefix, f.name));
            python_collect_named_types(f.params, f.ret, names);
        }
    }
    return names;
}

std::string write_python_types_module(const Ir& ir, PythonSide side) {
    return types_text(
        ir, side, false, [&](std::string& out, const IrTypeDef& t) { python_struct_decl(out, t, ir.enums, ir.types); },
        [&](std::string& out, std::string_view prefix, const IrFunction& f) {
            python_args_struct_decl(out, prefix, f, ir.enums);
        });
}

std::string write_python_types_stub(const Ir& ir, PythonSide side) {
    std::set<std::string> aliases;
    std::string out = types_text(
        ir, side, true, [&](std::string& out, const IrTypeDef& t) { python_struct_stub(out, t, ir.enums, aliases); },
        [&](std::string& out, std::string_view prefix, const IrFunction& f) {
            python_args_struct_stub(out, prefix, f, ir.enums, aliases);
        });
    python_add_alias_imports(out, aliases, side == PythonSide::Host ? "host" : "guest");
    return out;
}

}  // namespace quill
