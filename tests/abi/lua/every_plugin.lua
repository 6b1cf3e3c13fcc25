-- The every-type plug-in in Lua (tests/abi/every_type.md), over the guest side
-- generated from tests/fixtures/abi/every_type/bundle.toml; the loader
-- stand-in (loader.lua) runs it with the guest modules before the guest's
-- quillmar_init.
local ffi = require("ffi")
local bit = require("bit")
local m = ...
local T = m.types
local A, B = 1, 2 ^ 40
local invalid_text = assert(loadfile(debug.getinfo(1, "S").source:sub(2):match("^(.*/)") .. "invalid_text.lua"))()

local function expect(ok, what)
    if not ok then
        io.stderr:write("FAILED: every-type guest (Lua): " .. what .. "\n")
        error(what)
    end
end
local function u64(v) return ffi.cast("uint64_t", v) end
local function addr(p) return tonumber(ffi.cast("uintptr_t", p)) end
-- A string, a StringView or a Buffer as a Lua string.
local function str(v)
    if type(v) == "string" then return v end
    return v.len ~= 0 and ffi.string(v.ptr, v.len) or ""
end

-- floats(81) makes the factory raise once (EVERY_FACTORY_RAISES).
local raise_next = false

local Every = {}
Every.__index = Every

function Every:scalars(a, b, c, d, e, f, g, h, x, y, z, p)
    expect(a == 0x81 and b == 0x8102 and c == 0x81020304 and d == 0x8102030405060708ULL, "scalars: unsigned arguments")
    expect(e == -7 and f == -300 and g == -70000 and h == -5000000000LL, "scalars: signed arguments")
    expect(x == 1.5 and y == -2.25 and z == true and addr(p) == 0x1000, "scalars: float, bool, ptr")
    return -1234
end
function Every:one_u64(v) return bit.bnot(u64(v)) end
function Every:one_bool(v) return not v end
function Every:one_buffer(data)
    local s, out = str(data), {}
    for i = #s, 1, -1 do out[#out + 1] = string.char(bit.bxor(s:byte(i), 0xFF)) end
    return table.concat(out)
end
function Every:one_string(t) return "<" .. str(t) .. ">" end
function Every:one_record(l)
    self.kept_text = "[" .. str(l.text) .. "]"
    self.kept_bytes = str(l.bytes):reverse()
    local r = ffi.new("Label")
    r.text.ptr, r.text.len = ffi.cast("const uint8_t*", self.kept_text), #self.kept_text
    r.bytes.ptr, r.bytes.len, r.bytes.cap = ffi.cast("uint8_t*", self.kept_bytes), #self.kept_bytes, #self.kept_bytes
    r.id, r.delta = l.id + 1, l.delta - 1
    r.location = ffi.cast("void*", addr(l.location) + 1)
    r.mode = l.mode == T.Mode.On and T.Mode.Off or T.Mode.On
    r.flags, r.ok = bit.bxor(u64(l.flags), u64(A)), not l.ok
    r.inner.a, r.inner.b, r.inner.c = bit.band(l.inner.a + 1, 0xFF), bit.band(l.inner.b + 1, 0xFFFF), bit.band(l.inner.c + 1, 0xFF)
    return r
end
function Every:tiny(t, s, data)
    local d = str(data)
    return ffi.new("Tiny", { bit.band(t.a + #str(s), 0xFF), bit.band(t.b + #d, 0xFFFF),
                             bit.bxor(t.c, #d > 0 and d:byte(1) or 0) })
end
function Every:enums(mode, f) return bit.bxor(u64(f), u64(mode == T.Mode.On and B or A)) end
function Every:one_enum(f) return bit.band(u64(f), u64(B)) ~= 0ULL and T.Mode.On or T.Mode.Off end
function Every:empty_record() return ffi.new("Nothing") end
function Every:pointer(p) return ffi.cast("void*", addr(p) + 1) end
function Every:floats(x)
    if x == -1 then error("asked to fail") end
    if x == -2 then error("asked to panic") end
    if x == 77 then
        self:cross_check()
        return 1.0
    end
    if x == 80 then return self:ask_invalid_text() end
    if x == 81 then
        raise_next = true
        return 1.0
    end
    return x * 2
end

-- Each text of the invalid-text round asked of a C++ host, which answers
-- bytes that are not UTF-8: the view carries them as they are.
function Every:ask_invalid_text()
    local h = m.host_contracts.HostEveryContract.from_host(self.host)
    expect(h ~= nil, "host.every resolves")
    local letters = ""
    for k = 1, #invalid_text.sent do
        local got = h:strings(invalid_text.request(k), "")
        letters = letters .. invalid_text.outcome(k, got ~= nil and str(got) or nil)
    end
    return invalid_text.code(letters)
end

function Every:cross_check()
    local h = m.host_contracts.HostEveryContract.from_host(self.host)
    expect(h ~= nil, "host.every resolves")
    expect(h:scalars(0xC3, 0xFEDCBA9876543210ULL, -77, ffi.cast("void*", 0x2000), false, 0.125) == -9000000000123LL,
           "host scalars")
    local lt, lb = "label-text", "\5\6\7"
    local sent = ffi.new("Label")
    sent.text.ptr, sent.text.len = ffi.cast("const uint8_t*", lt), #lt
    sent.bytes.ptr, sent.bytes.len, sent.bytes.cap = ffi.cast("uint8_t*", lb), #lb, #lb
    sent.id, sent.delta, sent.location, sent.mode = 1000, -50, ffi.cast("void*", 0x3000), T.Mode.On
    sent.flags, sent.ok, sent.inner = A + B, true, ffi.new("Tiny", { 9, 0x1234, 11 })
    local got = h:record_in_out(sent, ffi.new("Tiny", { 21, 0x4321, 23 }))
    expect(got ~= nil and str(got.text) == "host:label-text" and str(got.bytes) == "\5\6\7\21", "host record_in_out: views")
    expect(got.id == 2000ULL and got.delta == -50 + 0x4321 and addr(got.location) == 0x3000 and got.mode == T.Mode.On and
           got.flags == u64(A) and got.ok == false, "host record_in_out: scalars")
    expect(got.inner.a == 21 and got.inner.b == 0x4321 and got.inner.c == 23, "host record_in_out: inner")
    expect(str(h:strings("grüße", "\1\2\3\4\5\6")) == "grüße/6", "host strings")
    expect(str(h:strings("", "")) == "/0", "host strings, empty")
    expect(h:enums(T.Mode.On, A) == A + B - A and h:enums(T.Mode.Off, A) == A + B, "host enums")
    expect(str(h:buffer_out()) == "\xDE\xAD\xBE\xEF", "host buffer_out")
    local r = h:tiny_out(ffi.new("Tiny", { 1, 0x0302, 3 }))
    expect(r.a == 3 and r.b == 1 and r.c == 2, "host tiny_out")
    expect(h:u16_out(0x1234) == 0xEDCB, "host u16_out")
    -- The host panics on a = 0: the caller answers nil and the error.
    local none, failure = h:scalars(0, 1, 2, nil, true, 3.0)
    expect(none == nil and failure ~= nil and failure.code ~= 0, "host scalars after a panic")

    local peer = m.peer_callers.EveryKindPeer.resolve(self.host)
    expect(peer ~= nil, "the peer resolves")
    expect(peer:scalars(0x81, 0x8102, 0x81020304, 0x8102030405060708ULL, -7, -300, -70000, -5000000000LL, 1.5, -2.25, true,
                        ffi.cast("void*", 0x1000)) == -1234, "peer scalars")
    expect(peer:one_u64(0x0123456789ABCDEFULL) == bit.bnot(0x0123456789ABCDEFULL), "peer one_u64")
    expect(peer:one_bool(false) == true, "peer one_bool")
    expect(str(peer:one_buffer("\x10\x20")) == "\xDF\xEF", "peer one_buffer")
    expect(str(peer:one_string("peer")) == "<peer>", "peer one_string")
    local pl = peer:one_record(sent)
    expect(str(pl.text) == "[label-text]" and str(pl.bytes) == "\7\6\5", "peer one_record: views")
    expect(pl.id == 1001ULL and pl.delta == -51LL and addr(pl.location) == 0x3001 and pl.mode == T.Mode.Off and
           pl.flags == u64(B) and pl.ok == false and pl.inner.a == 10 and pl.inner.b == 0x1235 and pl.inner.c == 12,
           "peer one_record: scalars")
    local pt = peer:tiny(ffi.new("Tiny", { 1, 2, 3 }), "abc", "\x0F\1")
    expect(pt.a == 4 and pt.b == 4 and pt.c == bit.bxor(3, 0x0F), "peer tiny")
    expect(peer:enums(T.Mode.Off, B) == A + B, "peer enums")
    expect(peer:one_enum(B) == T.Mode.On, "peer one_enum")
    peer:empty_record(ffi.new("Nothing"))
    expect(addr(peer:pointer(ffi.cast("void*", 0x4000))) == 0x4001, "peer pointer")
    expect(peer:floats(0.25) == 0.5, "peer floats")
    expect(peer:floats(-1) == nil, "a failing peer call answers nil")
end

m.contracts.set_every_type_impl_factory(function(host)
    if raise_next then
        raise_next = false
        error("asked to raise in the factory")
    end
    return setmetatable({ host = host }, Every)
end)
