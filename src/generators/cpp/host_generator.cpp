// The host side of the C++ bindings: the shared types header, the plug-in
// callers, the host manifest, and for host contracts the abstract classes the
// host implements plus the factories that expose them to the runtime.
#include <fmt/format.h>

#include <iterator>

#include "generators/cpp/cpp_generator.hpp"
#include "generators/zero_sized.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

std::string host_contract_factory_stem(const IrHostContract& hc) { return to_lower(replace_char_underscore(hc.name, '.')); }

std::string host_contract_id_const(const IrHostContract& hc) { return to_upper(host_type_name(hc.name)) + "_CONTRACT_ID"; }

// A local that receives one unpacked argument of the thunk; returns the
// argument text that the implementation is called with.
std::string write_single_unpack(std::string& out, const IrParam& p) {
    if (p.ty.is(SpecialType::StringView)) {
        fmt::format_to(std::back_inserter(out), "            StringView {} = *static_cast<const StringView*>(args);\n", p.name);
        return p.name;
    }
    if (p.ty.is(SpecialType::Buffer)) {
        fmt::format_to(std::back_inserter(out), "            Buffer {}_buf = *static_cast<const Buffer*>(args);\n", p.name);
        fmt::format_to(std::back_inserter(out), "            (void){}_buf;  // Buffer handling depends on use case\n", p.name);
        return p.name + "_buf";
    }
    const std::string abi = cpp_abi_type(p.ty);
    if (p.ty.is_named()) {
        fmt::format_to(std::back_inserter(out), "            const {0}& {1} = *static_cast<const {0}*>(args);\n", abi, p.name);
        return p.name;
    }
    if (p.ty.is(SpecialType::Ptr)) {
        // "const void**" would cast the const of `args` away; the slot holds a
        // void* that is itself read-only.
        fmt::format_to(std::back_inserter(out), "            void* {} = *static_cast<void* const*>(args);\n", p.name);
        return p.name;
    }
    fmt::format_to(std::back_inserter(out), "            {0} {1} = *static_cast<const {0}*>(args);\n", abi, p.name);
    return p.name;
}

void write_thunk(std::string& out, std::string_view h, std::string_view stem, const IrFunction& f,
                 std::string_view method, const CppValueChecks& checks) {
    fmt::format_to(std::back_inserter(out), 
        "    static constexpr auto {}_{}_thunk = +[](HostContractInstance instance, const void* args, void* out, AbiError* "
        "out_err) noexcept -> void {{\n",
        stem, f.name);
    fmt::format_to(std::back_inserter(out), "        auto* impl = static_cast<{}*>(instance.data);\n", h);
    out += "        if (impl == nullptr) {\n"
           "            *out_err = AbiError{static_cast<uint32_t>(AbiErrorCode::Panic), StringView{nullptr, 0}};\n"
           "            return;\n"
           "        }\n"
           "        try {\n";
    std::string call_args;
    if (f.params.empty()) {
        out += "            (void)args;\n";
    } else if (f.params.size() == 1) {
        out += cpp_argument_checks("            ", f, checks);
        call_args = write_single_unpack(out, f.params.front());
    } else {
        const std::string record = to_upper(f.name) + "Args";
        fmt::format_to(std::back_inserter(out), "            struct {} {{\n", record);
        for (const IrParam& p : f.params) fmt::format_to(std::back_inserter(out), "                {}{} {};\n", cpp_member_attribute(p.ty), cpp_abi_type(p.ty), p.name);
        out += "            };\n";
        fmt::format_to(std::back_inserter(out), "            const {0}* packed = static_cast<const {0}*>(args);\n", record);
        out += cpp_argument_checks("            ", f, checks);
        for (const IrParam& p : f.params) {
            if (p.ty.is(SpecialType::StringView)) {
                fmt::format_to(std::back_inserter(out), "            StringView {0} = packed->{0};\n", p.name);
            } else if (p.ty.is(SpecialType::Buffer)) {
                fmt::format_to(std::back_inserter(out), "            Buffer {0} = packed->{0}; (void){0};\n", p.name);
            } else {
                fmt::format_to(std::back_inserter(out), "            {0} {1} = packed->{1};\n", cpp_abi_type(p.ty), p.name);
            }
        }
        for (std::size_t i = 0; i < f.params.size(); ++i) {
            if (i > 0) call_args += ", ";
            call_args += f.params[i].name;
        }
    }
    if (f.ret) {
        const std::string ret = cpp_abi_type(*f.ret);
        fmt::format_to(std::back_inserter(out), "            {} result = impl->{}({});\n", ret, method, call_args);
        out += cpp_result_check("            ", f, checks);
        fmt::format_to(std::back_inserter(out), "            *static_cast<{}*>(out) = result;\n", ret);
    } else {
        fmt::format_to(std::back_inserter(out), "            impl->{}({});\n", method, call_args);
        out += "            (void)out;\n";
    }
    out += "            *out_err = AbiError{static_cast<uint32_t>(AbiErrorCode::Ok), StringView{nullptr, 0}};\n"
           "        } catch (...) {\n"
           "            *out_err = AbiError{static_cast<uint32_t>(AbiErrorCode::Panic), StringView{nullptr, 0}};\n"
           "        }\n"
           "    };\n\n";
}

void write_interface_head(std::string& out, const IrHostContract& hc) {
    fmt::format_to(std::back_inserter(out), "        0x{:016x}ULL,  // contract_id\n", hc.id);
    fmt::format_to(std::back_inserter(out), "        Version{{{}U, {}U, {}U}},  // contract_version\n", hc.version.major, hc.version.minor,
                       hc.version.patch);
    fmt::format_to(std::back_inserter(out), "        {},  // singleton\n", hc.singleton ? "true" : "false");
}

void write_native_factory(std::string& out, const IrHostContract& hc, const CppValueChecks& checks) {
    const std::string h = host_type_name(hc.name);
    const std::string stem = host_contract_factory_stem(hc);
    fmt::format_to(std::back_inserter(out), "/// Create a host contract interface for `{}` with NATIVE dispatch.\n", hc.name);
    out += "///\n"
           "/// Takes ownership of the implementation and creates a 'static interface.\n"
           "/// The implementation must inherit from the abstract class.\n"
           "///\n"
           "/// # Memory\n"
           "/// The returned interface pointer is valid for the lifetime of the program.\n"
           "/// The implementation is released from its unique_ptr; neither it nor the\n"
           "/// interface is ever freed, so keep the pointer for as long as the process runs.\n"
           "template<typename T>\n";
    fmt::format_to(std::back_inserter(out), "const HostContractInterface* create_{}_interface(std::unique_ptr<T> impl) noexcept {{\n", stem);
    out += "    T* impl_ptr = impl.release();\n\n";
    for (const IrFunction& f : hc.functions) {
        write_thunk(out, h, stem, f, cpp_function_name(CppClass::Abstract, h, f, hc.functions), checks);
    }
    if (hc.functions.empty()) {
        // ISO C++ has no zero-size arrays: an empty table is a null pointer.
        out += "    static void* const* const FUNCTIONS = nullptr;\n\n";
    } else {
        fmt::format_to(std::back_inserter(out), "    static void* const FUNCTIONS[{}] = {{\n", hc.functions.size());
        for (const IrFunction& f : hc.functions) {
            fmt::format_to(std::back_inserter(out), "        reinterpret_cast<void*>({}_{}_thunk),\n", stem, f.name);
        }
        out += "    };\n\n";
    }
    out += "    // create_instance stub - host owns the singleton instance lifecycle\n"
           "    static constexpr HostContractInterface_create_instance_fn create_instance_stub =\n"
           "        +[](const HostContractInterface* self, const void* /*args*/, HostContractInstance* out_instance) noexcept -> void {\n"
           "        if (out_instance == nullptr) return;\n"
           "        // The registrant-owned user_data is handed out as the instance; the thunks\n"
           "        // recover the implementation from it. The interface is heap-allocated per\n"
           "        // factory call, so no mutable static state exists.\n"
           "        *out_instance = HostContractInstance{self->user_data};\n"
           "    };\n\n"
           "    // destroy_instance stub - host owns the singleton instance lifecycle\n"
           "    static constexpr HostContractInterface_destroy_instance_fn destroy_instance_stub =\n"
           "        +[](const HostContractInterface* /*this*/, HostContractInstance /*instance*/) noexcept -> void {\n";
    out += hc.singleton ? "        // Singleton: no-op, the implementation lives for program lifetime\n"
                        : "        // Multi-instance: not supported in host-side factory, use custom factory\n";
    out += "    };\n\n"
           "    auto* iface = new HostContractInterface{\n";
    write_interface_head(out, hc);
    out += "        DispatchType::Native,  // dispatch_type\n"
           "        nullptr,  // runtime (set by quillmar during registration)\n"
           "        nullptr,  // user_data (set below to the registrant-owned impl)\n"
           "        create_instance_stub,  // create_instance\n"
           "        destroy_instance_stub,  // destroy_instance\n"
           "        DispatchMechanisms{ .native = NativeDispatch{\n";
    fmt::format_to(std::back_inserter(out), "            {}U,  // function_count\n", hc.functions.size());
    out += "            FUNCTIONS,  // functions\n"
           "        } },  // dispatch.native\n"
           "    };  // dispatch\n\n"
           "    // Route the implementation through user_data; create_instance reads it via `this`.\n"
           "    // The thunks read user_data back as a pointer to the abstract class, so the\n"
           "    // stored pointer is that base, which differs from T* when T has other bases.\n";
    fmt::format_to(std::back_inserter(out), "    iface->user_data = static_cast<void*>(static_cast<{}*>(impl_ptr));\n", h);
    out += "    return iface;\n"
           "}\n\n";
}

void write_vm_factory(std::string& out, const IrHostContract& hc) {
    fmt::format_to(std::back_inserter(out), "/// Create a host contract interface for `{}` with VM dispatch.\n", hc.name);
    out += "///\n"
           "/// Used when the host implementation is in a VM language (Python, Lua, JS).\n"
           "///\n"
           "/// # Arguments\n"
           "/// * `loader_data` - Opaque pointer to VM-specific data\n"
           "/// * `dispatch_fn` - Function to call for each contract function\n"
           "///\n"
           "/// # Memory\n"
           "/// The returned interface pointer is valid for the lifetime of the program.\n";
    // Inline: the header may be included by several translation units.
    fmt::format_to(std::back_inserter(out), "inline const HostContractInterface* create_{}_interface_vm(\n", host_contract_factory_stem(hc));
    out += "    void* loader_data,\n"
           "    VmDispatch_call_fn dispatch_fn\n"
           ") noexcept {\n"
           "    // create_instance stub - VM loader owns instance lifecycle\n"
           "    static constexpr HostContractInterface_create_instance_fn vm_create_instance_stub =\n"
           "        +[](const HostContractInterface* /*this*/, const void* /*args*/, HostContractInstance* out_instance) noexcept -> void {\n"
           "        if (out_instance == nullptr) return;\n"
           "        // Placeholder: the VM loader owns the instance.\n"
           "        *out_instance = HostContractInstance{nullptr};\n"
           "    };\n\n"
           "    // destroy_instance stub - VM loader owns instance lifecycle\n"
           "    static constexpr HostContractInterface_destroy_instance_fn vm_destroy_instance_stub =\n"
           "        +[](const HostContractInterface* /*this*/, HostContractInstance /*instance*/) noexcept -> void {\n"
           "        // VM dispatch: instance managed by VM loader, no-op here\n"
           "    };\n\n"
           "    auto* iface = new HostContractInterface{\n";
    write_interface_head(out, hc);
    out += "        DispatchType::VirtualMachine,  // dispatch_type\n"
           "        nullptr,  // runtime (set by quillmar during registration)\n"
           "        loader_data,  // user_data (registrant-owned VM bridge data)\n"
           "        vm_create_instance_stub,  // create_instance\n"
           "        vm_destroy_instance_stub,  // destroy_instance\n"
           "        DispatchMechanisms{ .vm = VmDispatch{\n"
           "            dispatch_fn,  // call\n"
           "            VmLoaderData{loader_data},  // loader_data\n"
           "        } },  // dispatch.vm\n"
           "    };  // dispatch\n"
           "    return iface;\n"
           "}\n\n";
}

}  // namespace

std::string write_cpp_host_manifest() {
    return "# THIS FILE IS AUTO-GENERATED BY quillmarc. DO NOT EDIT.\n"
           "[manifest]\n"
           "schema_version = 1\n"
           "lang = \"cpp\"\n"
           "generated_by = \"quillmarc\"\n";
}

std::string write_cpp_host_contracts_header(const Ir& ir) {
    std::string out(cpp_api_header);
    out += "#include \"types.hpp\"\n"
           "#include \"quillmar/abi.hpp\"\n"
           "#include <cstdint>\n\n"
           "namespace quillmar_host {\n\n";
    for (const IrHostContract& hc : ir.host_contracts) {
        const std::string h = host_type_name(hc.name);
        fmt::format_to(std::back_inserter(out), "/// Host abstract class for contract `{}` (id=0x{:016x})\n", hc.name, hc.id);
        out += "/// Hosts implement this class to provide functionality to plugins.\n";
        fmt::format_to(std::back_inserter(out), "class {} {{\npublic:\n", h);
        fmt::format_to(std::back_inserter(out), "    virtual ~{}() = default;\n", h);
        for (const IrFunction& f : hc.functions) {
            // The plug-in reads a string or byte result in place, so the
            // implementation keeps the bytes alive as every host side does.
            if (f.ret && (f.ret->is(SpecialType::StringView) || f.ret->is(SpecialType::Buffer))) {
                out += "    /// The returned bytes must stay valid until the next call of this function\n"
                       "    /// on the same thread.\n";
            }
            fmt::format_to(std::back_inserter(out), "    virtual {} {}({}) = 0;\n", cpp_abi_return_type(f),
                               cpp_function_name(CppClass::Abstract, h, f, hc.functions),
                               cpp_join_params(f.params, cpp_host_virtual_param_step));
        }
        out += "};\n\n";
    }
    for (const IrHostContract& hc : ir.host_contracts) {
        fmt::format_to(std::back_inserter(out), "/// Contract ID constant for `{0}` (FNV-1a of \"host_contract:{0}@{1}\")\n", hc.name,
                           hc.version.major);
        fmt::format_to(std::back_inserter(out), "constexpr uint64_t {} = 0x{:016x}ULL;\n\n", host_contract_id_const(hc), hc.id);
    }
    out += "}  // namespace quillmar_host\n";
    return out;
}

std::string write_cpp_interface_factories_header(const Ir& ir) {
    std::string out(cpp_api_header);
    out += "#include \"host_contracts.hpp\"\n"
           "#include \"quillmar/abi.hpp\"\n"
           "#include <cstdint>\n"
           "#include <memory>\n\n"
           "namespace quillmar_host {\n\n";
    const CppValueChecks checks(ir.types);
    for (const IrHostContract& hc : ir.host_contracts) {
        write_native_factory(out, hc, checks);
        write_vm_factory(out, hc);
    }
    out += "}  // namespace quillmar_host\n";
    return out;
}

GenerateResult cpp_generate_host(const Ir& schema, std::vector<GeneratedFile>& out) {
    std::optional<Ir> escaped;
    const Ir& ir = cpp_escaped_ir(schema, escaped);
    const ZeroSizedScope zero_sized(ir);
    auto callers = write_cpp_host_callers_header(ir);
    if (!callers) return std::unexpected(callers.error());
    out.push_back({"host/types.hpp", write_cpp_types_header(ir), false});
    out.push_back({"host/host_callers.hpp", std::move(*callers), false});
    out.push_back({"manifest.toml", write_cpp_host_manifest(), true});
    if (!ir.host_contracts.empty()) {
        out.push_back({"host/host_contracts.hpp", write_cpp_host_contracts_header(ir), false});
        out.push_back({"host/interface_factories.hpp", write_cpp_interface_factories_header(ir), false});
    }
    return {};
}

}  // namespace quill
