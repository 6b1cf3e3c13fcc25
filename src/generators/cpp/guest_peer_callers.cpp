// guest/peer_callers.hpp: one caller class per plug-in contract that the
// bundle depends on, dispatching straight through the peer's cached interface
// without a round trip through the host. Callers never throw.
#include <fmt/format.h>

#include <iterator>

#include "generators/cpp/cpp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

// A logged failure followed by the method's default return, at `indent`.
std::string failure(std::string_view indent, std::string_view cls, const IrFunction& f, std::string_view code,
                    std::string_view fail) {
    // Produces two lines at `indent`: a `log_call_failure` under "guest.peer_caller" with
    // "Class.function" and `code`, then the `fail` statement.
    return fmt::format("{0}detail::log_call_failure(host_, \"guest.peer_caller\", \"{1}.{2}\", {3});\n{0}{4}\n", indent,
                       cls, f.name, code, fail);
}

// Fills a `CppCallerMethodText` with the peer-specific fragments and hands it to
// `write_cpp_caller_method`, which assembles the method around `iface_`. The indents in each
// fragment match the depth at which that helper places it.
void write_peer_method(std::string& out, std::string_view cls, const IrFunction& f, const std::vector<IrFunction>& siblings,
                       const std::vector<IrTypeDef>& types, const CppValueChecks& checks) {
    const std::string ret = cpp_abi_return_type(f);
    // A function without a result gets the void default even though `ret` is still the ABI return
    // type.
    const std::string fail = cpp_default_return_statement(cpp_has_result(f) ? ret : std::string("void"));
    CppCallerMethodText text;
    text.name = cpp_function_name(CppClass::PeerCaller, cls, f, siblings);
    text.doc = fmt::format("    /// Call peer function `{}` (function_id={}) via direct interface dispatch.\n", f.name,
                           f.index);
    // Unlike the other failure paths, a null `iface_` returns the default without a log line.
    text.before_args = fmt::format("        if (iface_ == nullptr) {{\n"
                                   "            {}\n"
                                   "        }}\n",
                                   fail);
    // Each call compares the live revision with the cached one. Only a change runs `revalidate()`;
    // if that fails, the call logs `NotFound` and returns the default, so an unchanged revision
    // costs one load.
    text.before_args += "        if (quillmar_load_revision(revision_ptr_) != cached_revision_ && !revalidate()) {\n";
    text.before_args +=
        failure("            ", cls, f, "static_cast<uint32_t>(AbiErrorCode::NotFound)", fail) + "        }\n";
    // Used where the native table has no usable entry or the VM has no call hook, at the deeper
    // indent of those branches.
    text.unavailable =
        failure("                    ", cls, f, "static_cast<uint32_t>(AbiErrorCode::FunctionNotAvailable)", fail);
    text.unknown_dispatch = failure("                ", cls, f, "static_cast<uint32_t>(AbiErrorCode::Generic)", fail);
    text.native_note = "                // The peer's native table holds its ABI wrappers; the call goes\n"
                       "                // straight to the peer without a host round trip.\n";
    text.local = cpp_guest_local;
    // Runs after the dispatch, so any non-Ok code the peer wrote is logged as it stands and the
    // default returned.
    text.after_call = "        if (err.code != static_cast<uint32_t>(AbiErrorCode::Ok)) {\n" +
                      failure("            ", cls, f, "err.code", fail) + "        }\n";
    // `refusal` stays empty unless the function has a result whose type needs a check.
    if (cpp_has_result(f) && checks.needed(*f.ret)) text.refusal = failure("            ", cls, f, "quillmar_bad.code", fail);
    write_cpp_caller_method(out, cls, "iface_", f, text, types, checks);
}

// Emits the class body up to its last field; the closing brace is written by the caller after each
// class. The class name is the contract type name plus "Peer".
void write_class(std::string& out, const Ir& ir, const IrContract& c, const CppValueChecks& checks) {
    const std::string cls = contract_type_name(c.name) + "Peer";
    const bool arena = contract_needs_arena(c);
    // The minimum major version comes from the IR's dependency on this contract id and is passed
    // to `find_guest_contract`.
    const std::uint32_t min_major = dependency_min_major(ir, c.id);
    fmt::format_to(std::back_inserter(out), "/// Peer caller for guest contract `{}` (id=0x{:016x})\n", c.name, c.id);
    out += "///\n"
           "/// Dispatches directly through the cached peer interface: no host-mediated\n"
           "/// round trip and no per-call registry resolve.\n"
           "/// The bundle's declared dependency keeps the peer alive; a hot reload of\n"
           "/// the peer is caught by the cached registry revision counter.\n"
           "/// `resolve(host)` returns std::nullopt when the contract is not registered\n"
           "/// or the host is null.\n";
    if (arena) write_cpp_caller_arena_doc(out);
    fmt::format_to(std::back_inserter(out), "class {} {{\npublic:\n", cls);

    out += "    /// Resolve the peer contract and create one instance of it.\n"
           "    ///\n"
           "    /// `host` is the per-instance HostApi pointer handed to the author factory.\n"
           "    ///\n"
           "    /// Returns std::nullopt when the host is null or the contract is not\n"
           "    /// registered (its handle resolves to no interface). A null instance data\n"
           "    /// is valid (stateless contracts).\n";
    // `resolve` reads the revision first, then finds and resolves the handle, then creates an
    // instance. Only a null host or a null interface yields nullopt.
    fmt::format_to(std::back_inserter(out), "    {}static std::optional<{}> resolve(const HostApi* host) noexcept {{\n", cpp_guest_local, cls);
    // The revision is read before the peer is looked up, so that a reload
    // during the resolution moves it past the cached value.
    out += "        if (host == nullptr) {\n"
           "            return std::nullopt;\n"
           "        }\n"
           "        const uint64_t* revision_ptr = host->revision_counter(host);\n"
           "        const uint64_t cached_revision = quillmar_load_revision(revision_ptr);\n";
    fmt::format_to(std::back_inserter(out), "        GuestContractHandle handle = host->find_guest_contract(host, 0x{:016x}ULL, {}U);\n", c.id,
                       min_major);
    out += "        const GuestContractInterface* iface = host->resolve_guest_contract(host, handle);\n"
           "        if (iface == nullptr) {\n"
           "            return std::nullopt;\n"
           "        }\n"
           "        GuestContractInstance instance{};\n"
           "        host->create_guest_instance(host, iface, nullptr, &instance);\n";
    // The handle and revision pointer are kept so that `revalidate` can re-resolve the same handle
    // and reload the counter later.
    fmt::format_to(std::back_inserter(out), "        return {}(iface, instance, host, handle, revision_ptr, cached_revision);\n", cls);
    out += "    }\n\n";

    out += "    /// Destructor - destroys the peer instance unless a reload reclaimed it.\n";
    // Destructor, copy and move members come from the shared helper, which also receives the arena
    // flag.
    write_cpp_caller_lifecycle(out, cls, "iface_", arena, cpp_guest_local);

    for (const IrFunction& f : c.functions) write_peer_method(out, cls, f, c.functions, ir.types, checks);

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
           "    /// here and for instance lifetime and logging, never for dispatch.\n";
    // The shared helper writes `revalidate`, which works on `iface_` and the instance and revision
    // state the tail below declares.
    write_cpp_caller_revalidate(out, "iface_", cpp_guest_local);

    out += "    /// The resolved peer interface; copied (not cleared) by a move.\n"
           "    const GuestContractInterface* iface_;\n"
           "    /// The peer instance token; a null data is valid (stateless contracts).\n"
           "    GuestContractInstance instance_;\n"
           "    /// Host table used for instance lifetime, re-resolve and failure logging.\n"
           "    const HostApi* host_;\n";
    // The shared tail declares the remaining state, such as the handle and revision members the
    // constructor call in `resolve` fills, and leaves the class open.
    write_cpp_caller_state_tail(out, cls, "iface_", arena, cpp_guest_local);
}

}  // namespace

// `peers` lists the plug-in contracts the bundle depends on; one class is written for each, in
// that order.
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
    write_cpp_log_call_failure(out, cpp_guest_local);
    write_cpp_load_revision(out, cpp_guest_local);
    // The arena helper is emitted once, before all classes, and only if at least one peer needs an
    // arena.
    bool any_arena = false;
    for (const IrContract* c : peers) any_arena = any_arena || contract_needs_arena(*c);
    if (any_arena) write_cpp_call_arena(out, cpp_guest_local);
    const CppValueChecks checks(ir.types);
    for (const IrContract* c : peers) {
        write_class(out, ir, *c, checks);
        // Closes the class that `write_class` opened and left open.
        out += "};\n\n";
    }
    out += "}  // namespace quillmar_plugin\n";
    return out;
}

}  // namespace quill
