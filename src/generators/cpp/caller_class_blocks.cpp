// The blocks that every contract caller class is made of, whichever side
// calls: the host calling a plug-in, or a plug-in calling a peer. Both hold
// one resolved interface, one instance and the registry revision it was
// resolved under, so their lifetime, dispatch and re-resolve code is one.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <iterator>

#include "generators/cpp/cpp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

// A function has a result only when it declares a return type that is not SpecialType::Void. An
// absent return type and an explicit void both produce a method that returns nothing and passes a
// null out pointer.
bool cpp_has_result(const IrFunction& f) { return f.ret.has_value() && !f.ret->is(SpecialType::Void); }

// Appends doc-comment lines for the caller class's documentation. It only adds text; no emitted
// code depends on it.
void write_cpp_caller_arena_doc(std::string& out) {
    out += "///\n"
           "/// # Call-arena lifetime\n"
           "///\n"
           "/// Methods returning variable-size values are non-const: each resets this\n"
           "/// caller's arena at the start of the call. A result that comes through a\n"
           "/// virtual machine is a view into that arena, valid only until the next\n"
           "/// arena-backed call on the same caller; a native result points at what\n"
           "/// the plug-in keeps.\n";
}

// Emits the destructor, the move constructor and move assignment, the deleted copies, and the
// validity tests of a caller class. `cls` is the class name and `iface` names its
// interface-pointer member. `local` is written before each declaration except the deleted copies.
// The emitted code uses members that write_cpp_caller_state_tail declares, so the names in both
// must agree.
void write_cpp_caller_lifecycle(std::string& out, std::string_view cls, std::string_view iface, bool arena,
                                std::string_view local) {
    fmt::format_to(std::back_inserter(out), "    {}~{}() noexcept {{\n", local, cls);
    // The arena is released before the revision check, so its memory goes back even when the
    // instance is already gone. arena_buf_ is null only in a moved-from caller. Its arena_ is a
    // copy of the one the new owner now uses, so it is skipped.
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
           "        if (instance_.data != nullptr) {\n";
    // The destroy call goes through the host with the caller's own interface pointer, only when
    // the revision is current and an instance exists.
    fmt::format_to(std::back_inserter(out), "            host_->destroy_guest_instance(host_, {}, instance_);\n", iface);
    out += "            instance_.data = nullptr;\n"
           "        }\n"
           "    }\n\n";

    out += "    // Move-only (instance handles are unique)\n";
    fmt::format_to(std::back_inserter(out), "    {}{}({}&& other) noexcept\n", local, cls, cls);
    // Every handle field is copied as is. Only other's instance data is nulled afterwards, so just
    // the destination's destructor destroys the instance.
    fmt::format_to(std::back_inserter(out), 
        "        : {0}(other.{0}), instance_(other.instance_), host_(other.host_), handle_(other.handle_), "
        "revision_ptr_(other.revision_ptr_), cached_revision_(other.cached_revision_)",
        iface);
    // The buffer changes owner without moving its heap storage, so the copied arena_ still points
    // at valid memory.
    if (arena) {
        out += ",\n"
               "          arena_buf_(std::move(other.arena_buf_)),\n"
               "          arena_(other.arena_) {\n";
    } else {
        out += " {\n";
    }
    out += "        other.instance_.data = nullptr;  // Prevent double-destroy\n"
           "    }\n\n";

    // Move assignment first releases what this caller holds: its arena, and its instance under the
    // destructor's revision rule. Only then does it take other's fields.
    fmt::format_to(std::back_inserter(out), "    {}{}& operator=({}&& other) noexcept {{\n", local, cls, cls);
    out += "        if (this != &other) {\n";
    if (arena) {
        out += "            if (arena_buf_) {\n"
               "                quillmar_arena_free_all(&arena_);\n"
               "            }\n";
    }
    // An instance from an older revision is dropped without a destroy call, for the same reason as
    // in the destructor.
    out += "            if (instance_.data != nullptr && quillmar_load_revision(revision_ptr_) == cached_revision_) {\n";
    fmt::format_to(std::back_inserter(out), "                host_->destroy_guest_instance(host_, {}, instance_);\n", iface);
    out += "            }\n";
    // After the fields are copied, other loses its instance data, just as in the move constructor.
    fmt::format_to(std::back_inserter(out), "            {0} = other.{0};\n", iface);
    out += "            instance_ = other.instance_;\n"
           "            host_ = other.host_;\n"
           "            handle_ = other.handle_;\n"
           "            revision_ptr_ = other.revision_ptr_;\n"
           "            cached_revision_ = other.cached_revision_;\n"
           "            other.instance_.data = nullptr;\n";
    if (arena) out += "            arena_buf_ = std::move(other.arena_buf_); arena_ = other.arena_;\n";
    out += "        }\n"
           "        return *this;\n"
           "    }\n\n";
    // Copying is deleted because two copies would destroy the same instance twice.
    fmt::format_to(std::back_inserter(out), "    {}(const {}&) = delete;\n", cls, cls);
    fmt::format_to(std::back_inserter(out), "    {}& operator=(const {}&) = delete;\n\n", cls, cls);

    out += "    /// Check if the caller is valid. Validity keys off the interface pointer,\n"
           "    /// since stateless contracts use a null instance.\n";
    // operator bool and is_valid emit the same test, so either form can be used in generated or
    // user code.
    fmt::format_to(std::back_inserter(out), "    {}explicit operator bool() const noexcept {{ return {} != nullptr; }}\n\n", local, iface);
    out += "    /// Check if the caller is valid (the interface pointer is non-null).\n";
    fmt::format_to(std::back_inserter(out), "    {}bool is_valid() const noexcept {{ return {} != nullptr; }}\n\n", local, iface);
}

namespace {

// Plain appends in place of formatting: this runs once per function of every
// contract, the bulk of a large host header.
template <typename... Parts>
void append(std::string& out, const Parts&... parts) {
    (out.append(parts), ...);
}

// Writes value in base 10 into the caller's buffer and returns a view into that buffer. The view
// is valid only while the buffer lives. A uint32_t needs at most 10 digits, so 16 chars always
// suffice; 42 gives "42".
std::string_view decimal(std::uint32_t value, std::array<char, 16>& buffer) {
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

}  // namespace

// Emits one forwarding method in a fixed order. The order is: docs, signature, before_args, the
// arena reset for variable-size results, the argument pointer, after_args, the out slot, a switch
// on native, virtual machine or unknown dispatch, after_call, the result check, then the return.
// `text` supplies the side-specific pieces, so host and plug-in callers share this code.
void write_cpp_caller_method(std::string& out, std::string_view cls, std::string_view iface, const IrFunction& f,
                             const CppCallerMethodText& text, const std::vector<IrTypeDef>& types,
                             const CppValueChecks& checks) {
    const bool variable = returns_variable_size(f);
    const std::string ret = cpp_abi_return_type(f);
    std::array<char, 16> buffer{};
    // The index is converted once and reused with a U suffix, so it compares as unsigned. f.index
    // 3 emits "3U >= iface->dispatch.native.function_count".
    const std::string_view index = decimal(f.index, buffer);
    out += text.doc;
    // Only a view in the result points into the arena; a record of numbers or
    // an enum is copied out whole.
    if (returns_view(f, types)) {
        out += "    /// Through a virtual machine the result borrows this caller's arena and\n"
               "    /// stays valid until the next arena-backed call on this caller; natively\n"
               "    /// it points at what the plug-in keeps.\n";
    }
    // The return type comes from cpp_abi_return_type; the parameters are typed by
    // cpp_typed_param_step.
    append(out, std::string_view("    "), text.local, ret, std::string_view(" "), text.name, std::string_view("("));
    append_cpp_params(out, f.params, cpp_typed_param_step);
    out += ") {\n";
    out += text.before_args;
    // The reset comes before the arguments are built and the call is made. Results of earlier
    // calls on this caller therefore stop being valid at the start of each variable-size call.
    if (variable) {
        out += "        // Variable-size results of a VM call are allocated from this caller's\n"
               "        // arena; earlier results are released here.\n"
               "        quillmar_arena_reset(&arena_);\n";
    }
    append_cpp_args_ptr(out, cls, f);
    out += text.after_args;
    // With a result, out is value-initialised and its address is passed as out_ptr; without one,
    // the callee gets a null out pointer.
    if (cpp_has_result(f)) {
        append(out, std::string_view("        "), ret, std::string_view(" out{};\n        void* out_ptr = &out;\n"));
    } else {
        out += "        void* out_ptr = nullptr;\n";
    }
    // The native branch checks the index against function_count and checks for a null entry before
    // casting. If either check fails, it emits text.unavailable instead of calling.
    append(out, std::string_view("        AbiError err{};\n        switch ("), iface,
           std::string_view("->dispatch_type) {\n            case DispatchType::Native: {\n                if ("), index,
           std::string_view("U >= "), iface, std::string_view("->dispatch.native.function_count || "), iface,
           std::string_view("->dispatch.native.functions["), index, std::string_view("U] == nullptr) {\n"));
    out += text.unavailable;
    // The runtime may declare the table's entries `const void*`: a
    // reinterpret_cast must not cast that away (g++ lets it pass, clang
    // refuses), so the entry loses its const first. It then compiles whether
    // the entries are `void*` or `const void*`.
    append(out, std::string_view("                }\n"
                                 "                auto fn_ = reinterpret_cast<void(*)(GuestContractInstance, const void*, "
                                 "void*, AbiError*)>(const_cast<void*>("),
           iface, std::string_view("->dispatch.native.functions["), index, std::string_view("U]));\n"));
    out += text.native_note;
    append(out, std::string_view("                fn_(instance_, args_ptr, out_ptr, &err);\n"
                                 "                break;\n"
                                 "            }\n"
                                 "            case DispatchType::VirtualMachine: {\n"
                                 "                if ("),
           iface, std::string_view("->dispatch.vm.call == nullptr) {\n"));
    out += text.unavailable;
    // The virtual machine branch passes the arena only when the result is variable-size; other
    // calls get nullptr. It first checks that vm.call is not null.
    append(out, std::string_view("                }\n                ("), iface, std::string_view("->dispatch.vm.call)("), iface,
           std::string_view("->dispatch.vm.loader_data, instance_, "), index, std::string_view("U, args_ptr, out_ptr, "),
           std::string_view(variable ? "&arena_" : "nullptr"),
           std::string_view(", &err);\n"
                            "                break;\n"
                            "            }\n"
                            "            default: {\n"));
    // The other side wrote the record: a dispatch type that is neither is
    // refused before anything is called.
    out += text.unknown_dispatch;
    // Both dispatch branches end here. after_call then runs whichever branch was taken, with err
    // filled by the callee.
    out += "            }\n"
           "        }\n";
    out += text.after_call;
    // A check is emitted only when there is a result and checks reports that its type needs one.
    // The refusal text comes from the calling side.
    if (cpp_has_result(f) && checks.needed(*f.ret)) {
        out += "        // The plug-in wrote the result: a bool that is not 0 or 1, or a view with a\n"
               "        // null pointer and a length, is refused before the caller reads it.\n";
        out += cpp_value_check("        ", "&out", text.refusal);
    }
    // The result is returned by value from the out slot; a void method ends without a return.
    if (cpp_has_result(f)) out += "        return out;\n";
    out += "    }\n\n";
}

// Emits revalidate. It returns false when there is no host or the contract no longer resolves, and
// then leaves every field unchanged. On success it replaces the interface, the instance and the
// cached revision with the freshly resolved ones.
void write_cpp_caller_revalidate(std::string& out, std::string_view iface, std::string_view local) {
    append(out, std::string_view("    "), local, std::string_view("bool revalidate() noexcept {\n"));
    // The revision is read before the interface: a reload after the read moves
    // it again, so that the next call looks once more instead of keeping an
    // instance of an interface that went meanwhile.
    out += "        if (host_ == nullptr) {\n"
           "            return false;\n"
           "        }\n"
           "        const uint64_t cached_revision = quillmar_load_revision(revision_ptr_);\n"
           "        const GuestContractInterface* iface = host_->resolve_guest_contract(host_, handle_);\n"
           "        if (iface == nullptr) {\n"
           "            return false;\n"
           "        }\n"
           "        GuestContractInstance inst{};\n"
           "        host_->create_guest_instance(host_, iface, nullptr, &inst);\n";
    // The new interface is stored only after resolution succeeded, together with the new instance
    // and the revision read before resolving.
    fmt::format_to(std::back_inserter(out), "        {} = iface;\n", iface);
    out += "        instance_ = inst;\n"
           "        cached_revision_ = cached_revision;\n"
           "        return true;\n"
           "    }\n\n";
}

// Declares the handle, revision and arena fields, then the constructor that fills them. The
// constructor takes an already resolved interface and instance along with the revision value they
// were resolved under.
void write_cpp_caller_state_tail(std::string& out, std::string_view cls, std::string_view iface, bool arena,
                                 std::string_view local) {
    out += "    /// Contract handle, kept to re-resolve after a reload.\n"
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

    // The signature and the shared member initialisers are built once; the arena variant then
    // appends its two extra initialisers.
    const std::string head = fmt::format(
        "    {}explicit {}(const GuestContractInterface* iface, GuestContractInstance inst, const HostApi* host, "
        "GuestContractHandle handle, const uint64_t* revision_ptr, uint64_t cached_revision)",
        local, cls);
    const std::string inits = fmt::format(
        "        : {}(iface), instance_(inst), host_(host), handle_(handle), revision_ptr_(revision_ptr), "
        "cached_revision_(cached_revision)",
        iface);
    // arena_buf_ is declared above arena_, so it is initialised first, and arena_ can take
    // arena_buf_->data(). The constructor is not noexcept because make_unique can throw.
    if (arena) {
        out += head + "\n";
        out += inits;
        out += ",\n"
               "          arena_buf_(std::make_unique<std::array<uint8_t, CALL_ARENA_BUF_LEN>>()),\n"
               "          arena_(quillmar_arena_new(arena_buf_->data(), CALL_ARENA_BUF_LEN, host)) {}\n";
    } else {
        // Without an arena the constructor only copies its arguments, so it is emitted noexcept.
        out += head + " noexcept\n";
        out += inits;
        out += " {}\n";
    }
}

}  // namespace quill
