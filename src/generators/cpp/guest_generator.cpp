// The plug-in side of the C++ bindings: abstract bases that plug-in authors
// implement, the glue that turns an implementation into a contract interface,
// the module entry points that register those interfaces, and the bundle
// manifest.
#include <fmt/format.h>

#include <iterator>

#include <algorithm>
#include <unordered_set>


#include "bundle/manifest_writer.hpp"
#include "generators/cpp/cpp_generator.hpp"
#include "generators/zero_sized.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

const IrContract* matching_contract(const Ir& ir, std::string_view entry) {
    for (const IrContract& c : ir.plugin_contracts) {
        if (fmt::format("{}@{}.{}", c.name, c.version.major, c.version.minor) == entry) return &c;
    }
    return nullptr;
}

// This emits the registration of the descriptor desc_<a> and the interface <a>_INTERFACE, which
// the caller has just declared. The generated quillmar_init returns the host's error as soon as
// one is not Ok, so the units after it are left unregistered.
void write_registration_tail(std::string& out, std::string_view a) {
    fmt::format_to(std::back_inserter(out), 
        "    AbiError err_{0}{{}};\n    host->register_guest_contract(host, &desc_{0}, &quillmar_plugin::{0}_INTERFACE, &err_{0});\n",
        a);
    fmt::format_to(std::back_inserter(out), "    if (err_{0}.code != static_cast<uint32_t>(AbiErrorCode::Ok)) return err_{0};\n\n", a);
}

// The identifiers a unit declares in namespace quillmar_plugin.
std::vector<std::string> unit_names(std::string_view a, std::string_view b, std::string_view d, const IrContract& c) {
    // The list has to hold every identifier that the glue, the ABI wrappers and the interfaces
    // header derive from the stems, including one wrapper name per function. That lets UnitNamer
    // see when two units would define the same symbol.
    std::vector<std::string> names{fmt::format("{}_CONTRACT_ID", a), fmt::format("quillmar_create_{}", b), std::string(d),
                                   fmt::format("{}_create_instance", a), fmt::format("{}_destroy_instance", a),
                                   fmt::format("{}_FNS", a), fmt::format("{}_INTERFACE", a)};
    for (const IrFunction& f : c.functions) names.push_back(fmt::format("{}_{}_abi", b, f.name));
    return names;
}

// The payload struct is named from the stem in PascalCase with InstanceState appended. The result
// goes through cpp_identifier_text, so it is always a valid identifier.
std::string payload_name(std::string_view b) { return cpp_identifier_text(pascal_case_underscored(b) + "InstanceState"); }

// Units claim their names in order; a unit whose names are taken already
// (two plug-in names that only differ in characters an identifier cannot
// hold, or stems that meet in a wrapper name) gets a numbered stem.
class UnitNamer {
public:
    // The taken set starts with the names the other guest headers already place in
    // quillmar_plugin: RuntimeError, each plug-in contract's abstract base and Peer class, and
    // each host contract's class and its upper-cased _ID constant. No unit can then produce one of
    // them.
    explicit UnitNamer(const Ir& ir) {
        // What the other guest headers declare in the same namespace.
        taken_.insert("RuntimeError");
        for (const IrContract& c : ir.plugin_contracts) {
            taken_.insert(guest_contract_type_name(c.name));
            taken_.insert(contract_type_name(c.name) + "Peer");
        }
        for (const IrHostContract& hc : ir.host_contracts) {
            const std::string k = host_contract_class_name(hc.name);
            taken_.insert(k);
            taken_.insert(to_upper(k) + "_ID");
        }
    }

    // This tries the suffixes "", "_2", "_3" and so on for both stems until none of the unit's
    // derived names is taken, then reserves them all. For example, if CALC_CONTRACT_ID is already
    // claimed, the next unit gets the stems CALC_2 and calc_2. The loop ends because the taken set
    // is finite and every suffix gives new names. The unit keeps a pointer into the contract list
    // of the Ir, so it must not outlive that Ir.
    CppGuestUnit claim(std::string plugin, std::string a, std::string b, const IrContract& c) {
        for (int n = 1;; ++n) {
            const std::string suffix = n == 1 ? std::string() : fmt::format("_{}", n);
            const std::string ua = a + suffix;
            const std::string ub = b + suffix;
            const std::string d = payload_name(ub);
            const std::vector<std::string> names = unit_names(ua, ub, d, c);
            bool free = true;
            for (const std::string& name : names) free = free && !taken_.contains(name);
            if (!free) continue;
            taken_.insert(names.begin(), names.end());
            return {std::move(plugin), ua, ub, guest_contract_type_name(c.name), d, &c};
        }
    }

private:
    std::unordered_set<std::string> taken_;
};

}  // namespace

// Without a bundle, each plug-in contract becomes one unit with an empty plug-in name; its stems
// come from the contract's constant name and from its name with dots made underscores. With a
// bundle, units follow the plug-ins in order and, within a plug-in, its implements entries. Names
// are claimed in this order, so earlier units keep the unsuffixed stems.
std::vector<CppGuestUnit> cpp_guest_units(const Ir& ir) {
    std::vector<CppGuestUnit> units;
    UnitNamer namer(ir);
    if (!ir.bundle) {
        for (const IrContract& c : ir.plugin_contracts) {
            units.push_back(namer.claim("", contract_const_name(c.name), replace_char_underscore(c.name, '.'), c));
        }
        return units;
    }
    for (const IrPlugin& plugin : ir.bundle->plugins) {
        std::vector<const IrContract*> matched;
        for (const std::string& entry : plugin.implements) {
            const IrContract* c = matching_contract(ir, entry);
            // One unit per contract: an entry repeated adds nothing.
            if (c == nullptr || std::find(matched.begin(), matched.end(), c) != matched.end()) continue;
            matched.push_back(c);
        }
        // The upper-case stem a names constants and tables such as <a>_CONTRACT_ID and
        // <a>_INTERFACE. The lower-case stem b names functions such as quillmar_create_<b> and
        // <b>_<fn>_abi.
        for (const IrContract* c : matched) {
            // Plug-in names are free text; the stems are identifiers made from them.
            std::string a = cpp_identifier_text(replace_char_underscore(to_upper(plugin.name), '.'));
            std::string b = cpp_identifier_text(replace_char_underscore(to_lower(plugin.name), '.'));
            if (c != matched.front()) {
                // A plug-in's names come from the plug-in alone; a second contract of
                // the same plug-in would redefine them, so its stems also carry the
                // contract's name.
                a += "_" + contract_const_name(c->name);
                b += "_" + replace_char_underscore(to_lower(c->name), '.');
            }
            units.push_back(namer.claim(plugin.name, std::move(a), std::move(b), *c));
        }
    }
    return units;
}

// This writes one abstract class per plug-in contract, with a virtual destructor and one pure
// virtual per function. A function whose name clashes with the class, a reserved name or a
// generated name gets trailing underscores from cpp_function_name. The interfaces header escapes
// the same way, so its wrappers call the escaped name.
std::string write_cpp_guest_contracts_header(const Ir& ir) {
    std::string out(cpp_bundle_header);
    out += "#include \"types.hpp\"\n"
           "#include <cstdint>\n\n"
           "namespace quillmar_plugin {\n\n"
           "struct RuntimeError { uint32_t code; };\n\n";
    for (const IrContract& c : ir.plugin_contracts) {
        const std::string cls = guest_contract_type_name(c.name);
        // The contract id is written as 16 zero-padded hex digits.
        fmt::format_to(std::back_inserter(out), "/// Abstract plugin base for contract `{}` (id=0x{:016x})\n", c.name, c.id);
        fmt::format_to(std::back_inserter(out), "class {} {{\npublic:\n", cls);
        fmt::format_to(std::back_inserter(out), "    {}virtual ~{}() = default;\n", cpp_guest_local, cls);
        for (const IrFunction& f : c.functions) {
            fmt::format_to(std::back_inserter(out), "    virtual {} {}({}) = 0;\n", cpp_abi_return_type(f),
                               cpp_function_name(CppClass::Abstract, cls, f, c.functions),
                               cpp_join_params(f.params, cpp_guest_virtual_param_step));
        }
        out += "};\n\n";
    }
    out += "}  // namespace quillmar_plugin\n";
    return out;
}

// This writes the factory declaration, the payload struct and the create and destroy functions of
// one unit. The author defines quillmar_create_<b>. create_instance stores its result together
// with the host in a heap-allocated payload, and that payload pointer is the token the ABI
// wrappers and destroy_instance cast back.
std::string write_cpp_instance_glue(const CppGuestUnit& u) {
    std::string out;
    out += "// Author-provided factory — implement this in your plugin .cpp. Called once\n"
           "// per host-created instance; ownership of the returned object transfers to\n";
    fmt::format_to(std::back_inserter(out), "// the instance (deleted in {}_destroy_instance).\n", u.a);
    fmt::format_to(std::back_inserter(out), "{}{}* quillmar_create_{}(const HostApi* host);\n\n", cpp_guest_local, u.c, u.b);
    out += "// Per-instance payload carried in GuestContractInstance.data.\n";
    out += "struct " + u.d + " {\n";
    out += "    // The host interface captured at instance creation; every host call of\n"
           "    // this instance (allocation, logging, peer dispatch) goes through it.\n"
           "    const HostApi* host;\n";
    fmt::format_to(std::back_inserter(out), "    // The author's implementation, created by quillmar_create_{}.\n", u.b);
    fmt::format_to(std::back_inserter(out), "    {}* impl;\n", u.c);
    out += "};\n\n";

    out += "// Create one instance: the author's factory builds the implementation and\n"
           "// the payload carries it together with the host. Any failure yields the\n"
           "// null token; no exception leaves this function.\n";
    // Inline, like every definition of this header: a plug-in's sources may
    // include it from several translation units.
    out += std::string(cpp_guest_local) + "inline void " + u.a +
           "_create_instance(VmLoaderData loader_data, const HostApi* host, const void* args, GuestContractInstance* "
           "out_instance) noexcept {\n";
    // The generated create function reports each failure by writing the null token {nullptr, 0}: a
    // null host, a null implementation, or an exception from the factory or from new. Only a null
    // out_instance leaves nothing written.
    out += "    (void)loader_data;\n"
           "    (void)args;\n"
           "    if (out_instance == nullptr) {\n"
           "        return;\n"
           "    }\n"
           "    if (host == nullptr) {\n"
           "        *out_instance = GuestContractInstance{nullptr, 0U};\n"
           "        return;\n"
           "    }\n"
           "    try {\n";
    fmt::format_to(std::back_inserter(out), "        {}* impl = quillmar_create_{}(host);\n", u.c, u.b);
    out += "        if (impl == nullptr) {\n"
           "            *out_instance = GuestContractInstance{nullptr, 0U};\n"
           "            return;\n"
           "        }\n";
    fmt::format_to(std::back_inserter(out), "        auto* state = new {}{{host, impl}};\n", u.d);
    // The token pairs the payload with this unit's contract id; destroy_instance and the wrappers
    // only read its data pointer.
    fmt::format_to(std::back_inserter(out), "        *out_instance = GuestContractInstance{{state, {}_CONTRACT_ID}};\n", u.a);
    out += "    } catch (...) {\n"
           "        *out_instance = GuestContractInstance{nullptr, 0U};\n"
           "    }\n"
           "}\n\n";

    out += "// Destroy one instance: the implementation first, then the payload.\n"
           "// A null token (failed creation) is ignored.\n";
    out += std::string(cpp_guest_local) + "inline void " + u.a +
           "_destroy_instance(VmLoaderData loader_data, const HostApi* host, GuestContractInstance instance) noexcept {\n";
    out += "    (void)loader_data;\n"
           "    (void)host;\n"
           "    if (instance.data == nullptr) {\n"
           "        return;\n"
           "    }\n";
    // state->impl is deleted through the abstract base pointer, so the virtual destructor declared
    // in contracts.hpp is what runs the implementation's destructor.
    fmt::format_to(std::back_inserter(out), "    auto* state = static_cast<{}*>(instance.data);\n", u.d);
    out += "    delete state->impl;\n"
           "    delete state;\n"
           "}\n\n";
    return out;
}

// This writes one noexcept entry point, <b>_<fn>_abi, that checks its pointers, unpacks args,
// calls the implementation (under method, or the function's own name when method is empty) and
// stores the result in out. Every path in the generated body stores an AbiError through out_err
// before it returns.
std::string write_cpp_guest_abi_wrapper(std::string_view b, std::string_view d, const IrFunction& f,
                                        std::string_view method, const CppValueChecks* checks) {
    if (method.empty()) method = f.name;
    // A null checks pointer falls back to a CppValueChecks built from an empty list, so argument
    // and result checks are still generated, with no record types known.
    const CppValueChecks direct_only({});
    const CppValueChecks& value_checks = checks != nullptr ? *checks : direct_only;
    const std::string argument_checks = cpp_argument_checks("        ", f, value_checks);
    const bool result = cpp_has_result(f);
    const std::string ret = cpp_abi_return_type(f);
    // When the function has a result, the call's value is kept in a local named result, which the
    // result check and the store into out then use.
    const std::string_view assign = result ? "auto result = " : "";
    std::string out;
    fmt::format_to(std::back_inserter(out), "// ABI wrapper for {} (function_id = {})\n", f.name, f.index);
    fmt::format_to(std::back_inserter(out), 
        "{}inline void {}_{}_abi(GuestContractInstance instance, const void* args, void* out, AbiError* out_err) noexcept {{\n",
        cpp_guest_local, b, f.name);
    // A null instance is reported as InvalidPointer with a 16-byte message. The literal length
    // must equal the string's length, because StringView carries no terminator.
    out += "    if (instance.data == nullptr) {\n"
           "        static constexpr const char* null_inst_msg = \"instance is null\";\n"
           "        *out_err = AbiError{static_cast<uint32_t>(AbiErrorCode::InvalidPointer), "
           "StringView{reinterpret_cast<const uint8_t*>(null_inst_msg), 16}};\n"
           "        return;\n"
           "    }\n";
    out += "    // SAFETY: instance.data was set by create_instance and points at the\n"
           "    // payload of this unit until destroy_instance.\n";
    fmt::format_to(std::back_inserter(out), "    const auto* state = static_cast<const {}*>(instance.data);\n", d);
    out += "    try {\n";
    // A null args is rejected only when the function takes parameters, and a null out only when it
    // has a result. For a function without parameters, the calling side passes null args, as
    // append_cpp_args_ptr does.
    if (!f.params.empty()) {
        out += "        if (args == nullptr) {\n"
               "            *out_err = AbiError{static_cast<uint32_t>(AbiErrorCode::InvalidPointer), StringView{nullptr, 0}};\n"
               "            return;\n"
               "        }\n";
    }
    if (result) {
        out += "        if (out == nullptr) {\n"
               "            *out_err = AbiError{static_cast<uint32_t>(AbiErrorCode::InvalidPointer), StringView{nullptr, 0}};\n"
               "            return;\n"
               "        }\n";
    }
    if (f.params.empty()) {
        out += "        // SAFETY: args is null for this function per ABI contract; no dereference needed.\n"
               "        (void)args;\n";
        fmt::format_to(std::back_inserter(out), "        {}state->impl->{}();\n", assign, method);
    } else if (f.params.size() == 1) {
        const IrParam& p = f.params.front();
        const std::string t = cpp_abi_type(p.ty);
        out += argument_checks;
        fmt::format_to(std::back_inserter(out), "        // SAFETY: args is a valid const void* pointing to a {} per ABI contract.\n", t);
        out += "        // The host guarantees proper alignment and size before calling this wrapper.\n";
        // "const void**" would cast the const of `args` away; the argument slot
        // holds a void* that is itself read-only.
        const std::string pointee = p.ty.is(SpecialType::Ptr) ? std::string("void* const") : fmt::format("const {}", t);
        fmt::format_to(std::back_inserter(out), "        {}state->impl->{}(*static_cast<{}*>(args));\n", assign, method, pointee);
    } else {
        // With two or more parameters, the wrapper redeclares the record the caller packed, with
        // the same field order, types and member attributes, so the offsets agree. Only the layout
        // has to match the caller's prefixed record, because this name is local to the wrapper.
        const std::string record = capitalize_first(f.name) + "Args";
        out += "        // SAFETY: args is a valid const void* pointing to a packed struct layout per ABI contract.\n"
               "        // The host guarantees proper alignment and size matching the struct definition below.\n";
        fmt::format_to(std::back_inserter(out), "        struct {} {{", record);
        for (const IrParam& p : f.params) fmt::format_to(std::back_inserter(out), " {}{} {};", cpp_member_attribute(p.ty), cpp_abi_type(p.ty), p.name);
        out += " };\n";
        fmt::format_to(std::back_inserter(out), "        const {0}* packed = static_cast<const {0}*>(args);\n", record);
        out += argument_checks;
        fmt::format_to(std::back_inserter(out), "        {}state->impl->{}({});\n", assign, method, cpp_join_params(f.params, cpp_packed_field_step));
    }
    // The result check is emitted between the call and the store, and the store writes the whole
    // value of type ret through out.
    if (result) {
        out += cpp_result_check("        ", f, value_checks);
        fmt::format_to(std::back_inserter(out), "        // SAFETY: out is a valid void* pointing to a {} per ABI contract.\n", ret);
        out += "        // The host guarantees proper alignment and size before calling this wrapper.\n";
        fmt::format_to(std::back_inserter(out), "        *static_cast<{}*>(out) = result;\n", ret);
    } else {
        out += "        // SAFETY: out pointer is not dereferenced for void return per ABI contract.\n"
               "        (void)out;\n";
    }
    // Ok is written only after the method has returned without throwing. A std::exception maps to
    // Generic with a fixed 26-byte message, and any other thrown value maps to Panic, so no
    // exception crosses the ABI boundary.
    out += "        *out_err = AbiError{static_cast<uint32_t>(AbiErrorCode::Ok), StringView{nullptr, 0}};\n"
           "        return;\n"
           "    } catch (const std::exception&) {\n"
           "        // The message must outlive this frame, and e.what() points into the\n"
           "        // exception object that dies with the handler; a static literal of\n"
           "        // known length (26) is returned instead.\n"
           "        // The exception's own text is not carried across the boundary.\n"
           "        static constexpr const char* err_msg = \"guest threw std::exception\";\n"
           "        *out_err = AbiError{static_cast<uint32_t>(AbiErrorCode::Generic), "
           "StringView{reinterpret_cast<const uint8_t*>(err_msg), 26}};\n"
           "        return;\n"
           "    } catch (...) {\n"
           "        // Anything else thrown is reported as a panic of the plugin.\n"
           "        static constexpr const char* panic_msg = \"plugin panicked\";\n"
           "        *out_err = AbiError{static_cast<uint32_t>(AbiErrorCode::Panic), "
           "StringView{reinterpret_cast<const uint8_t*>(panic_msg), 15}};\n"
           "        return;\n"
           "    }\n"
           "}\n\n";
    return out;
}

// For each unit, this writes the contract id constant, the instance glue, one ABI wrapper per
// function, and the function table and interface struct that init registers. The value checks are
// built once from the schema's record types and shared by all wrappers.
std::string write_cpp_guest_interfaces_header(const Ir& ir) {
    std::string out(cpp_bundle_header);
    out += "#include \"contracts.hpp\"\n"
           "#include \"quillmar/abi.hpp\"\n"
           "#include <cstdint>\n"
           "#include <cstring>\n"
           "#include <exception>\n\n"
           "namespace quillmar_plugin {\n\n";
    const CppValueChecks checks(ir.types);
    for (const CppGuestUnit& u : cpp_guest_units(ir)) {
        const IrContract& c = *u.contract;
        // Plug-in names are free text, so the name goes through cpp_comment_text and cannot end or
        // break out of the line comment.
        if (ir.bundle) fmt::format_to(std::back_inserter(out), "// Plugin: {}\n", cpp_comment_text(u.plugin));
        fmt::format_to(std::back_inserter(out), "constexpr uint64_t {}_CONTRACT_ID = 0x{:016x}ULL;\n\n", u.a, c.id);
        out += write_cpp_instance_glue(u);
        for (const IrFunction& f : c.functions) {
            out += write_cpp_guest_abi_wrapper(u.b, u.d, f, cpp_function_name(CppClass::Abstract, u.c, f, c.functions), &checks);
        }
        if (c.functions.empty()) {
            // ISO C++ has no zero-size arrays: an empty table is a null pointer.
            fmt::format_to(std::back_inserter(out), "{}inline void* const* const {}_FNS = nullptr;\n\n", cpp_guest_local, u.a);
        } else {
            // The table lists the wrappers in the order of c.functions. NativeDispatch below is
            // given the same count, so the count and the table stay in step.
            fmt::format_to(std::back_inserter(out), "{}inline void* const {}_FNS[] = {{\n", cpp_guest_local, u.a);
            for (const IrFunction& f : c.functions) fmt::format_to(std::back_inserter(out), "    reinterpret_cast<void*>({}_{}_abi),\n", u.b, f.name);
            out += "};\n\n";
        }
        fmt::format_to(std::back_inserter(out), "{}inline GuestContractInterface {}_INTERFACE = {{\n", cpp_guest_local, u.a);
        fmt::format_to(std::back_inserter(out), "    {}_CONTRACT_ID,\n", u.a);
        fmt::format_to(std::back_inserter(out), "    Version{{ {}U, {}U, {}U }},  // contract_version\n", c.version.major, c.version.minor,
                           c.version.patch);
        fmt::format_to(std::back_inserter(out), "    {},\n", "DispatchType::Native");
        fmt::format_to(std::back_inserter(out), "    {}_create_instance,\n", u.a);
        fmt::format_to(std::back_inserter(out), "    {}_destroy_instance,\n", u.a);
        // The designated initializer .native in the generated code needs C++20.
        fmt::format_to(std::back_inserter(out), "    DispatchMechanisms{{ .native = NativeDispatch{{ {}U, {}_FNS }} }}\n", c.functions.size(), u.a);
        out += "};\n\n";
    }
    out += "}  // namespace quillmar_plugin\n";
    return out;
}

// This writes the two extern "C" entry points of the bundle. quillmar_abi_version returns 1, and
// quillmar_init rejects a null host or context, then registers each unit's interface in unit
// order.
std::string write_cpp_guest_init_header(const Ir& ir) {
    std::string out(cpp_bundle_header);
    out += "#include \"interfaces.hpp\"\n"
           "#include \"quillmar/abi.hpp\"\n"
           "#include \"quillmar/guest.hpp\"\n\n";
    out += "extern \"C\" uint32_t quillmar_abi_version() { return 1U; }\n\n";
    out += "extern \"C\" AbiError quillmar_init(const HostApi* host, const BundleInitContext* ctx) {\n"
           "    if (!host || !ctx) {\n";
    // The length 31 passed to the StringView must match the 31 characters of "null parameter in
    // quillmar_init".
    fmt::format_to(std::back_inserter(out), "        static constexpr const char* err_msg = \"{}\";\n", "null parameter in quillmar_init");
    fmt::format_to(std::back_inserter(out), 
        "        return AbiError{{static_cast<uint32_t>(AbiErrorCode::Generic), StringView{{reinterpret_cast<const "
        "uint8_t*>(err_msg), {}}}}};\n",
        31);
    out += "    }\n\n";
    out += "    // No DSO-global state exists: each instance is built by create_instance\n"
           "    // through the author factory quillmar_create_<plugin>, which receives the\n"
           "    // HostApi pointer. Init only registers the static interface tables.\n"
           "    // Registration stops at the first failure and returns its error.\n";
    if (!ir.bundle) {
        for (const CppGuestUnit& u : cpp_guest_units(ir)) {
            const IrContract& c = *u.contract;
            const std::string& a = u.a;
            const std::string contract_name = fmt::format("{}@{}.{}", c.name, c.version.major, c.version.minor);
            fmt::format_to(std::back_inserter(out), "    // Register contract: {}\n", c.name);
            out += "    PluginDescriptor desc_" + a + " = {\n";
            fmt::format_to(std::back_inserter(out), "        {{ (const uint8_t*)\"{}\", {}U }},  // name (StringView)\n", c.name, c.name.size());
            fmt::format_to(std::back_inserter(out), "        {{ (const uint8_t*)\"{}\", {}U }},  // contract_name (StringView)\n", contract_name,
                               contract_name.size());
            fmt::format_to(std::back_inserter(out), "        {{ {}U, {}U, {}U }}  // version (Version)\n", c.version.major, c.version.minor,
                               c.version.patch);
            out += "    };\n";
            write_registration_tail(out, a);
        }
    } else {
        // One registration per unit: every contract that an implements entry
        // matched, under the plug-in's name. An entry that matched nothing has
        // no interface to register.
        for (const CppGuestUnit& u : cpp_guest_units(ir)) {
            const IrContract& c = *u.contract;
            const std::string contract_name = fmt::format("{}@{}", c.name, c.version.major);
            fmt::format_to(std::back_inserter(out), "    // Register plugin: {}\n", cpp_comment_text(u.plugin));
            fmt::format_to(std::back_inserter(out), "    PluginDescriptor desc_{} = {{\n", u.a);
            fmt::format_to(std::back_inserter(out), "        {{ (const uint8_t*)\"{}\", {}U }},  // name (StringView)\n",
                               cpp_string_literal_body(u.plugin), u.plugin.size());
            fmt::format_to(std::back_inserter(out), "        {{ (const uint8_t*)\"{}\", {}U }},  // contract_name (StringView)\n", contract_name,
                               contract_name.size());
            fmt::format_to(std::back_inserter(out), "        {{ {}U, {}U, 0U }}  // version (Version)\n", c.version.major, c.version.minor);
            out += "    };\n";
            write_registration_tail(out, u.a);
        }
    }
    out += "    return AbiError{static_cast<uint32_t>(AbiErrorCode::Ok), StringView{nullptr, 0}};\n"
           "}\n\n";
    return out;
}

// This generates the guest bindings from an escaped copy of the schema when any name needs
// escaping, and from the schema itself otherwise. The zero-sized scope stays alive while the
// headers are written, so cpp_member_attribute sees this schema's data-less records. Of the files
// pushed here, only the manifest has true as its third field.
GenerateResult cpp_generate_guest(const Ir& schema, std::vector<GeneratedFile>& out) {
    std::optional<Ir> escaped;
    // ir may refer to the copy held in escaped, so escaped must outlive every use of ir.
    const Ir& ir = cpp_escaped_ir(schema, escaped);
    const ZeroSizedScope zero_sized(ir);
    out.push_back({"guest/types.hpp", write_cpp_types_header(ir, cpp_guest_local, cpp_bundle_header), false});
    out.push_back({"guest/contracts.hpp", write_cpp_guest_contracts_header(ir), false});
    out.push_back({"guest/interfaces.hpp", write_cpp_guest_interfaces_header(ir), false});
    out.push_back({"guest/init.hpp", write_cpp_guest_init_header(ir), false});
    // The C++ guest is always loaded as native code, whatever loader bundle.toml names.
    if (ir.bundle) out.push_back({"manifest.toml", render_manifest(ir, "native"), true});
    // host_contracts.hpp is written only when host contracts exist, and peer_callers.hpp only when
    // peer_contracts finds any.
    if (!ir.host_contracts.empty()) out.push_back({"guest/host_contracts.hpp", write_cpp_guest_host_callers_header(ir), false});
    const std::vector<const IrContract*> peers = peer_contracts(ir);
    if (!peers.empty()) out.push_back({"guest/peer_callers.hpp", write_cpp_peer_callers_header(ir, peers), false});
    return {};
}

}  // namespace quill
