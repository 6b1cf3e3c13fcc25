-- The callers and implementations of the Lua smoke round trip over any schema,
-- shared by the joined check of the Lua bindings (smoke.lua, host and guest in
-- one LuaJIT state) and the cross-language runs (tests/abi/lua/smoke_host.lua
-- and smoke_plugin.lua, against a plug-in or a host in C++).
--
--   local S = dofile("smoke_calls.lua")(SCHEMA, TYPES)
--
-- SCHEMA is what smoke_schema.py wrote for the api.toml: the type of every
-- parameter and result, which the generated Lua does not say. TYPES is a
-- generated types module (host or guest) for the record types.
--
-- The values follow the smoke convention of tests/compile/cpp/smoke/smoke.hpp,
-- so that either side may be C++: argument k of a call and the result of
-- function k are make(TYPE, k): a number k + 1, a bool that alternates, the
-- pointer (k + 1) * 0x1000, "smoke" for a string and 1, 2, 3 for bytes, a
-- zeroed record. An argument or result packed into the wrong slot, or a call
-- that reaches the wrong function, arrives as another value.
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

    local function make(ty, k)
        if ty == "bool" then return k % 2 == 0 end
        if ty == "ptr" then return ffi.cast("void*", (k + 1) * 0x1000) end
        if ty == "StringView" then return TEXT end
        if ty == "Buffer" then return BYTES end
        if ty:sub(1, 7) == "record:" then return record_type(ty:sub(8))() end
        return k + 1  -- the numbers, and enums by their value
    end
    S.make = make

    -- Whether `got` is make(ty, k) as some binding hands it over.
    local function same(got, ty, k)
        if ty == "bool" then return got == (k % 2 == 0) end
        if ty == "ptr" then return type(got) == "cdata" and addr(got) == (k + 1) * 0x1000 end
        if ty == "StringView" then return text_of(got) == TEXT end
        if ty == "Buffer" then return text_of(got) == BYTES end
        if ty:sub(1, 7) == "record:" then return type(got) == "cdata" end  -- zeroed both ways; not compared
        return (type(got) == "number" or type(got) == "cdata") and tonumber(got) == k + 1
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

    -- The line the random-schema harness adds up over its seeds.
    function S.report()
        print(string.format("calls: plugin=%d host=%d peer=%d", S.counts.plugin, S.counts.host, S.counts.peer))
    end

    return S
end
