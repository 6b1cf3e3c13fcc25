-- The host and guest modules of tests/fixtures/lua/roundtrip in one LuaJIT
-- state, joined through the runtime stand-in of runtime_stand_in.c: the host
-- calls the plug-in's handlers with every type in every position, by native
-- and by VM dispatch, sees its errors, a reload, an unload and the
-- collection of dropped wrappers; the plug-in calls the host's contracts
-- returning every type, and itself as a peer. Called by load.lua with the
-- modules by side.
local ffi = require("ffi")
jit.off()  -- C calls that call back into Lua must not run from compiled traces

local m = ...
local host, guest = m.host, m.guest
local T = host.types

local function check(cond, what)
    if not cond then error("check failed: " .. what, 2) end
end
local function fails_with(text, f, ...)
    local ok, err = pcall(f, ...)
    check(not ok and string.find(tostring(err), text, 1, true) ~= nil,
          "expected an error containing '" .. text .. "', got " .. tostring(err))
end
local function addr(p) return tonumber(ffi.cast("uintptr_t", ffi.cast("const void*", p))) end

local rt = require("runtime_stand_in")
local api = rt.stand_in_host_api()

-- ---- The two types modules: one set of declarations, the same tables ----
check(T.Mode.All == 255 and guest.types.Mode.All == 255, "~0 of a u8 enum is 255")
check(T.Flags.Bit31 == 2147483648 and T.Flags.Bit40 == 2 ^ 40, "u64 flags above bit 31 are numbers")
-- Beyond 2^53 no Lua number is exact: such members are uint64 cdata.
check(T.Flags.Top == 0x8000000000000000ULL and T.Flags.Wide == 0x8000010000000001ULL, "u64 flags beyond 2^53")
check(T.Flags.NotLow == bit.bnot(1ULL), "~ of a u64 enum")
check(T.Rec == guest.types.Rec and ffi.sizeof(T.Version) == 8, "record types by name; Version is the schema's")
check(T.Version ~= ffi.typeof("Version"), "the schema's Version stays apart from the runtime's")

-- ---- The plug-in: its implementation and the loader's side in Lua ----
local generation = 1
local wrong_result = nil  -- when set, what every plain echo returns instead
local function echo_impl()
    local impl = { generation = generation, touched = 0 }
    for _, name in ipairs({ "u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "f32", "f64", "bool", "ptr",
                            "mode", "flags", "rec", "bits", "outer" }) do
        impl["echo_" .. name] = function(self, v)
            if wrong_result ~= nil then return wrong_result end
            if name == "u32" and v == 5 then return v + self.generation - 1 end
            return v
        end
    end
    -- "table" asks for a table where a string goes.
    function impl:echo_sv(v)
        local text = ffi.string(v.ptr, v.len)
        return text == "table" and {} or text
    end
    -- A Lua string for a Buffer; "null" asks for a null view with a length,
    -- "own" for a Buffer cdata over the plug-in's own memory.
    function impl:echo_buf(v)
        local text = ffi.string(v.ptr, v.len)
        if text == "null" then return ffi.new("Buffer", { len = 5, cap = 5 }) end
        if text == "own" then return wrong_result end
        return text == "table" and {} or text
    end
    function impl:echo_i32(v)
        if wrong_result ~= nil then return wrong_result end
        if v == 12 then error({ code = 0, message = "a code of its own" }) end
        if v == 13 then error("unlucky") end
        if v == 14 then return nil end
        return v
    end
    function impl:pack(u8, u16, u32, u64, i8, i16, i32, i64, f32, f64, flag, p, sv, buf, mode, flags, rec, at)
        check(rec.u8 == 1 and rec.at.y == 2, "pack receives its record")
        return T.Rec({ u8, u16, u32, u64, i8, i16, i32, i64, f32, f64, flag, p, sv, buf, mode, flags, at })
    end
    function impl:touch() self.touched = self.touched + 1 end
    function impl:nothing() self.touched = self.touched + 10 end
    function impl:reset(ffi_, tostring_, error_, result, args_ptr, restrict)
        return ffi_ + #ffi.string(tostring_.ptr, tostring_.len) + error_ + result + args_ptr + restrict.restrict_
    end
    function impl:is_valid(tostring_) return tostring_.len end
    return impl
end
guest.contracts.set_rt_plugin_factory(function() return echo_impl() end)

-- Instance 0, a null instance, is served by a stateless implementation.
local kept = {}
local function arena_alloc(arena, size)
    if arena ~= nil then  -- a real call arena: take from its primary region
        local at = arena.cur
        assert(arena["end"] - at >= size, "arena overflow")
        arena.cur = at + size
        return at
    end
    local block = ffi.new("uint8_t[?]", size)  -- none: keep it until the next call
    kept[#kept + 1] = block
    return block
end
local panics = {}
local raw_answer = nil  -- when set, answers every call in the plug-in's place: raw_answer(out, err)
local instances, serve = rt.guest_loader(api, function(inst, fn, args, out, arena, err)
    if raw_answer ~= nil then return raw_answer(out, err) end
    local handler = inst and inst.reg.functions[fn]
    if handler == nil then
        err.code = 6
        return
    end
    local ok, message = pcall(handler, inst.impl, addr(args), addr(out), arena, arena_alloc)
    if not ok then
        -- As a runtime's Lua loader does: the error's text is the call's
        -- message (kept here, as the loader keeps it until the next call).
        panics[#panics + 1] = tostring(message)
        err.code = 3
        err.message.ptr, err.message.len = panics[#panics], #panics[#panics]
    end
end)

-- The loader collects the registrations and registers one interface each.
local interfaces = {}
local function load_plugin()
    local regs, err = quillmar_init(api, api)
    check(err.code == 0 and regs["rt.all"].plugin_name == "rt-plugin", "quillmar_init")
    local iface = ffi.new("GuestContractInterface")
    iface.contract_id = host.callers.RT_ALL_CONTRACT_ID
    iface.contract_version.major = regs["rt.all"].contract_version
    check(rt.stand_in_fill_guest_interface(iface, 24, 0) == 1, "24 functions")
    serve(iface, regs["rt.all"])
    instances[0] = { reg = regs["rt.all"], impl = regs["rt.all"].factory(api) }
    interfaces[#interfaces + 1] = iface
    check(rt.stand_in_register_guest(iface) == 1, "register")
    return iface
end
local iface = load_plugin()

-- ---- The host calls the plug-in ----
local runtime = {
    find_guest_contract = function(_, id, min) return api.find_guest_contract(api, id, min) end,
    resolve_guest_contract = function(_, handle) return api.resolve_guest_contract(api, handle) end,
}
local str = "h\0llo"
local bytes = "\1\2\0\255"
local point = T.Point({ 1.5, 2 })
local rec = T.Rec()
rec.u8, rec.at = 1, point
local ptr = ffi.cast("void*", 0x1234)
-- A host caller hands out the view; a plug-in's host-contract caller a Lua
-- string of its own.
local function same_view(v, text)
    if type(v) == "string" then return v == text end
    return ffi.string(v.ptr, v.len) == text
end

-- Every echo, by value type: what to pass and how to compare what comes back.
local echoes = {
    { "u8", 200 }, { "u16", 60000 }, { "u32", 4000000000 }, { "u64", 0xFFFFFFFFFFFFFFF0ULL },
    { "i8", -100 }, { "i16", -30000 }, { "i32", -2000000000 }, { "i64", -0x7FFFFFFFFFFFFFF0LL },
    { "f32", 1.5 }, { "f64", 1 / 3 }, { "bool", true },
    { "ptr", ptr, function(r) return addr(r) == 0x1234 end },
    { "sv", str, function(r) return same_view(r, str) end },
    { "buf", bytes, function(r) return same_view(r, bytes) end },
    { "mode", T.Mode.All }, { "flags", T.Flags.Bit31 }, { "flags", T.Flags.Top }, { "flags", T.Flags.Wide },
    { "flags", T.Flags.NotLow },
    { "rec", rec, function(r) return r.u8 == 1 and r.at.x == 1.5 end },
    -- The ends of each range pass, in each form a caller may write them: a
    -- u64 number above 2^63, a 64-bit cdata of the other signedness within
    -- range, an f32 that rounds to the largest float, an infinity, NaN.
    { "u8", 255 }, { "i8", -128 }, { "i32", 2147483647 }, { "u32", 0 }, { "u64", 2 ^ 63 }, { "u64", 5LL },
    { "i64", -2 ^ 63 }, { "i64", 0x7FFFFFFFFFFFFFFFULL }, { "f32", 1 / 0 }, { "f32", -1 / 0 },
    { "f32", 3.4028235e38, function(r) return r == 3.4028234663852886e38 end },
    { "f32", 0 / 0, function(r) return r ~= r end },
    { "mode", 0 }, { "flags", 0xFFFFFFFFFFFFFFFFULL },
    -- A u32 bit set built with bit.*, whose top bit makes it negative, goes
    -- as its 32 bits and comes back as the number they are.
    { "bits", bit.bor(T.Bits.Low, T.Bits.High), function(r) return r == 2147483649 end },
    { "outer", T.Outer({ 7, { { str, #str }, { ffi.cast("uint8_t*", bytes), #bytes } } }), function(r)
        return r.tag == 7 and same_view(r.inner.text, str) and same_view(r.inner.bytes, bytes)
    end },
}
local function run_echoes(caller, via)
    for _, e in ipairs(echoes) do
        local name, value, same = e[1], e[2], e[3]
        local got = caller["echo_" .. name](caller, value)
        local right
        if same then right = same(got) else right = got == value end
        check(right, via .. ": echo_" .. name .. " of " .. tostring(value) .. " gave " .. tostring(got))
    end
    local r = caller:pack(8, 16, 32, 64ULL, -8, -16, -32, -64LL, 0.5, 0.25, true, ptr, str, bytes, T.Mode.On,
                          T.Flags.Wide, rec, point)
    check(r.u8 == 8 and r.u16 == 16 and r.u32 == 32 and r.u64 == 64 and r.i8 == -8 and r.i16 == -16 and r.i32 == -32
          and r.i64 == -64 and r.f32 == 0.5 and r.f64 == 0.25 and r.flag == true and addr(r.p) == 0x1234
          and same_view(r.sv, str) and same_view(r.buf, bytes) and r.mode == T.Mode.On
          and r.flags == T.Flags.Wide and r.at.y == 2, via .. ": pack")
    check(caller:touch() == nil and caller:nothing() == nil, via .. ": no result")
    local v = T.Version({ 1, 7 })
    -- reset and is_valid are taken by fixed methods where the caller has them.
    local reset = caller.reset_ or caller.reset
    check(reset(caller, 1, "ab", 3, 4, 5, v) == 1 + 2 + 3 + 4 + 5 + 7, via .. ": clashing names")
    check(caller:is_valid_("four") == 4 and caller:is_valid(), via .. ": a function named like a fixed method")
end

local w = host.callers.RtAllContract_create(runtime, api)
check(w ~= nil and w:is_valid(), "the factory makes a wrapper")
run_echoes(w, "native")
rt.stand_in_fill_guest_interface(iface, 24, 1)
run_echoes(w, "vm")
rt.stand_in_fill_guest_interface(iface, 24, 0)

-- Without a host record the wrapper has no instance and no revision, and
-- still calls.
local hostless = host.callers.RtAllContract_create(runtime, nil)
check(hostless:echo_u16(7) == 7, "a wrapper without a host record")
hostless:destroy()
check(not hostless:is_valid(), "destroy without a host record")

-- Errors of the call reach the host as Lua errors.
fails_with("quillmar call failed (code 3): ", w.echo_i32, w, 13)
fails_with("unlucky", w.echo_i32, w, 13)
check(string.find(panics[#panics], "unlucky", 1, true), "the implementation's error")
-- A table where a string goes is an error of the call, not success.
for _, name in ipairs({ "echo_sv", "echo_buf" }) do
    fails_with("not a string", w[name], w, "table")
end
-- So is a result of the wrong kind, which LuaJIT would store as something
-- else (a boolean as 1, a number as true) or refuse in words of its own: the
-- error names the function and what goes there. The plug-in and the host
-- implementation get the same (wrong_result) in their turn below.
local wrong_results = {
    { "echo_u16", 7, true, "result of `echo_u16` must be a number or a 64-bit integer cdata, got boolean" },
    { "echo_mode", T.Mode.On, true, "result of `echo_mode` must be a number or a 64-bit integer cdata, got boolean" },
    { "echo_f64", 0.5, "0.5", "result of `echo_f64` must be a number or a 64-bit integer cdata, got string" },
    { "echo_flags", T.Flags.Low, false, "result of `echo_flags` must be a number or a 64-bit integer cdata, got boolean" },
    { "echo_u64", 5, "5", "result of `echo_u64` must be a number or a 64-bit integer cdata, got string" },
    { "echo_bool", true, 1, "result of `echo_bool` must be a boolean, got number" },
    { "echo_ptr", ptr, "x", "result of `echo_ptr` must be a pointer cdata or a userdata, got string" },
    { "echo_rec", rec, "x", "result of `echo_rec` must be a Rec cdata or table, got string" },
    { "echo_rec", rec, point, "result of `echo_rec` must be a Rec cdata or table, got cdata" },
    -- A number of the right kind that the type cannot hold, which LuaJIT
    -- would store as another number.
    { "echo_u8", 7, 300, "result of `echo_u8` must be an integer in 0..255, got 300" },
    { "echo_u8", 7, -1, "result of `echo_u8` must be an integer in 0..255, got -1" },
    { "echo_i8", 7, 2 ^ 40 + 3, "result of `echo_i8` must be an integer in -128..127, got 1099511627779" },
    { "echo_i8", 7, 200ULL, "result of `echo_i8` must be an integer in -128..127, got 200ULL" },
    { "echo_i16", 7, 3.7, "result of `echo_i16` must be an integer in -32768..32767, got 3.7" },
    { "echo_u32", 7, -1LL, "result of `echo_u32` must be an integer in 0..4294967295, got -1LL" },
    { "echo_i32", 7, 2 ^ 31, "result of `echo_i32` must be an integer in -2147483648..2147483647, got 2147483648" },
    { "echo_u64", 5, -1, "result of `echo_u64` must be an integer in 0..18446744073709551615, got -1" },
    { "echo_u64", 5, -1LL, "result of `echo_u64` must be an integer in 0..18446744073709551615, got -1LL" },
    { "echo_u64", 5, 2 ^ 64, "result of `echo_u64` must be an integer in 0..18446744073709551615, got 1.844674407371e+19" },
    { "echo_i64", 5, 0x8000000000000000ULL,
      "result of `echo_i64` must be an integer in -9223372036854775808..9223372036854775807, got 9223372036854775808ULL" },
    { "echo_i64", 5, 2 ^ 63, "result of `echo_i64` must be an integer in -9223372036854775808..9223372036854775807, got 9.2233720368548e+18" },
    { "echo_f32", 0.5, -1e39, "result of `echo_f32` must be a number in the range of f32, got -1e+39" },
    { "echo_mode", T.Mode.On, 256, "result of `echo_mode` must be an integer in 0..255, got 256" },
    { "echo_flags", T.Flags.Low, 0.5, "result of `echo_flags` must be an integer in 0..18446744073709551615, got 0.5" },
    { "echo_bits", 1, -2 ^ 31 - 1,
      "result of `echo_bits` must be an integer in 0..4294967295 or, as bit.* gives it, in -2147483648..-1, got -2147483649" },
    { "echo_bits", 1, 2 ^ 32,
      "result of `echo_bits` must be an integer in 0..4294967295 or, as bit.* gives it, in -2147483648..-1, got 4294967296" },
}
-- Results in another form that the type holds pass: a 64-bit cdata of either
-- signedness for a smaller integer, a u64 number above 2^63, an infinity.
local other_results = {
    { "echo_i16", 7, 255ULL, 255 }, { "echo_i8", 7, -128LL, -128 }, { "echo_u8", 7, 255LL, 255 },
    { "echo_u64", 5, 2 ^ 63, 0x8000000000000000ULL }, { "echo_i64", 5, 0x7FFFFFFFFFFFFFFFULL, 0x7FFFFFFFFFFFFFFFLL },
    { "echo_f32", 0.5, -1 / 0, -1 / 0 },
    { "echo_bits", 1, bit.bor(1, 0x80000000), 2147483649 }, { "echo_bits", 1, -1LL, 4294967295 },
}
for _, c in ipairs(wrong_results) do
    wrong_result = c[3]
    fails_with("quillmar call failed (code 3): ", w[c[1]], w, c[2])
    wrong_result = nil
    check(string.find(panics[#panics], "quillmar: " .. c[4], 1, true), c[1] .. ": " .. panics[#panics])
end
for _, c in ipairs(other_results) do
    wrong_result = c[3]
    local got = w[c[1]](w, c[2])
    wrong_result = nil
    check(got == c[4], c[1] .. ": a result of " .. tostring(c[3]) .. " gave " .. tostring(got))
end

-- A wrong argument is a Lua error that names the function and the parameter,
-- before anything is sent: not a crash, not a text the caller did not give.
for _, c in ipairs({
    { "echo_sv", nil, "RtAllContract.echo_sv: argument `v` must be a string, got nil" },
    { "echo_sv", {}, "got table" },
    { "echo_buf", nil, "RtAllContract.echo_buf: argument `v` must be a string" },
    { "echo_rec", 5, "RtAllContract.echo_rec: argument `v` must be a Rec cdata, got number" },
    { "echo_rec", point, "must be a Rec cdata, got cdata" },
    { "echo_u8", "7", "RtAllContract.echo_u8: argument `v` must be a number, got string" },
    { "echo_u64", {}, "must be a number or a 64-bit integer cdata, got table" },
    { "echo_bool", 1, "must be a boolean, got number" },
    { "echo_ptr", "x", "must be a pointer cdata, a userdata or nil, got string" },
    { "echo_mode", "On", "RtAllContract.echo_mode: argument `v` must be a number" },
    -- A number that the type cannot hold, which LuaJIT would send as
    -- another number (300 as 44, 2^40 + 3 as 0, 3.7 as 3, -1 as 2^63).
    { "echo_u8", 300, "RtAllContract.echo_u8: argument `v` must be an integer in 0..255, got 300" },
    { "echo_u8", 0.5, "must be an integer in 0..255, got 0.5" },
    { "echo_u16", 65536, "RtAllContract.echo_u16: argument `v` must be an integer in 0..65535, got 65536" },
    { "echo_u32", -1, "RtAllContract.echo_u32: argument `v` must be an integer in 0..4294967295, got -1" },
    { "echo_u32", 0 / 0, "RtAllContract.echo_u32: argument `v` must be an integer in 0..4294967295, got " },
    { "echo_i8", 2 ^ 40 + 3, "RtAllContract.echo_i8: argument `v` must be an integer in -128..127, got 1099511627779" },
    { "echo_i8", -129, "must be an integer in -128..127, got -129" },
    { "echo_i16", 3.7, "RtAllContract.echo_i16: argument `v` must be an integer in -32768..32767, got 3.7" },
    { "echo_i32", 2 ^ 31, "RtAllContract.echo_i32: argument `v` must be an integer in -2147483648..2147483647, got 2147483648" },
    { "echo_i32", -1 / 0, "must be an integer in -2147483648..2147483647, got -inf" },
    { "echo_u64", -1, "RtAllContract.echo_u64: argument `v` must be an integer in 0..18446744073709551615, got -1" },
    { "echo_u64", -1LL, "must be an integer in 0..18446744073709551615, got -1LL" },
    { "echo_u64", 2 ^ 64, "must be an integer in 0..18446744073709551615, got 1.844674407371e+19" },
    { "echo_u64", 2.5, "must be an integer in 0..18446744073709551615, got 2.5" },
    { "echo_i64", 2 ^ 63, "RtAllContract.echo_i64: argument `v` must be an integer in -9223372036854775808..9223372036854775807, got 9.2233720368548e+18" },
    { "echo_i64", 0x8000000000000000ULL, "got 9223372036854775808ULL" },
    { "echo_i64", 1 / 0, "got inf" },
    { "echo_f32", 1e39, "RtAllContract.echo_f32: argument `v` must be a number in the range of f32, got 1e+39" },
    { "echo_f32", -3.5e38, "must be a number in the range of f32, got -3.5e+38" },
    { "echo_mode", 256, "RtAllContract.echo_mode: argument `v` must be an integer in 0..255, got 256" },
    { "echo_flags", -1, "RtAllContract.echo_flags: argument `v` must be an integer in 0..18446744073709551615, got -1" },
    { "echo_bits", -2 ^ 31 - 1,
      "RtAllContract.echo_bits: argument `v` must be an integer in 0..4294967295 or, as bit.* gives it, in -2147483648..-1, got -2147483649" },
}) do
    fails_with(c[3], w[c[1]], w, c[2])
end
fails_with("RtAllContract.pack: argument `rec` must be a Rec cdata, got number", w.pack, w, 8, 16, 32, 64ULL, -8,
           -16, -32, -64LL, 0.5, 0.25, true, ptr, str, bytes, T.Mode.On, T.Flags.Wide, 5, point)
fails_with("RtAllContract.pack: argument `i16` must be an integer in -32768..32767, got 32768", w.pack, w, 8, 16, 32,
           64ULL, -8, 32768, -32, -64LL, 0.5, 0.25, true, ptr, str, bytes, T.Mode.On, T.Flags.Wide, rec, point)
check(w:echo_u64(7) == 7, "a number for a u64")
-- The lowest major version accepted is the caller's to choose.
check(host.callers.RtAllContract_create(runtime, api, 2) == nil, "no plug-in of a later major")
check(host.callers.RtAllContract_create(runtime, api, 1) ~= nil, "a plug-in of the major asked for")
fails_with("RtAllContract_create: min_major must be a number", host.callers.RtAllContract_create, runtime, api, "1")
fails_with("quillmar call failed (code 3)", w.echo_i32, w, 14)
check(string.find(panics[#panics], "returned nil", 1, true), "a nil result is refused")
iface.dispatch.native.function_count = 3
fails_with("function not available in interface", w.echo_u64, w, 1)
iface.dispatch.native.function_count = 24

-- Reload: the wrapper follows the new revision to the new implementation.
generation = 2
local created = rt.stand_in_guest_created()
iface = load_plugin()
check(w:echo_u32(5) == 6 and rt.stand_in_guest_created() == created + 1, "reload revalidates")
run_echoes(w, "reloaded")

-- Collection: a dropped wrapper gives its instance back.
local destroyed = rt.stand_in_guest_destroyed()
local live = 0
for _ in pairs(instances) do live = live + 1 end  -- counts instance 0 as well
local function make_and_drop()
    local dropped = host.callers.RtAllContract_create(runtime, api)
    dropped:touch()
end
make_and_drop()
collectgarbage()
collectgarbage()
check(rt.stand_in_guest_destroyed() == destroyed + 1, "a collected wrapper is destroyed")
local after = 0
for _ in pairs(instances) do after = after + 1 end
check(after == live, "its instance is gone")
w:destroy()
check(rt.stand_in_guest_destroyed() == destroyed + 2 and not w:is_valid(), "destroy")
fails_with("invalid caller: interface is nil", w.touch, w)

-- Unload: no interface, no wrapper; a wrapper made before fails its calls.
local w2 = host.callers.RtAllContract_create(runtime, api)
rt.stand_in_unload_guest(host.callers.RT_ALL_CONTRACT_ID)
fails_with("invalid caller: interface is nil", w2.touch, w2)
check(host.callers.RtAllContract_create(runtime, api) == nil, "no wrapper after unload")
iface = load_plugin()

-- ---- The host's own contracts, made from Lua implementations ----
local host_made = 0
local function host_impl()
    host_made = host_made + 1
    local impl = echo_impl()
    impl.generation = 1
    -- On the host side strings and buffers arrive as Lua strings; "null"
    -- asks for a view with a null pointer and a length.
    local function null_view(ctype)
        local view = ffi.new(ctype)
        view.len = 3
        return view
    end
    function impl:echo_sv(v) return v == "table" and {} or v == "null" and null_view("StringView") or v end
    function impl:echo_buf(v) return v == "table" and {} or v == "null" and null_view("Buffer") or v end
    function impl:reset(ffi_, tostring_, error_, result, args_ptr, restrict)
        return ffi_ + #tostring_ + error_ + result + args_ptr + restrict.restrict_
    end
    function impl:is_valid(tostring_) return #tostring_ end
    function impl:pack(u8, u16, u32, u64, i8, i16, i32, i64, f32, f64, flag, p, sv, buf, mode, flags, r, at)
        check(r.u8 == 1 and sv == str and buf == bytes, "the host's pack receives its arguments")
        self.kept = { sv, buf }
        return T.Rec({ u8, u16, u32, u64, i8, i16, i32, i64, f32, f64, flag, p, { sv, #sv }, { ffi.cast("void*", buf), #buf },
                       mode, flags, at })
    end
    return impl
end
local logs = {}
local factories = host.interface_factories
local host_all = factories.create_host_all_interface(host_impl, rt)
local host_log = factories.create_host_log_interface(function()
    return { log = function(_, level, message) logs[#logs + 1] = level .. ":" .. message end }
end, rt)
check(rt.stand_in_register_host(host_all) == 1 and rt.stand_in_register_host(host_log) == 1, "host contracts")

-- ---- The plug-in calls the host ----
local hc = guest.host_contracts
local caller = hc.HostAllContract.from_host(api)
check(caller ~= nil and caller:is_valid(), "from_host")
run_echoes(caller, "guest to host")
check(caller:echo_i32(13) == nil and caller:echo_i32(14) == nil, "a failing host implementation gives nil")
-- An implementation cannot hand the plug-in a code of its own: an error
-- table that says 0 fails the call as Panic all the same, never as success.
check(select(2, caller:echo_i32(12)).code == 3, "an error table with code 0 is Panic")
-- A string or bytes result is the plug-in's own Lua string, which the next
-- call leaves as it is.
local first = caller:echo_sv("first")
check(caller:echo_sv("second") == "second" and first == "first" and first .. ":x" == "first:x", "strings of its own")
check(caller:echo_buf("\0b") == "\0b", "bytes as a Lua string")
-- A failed call gives nil and the error, and is logged as the C++ side logs it.
rt.stand_in_take_logs()
local value, failure = caller:echo_i32(13)
check(value == nil and failure.code == 3 and type(failure.message) == "string", "nil and the error")
check(ffi.string(rt.stand_in_take_logs()) == "1 guest.host_caller: HostAllContract.echo_i32 failed: code=3\n",
      "the failure is logged")
for _, name in ipairs({ "echo_sv", "echo_buf" }) do
    value, failure = caller[name](caller, "table")
    check(value == nil and failure.code == 3, name .. ": a table from the host implementation is a failure")
    -- The host's glue does not send a view with a null pointer and a length.
    value, failure = caller[name](caller, "null")
    check(value == nil and failure.code == 3, name .. ": a null view from the host implementation is a failure")
end
-- A wrong argument fails the call the same way, before anything is sent.
for _, c in ipairs({ { "echo_sv", nil, "got nil" }, { "echo_rec", 5, "must be a Rec cdata" },
                     { "echo_bool", "yes", "must be a boolean" }, { "echo_u8", 256, "must be an integer in 0..255, got 256" },
                     { "echo_i64", 2 ^ 63, "must be an integer in -9223372036854775808..9223372036854775807" },
                     { "echo_u64", -1, "must be an integer in 0..18446744073709551615, got -1" },
                     { "echo_f32", 1e39, "must be a number in the range of f32, got 1e+39" },
                     { "echo_mode", 1.5, "must be an integer in 0..255, got 1.5" } }) do
    value, failure = caller[c[1]](caller, c[2])
    check(value == nil and failure.code == 1 and string.find(failure.message, "argument `v` must be", 1, true) ~= nil
          and string.find(failure.message, c[3], 1, true) ~= nil, c[1] .. ": a wrong argument")
end
-- A host implementation's result of the wrong kind fails the call as Panic.
for _, c in ipairs(wrong_results) do
    wrong_result = c[3]
    value, failure = caller[c[1]](caller, c[2])
    wrong_result = nil
    check(value == nil and failure.code == 3, c[1] .. ": a result of the wrong kind from the host implementation")
end
check(select(2, caller:touch()) == nil, "no error after a call that succeeds")
check(host_made == 2, "a default implementation and one for the instance")
check(hc.HostAllContract.from_host(api, 2) == nil, "no host contract of a later major")
local log = hc.HostLogContract.from_host(api)
log:log(3, "hi")
check(logs[1] == "3:hi", "a singleton host contract")
check(hc.HostLogContract.from_host(api, 2) ~= nil and hc.HostLogContract.from_host(api, 3) == nil, "minimum version")

-- The runtime gives the host instances back: the factory forgets them.
local instance = ffi.cast("const HostContractInstance*", api.get_host_contract(api, hc.HOSTALLCONTRACT_ID, 0))
local err = ffi.new("AbiError")
local function touch_instance()
    local gi = ffi.new("GuestContractInstance")
    gi.data = instance.data
    rt.quillmar_lua_host_vm_dispatch(host_all.dispatch.vm.loader_data, gi, 18, nil, nil, nil, err)
    return err.code
end
check(touch_instance() == 0, "an instance of the host contract")
rt.stand_in_release_host_instances()
check(touch_instance() == 6, "a released instance is gone")

-- A view that the plug-in hands over with a null pointer and a length fails
-- the call, alone or packed with other arguments, before ffi.string reads
-- from address 0.
local null_view = ffi.new("StringView")
null_view.len = 3
rt.quillmar_lua_host_vm_dispatch(host_all.dispatch.vm.loader_data, ffi.new("GuestContractInstance"), 12, null_view, ffi.new("StringView"), nil, err)
check(err.code == 3, "a null string argument of the host implementation")
local null_buf = ffi.new("Buffer")
null_buf.len = 3
rt.quillmar_lua_host_vm_dispatch(host_all.dispatch.vm.loader_data, ffi.new("GuestContractInstance"), 13, null_buf, ffi.new("Buffer"), nil, err)
check(err.code == 3, "a null bytes argument of the host implementation")

-- A host that hands a factory its own ffi.load of the bridge library and
-- keeps nothing: the interface keeps the library, which a collection would
-- otherwise unmap under the interface's two function pointers. (A second
-- copy of the library, loaded by nobody else.)
local bridge_path = assert(os.getenv("QUILLMARC_LUA_BRIDGE_LIB"), "QUILLMARC_LUA_BRIDGE_LIB is not set")
local function mapped()
    local maps = assert(io.open("/proc/self/maps", "r"))
    local text = maps:read("*a")
    maps:close()
    return string.find(text, bridge_path, 1, true) ~= nil
end
local lone_logs = {}
local lone = factories.create_host_log_interface(function()
    return { log = function(_, level, message) lone_logs[#lone_logs + 1] = level .. ":" .. message end }
end, ffi.load(bridge_path))
collectgarbage()
collectgarbage()
check(mapped(), "the bridge library stays loaded while its interface lives")
local log_args = ffi.new("HostLogLogArgs")
log_args.level, log_args.message.ptr, log_args.message.len = 2, "kept", 4
local lone_instance = ffi.new("HostContractInstance")
lone.create_instance(lone, nil, lone_instance)
local by_value = ffi.new("GuestContractInstance")
by_value.data = lone_instance.data
lone.dispatch.vm.call(lone.dispatch.vm.loader_data, by_value, 0, log_args, nil, nil, err)
check(err.code == 0 and lone_logs[1] == "2:kept", "a call through the kept library")
lone.destroy_instance(lone, lone_instance)
lone.dispatch.vm.call(lone.dispatch.vm.loader_data, by_value, 0, log_args, nil, nil, err)
check(err.code == 6, "an instance ended through the kept library")
log_args.message.ptr = nil
lone.dispatch.vm.call(lone.dispatch.vm.loader_data, ffi.new("GuestContractInstance"), 0, log_args, nil, nil, err)
check(err.code == 3 and #lone_logs == 1, "a null string among packed arguments of the host implementation")

-- ---- Views that Lua cannot take, from either side ----
-- A view whose pointer is null and whose length is not 0 points at nothing
-- (ffi.string would read from address 0); one longer than a Lua string, over
-- five real bytes, would be read short by ffi.string (2^32 + 5 as "smoke")
-- or make it raise (2^31 + 5). Each fails the call the way its position
-- fails one, before anything reads the view: a host's caller raises, a
-- plug-in's host-contract or peer caller gives nil and the error (code 8 for
-- a null pointer, 1 for a length), a plug-in's wrapper and a host's
-- implementation fail as Panic without running the implementation.
local smoke = "smoke"
local too_long = ", more than the 2147483391 bytes of a Lua string"
local bad_views = {
    { "null", nil, 5, "has a null pointer and a length", 8 },
    { "2^31 + 5", smoke, 0x80000005ULL, "has a length of 2147483653ULL" .. too_long, 1 },
    { "2^32 + 5", smoke, 0x100000005ULL, "has a length of 4294967301ULL" .. too_long, 1 },
}
local function set_view(view, bad)
    view.ptr = bad[2] and ffi.cast("uint8_t*", bad[2]) or nil
    view.len = bad[3]
end
-- Where a result holds the view: alone, or in a record two records down.
local result_shapes = {
    { "echo_sv", "x", "result", function(out) return ffi.cast("StringView*", out)[0] end },
    { "echo_buf", "x", "result", function(out) return ffi.cast("Buffer*", out)[0] end },
    { "echo_rec", rec, "result `sv`", function(out) return ffi.cast("Rec*", out)[0].sv end },
    { "echo_outer", T.Outer(), "result `inner.text`", function(out) return ffi.cast("Outer*", out)[0].inner.text end },
    { "pack", nil, "result `buf`", function(out) return ffi.cast("Rec*", out)[0].buf end },
}
local function call_shape(c, shape)
    if shape[1] == "pack" then
        return c:pack(8, 16, 32, 64ULL, -8, -16, -32, -64LL, 0.5, 0.25, true, ptr, str, bytes, T.Mode.On, T.Flags.Wide, rec, point)
    end
    return c[shape[1]](c, shape[2])
end
-- A host interface whose every function answers raw_host_answer(out, err).
local raw_host_answer
local raw_host_fn = ffi.cast("void (*)(const void*, const void*, void*, AbiError*)",
                             function(_, _, out, e) raw_host_answer(out, e) end)
local raw_host_fns = ffi.new("const void*[24]")
for i = 0, 23 do raw_host_fns[i] = raw_host_fn end
local raw_host_iface = ffi.new("HostContractInterface")
raw_host_iface.dispatch_type = 0
raw_host_iface.dispatch.native.functions = raw_host_fns
raw_host_iface.dispatch.native.function_count = 24
local raw_host = hc.HostAllContract:new(raw_host_iface, nil, api)
local hw = host.callers.RtAllContract_create(runtime, api)
local peer_caller = guest.peer_callers.RtAllPeer.resolve(addr(api))
for _, bad in ipairs(bad_views) do
    for _, shape in ipairs(result_shapes) do
        local case = shape[1] .. ", " .. bad[1] .. ": "
        local function answer(out) set_view(shape[4](out), bad) end
        raw_answer = answer
        fails_with("RtAllContract." .. shape[1] .. ": " .. shape[3] .. " " .. bad[4], call_shape, hw, shape)
        local value, failure = call_shape(peer_caller, shape)
        check(value == nil and failure.code == bad[5]
              and failure.message == "RtAllPeer." .. shape[1] .. ": " .. shape[3] .. " " .. bad[4], case .. "a peer's result")
        raw_answer = nil
        raw_host_answer = answer
        value, failure = call_shape(raw_host, shape)
        check(value == nil and failure.code == bad[5] and failure.message == shape[3] .. " " .. bad[4],
              case .. "a host's result")
    end
end
-- An error message longer than a Lua string is left out, the code kept.
local function long_message(_, e)
    e.code = 1
    e.message.ptr, e.message.len = smoke, 0x100000005ULL
end
raw_answer, raw_host_answer = long_message, long_message
local ok, failed = pcall(hw.echo_u8, hw, 1)
check(not ok and string.sub(failed, -31) == "quillmar call failed (code 1)", "a message too long: " .. tostring(failed))
local value, failure = raw_host:echo_u8(1)
check(value == nil and failure.code == 1 and failure.message == "", "a host's message too long")
raw_answer = nil

-- Where an argument holds the view, as the caller's memory has it: alone, in
-- a record two records down, among packed arguments, in a record among them.
local argument_shapes = {
    { 12, "echo_sv", "StringView", "argument `v`", function(a) return a end },
    { 13, "echo_buf", "Buffer", "argument `v`", function(a) return a end },
    { 16, "echo_rec", "Rec", "argument `v.buf`", function(a) return a.buf end },
    { 23, "echo_outer", "Outer", "argument `v.inner.bytes`", function(a) return a.inner.bytes end },
    { 17, "pack", "PackArgs", "argument `sv`", function(a) return a.sv end },
    { 17, "pack", "PackArgs", "argument `rec.sv`", function(a) return a.rec.sv end },
}
local handlers = quillmar_init(api, api)["rt.all"]
-- An implementation that counts the calls that reach it.
local reached = 0
local counting = setmetatable({}, { __index = function() return function() reached = reached + 1 end end })
local counting_host = factories.create_host_all_interface(function() return counting end, rt)
for _, bad in ipairs(bad_views) do
    for _, shape in ipairs(argument_shapes) do
        local case = shape[2] .. " " .. shape[4] .. ", " .. bad[1] .. ": "
        local plugin_args = ffi.new(shape[3] == "PackArgs" and "RtAllContractPackArgs" or shape[3])
        set_view(shape[5](plugin_args), bad)
        local out = T.Rec()
        local ok, message = pcall(handlers.functions[shape[1]], counting, addr(plugin_args), addr(out), nil, arena_alloc)
        check(not ok and string.find(message, "quillmar: " .. shape[4] .. " of `" .. shape[2] .. "` " .. bad[4], 1, true)
              and reached == 0, case .. "a plug-in's argument: " .. tostring(message))
        local host_args = ffi.new(shape[3] == "PackArgs" and "HostAllPackArgs" or shape[3])
        set_view(shape[5](host_args), bad)
        rt.quillmar_lua_host_vm_dispatch(counting_host.dispatch.vm.loader_data, ffi.new("GuestContractInstance"),
                                         shape[1], host_args, out, nil, err)
        check(err.code == 3 and reached == 0, case .. "a host implementation's argument")
    end
end

-- ---- Bools that no bool holds, from either side ----
-- A bool byte other than 0 or 1, which LuaJIT would read as true, fails the
-- call the same way (code 1 for a plug-in's callers), alone, among packed
-- arguments or in a record, before anything reads it as a bool.
local function bool_at(at, ...)
    local p = ffi.cast("uint8_t*", at)
    for _, o in ipairs({ ... }) do p = p + ffi.offsetof(o[1], o[2]) end
    return p
end
local bool_results = {
    { "echo_bool", true, "result", function(out) return bool_at(out) end },
    { "echo_rec", rec, "result `flag`", function(out) return bool_at(out, { "Rec", "flag" }) end },
    { "pack", nil, "result `flag`", function(out) return bool_at(out, { "Rec", "flag" }) end },
}
local bool_arguments = {
    { 10, "echo_bool", "bool[1]", "argument `v`", function(a) return bool_at(a) end },
    { 16, "echo_rec", "Rec", "argument `v.flag`", function(a) return bool_at(a, { "Rec", "flag" }) end },
    { 17, "pack", "PackArgs", "argument `flag`", function(a, t) return bool_at(a, { t, "flag" }) end },
    { 17, "pack", "PackArgs", "argument `rec.flag`", function(a, t) return bool_at(a, { t, "rec" }, { "Rec", "flag" }) end },
}
for _, byte in ipairs({ 2, 0x80, 0xFF }) do
    local holds = " holds " .. byte .. ", which is not a `bool` (0 or 1)"
    for _, shape in ipairs(bool_results) do
        local case = shape[1] .. ", byte " .. byte .. ": "
        local function answer(out) shape[4](out)[0] = byte end
        raw_answer = answer
        fails_with("RtAllContract." .. shape[1] .. ": " .. shape[3] .. holds, call_shape, hw, shape)
        local value, failure = call_shape(peer_caller, shape)
        check(value == nil and failure.code == 1 and failure.message == "RtAllPeer." .. shape[1] .. ": " .. shape[3] .. holds,
              case .. "a peer's result")
        raw_answer = nil
        raw_host_answer = answer
        value, failure = call_shape(raw_host, shape)
        check(value == nil and failure.code == 1 and failure.message == shape[3] .. holds, case .. "a host's result")
    end
    for _, shape in ipairs(bool_arguments) do
        local case = shape[2] .. " " .. shape[4] .. ", byte " .. byte .. ": "
        for _, side in ipairs({ "RtAllContractPackArgs", "HostAllPackArgs" }) do
            local args_type = shape[3] == "PackArgs" and side or shape[3]
            local args = ffi.new(args_type)
            shape[5](args, args_type)[0] = byte
            local out = T.Rec()
            if side == "RtAllContractPackArgs" then
                local ok, message = pcall(handlers.functions[shape[1]], counting, addr(args), addr(out), nil, arena_alloc)
                check(not ok and message == "quillmar: " .. shape[4] .. " of `" .. shape[2] .. "`" .. holds and reached == 0,
                      case .. "a plug-in's argument: " .. tostring(message))
            else
                rt.quillmar_lua_host_vm_dispatch(counting_host.dispatch.vm.loader_data, ffi.new("GuestContractInstance"),
                                                 shape[1], args, out, nil, err)
                check(err.code == 3 and reached == 0, case .. "a host implementation's argument")
            end
        end
    end
end
-- A byte of 1 is true, and reaches the implementation.
raw_answer = function(out) bool_at(out)[0] = 1 end
check(hw:echo_bool(false) == true, "a bool byte 1 is true")
raw_answer = nil
local one = ffi.new("bool[1]")
bool_at(one)[0] = 1
pcall(handlers.functions[10], counting, addr(one), addr(T.Rec()), nil, arena_alloc)
check(reached == 1, "a bool byte 1 reaches the implementation")

-- The glue that sends a result does not send such a view either: a Lua
-- implementation that returns one fails its call.
local null_inner = T.Outer()
null_inner.inner.text.len = 5
fails_with("quillmar call failed (code 3): ", hw.echo_buf, hw, "null")
check(string.find(panics[#panics], "quillmar: result of `echo_buf` has a null pointer and a length", 1, true), "sent buffer")
wrong_result = null_inner
fails_with("quillmar call failed (code 3): ", hw.echo_outer, hw, T.Outer())
check(string.find(panics[#panics], "quillmar: result `inner.text` of `echo_outer` has a null pointer and a length", 1, true),
      "sent record")
value, failure = caller:echo_outer(T.Outer())
check(value == nil and failure.code == 3, "a host implementation's record with a null view")
wrong_result = nil
hw:destroy()

-- ---- Records that an implementation keeps ----
-- A caller reuses its argument memory once a call returns: what a plug-in's
-- or the host's implementation kept of a record argument (alone, or one of
-- several, with a record inside) stays as it was given.
local function keeper()
    local impl = { kept = {} }
    function impl:echo_rec(v)
        self.kept[#self.kept + 1] = v
        return v
    end
    function impl:pack(...)
        local args = { ... }
        self.kept[#self.kept + 1] = args[17]
        self.kept[#self.kept + 1] = args[18]
        return args[17]
    end
    return impl
end
-- Calls echo_rec and pack through `call(index, args, out)`, overwriting the
-- arguments after each call, and checks what `impl` kept.
local function check_kept(impl, pack_args_type, call, via)
    local one = T.Rec()
    one.u8, one.at.x = 1, 1.5
    call(16, one, T.Rec())
    one.u8, one.at.x = 99, 99
    local several = ffi.new(pack_args_type)
    several.rec.u8, several.rec.at.y, several.at.x = 2, 3, 4
    several.sv.ptr, several.buf.ptr = str, ffi.cast("void*", bytes)
    call(17, several, T.Rec())
    several.rec.u8, several.rec.at.y, several.at.x = 98, 98, 98
    local k = impl.kept
    check(#k == 3 and k[1].u8 == 1 and k[1].at.x == 1.5 and k[2].u8 == 2 and k[2].at.y == 3 and k[3].x == 4,
          via .. ": kept records stay as given")
end
local kept_plugin = keeper()
local rt_all = quillmar_init(api, api)["rt.all"]
check_kept(kept_plugin, "RtAllContractPackArgs", function(index, args, out)
    rt_all.functions[index](kept_plugin, addr(args), addr(out), nil, arena_alloc)
end, "plug-in")
local kept_host = keeper()
local keeping_host = factories.create_host_all_interface(function() return kept_host end, rt)
check_kept(kept_host, "HostAllPackArgs", function(index, args, out)
    rt.quillmar_lua_host_vm_dispatch(keeping_host.dispatch.vm.loader_data, ffi.new("GuestContractInstance"), index,
                                     args, out, nil, err)
    check(err.code == 0, "the host's implementation is called")
end, "host")

-- ---- Results that point at the plug-in's memory ----
-- A Buffer cdata that an implementation returns, and every view of a record
-- it returns (two records down too), point at its memory: a Lua string or a
-- cdata that the collector frees, all of it gone with a reload or unload,
-- while the caller reads the result. The glue copies each where the call's
-- results go: the caller's arena through the VM (the stand-in's own when the
-- caller passes none), the loader's memory when a call comes without one.
-- The plug-in's memory is overwritten after each call, as a collection or a
-- reload leaves it; what the caller got must read as it was sent.
local own = ffi.new("uint8_t[16]")
local owned_outer = T.Outer({ 5, { { own, 4 }, { own + 4, 4, 16 } } })
local owned_rec = T.Rec()
owned_rec.sv, owned_rec.buf = { own + 8, 3 }, { own + 11, 0, 16 }
local owned_buf = ffi.new("Buffer", { own, 3, 16 })
local function from_own(call)
    ffi.copy(own, "textbyteabc", 11)
    local r = call()
    ffi.fill(own, 16, 0x5A)
    return r
end
local function same_bytes(v, text, cap)
    return v.len == #text and ffi.string(v.ptr, v.len) == text and (cap == nil or v.cap == cap)
end
local ow = host.callers.RtAllContract_create(runtime, api)
for mode, via in pairs({ [0] = "native", [1] = "vm" }) do
    rt.stand_in_fill_guest_interface(iface, 24, mode)
    wrong_result = owned_outer
    local o = from_own(function() return ow:echo_outer(T.Outer()) end)
    check(o.tag == 5 and same_bytes(o.inner.text, "text") and same_bytes(o.inner.bytes, "byte", 4),
          via .. ": a record's views two records down are the caller's")
    wrong_result = owned_rec
    local r = from_own(function() return ow:echo_rec(rec) end)
    -- An empty view goes as a null pointer, its cap 0.
    check(same_bytes(r.sv, "abc") and r.buf.ptr == nil and r.buf.len == 0 and r.buf.cap == 0,
          via .. ": a record's views are the caller's")
    wrong_result = owned_buf
    local b = from_own(function() return ow:echo_buf("own") end)
    check(same_bytes(b, "tex", 3), via .. ": a Buffer cdata's bytes are the caller's")
end
rt.stand_in_fill_guest_interface(iface, 24, 0)
-- Without an arena, in the loader's memory.
local no_arena_outer = T.Outer()
wrong_result = owned_outer
from_own(function()
    return rt_all.functions[23](echo_impl(), addr(T.Outer()), addr(no_arena_outer), nil, arena_alloc)
end)
check(same_bytes(no_arena_outer.inner.text, "text") and same_bytes(no_arena_outer.inner.bytes, "byte", 4),
      "without an arena, a record's views lie in the loader's memory")
wrong_result = nil
-- The implementation's own record and cdata are left as they were.
check(addr(owned_outer.inner.text.ptr) == addr(own) and owned_outer.inner.bytes.cap == 16
      and addr(owned_buf.ptr) == addr(own) and owned_buf.cap == 16, "the implementation's own values stay")
ow:destroy()

-- ---- The plug-in calls itself as a peer ----
local peer = guest.peer_callers.RtAllPeer.resolve(addr(api))
check(peer ~= nil and peer:is_valid(), "resolve the peer")
run_echoes(peer, "peer native")
rt.stand_in_fill_guest_interface(iface, 24, 1)
run_echoes(peer, "peer vm")
check(peer:echo_i32(13) == nil, "a failed peer call gives nil")
-- A wrong argument is refused before anything is sent, with its error.
for _, c in ipairs({ { "echo_rec", 5, "RtAllPeer.echo_rec: argument `v` must be a Rec cdata, got number" },
                     { "echo_sv", nil, "RtAllPeer.echo_sv: argument `v` must be a string, got nil" },
                     { "echo_i8", 128, "RtAllPeer.echo_i8: argument `v` must be an integer in -128..127, got 128" },
                     { "echo_u64", -1LL, "RtAllPeer.echo_u64: argument `v` must be an integer in 0..18446744073709551615, got -1LL" },
                     { "echo_flags", 2 ^ 64, "RtAllPeer.echo_flags: argument `v` must be an integer in 0..18446744073709551615, got 1.844674407371e+19" } }) do
    local value, failure = peer[c[1]](peer, c[2])
    check(value == nil and failure.code == 1 and failure.message == c[3], c[1] .. ": a wrong argument to a peer")
end
generation = 3
iface = load_plugin()
check(peer:echo_u32(5) == 7, "the peer follows a reload")
rt.stand_in_unload_guest(host.callers.RT_ALL_CONTRACT_ID)
check(peer:echo_u32(5) == nil, "an unloaded peer gives nil")
check(guest.peer_callers.RtAllPeer.resolve(addr(api)) == nil, "no peer after unload")
