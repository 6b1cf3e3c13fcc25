// The host side of the Python bindings: the types module, the plug-in
// contract callers and, for an interface with host contracts, the abstract
// classes the host application implements and the factories that register
// such an implementation with the runtime.
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "generators/python/python_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

std::string abstract_return(const IrFunction& f) {
    return f.ret ? python_host_annotation(*f.ret) : std::string("None");
}

// "def name(self, a: int) -> int" without the trailing colon, below the
// methods `members` of its class.
std::string abstract_signature(const IrFunction& f, const std::vector<std::string>& names,
                               const std::set<std::string>& members, std::set<std::string>& aliases) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        items.push_back(
            fmt::format("{}: {}", names[i], python_unhidden(python_host_annotation(f.params[i].ty), members, aliases)));
    }
    return fmt::format("    def {}(self{}{}) -> {}", f.name, f.params.empty() ? "" : ", ", fmt::join(items, ", "),
                       python_unhidden(abstract_return(f), members, aliases));
}

// The record and enum names that the host contract functions use, in
// first-seen order.
std::vector<std::string> host_contract_named_types(const Ir& ir) {
    std::vector<std::string> used;
    for (const IrHostContract& c : ir.host_contracts) {
        for (const IrFunction& f : c.functions) {
            for (const IrParam& p : f.params) {
                if (p.ty.is_named()) push_unique_name(p.ty.name(), used);
            }
            if (f.ret && f.ret->is_named()) push_unique_name(f.ret->name(), used);
        }
    }
    return used;
}

// The names of a dispatcher's locals. They carry no annotations, so a type
// checker takes each one's type from its first assignment (mypy in its
// default mode), and the branches of one dispatcher share one scope: a name
// that an earlier branch bound with another type gets the branch's function
// name appended (result_get_size; then "_"s) in this branch. "Any" (a field
// read from a ctypes record) agrees with every type.
class DispatchLocals {
public:
    explicit DispatchLocals(const std::set<std::string>& reserved) : reserved_(reserved) {}

    // A new branch, for the function `function`, whose locals would be
    // `names` unrenamed.
    void begin(std::string_view function, std::set<std::string> names) {
        branch_ = function;
        own_ = std::move(names);
        bound_.clear();
        renamed_.clear();
    }

    // The name under which this branch binds `name` with type `type`.
    std::string bind(const std::string& name, const std::string& type) {
        if (const auto it = renamed_.find(name); it != renamed_.end()) return it->second;
        std::string local = name;
        if (!fits(local, type, false)) {
            local = fmt::format("{}_{}", name, branch_);
            while (!fits(local, type, true)) local += '_';
        }
        if (const auto it = types_.find(local); it == types_.end() || it->second == "Any") types_[local] = type;
        bound_.insert(local);
        renamed_[name] = local;
        return local;
    }

    // The name a local was bound under in this branch.
    const std::string& operator[](const std::string& name) const { return renamed_.at(name); }

private:
    bool fits(const std::string& local, const std::string& type, bool renamed) const {
        if (bound_.contains(local)) return false;
        if (renamed && (own_.contains(local) || reserved_.contains(local))) return false;
        const auto it = types_.find(local);
        return it == types_.end() || it->second == type || it->second == "Any" || type == "Any";
    }

    const std::set<std::string>& reserved_;
    std::map<std::string, std::string> types_;  // every name bound so far, with its first type
    std::string branch_;
    std::set<std::string> own_;    // this branch's names before renaming
    std::set<std::string> bound_;  // this branch's locals so far
    std::map<std::string, std::string> renamed_;
};

// The comment before a record handed to the implementation.
constexpr std::string_view dispatch_record_comment =
    "                # The implementation gets its own copy of the record; its string and byte\n"
    "                # views still point at the caller's memory, valid for this call only.\n";

// What a check of an argument names: the method and the parameter.
std::string argument_where(std::string_view owner, const IrFunction& f, const IrParam& p) {
    return fmt::format("{}.{}: argument `{}`", owner, f.name, p.name);
}

// The string and byte views of the arguments are the caller's: one whose
// pointer is null and whose length is not 0 (alone or inside a record) is
// refused before the implementation runs, and so is a bool (alone or inside
// a record) whose byte is neither 0 nor 1, read as the byte it is.
void write_single_argument(std::string& out, std::string_view where, const IrParam& p, const std::string& n,
                           const Ir& ir, DispatchLocals& locals) {
    const std::vector<IrEnum>& enums = ir.enums;
    if (p.ty.is(SpecialType::StringView)) {
        const std::string sv = locals.bind(n + "_sv", "StringView");
        out += fmt::format("                {} = ctypes.cast(args, ctypes.POINTER(StringView)).contents\n", sv);
        out += fmt::format("                {} = _quillmar_bytes(\"{}\", {}).decode('utf-8')\n", locals.bind(n, "str"), where, sv);
    } else if (p.ty.is(SpecialType::Buffer)) {
        const std::string buf = locals.bind(n + "_buf", "Buffer");
        out += fmt::format("                {} = ctypes.cast(args, ctypes.POINTER(Buffer)).contents\n", buf);
        out += fmt::format("                {} = _quillmar_bytes(\"{}\", {})\n", locals.bind(n, "bytes"), where, buf);
    } else if (const IrEnum* e = find_enum(p.ty, enums)) {
        const std::string raw = locals.bind(n + "_raw", "int");
        out += fmt::format("                {} = ctypes.cast(args, ctypes.POINTER({})).contents.value\n", raw,
                           python_repr_ctypes(e->repr));
        out += fmt::format("                {} = _quillmar_variant({}, \"{}\", {})\n", locals.bind(n, e->name), e->name, where,
                           raw);
    } else if (p.ty.is_named()) {
        out += dispatch_record_comment;
        const std::string local = locals.bind(n, p.ty.name());
        out += fmt::format("                {0} = {1}.from_buffer_copy(ctypes.cast(args, ctypes.POINTER({1})).contents)\n",
                           local, p.ty.name());
        out += python_view_check("                ", p.ty, ir.types, where, local);
    } else if (p.ty.is(SpecialType::Ptr)) {
        out += fmt::format("                {} = ctypes.cast(args, ctypes.POINTER(ctypes.c_void_p)).contents.value or 0\n",
                           locals.bind(n, "int"));
    } else if (python_is_bool(p.ty)) {
        out += fmt::format(
            "                {} = _quillmar_bool(\"{}\", ctypes.cast(args, ctypes.POINTER(ctypes.c_uint8)).contents.value)\n",
            locals.bind(n, "bool"), where);
    } else {
        out += fmt::format("                {} = ctypes.cast(args, ctypes.POINTER({})).contents.value\n",
                           locals.bind(n, python_host_annotation(p.ty)), python_ctypes_type(p.ty));
    }
}

void write_packed_arguments(std::string& out, std::string_view host_class, const IrFunction& f,
                            const std::vector<std::string>& names, const Ir& ir, DispatchLocals& locals) {
    const std::vector<IrEnum>& enums = ir.enums;
    const std::string args_class = python_host_args_class_name(host_class, f.name);
    const std::string packed = locals.bind("packed", args_class);
    out += fmt::format("                {} = ctypes.cast(args, ctypes.POINTER({})).contents\n", packed, args_class);
    const std::vector<std::string> fields = python_param_field_names(f);
    bool record_comment = false;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const IrParam& p = f.params[i];
        const std::string& n = names[i];
        const std::string& m = fields[i];
        const std::string where = argument_where(host_class, f, p);
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("                {} = _quillmar_bytes(\"{}\", {}.{}).decode('utf-8')\n", locals.bind(n, "str"),
                               where, packed, m);
        } else if (p.ty.is(SpecialType::Buffer)) {
            out += fmt::format("                {} = _quillmar_bytes(\"{}\", {}.{})\n", locals.bind(n, "bytes"), where, packed,
                               m);
        } else if (const IrEnum* e = find_enum(p.ty, enums)) {
            out += fmt::format("                {} = _quillmar_variant({}, \"{}\", {}.{})\n", locals.bind(n, e->name), e->name,
                               where, packed, m);
        } else if (p.ty.is_named()) {
            if (!record_comment) out += dispatch_record_comment;
            record_comment = true;
            const std::string local = locals.bind(n, p.ty.name());
            out += fmt::format("                {} = {}.from_buffer_copy({}.{})\n", local, p.ty.name(), packed, m);
            out += python_view_check("                ", p.ty, ir.types, where, local);
        } else if (p.ty.is(SpecialType::Ptr)) {
            out += fmt::format("                {} = {}.{} or 0\n", locals.bind(n, "int"), packed, m);
        } else if (python_is_bool(p.ty)) {
            out += fmt::format("                {} = _quillmar_bool_field(\"{}\", {}, \"{}\")\n", locals.bind(n, "bool"), where,
                               packed, m);
        } else {
            out += fmt::format("                {} = {}.{}\n", locals.bind(n, python_host_annotation(p.ty)), packed, m);
        }
    }
}

// `retained_key` is the attribute under which a str or bytes result is kept
// for its function: an f-string of the dispatcher's fn_id, or the function's
// own key in a per-function body.
void write_call_and_result(std::string& out, std::string_view owner, const IrFunction& f,
                           const std::vector<std::string>& names, const Ir& ir, std::string_view retained_key,
                           DispatchLocals& locals) {
    const std::vector<IrEnum>& enums = ir.enums;
    std::vector<std::string> args;
    for (const std::string& n : names) args.push_back(locals[n]);
    if (!f.ret) {
        out += fmt::format("                impl.{}({})\n", f.name, fmt::join(args, ", "));
        return;
    }
    const std::string result = locals.bind("result", python_host_annotation(*f.ret));
    out += fmt::format("                {} = impl.{}({})\n", result, f.name, fmt::join(args, ", "));
    // Nothing reaches the result slot that it cannot hold unchanged: ctypes
    // would send a number out of range cut to its width, and a record of
    // another type would be copied over the slot at its own size. A view in
    // a record that points at nothing (null, with a length) is refused as
    // one that arrives is.
    const std::string where = fmt::format("{}.{}: result", owner, f.name);
    out += python_value_check("                ", *f.ret, enums, where, result);
    out += python_view_check("                ", *f.ret, ir.types, where, result, false);
    // Scalars come back from the implementation as Python values and are
    // copied out through their ctypes type. An enum member and a Ptr (an
    // int, as annotated) are scalars too: handing them to byref() as if they
    // were ctypes objects would fail every call.
    std::string scalar;
    std::string scalar_type;
    if (f.ret->is_primitive()) {
        scalar_type = python_primitive_ctypes(f.ret->primitive());
        scalar = fmt::format("{}({})", scalar_type, result);
    } else if (f.ret->is(SpecialType::Ptr)) {
        scalar_type = "ctypes.c_void_p";
        scalar = fmt::format("ctypes.c_void_p({})", result);
    } else if (const IrEnum* e = find_enum(*f.ret, enums)) {
        // Through its class, as an enum argument arrives: a value that no
        // variant declares raises ValueError and fails the call.
        scalar_type = python_repr_ctypes(e->repr);
        scalar = fmt::format("{}(int(_quillmar_variant({}, \"{}\", {})))", scalar_type, e->name, where, result);
    } else if (f.ret->is(SpecialType::StringView) || f.ret->is(SpecialType::Buffer)) {
        // A str or bytes result is handed over as a view of bytes that stay
        // alive until the next call of the same function on the same thread,
        // as on every host side.
        const bool text = f.ret->is(SpecialType::StringView);
        const std::string bytes = locals.bind("result_bytes", "bytes");
        out += fmt::format("                {} = {}\n", bytes,
                           text ? fmt::format("{}.encode('utf-8')", result) : fmt::format("bytes({})", result));
        out += fmt::format("                setattr(retained, {}, {})\n", retained_key, bytes);
        // A Buffer carries its capacity too, the length of the bytes kept.
        scalar_type = text ? "StringView" : "Buffer";
        scalar = text ? fmt::format("StringView(ptr=ctypes.cast(ctypes.c_char_p({0}), ctypes.c_void_p), len=len({0}))", bytes)
                      : fmt::format("Buffer(ptr=ctypes.cast(ctypes.c_char_p({0}), ctypes.c_void_p), len=len({0}), "
                                    "cap=len({0}))",
                                    bytes);
    }
    if (!scalar.empty()) {
        const std::string c = locals.bind("result_c", scalar_type);
        out += fmt::format("                {} = {}\n", c, scalar);
        out += fmt::format("                ctypes.memmove(out, ctypes.byref({0}), ctypes.sizeof({0}))\n", c);
    } else {
        out += fmt::format("                ctypes.memmove(out, ctypes.byref({}), ctypes.sizeof({}))\n", result,
                           f.ret->name());
    }
}

bool returns_view(const IrHostContract& c) {
    for (const IrFunction& f : c.functions) {
        if (f.ret && (f.ret->is(SpecialType::StringView) || f.ret->is(SpecialType::Buffer))) return true;
    }
    return false;
}

// The lines that unpack the arguments of a host contract's function `k`,
// call the implementation and copy its result out, indented for a branch of
// the dispatcher whose locals so far are `locals`.
std::string dispatch_body(const IrHostContract& c, std::size_t k, const std::set<std::string>& reserved, const Ir& ir,
                          std::string_view retained_key, DispatchLocals& locals) {
    const IrFunction& f = c.functions[k];
    std::string body;
    const std::vector<std::string> names = python_param_names(f, reserved);
    std::set<std::string> own{"packed", "result", "result_c", "result_bytes"};
    for (const std::string& n : names) {
        for (std::string_view suffix : {"", "_sv", "_buf", "_raw"}) own.insert(n + std::string(suffix));
    }
    locals.begin(f.name, std::move(own));
    const std::string owner = host_type_name(c.name);
    if (f.params.size() == 1) {
        write_single_argument(body, argument_where(owner, f, f.params.front()), f.params.front(), names.front(), ir, locals);
    } else if (f.params.size() >= 2) {
        write_packed_arguments(body, owner, f, names, ir, locals);
    }
    write_call_and_result(body, host_type_name(c.name), f, names, ir, retained_key, locals);
    return body;
}

// A type checker follows every path of one function at once and gives up on
// a function with too many (pyright: "Code is too complex to analyze"):
// inside the dispatcher's try, each call, assignment and condition is also a
// path to its except clause. What a branch costs is bounded from its text:
// one for each line and each call, four for each `or` (two conditions and
// the join), four for the branch's own test and return. Pyright's limit,
// measured against that bound, stays above the budget; below it the
// dispatcher holds every body, as usual.
constexpr std::size_t dispatch_budget = 640;

std::size_t dispatch_cost(const std::vector<std::string>& branches) {
    std::size_t cost = 0;
    for (const std::string& b : branches) {
        cost += 4;
        for (std::size_t at = 0; at < b.size(); ++at) {
            if (b[at] == '\n' || b[at] == '(') cost += 1;
            else if (b.compare(at, 4, " or ") == 0) cost += 4;
        }
    }
    return cost;
}

// A contract whose dispatcher would cost more: every function's body becomes
// a function of its own, and the dispatcher calls it through a table.
void write_split_dispatch(std::string& out, const IrHostContract& c, const std::set<std::string>& reserved,
                          const Ir& ir) {
    out += "    # One function per contract function, called through a table: a single\n"
           "    # dispatcher holding every body would be too large for a type checker.\n";
    for (std::size_t k = 0; k < c.functions.size(); ++k) {
        // Each function has a scope of its own.
        DispatchLocals locals(reserved);
        const std::string body = dispatch_body(c, k, reserved, ir, fmt::format("\"fn{}\"", k), locals);
        out += fmt::format("    def _quillmar_call_{}(args: int, out: int) -> None:\n", k);
        // The bodies are written for the dispatcher's branches, 8 blanks deeper.
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t end = body.find('\n', at);
            out.append(body, at + 8, end + 1 - (at + 8));
            at = end + 1;
        }
        out += "\n";
    }
    out += "    _quillmar_calls = (\n";
    for (std::size_t k = 0; k < c.functions.size(); ++k) out += fmt::format("        _quillmar_call_{},\n", k);
    out += "    )\n\n";
    out += "    @_HOST_DISPATCH_CALLBACK_CTYPE\n"
           "    def _dispatch(fn_id: int, args: int, out: int) -> int:\n"
           "        try:\n"
           "            if fn_id < len(_quillmar_calls):\n"
           "                _quillmar_calls[fn_id](args, out)\n"
           "                return AbiErrorCode.Ok\n"
           "            return AbiErrorCode.FunctionNotAvailable\n"
           "        except BaseException:\n"
           "            return AbiErrorCode.Panic\n\n";
}

void write_factory(std::string& out, const IrHostContract& c, const std::set<std::string>& reserved, const Ir& ir) {
    const std::string h = host_type_name(c.name);
    out += fmt::format("# Create a host contract interface for `{}` (VM dispatch via the python\n", c.name);
    out += "# loader's native trampoline). Native dispatch is impossible under ctypes,\n"
           "# whose callbacks cannot return records by value.\n"
           "#\n"
           "# Args:\n";
    out += fmt::format("#   impl: an instance of a class that inherits {}.\n", h);
    out += "#   python_bridge_lib: the ctypes.CDLL handle of the Python loader library\n"
           "#     (quillmar_loaders_python.bridge_lib()).\n"
           "#\n"
           "# Memory:\n"
           "#   The returned interface anchors the dispatcher and the bridge on its\n"
           "#   _keepalive attribute and must stay alive for the lifetime of the program.\n";
    out += fmt::format("def {}(impl: {}, python_bridge_lib: ctypes.CDLL) -> HostContractInterface:\n",
                       python_interface_factory_name(c.name), h);
    if (returns_view(c)) {
        out += "    # The bytes of a string or byte result, per function and per thread: a\n"
               "    # view stays valid until the next call of that function on that thread.\n"
               "    retained = _threading.local()\n\n";
    }
    std::vector<std::string> branches;
    DispatchLocals locals(reserved);
    for (std::size_t k = 0; k < c.functions.size(); ++k) {
        branches.push_back(dispatch_body(c, k, reserved, ir, "f\"fn{fn_id}\"", locals));
    }
    if (dispatch_cost(branches) <= dispatch_budget) {
        out += "    @_HOST_DISPATCH_CALLBACK_CTYPE\n"
               "    def _dispatch(fn_id: int, args: int, out: int) -> int:\n"
               "        try:\n";
        for (std::size_t k = 0; k < branches.size(); ++k) {
            out += fmt::format("            if fn_id == {}:\n", k);
            out += branches[k];
            out += "                return AbiErrorCode.Ok\n";
        }
        // BaseException: a SystemExit or KeyboardInterrupt that left a ctypes
        // callback would be swallowed there and hand back an undefined code,
        // which may read as success.
        out += "            return AbiErrorCode.FunctionNotAvailable\n"
               "        except BaseException:\n"
               "            return AbiErrorCode.Panic\n\n";
    } else {
        write_split_dispatch(out, c, reserved, ir);
    }
    out += "    bridge = _QuillmarPythonHostDispatchBridge(callback=_dispatch)\n\n"
           "    interface = HostContractInterface()\n";
    out += fmt::format("    interface.contract_id = 0x{:016x}\n", c.id);
    out += fmt::format("    interface.contract_version = Version(major={}, minor={}, patch=0)\n", c.version.major,
                       c.version.minor);
    out += fmt::format("    interface.singleton = {}\n", c.singleton ? "True" : "False");
    out += R"(    interface.dispatch_type = DispatchType.VirtualMachine
    interface.runtime = 0  # Set by runtime during registration
    # The loader's create_instance stub hands out user_data as the instance;
    # pointing it at the bridge keeps that token non-null, since guest callers
    # treat a null instance as an unavailable contract.
    interface.user_data = ctypes.addressof(bridge)
    # ctypes cannot create callbacks that return records by value, so the
    # instance stubs and the VM trampoline are native functions of the loader
    # library.
    interface.create_instance = ctypes.cast(python_bridge_lib.quillmar_python_host_create_instance, type(interface.create_instance))
    interface.destroy_instance = ctypes.cast(python_bridge_lib.quillmar_python_host_destroy_instance, type(interface.destroy_instance))
    interface.dispatch.vm.call = ctypes.cast(python_bridge_lib.quillmar_python_host_vm_dispatch, type(interface.dispatch.vm.call))
    interface.dispatch.vm.loader_data.data = ctypes.addressof(bridge)
    # The bridge, the dispatcher and the implementation live as long as the
    # interface record, so the loader can call back for as long as it exists.
    interface._keepalive = (bridge, _dispatch, impl)

    return interface

)";
}

void write_named_type_import(std::string& out, const Ir& ir) {
    const std::vector<std::string> used = host_contract_named_types(ir);
    if (!used.empty()) out += fmt::format("from host.types import {}\n\n", fmt::join(used, ", "));
}

}  // namespace

std::string write_python_host_contracts(const Ir& ir) {
    std::string out(python_api_header);
    out += "from __future__ import annotations\n"
           "from abc import ABC, abstractmethod\n\n";
    write_named_type_import(out, ir);
    const std::set<std::string> reserved = python_reserved_locals(ir);
    std::set<std::string> aliases;
    for (const IrHostContract& c : ir.host_contracts) {
        out += fmt::format("# Host contract `{}` (id=0x{:016x})\n", c.name, c.id);
        out += fmt::format("class {}(ABC):\n", host_type_name(c.name));
        std::set<std::string> members;  // those above the method: a later one hides nothing
        for (const IrFunction& f : c.functions) {
            out += fmt::format("    @abstractmethod\n{}:\n        pass\n\n",
                               abstract_signature(f, python_param_names(f, reserved), members, aliases));
            members.insert(f.name);
        }
        // A class statement needs a body.
        if (c.functions.empty()) out += "    pass\n";
        out += "\n";
    }
    out += "# Contract ID constants\n";
    for (const IrHostContract& c : ir.host_contracts) {
        out += fmt::format("{}: int = 0x{:016x}\n", python_host_contract_id_const(c.name), c.id);
    }
    python_add_alias_imports(out, aliases, "host");
    return out;
}

std::string write_python_host_contracts_stub(const Ir& ir) {
    std::string out(python_api_header);
    out += "from __future__ import annotations\n"
           "from abc import ABC, abstractmethod\n\n";
    write_named_type_import(out, ir);
    const std::set<std::string> reserved = python_reserved_locals(ir);
    std::set<std::string> aliases;
    for (const IrHostContract& c : ir.host_contracts) {
        out += fmt::format("class {}(ABC):\n", host_type_name(c.name));
        std::set<std::string> members;  // those above the method: a later one hides nothing
        for (const IrFunction& f : c.functions) {
            out += fmt::format("    @abstractmethod\n{}: ...\n",
                               abstract_signature(f, python_param_names(f, reserved), members, aliases));
            members.insert(f.name);
        }
        if (c.functions.empty()) out += "    ...\n";
        out += "\n";
    }
    for (const IrHostContract& c : ir.host_contracts) out += fmt::format("{}: int\n", python_host_contract_id_const(c.name));
    python_add_alias_imports(out, aliases, "host");
    return out;
}

std::string write_python_interface_factories(const Ir& ir) {
    std::string out(python_api_header);
    out += R"(from __future__ import annotations
import ctypes
)";
    bool any_view = false;
    for (const IrHostContract& c : ir.host_contracts) any_view = any_view || returns_view(c);
    if (any_view) out += "import threading as _threading\n";
    out += R"(from quillmar_abi import (
    AbiErrorCode,
    Buffer,
    DispatchType,
    HostContractInterface,
    StringView,
    Version,
)
)";
    std::vector<std::string> classes;
    for (const IrHostContract& c : ir.host_contracts) classes.push_back(host_type_name_step(c));
    out += fmt::format("from host.contracts import {}\n", fmt::join(classes, ", "));
    const std::vector<std::string> used = host_contract_named_types(ir);
    if (!used.empty()) out += fmt::format("from host.types import {}\n", fmt::join(used, ", "));
    out += fmt::format("from host.types import {}\n", python_check_names);
    out += R"(
# ctypes callbacks cannot return records by value, so host contracts are
# registered with VM dispatch: the runtime routes every call through the
# native trampoline that the Python loader library exports
# (quillmar_python_host_vm_dispatch), and the per-contract marshalling lives
# in a scalar-only ctypes dispatcher.
_HOST_DISPATCH_CALLBACK_CTYPE = ctypes.CFUNCTYPE(
    ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_void_p
)


class _QuillmarPythonHostDispatchBridge(ctypes.Structure):
    """Mirrors the loader library's record QuillmarPythonHostDispatchBridge."""
    _fields_ = [("callback", _HOST_DISPATCH_CALLBACK_CTYPE)]


)";
    for (const IrHostContract& c : ir.host_contracts) {
        const std::string h = host_type_name(c.name);
        for (const IrFunction& f : c.functions) {
            if (f.params.size() < 2) continue;
            out += fmt::format("class {}(ctypes.Structure):\n", python_host_args_class_name(h, f.name));
            out += "    _fields_ = [\n";
            const std::vector<std::string> fields = python_param_field_names(f);
            for (std::size_t i = 0; i < f.params.size(); ++i) {
                out += fmt::format("        (\"{}\", {}),\n", fields[i], python_field_ctypes(f.params[i].ty, ir.enums));
            }
            out += "    ]\n\n\n";
        }
    }
    const std::set<std::string> reserved = python_reserved_locals(ir);
    for (const IrHostContract& c : ir.host_contracts) write_factory(out, c, reserved, ir);
    return out;
}

GenerateResult python_generate_host(const Ir& schema, std::vector<GeneratedFile>& out) {
    const Ir ir = python_escape_type_names(schema);
    std::vector<GeneratedFile> files;
    files.push_back({"host/types.py", write_python_types_module(ir, PythonSide::Host), false});
    files.push_back({"host/types.pyi", write_python_types_stub(ir, PythonSide::Host), false});
    files.push_back({"host/callers.py", write_python_host_callers(ir), false});
    files.push_back({"host/callers.pyi", write_python_host_callers_stub(ir), false});
    if (!ir.host_contracts.empty()) {
        files.push_back({"host/contracts.py", write_python_host_contracts(ir), false});
        files.push_back({"host/contracts.pyi", write_python_host_contracts_stub(ir), false});
        files.push_back({"host/interface_factories.py", write_python_interface_factories(ir), false});
    }
    for (GeneratedFile& f : files) out.push_back(std::move(f));
    return {};
}

}  // namespace quill
