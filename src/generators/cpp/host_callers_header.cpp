// host/host_callers.hpp: one caller class per plug-in contract, through which
// the host application calls a plug-in that implements it.
#include <fmt/format.h>

#include "generators/cpp/cpp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

bool has_result(const IrFunction& f) { return f.ret.has_value() && !f.ret->is(SpecialType::Void); }

void write_method(std::string& out, std::string_view cls, const IrFunction& f) {
    const bool variable = returns_variable_size(f);
    const std::string ret = cpp_abi_return_type(f);
    out += fmt::format("    /// Call `{}` (function_id={})\n", f.name, f.index);
    if (variable) {
        out += "    /// Returns a value borrowing this caller's arena; it stays valid until\n"
               "    /// the next arena-backed call on this caller.\n";
    }
    out += fmt::format("    {} {}({}) {{\n", ret, f.name, cpp_join_params(f.params, cpp_typed_param_step));
    out += "        // A hot reload or unload bumps the registry revision; re-resolve the\n"
           "        // contract before touching an interface that may be gone.\n";
    out += "        if (quillmar_load_revision(revision_ptr_) != cached_revision_ && !revalidate()) {\n"
           "            static constexpr const char* err_msg = \"contract not found\";\n"
           "            quillmar::check_abi_error(AbiError{static_cast<uint32_t>(AbiErrorCode::NotFound), "
           "StringView{reinterpret_cast<const uint8_t*>(err_msg), 18}});\n"
           "        }\n";
    if (variable) {
        out += "        // Variable-size results of a VM call are allocated from this caller's\n"
               "        // arena; earlier results are released here.\n"
               "        quillmar_arena_reset(&arena_);\n";
    }
    out += write_cpp_args_ptr(cls, f);
    out += "        // SAFETY: interface_ is valid for the lifetime of this wrapper.\n"
           "        if (!interface_) {\n";
    out += fmt::format("            static constexpr const char* err_msg = \"{}\";\n", "interface is null");
    out += fmt::format(
        "            quillmar::check_abi_error(AbiError{{static_cast<uint32_t>(AbiErrorCode::InvalidPointer), "
        "StringView{{reinterpret_cast<const uint8_t*>(err_msg), {}}}}});\n",
        17);
    out += "        }\n";
    if (has_result(f)) {
        out += fmt::format("        {} out{{}};\n", ret);
        out += "        void* out_ptr = &out;\n";
    } else {
        out += "        void* out_ptr = nullptr;\n";
    }
    out += "        AbiError err{};\n"
           "        switch (interface_->dispatch_type) {\n"
           "            case DispatchType::Native: {\n";
    out += fmt::format("                if ({}U >= interface_->dispatch.native.function_count) {{\n", f.index);
    out += fmt::format("                    static constexpr const char* err_msg = \"{}\";\n",
                       "function not available in interface");
    out += fmt::format(
        "                    quillmar::check_abi_error(AbiError{{static_cast<uint32_t>(AbiErrorCode::FunctionNotAvailable), "
        "StringView{{reinterpret_cast<const uint8_t*>(err_msg), {}}}}});\n",
        35);
    out += "                }\n";
    out += fmt::format(
        "                auto fn_ = reinterpret_cast<void(*)(GuestContractInstance, const void*, void*, AbiError*)>"
        "(interface_->dispatch.native.functions[{}U]);\n",
        f.index);
    out += "                // The native table holds the plug-in's ABI wrappers; the instance\n"
           "                // token is passed through unchanged.\n"
           "                fn_(instance_, args_ptr, out_ptr, &err);\n"
           "                break;\n"
           "            }\n"
           "            case DispatchType::VirtualMachine: {\n";
    out += fmt::format(
        "                (interface_->dispatch.vm.call)(interface_->dispatch.vm.loader_data, instance_, {}U, args_ptr, "
        "out_ptr, {}, &err);\n",
        f.index, variable ? "&arena_" : "nullptr");
    out += "                break;\n"
           "            }\n"
           "        }\n"
           "        quillmar::check_abi_error(err);\n";
    if (has_result(f)) out += "        return out;\n";
    out += "    }\n\n";
}

void write_class(std::string& out, const IrContract& c) {
    const std::string cls = contract_type_name(c.name);
    const bool arena = contract_needs_arena(c);
    out += fmt::format("/// Host caller for contract `{}` (id=0x{:016x})\n", c.name, c.id);
    out += "///\n"
           "/// RAII wrapper that manages instance lifecycle:\n"
           "/// - `create()`: resolves handle and calls `create_instance`\n"
           "/// - destructor: calls `destroy_instance` to clean up\n"
           "/// - dispatch: passes `instance_` to all method calls\n";
    if (arena) {
        out += "///\n"
               "/// # Call-arena lifetime\n"
               "///\n"
               "/// Methods returning variable-size values are non-const: each resets this\n"
               "/// caller's arena at the start of the call and returns a view into it.\n"
               "/// Such a view stays valid only until the next arena-backed call on the\n"
               "/// same caller.\n";
    }
    out += fmt::format("class {} {{\npublic:\n", cls);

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
    out += fmt::format("    static std::optional<{}> create(GuestContractHandle handle, const HostApi* host) noexcept {{\n", cls);
    out += "        if (host == nullptr) {\n"
           "            return std::nullopt;\n"
           "        }\n"
           "        // Resolve the handle to the contract's current interface.\n"
           "        const GuestContractInterface* iface = host->resolve_guest_contract(host, handle);\n"
           "        if (iface == nullptr) {\n"
           "            return std::nullopt;\n"
           "        }\n"
           "        // Create one plug-in instance; a null instance.data is not an error.\n"
           "        GuestContractInstance instance{};\n"
           "        host->create_guest_instance(host, iface, nullptr, &instance);\n"
           "        // Remember the registry revision so that a later reload is noticed.\n"
           "        const uint64_t* revision_ptr = host->revision_counter(host);\n"
           "        const uint64_t cached_revision = quillmar_load_revision(revision_ptr);\n";
    out += fmt::format("        return {}(iface, instance, host, handle, revision_ptr, cached_revision);\n", cls);
    out += "    }\n\n";

    // destructor
    out += "    /// Destructor - calls `destroy_instance` to clean up.\n";
    out += fmt::format("    ~{}() noexcept {{\n", cls);
    if (arena) {
        out += "        if (arena_buf_) {\n"
               "            quillmar_arena_free_all(&arena_);\n"
               "        }\n";
    }
    out += "        // A reload or unload has already reclaimed the instance; calling the\n"
           "        // dead interface is not allowed.\n"
           "        if (quillmar_load_revision(revision_ptr_) != cached_revision_) {\n"
           "            return;\n"
           "        }\n"
           "        if (instance_.data != nullptr) {\n"
           "            host_->destroy_guest_instance(host_, interface_, instance_);\n"
           "            instance_.data = nullptr;\n"
           "        }\n"
           "    }\n\n";

    // move constructor
    out += "    // Move-only (instance handles are unique)\n";
    out += fmt::format("    {}({}&& other) noexcept\n", cls, cls);
    out += "        : interface_(other.interface_), instance_(other.instance_), host_(other.host_), handle_(other.handle_), "
           "revision_ptr_(other.revision_ptr_), cached_revision_(other.cached_revision_)";
    if (arena) {
        out += ",\n"
               "          arena_buf_(std::move(other.arena_buf_)),\n"
               "          arena_(other.arena_) {\n";
    } else {
        out += " {\n";
    }
    out += "        other.instance_.data = nullptr;  // Prevent double-destroy\n"
           "    }\n\n";

    // move assignment
    out += fmt::format("    {}& operator=({}&& other) noexcept {{\n", cls, cls);
    out += "        if (this != &other) {\n";
    if (arena) {
        out += "            if (arena_buf_) {\n"
               "                quillmar_arena_free_all(&arena_);\n"
               "            }\n";
    }
    out += "            if (instance_.data != nullptr && quillmar_load_revision(revision_ptr_) == cached_revision_) {\n"
           "                host_->destroy_guest_instance(host_, interface_, instance_);\n"
           "            }\n"
           "            interface_ = other.interface_;\n"
           "            instance_ = other.instance_;\n"
           "            host_ = other.host_;\n"
           "            handle_ = other.handle_;\n"
           "            revision_ptr_ = other.revision_ptr_;\n"
           "            cached_revision_ = other.cached_revision_;\n"
           "            other.instance_.data = nullptr;\n";
    if (arena) out += "            arena_buf_ = std::move(other.arena_buf_); arena_ = other.arena_;\n";
    out += "        }\n"
           "        return *this;\n"
           "    }\n\n";
    out += fmt::format("    {}(const {}&) = delete;\n", cls, cls);
    out += fmt::format("    {}& operator=(const {}&) = delete;\n\n", cls, cls);

    out += "    /// Check if the caller is valid. Validity keys off the interface pointer,\n"
           "    /// since stateless contracts use a null instance.\n"
           "    explicit operator bool() const noexcept { return interface_ != nullptr; }\n\n"
           "    /// Check if the caller is valid (the interface pointer is non-null).\n"
           "    bool is_valid() const noexcept { return interface_ != nullptr; }\n\n";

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

    for (const IrFunction& f : c.functions) write_method(out, cls, f);

    out += "private:\n"
           "    /// Re-resolve the contract after the registry revision changed.\n"
           "    ///\n"
           "    /// A hot reload swapped a new interface into the same slot, so the\n"
           "    /// retained handle resolves to it; an unload vacated the slot, so it\n"
           "    /// resolves to null. The old instance belonged to the old interface and\n"
           "    /// is abandoned, never destroyed.\n"
           "    ///\n"
           "    /// Returns false when the host is null or the contract is gone; true\n"
           "    /// after switching to the new interface and a fresh instance.\n"
           "    bool revalidate() noexcept {\n"
           "        if (host_ == nullptr) {\n"
           "            return false;\n"
           "        }\n"
           "        const GuestContractInterface* iface = host_->resolve_guest_contract(host_, handle_);\n"
           "        if (iface == nullptr) {\n"
           "            return false;\n"
           "        }\n"
           "        GuestContractInstance inst{};\n"
           "        host_->create_guest_instance(host_, iface, nullptr, &inst);\n"
           "        interface_ = iface;\n"
           "        instance_ = inst;\n"
           "        cached_revision_ = quillmar_load_revision(revision_ptr_);\n"
           "        return true;\n"
           "    }\n\n";

    out += "    /// The resolved contract interface; copied (not cleared) by a move.\n"
           "    const GuestContractInterface* interface_;\n"
           "    /// The plug-in instance token; a null data is valid (stateless contracts).\n"
           "    GuestContractInstance instance_;\n"
           "    /// Host table used for create, destroy and re-resolve.\n"
           "    const HostApi* host_;\n"
           "    /// Contract handle, kept to re-resolve after a reload.\n"
           "    GuestContractHandle handle_;\n"
           "    /// The runtime's registry revision counter; null without a runtime.\n"
           "    const uint64_t* revision_ptr_;\n"
           "    /// The counter value read when the interface was resolved.\n"
           "    uint64_t cached_revision_;\n";
    if (arena) {
        out += "    /// The arena's primary region, on the heap so that the arena's pointers\n"
               "    /// survive moves of the caller; null only in a moved-from caller.\n"
               "    std::unique_ptr<std::array<uint8_t, CALL_ARENA_BUF_LEN>> arena_buf_;\n"
               "    /// The call arena over arena_buf_.\n"
               "    CallArena arena_;\n";
    }
    out += "\n";

    const std::string head = fmt::format(
        "    explicit {}(const GuestContractInterface* iface, GuestContractInstance inst, const HostApi* host, "
        "GuestContractHandle handle, const uint64_t* revision_ptr, uint64_t cached_revision)",
        cls);
    const std::string_view inits =
        "        : interface_(iface), instance_(inst), host_(host), handle_(handle), revision_ptr_(revision_ptr), "
        "cached_revision_(cached_revision)";
    if (arena) {
        out += head + "\n";
        out += inits;
        out += ",\n"
               "          arena_buf_(std::make_unique<std::array<uint8_t, CALL_ARENA_BUF_LEN>>()),\n"
               "          arena_(quillmar_arena_new(arena_buf_->data(), CALL_ARENA_BUF_LEN, host)) {}\n";
    } else {
        out += head + " noexcept\n";
        out += inits;
        out += " {}\n";
    }
}

}  // namespace

std::expected<std::string, CodegenError> write_cpp_host_callers_header(const Ir& ir) {
    std::string out(cpp_api_header);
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
    if (ir.bundle) out += fmt::format("static constexpr uint64_t MY_BUNDLE_ID = {}ULL;\n\n", ir.bundle->id);
    write_cpp_load_revision(out);
    bool any_arena = false;
    for (const IrContract& c : ir.plugin_contracts) any_arena = any_arena || contract_needs_arena(c);
    if (any_arena) write_cpp_call_arena(out);
    for (const IrContract& c : ir.plugin_contracts) {
        write_class(out, c);
        out += "};\n\n";
    }
    out += "}  // namespace quillmar_generated\n";
    return out;
}

}  // namespace quill
