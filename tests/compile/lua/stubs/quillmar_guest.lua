-- Stand-in for the runtime's guest module, for loading the generated guest
-- bindings in tests.
local ffi = require("ffi")
local quillmar_abi = require("quillmar_abi")

local M = {}

M.AbiErrorCode = quillmar_abi.AbiErrorCode

-- Copies a Lua string into memory taken from the call arena and returns a
-- StringView over the copy. arena_alloc(arena_ptr, size) returns the memory.
function M.alloc_string_arena(arena_alloc, arena_ptr, text)
    text = tostring(text)
    local view = ffi.new("StringView")
    local memory = arena_alloc(arena_ptr, #text)
    if #text ~= 0 and memory == nil then error("quillmar: the call arena gave no room for the text") end
    ffi.copy(memory, text, #text)
    view.ptr = ffi.cast("const char*", memory)
    view.len = #text
    return view
end

return M
