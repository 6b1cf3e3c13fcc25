-- Loads every generated module of one side into a fresh LuaJIT state, so that
-- each module is parsed and every ffi.cdef it runs meets LuaJIT's real C
-- parser. The stand-in runtime modules of stubs/ come first, as the runtime
-- loads its own modules before any generated one.
--
--   luajit load.lua SIDE_DIR STUBS_DIR MODULE... [-- RUN_SCRIPT]
--
-- The modules are required in the order given. RUN_SCRIPT, when given, is
-- then called with the table of loaded modules (name -> module value).
local dir, stubs = arg[1], arg[2]
local modules, run = {}, nil
local i = 3
while arg[i] ~= nil do
    if arg[i] == "--" then
        run = arg[i + 1]
        break
    end
    modules[#modules + 1] = arg[i]
    i = i + 1
end

package.path = dir .. "/?.lua;" .. stubs .. "/?.lua;" .. package.path
require("quillmar_abi")
require("quillmar_guest")

local loaded = {}
local failed = false
for _, name in ipairs(modules) do
    local ok, value = pcall(require, name)
    if ok then
        print("loaded " .. name .. ".lua")
        loaded[name] = value
    else
        io.stderr:write("FAIL " .. name .. ".lua: " .. tostring(value) .. "\n")
        failed = true
    end
end
if failed then os.exit(1) end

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
