-- A joined round trip over any schema, such as a random one: the generated
-- host side of an api.toml calls the generated guest side of a bundle.toml in
-- one LuaJIT state, through the runtime stand-in of runtime_stand_in.c. Called
-- by load.lua with the modules by side (check-generated-lua.sh --smoke).
--
-- Every plug-in contract that the guest's quillmar_init registers is
-- implemented after smoke_calls.lua (each function checks its arguments and
-- returns the smoke value of its result type), and every function of it is
-- called through the host callers, natively and then through the VM entry.
-- Every host contract is implemented the same way and made by its generated
-- interface factory; the plug-in's host-contract callers call every function
-- of it through a native twin of that interface and through the interface
-- itself (the loader's VM trampoline). Every peer that the bundle provides is
-- called through the plug-in's peer callers on both paths. A call fails when
-- it raises or answers nil where a result is due, when an argument or result
-- is not the value sent, or when it does not reach the implementation exactly
-- once. QUILLMARC_LUA_SMOKE_SCHEMA names what smoke_schema.py wrote for the
-- api.toml. Prints the "calls:" line that the random-schema harness adds up.
local ffi = require("ffi")
jit.off()  -- C calls that call back into Lua must not run from compiled traces

local m = ...
local host, guest = m.host, m.guest
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
local schema = dofile(assert(os.getenv("QUILLMARC_LUA_SMOKE_SCHEMA"), "QUILLMARC_LUA_SMOKE_SCHEMA is not set"))
local S = dofile(here .. "smoke_calls.lua")(schema, host.types or guest.types or {})
local fail, addr = S.fail, S.addr

local rt = ffi.load(assert(os.getenv("QUILLMARC_LUA_RUNTIME_LIB"), "QUILLMARC_LUA_RUNTIME_LIB is not set"))
ffi.cdef([[
    typedef void (*StandInGuestForward)(uint32_t, void*, const void*, void*, CallArena*, AbiError*);
    typedef void (*StandInGuestCreate)(const GuestContractInterface*, GuestContractInstance*);
    typedef void (*StandInGuestDestroy)(void*);
    void stand_in_set_guest_loader(StandInGuestForward, StandInGuestCreate, StandInGuestDestroy);
    int stand_in_fill_guest_interface(GuestContractInterface*, uint32_t, int);
    const HostApi* stand_in_host_api(void);
    int stand_in_register_host(const HostContractInterface*);
    int stand_in_register_guest(const GuestContractInterface*);
    typedef void (*SmokeHostNativeFn)(const void*, const void*, void*, AbiError*);
]])
local api = rt.stand_in_host_api()

-- The contracts of one kind in declaration order.
local function declared(kind)
    local list = {}
    for id, desc in pairs(schema.contracts) do
        if desc.kind == kind then list[#list + 1] = { id = id, desc = desc } end
    end
    table.sort(list, function(a, b) return a.desc.index < b.desc.index end)
    return list
end

-- Functions of a module, in the order of their definition.
local function module_functions(module, pattern)
    local list = {}
    for name, fn in pairs(module or {}) do
        if type(fn) == "function" and name:match(pattern) then
            list[#list + 1] = { name = name, fn = fn, line = debug.getinfo(fn, "S").linedefined }
        end
    end
    table.sort(list, function(a, b) return a.line < b.line end)
    return list
end

-- Classes of a module (tables with the function `key`), in definition order.
local function module_classes(module, key)
    local list = {}
    for name, cls in pairs(module or {}) do
        if type(cls) == "table" and type(rawget(cls, key)) == "function" then
            list[#list + 1] = { name = name, cls = cls, line = debug.getinfo(cls[key], "S").linedefined }
        end
    end
    table.sort(list, function(a, b) return a.line < b.line end)
    return list
end

-- ---- Host contracts: made by the generated factories ----
local host_decl = declared("host")
local classes = module_classes(host.contracts, "new")
local factories = module_functions(host.interface_factories, "^create_.*_interface$")
if #classes ~= #host_decl or #factories ~= #host_decl then
    fail(string.format("%d host contracts declared, %d classes and %d factories generated", #host_decl, #classes,
                       #factories))
end
local twins = {}  -- each host contract's interface as registered, switched between the two paths
for i, entry in ipairs(host_decl) do
    local desc, cls, factory = entry.desc, classes[i], factories[i]
    if cls and factory then
        local names, count = S.ordered_methods(cls.cls, { new = true })
        if count ~= #desc.functions then
            fail(string.format("host contract %s: %d functions, %d methods in %s", desc.name, #desc.functions, count,
                               cls.name))
        end
        local vm = factory.fn(function() return S.implementation(desc, names, "host " .. desc.name) end, rt)
        if tostring(vm.contract_id) ~= entry.id then
            fail(factory.name .. " made the interface of " .. tostring(vm.contract_id) .. ", not of " .. desc.name)
        end
        -- The native twin: the same bridge behind a table of C entries.
        local bridge = ffi.cast("QuillmarLuaHostDispatchBridge*", vm.user_data)
        local fns, keep = ffi.new("const void*[?]", math.max(#desc.functions, 1)), {}
        for f = 0, #desc.functions - 1 do
            keep[#keep + 1] = ffi.cast("SmokeHostNativeFn", function(data, args, out, err)
                err.code = bridge.callback(ffi.cast("void*", data), f, args, out)
            end)
            fns[f] = keep[#keep]
        end
        local twin = ffi.new("HostContractInterface")
        ffi.copy(twin, vm, ffi.sizeof("HostContractInterface"))
        twins[#twins + 1] = { twin = twin, vm = vm, fns = fns, keep = keep, count = #desc.functions }
        if rt.stand_in_register_host(twin) ~= 1 then fail("the stand-in took no more host contracts") end
    end
end
local function host_path(native)
    for _, t in ipairs(twins) do
        if native then
            t.twin.dispatch_type = 0
            t.twin.dispatch.native.functions = t.fns
            t.twin.dispatch.native.function_count = t.count
        else
            t.twin.dispatch_type = t.vm.dispatch_type
            t.twin.dispatch.vm.call = t.vm.dispatch.vm.call
            t.twin.dispatch.vm.loader_data = t.vm.dispatch.vm.loader_data
        end
    end
end

-- ---- The plug-in: its registrations behind the stand-in's loader ----
for _, setter in ipairs(module_functions(guest.contracts, "^set_.*_factory$")) do
    setter.fn(function() return {} end)
end
local instances, next_instance, contract_of = {}, 1, {}
local scratch = {}
local function arena_alloc(arena, size)
    if arena ~= nil then
        local at = arena.cur
        assert(arena["end"] - at >= size, "arena overflow")
        arena.cur = at + size
        return at
    end
    local block = ffi.new("uint8_t[?]", math.max(size, 1))
    scratch[#scratch + 1] = block
    return block
end
local forward = ffi.cast("StandInGuestForward", function(fn, data, args, out, arena, err)
    scratch = {}
    local inst = instances[addr(data)]
    local handler = inst and inst.reg.functions[fn]
    if handler == nil then
        err.code = 6
        return
    end
    local ok, message = pcall(handler, inst.impl, addr(args), addr(out), arena, arena_alloc)
    if ok then
        err.code = 0
    else
        io.stderr:write("plug-in: " .. tostring(message) .. "\n")
        err.code = 3
    end
end)
local create = ffi.cast("StandInGuestCreate", function(iface, out)
    local reg = contract_of[addr(iface)]
    instances[next_instance] = { reg = reg, impl = reg.factory(api) }
    out.data = ffi.cast("void*", next_instance)
    next_instance = next_instance + 1
end)
local destroy = ffi.cast("StandInGuestDestroy", function(data) instances[addr(data)] = nil end)
rt.stand_in_set_guest_loader(forward, create, destroy)

local regs, err = quillmar_init(api, api)
if err.code ~= 0 then fail("quillmar_init returned " .. tostring(err.code) .. ": " .. tostring(err.message)) end
local registered = {}  -- { iface, desc }
for contract, reg in pairs(regs or {}) do
    local desc, id
    for key, d in pairs(schema.contracts) do
        if d.kind == "plugin" and d.name == contract and d.major == reg.contract_version then desc, id = d, key end
    end
    if desc == nil then
        fail("quillmar_init registered " .. contract .. "@" .. tostring(reg.contract_version) .. ", which is not declared")
    else
        local names = S.handler_names(reg)
        reg.factory = function() return S.implementation(desc, names, "plugin " .. contract) end
        local iface = ffi.new("GuestContractInterface")
        iface.contract_id = desc.id
        iface.contract_version.major = reg.contract_version
        if rt.stand_in_fill_guest_interface(iface, #desc.functions, 0) ~= 1 then
            fail(contract .. ": more functions than the stand-in's native table")
        end
        contract_of[addr(iface)] = reg
        if rt.stand_in_register_guest(iface) ~= 1 then fail("the stand-in took no more plug-in contracts") end
        registered[#registered + 1] = { iface = iface, desc = desc, id = id }
    end
end
local function guest_path(vm)
    for _, r in ipairs(registered) do rt.stand_in_fill_guest_interface(r.iface, #r.desc.functions, vm and 1 or 0) end
end

-- ---- The host calls the plug-in ----
local host_lifecycle = { is_valid = true, live_revision = true, revalidate = true, destroy = true, reset = true }
local seen_id
local runtime = {
    find_guest_contract = function(_, id, min)
        seen_id = tostring(ffi.cast("uint64_t", id))
        return api.find_guest_contract(api, id, min)
    end,
    resolve_guest_contract = function(_, handle) return api.resolve_guest_contract(api, handle) end,
}
local creators = module_functions(host.callers, "_create$")
local reached_by_host = {}
for _, vm in ipairs({ false, true }) do
    guest_path(vm)
    local how = vm and "vm" or "native"
    for _, creator in ipairs(creators) do
        seen_id = nil
        local caller = creator.fn(runtime, api)
        local desc = seen_id and schema.contracts[seen_id]
        if desc == nil then
            fail(creator.name .. " looked up no declared plug-in contract")
        elseif caller ~= nil then
            reached_by_host[seen_id] = true
            local names, count = S.ordered_methods(getmetatable(caller).__index, host_lifecycle)
            if count ~= #desc.functions then
                fail(string.format("%s: %d functions, %d caller methods", desc.name, #desc.functions, count))
            end
            S.call_all(caller, desc, names, how, "plugin", true)
            caller:destroy()
        end
    end
end
for _, r in ipairs(registered) do
    if not reached_by_host[r.id] then fail("no host caller reached the registration of " .. r.desc.name) end
end

-- ---- The plug-in calls the host's contracts and its peers ----
local function class_id(module, cls_name)
    local id = module[string.upper(cls_name) .. "_ID"]
    return id ~= nil and tostring(ffi.cast("uint64_t", id)) or nil
end
local function guest_side(how)
    for _, c in ipairs(module_classes(guest.host_contracts, "from_host")) do
        local id = class_id(guest.host_contracts, c.name)
        local desc = id and schema.contracts[id]
        if desc == nil then
            fail("the host-contract caller " .. c.name .. " has no declared contract")
        else
            local caller = c.cls.from_host(api)
            if caller == nil or not caller:is_valid() then
                fail(how .. ": " .. c.name .. ".from_host found nothing")
            else
                local names, count = S.ordered_methods(c.cls, { new = true, from_host = true, is_valid = true })
                if count ~= #desc.functions then
                    fail(string.format("%s: %d functions, %d caller methods", desc.name, #desc.functions, count))
                end
                S.call_all(caller, desc, names, how, "host", true)
            end
        end
    end
    for _, c in ipairs(module_classes(guest.peer_callers, "resolve")) do
        local id = class_id(guest.peer_callers, c.name)
        local desc = id and schema.contracts[id]
        if desc == nil then
            fail("the peer caller " .. c.name .. " has no declared contract")
        else
            local peer = c.cls.resolve(addr(api))
            if peer ~= nil then  -- nil: a peer this bundle does not provide
                local names, count = S.ordered_methods(c.cls, { new = true, resolve = true, is_valid = true,
                                                                live_revision = true, revalidate = true })
                if count ~= #desc.functions then
                    fail(string.format("%s: %d functions, %d peer methods", desc.name, #desc.functions, count))
                end
                S.call_all(peer, desc, names, how .. " peer", "peer", true)
            end
        end
    end
end
host_path(true)
guest_path(false)
guest_side("native")
host_path(false)
guest_path(true)
guest_side("vm")

print(string.format("smoke: %d registrations, %d host contracts, %d calls reached an implementation, %d failures",
                    #registered, #twins, S.reached, #S.failures))
S.report()
if #S.failures > 0 then error(#S.failures .. " smoke failure(s)") end
