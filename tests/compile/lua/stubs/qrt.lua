-- The host-facing functions of the runtime stand-in (tests/abi/qrt.h, built
-- from tests/abi/runtime_stand_in.c) for a Lua host: their C declarations,
-- read from that header as the C and C++ hosts include it, so the two never
-- differ. Returns a function that loads the stand-in's library:
--
--   local q = require("qrt")(path)   -- an ffi.load handle: keep it while you use it
--   local rt = q.qrt_new()
--   local host = ffi.cast("const HostApi*", q.qrt_host_api(rt))
--
-- qrt.h gives pointers to the ABI records as void pointers, so
-- qrt_host_api's result needs that cast; an interface made by a generated
-- factory goes to qrt_add_host_contract as it is.
local ffi = require("ffi")

-- ffi.cdef reads no preprocessor lines, and the header's extern "C" block
-- is for C++ alone: both are dropped, the declarations kept as written.
local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])") or "./"
local header = assert(io.open(here .. "../../../abi/qrt.h", "r"))
local text = header:read("*a"):gsub("\n#[^\n]*", "\n"):gsub('extern "C" {', ""):gsub("\n}%s*\n", "\n")
header:close()
ffi.cdef(text)

return function(path) return ffi.load(path) end
