-- Loads generated modules into one fresh LuaJIT state, so that each module is
-- parsed and every ffi.cdef it runs meets LuaJIT's real C parser. The
-- stand-in runtime modules of stubs/ come first, as the runtime loads its own
-- modules before any generated one.
--
--   luajit load.lua STUBS_DIR (--dir LABEL DIR MODULE...)... [-- RUN_SCRIPT]
--
-- Each --dir group names a directory of generated modules (one side of one
-- schema) and the modules to load from it, in that order. Several groups
-- share the one state: the host and guest side of a schema, or two schemas.
-- Modules are run from their files, not required, so that host/types.lua
-- and guest/types.lua do not stand for one another. RUN_SCRIPT, when given,
-- is then called with the loaded modules: for a single group a table from
-- module name to module value, else a table from label to such a table.
--
-- No module may create a global but the loader's entry point quillmar_init
-- (globals.lua): neither a global store in its code nor a global that is
-- there after loading and was not before.
local stubs = arg[1]
local groups, run = {}, nil
local i = 2
while arg[i] ~= nil do
    if arg[i] == "--" then
        run = arg[i + 1]
        break
    elseif arg[i] == "--dir" then
        groups[#groups + 1] = { label = arg[i + 1], dir = arg[i + 2], modules = {} }
        i = i + 3
    else
        local group = groups[#groups]
        group.modules[#group.modules + 1] = arg[i]
        i = i + 1
    end
end

package.path = stubs .. "/?.lua;" .. package.path
require("quillmar_abi")
require("quillmar_guest")

local allowed_globals = { quillmar_init = true }
for name in pairs(_G) do allowed_globals[name] = true end

local other_global_stores = dofile((arg[0]:match("^(.*/)") or "./") .. "globals.lua")

local loaded = {}
local failed = false
for _, group in ipairs(groups) do
    loaded[group.label] = {}
    for _, name in ipairs(group.modules) do
        local path = group.dir .. "/" .. name .. ".lua"
        local ok, value = pcall(function()
            local chunk = assert(loadfile(path))
            local global = other_global_stores(chunk)[1]
            if global ~= nil then error("sets the global " .. global) end
            return chunk()
        end)
        if ok then
            print("loaded " .. group.label .. ": " .. name .. ".lua")
            loaded[group.label][name] = value
        else
            io.stderr:write("FAIL " .. group.label .. ": " .. name .. ".lua: " .. tostring(value) .. "\n")
            failed = true
        end
    end
end
for name in pairs(_G) do
    if not allowed_globals[name] then
        io.stderr:write("FAIL: the modules left the global " .. tostring(name) .. "\n")
        failed = true
    end
end
if failed then os.exit(1) end
if #groups == 1 then loaded = loaded[groups[1].label] end

if run ~= nil then
    local chunk, err = loadfile(run)
    if chunk == nil then
        io.stderr:write("FAIL " .. run .. ": " .. err .. "\n")
        os.exit(1)
    end
    local ok, message = xpcall(function() chunk(loaded) end, debug.traceback)
    if not ok then
        io.stderr:write("FAIL " .. run .. ": " .. tostring(message) .. "\n")
        os.exit(1)
    end
    print("ran " .. run)
end
