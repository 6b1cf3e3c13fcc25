-- Stand-in for the runtime's ABI module, for loading the generated bindings
-- in tests: the C declarations of tests/abi/quillmar_abi.h, the one
-- declaration of the runtime's ABI records that every stand-in is held to
-- (the C stand-ins of the joined round trip include it too), and the error
-- codes that the generated modules name.
local ffi = require("ffi")

-- ffi.cdef reads no preprocessor lines: they are dropped, the declarations
-- kept as written.
local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])") or "./"
local header = assert(io.open(here .. "../../../abi/quillmar_abi.h", "r"))
local text = header:read("*a"):gsub("\n#[^\n]*", "\n")
header:close()
ffi.cdef(text)

local M = {}

M.AbiErrorCode = {
    Ok = 0,
    Generic = 1,
    NotFound = 2,
    Panic = 3,
    HostContractNotFound = 4,
    HostContractCallFailed = 5,
    FunctionNotAvailable = 6,
    InvalidPointer = 8,
}

return M
