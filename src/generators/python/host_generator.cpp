// The host side of the Python bindings: the types module, the plug-in
// contract callers and, for an interface with host contracts, the abstract
// classes the host application implements and the factories that register
// such an implementation with the runtime.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "generators/python/python_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

std::string host_params(const IrFunction& f) {
    std::vector<std::string> items;
    for (const IrParam& p : f.params) items.push_back(python_host_param_step(p));
    return fmt::format("{}", fmt::join(items, ", "));
}

std::string abstract_return(const IrFunction& f) {
    return f.ret ? python_host_annotation(*f.ret) : std::string("None");
}

// "def name(self, a: int) -> int" without the trailing colon.
std::string abstract_signature(const IrFunction& f) {
    return fmt::format("    def {}(self{}{}) -> {}", f.name, f.params.empty() ? "" : ", ", host_params(f),
                       abstract_return(f));
}

std::string names_of_params(const IrFunction& f) {
    std::vector<std::string> names;
    for (const IrParam& p : f.params) names.push_back(p.name);
    return fmt::format("{}", fmt::join(names, ", "));
}

void write_single_argument(std::string& out, const IrParam& p, const std::vector<IrEnum>& enums) {
    if (p.ty.is(SpecialType::StringView)) {
        out += fmt::format("                {}_sv: StringView = ctypes.cast(args, ctypes.POINTER(StringView)).contents\n",
                           p.name);
        out += fmt::format("                {0}: str = ctypes.string_at({0}_sv.ptr, {0}_sv.len).decode('utf-8')\n", p.name);
    } else if (p.ty.is(SpecialType::Buffer)) {
        out += fmt::format("                {}_buf: Buffer = ctypes.cast(args, ctypes.POINTER(Buffer)).contents\n", p.name);
        out += fmt::format("                {0}: bytes = ctypes.string_at({0}_buf.ptr, {0}_buf.len)\n", p.name);
    } else if (const IrEnum* e = find_enum(p.ty, enums)) {
        out += fmt::format("                {}_raw: int = ctypes.cast(args, ctypes.POINTER({})).contents.value\n", p.name,
                           python_repr_ctypes(e->repr));
        out += fmt::format("                {0}: {1} = {1}({0}_raw)\n", p.name, e->name);
    } else if (p.ty.is_named()) {
        out += fmt::format("                {0}: {1} = ctypes.cast(args, ctypes.POINTER({1})).contents\n", p.name,
                           p.ty.name());
    } else {
        out += fmt::format("                {0}: {1} = ctypes.cast(args, ctypes.POINTER({1})).contents.value\n", p.name,
                           python_ctypes_type(p.ty));
    }
}

void write_packed_arguments(std::string& out, std::string_view host_class, const IrFunction& f,
                            const std::vector<IrEnum>& enums) {
    out += fmt::format("                packed: {0} = ctypes.cast(args, ctypes.POINTER({0})).contents\n",
                       python_host_args_class_name(host_class, f.name));
    for (const IrParam& p : f.params) {
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("                {0}: str = ctypes.string_at(packed.{0}.ptr, packed.{0}.len).decode('utf-8')\n",
                               p.name);
        } else if (p.ty.is(SpecialType::Buffer)) {
            out += fmt::format("                {0}: bytes = ctypes.string_at(packed.{0}.ptr, packed.{0}.len)\n", p.name);
        } else if (const IrEnum* e = find_enum(p.ty, enums)) {
            out += fmt::format("                {0}: {1} = {1}(packed.{0})\n", p.name, e->name);
        } else {
            out += fmt::format("                {0}: {1} = packed.{0}\n", p.name, python_host_annotation(p.ty));
        }
    }
}

void write_call_and_result(std::string& out, const IrFunction& f, const std::vector<IrEnum>& enums) {
    if (!f.ret) {
        out += fmt::format("                impl.{}({})\n", f.name, names_of_params(f));
        return;
    }
    out += fmt::format("                result = impl.{}({})\n", f.name, names_of_params(f));
    // Scalars come back from the implementation as Python values and are
    // copied out through their ctypes type. An enum member and a Ptr (an
    // int, as annotated) are scalars too: handing them to byref() as if they
    // were ctypes objects would fail every call.
    std::string scalar;
    if (f.ret->is_primitive()) scalar = fmt::format("{}(result)", python_primitive_ctypes(f.ret->primitive()));
    else if (f.ret->is(SpecialType::Ptr)) scalar = "ctypes.c_void_p(result)";
    else if (const IrEnum* e = find_enum(*f.ret, enums)) scalar = fmt::format("{}(int(result))", python_repr_ctypes(e->repr));
    if (!scalar.empty()) {
        out += fmt::format("                result_c = {}\n", scalar);
        out += "                ctypes.memmove(out, ctypes.byref(result_c), ctypes.sizeof(result_c))\n";
    } else {
        out += "                ctypes.memmove(out, ctypes.byref(result), ctypes.sizeof(result))\n";
    }
}

void write_factory(std::string& out, const IrHostContract& c, const std::vector<IrEnum>& enums) {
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
    out += "    @_HOST_DISPATCH_CALLBACK_CTYPE\n"
           "    def _dispatch(fn_id: int, args: int, out: int) -> int:\n"
           "        try:\n";
    for (std::size_t k = 0; k < c.functions.size(); ++k) {
        const IrFunction& f = c.functions[k];
        out += fmt::format("            if fn_id == {}:\n", k);
        if (f.params.size() == 1) write_single_argument(out, f.params.front(), enums);
        else if (f.params.size() >= 2) write_packed_arguments(out, h, f, enums);
        write_call_and_result(out, f, enums);
        out += "                return AbiErrorCode.Ok\n";
    }
    out += "            return AbiErrorCode.FunctionNotAvailable\n"
           "        except Exception:\n"
           "            return AbiErrorCode.Panic\n\n";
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

}  // namespace

std::string write_python_host_contracts(const Ir& ir) {
    std::string out(python_api_header);
    out += "from __future__ import annotations\n"
           "from abc import ABC, abstractmethod\n\n";
    for (const IrHostContract& c : ir.host_contracts) {
        out += fmt::format("# Host contract `{}` (id=0x{:016x})\n", c.name, c.id);
        out += fmt::format("class {}(ABC):\n", host_type_name(c.name));
        for (const IrFunction& f : c.functions) {
            out += fmt::format("    @abstractmethod\n{}:\n        pass\n\n", abstract_signature(f));
        }
        // A class statement needs a body.
        if (c.functions.empty()) out += "    pass\n";
        out += "\n";
    }
    out += "# Contract ID constants\n";
    for (const IrHostContract& c : ir.host_contracts) {
        out += fmt::format("{}: int = 0x{:016x}\n", python_host_contract_id_const(c.name), c.id);
    }
    return out;
}

std::string write_python_host_contracts_stub(const Ir& ir) {
    std::string out(python_api_header);
    out += "from __future__ import annotations\n"
           "from abc import ABC, abstractmethod\n\n";
    for (const IrHostContract& c : ir.host_contracts) {
        out += fmt::format("class {}(ABC):\n", host_type_name(c.name));
        for (const IrFunction& f : c.functions) out += fmt::format("    @abstractmethod\n{}: ...\n", abstract_signature(f));
        if (c.functions.empty()) out += "    ...\n";
        out += "\n";
    }
    for (const IrHostContract& c : ir.host_contracts) out += fmt::format("{}: int\n", python_host_contract_id_const(c.name));
    return out;
}

std::string write_python_interface_factories(const Ir& ir) {
    std::string out(python_api_header);
    out += R"(from __future__ import annotations
import ctypes
from quillmar_abi import (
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
    std::vector<std::string> used;
    for (const IrHostContract& c : ir.host_contracts) {
        for (const IrFunction& f : c.functions) {
            for (const IrParam& p : f.params) {
                if (p.ty.is_named()) push_unique_name(p.ty.name(), used);
            }
            if (f.ret && f.ret->is_named()) push_unique_name(f.ret->name(), used);
        }
    }
    if (!used.empty()) out += fmt::format("from host.types import {}\n", fmt::join(used, ", "));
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
            for (const IrParam& p : f.params) {
                out += fmt::format("        (\"{}\", {}),\n", p.name, python_field_ctypes(p.ty, ir.enums));
            }
            out += "    ]\n\n\n";
        }
    }
    for (const IrHostContract& c : ir.host_contracts) write_factory(out, c, ir.enums);
    return out;
}

GenerateResult python_generate_host(const Ir& ir, std::vector<GeneratedFile>& out) {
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
