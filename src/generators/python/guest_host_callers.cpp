// guest/host_contracts.py and its stub: one caller class per host contract,
// through which a Python plug-in calls the services of its host. A missing
// interface or a failed call returns None, is logged through the host and
// leaves its code and message in the caller's `last_error`; only an argument
// that its slot cannot hold raises, before anything is sent.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "generators/python/python_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// Builds the name of the module-level constant that holds a contract's id. It is the contract's
// class name upper-cased with "_ID" appended, and both the module and the stub write it at their
// end.
std::string id_const_name(const IrHostContract& c) { return to_upper(host_contract_class_name(c.name)) + "_ID"; }

// A method that fails returns None, so a result type is optional.
std::string method_return(const IrFunction& f, const std::set<std::string>& members, std::set<std::string>& aliases) {
    if (!f.ret) return "None";
    // The result annotation is resolved against the member names written so far in the class, and
    // the resolution may add entries to `aliases`.
    const std::string annotation = python_unhidden(python_host_caller_annotation(*f.ret), members, aliases);
    // An annotation that is already None is not given a second "| None".
    return annotation == "None" ? annotation : annotation + " | None";
}

std::vector<std::string> method_names(const IrHostContract& c) {
    // Names are produced for all of the contract's functions at once. Entry i belongs to
    // c.functions[i], and both writers rely on that pairing.
    return python_method_names(c.functions, PythonName::GuestHostCallerMember);
}

// A bytes-like argument is copied into an immutable bytes object whose
// buffer stays alive, through the local name, for the whole call.
std::string buffer_from_bytes(std::string_view name) {
    return fmt::format("Buffer(ptr=ctypes.cast(ctypes.c_char_p({0}_bytes), ctypes.c_void_p), len=len({0}_bytes))", name);
}

void write_arguments(std::string& out, const IrFunction& f, const std::vector<std::string>& names,
                     const std::vector<IrEnum>& enums) {
    // With no parameters, the host receives a null void pointer as its argument block.
    if (f.params.empty()) {
        out += "        args_ptr: ctypes.c_void_p = ctypes.c_void_p()\n";
        return;
    }
    // A single parameter is passed by its own address, with no packing structure.
    if (f.params.size() == 1) {
        const IrParam& p = f.params.front();
        const std::string& name = names.front();
        // Text is encoded to UTF-8 and wrapped in a StringView that spans exactly the encoded
        // bytes. The `{name}_bytes` local keeps those bytes alive while the host reads them.
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("        {0}_bytes: bytes = {0}.encode('utf-8')\n", name);
            out += fmt::format(
                "        {0}_view: StringView = StringView(ptr=ctypes.cast(ctypes.c_char_p({0}_bytes), ctypes.c_void_p), "
                "len=len({0}_bytes))\n",
                name);
            out += fmt::format("        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref({}_view), ctypes.c_void_p)\n",
                               name);
        } else if (p.ty.is(SpecialType::Buffer)) {
            out += fmt::format("        {0}_bytes: bytes = bytes({0})\n", name);
            out += fmt::format("        {}_buf: Buffer = {}\n", name, buffer_from_bytes(name));
            out += fmt::format("        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref({}_buf), ctypes.c_void_p)\n",
                               name);
        } else if (p.ty.is_named() && !find_enum(p.ty, enums)) {
            out += fmt::format("        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref({}), ctypes.c_void_p)\n",
                               name);
        } else {
            // Enums and primitives are boxed in a ctypes value so they have an address. An enum
            // first goes through int() and then into the ctypes type of its representation.
            const IrEnum* e = find_enum(p.ty, enums);
            if (e) out += fmt::format("        {0}_val: {1} = {1}(int({0}))\n", name, python_repr_ctypes(e->repr));
            else out += fmt::format("        {0}_val: {1} = {1}({0})\n", name, python_ctypes_type(p.ty));
            out += fmt::format("        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref({}_val), ctypes.c_void_p)\n",
                               name);
        }
        return;
    }
    // Two or more parameters are packed into a local ctypes Structure, with one field per
    // parameter in declaration order. fields[i] pairs with names[i] and f.params[i].
    const std::vector<std::string> fields = python_param_field_names(f);
    out += "        class _ArgsPack(ctypes.Structure):\n"
           "            _fields_ = [\n";
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        out += fmt::format("                (\"{}\", {}),\n", fields[i], python_field_ctypes(f.params[i].ty, enums));
    }
    out += "            ]\n"
           "        args_val: _ArgsPack = _ArgsPack()\n";
    // Each view field points into a `{name}_bytes` local. That local stays bound until the method
    // returns, so the pointer stays valid through the dispatch.
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const IrParam& p = f.params[i];
        const std::string& name = names[i];
        const std::string& field = fields[i];
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("        {0}_bytes: bytes = {0}.encode('utf-8')\n", name);
            out += fmt::format(
                "        args_val.{1} = StringView(ptr=ctypes.cast(ctypes.c_char_p({0}_bytes), ctypes.c_void_p), "
                "len=len({0}_bytes))\n",
                name, field);
        } else if (p.ty.is(SpecialType::Buffer)) {
            out += fmt::format("        {0}_bytes: bytes = bytes({0})\n", name);
            out += fmt::format("        args_val.{} = {}\n", field, buffer_from_bytes(name));
        } else if (find_enum(p.ty, enums)) {
            // Enum fields are assigned as plain ints. The structure field's own ctypes type, taken
            // from python_field_ctypes, does the narrowing.
            out += fmt::format("        args_val.{} = int({})\n", field, name);
        } else {
            out += fmt::format("        args_val.{} = {}\n", field, name);
        }
    }
    // The host receives the address of the whole pack.
    out += "        args_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(args_val), ctypes.c_void_p)\n";
}

void write_result_slot(std::string& out, const IrFunction& f, const std::vector<IrEnum>& enums) {
    // With no result, the host receives a null void pointer as its out slot.
    if (!f.ret) {
        out += "        out_ptr: ctypes.c_void_p = ctypes.c_void_p()\n";
        return;
    }
    const TypeRef& ret = *f.ret;
    // An enum is read into its representation type, so the raw value can be checked before it is
    // turned into the enum class.
    if (const IrEnum* e = find_enum(ret, enums)) {
        out += fmt::format("        result: {0} = {0}()\n", python_repr_ctypes(e->repr));
    } else if (python_is_bool(ret)) {
        // A bool is read as the byte the host wrote: a c_bool slot would
        // read any byte but 0 as True.
        out += "        result: ctypes.c_uint8 = ctypes.c_uint8()\n";
    } else {
        // Records, the view types, primitives, Ptr and Void all construct
        // their own ctypes type.
        out += fmt::format("        result: {0} = {0}()\n", python_ctypes_type(ret));
    }
    // The host writes the result through this pointer. write_return then reads it from `result`.
    out += "        out_ptr: ctypes.c_void_p = ctypes.cast(ctypes.byref(result), ctypes.c_void_p)\n";
}

// `failed` gives the lines that fail the call with a code and a message
// (Python expressions): a result the host sent that no Python value holds
// fails it so, as any other failure of the call, rather than raise out of a
// call whose failures return None.
template <typename Failed>
void write_return(std::string& out, const TypeRef& ret, const std::vector<IrEnum>& enums, std::string_view what,
                  Failed failed) {
    // Every failure path ends in the `early` return written by `failed`. Because of that, any line
    // that follows a failure block runs only on success.
    if (const IrEnum* e = find_enum(ret, enums)) {
        // An IntEnum class refuses a value that no variant declares
        // (ValueError); a bit set (IntFlag) and an enum without variants (an
        // int) hold any value.
        if (e->bitflag || e->variants.empty()) {
            out += fmt::format("        return {}(result.value)\n", e->name);
            return;
        }
        out += "        try:\n";
        // If the host sends an undeclared value, for example 7 where the variants are 0, 1 and 2,
        // ValueError is caught. The call then fails with code 1 and a message naming 7, and the
        // method returns None.
        out += fmt::format("            _quillmar_value = {}(result.value)\n", e->name);
        out += "        except ValueError:\n";
        out += failed("            ", "1",
                      fmt::format("f\"{}: result holds {{result.value}}, which no variant of enum `{}` declares\"", what,
                                  e->name));
        // This line is reached only when the conversion succeeded.
        out += "        return _quillmar_value\n";
    } else if (python_is_bool(ret)) {
        // A byte of 2 or more fails the call with code 1. A byte of 0 or 1 becomes False or True.
        out += "        if result.value > 1:\n";
        out += failed("            ", "1",
                      fmt::format("f\"{}: result holds {{result.value}}, which is not a `bool` (0 or 1)\"", what));
        out += "        return result.value == 1\n";
    } else if (ret.is_primitive()) {
        // A primitive's ctypes slot already yields a Python int or float.
        out += "        return result.value\n";
    } else if (ret.is(SpecialType::Ptr)) {
        // ctypes reads a null c_void_p as None, which callers take for a
        // failed call: a null pointer is returned as 0.
        out += "        return result.value or 0\n";
    } else if (ret.is(SpecialType::StringView) || ret.is(SpecialType::Buffer)) {
        // StringView and Buffer share the copy-out path. Only the empty value and the decoding
        // step differ between them.
        const bool text = ret.is(SpecialType::StringView);
        out += "        # The host keeps these bytes only until its next call of this function on\n"
               "        # this thread, which any caller may make: they are copied out here.\n"
               "        _addr: int = result.ptr or 0\n"
               "        _len: int = result.len\n"
               "        if not _addr or _len == 0:\n";
        if (!text) {
            // A null pointer or a zero length yields b"" without reading memory. Otherwise
            // string_at copies _len bytes at _addr.
            out += "            return b\"\"\n        return ctypes.string_at(_addr, _len)\n";
            return;
        }
        out += "            return \"\"\n"
               "        try:\n"
               "            return ctypes.string_at(_addr, _len).decode('utf-8')\n"
               "        except UnicodeDecodeError:\n";
        // Invalid UTF-8 fails the call with code 1 rather than raising.
        out += failed("            ", "1", fmt::format("\"{}: result is not valid UTF-8\"", what));
    } else {
        // A record is returned as the ctypes structure the host filled in.
        out += "        return result\n";
    }
}

// Emits one caller method. The generated body runs in this order: argument checks, clearing
// last_error, the interface check, packing the arguments, the result slot, native or VM dispatch,
// the host's error check, the view and bool checks, and finally the typed return.
void write_method(std::string& out, std::string_view owner, const IrFunction& f, std::string_view method_name,
                  const std::vector<std::string>& names, const Ir& ir, const std::set<std::string>& members,
                  std::set<std::string>& aliases) {
    const std::vector<IrEnum>& enums = ir.enums;
    // This is the statement that ends each failure block, so a method with a result explicitly
    // returns None.
    const std::string_view early = f.ret ? "return None" : "return";
    // A failure is logged and kept as the caller's last error, as every
    // plug-in side reports it, before the method returns.
    auto failed = [&](std::string_view indent, std::string_view code, std::string_view message) {
        // For example, owner Foo, method bar and code 6 give "self.last_error =
        // _quillmar_call_failed(self._host_ptr, "Foo.bar", 6, "function not available")" followed
        // by "return None".
        return fmt::format("{0}self.last_error = _quillmar_call_failed(self._host_ptr, \"{1}.{2}\", {3}, {4})\n{0}{5}\n",
                           indent, owner, method_name, code, message, early);
    };
    out += fmt::format("    def {}(self{}) -> {}:\n", method_name, python_param_list(f, names, members, aliases),
                       method_return(f, members, aliases));
    // These checks are written first, so whatever they emit runs before last_error is cleared and
    // before the host is touched.
    python_argument_checks(out, f, names, enums, owner, method_name);
    // last_error is cleared on every call, so a call that succeeds leaves it None.
    out += "        self.last_error = None\n";
    out += "        if self._interface == 0:\n";
    // A caller built with interface 0 fails with code 8 and never reads the interface record.
    out += failed("            ", "8", "\"no host contract\"");
    out += "        iface: Any = ctypes.cast(self._interface, ctypes.POINTER(HostContractInterface)).contents\n"
           "        dispatch_type: int = iface.dispatch_type\n";
    write_arguments(out, f, names, enums);
    write_result_slot(out, f, enums);
    out += "        err: AbiError = AbiError()\n"
           "        if dispatch_type == DispatchType.Native:\n";
    // Indexes past the host's table fail with code 6 instead of reading beyond it.
    out += fmt::format("            if {} >= iface.dispatch.native.function_count:\n", f.index);
    out += failed("                ", "6", "\"function not available\"");
    // The entry is read at functions + index*8, so the table is taken to hold 8-byte pointers;
    // index 3, for example, reads offset 24. `or 0` turns a null entry, which ctypes reads as
    // None, into 0.
    out += fmt::format(
        "            fn_ptr: int = ctypes.cast(iface.dispatch.native.functions + {} * 8, "
        "ctypes.POINTER(ctypes.c_void_p)).contents.value or 0\n",
        f.index);
    // The host wrote the record: a null entry or VM entry point is as
    // unavailable as a function beyond the table.
    out += "            if fn_ptr == 0:\n";
    out += failed("                ", "6", "\"function not available\"");
    // A native entry receives the instance's data, the argument block, the result slot and the
    // error record, matching _DISPATCH_FN_CTYPE.
    out += "            dispatch_fn: Any = ctypes.cast(fn_ptr, _DISPATCH_FN_CTYPE)\n"
           "            dispatch_fn(self._instance.data, args_ptr, out_ptr, ctypes.byref(err))\n"
           "        elif dispatch_type == DispatchType.VirtualMachine:\n"
           "            if not iface.dispatch.vm.call:\n";
    out += failed("                ", "6", "\"function not available\"");
    // The VM entry receives the loader data, an empty GuestContractInstance and the function index
    // in place of a table lookup, with None in its sixth position.
    out += fmt::format(
        "            iface.dispatch.vm.call(iface.dispatch.vm.loader_data, GuestContractInstance(), {}, args_ptr, out_ptr, "
        "None, ctypes.byref(err))\n",
        f.index);
    out += "        else:\n";
    // Any dispatch type other than Native and VirtualMachine fails with code 1.
    out += failed("            ", "1", "\"unknown dispatch type\"");
    out += "        if err.code != AbiErrorCode.Ok:\n";
    // An error the host reports keeps its own code, and its message is read by _quillmar_message.
    out += failed("            ", "err.code", "_quillmar_message(err)");
    // A method without a result ends here, so Python returns None after a successful call.
    if (!f.ret) return;
    // A view the host handed back (alone or in a record) whose pointer is
    // null and whose length is not 0 points at nothing: the call fails
    // (Generic) rather than read whatever memory lies there; so does a bool
    // in a record whose byte is neither 0 nor 1.
    if (python_holds_view(*f.ret, ir.types) || (f.ret->is_named() && python_holds_bool(*f.ret, ir.types))) {
        // _quillmar_null_view returns a message string when the result fails its check, and None
        // otherwise.
        out += fmt::format("        _quillmar_bad: str | None = _quillmar_null_view(\"{}.{}: result\", result)\n", owner,
                           method_name);
        out += "        if _quillmar_bad is not None:\n";
        out += failed("            ", "1", "_quillmar_bad");
    }
    // The prefix "Owner.method" begins each message that write_return emits.
    write_return(out, *f.ret, enums, fmt::format("{}.{}", owner, method_name), failed);
}

// The failure of a call: its record and how it is logged.
constexpr std::string_view failure_block = R"py(class HostCallError:
    """Why a host-contract call failed: the ABI error code and the host's
    message (empty when it sent none)."""

    def __init__(self, code: int, message: str) -> None:
        self.code: int = code
        self.message: str = message

    def __repr__(self) -> str:
        return f"HostCallError(code={self.code}, message={self.message!r})"


def _quillmar_message(err: AbiError) -> str:
    """The text a failed call's error record carries, U+FFFD in place of
    what is not UTF-8; empty for none or a length no message has."""
    if not err.message.ptr or not 0 < err.message.len < 1 << 31:
        return ""
    return ctypes.string_at(err.message.ptr, err.message.len).decode("utf-8", "replace")


def _quillmar_call_failed(host_ptr: int, what: str, code: int, message: str) -> HostCallError:
    """Log a failed call through the host at level Error ("{what} failed:
    code={code}", scope guest.host_caller), as every plug-in side logs it,
    and return its error."""
    host: Any = ctypes.cast(host_ptr, ctypes.POINTER(HostApi)) if host_ptr else None
    if host is not None and host.contents.log:
        scope = b"guest.host_caller"
        line = f"{what} failed: code={code}".encode("utf-8")
        host.contents.log(
            host_ptr,
            1,
            StringView(ptr=ctypes.cast(ctypes.c_char_p(scope), ctypes.c_void_p), len=len(scope)),
            StringView(ptr=ctypes.cast(ctypes.c_char_p(line), ctypes.c_void_p), len=len(line)),
        )
    return HostCallError(code, message)


)py";

// Adds a single import from guest.types covering every named type the contracts use. The line is
// omitted when there are none.
void write_import_line(std::string& out, const Ir& ir) {
    const std::set<std::string> names = python_host_contract_imports(ir);
    if (!names.empty()) out += fmt::format("from guest.types import {}\n\n", fmt::join(names, ", "));
}

}  // namespace

// Unions the named types of every parameter and result across all host contracts. The std::set
// removes duplicates and keeps the names sorted, so the import line is stable.
std::set<std::string> python_host_contract_imports(const Ir& ir) {
    std::set<std::string> names;
    for (const IrHostContract& c : ir.host_contracts) {
        for (const IrFunction& f : c.functions) python_collect_named_types(f.params, f.ret, names);
    }
    return names;
}

// Produces one parameter as ", name: annotation" for appending after self. It uses the IR
// parameter name as written, not the renamed names from python_param_names.
std::string python_host_annotated_param_step(const IrParam& p) {
    return fmt::format(", {}: {}", p.name, python_host_annotation(p.ty));
}

// Assembles the whole module. The order is header, imports, the failure helpers, the dispatch
// function type, one class per contract, the id constants, and the alias imports last.
std::string write_python_guest_host_callers(const Ir& ir) {
    std::string out(python_guest_api_header);
    out += "from __future__ import annotations\n"
           "import ctypes\n"
           "from typing import Any, Self\n"
           "from quillmar_abi import AbiErrorCode, AbiError, Buffer, DispatchType, GuestContractInstance, "
           "HostContractInstance, HostContractInterface, HostApi, StringView\n\n";
    write_import_line(out, ir);
    python_check_import(out, "guest");
    out += failure_block;
    // The reserved local names are computed once and applied to the parameter names of every
    // method.
    const std::set<std::string> reserved = python_reserved_locals(ir);
    // This is a C function type with no result and four pointers: the instance data, arguments,
    // out slot and error record.
    out += "_DISPATCH_FN_CTYPE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, "
           "ctypes.c_void_p)\n\n";
    // Aliases are gathered across all contracts while methods are written, then imported once
    // after every class.
    std::set<std::string> aliases;
    for (const IrHostContract& c : ir.host_contracts) {
        out += fmt::format("# Guest caller for host contract `{}` (id=0x{:016x})\n", c.name, c.id);
        out += fmt::format("class {}:\n", host_contract_class_name(c.name));
        // host_ptr defaults to 0. In that case failures are still recorded in last_error but are
        // not logged.
        out += "    def __init__(self, interface: int, instance: HostContractInstance, host_ptr: int = 0) -> None:\n"
               "        self._interface: int = interface\n"
               "        self._instance: HostContractInstance = instance\n"
               "        # The host that failures are logged through (none without it).\n"
               "        self._host_ptr: int = host_ptr\n"
               "        # Why the last call failed; None after a call that succeeded.\n"
               "        self.last_error: HostCallError | None = None\n\n";
        // from_host returns None for a null host or when the host resolves no interface for this
        // contract's id and min_version.
        out += "    @classmethod\n"
               "    def from_host(cls, host_ptr: int, min_version: int = 0) -> Self | None:\n"
               "        if host_ptr == 0:\n"
               "            return None\n"
               "        host: Any = ctypes.cast(host_ptr, ctypes.POINTER(HostApi))\n"
               "        # Resolve the contract vtable — the source of dispatch metadata, NOT the instance.\n";
        out += fmt::format(
            "        interface: int | None = host.contents.resolve_host_contract_interface(host_ptr, 0x{:016x}, "
            "min_version)\n",
            c.id);
        out += "        if not interface:\n"
               "            return None\n"
               "        # Per-instance state; native dispatch functions receive instance.data first.\n";
        // The instance is fetched by a separate host call with the same id and min_version. Native
        // dispatch passes its data as the first argument.
        out += fmt::format(
            "        instance: HostContractInstance = host.contents.get_host_contract(host_ptr, 0x{:016x}, min_version)\n",
            c.id);
        out += "        return cls(interface, instance, host_ptr)\n\n";
        out += "    def is_valid(self) -> bool:\n"
               "        return self._interface != 0\n\n";
        const std::vector<std::string> methods = method_names(c);
        // `members` starts from the fixed members and grows by each method name once that method
        // is written. This lets later annotations be resolved against the earlier names.
        std::set<std::string> members = python_fixed_members(PythonName::GuestHostCallerMember);
        for (std::size_t i = 0; i < c.functions.size(); ++i) {
            const IrFunction& f = c.functions[i];
            write_method(out, host_contract_class_name(c.name), f, methods[i], python_param_names(f, reserved), ir, members,
                         aliases);
            // The name is inserted only after its own method is written, so the method's signature
            // does not see itself.
            members.insert(methods[i]);
            out += "\n";
        }
        out += "\n";
    }
    out += "# Contract ID constants\n";
    // The constants repeat each contract's id as a 16-digit hexadecimal literal.
    for (const IrHostContract& c : ir.host_contracts) out += fmt::format("{}: int = 0x{:016x}\n", id_const_name(c), c.id);
    // Alias imports come after every class, because `aliases` is complete only once all methods
    // are written.
    python_add_alias_imports(out, aliases, "guest");
    return out;
}

// Writes the type stub. It walks methods, `members` and `aliases` in the same order as the module,
// so the signatures and annotations match the generated code.
std::string write_python_guest_host_callers_stub(const Ir& ir) {
    std::string out(python_guest_api_header);
    out += "from __future__ import annotations\n"
           "from typing import Any, Self\n"
           "from quillmar_abi import HostContractInstance\n"
           "\n";
    // The stub declares HostCallError itself, because the module defines that class locally
    // instead of importing it.
    out += "class HostCallError:\n"
           "    code: int\n"
           "    message: str\n"
           "    def __init__(self, code: int, message: str) -> None: ...\n\n";
    write_import_line(out, ir);
    const std::set<std::string> reserved = python_reserved_locals(ir);
    std::set<std::string> aliases;
    for (const IrHostContract& c : ir.host_contracts) {
        out += fmt::format("class {}:\n", host_contract_class_name(c.name));
        out += "    last_error: HostCallError | None\n"
               "    def __init__(self, interface: int, instance: HostContractInstance, host_ptr: int = ...) -> None: ...\n"
               "    @classmethod\n"
               "    def from_host(cls, host_ptr: int, min_version: int = 0) -> Self | None: ...\n"
               "    def is_valid(self) -> bool: ...\n";
        const std::vector<std::string> methods = method_names(c);
        std::set<std::string> members = python_fixed_members(PythonName::GuestHostCallerMember);
        for (std::size_t i = 0; i < c.functions.size(); ++i) {
            const IrFunction& f = c.functions[i];
            out += fmt::format("    def {}(self{}) -> {}: ...\n", methods[i],
                               python_param_list(f, python_param_names(f, reserved), members, aliases),
                               method_return(f, members, aliases));
            // `members` grows exactly as it does in the module writer, so a name resolves the same
            // way in both files.
            members.insert(methods[i]);
        }
        out += "\n";
    }
    // Only the type of each constant is declared here. The values live in the module.
    for (const IrHostContract& c : ir.host_contracts) out += fmt::format("{}: int\n", id_const_name(c));
    python_add_alias_imports(out, aliases, "guest");
    return out;
}

}  // namespace quill
