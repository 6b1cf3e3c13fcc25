-- What a generated contracts.lua gives the Lua loader stand-in, by hand for
-- the probe (probe.lua): quillmar_init answers the registrations that the
-- plug-in file puts in `regs`.
local M = { regs = {} }
function quillmar_init(_host, _ctx) -- luacheck: ignore 111 (the one global a guest side stores)
    return M.regs, { code = 0 }
end
return M
