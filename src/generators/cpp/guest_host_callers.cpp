// guest/host_contracts.hpp: one caller class per host contract, through which
// a plug-in calls what the host application provides. Callers never throw: a
// failure is logged through the host and a default value returned.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "generators/cpp/cpp_generator.hpp"
#include "generators/zero_sized.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

bool returns_buffer(const IrFunction& f) { return f.ret && f.ret->is(SpecialType::Buffer); }

// Emits the lines that set `args_ptr`, the one pointer through which the generated call passes
// every argument. There are four shapes: no parameters give a null pointer, and one parameter is
// pointed at directly or through a converted copy. Several parameters that all hold no data point
// at the first, and any other set is packed into a local record in parameter order.
void write_arguments(std::string& out, std::string_view cls, const IrFunction& f) {
    if (f.params.empty()) {
        // With no parameters the host receives a null argument pointer and has nothing to read
        // through it.
        out += "        const void* args_ptr = nullptr;\n";
        return;
    }
    if (f.params.size() == 1) {
        const IrParam& p = f.params.front();
        // A lone string view is rewrapped as the ABI `StringView` of byte pointer and size. The
        // host then sees that pair rather than the C++ view object; for a parameter `name` the
        // local is `name_view`.
        if (p.ty.is(SpecialType::StringView)) {
            fmt::format_to(std::back_inserter(out), "        StringView {0}_view{{ reinterpret_cast<const uint8_t*>({0}.data()), {0}.size() }};\n",
                               p.name);
            fmt::format_to(std::back_inserter(out), "        const void* args_ptr = &{}_view;\n", p.name);
        } else if (p.ty.is_named()) {
            fmt::format_to(std::back_inserter(out), "        const void* args_ptr = &{};\n", p.name);
        } else {
            // Any other lone type is converted into its ABI type in a const local, so `args_ptr`
            // points at that form. For example, a parameter `level` becomes `const <abi type>
            // local_level = level;`.
            fmt::format_to(std::back_inserter(out), "        const {0} local_{1} = {1};\n", cpp_abi_type(p.ty), p.name);
            fmt::format_to(std::back_inserter(out), "        const void* args_ptr = &local_{};\n", p.name);
        }
        return;
    }
    // Arguments that all hold no data leave no byte to pack, and g++ warns
    // (at -O0) when a pointer to an object without one initialised byte is
    // passed on. The callee reads nothing, so the first argument's address
    // serves, as a lone argument's does.
    if (std::all_of(f.params.begin(), f.params.end(), [](const IrParam& p) { return holds_no_data(p.ty); })) {
        out += "        // No argument holds data: there is nothing to pack.\n";
        // The loop starts at 1 because the first parameter is used by address. The others are cast
        // to void so the generated method leaves no parameter unused.
        for (std::size_t i = 1; i < f.params.size(); ++i) fmt::format_to(std::back_inserter(out), "        (void){};\n", f.params[i].name);
        fmt::format_to(std::back_inserter(out), "        const void* args_ptr = &{};\n", f.params.front().name);
        return;
    }
    // The record name joins the class with the capitalised function name; class `Log` and function
    // `write` give `LogWriteArgs`.
    const std::string record = fmt::format("{}{}Args", cls, capitalize_first(f.name));
    fmt::format_to(std::back_inserter(out), "        struct {} {{", record);
    // Members follow the parameter order, each with its ABI type and any attribute
    // `cpp_member_attribute` returns. The initialiser below relies on this same order.
    for (const IrParam& p : f.params) fmt::format_to(std::back_inserter(out), " {}{} {};", cpp_member_attribute(p.ty), cpp_abi_type(p.ty), p.name);
    out += " };\n";
    // Brace-initialises the record from the parameters in that order, each one written by
    // `cpp_string_view_arg_step`.
    fmt::format_to(std::back_inserter(out), "        {} args_val{{ {} }};\n", record, cpp_join_params(f.params, cpp_string_view_arg_step));
    out += "        const void* args_ptr = &args_val;\n";
}

// Emits one noexcept caller method. It runs a null-interface guard, the argument packing, an
// output slot, a switch over the interface's dispatch type, an error-code check and an optional
// result check, then converts the slot to the return type. Every failure path logs through `host_`
// under the name "Class.function" and then emits `fail`.
void write_method(std::string& out, std::string_view cls, const IrFunction& f, const std::vector<IrFunction>& siblings,
                  const CppValueChecks& checks) {
    // `rt` is the C++ value type the method returns; a function without a result returns void.
    const std::string rt = f.ret ? cpp_value_type(*f.ret) : std::string("void");
    const std::string what = fmt::format("{}.{}", cls, f.name);
    // `fail` is emitted after every logged failure, so each failure path leaves the method with
    // the same default built from `rt`.
    const std::string fail = cpp_default_return_statement(rt);
    fmt::format_to(std::back_inserter(out), "    /// Call host contract function `{}` (function_id={})\n", f.name, f.index);
    fmt::format_to(std::back_inserter(out), "    {}{} {}({}) noexcept {{\n", cpp_guest_local, rt, cpp_function_name(CppClass::GuestHostCaller, cls, f, siblings),
                       cpp_join_params(f.params, cpp_host_caller_param_step));
    // The interface is checked before any emitted line reads it; a null interface logs
    // `InvalidPointer`.
    out += "        if (interface_ == nullptr) {\n";
    fmt::format_to(std::back_inserter(out), 
        "            detail::log_call_failure(host_, \"guest.host_caller\", \"{}\", "
        "static_cast<uint32_t>(AbiErrorCode::InvalidPointer));\n",
        what);
    fmt::format_to(std::back_inserter(out), "            {}\n", fail);
    out += "        }\n\n";
    write_arguments(out, cls, f);
    // The slot takes the ABI form for string views and buffers and `rt` otherwise. It is
    // value-initialised, so a host that writes nothing leaves it zeroed rather than indeterminate.
    if (f.ret) {
        std::string slot = rt;
        if (f.ret->is(SpecialType::StringView)) slot = "StringView";
        if (f.ret->is(SpecialType::Buffer)) slot = "Buffer";
        fmt::format_to(std::back_inserter(out), "        {} out{{}};\n", slot);
        out += "        void* out_ptr = &out;\n";
    } else {
        // A void function hands the host a null output pointer.
        out += "        void* out_ptr = nullptr;\n";
    }
    // `err` starts as `{}` and is read only after the switch; the chosen dispatch path lets the
    // host fill it through its pointer.
    out += "        AbiError err{};\n"
           "        switch (interface_->dispatch_type) {\n"
           "            case DispatchType::Native: {\n";
    // A null entry is as unavailable as one beyond the table.
    fmt::format_to(std::back_inserter(out),
                   "                if ({0}U >= interface_->dispatch.native.function_count || "
                   "interface_->dispatch.native.functions[{0}U] == nullptr) {{\n",
                   f.index);
    // Built once and emitted twice: after the native bounds-and-null check and after the VM null
    // check. Both paths therefore log `FunctionNotAvailable` and return the default.
    const std::string unavailable = fmt::format(
        "                    detail::log_call_failure(host_, \"guest.host_caller\", \"{}\", "
        "static_cast<uint32_t>(AbiErrorCode::FunctionNotAvailable));\n"
        "                    {}\n",
        what, fail);
    out += unavailable;
    out += "                }\n";
    // const_cast first, so that the cast compiles whichever constness the
    // runtime gives the table's entries (a reinterpret_cast may not drop it).
    fmt::format_to(std::back_inserter(out), 
        "                auto fn_ = reinterpret_cast<void(*)(HostContractInstance, const void*, void*, AbiError*)>"
        "(const_cast<void*>(interface_->dispatch.native.functions[{}U]));\n",
        f.index);
    // The native entry receives the instance, the argument and output pointers, and the error
    // slot, then control leaves the switch to reach the error check.
    out += "                fn_(instance_, args_ptr, out_ptr, &err);\n"
           "                break;\n"
           "            }\n"
           "            case DispatchType::VirtualMachine: {\n"
           "                if (interface_->dispatch.vm.call == nullptr) {\n";
    out += unavailable;
    out += "                }\n";
    // The VM path passes the loader data, an empty `GuestContractInstance`, the same function
    // index that selects the native entry, the two pointers, a null and the error slot.
    fmt::format_to(std::back_inserter(out), 
        "                (interface_->dispatch.vm.call)(interface_->dispatch.vm.loader_data, GuestContractInstance{{}}, {}U, "
        "args_ptr, out_ptr, nullptr, &err);\n",
        f.index);
    // The host wrote the record: a dispatch type that is neither is refused
    // before anything is called.
    out += "                break;\n"
           "            }\n"
           "            default: {\n";
    // Any other dispatch value logs `Generic` and returns the default without calling anything.
    fmt::format_to(std::back_inserter(out),
                   "                detail::log_call_failure(host_, \"guest.host_caller\", \"{}\", "
                   "static_cast<uint32_t>(AbiErrorCode::Generic));\n"
                   "                {}\n",
                   what, fail);
    out += "            }\n"
           "        }\n\n";
    // A non-Ok code is logged as the raw value the host wrote. The output slot is then dropped and
    // the default returned.
    out += "        if (err.code != static_cast<uint32_t>(AbiErrorCode::Ok)) {\n";
    fmt::format_to(std::back_inserter(out), "            detail::log_call_failure(host_, \"guest.host_caller\", \"{}\", err.code);\n", what);
    fmt::format_to(std::back_inserter(out), "            {}\n", fail);
    out += "        }\n\n";
    // The check is emitted only when the function returns something and `checks` reports that the
    // result's type needs one. It runs after the error check, so only a result the host reported
    // as Ok is inspected.
    if (cpp_has_result(f) && checks.needed(*f.ret)) {
        // A view over nothing would reach the plug-in as a string_view or span
        // it reads; a bool byte other than 0 or 1 as a bool it cannot hold.
        out += "        // The host wrote the result: a bool that is not 0 or 1, or a view with a\n"
               "        // null pointer and a length, fails the call before the plug-in reads it.\n";
        // The refusal text logs `quillmar_bad.code` and returns the default; `cpp_value_check`
        // places it inside the check it emits for `&out`.
        out += cpp_value_check("        ", "&out",
                               fmt::format("            detail::log_call_failure(host_, \"guest.host_caller\", \"{}\", "
                                           "quillmar_bad.code);\n            {}\n",
                                           what, fail));
        out += "\n";
    }
    if (f.ret) {
        if (f.ret->is(SpecialType::StringView)) {
            out += "        return quillmar::to_string_view(out);\n";
        } else if (f.ret->is(SpecialType::Buffer)) {
            // A buffer with a null pointer becomes an empty span whatever its length, so ptr null
            // with len 4 returns `{}` instead of a span over nothing.
            out += "        return out.ptr ? std::span<const std::uint8_t>(out.ptr, out.len) : std::span<const std::uint8_t>{};\n";
        } else {
            out += "        return out;\n";
        }
    }
    out += "    }\n\n";
}

// Emits one caller class: the `from_host` factory, two validity checks, one method per contract
// function, a private constructor and three fields. `from_host` fetches the instance, then the
// interface, and returns nullopt at the first null.
void write_class(std::string& out, const IrHostContract& hc, const CppValueChecks& checks) {
    const std::string cls = host_contract_class_name(hc.name);
    fmt::format_to(std::back_inserter(out), "/// Guest caller for host contract `{}` (id=0x{:016x})\n", hc.name, hc.id);
    out += "/// Plugins use this class to call host-provided functionality.\n";
    fmt::format_to(std::back_inserter(out), "class {} {{\npublic:\n", cls);
    out += "    /// Factory method - creates caller from HostApi or nullopt if not found.\n";
    // `min_version` defaults to 0 and goes to both lookups, so the instance and the interface are
    // requested under the same version bound.
    fmt::format_to(std::back_inserter(out), "    {}static std::optional<{}> from_host(const HostApi* host, uint32_t min_version = 0) noexcept {{\n", cpp_guest_local, cls);
    out += "        if (host == nullptr) {\n"
           "            return std::nullopt;\n"
           "        }\n";
    // The contract id is printed as sixteen hex digits with a `ULL` suffix, the same form used for
    // the id constants at the end of the header.
    fmt::format_to(std::back_inserter(out), "        HostContractInstance instance = host->get_host_contract(host, 0x{:016x}ULL, min_version);\n", hc.id);
    out += "        if (instance.data == nullptr) {\n"
           "            return std::nullopt;\n"
           "        }\n";
    fmt::format_to(std::back_inserter(out), 
        "        const HostContractInterface* interface = host->resolve_host_contract_interface(host, 0x{:016x}ULL, "
        "min_version);\n",
        hc.id);
    out += "        if (interface == nullptr) {\n"
           "            return std::nullopt;\n"
           "        }\n";
    // With the constructor private, `from_host` is the path that builds a caller from a host,
    // interface and instance.
    fmt::format_to(std::back_inserter(out), "        return {}(host, interface, instance);\n", cls);
    out += "    }\n\n";
    fmt::format_to(std::back_inserter(out),
                   "    /// Check if caller is valid (interface and instance are non-null).\n"
                   "    {0}bool is_valid() const noexcept {{ return interface_ != nullptr && instance_.data != nullptr; }}\n\n"
                   "    /// Explicit bool conversion for validity check.\n"
                   "    {0}explicit operator bool() const noexcept {{ return interface_ != nullptr && instance_.data != nullptr; }}\n\n",
                   cpp_guest_local);
    // All sibling functions are passed so that `cpp_function_name` can name each method with the
    // whole contract in view.
    for (const IrFunction& f : hc.functions) write_method(out, cls, f, hc.functions, checks);
    out += "private:\n";
    fmt::format_to(std::back_inserter(out), 
        "    {}explicit {}(const HostApi* host, const HostContractInterface* interface, HostContractInstance instance) noexcept\n",
        cpp_guest_local, cls);
    out += "        : host_(host), interface_(interface), instance_(instance) {}\n\n";
    out += "    // The host pointer captured in from_host, used for failure logging; no\n"
           "    // DSO-global host storage exists.\n";
    // Only the methods read host_: without functions clang would warn that
    // the private field is unused.
    out += hc.functions.empty() ? "    [[maybe_unused]] const HostApi* host_;\n" : "    const HostApi* host_;\n";
    out += "    const HostContractInterface* interface_;\n"
           "    HostContractInstance instance_;\n"
           "};\n\n";
}

}  // namespace

// Builds the whole header text. It writes the bundle header and includes, then the shared failure
// logger, then one caller class per host contract, then one id constant per contract.
std::string write_cpp_guest_host_callers_header(const Ir& ir) {
    // Every function is scanned before any text is written because the `<span>` include must
    // precede all classes.
    bool any_buffer_return = false;
    for (const IrHostContract& hc : ir.host_contracts) {
        for (const IrFunction& f : hc.functions) any_buffer_return = any_buffer_return || returns_buffer(f);
    }
    std::string out(cpp_bundle_header);
    out += "#include \"types.hpp\"\n"
           "#include \"quillmar/abi.hpp\"\n"
           "#include \"quillmar/guest.hpp\"\n"
           "#include <cstddef>\n"
           "#include <cstdint>\n"
           "#include <cstdio>\n"
           "#include <cstring>\n"
           "#include <optional>\n";
    // A Buffer result comes back as a std::span, which needs its own header.
    if (any_buffer_return) out += "#include <span>\n";
    out += "#include <string_view>\n\n"
           "namespace quillmar_plugin {\n\n";
    write_cpp_log_call_failure(out, cpp_guest_local);
    // One set of value checks is built from the IR types and shared by every class.
    const CppValueChecks checks(ir.types);
    for (const IrHostContract& hc : ir.host_contracts) write_class(out, hc, checks);
    // The constants come in a second pass after all classes; each is named by upper-casing the
    // class name and adding `_ID`.
    for (const IrHostContract& hc : ir.host_contracts) {
        fmt::format_to(std::back_inserter(out), "/// Contract ID constant for `{0}` (FNV-1a of \"host_contract:{0}@{1}\")\n", hc.name,
                           hc.version.major);
        fmt::format_to(std::back_inserter(out), "constexpr uint64_t {}_ID = 0x{:016x}ULL;\n\n", to_upper(host_contract_class_name(hc.name)),
                           hc.id);
    }
    out += "}  // namespace quillmar_plugin\n";
    return out;
}

}  // namespace quill
