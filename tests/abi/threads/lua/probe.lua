-- The probe plug-in of the loaders' thread checks (../failures.c), written by
-- hand: contract probe.threads@1, whose function 0 fails with its string
-- argument as the error's text, 1 answers that string, 2 fails with the
-- special text number k of failures.c.
local modules = ...
local ffi = require("ffi")

local function text(args)
    local sv = ffi.cast("const StringView*", args)
    return sv.len == 0 and "" or ffi.string(sv.ptr, sv.len)
end

local specials = { [0] = "a\0b", [1] = 42 }

modules.contracts.regs["probe.threads"] = {
    plugin_name = "probe-threads",
    contract_version = 1,
    factory = function() return {} end,
    functions = {
        [0] = function(_, args) error(text(args), 0) end,
        [1] = function(_, args, out, arena, alloc)
            local t = text(args)
            local p = alloc(arena, #t)
            ffi.copy(p, t, #t)
            local o = ffi.cast("StringView*", out)
            o.ptr, o.len = p, #t
        end,
        [2] = function(_, args) error(specials[ffi.cast("const uint32_t*", args)[0]], 0) end,
    },
}
