// The host side of the Lua bindings: the types and callers modules, and for
// host contracts the abstract classes a host author fills in plus the
// factories that turn such an implementation into a HostContractInterface
// reached through the Lua loader's virtual-machine dispatch.
#include <fmt/format.h>

#include "generators/lua/lua_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {


// Builds the factory's Lua name by passing the contract name through replace_char_underscore with
// '.' and then lower-casing it, inside "create_{}_interface". The same text names the `M.`
// function and starts both nil-argument error messages.
std::string factory_name(std::string_view contract_name) {
    return fmt::format("create_{}_interface", to_lower(replace_char_underscore(contract_name, '.')));
}

// Returns true as soon as any host contract function has two or more parameters. Only such
// functions read their arguments through a packed struct, so when this is false
// write_lua_interface_factories leaves the argument-struct cdef block out entirely.
bool has_packed_function(const Ir& ir) {
    for (const IrHostContract& k : ir.host_contracts) {
        for (const IrFunction& f : k.functions) {
            if (f.params.size() >= 2) return true;
        }
    }
    return false;
}

// A u64 enum argument reads as a uint64 cdata; the implementation gets the
// number form that the enum's members have. Other reads stay as they are.
std::string u64_enum_number(const std::string& read, const TypeRef& ty, const std::vector<IrEnum>& enums) {
    // Only a u64 enum is rewritten; any other type, including enums of other reprs, keeps the read
    // expression unchanged.
    const IrEnum* e = find_enum(ty, enums);
    if (e == nullptr || e->repr != EnumRepr::U64) return read;
    return lua_enum_number(read, *e);
}

// Fails the call for a view in the argument `param` read from `value` that
// the plug-in handed over with a null pointer and a length (ffi.string would
// read from address 0), or that is longer than a Lua string (ffi.string
// would read fewer bytes, or raise).
void write_view_checks(std::string& out, std::string_view value, std::string_view what, std::string_view param,
                       const TypeRef& ty, const std::vector<IrTypeDef>& types) {
    // The check lines are indented to the depth of a dispatch branch, and the error one level
    // deeper. The error is raised inside the dispatch's pcall, so a refused view ends the call
    // with AbiErrorCode.Panic rather than reaching the implementation.
    write_lua_view_checks(
        out, "                ", value, lua_view_paths(ty, types),
        [&](std::string_view shown) { return fmt::format("{}: {}", what, lua_argument_view_subject(param, shown)); },
        [](std::string_view message, LuaViewFault) { return fmt::format("                    error({})\n", message); });
}

// Fails the call for a bool in the argument `param` whose byte, as the
// plug-in wrote it, is neither 0 nor 1 (LuaJIT would read it as true):
// `paths` in `value`, checked before the bool is read as one.
void write_bool_checks(std::string& out, std::string_view value, std::string_view what, std::string_view param,
                       const std::vector<LuaBoolPath>& paths) {
    // Same layout as write_view_checks. The message names the bool by its schema path inside the
    // argument `param`.
    write_lua_bool_checks(
        out, "                ", value, paths,
        [&](std::string_view shown) { return fmt::format("{}: {}", what, lua_argument_view_subject(param, shown)); },
        [](std::string_view message) { return fmt::format("                    error({})\n", message); });
}

bool is_bool(const TypeRef& ty) { return ty.is_primitive() && ty.primitive() == Primitive::Bool; }

// Emits the Lua lines that turn the raw `args` pointer into one local per parameter, named by
// `locals`. There are three layouts: nothing for no parameters, `args` pointing straight at the
// lone value for one parameter, or `args` pointing at the packed argument struct for two or more.
// Every view and bool check is emitted before the value it guards is handed to the implementation.
void write_argument_unpacking(std::string& out, std::string_view h, std::string_view what, const IrFunction& f,
                              const std::vector<std::string>& locals, const std::vector<IrEnum>& enums,
                              const std::vector<IrTypeDef>& types) {
    // With no parameters `args` is never read, so no line is emitted.
    if (f.params.empty()) return;
    if (f.params.size() == 1) {
        const IrParam& p = f.params.front();
        const std::string& name = locals.front();
        // The StringView is copied out first so its pointer and length can be checked. ffi.string
        // then gives the implementation a Lua string with its own copy of the bytes.
        if (p.ty.is(SpecialType::StringView)) {
            out += fmt::format("                local {}_sv = ffi.cast(\"const StringView*\", args)[0]\n", name);
            write_view_checks(out, name + "_sv", what, p.name, p.ty, types);
            out += fmt::format("                local {0} = ffi.string({0}_sv.ptr, {0}_sv.len)\n", name);
        } else if (p.ty.is(SpecialType::Buffer)) {
            out += fmt::format("                local {}_buf = ffi.cast(\"const Buffer*\", args)[0]\n", name);
            write_view_checks(out, name + "_buf", what, p.name, p.ty, types);
            out += fmt::format("                local {0} = ffi.string({0}_buf.ptr, {0}_buf.len)\n", name);
        } else {
            // A lone bool is checked on its raw byte at `args` before the cast reads it, because
            // after the read LuaJIT yields true for any nonzero byte. Other types have their bools
            // checked on the local after the read (see below).
            if (is_bool(p.ty)) write_bool_checks(out, "args", what, p.name, lua_bool_paths(p.ty, types));
            // lua_const_pointer_to gives "void* const*" for a pointer type, so the value read is a
            // void* that can be handed back as a Ptr result.
            const std::string read = fmt::format("ffi.cast(\"{}\", args)[0]", lua_const_pointer_to(lua_cdef_type(p.ty, enums)));
            out += fmt::format("                local {} = {}\n", name,
                               lua_owned_value(u64_enum_number(read, p.ty, enums), p.ty, enums));
            // For a record argument the views inside it are checked on the local, which
            // lua_owned_value has already made into the implementation's own copy.
            write_view_checks(out, name, what, p.name, p.ty, types);
            if (!is_bool(p.ty)) write_bool_checks(out, name, what, p.name, lua_bool_paths(p.ty, types));
        }
        return;
    }
    // The field names come from lua_param_fields, the same source write_lua_args_typedef uses for
    // the struct it declares. This keeps `packed.<field>` in step with the cdef.
    const std::vector<std::string> fields = lua_param_fields(f.params);
    out += fmt::format("                local packed = ffi.cast(\"const {}*\", args)[0]\n", args_struct_name(h, f.name));
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const IrParam& p = f.params[i];
        // View fields are checked and read straight out of `packed` without copying the view
        // struct first.
        if (p.ty.is(SpecialType::StringView) || p.ty.is(SpecialType::Buffer)) {
            write_view_checks(out, "packed." + fields[i], what, p.name, p.ty, types);
            out += fmt::format("                local {} = ffi.string(packed.{}.ptr, packed.{}.len)\n", locals[i], fields[i],
                               fields[i]);
        } else {
            if (is_bool(p.ty)) {
                // A bool field is checked through a path that names the argument struct and the
                // field, with an empty access suffix, so its byte is read from `packed` before the
                // field is.
                write_bool_checks(out, "packed", what, p.name, {LuaBoolPath{"", args_struct_name(h, f.name), fields[i], ""}});
            }
            // A record field is copied by lua_owned_value, since `packed` is a reference into
            // caller memory that is reused or freed after the call.
            out += fmt::format("                local {} = {}\n", locals[i],
                               lua_owned_value(u64_enum_number(fmt::format("packed.{}", fields[i]), p.ty, enums), p.ty, enums));
            write_view_checks(out, locals[i], what, p.name, p.ty, types);
            if (!is_bool(p.ty)) write_bool_checks(out, locals[i], what, p.name, lua_bool_paths(p.ty, types));
        }
    }
}

// Stores an implementation's result. A string for a StringView or Buffer
// result is handed out as a view of the Lua string itself, kept alive until
// the next call of the same function (one LuaJIT state runs on one thread at
// a time, so that is also the same thread), the rule of every host side.
void write_result_store(std::string& out, const TypeRef& ret, const std::vector<IrEnum>& enums,
                        const std::vector<IrTypeDef>& types, std::string_view what) {
    // The glue refuses to send a view that points at nothing, as the other
    // side's glue refuses to read one.
    const auto sent_checks = [&](std::string_view indent, std::string_view value) {
        // Passes false for long_views, so only a null pointer with a nonzero length is refused. A
        // view that is sent is not read by ffi.string here, so its length is not limited to a Lua
        // string.
        write_lua_view_checks(
            out, indent, value, lua_view_paths(ret, types),
            [&](std::string_view shown) { return fmt::format("{}: {}", what, lua_result_view_subject(shown)); },
            [&](std::string_view message, LuaViewFault) { return fmt::format("{}    error({})\n", indent, message); },
            false);
    };
    // A record result holding views is stored first and checked afterwards on `out_ref[0]`, so the
    // checks see the C layout of what was actually written. A named enum is excluded here even
    // though it is named.
    if (ret.is_named() && find_enum(ret, enums) == nullptr && !lua_view_paths(ret, types).empty()) {
        out += fmt::format("                local out_ref = ffi.cast(\"{}*\", out)\n", lua_cdef_type(ret, enums));
        out += "                out_ref[0] = result\n";
        sent_checks("                ", "out_ref[0]");
        return;
    }
    // This branch covers scalars, enums and records without views. Records skip the kind check
    // because LuaJIT itself fails the store when it cannot convert the value.
    if (!ret.is(SpecialType::StringView) && !ret.is(SpecialType::Buffer)) {
        // LuaJIT would store a boolean as 1, a number as true and a number
        // out of the type's range as another number; a record it cannot
        // convert fails the call by itself.
        if (lua_is_scalar(ret) || find_enum(ret, enums) != nullptr) {
            // The kind check comes first; its message reports type(result), such as "got boolean".
            const LuaArgCheck check = lua_result_check("result", ret, enums);
            out += fmt::format("                if {} then\n", check.refused);
            out += fmt::format("                    error(\"{}: result must be {}, got \" .. type(result))\n", what,
                               check.expected);
            // The range check only runs for values that passed the kind check. For example, 300
            // returned for a u8 is refused with tostring(result) in the message instead of being
            // stored as 44.
            if (const auto range = lua_range_check("result", ret, enums, LuaValueRole::Result)) {
                out += fmt::format("                elseif {} then\n", range->refused);
                out += fmt::format("                    error(\"{}: result must be {}, got \" .. tostring(result))\n", what,
                                   range->expected);
                // As an elseif after the range check, the adjustment only applies to in-range
                // values. For a u32 bit set, a negative number from bit.* is rewritten to its 32
                // bits before the store.
                if (const auto adjust = lua_range_adjust("result", ret, enums, LuaValueRole::Result)) {
                    out += fmt::format("                elseif {} then\n", adjust->when);
                    out += fmt::format("                    {}\n", adjust->statement);
                }
            }
            out += "                end\n";
        }
        // The store happens after every check, so a refused value leaves `out` unwritten.
        out += fmt::format("                ffi.cast(\"{}*\", out)[0] = result\n", lua_cdef_type(ret, enums));
        return;
    }
    const bool view = ret.is(SpecialType::StringView);
    out += fmt::format("                local out_ref = ffi.cast(\"{}*\", out)\n", view ? "StringView" : "Buffer");
    // The Lua string is kept in returned[fn_id] so the memory that ptr points into stays alive.
    // The next result of the same fn_id replaces it, which ends that lifetime. A Buffer gets cap
    // equal to the length.
    out += "                if type(result) == \"string\" then\n"
           "                    returned[fn_id] = result\n"
           "                    out_ref[0].ptr = ffi.cast(\"void*\", result)\n"
           "                    out_ref[0].len = #result\n";
    if (!view) out += "                    out_ref[0].cap = #result\n";
    // A StringView or Buffer cdata is passed through as it is, after the null-pointer check on the
    // value itself.
    out += fmt::format("                elseif ffi.istype(\"{}\", result) then\n", view ? "StringView" : "Buffer");
    sent_checks("                    ", "result");
    out += "                    out_ref[0] = result\n"
           "                else\n";
    // Any other Lua type, such as a number or a table, fails the call with its type name.
    out += fmt::format("                    error(\"{}: returned a \" .. type(result) .. \", not a string\")\n", what);
    out += "                end\n";
}

// Emits one `M.create_<contract>_interface` function. It builds `default_impl` once, keeps further
// implementations in `instances` keyed by integer id, and wires the dispatch, create and destroy
// callbacks into a HostContractInterface. Everything that interface points at is anchored in
// `_anchors`.
void write_factory(std::string& out, const IrHostContract& k, const std::vector<IrEnum>& enums,
                   const std::vector<IrTypeDef>& types) {
    const std::string h = host_type_name(k.name);
    const std::string factory = factory_name(k.name);
    out += fmt::format("-- Create a host contract interface for `{}` (VM dispatch via the lua\n", k.name);
    out += R"lua(-- loader trampoline — see the file header for why native dispatch is
-- impossible under LuaJIT).
--
-- Arguments:
--     factory: a function () -> impl that builds a FRESH implementation
--         table (methods matching the contract) per instance. The runtime
--         calls create_instance once per non-singleton caller (so each gets
--         independent state) and once total for singletons (shared state).
--     lua_bridge_lib: ffi.load handle for the lua loader cdylib
--         (libquillmar_lua), e.g. require('quillmar.loaders.lua').bridge_lib()
--
-- Memory:
-- The returned interface is anchored and lives for the lifetime of the program,
-- and so does lua_bridge_lib, whose two functions it points at.
)lua";
    out += fmt::format("function M.{}(factory, lua_bridge_lib)\n", factory);
    out += fmt::format(
        "    if factory == nil then\n        error(\"{}: factory is nil (pass a function () -> impl)\")\n    end\n",
        factory);
    out += fmt::format(
        "    if lua_bridge_lib == nil then\n        error(\"{}: lua_bridge_lib is nil (pass the lua loader cdylib "
        "handle)\")\n    end\n\n",
        factory);
    // `instance_data` carries the integer id cast to a pointer rather than a real address. Id 0
    // selects `default_impl`, which `factory` builds once when the interface is created. An id
    // with no entry makes the call return FunctionNotAvailable.
    out += R"lua(    local instances = {}
    local returned = {}
    local next_id = 1
    local default_impl = factory()

    local function dispatch(instance_data, fn_id, args, out)
        local ok, code = pcall(function()
            local impl
            local inst_id = tonumber(ffi.cast("uintptr_t", instance_data))
            if inst_id == 0 then
                impl = default_impl
            else
                impl = instances[inst_id]
            end
            if impl == nil then
                return AbiErrorCode.FunctionNotAvailable
            end
)lua";
    // `fn_id` is the function's position in k.functions, so reordering a contract's functions
    // renumbers its dispatch.
    const std::vector<std::string> methods = lua_method_names(k.functions, LuaScope::HostContract);
    for (std::size_t position = 0; position < k.functions.size(); ++position) {
        const IrFunction& f = k.functions[position];
        const std::vector<std::string> locals = lua_param_locals(f.params, LuaScope::HostContract);
        // Each function becomes its own `if fn_id == N` branch that returns Ok. An fn_id matching
        // no branch falls through to FunctionNotAvailable after the last branch.
        out += fmt::format("            if fn_id == {} then\n", position);
        // `what` has the form "<host class>.<method>" and prefixes every error message raised in
        // this branch.
        const std::string what = fmt::format("{}.{}", h, methods[position]);
        write_argument_unpacking(out, h, what, f, locals, enums, types);
        if (lua_has_return(f.ret)) {
            out += fmt::format("                local result = impl:{}({})\n", methods[position],
                               lua_argument_names(f.params, LuaScope::HostContract));
            write_result_store(out, *f.ret, enums, types, what);
        } else {
            out += fmt::format("                impl:{}({})\n", methods[position],
                               lua_argument_names(f.params, LuaScope::HostContract));
            // Nothing is written through `out` for a function without a result.
            out += "                local _ = out\n";
        }
        out += "                return AbiErrorCode.Ok\n"
               "            end\n";
    }
    // Any Lua error inside the pcall, whether from an argument check or from the implementation,
    // becomes AbiErrorCode.Panic. Instance ids start at next_id = 1 and only grow, so 0 stays
    // reserved for the default implementation, and destroy_instance never removes it.
    out += R"lua(            return AbiErrorCode.FunctionNotAvailable
        end)
        if not ok then
            return AbiErrorCode.Panic
        end
        return code
    end

    local function create_instance(this, args, out_ptr)
        local _ = this
        local _ = args
        local inst_impl = factory()
        local id = next_id
        next_id = next_id + 1
        instances[id] = inst_impl
        local hci = ffi.cast("HostContractInstance*", out_ptr)
        hci.data = ffi.cast("void*", id)
    end

    local function destroy_instance(instance_data)
        local id = tonumber(ffi.cast("uintptr_t", instance_data))
        if id ~= 0 then
            instances[id] = nil
        end
    end

    local dispatch_cb = ffi.cast("QuillmarLuaHostDispatchCallback", dispatch)
    local create_cb = ffi.cast("QuillmarLuaHostCreateInstanceFn", create_instance)
    local destroy_cb = ffi.cast("QuillmarLuaHostDestroyCallback", destroy_instance)
    local bridge = ffi.new("QuillmarLuaHostDispatchBridge")
    bridge.callback = dispatch_cb
    bridge.destroy_callback = destroy_cb

    local interface = ffi.new("HostContractInterface")
)lua";
    // The id is written as 16 hex digits with the ULL suffix, so LuaJIT parses a uint64 literal
    // and keeps all 64 bits, which a Lua number could not hold beyond 2^53.
    out += fmt::format("    interface.contract_id = 0x{:016x}ULL\n", k.id);
    out += fmt::format("    interface.contract_version.major = {}\n", k.version.major);
    out += fmt::format("    interface.contract_version.minor = {}\n", k.version.minor);
    out += fmt::format("    interface.contract_version.patch = {}\n", k.version.patch);
    out += k.singleton ? "    interface.singleton = 1  -- singleton\n" : "    interface.singleton = 0  -- multi-instance\n";
    // The bridge is given both as user_data and as the vm loader_data. Destroy and vm calls go to
    // the bridge library's two functions, which is why lua_bridge_lib is anchored with the
    // interface.
    out += R"lua(    interface.dispatch_type = ffi.C.DispatchType_VirtualMachine
    interface.runtime = nil  -- set by the runtime during registration
    interface.user_data = ffi.cast("void*", bridge)
    interface.create_instance = create_cb
    interface.destroy_instance = lua_bridge_lib.quillmar_lua_host_destroy_instance
    interface.dispatch.vm.call = lua_bridge_lib.quillmar_lua_host_vm_dispatch
    interface.dispatch.vm.loader_data.data = ffi.cast("void*", bridge)

    _anchors[#_anchors + 1] = { interface = interface, bridge = bridge, dispatch_cb = dispatch_cb, create_cb = create_cb, destroy_cb = destroy_cb, instances = instances, default_impl = default_impl, lua_bridge_lib = lua_bridge_lib }
    return interface
end

)lua";
}

}  // namespace

// For each host contract, emits a class table whose `new` sets the class as the metatable. Each
// contract function becomes a method that raises until a host subclass overrides it. The module
// then exports the contract id constants and the classes.
std::string write_lua_host_contracts(const Ir& ir) {
    std::string out(lua_file_header);
    out += "local M = {}\n\n";
    for (const IrHostContract& k : ir.host_contracts) {
        const std::string h = host_type_name(k.name);
        out += fmt::format("-- Host contract `{}` (id=0x{:016x})\n", k.name, k.id);
        out += fmt::format("local {} = {{}}\n", h);
        // With `__index` pointing at the class, objects from `new` (and from subclasses created
        // with it) find their methods on the class table.
        out += fmt::format("{0}.__index = {0}\n\n", h);
        out += fmt::format("--- @return {}\n", h);
        out += fmt::format("function {}:new()\n", h);
        out += "    local obj = {}\n"
               "    setmetatable(obj, self)\n"
               "    return obj\n"
               "end\n\n";
        const std::vector<std::string> methods = lua_method_names(k.functions, LuaScope::HostContract);
        for (std::size_t index = 0; index < k.functions.size(); ++index) {
            const IrFunction& f = k.functions[index];
            const std::vector<std::string> locals = lua_param_locals(f.params, LuaScope::HostContract);
            // The note is emitted only when some argument is a record, which the implementation
            // receives as its own copy.
            if (lua_takes_record(f, ir.enums)) out += lua_record_copy_note("--- ");
            out += "--- @param self table\n";
            for (std::size_t i = 0; i < f.params.size(); ++i) {
                out += fmt::format("--- @param {} {}\n", locals[i], lua_annotation_type(f.params[i].ty, ir.enums, LuaValueRole::Argument));
            }
            // A function without a result is annotated as returning nil.
            out += fmt::format("--- @return {}\n", f.ret ? lua_annotation_type(*f.ret, ir.enums, LuaValueRole::Result) : std::string("nil"));
            out += fmt::format("function {}:{}({})\n", h, methods[index],
                               lua_argument_names(f.params, LuaScope::HostContract));
            // Level 2 makes the error point at the code that called the unimplemented method. The
            // message uses the schema's function name rather than the Lua method name.
            out += fmt::format("    error(\"abstract method: {} must be implemented by host\", 2)\n", f.name);
            out += "end\n\n";
        }
        out += "\n";
    }
    out += "-- Contract ID constants\n";
    for (const IrHostContract& k : ir.host_contracts) {
        // Each constant is named by the upper-cased host class name plus "_CONTRACT_ID". It holds
        // the same uint64 id that the interface's contract_id is given.
        out += fmt::format("M.{}_CONTRACT_ID = 0x{:016x}ULL\n", to_upper(host_type_name(k.name)), k.id);
    }
    out += "\n";
    out += "-- Export host contract classes\n";
    for (const IrHostContract& k : ir.host_contracts) out += fmt::format("M.{0} = {0}\n", host_type_name(k.name));
    out += "\n";
    out += "return M\n";
    return out;
}

// The order of this text matters: ffi and AbiErrorCode, then the cdef_guarded function, then the
// bridge declarations, then the argument structs, then M and `_anchors`, and finally the factories
// that use all of these. The AbiErrorCode values are the ones the dispatch returns to the runtime.
std::string write_lua_interface_factories(const Ir& ir) {
    std::string out(lua_file_header);
    out += R"lua(-- Requires the quillmar_abi cdefs (HostContractInterface, AbiError, ...);
-- the host must require("quillmar_abi") before requiring this module.
local ffi = require("ffi")

-- ABI error codes (match quillmar_abi.AbiErrorCode)
local AbiErrorCode = {
    Ok = 0,
    Panic = 3,
    FunctionNotAvailable = 6,
}

)lua";
    // This defines the local cdef_guarded function before any call to it below.
    out += lua_cdef_guarded;
    out += R"lua(cdef_guarded([[
    typedef uint32_t (*QuillmarLuaHostDispatchCallback)(void* /*instance_data*/, uint32_t, const void*, void*);
    typedef void (*QuillmarLuaHostDestroyCallback)(void* /*instance_data*/);
    typedef void (*QuillmarLuaHostCreateInstanceFn)(const HostContractInterface*, const void*, HostContractInstance*);
    typedef struct QuillmarLuaHostDispatchBridge {
        QuillmarLuaHostDispatchCallback callback;
        QuillmarLuaHostDestroyCallback destroy_callback;
    } QuillmarLuaHostDispatchBridge;
    void quillmar_lua_host_vm_dispatch(VmLoaderData, GuestContractInstance, uint32_t, const void*, void*, CallArena*, AbiError*);
    void quillmar_lua_host_destroy_instance(const HostContractInterface*, HostContractInstance);
]])

)lua";
    // Argument structs are declared only for functions with two or more parameters, the same
    // condition under which write_argument_unpacking reads a `packed` struct.
    if (has_packed_function(ir)) {
        out += "cdef_guarded([[\n";
        for (const IrHostContract& k : ir.host_contracts) {
            const std::string h = host_type_name(k.name);
            for (const IrFunction& f : k.functions) {
                if (f.params.size() >= 2) write_lua_args_typedef(out, h, f, ir.enums);
            }
        }
        out += "]])\n\n";
    }
    out += R"lua(local M = {}

-- Anchors for cdata that must stay alive after a factory returns: the
-- runtime keeps the interface pointer for its whole lifetime and every
-- dispatch reaches the bridge + callback, through the bridge library's
-- functions (a collected ffi.load handle unmaps its library). Module-local
-- (per-VM) state.
local _anchors = {}

)lua";
    // Each factory is emitted after `_anchors` and the declarations it relies on, and before the
    // closing `return M`.
    for (const IrHostContract& k : ir.host_contracts) write_factory(out, k, ir.enums, ir.types);
    out += "return M\n";
    return out;
}

// Record names are escaped first, so a record named like a generated argument struct gets a
// trailing "_" in every file. The types and callers modules are always written; the contract
// classes and the factories are written only when the schema has host contracts.
GenerateResult lua_generate_host(const Ir& schema, std::vector<GeneratedFile>& out) {
    const Ir ir = lua_escape_record_names(schema);
    out.push_back(GeneratedFile{"host/types.lua", write_lua_types_file(ir), false});
    out.push_back(GeneratedFile{"host/callers.lua", write_lua_host_callers(ir), false});
    if (!ir.host_contracts.empty()) {
        out.push_back(GeneratedFile{"host/contracts.lua", write_lua_host_contracts(ir), false});
        out.push_back(GeneratedFile{"host/interface_factories.lua", write_lua_interface_factories(ir), false});
    }
    return {};
}

}  // namespace quill
