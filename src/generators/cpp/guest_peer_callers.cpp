// guest/peer_callers.hpp: one caller class per plug-in contract that the
// bundle depends on, dispatching straight through the peer's cached interface
// without a round trip through the host. Callers never throw.
#include <fmt/format.h>

#include "generators/cpp/cpp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

bool has_result(const IrFunction& f) { return f.ret.has_value() && !f.ret->is(SpecialType::Void); }

void write_method(std::string& out, std::string_view cls, const IrFunction& f) {
    const bool variable = returns_variable_size(f);
    const std::string ret = cpp_abi_return_type(f);
    const std::string fail = cpp_default_return_statement(has_result(f) ? ret : std::string("void"));
    out += fmt::format("    /// Call peer function `{}` (function_id={}) via direct interface dispatch.\n", f.name, f.index);
    if (variable) {
        out += "    /// Returns a value borrowing this caller's arena; it stays valid until\n"
               "    /// the next arena-backed call on this caller.\n";
    }
    out += fmt::format("    {} {}({}) {{\n", ret, f.name, cpp_join_params(f.params, cpp_typed_param_step));
    out += "        if (iface_ == nullptr) {\n";
    out += fmt::format("            {}\n", fail);
    out += "        }\n";
    out += "        if (quillmar_load_revision(revision_ptr_) != cached_revision_ && !revalidate()) {\n";
    out += fmt::format(
        "            detail::log_call_failure(host_, \"guest.peer_caller\", \"{}.{}\", "
        "static_cast<uint32_t>(AbiErrorCode::NotFound));\n",
        cls, f.name);
    out += fmt::format("            {}\n", fail);
    out += "        }\n";
    if (variable) {
        out += "        // Variable-size results of a VM call are allocated from this caller's\n"
               "        // arena; earlier results are released here.\n"
               "        quillmar_arena_reset(&arena_);\n";
    }
    out += write_cpp_args_ptr(cls, f);
    if (has_result(f)) {
        out += fmt::format("        {} out{{}};\n", ret);
        out += "        void* out_ptr = &out;\n";
    } else {
        out += "        void* out_ptr = nullptr;\n";
    }
    out += "        AbiError err{};\n"
           "        switch (iface_->dispatch_type) {\n"
           "            case DispatchType::Native: {\n";
    out += fmt::format("                if ({}U >= iface_->dispatch.native.function_count) {{\n", f.index);
    out += fmt::format(
        "                    detail::log_call_failure(host_, \"guest.peer_caller\", \"{}.{}\", "
        "static_cast<uint32_t>(AbiErrorCode::FunctionNotAvailable));\n",
        cls, f.name);
    out += fmt::format("                    {}\n", fail);
    out += "                }\n";
    out += fmt::format(
        "                auto fn_ = reinterpret_cast<void(*)(GuestContractInstance, const void*, void*, AbiError*)>"
        "(iface_->dispatch.native.functions[{}U]);\n",
        f.index);
    out += "                // The peer's native table holds its ABI wrappers; the call goes\n"
           "                // straight to the peer without a host round trip.\n"
           "                fn_(instance_, args_ptr, out_ptr, &err);\n"
           "                break;\n"
           "            }\n"
           "            case DispatchType::VirtualMachine: {\n";
    out += fmt::format(
        "                (iface_->dispatch.vm.call)(iface_->dispatch.vm.loader_data, instance_, {}U, args_ptr, out_ptr, {}, "
        "&err);\n",
        f.index, variable ? "&arena_" : "nullptr");
    out += "                break;\n"
           "            }\n"
           "        }\n";
    out += "        if (err.code != static_cast<uint32_t>(AbiErrorCode::Ok)) {\n";
    out += fmt::format("            detail::log_call_failure(host_, \"guest.peer_caller\", \"{}.{}\", err.code);\n", cls,
                       f.name);
    out += fmt::format("            {}\n", fail);
    out += "        }\n";
    if (has_result(f)) out += "        return out;\n";
    out += "    }\n\n";
}

void write_class(std::string& out, const Ir& ir, const IrContract& c) {
    const std::string cls = contract_type_name(c.name) + "Peer";
    const bool arena = contract_needs_arena(c);
    const std::uint32_t min_major = dependency_min_major(ir, c.id);
    out += fmt::format("/// Peer caller for guest contract `{}` (id=0x{:016x})\n", c.name, c.id);
    out += "///\n"
           "/// Dispatches directly through the cached peer interface: no host-mediated\n"
           "/// round trip and no per-call registry resolve.\n"
           "/// The bundle's declared dependency keeps the peer alive; a hot reload of\n"
           "/// the peer is caught by the cached registry revision counter.\n"
           "/// `resolve(host)` returns std::nullopt when the contract is not registered\n"
           "/// or the host is null.\n";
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

    out += "    /// Resolve the peer contract and create one instance of it.\n"
           "    ///\n"
           "    /// `host` is the per-instance HostApi pointer handed to the author factory.\n"
           "    ///\n"
           "    /// Returns std::nullopt when the host is null or the contract is not\n"
           "    /// registered (its handle resolves to no interface). A null instance data\n"
           "    /// is valid (stateless contracts).\n";
    out += fmt::format("    static std::optional<{}> resolve(const HostApi* host) noexcept {{\n", cls);
    out += "        if (host == nullptr) {\n"
           "            return std::nullopt;\n"
           "        }\n";
    out += fmt::format("        GuestContractHandle handle = host->find_guest_contract(host, 0x{:016x}ULL, {}U);\n", c.id,
                       min_major);
    out += "        const GuestContractInterface* iface = host->resolve_guest_contract(host, handle);\n"
           "        if (iface == nullptr) {\n"
           "            return std::nullopt;\n"
           "        }\n"
           "        GuestContractInstance instance{};\n"
           "        host->create_guest_instance(host, iface, nullptr, &instance);\n"
           "        const uint64_t* revision_ptr = host->revision_counter(host);\n"
           "        const uint64_t cached_revision = quillmar_load_revision(revision_ptr);\n";
    out += fmt::format("        return {}(iface, instance, host, handle, revision_ptr, cached_revision);\n", cls);
    out += "    }\n\n";

    out += "    /// Destructor - destroys the peer instance unless a reload reclaimed it.\n";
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
           "            host_->destroy_guest_instance(host_, iface_, instance_);\n"
           "            instance_.data = nullptr;\n"
           "        }\n"
           "    }\n\n";

    out += "    // Move-only (instance handles are unique)\n";
    out += fmt::format("    {}({}&& other) noexcept\n", cls, cls);
    out += "        : iface_(other.iface_), instance_(other.instance_), host_(other.host_), handle_(other.handle_), "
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
    out += fmt::format("    {}& operator=({}&& other) noexcept {{\n", cls, cls);
    out += "        if (this != &other) {\n";
    if (arena) {
        out += "            if (arena_buf_) {\n"
               "                quillmar_arena_free_all(&arena_);\n"
               "            }\n";
    }
    out += "            if (instance_.data != nullptr && quillmar_load_revision(revision_ptr_) == cached_revision_) {\n"
           "                host_->destroy_guest_instance(host_, iface_, instance_);\n"
           "            }\n"
           "            iface_ = other.iface_;\n"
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
           "    explicit operator bool() const noexcept { return iface_ != nullptr; }\n\n"
           "    /// Check if the caller is valid (the interface pointer is non-null).\n"
           "    bool is_valid() const noexcept { return iface_ != nullptr; }\n\n";

    for (const IrFunction& f : c.functions) write_method(out, cls, f);

    out += "private:\n"
           "    /// Re-resolve the peer contract after the registry revision changed.\n"
           "    ///\n"
           "    /// A hot reload swapped a new interface into the same slot, so the\n"
           "    /// retained handle resolves to it; an unload vacated the slot, so it\n"
           "    /// resolves to null. The old instance belonged to the old interface and\n"
           "    /// is abandoned, never destroyed.\n"
           "    ///\n"
           "    /// Returns false when the host is null or the peer is gone; true after\n"
           "    /// switching to the new interface and a fresh instance. The host is used\n"
           "    /// here and for instance lifetime and logging, never for dispatch.\n"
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
           "        iface_ = iface;\n"
           "        instance_ = inst;\n"
           "        cached_revision_ = quillmar_load_revision(revision_ptr_);\n"
           "        return true;\n"
           "    }\n\n";

    out += "    /// The resolved peer interface; copied (not cleared) by a move.\n"
           "    const GuestContractInterface* iface_;\n"
           "    /// The peer instance token; a null data is valid (stateless contracts).\n"
           "    GuestContractInstance instance_;\n"
           "    /// Host table used for instance lifetime, re-resolve and failure logging.\n"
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
        "        : iface_(iface), instance_(inst), host_(host), handle_(handle), revision_ptr_(revision_ptr), "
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

std::string write_cpp_peer_callers_header(const Ir& ir, const std::vector<const IrContract*>& peers) {
    std::string out(cpp_bundle_header);
    out += "#include \"types.hpp\"\n"
           "#include \"quillmar/guest.hpp\"\n"
           "#include \"quillmar/abi.hpp\"\n"
           "#include <array>\n"
           "#include <atomic>\n"
           "#include <cstddef>\n"
           "#include <cstdint>\n"
           "#include <cstdio>\n"
           "#include <cstring>\n"
           "#include <memory>\n"
           "#include <optional>\n\n"
           "namespace quillmar_plugin {\n\n";
    write_cpp_log_call_failure(out);
    write_cpp_load_revision(out);
    bool any_arena = false;
    for (const IrContract* c : peers) any_arena = any_arena || contract_needs_arena(*c);
    if (any_arena) write_cpp_call_arena(out);
    for (const IrContract* c : peers) {
        write_class(out, ir, *c);
        out += "};\n\n";
    }
    out += "}  // namespace quillmar_plugin\n";
    return out;
}

}  // namespace quill
