-- Stand-in for the runtime's ABI module, for loading the generated bindings
-- in tests: the C declarations and error codes that the generated modules
-- name, laid out plainly. It is not the runtime's binary interface.
local ffi = require("ffi")

-- The declarations live in quillmar_abi.h beside this file, which the C
-- stand-in of the joined round trip includes as well.
local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])") or "./"
local header = assert(io.open(here .. "quillmar_abi.h", "r"))
ffi.cdef(header:read("*a"))
header:close()

local M = {}

M.AbiErrorCode = {
    Ok = 0,
    Generic = 1,
    Panic = 3,
    FunctionNotAvailable = 6,
    InvalidPointer = 8,
}

return M
