// The plug-in side of the C# bindings: the file set, the interfaces plug-in
// authors implement (guest/Contracts.cs), and the unmanaged entry stubs and
// pinned function tables through which the runtime reaches an
// implementation (guest/Interfaces.cs).
#include <fmt/format.h>

#include <algorithm>

#include "generators/csharp/csharp_generator.hpp"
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

// The class stem of a plug-in: its name split at "_", "." and "-", each piece
// capitalised, the pieces joined.
std::string plugin_class_stem(std::string_view plugin) {
    // The loop runs up to and including plugin.size(), so the last piece is flushed without a
    // trailing separator. For example, "calc_core" gives "Calc" then "Core", joined as "CalcCore".
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= plugin.size(); ++i) {
        if (i == plugin.size() || plugin[i] == '_' || plugin[i] == '.' || plugin[i] == '-') {
            out += capitalize_first(plugin.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// Both arguments share the element type, which is why callers that search the seen list build a
// std::pair of exactly that type.
template <typename T>
bool contains(const std::vector<T>& items, const T& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Writes one static class per unit: its contract id constant, its factory block, and one unmanaged
// stub per function. Then come the null view helpers, and a static constructor that fills the
// function table and the interface record. Stubs go into the table in the order of c.functions, so
// the index the runtime dispatches on is the function's position in the contract.
void write_interfaces_block(std::string& out, const CSharpGuestUnit& u, const Ir& ir) {
    const IrContract& c = *u.contract;
    const std::string cls = csharp_contract_class_name(c.name);
    const std::string state = fmt::format("{}InstanceState", u.k);
    out += fmt::format("public static class {}Interfaces {{\n", u.k);
    // The id is padded to 16 hex digits with a UL suffix, so an id of 0x2a is written as
    // 0x000000000000002aUL.
    out += fmt::format("    public const ulong {}_CONTRACT_ID = 0x{:016x}UL;\n", u.s, c.id);
    out += csharp_guest_factory_block(u.s, u.b, u.k, csharp_guest_interface_name(c.name));
    std::vector<std::string> stubs;
    const std::vector<std::string> methods = csharp_interface_method_names(c.functions);
    const std::vector<std::string> stems = csharp_args_record_stems(cls, c.functions, ir);
    for (const IrFunction& f : c.functions) {
        // Dashes in the function name become underscores so the stub name is an identifier. With b
        // "calc" and function "add-two", the stub is calc_add_two_abi.
        const std::string stub = fmt::format("{}_{}_abi", u.b, replace_char_underscore(f.name, '-'));
        stubs.push_back(stub);
        out += "    ";
        out += csharp_unmanaged_attribute;
        out += fmt::format(
            "    private static unsafe void {}(GuestContractInstance instance, IntPtr argsPtr, IntPtr outPtr, AbiError* "
            "outErr) {{\n",
            stub);
        // Method names and record stems are computed once for the whole contract and looked up by
        // position. This keeps the name called here equal to the name declared in Contracts.cs and
        // to the declared argument record.
        out += csharp_guest_thunk_body(state, cls, methods[csharp_position(c.functions, f)], stems[csharp_position(c.functions, f)], f,
                                       ir.types);
        out += "    }\n\n";
    }
    std::vector<const IrFunction*> functions;
    for (const IrFunction& f : c.functions) functions.push_back(&f);
    out += csharp_null_view_helpers("    ", functions, ir.types);
    out += fmt::format("    private static readonly IntPtr[] {}_FNS;\n", u.s);
    out += fmt::format("    private static System.Runtime.InteropServices.GCHandle _{}_pin_handle;\n", u.s);
    out += fmt::format("    public static GuestContractInterface {}_INTERFACE;\n\n", u.s);
    out += fmt::format("    static {}Interfaces() {{\n", u.k);
    out += "        unsafe {\n";
    out += fmt::format("            {}_FNS = new IntPtr[] {{\n", u.s);
    for (const std::string& stub : stubs) {
        out += fmt::format(
            "                (IntPtr)(delegate* unmanaged[Cdecl]<GuestContractInstance, IntPtr, IntPtr, AbiError*, "
            "void>)&{},\n",
            stub);
    }
    out += "            };\n";
    // Pinning keeps the collector from moving the array, so the address given below as Functions
    // stays valid. The handle lives in a static field.
    out += fmt::format(
        "            _{0}_pin_handle = System.Runtime.InteropServices.GCHandle.Alloc({0}_FNS, "
        "System.Runtime.InteropServices.GCHandleType.Pinned);\n",
        u.s);
    out += fmt::format("            {}_INTERFACE = new GuestContractInterface {{\n", u.s);
    out += fmt::format("                ContractId = {}_CONTRACT_ID,\n", u.s);
    out += fmt::format(
        "                ContractVersion = new Quillmar.Abi.Version {{ Major = {}u, Minor = {}u, Patch = {}u }},\n",
        c.version.major, c.version.minor, c.version.patch);
    out += "                DispatchType = DispatchType.Native,\n";
    out += fmt::format(
        "                CreateInstance = (IntPtr)(delegate* unmanaged[Cdecl]<VmLoaderData, IntPtr, IntPtr, "
        "GuestContractInstance*, void>)&{}_CreateInstance,\n",
        u.s);
    out += fmt::format(
        "                DestroyInstance = (IntPtr)(delegate* unmanaged[Cdecl]<VmLoaderData, IntPtr, "
        "GuestContractInstance, void>)&{}_DestroyInstance,\n",
        u.s);
    out += "                Dispatch = new DispatchMechanisms {\n";
    out += "                    Native = new NativeDispatch {\n";
    // This count equals the table's length, because the loop above added exactly one stub per
    // function.
    out += fmt::format("                        FunctionCount = {}u,\n", c.functions.size());
    out += fmt::format("                        Functions = _{}_pin_handle.AddrOfPinnedObject(),\n", u.s);
    out += "                    },\n                },\n            };\n";
    out += "        }\n    }\n}\n\n";
}

// The guard that reports `error` and leaves the stub when `condition` holds.
std::string guard(std::string_view condition, std::string_view error) {
    // The block is indented for the stub's try body. The error is written before returning, so the
    // caller never reads an unset outErr.
    return fmt::format("            if ({}) {{\n                *outErr = {};\n                return;\n            }}\n",
                       condition, error);
}

}  // namespace

// Without a bundle, each plug-in contract becomes one unit with an empty plug-in name and stems
// taken from the contract name. With a bundle, each plug-in contributes one unit per distinct
// contract it implements, named from the plug-in, and its stems are kept distinct across all
// units.
std::vector<CSharpGuestUnit> csharp_guest_units(const Ir& ir) {
    std::vector<CSharpGuestUnit> units;
    if (!ir.bundle) {
        for (const IrContract& c : ir.plugin_contracts) {
            units.push_back({"", contract_const_name(c.name), replace_char_underscore(c.name, '.'),
                             csharp_contract_class_name(c.name), &c});
        }
        return units;
    }
    // A plug-in's stems come from its name alone, so a second contract of
    // the same plug-in (or a plug-in whose name gives the same stems) would
    // declare its class, fields and stubs twice: such a unit takes the
    // contract's names as a suffix, and when those are taken as well (the
    // second contract y of plug-in p takes the stems of a plug-in p_y), a
    // number. A repeated plug-in/contract pair is registered once. The stems
    // turn "-" as well as "." into "_" and the class stem splits at both, so
    // that a plug-in named "calc-core" still gives identifiers, the same ones
    // guest/Init.cs refers to.
    std::vector<std::string> used_s, used_b, used_k;
    std::vector<std::pair<std::string, const IrContract*>> seen;
    for (const IrPlugin& plugin : ir.bundle->plugins) {
        for (const std::string& entry : plugin.implements) {
            const IrContract* c = matching_contract(ir, entry);
            // Entries that name no plug-in contract of this IR, and pairs already seen, are
            // skipped silently.
            if (c == nullptr || contains(seen, std::pair<std::string, const IrContract*>{plugin.name, c})) continue;
            seen.emplace_back(plugin.name, c);
            // Plug-in names are free text: the stems are made identifiers.
            const std::string q = csharp_identifier(plugin.name);
            // Since csharp_identifier turns "-" into "_", plug-in "calc-core" yields q
            // "calc_core". That gives s "CALC_CORE", b "calc_core" and k "CalcCore".
            const CSharpGuestUnit plain{plugin.name, replace_dot_dash_underscore(to_upper(q)),
                                        replace_dot_dash_underscore(to_lower(q)),
                                        csharp_identifier(plugin_class_stem(q)), c};
            CSharpGuestUnit u = plain;
            // Each of the three stems is checked against every stem used so far. A clash in any
            // one of them renames all three together.
            auto taken = [&] { return contains(used_s, u.s) || contains(used_b, u.b) || contains(used_k, u.k); };
            // For plug-in p, a second contract y gets s "P_" followed by y's constant name, b
            // "p_y", and k "P" followed by y in Pascal case.
            if (taken()) {
                u.s += "_" + contract_const_name(c->name);
                u.b += "_" + replace_char_underscore(c->name, '.');
                u.k += csharp_pascal_case(c->name);
            }
            // Numbering starts again from the plain stems, not the suffixed ones, so the
            // candidates become p_2, p_3 and so on until none is used.
            for (int n = 2; taken(); ++n) {
                u.s = fmt::format("{}_{}", plain.s, n);
                u.b = fmt::format("{}_{}", plain.b, n);
                u.k = fmt::format("{}_{}", plain.k, n);
            }
            // All three stems are recorded so that later units avoid them too.
            used_s.push_back(u.s);
            used_b.push_back(u.b);
            used_k.push_back(u.k);
            units.push_back(std::move(u));
        }
    }
    return units;
}

// The parameter is given by value with its ABI type and no ref. It is used for signatures of two
// or more parameters in Contracts.cs.
std::string csharp_guest_param(const IrParam& p) { return fmt::format("{} {}", csharp_abi_type(p.ty), p.name); }

// The factory field and setter are keyed by b and k, and the entry points by s; i is the interface
// type the factory returns. CreateInstance stores the state object behind a normal GCHandle whose
// IntPtr travels in Data. Each thunk turns it back with FromIntPtr, and DestroyInstance frees it.
std::string csharp_guest_factory_block(std::string_view s, std::string_view b, std::string_view k, std::string_view i) {
    std::string out;
    out += fmt::format("    private static Func<IntPtr, {}>? _factory_{};\n", i, b);
    out += R"(    /// <summary>
    /// Register the author factory once, at module initialisation ([ModuleInitializer]).
    /// The factory receives the HostApi pointer when an instance is created, so the SDK
    /// never stores a host pointer of its own.
    /// </summary>
)";
    out += fmt::format("    public static void Set{}Factory(Func<IntPtr, {}> factory) {{ _factory_{} = factory; }}\n\n", k, i, b);
    out += "    /// <summary>Per-instance payload carried in GuestContractInstance.Data (via GCHandle).</summary>\n";
    out += fmt::format("    private sealed class {}InstanceState {{\n", k);
    out += "        // The host pointer captured at instance creation; it routes every host call to its runtime.\n";
    out += "        public IntPtr Host;\n";
    out += fmt::format("        // The author's implementation, created by the factory given to Set{}Factory.\n", k);
    out += fmt::format("        public {} Impl = null!;\n", i);
    out += "    }\n\n";

    out += "    ";
    out += csharp_unmanaged_attribute;
    out += fmt::format(
        "    private static unsafe void {}_CreateInstance(VmLoaderData loaderData, IntPtr host, IntPtr args, "
        "GuestContractInstance* outInstance) {{\n",
        s);
    out += R"(        _ = loaderData;  // Native-dispatch contracts ignore the VM loader handle.
        // Calls the author factory; the payload travels in instance.Data as a normal
        // (non-pinned) GCHandle, an opaque token the host never dereferences. A null
        // handle is written when host is null, no factory was registered, or the
        // factory throws.
        if (outInstance == null) return;
        try {
)";
    out += fmt::format("            var factory = _factory_{};\n", b);
    out += R"(            if (host == IntPtr.Zero || factory is null) {
                *outInstance = new GuestContractInstance { Data = IntPtr.Zero };
                return;
            }
)";
    // The factory runs before the handle is allocated. If it throws, nothing is left to free, and
    // the catch block writes a null Data.
    out += fmt::format("            var state = new {}InstanceState {{ Host = host, Impl = factory(host) }};\n", k);
    out += "            var handle = System.Runtime.InteropServices.GCHandle.Alloc(state);\n";
    out += "            *outInstance = new GuestContractInstance {\n";
    out += "                Data = System.Runtime.InteropServices.GCHandle.ToIntPtr(handle),\n";
    out += fmt::format("                ContractId = {}_CONTRACT_ID,\n", s);
    out += R"(            };
        } catch {
            *outInstance = new GuestContractInstance { Data = IntPtr.Zero };
        }
    }

)";
    out += "    ";
    out += csharp_unmanaged_attribute;
    out += fmt::format(
        "    private static void {}_DestroyInstance(VmLoaderData loaderData, IntPtr host, GuestContractInstance instance) "
        "{{\n",
        s);
    out += R"(        _ = loaderData;  // Native-dispatch contracts ignore the VM loader handle.
        // Frees the GCHandle allocated by CreateInstance; the host calls destroy
        // exactly once per instance.
        if (instance.Data == IntPtr.Zero) return;
        try {
            System.Runtime.InteropServices.GCHandle.FromIntPtr(instance.Data).Free();
        } catch {
            // Foreign or double-freed handle: nothing safe to do in a native callback.
        }
    }

)";
    return out;
}

// The method builds the body of one stub. It checks outErr first, since every later failure is
// reported through it, then the instance and, where needed, the pointers. Next it recovers the
// state, unpacks the arguments, calls the implementation, stores any result and reports Ok. A
// GuestException keeps its code unless that code is Ok; any other exception is reported as Panic.
std::string csharp_guest_thunk_body(std::string_view state_class, std::string_view contract_class,
                                    std::string_view method, std::string_view record_stem, const IrFunction& original,
                                    const std::vector<IrTypeDef>& types) {
    // A single parameter becomes a local of the stub's try block next to
    // these (the catch blocks' `ex` and `msg` live in sibling scopes).
    const IrFunction f = csharp_rename_clashing_params(original, csharp_fixed_names_of(CSharpName::GuestThunkLocal));
    constexpr std::string_view invalid_pointer = "new AbiError { Code = (uint)AbiErrorCode.InvalidPointer }";
    std::string out = "        if (outErr == null) return;\n        try {\n";
    out += guard("instance.Data == IntPtr.Zero",
                 "new AbiError { Code = (uint)AbiErrorCode.InvalidPointer, Message = "
                 "StringViewHelper.StaticMessage(\"instance is null\") }");
    // argsPtr is required only when the function has parameters, and outPtr only when it returns
    // something. A parameterless void function therefore accepts null for both.
    if (!f.params.empty()) out += guard("argsPtr == IntPtr.Zero", invalid_pointer);
    if (f.ret) out += guard("outPtr == IntPtr.Zero", invalid_pointer);
    out += "            // instance.Data is the GCHandle token produced by CreateInstance.\n";
    out += fmt::format(
        "            var state = ({}?)System.Runtime.InteropServices.GCHandle.FromIntPtr(instance.Data).Target;\n",
        state_class);
    out += guard("state is null",
                 "new AbiError { Code = (uint)AbiErrorCode.InvalidPointer, Message = "
                 "StringViewHelper.StaticMessage(\"instance payload collected\") }");
    out += "            var impl = state.Impl;\n";

    std::string args;
    if (f.params.size() == 1) {
        const IrParam& p = f.params.front();
        const std::string t = csharp_abi_type(p.ty);
        if (p.ty.is_named()) {
            // A named type is bound by ref directly to the caller's memory, without a copy. This
            // matches the ref parameter in the guest interface.
            out += fmt::format("            ref var {} = ref *({}*)argsPtr;\n", p.name, t);
            args = fmt::format("ref {}", p.name);
        } else {
            out += fmt::format("            var {} = *({}*)argsPtr;\n", p.name, t);
            args = p.name;
        }
    } else if (f.params.size() >= 2) {
        const std::string record = fmt::format("{}{}Args", contract_class, record_stem);
        // The record name and csharp_args_fields give the same field names the record was declared
        // with. For function add(a, b) of math.calc, this passes packed.A, packed.B in parameter
        // order.
        out += fmt::format("            var packed = *({}*)argsPtr;\n", record);
        std::vector<std::string> fields = csharp_args_fields(record, f.params);
        for (std::string& field : fields) field.insert(0, "packed.");
        args = csharp_join(fields, ", ");
    }
    const std::string_view fn = method;
    if (f.ret) {
        out += fmt::format("            var result = impl.{}({});\n", fn, args);
        if (holds_no_data(*f.ret)) {
            // C gives a result without data no room, and a C# value of it
            // would write a byte past the caller's slot.
            out += "            _ = result;\n";
        } else {
            out += csharp_result_view_check("            ", f, types);
            // The result is written through outPtr, cast to the ABI return type, and only after
            // the call has returned.
            out += fmt::format("            *({}*)outPtr = result;\n", csharp_return_type(f));
        }
    } else {
        out += fmt::format("            impl.{}({});\n", fn, args);
    }
    out += R"(            *outErr = new AbiError { Code = (uint)AbiErrorCode.Ok };
        } catch (Quillmar.Guest.GuestException ex) {
            var msg = StringViewHelper.StaticMessage(ex.Message);
            // Code 0 is success to the other side: a failure never goes out with it.
            *outErr = new AbiError { Code = ex.Code != (uint)AbiErrorCode.Ok ? ex.Code : (uint)AbiErrorCode.Generic, Message = msg };
        } catch {
            var msg = StringViewHelper.StaticMessage("plugin panicked");
            *outErr = new AbiError { Code = (uint)AbiErrorCode.Panic, Message = msg };
        }
)";
    return out;
}

// Writes one interface per plug-in contract, with method names indexed by position like the stubs.
// Signatures take three shapes: no parameters; one parameter, passed by ref when its type is
// named; or several parameters, each by value. These match how the thunk body passes its
// arguments.
std::string write_csharp_guest_contracts(const Ir& ir) {
    std::string out(csharp_guest_header);
    out += "using Quillmar.Guest;\nusing Quillmar.Abi;\nusing System;\n\n";
    for (const IrContract& c : ir.plugin_contracts) {
        out += fmt::format("/// Guest interface for contract `{}` (id=0x{:016x})\n", c.name, c.id);
        const std::string i = csharp_guest_interface_name(c.name);
        out += fmt::format("public interface {} {{\n", i);
        const std::vector<std::string> methods = csharp_interface_method_names(c.functions);
        for (const IrFunction& original : c.functions) {
            const std::string r = csharp_return_type(original);
            const std::string& fn = methods[csharp_position(c.functions, original)];
            // Only keyword names are escaped here. The thunk's extra renaming touches just its
            // locals, and it passes arguments by position, so the two sets of names need not
            // agree.
            const IrFunction f = csharp_rename_keyword_params(original);
            if (f.params.empty()) {
                out += fmt::format("    {} {}();\n", r, fn);
            } else if (f.params.size() == 1) {
                const IrParam& p = f.params.front();
                if (p.ty.is_named()) {
                    out += fmt::format("    {} {}(ref {} {});\n", r, fn, csharp_abi_type(p.ty), p.name);
                } else {
                    out += fmt::format("    {} {}({} {});\n", r, fn, csharp_abi_type(p.ty), p.name);
                }
            } else {
                std::vector<std::string> params;
                for (const IrParam& p : f.params) params.push_back(csharp_guest_param(p));
                out += fmt::format("    {} {}({});\n", r, fn, csharp_join(params, ", "));
            }
        }
        out += "}\n\n";
    }
    return out;
}

std::string write_csharp_guest_interfaces(const Ir& ir) {
    std::string out(csharp_guest_header);
    out += "using System;\nusing System.Runtime.CompilerServices;\nusing Quillmar.Guest;\nusing Quillmar.Abi;\n"
           "using System.Runtime.InteropServices;\n\n";
    for (const CSharpGuestUnit& u : csharp_guest_units(ir)) {
        // The plug-in name is free text, so it is escaped to keep a line break in it from ending
        // the comment.
        if (ir.bundle) out += fmt::format("// Plugin: {}\n", csharp_comment_text(u.plugin));
        write_interfaces_block(out, u, ir);
    }
    return out;
}

// The zero-sized scope is held for the whole call, so every writer below runs inside it. first
// marks where this call's files begin in out, so the nullable context is opened only on files
// appended here. Bundle files, host contracts and peer callers are written only when the IR has
// them.
GenerateResult csharp_generate_guest(const Ir& ir, std::vector<GeneratedFile>& out) {
    const ZeroSizedScope zero_sized(ir);
    const std::size_t first = out.size();
    out.push_back({"guest/Types.cs", write_csharp_guest_types(ir), false});
    out.push_back({"guest/Contracts.cs", write_csharp_guest_contracts(ir), false});
    out.push_back({"guest/Interfaces.cs", write_csharp_guest_interfaces(ir), false});
    out.push_back({"guest/Init.cs", write_csharp_guest_init(ir), true});
    if (ir.bundle) {
        out.push_back({"guest/BundleConstants.cs", write_csharp_bundle_constants(*ir.bundle), false});
        out.push_back({"manifest.toml", write_csharp_bundle_manifest(ir), true});
    }
    if (!ir.host_contracts.empty()) {
        out.push_back({"guest/HostContracts.cs", write_csharp_guest_host_contracts(ir), false});
    }
    if (const auto peers = peer_contracts(ir); !peers.empty()) {
        out.push_back({"guest/PeerCallers.cs", write_csharp_peer_callers(ir, peers), false});
    }
    csharp_open_nullable_context(out, first);
    return {};
}

}  // namespace quill
