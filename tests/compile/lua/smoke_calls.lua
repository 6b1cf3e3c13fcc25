-- The callers and implementations of the Lua smoke round trip over any schema,
-- shared by the joined check of the Lua bindings (smoke.lua, host and guest in
-- one LuaJIT state) and the cross-language runs (tests/abi/lua/smoke_host.lua
-- and smoke_plugin.lua, against a plug-in or a host of another language).
--
--   local S = dofile("smoke_calls.lua")(SCHEMA, TYPES)
--
-- SCHEMA is what smoke_schema.py wrote for the api.toml: the type of every
-- parameter and result, which the generated Lua does not say. TYPES is a
-- generated types module (host or guest) for the record types.
--
-- The values follow the smoke convention of tests/compile/cpp/smoke/smoke.hpp,
-- so that either side may be C++: argument k of a call and the result of
-- function k are make(TYPE, k): a number k + 1 (a pointer too, which no one
-- dereferences), a bool that alternates, "smoke" for a string and 1, 2, 3
-- for bytes, the first variant of an enum (a bit set's value k + 1, an enum
-- without variants 0), a record zeroed but for its enums, each set (at any
-- depth) as argument 0 of its type would be; records are not compared. An
-- argument or result packed into the wrong slot, or a call that reaches the
-- wrong function, arrives as another value.
local ffi = require("ffi")

return function(schema, types)
    local S = { failures = {}, reached = 0, counts = { plugin = 0, host = 0, peer = 0 } }
    local TEXT, BYTES = "smoke", "\1\2\3"

    local function fail(what)
        S.failures[#S.failures + 1] = what
        io.stderr:write("FAILED: " .. what .. "\n")
    end
    S.fail = fail

    local function addr(p) return tonumber(ffi.cast("uintptr_t", ffi.cast("const void*", p))) end
    S.addr = addr

    -- A string result or argument as the bindings give it: a Lua string, or
    -- a StringView or Buffer record.
    local function text_of(v)
        if type(v) == "string" then return v end
        if type(v) ~= "cdata" then return nil end
        return v.len ~= 0 and ffi.string(v.ptr, v.len) or ""
    end

    local record_types = {}
    local function record_type(name)
        local t = record_types[name]
        if t == nil then
            -- The types module keys a record by its name, or the name with a
            -- trailing _ where the bindings had to escape it.
            t = types[name] or types[name .. "_"]
            if t == nil then error("the types module has no record " .. name) end
            record_types[name] = t
        end
        return t
    end

    -- An enum value as its representation holds it: the generated tables
    -- may write a value (~0, a wide bit) that only the C field wraps.
    local REPR = { u8 = "uint8_t", u16 = "uint16_t", u32 = "uint32_t", u64 = "uint64_t",
                   i8 = "int8_t", i16 = "int16_t", i32 = "int32_t", i64 = "int64_t" }
    local function as_repr(v, name)
        local box = ffi.new(REPR[schema.enums[name].repr] .. "[1]")
        box[0] = v
        return tostring(box[0])
    end

    local function enum_value(name, k)
        local e = schema.enums[name]
        if e.bitflag then return k + 1 end
        if e.first == nil then return 0 end
        local values = types[name]
        if type(values) ~= "table" or values[e.first] == nil then
            error("the types module has no variant " .. name .. "." .. e.first)
        end
        return values[e.first]
    end

    -- Sets every enum of the record `value` (of record `name`), at any depth,
    -- to its smoke value: a plain enum whose variants are all nonzero has no
    -- value for the zero the record was made with, which a Rust side refuses.
    -- The C struct names a field as the schema does, or with trailing "_"
    -- where the name is a C keyword or an earlier field took it: the first
    -- such spelling that the struct has and no earlier field took.
    local function fill(value, name)
        local ct, taken = record_type(name), {}
        for _, field in ipairs(schema.records[name]) do
            local c_name = field.name
            while ffi.offsetof(ct, c_name) == nil or taken[c_name] do
                c_name = c_name .. "_"
                if #c_name > #field.name + 8 then error("the record " .. name .. " has no field " .. field.name) end
            end
            taken[c_name] = true
            if field.type:sub(1, 5) == "enum:" then
                value[c_name] = enum_value(field.type:sub(6), 0)
            elseif field.type:sub(1, 7) == "record:" then
                fill(value[c_name], field.type:sub(8))
            end
        end
        return value
    end

    local function make(ty, k)
        if ty == "bool" then return k % 2 == 0 end
        if ty == "ptr" then return ffi.cast("void*", k + 1) end
        if ty == "StringView" then return TEXT end
        if ty == "Buffer" then return BYTES end
        if ty:sub(1, 7) == "record:" then return fill(record_type(ty:sub(8))(), ty:sub(8)) end
        if ty:sub(1, 5) == "enum:" then return enum_value(ty:sub(6), k) end
        return k + 1  -- the numbers
    end
    S.make = make

    -- Whether `got` is make(ty, k) as some binding hands it over.
    local function same(got, ty, k)
        if ty == "bool" then return got == (k % 2 == 0) end
        if ty == "ptr" then return type(got) == "cdata" and addr(got) == k + 1 end
        if ty == "StringView" then return text_of(got) == TEXT end
        if ty == "Buffer" then return text_of(got) == BYTES end
        if ty:sub(1, 7) == "record:" then return type(got) == "cdata" end  -- not compared
        if type(got) ~= "number" and type(got) ~= "cdata" then return false end
        if ty:sub(1, 5) == "enum:" then
            return as_repr(got, ty:sub(6)) == as_repr(enum_value(ty:sub(6), k), ty:sub(6))
        end
        return tonumber(got) == k + 1
    end
    S.same = same

    local function show(v)
        if type(v) == "string" then return string.format("%q", v) end
        return tostring(v)
    end

    -- An implementation of contract `desc` whose methods are named by
    -- `names` (function index -> the name the bindings call): function i
    -- checks its arguments and returns make of its result type and i.
    function S.implementation(desc, names, label)
        local impl = {}
        for i, fn in ipairs(desc.functions) do
            local index = i - 1
            local name = names[index]
            if name == nil then
                fail(label .. ": no method name for function " .. index .. " (" .. fn.name .. ")")
            else
                impl[name] = function(_, ...)
                    S.reached = S.reached + 1
                    local args = { n = select("#", ...), ... }
                    if args.n ~= #fn.params then
                        error(label .. "." .. name .. ": " .. args.n .. " arguments for " .. #fn.params)
                    end
                    for k, ty in ipairs(fn.params) do
                        if not same(args[k], ty, k - 1) then
                            local what = label .. "." .. name .. ": argument " .. (k - 1) .. " (" .. ty .. ") arrived as "
                                .. show(args[k])
                            fail(what)
                            error(what)
                        end
                    end
                    if fn.ret ~= nil then return make(fn.ret, index) end
                end
            end
        end
        return impl
    end

    -- The names under which a plug-in registration's handlers call the
    -- implementation: each handler looks its method up before it reads
    -- anything, so a probe that records the name and stops finds it.
    function S.handler_names(reg)
        local names = {}
        for index, handler in pairs(reg.functions) do
            local seen
            local probe = setmetatable({}, {
                __index = function(_, key)
                    seen = key
                    error("probe")
                end,
            })
            pcall(handler, probe, 0, 0, nil, nil)
            names[index] = seen
        end
        return names
    end

    -- The contract methods of a generated class or method table, in the
    -- order of their definition (the contract's order), without `lifecycle`.
    function S.ordered_methods(methods, lifecycle)
        local list = {}
        for name, fn in pairs(methods) do
            if type(fn) == "function" and not lifecycle[name] then
                list[#list + 1] = { name = name, line = debug.getinfo(fn, "S").linedefined }
            end
        end
        table.sort(list, function(a, b) return a.line < b.line end)
        local names = {}
        for i, m in ipairs(list) do names[i - 1] = m.name end
        return names, #list
    end

    function S.contract(id)
        return schema.contracts[tostring(ffi.cast("uint64_t", id))]
    end

    -- Calls every function of contract `desc` on `target`, whose methods are
    -- `names`, with make of each argument, and checks each result. A
    -- function of the caller that fails raises or answers nil; with
    -- `reaches`, the implementation is in this state and must see each call
    -- exactly once. Counts the calls under `kind`.
    function S.call_all(target, desc, names, how, kind, reaches)
        for i, fn in ipairs(desc.functions) do
            local index = i - 1
            local name = names[index]
            local where = how .. ": " .. desc.name .. "." .. tostring(name)
            local method = name and target[name]
            if method == nil then
                fail(where .. ": the caller has no method for function " .. index)
            else
                local args = {}
                for k, ty in ipairs(fn.params) do args[k] = make(ty, k - 1) end
                local before = S.reached
                local ok, got = pcall(method, target, unpack(args, 1, #fn.params))
                S.counts[kind] = S.counts[kind] + 1
                if not ok then
                    fail(where .. " raised: " .. tostring(got))
                elseif fn.ret ~= nil and not same(got, fn.ret, index) then
                    fail(where .. ": the result " .. show(got) .. " is not make(" .. fn.ret .. ", " .. index .. ")")
                elseif fn.ret == nil and got ~= nil then
                    fail(where .. ": a result " .. show(got) .. " without a result type")
                end
                if reaches and S.reached ~= before + 1 then
                    fail(where .. " reached the implementation " .. (S.reached - before) .. " times")
                end
            end
        end
    end

    -- ---- Finding the generated pieces ----

    -- The contracts of one kind ("plugin", "host") in declaration order.
    function S.declared(kind)
        local list = {}
        for id, desc in pairs(schema.contracts) do
            if desc.kind == kind then list[#list + 1] = { id = id, desc = desc } end
        end
        table.sort(list, function(a, b) return a.desc.index < b.desc.index end)
        return list
    end

    -- Functions of a module whose names match `pattern`, in the order of
    -- their definition.
    function S.module_functions(module, pattern)
        local list = {}
        for name, fn in pairs(module or {}) do
            if type(fn) == "function" and name:match(pattern) then
                list[#list + 1] = { name = name, fn = fn, line = debug.getinfo(fn, "S").linedefined }
            end
        end
        table.sort(list, function(a, b) return a.line < b.line end)
        return list
    end

    -- Classes of a module (tables with the function `key`), in definition
    -- order, each with the declared contract of its id constant
    -- (CLASS_ID in capitals) when the module has one.
    function S.module_classes(module, key)
        local list = {}
        for name, cls in pairs(module or {}) do
            if type(cls) == "table" and type(rawget(cls, key)) == "function" then
                local id = module[string.upper(name) .. "_ID"]
                list[#list + 1] = { name = name, cls = cls, line = debug.getinfo(cls[key], "S").linedefined,
                                    desc = id ~= nil and S.contract(id) or nil }
            end
        end
        table.sort(list, function(a, b) return a.line < b.line end)
        return list
    end

    local function check_count(desc, count, what)
        if count ~= #desc.functions then
            fail(string.format("%s: %d functions declared, %d %s", desc.name, #desc.functions, count, what))
        end
    end

    -- ---- The plug-in side ----

    -- Sets every plug-in factory of a generated guest/contracts.lua; the
    -- implementations come with the registrations (plugin_registrations).
    function S.set_factories(contracts)
        for _, setter in ipairs(S.module_functions(contracts, "^set_.*_factory$")) do
            setter.fn(function() return {} end)
        end
    end

    -- The registrations that quillmar_init returned, each given the smoke
    -- implementation of its contract as its factory: { contract, reg, desc }.
    function S.plugin_registrations(regs)
        local list = {}
        for contract, reg in pairs(regs or {}) do
            local desc
            for _, d in pairs(schema.contracts) do
                if d.kind == "plugin" and d.name == contract and d.major == reg.contract_version then desc = d end
            end
            if desc == nil then
                fail("quillmar_init registered " .. contract .. "@" .. tostring(reg.contract_version)
                     .. ", which is not declared")
            else
                local names = S.handler_names(reg)
                reg.factory = function() return S.implementation(desc, names, "plugin " .. contract) end
                list[#list + 1] = { contract = contract, reg = reg, desc = desc }
            end
        end
        return list
    end

    -- ---- Host contracts ----

    -- Implements every host contract and makes its interface with the
    -- generated factory (VM dispatch through the Lua loader's bridge in
    -- `bridge_lib`), and a native twin of it: the same bridge behind a table
    -- of C entries. Returns { desc, vm, native } per host contract.
    function S.host_contracts(modules, bridge_lib)
        local declared = S.declared("host")
        local classes = S.module_classes(modules.contracts, "new")
        local factories = S.module_functions(modules.interface_factories, "^create_.*_interface$")
        if #classes ~= #declared or #factories ~= #declared then
            fail(string.format("%d host contracts declared, %d classes and %d factories generated", #declared,
                               #classes, #factories))
            return {}
        end
        local list = {}
        for i, entry in ipairs(declared) do
            local desc, cls, factory = entry.desc, classes[i], factories[i]
            local names, count = S.ordered_methods(cls.cls, { new = true })
            check_count(desc, count, "methods in " .. cls.name)
            local vm = factory.fn(function() return S.implementation(desc, names, "host " .. desc.name) end, bridge_lib)
            if tostring(vm.contract_id) ~= entry.id then
                fail(factory.name .. " made the interface of " .. tostring(vm.contract_id) .. ", not of " .. desc.name)
            end
            local bridge = ffi.cast("QuillmarLuaHostDispatchBridge*", vm.user_data)
            local fns, keep = ffi.new("const void*[?]", math.max(#desc.functions, 1)), {}
            for f = 0, #desc.functions - 1 do
                keep[#keep + 1] = ffi.cast("void (*)(const void*, const void*, void*, AbiError*)",
                    function(data, args, out, err)
                        err.code = bridge.callback(ffi.cast("void*", data), f, args, out)
                    end)
                fns[f] = keep[#keep]
            end
            local native = ffi.new("HostContractInterface")
            ffi.copy(native, vm, ffi.sizeof("HostContractInterface"))
            native.dispatch_type = 0
            native.dispatch.native.functions = fns
            native.dispatch.native.function_count = #desc.functions
            list[#list + 1] = { desc = desc, vm = vm, native = native, fns = fns, keep = keep }
        end
        return list
    end

    -- ---- The callers ----

    local caller_lifecycle = { is_valid = true, live_revision = true, revalidate = true, destroy = true, reset = true }

    -- Calls every function of every plug-in contract through the host
    -- callers of generated host/callers.lua, once for each registration:
    -- `handles(id)` lists the handles of the registrations of a contract,
    -- `resolve(handle)` gives the interface. Returns the set of contract ids
    -- that a caller reached.
    function S.call_plugin_callers(callers, host_api, handles, resolve, how, reaches)
        local reached_ids = {}
        for _, creator in ipairs(S.module_functions(callers, "_create$")) do
            local seen, current = nil, nil
            local runtime = {
                find_guest_contract = function(_, id)
                    seen = tostring(ffi.cast("uint64_t", id))
                    return current or ffi.new("GuestContractHandle", { 0xFFFFFFFF })
                end,
                resolve_guest_contract = function(_, handle)
                    if current == nil then return nil end  -- only finding out the id
                    return resolve(handle)
                end,
            }
            creator.fn(runtime, host_api)
            local desc = seen and schema.contracts[seen]
            if desc == nil then
                fail(creator.name .. " looked up no declared plug-in contract")
            else
                for _, handle in ipairs(handles(desc.id)) do
                    current = handle
                    local caller = creator.fn(runtime, host_api)
                    if caller == nil then
                        fail(how .. ": " .. creator.name .. " made no caller for a registration of " .. desc.name)
                    else
                        reached_ids[seen] = true
                        local names, count = S.ordered_methods(getmetatable(caller).__index, caller_lifecycle)
                        check_count(desc, count, "caller methods")
                        S.call_all(caller, desc, names, how, "plugin", reaches)
                        caller:destroy()
                    end
                end
            end
        end
        return reached_ids
    end

    -- The plug-in's side: every function of every host contract through the
    -- host-contract callers of generated guest/host_contracts.lua, and of
    -- every peer that resolves through guest/peer_callers.lua.
    function S.guest_calls(modules, host_ptr, how, host_reaches, peer_reaches)
        for _, c in ipairs(S.module_classes(modules.host_contracts, "from_host")) do
            if c.desc == nil then
                fail("the host-contract caller " .. c.name .. " has no declared contract")
            else
                local caller = c.cls.from_host(host_ptr)
                if caller == nil or not caller:is_valid() then
                    fail(how .. ": " .. c.name .. ".from_host found nothing")
                else
                    local names, count = S.ordered_methods(c.cls, { new = true, from_host = true, is_valid = true })
                    check_count(c.desc, count, "caller methods")
                    S.call_all(caller, c.desc, names, how, "host", host_reaches)
                end
            end
        end
        for _, c in ipairs(S.module_classes(modules.peer_callers, "resolve")) do
            if c.desc == nil then
                fail("the peer caller " .. c.name .. " has no declared contract")
            else
                local peer = c.cls.resolve(addr(host_ptr))
                if peer ~= nil then  -- nil: a peer that this bundle does not provide
                    local names, count = S.ordered_methods(c.cls, { new = true, resolve = true, is_valid = true,
                                                                    live_revision = true, revalidate = true })
                    check_count(c.desc, count, "peer methods")
                    S.call_all(peer, c.desc, names, how .. " peer", "peer", peer_reaches)
                    -- A Lua peer caller has no destroy: the runtime reclaims
                    -- its instance at unload. Given back here, so that a host
                    -- may count the instances left once its own callers are gone.
                    local api = ffi.cast("const HostApi*", host_ptr)
                    api.destroy_guest_instance(api, peer._interface, peer._instance)
                end
            end
        end
    end

    -- The line the random-schema harness adds up over its seeds.
    function S.report()
        print(string.format("calls: plugin=%d host=%d peer=%d", S.counts.plugin, S.counts.host, S.counts.peer))
    end

    return S
end
