// The guest side of the Python bindings: the file set, and guest/contracts.py
// with its stub. A plug-in author implements the generated abstract classes
// and registers one factory per class; the loader calls quillmar_init to
// collect the registrations, and every call from the runtime enters through
// a generated ABI wrapper that unpacks the arguments from raw memory, calls
// the author's method and writes the result back.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "generators/python/python_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// One implementation class of the contracts module and its registration.
struct ClassBlock {
    std::string class_name;
    PythonGuestRegistration registration;
};

// The module-level names of a class block besides its class: the factory
// slot and setter of its stem, the wrappers and packers of its prefix.
std::vector<std::string> stem_names(std::string_view stem) {
    return {fmt::format("_{}_FACTORY", stem), fmt::format("set_{}_factory", stem)};
}

std::vector<std::string> prefix_names(std::string_view prefix, const IrContract& c) {
    std::vector<std::string> names;
    for (const IrFunction& f : c.functions) {
        names.push_back(fmt::format("{}_{}_abi", prefix, f.name));
        names.push_back(python_args_packer_name(prefix, f.name));
        names.push_back(python_ret_packer_name(prefix, f.name));
    }
    return names;
}

bool any_taken(const std::vector<std::string>& names, const std::set<std::string>& used) {
    for (const std::string& n : names) {
        if (used.contains(n)) return true;
    }
    return false;
}

std::vector<ClassBlock> class_blocks(const Ir& ir) {
    // Two class blocks must not share a factory slot, a wrapper or a packer:
    // the later definition would silently replace the earlier, and the
    // first class's registration would call the second one's functions.
    // That happens when a plug-in implements several contracts, when
    // plug-in names meet once made identifiers (a-b and a.b), or when the
    // joined names of two blocks meet (a + b_c and a_b + c). A later block
    // whose names are taken gets the contract's name added to its stem (with
    // a bundle part), then "_" until its names are free.
    std::vector<ClassBlock> blocks;
    std::set<std::string> used;
    std::set<std::string> classes;
    auto add = [&](std::string cls, std::string plugin_name, std::string prefix, std::string stem, std::string_view alt,
                   const IrContract& c) {
        if (alt.empty()) {
            while (any_taken(stem_names(stem), used)) stem += '_';
            while (any_taken(prefix_names(prefix, c), used)) prefix += '_';
        } else {
            // With a bundle part the stem is the wrapper prefix.
            auto taken = [&] { return any_taken(stem_names(stem), used) || any_taken(prefix_names(prefix, c), used); };
            if (taken()) prefix = stem = fmt::format("{}_{}", stem, alt);
            while (taken()) {
                prefix += '_';
                stem += '_';
            }
        }
        for (std::string& n : stem_names(stem)) used.insert(std::move(n));
        for (std::string& n : prefix_names(prefix, c)) used.insert(std::move(n));
        cls = python_escape_name(cls, classes);
        classes.insert(cls);
        blocks.push_back({std::move(cls), {std::move(plugin_name), std::move(prefix), std::move(stem), &c}});
    };
    if (!ir.bundle) {
        for (const IrContract& c : ir.plugin_contracts) {
            add(python_guest_contract_class_name(c.name), c.name, replace_char_underscore(c.name, '.'),
                contract_const_name(c.name), "", c);
        }
        return blocks;
    }
    for (const IrPlugin& plugin : ir.bundle->plugins) {
        // Plug-in names are not checked by the schema reader; only identifier
        // characters may reach the generated names.
        const std::string prefix = python_identifier_text(to_lower(plugin.name));
        // One class and one registration per contract of a plug-in: a
        // repeated entry adds nothing, since the runtime refuses a second
        // registration of the same plug-in and contract, and the plug-in
        // would then not load at all.
        std::set<const IrContract*> matched;
        for (const std::string& entry : plugin.implements) {
            for (const IrContract& c : ir.plugin_contracts) {
                if (fmt::format("{}@{}.{}", c.name, c.version.major, c.version.minor) != entry) continue;
                if (matched.insert(&c).second) {
                    add(python_plugin_class_name(plugin.name, c.name), plugin.name, prefix, prefix,
                        to_lower(contract_const_name(c.name)), c);
                }
                break;
            }
        }
    }
    return blocks;
}

template <typename Pred>
bool any_function(const Ir& ir, Pred pred) {
    for (const IrContract& c : ir.plugin_contracts) {
        for (const IrFunction& f : c.functions) {
            if (pred(f)) return true;
        }
    }
    return false;
}

bool returns(const IrFunction& f, SpecialType s) { return f.ret && f.ret->is(s); }

// A record result holding a string or byte view at any depth.
bool returns_owned_views(const IrFunction& f, const Ir& ir) {
    return f.ret && f.ret->is_named() && find_enum(*f.ret, ir.enums) == nullptr && python_holds_view(*f.ret, ir.types);
}

// The format that unpacks the arguments: a bool is read as its byte ("B";
// "?" would read any byte but 0 as True) and checked after.
std::string packable_format(const std::vector<IrParam>& params) {
    std::string format = "<";
    for (const IrParam& p : params) format += python_is_bool(p.ty) ? 'B' : *python_struct_format_char(p.ty);
    return format;
}

// Before a record handed to the implementation: the caller's memory is
// reused once the call returns, so the implementation gets a copy to keep.
constexpr std::string_view wrapper_record_comment =
    "    # The implementation gets its own copy of the record; its string and byte\n"
    "    # views still point at the caller's memory, valid for this call only.\n";

// The string and byte views of the arguments are the caller's: one whose
// pointer is null and whose length is not 0 (alone or inside a record) is
// refused before the implementation runs, naming `class_name`.`f` and the
// parameter, and so is a bool (alone or inside a record) whose byte is
// neither 0 nor 1.
void write_arguments(std::string& out, const IrFunction& f, const std::vector<std::string>& names,
                     std::string_view prefix, std::string_view contract_class, std::string_view class_name,
                     const Ir& ir) {
    const std::vector<IrEnum>& enums = ir.enums;
    auto where = [&](const IrParam& p) { return fmt::format("{}.{}: argument `{}`", class_name, f.name, p.name); };
    if (f.params.empty()) return;
    if (f.params.size() == 1 && !python_has_format_char(f.params.front())) {
        const IrParam& p = f.params.front();
        const std::string& n = names.front();
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("    _quillmar_views(\"{}\", StringView.from_address(args_ptr))\n", where(p));
            out += fmt::format("    {}: str = to_str(StringView.from_address(args_ptr))\n", n);
        } else if (p.ty.is(SpecialType::Buffer)) {
            // The method receives the bytes, copied out of the caller's memory.
            out += fmt::format("    {}_buf: Buffer = Buffer.from_address(args_ptr)\n", n);
            out += fmt::format("    {0}: bytes = _quillmar_bytes(\"{1}\", {0}_buf)\n", n, where(p));
        } else if (const IrEnum* e = find_enum(p.ty, enums)) {
            // An enum travels as its repr; the method receives the member.
            out += fmt::format("    {0}: {1} = _quillmar_variant({1}, \"{3}\", {2}.from_address(args_ptr).value)\n", n,
                               e->name, python_repr_ctypes(e->repr), where(p));
        } else {
            out += wrapper_record_comment;
            out += fmt::format("    {0}: {1} = {1}.from_buffer_copy({1}.from_address(args_ptr))\n", n,
                               python_ctypes_type(p.ty));
            out += python_view_check("    ", p.ty, ir.types, where(p), n);
        }
        return;
    }
    if (python_struct_packable(f.params)) {
        const std::string joined = fmt::format("{}", fmt::join(names, ", "));
        const std::string target = f.params.size() == 1 ? fmt::format("({},)", joined) : joined;
        out += fmt::format("    {0} = {1}.unpack(ctypes.string_at(args_ptr, {1}.size))\n", target,
                           python_args_packer_name(prefix, f.name));
        for (std::size_t i = 0; i < f.params.size(); ++i) {
            if (python_is_bool(f.params[i].ty)) {
                out += fmt::format("    {0} = _quillmar_bool(\"{1}\", {0})\n", names[i], where(f.params[i]));
            }
        }
        return;
    }
    const std::vector<std::string> fields = python_param_field_names(f);
    out += fmt::format("    args_val: {0} = {0}.from_address(args_ptr)\n", python_args_class_name(contract_class, f.name));
    bool record_comment = false;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        // The method receives natural Python values, as with one parameter.
        const IrParam& p = f.params[i];
        const std::string& n = names[i];
        const std::string& m = fields[i];
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("    _quillmar_views(\"{}\", args_val.{})\n", where(p), m);
            out += fmt::format("    {} = to_str(args_val.{})\n", n, m);
        } else if (p.ty.is(SpecialType::Buffer)) {
            out += fmt::format("    {} = _quillmar_bytes(\"{}\", args_val.{})\n", n, where(p), m);
        } else if (const IrEnum* e = find_enum(p.ty, enums)) {
            out += fmt::format("    {} = _quillmar_variant({}, \"{}\", args_val.{})\n", n, e->name, where(p), m);
        }
        else if (p.ty.is(SpecialType::Ptr)) out += fmt::format("    {} = args_val.{} or 0\n", n, m);
        else if (python_is_bool(p.ty)) {
            out += fmt::format("    {} = _quillmar_bool_field(\"{}\", args_val, \"{}\")\n", n, where(p), m);
        } else if (p.ty.is_named()) {
            if (!record_comment) out += wrapper_record_comment;
            record_comment = true;
            out += fmt::format("    {} = {}.from_buffer_copy(args_val.{})\n", n, p.ty.name(), m);
            out += python_view_check("    ", p.ty, ir.types, where(p), n);
        } else out += fmt::format("    {} = args_val.{}\n", n, m);
    }
}

// Writes a record result with its views, at any depth, copied into memory
// from the loader's allocator: the caller's call arena, or the loader's own
// memory for a caller that passes none. The records name their views and
// the records holding them in `_quillmar_view_fields`; anything else there
// is a view. The implementation's record stays referenced until the copies
// are made: it may be what holds the bytes (a c_char_p over a bytes object).
constexpr std::string_view own_views_helper = R"py(def _quillmar_own_views(value: Any, arena_alloc: Callable[[int, int], int]) -> None:
    """Point every view in `value`, a record or a view, at a copy of its
    bytes from `arena_alloc`. An empty view goes as a null pointer; a
    Buffer's `cap` becomes its length, the room the copy has."""
    fields: tuple[str, ...] | None = getattr(type(value), "_quillmar_view_fields", None)
    if fields is not None:
        for name in fields:
            _quillmar_own_views(getattr(value, name), arena_alloc)
        return
    size: int = value.len
    out_addr: int = arena_alloc(size, 1) if size else 0
    if size:
        if not out_addr:
            raise MemoryError('the call arena gave no room for the result')
        ctypes.memmove(out_addr, value.ptr, size)
    value.ptr = out_addr
    if getattr(type(value), "cap", None) is not None:
        value.cap = size


def _quillmar_send_record(cls: Any, result: Any, out_ptr: int, arena_alloc: Callable[[int, int], int]) -> None:
    """Write the record `result`, as the record class `cls` lays it out, to
    `out_ptr` with its views copied: the implementation's bytes go with its
    objects (a collection, a reload or unload of the bundle), while the
    caller reads the result after the call. The implementation's own record
    is left as it was; nothing is written when a copy finds no room."""
    out_val = cls.from_buffer_copy(result)
    _quillmar_own_views(out_val, arena_alloc)
    ctypes.memmove(out_ptr, ctypes.addressof(out_val), ctypes.sizeof(cls))


)py";

void write_result(std::string& out, const IrFunction& f, std::string_view prefix, std::string_view class_name,
                  const Ir& ir) {
    const std::vector<IrEnum>& enums = ir.enums;
    const TypeRef& ret = *f.ret;
    // The implementation's result is checked before anything reaches the
    // result slot: ctypes and struct would send a wrong type or a number out
    // of range as other data, and a record of another type would be copied
    // over the caller's slot at its own size. A view in a record that points
    // at nothing (null, with a length) is refused as one that arrives is.
    const std::string where = fmt::format("{}.{}: result", class_name, f.name);
    out += python_value_check("    ", ret, enums, where, "result");
    out += python_view_check("    ", ret, ir.types, where, "result", false);
    if (python_struct_format_char(ret)) {
        out += fmt::format("    ctypes.memmove(out_ptr, {0}.pack(result), {0}.size)\n", python_ret_packer_name(prefix, f.name));
    } else if (ret.is(SpecialType::StringView)) {
        out += "    out_view: StringView = alloc_string_arena(arena_alloc, arena_ptr, result)\n"
               "    ctypes.memmove(out_ptr, ctypes.addressof(out_view), ctypes.sizeof(out_view))\n";
    } else if (ret.is(SpecialType::Buffer)) {
        // The bytes are copied into the call arena, which outlives the call.
        // An arena that gives no room answers 0: the call fails rather than
        // write through a null pointer.
        out += "    result_bytes: bytes = bytes(result)\n"
               "    out_addr: int = arena_alloc(len(result_bytes), 1) if result_bytes else 0\n"
               "    if result_bytes:\n"
               "        if not out_addr:\n"
               "            raise MemoryError('the call arena gave no room for the result')\n"
               "        ctypes.memmove(out_addr, result_bytes, len(result_bytes))\n"
               "    out_buf: Buffer = Buffer(ptr=out_addr, len=len(result_bytes), cap=len(result_bytes))\n"
               "    ctypes.memmove(out_ptr, ctypes.addressof(out_buf), ctypes.sizeof(out_buf))\n";
    } else if (const IrEnum* e = find_enum(ret, enums)) {
        // The enum member is written in the width of its repr, through its
        // class as an enum argument arrives: a value that no variant declares
        // raises ValueError and fails the call.
        out += fmt::format("    result_c = {}(int(_quillmar_variant({}, \"{}\", result)))\n", python_repr_ctypes(e->repr),
                           e->name, where);
        out += "    ctypes.memmove(out_ptr, ctypes.addressof(result_c), ctypes.sizeof(result_c))\n";
    } else {
        if (python_holds_view(ret, ir.types)) {
            // The views point at the implementation's own bytes, which go with
            // its objects (a collection, a reload or unload of the bundle)
            // while the caller still reads the result: the caller gets them
            // copied where the call's variable-size results go.
            out += fmt::format("    _quillmar_send_record({}, result, out_ptr, arena_alloc)\n", ret.name());
        } else {
            out += fmt::format("    ctypes.memmove(out_ptr, ctypes.addressof(result), ctypes.sizeof({}))\n", ret.name());
        }
    }
}

// Whether a function of a contract that some plug-in implements returns a
// record holding a view, whose wrapper copies the views out.
bool returns_record_with_view(const std::vector<ClassBlock>& blocks, const Ir& ir) {
    for (const ClassBlock& b : blocks) {
        for (const IrFunction& f : b.registration.contract->functions) {
            if (returns_owned_views(f, ir)) return true;
        }
    }
    return false;
}

void write_registrations(std::string& out, const std::vector<ClassBlock>& blocks) {
    for (const ClassBlock& b : blocks) {
        out += fmt::format("    if _{}_FACTORY is None:\n", b.registration.factory_stem);
        out += "        return [], AbiError(code=int(AbiErrorCode.Generic))\n";
    }
    for (const ClassBlock& b : blocks) {
        const PythonGuestRegistration& r = b.registration;
        out += "    register_contract(\n"
               "        registrations,\n";
        out += fmt::format("        contract=\"{}@{}\",\n", r.contract->name, r.contract->version.major);
        out += fmt::format("        factory=_{}_FACTORY,\n", r.factory_stem);
        out += "        functions=[\n";
        for (const IrFunction& f : r.contract->functions) out += fmt::format("            {}_{}_abi,\n", r.wrapper_prefix, f.name);
        out += "        ],\n";
        out += fmt::format("        plugin_name=\"{}\",\n", python_string_body(r.plugin_name));
        out += "    )\n";
    }
}

}  // namespace

std::string python_guest_contract_class_name(std::string_view contract_name) {
    return python_unmangled(python_dotted_pascal_case(contract_name) + "GuestContract");
}

std::string python_plugin_class_name(std::string_view plugin_name, std::string_view contract_name) {
    return python_unmangled(
        fmt::format("{}{}Plugin", python_identifier_text(to_upper(plugin_name)), python_dotted_pascal_case(contract_name)));
}

std::string python_args_packer_name(std::string_view wrapper_prefix, std::string_view function_name) {
    return fmt::format("_{}_{}_ARGS", to_upper(wrapper_prefix), to_upper(function_name));
}

std::string python_ret_packer_name(std::string_view wrapper_prefix, std::string_view function_name) {
    return fmt::format("_{}_{}_RET", to_upper(wrapper_prefix), to_upper(function_name));
}

bool python_has_format_char(const IrParam& p) { return python_struct_format_char(p.ty).has_value(); }

bool python_struct_packable(const std::vector<IrParam>& params) {
    if (params.empty()) return false;
    for (const IrParam& p : params) {
        if (!python_has_format_char(p)) return false;
    }
    if (params.size() == 1) return true;
    const auto first = python_scalar_size(params.front().ty);
    for (const IrParam& p : params) {
        if (python_scalar_size(p.ty) != first) return false;
    }
    return true;
}

std::string python_guest_params(const IrFunction& f, const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        out += fmt::format(", {}: {}", names[i], python_guest_annotation(f.params[i].ty));
    }
    return out;
}

std::string python_guest_params(const IrFunction& f) { return python_guest_params(f, python_param_names(f, {})); }

void python_abstract_method(std::string& out, const IrFunction& f, const std::vector<std::string>& names,
                            const std::set<std::string>& members, std::set<std::string>& aliases) {
    out += fmt::format("    def {}(self{}) -> {}:\n", f.name, python_param_list(f, names, members, aliases),
                       python_unhidden(python_guest_return_annotation(f.ret), members, aliases));
    out += "        raise NotImplementedError\n";
}

void python_abstract_method(std::string& out, const IrFunction& f) {
    std::set<std::string> aliases;
    python_abstract_method(out, f, python_param_names(f, {}), {}, aliases);
}

void python_factory_block(std::string& out, std::string_view stem, std::string_view class_name) {
    out += fmt::format("\n_{}_FACTORY: Callable[[int], {}] | None = None\n", stem, class_name);
    out += fmt::format("def set_{}_factory(factory: Callable[[int], {}]) -> None:\n", stem, class_name);
    out += "    \"\"\"Register the author factory; call once at module import time.\n\n"
           "    The loader calls the factory with the HostApi pointer once per instance\n"
           "    (create_instance), so each implementation is constructed with its owning\n"
           "    runtime's host pointer and two live instances never share state.\n"
           "    \"\"\"\n";
    out += fmt::format("    global _{}_FACTORY\n", stem);
    out += fmt::format("    _{}_FACTORY = factory\n\n", stem);
}

void python_guest_abi_wrapper(std::string& out, const IrContract& contract, std::string_view prefix,
                              std::string_view class_name, std::string_view contract_class, const Ir& ir,
                              const std::set<std::string>& reserved) {
    for (const IrFunction& f : contract.functions) {
        if (python_struct_packable(f.params)) {
            out += fmt::format("{} = struct.Struct(\"{}\")\n", python_args_packer_name(prefix, f.name),
                               packable_format(f.params));
        }
        if (f.ret) {
            if (const auto c = python_struct_format_char(*f.ret)) {
                out += fmt::format("{} = struct.Struct(\"<{}\")\n", python_ret_packer_name(prefix, f.name), *c);
            }
        }
    }
    for (const IrFunction& f : contract.functions) {
        const bool value = python_function_has_value(f);
        out += fmt::format(
            "def {}_{}_abi(impl: {}, args_ptr: int, out_ptr: int, arena_ptr: int, arena_alloc: Callable[[int, int], "
            "int]) -> None:\n",
            prefix, f.name, class_name);
        if (!f.params.empty()) {
            out += "    if not args_ptr:\n"
                   "        raise RuntimeError(\"null args pointer\")\n";
        }
        if (value) {
            out += "    if not out_ptr:\n"
                   "        raise RuntimeError(\"null out pointer\")\n";
        }
        if (f.params.empty()) out += "    _ = args_ptr\n";
        // String and byte results are copied into the arena, alone or in a
        // record.
        if (!returns(f, SpecialType::StringView) && !returns(f, SpecialType::Buffer)) {
            out += "    _ = arena_ptr\n";
            if (!returns_owned_views(f, ir)) out += "    _ = arena_alloc\n";
        }
        const std::vector<std::string> names = python_param_names(f, reserved);
        write_arguments(out, f, names, prefix, contract_class, class_name, ir);
        out += fmt::format("{}impl.{}({})\n", value ? "    result = " : "    ", f.name, fmt::join(names, ", "));
        if (value) write_result(out, f, prefix, class_name, ir);
        out += "\n";
    }
}

std::string write_python_guest_contracts(const Ir& ir) {
    std::string out(python_guest_api_header);
    out += "from __future__ import annotations\n"
           "import ctypes\n";
    if (any_function(ir, [](const IrFunction& f) {
            return python_struct_packable(f.params) || (f.ret && python_struct_format_char(*f.ret));
        })) {
        out += "import struct\n";
    }
    std::vector<std::string> abi_names;
    // Buffer records are read for a single Buffer parameter and built for a
    // Buffer result; a StringView result is built as a StringView.
    if (any_function(ir, [](const IrFunction& f) {
            return returns(f, SpecialType::Buffer) ||
                   (f.params.size() == 1 && f.params.front().ty.is(SpecialType::Buffer));
        })) {
        abi_names.emplace_back("Buffer");
    }
    const bool string_param = any_function(ir, [](const IrFunction& f) {
        for (const IrParam& p : f.params) {
            if (p.ty.is(SpecialType::StringView)) return true;
        }
        return false;
    });
    if (string_param || any_function(ir, [](const IrFunction& f) { return returns(f, SpecialType::StringView); })) {
        abi_names.emplace_back("StringView");
    }
    if (string_param) abi_names.emplace_back("to_str");
    if (!abi_names.empty()) out += fmt::format("from quillmar_abi import {}\n", fmt::join(abi_names, ", "));
    out += "from typing import Any, Callable\n";
    if (any_function(ir, [](const IrFunction& f) { return returns(f, SpecialType::StringView); })) {
        out += "from quillmar_guest import register_contract, alloc_string_arena, AbiError, AbiErrorCode\n\n";
    } else {
        out += "from quillmar_guest import register_contract, AbiError, AbiErrorCode\n\n";
    }
    const std::set<std::string> imports = python_contract_imports(ir);
    if (!imports.empty()) out += fmt::format("from guest.types import {}\n\n", fmt::join(imports, ", "));
    python_check_import(out, "guest");
    out += "QUILLMAR_ABI_VERSION: int = 1\n\n";

    const std::vector<ClassBlock> blocks = class_blocks(ir);
    if (returns_record_with_view(blocks, ir)) out += own_views_helper;
    const std::set<std::string> reserved = python_reserved_locals(ir);
    std::set<std::string> aliases;
    for (const ClassBlock& b : blocks) {
        const IrContract& c = *b.registration.contract;
        out += fmt::format("class {}:\n", b.class_name);
        std::set<std::string> members;  // those above the method: a later one hides nothing
        for (const IrFunction& f : c.functions) {
            python_abstract_method(out, f, python_param_names(f, reserved), members, aliases);
            members.insert(f.name);
        }
        // A class statement needs a body.
        if (c.functions.empty()) out += "    pass\n";
        python_factory_block(out, b.registration.factory_stem, b.class_name);
        python_guest_abi_wrapper(out, c, b.registration.wrapper_prefix, b.class_name, python_contract_class_name(c.name), ir,
                                 reserved);
    }

    out += "def quillmar_abi_version() -> int:\n"
           "    return 1\n\n";
    out += R"(def quillmar_init(host_ptr: int, ctx_ptr: int) -> tuple[list[dict[str, Any]], AbiError]:
    """Build this bundle's contract registrations for the quillmar_python VM loader.

    The loader reads the (registrations, abi_error) tuple as a return value;
    nothing is deposited into the module namespace. When
    abi_error.code == AbiErrorCode.Ok the loader registers each contract in
    registrations itself. A factory that was never set at import time yields
    ([], AbiError(code=AbiErrorCode.Generic)).

    Args:
        host_ptr: The HostApi pointer passed to each author factory, so that
            every implementation is constructed with its owning runtime's host
            (no host pointer is stored in the guest SDK).
        ctx_ptr: The BundleInitContext pointer; not read here.

    Returns:
        The (registrations, abi_error) pair; the loader consumes the
        registrations only when abi_error.code == AbiErrorCode.Ok.
    """
    _ = host_ptr
    _ = ctx_ptr
    registrations: list[dict[str, Any]] = []
)";
    write_registrations(out, blocks);
    out += "    return registrations, AbiError(code=int(AbiErrorCode.Ok))\n\n";
    python_add_alias_imports(out, aliases, "guest");
    return out;
}

std::string write_python_guest_contracts_stub(const Ir& ir) {
    std::string out(python_guest_api_header);
    out += "from __future__ import annotations\n"
           "from typing import Any, Callable\n"
           "from quillmar_guest import AbiError\n\n";
    std::set<std::string> named;
    for (const IrContract& c : ir.plugin_contracts) {
        for (const IrFunction& f : c.functions) python_collect_named_types(f.params, f.ret, named);
    }
    if (!named.empty()) out += fmt::format("from guest.types import {}\n\n", fmt::join(named, ", "));
    out += "QUILLMAR_ABI_VERSION: int\n\n";
    // The stub declares what the module defines: with a bundle part, the
    // plug-in classes and their factory setters.
    const std::set<std::string> reserved = python_reserved_locals(ir);
    std::set<std::string> aliases;
    for (const ClassBlock& b : class_blocks(ir)) {
        const IrContract& c = *b.registration.contract;
        out += fmt::format("class {}:\n", b.class_name);
        std::set<std::string> members;  // those above the method: a later one hides nothing
        for (const IrFunction& f : c.functions) {
            out += fmt::format("    def {}(self{}) -> {}: ...\n", f.name,
                               python_param_list(f, python_param_names(f, reserved), members, aliases),
                               python_unhidden(python_guest_return_annotation(f.ret), members, aliases));
            members.insert(f.name);
        }
        if (c.functions.empty()) out += "    ...\n";
        out += "\n";
        out += fmt::format("def set_{}_factory(factory: Callable[[int], {}]) -> None: ...\n\n", b.registration.factory_stem,
                           b.class_name);
    }
    out += "def quillmar_abi_version() -> int: ...\n"
           "def quillmar_init(host_ptr: int, ctx_ptr: int) -> tuple[list[dict[str, Any]], AbiError]:\n"
           "    \"\"\"Initialize the plugin and return its (registrations, AbiError).\"\"\"\n"
           "    ...\n";
    python_add_alias_imports(out, aliases, "guest");
    return out;
}

GenerateResult python_generate_guest(const Ir& schema, std::vector<GeneratedFile>& out) {
    const Ir ir = python_escape_type_names(schema);
    std::vector<GeneratedFile> files;
    files.push_back({"guest/types.py", write_python_types_module(ir, PythonSide::Guest), false});
    files.push_back({"guest/types.pyi", write_python_types_stub(ir, PythonSide::Guest), false});
    files.push_back({"guest/contracts.py", write_python_guest_contracts(ir), false});
    files.push_back({"guest/contracts.pyi", write_python_guest_contracts_stub(ir), false});
    files.push_back({"guest/init.py", write_python_guest_init(), false});
    if (ir.bundle) files.push_back({"manifest.toml", write_python_bundle_manifest(ir), true});
    if (!ir.host_contracts.empty()) {
        files.push_back({"guest/host_contracts.py", write_python_guest_host_callers(ir), false});
        files.push_back({"guest/host_contracts.pyi", write_python_guest_host_callers_stub(ir), false});
    }
    const std::vector<const IrContract*> peers = peer_contracts(ir);
    if (!peers.empty()) {
        files.push_back({"guest/peer_callers.py", write_python_peer_callers(ir, peers), false});
        files.push_back({"guest/peer_callers.pyi", write_python_peer_callers_stub(ir, peers), false});
    }
    for (GeneratedFile& f : files) out.push_back(std::move(f));
    return {};
}

}  // namespace quill
