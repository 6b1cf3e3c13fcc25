// host/host_callers.hpp: one caller class per plug-in contract, through which
// the host application calls a plug-in that implements it.
#include <fmt/format.h>

#include <iterator>

#include "generators/cpp/cpp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// Statements that raise `code` with `msg` as an AbiError, at `indent`.
std::string raise_abi_error(std::string_view indent, std::string_view code, std::string_view msg) {
    // Fills {0} with the indent, {1} with the AbiErrorCode enumerator, {2} with the message and
    // {3} with its byte length, which is measured here so the generated code needs no strlen.
    // Doubled braces come out as single ones. For example, msg "contract not found" gives a
    // StringView of length 18. The message is pasted into a C string literal as it stands, so it
    // must hold no quote, backslash or newline.
    return fmt::format("{0}static constexpr const char* err_msg = \"{2}\";\n"
                       "{0}quillmar::check_abi_error(AbiError{{static_cast<uint32_t>(AbiErrorCode::{1}), "
                       "StringView{{reinterpret_cast<const uint8_t*>(err_msg), {3}}}}});\n",
                       indent, code, msg, msg.size());
}

// The parts of a method's text that are the same for every function.
CppCallerMethodText method_text() {
    // One CppCallerMethodText is built once and shared by every method of every contract. The
    // fields set here stay fixed, while write_method rewrites name, doc and refusal for each
    // function.
    CppCallerMethodText text;
    // The revision check is emitted ahead of the argument handling, so a caller whose contract was
    // reloaded re-resolves before it reads interface_. If revalidate fails, NotFound is raised.
    // The eight-space indent matches a method body inside the class.
    text.before_args = "        // A hot reload or unload bumps the registry revision; re-resolve the\n"
                       "        // contract before touching an interface that may be gone.\n"
                       "        if (quillmar_load_revision(revision_ptr_) != cached_revision_ && !revalidate()) {\n" +
                       raise_abi_error("            ", "NotFound", "contract not found") + "        }\n";
    text.after_args = "        // SAFETY: interface_ is valid for the lifetime of this wrapper.\n"
                      "        if (!interface_) {\n" +
                      raise_abi_error("            ", "InvalidPointer", "interface is null") + "        }\n";
    // The indent widths differ because each fragment is pasted at its own nesting depth inside the
    // generated method.
    text.unavailable =
        raise_abi_error("                    ", "FunctionNotAvailable", "function not available in interface");
    text.unknown_dispatch = raise_abi_error("                ", "Generic", "unknown dispatch type");
    text.native_note = "                // The native table holds the plug-in's ABI wrappers; the instance\n"
                       "                // token is passed through unchanged.\n";
    // Passes the `err` left by the generated call to check_abi_error, the same check the other
    // fragments raise through.
    text.after_call = "        quillmar::check_abi_error(err);\n";
    return text;
}

// Writes one caller method by changing the shared text and handing it to write_cpp_caller_method.
// siblings is the contract's full function list, which cpp_function_name receives alongside f.
void write_method(std::string& out, std::string_view cls, const IrFunction& f, const std::vector<IrFunction>& siblings,
                  CppCallerMethodText& text, const std::vector<IrTypeDef>& types, const CppValueChecks& checks) {
    text.name = cpp_function_name(CppClass::HostCaller, cls, f, siblings);
    // doc and refusal are cleared before they are refilled because text is reused; otherwise a
    // previous function's comment or refusal would carry into this method.
    text.doc.clear();
    // For a function `get` with index 3, this writes /// Call `get` (function_id=3).
    fmt::format_to(std::back_inserter(text.doc), "    /// Call `{}` (function_id={})\n", f.name, f.index);
    text.refusal.clear();
    // A refusal line is emitted only when the function has a result and checks says its return
    // type needs validation. The && keeps *f.ret from being read when cpp_has_result is false.
    if (cpp_has_result(f) && checks.needed(*f.ret)) {
        text.refusal = fmt::format(
            "            quillmar::check_abi_error(quillmar_generated::quillmar_refusal(\"{}\", quillmar_bad));\n",
            cpp_result_lead(f));
    }
    write_cpp_caller_method(out, cls, "interface_", f, text, types, checks);
}

void write_class(std::string& out, const IrContract& c, CppCallerMethodText& text, const std::vector<IrTypeDef>& types,
                 const CppValueChecks& checks) {
    const std::string cls = contract_type_name(c.name);
    const bool arena = contract_needs_arena(c);
    // The id prints as 16 zero-padded hex digits, so id 0x1f appears as 0x000000000000001f.
    fmt::format_to(std::back_inserter(out), "/// Host caller for contract `{}` (id=0x{:016x})\n", c.name, c.id);
    out += "///\n"
           "/// RAII wrapper that manages instance lifecycle:\n"
           "/// - `create()`: resolves handle and calls `create_instance`\n"
           "/// - destructor: calls `destroy_instance` to clean up\n"
           "/// - dispatch: passes `instance_` to all method calls\n";
    if (arena) write_cpp_caller_arena_doc(out);
    fmt::format_to(std::back_inserter(out), "class {} {{\npublic:\n", cls);

    // create
    out += "    /// Factory method - creates instance or nullopt if not found.\n"
           "    ///\n"
           "    /// # Arguments\n"
           "    /// * `handle` - Contract handle from the registry\n"
           "    /// * `host` - Host table used to resolve the handle and create the instance\n"
           "    ///\n"
           "    /// # Returns\n"
           "    /// * A caller owning one plug-in instance, or std::nullopt when the host is\n"
           "    ///   null or the handle does not resolve to an interface.\n"
           "    ///   A null instance data is valid (stateless contracts).\n";
    fmt::format_to(std::back_inserter(out), "    static std::optional<{}> create(GuestContractHandle handle, const HostApi* host) noexcept {{\n", cls);
    out += "        if (host == nullptr) {\n"
           "            return std::nullopt;\n"
           "        }\n"
           "        // Remember the registry revision so that a later reload is noticed;\n"
           "        // read first, so that one during the creation is noticed too.\n"
           "        const uint64_t* revision_ptr = host->revision_counter(host);\n"
           "        const uint64_t cached_revision = quillmar_load_revision(revision_ptr);\n"
           "        // Resolve the handle to the contract's current interface.\n"
           "        const GuestContractInterface* iface = host->resolve_guest_contract(host, handle);\n"
           "        if (iface == nullptr) {\n"
           "            return std::nullopt;\n"
           "        }\n"
           "        // Create one plug-in instance; a null instance.data is not an error.\n"
           "        GuestContractInstance instance{};\n"
           "        host->create_guest_instance(host, iface, nullptr, &instance);\n";
    // Passes the resolved interface, the new instance, the host, the handle, the revision pointer
    // and the value read before resolving to the class's constructor, in that order.
    fmt::format_to(std::back_inserter(out), "        return {}(iface, instance, host, handle, revision_ptr, cached_revision);\n", cls);
    out += "    }\n\n";

    // destructor
    out += "    /// Destructor - calls `destroy_instance` to clean up.\n";
    // The destructor and other lifecycle members come from write_cpp_caller_lifecycle, which is
    // told through arena whether the class owns a call arena.
    write_cpp_caller_lifecycle(out, cls, "interface_", arena);

    // reset
    out += "    /// Replace the plug-in instance with a fresh one.\n"
           "    void reset() noexcept {\n"
           "        if (quillmar_load_revision(revision_ptr_) != cached_revision_) {\n"
           "            // The old instance went with the old interface; revalidate makes a new one.\n"
           "            revalidate();\n"
           "            return;\n"
           "        }\n"
           "        if (instance_.data != nullptr) {\n"
           "            host_->destroy_guest_instance(host_, interface_, instance_);\n"
           "        }\n"
           "        instance_ = GuestContractInstance{};\n"
           "        host_->create_guest_instance(host_, interface_, nullptr, &instance_);\n"
           "    }\n\n";

    for (const IrFunction& f : c.functions) write_method(out, cls, f, c.functions, text, types, checks);

    out += "private:\n"
           "    /// Re-resolve the contract after the registry revision changed.\n"
           "    ///\n"
           "    /// A hot reload swapped a new interface into the same slot, so the\n"
           "    /// retained handle resolves to it; an unload vacated the slot, so it\n"
           "    /// resolves to null. The old instance belonged to the old interface and\n"
           "    /// is abandoned, never destroyed.\n"
           "    ///\n"
           "    /// Returns false when the host is null or the contract is gone; true\n"
           "    /// after switching to the new interface and a fresh instance.\n";
    write_cpp_caller_revalidate(out, "interface_");

    // Only these three fields are declared here; write_cpp_caller_state_tail adds the rest of the
    // state. The class's closing brace is not written in write_class but by
    // write_cpp_host_callers_header after it returns.
    out += "    /// The resolved contract interface; copied (not cleared) by a move.\n"
           "    const GuestContractInterface* interface_;\n"
           "    /// The plug-in instance token; a null data is valid (stateless contracts).\n"
           "    GuestContractInstance instance_;\n"
           "    /// Host table used for create, destroy and re-resolve.\n"
           "    const HostApi* host_;\n";
    write_cpp_caller_state_tail(out, cls, "interface_", arena);
}

}  // namespace

std::expected<std::string, CodegenError> write_cpp_host_callers_header(const Ir& ir) {
    std::string out;
    // The text is built in one buffer of about its final size, so that a
    // large interface is not copied over and over as the text grows.
    std::size_t functions = 0;
    for (const IrContract& c : ir.plugin_contracts) functions += c.functions.size();
    // Reserves 16 KiB of fixed text, 8 KiB per contract and 4 KiB per function. Two contracts with
    // five functions in all reserve 16384 + 16384 + 20480 = 53248 bytes. The figure only sizes the
    // buffer and does not limit it.
    out.reserve(16384 + ir.plugin_contracts.size() * 8192 + functions * 4096);
    out += cpp_api_header;
    out += "#include \"types.hpp\"\n"
           "#include \"quillmar/error.hpp\"\n"
           "#include \"quillmar/abi.hpp\"\n"
           "#include \"quillmar/runtime.hpp\"\n"
           "#include <array>\n"
           "#include <atomic>\n"
           "#include <cstddef>\n"
           "#include <cstdint>\n"
           "#include <memory>\n"
           "#include <optional>\n\n"
           "namespace quillmar_generated {\n\n";
    // MY_BUNDLE_ID is emitted only when the IR carries a bundle, as a decimal literal with a ULL
    // suffix.
    if (ir.bundle) fmt::format_to(std::back_inserter(out), "static constexpr uint64_t MY_BUNDLE_ID = {}ULL;\n\n", ir.bundle->id);
    // The revision reader goes ahead of every class, since the generated create, reset and caller
    // methods all call quillmar_load_revision.
    write_cpp_load_revision(out);
    bool any_arena = false;
    // The arena helpers are pasted once for the whole header when at least one contract needs an
    // arena, not once per class.
    for (const IrContract& c : ir.plugin_contracts) any_arena = any_arena || contract_needs_arena(c);
    if (any_arena) write_cpp_call_arena(out);
    CppCallerMethodText text = method_text();
    // The value checks are built once over ir.types and shared by all classes.
    const CppValueChecks checks(ir.types);
    for (const IrContract& c : ir.plugin_contracts) {
        write_class(out, c, text, ir.types, checks);
        // Closes the class that write_class opened and left open after its state tail.
        out += "};\n\n";
    }
    out += "}  // namespace quillmar_generated\n";
    return out;
}

}  // namespace quill
