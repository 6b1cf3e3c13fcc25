-- The globals that generated Lua stores. No generated module may create one
-- but the loader's entry point quillmar_init: two schemas in one state would
-- take each other's. Every global store in a module's bytecode counts, in
-- functions that run later too.
--
--   luajit globals.lua FILE...   prints each other global that FILE stores
--                                and exits 1 when there is one
--   dofile("globals.lua")        returns the function (chunk) -> the names
--                                of the other globals its code stores
local bc = require("jit.bc")

local function other_global_stores(chunk)
    local listing = {}
    bc.dump(chunk, { write = function(_, text) listing[#listing + 1] = text end, flush = function() end }, true)
    local names = {}
    for name in table.concat(listing):gmatch('GSET[^\n]-; "([^"\n]*)"') do
        if name ~= "quillmar_init" then names[#names + 1] = name end
    end
    return names
end

local files = { ... }
if #files == 0 then return other_global_stores end
local failed = false
for _, path in ipairs(files) do
    local chunk, err = loadfile(path)
    if chunk == nil then
        io.stderr:write("FAIL " .. err .. "\n")
        failed = true
    else
        for _, name in ipairs(other_global_stores(chunk)) do
            io.stderr:write("FAIL " .. path .. ": sets the global " .. name .. "\n")
            failed = true
        end
    end
end
print("checked " .. #files .. " generated Lua files for globals")
os.exit(failed and 1 or 0)
