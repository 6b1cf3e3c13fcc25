-- The Lua host of the every-type run (tests/abi/every_type.md) in LuaJIT:
-- implements host.every with the generated interface factory, loads a
-- plug-in library of any language into the C runtime stand-in
-- (tests/abi/runtime_stand_in.c, through the FFI) and calls every function of
-- every.kind through the generated host caller, natively and then through the
-- stand-in's virtual machine, then across a hot reload and an unload.
--
--   luajit every_host.lua GEN_DIR STUBS_DIR LIBQRT.so BRIDGE.so PLUGIN.so RESULT_KINDS
--
-- BRIDGE.so holds the Lua loader library's exports that the generated
-- factory names (tests/compile/lua/runtime_stand_in.c).
local ffi = require("ffi")
local bit = require("bit")
jit.off() -- C calls that call back into Lua must not run from compiled traces

local gen, stubs, qrt_path, bridge_path, plugin, kinds = unpack(arg)
package.path = stubs .. "/?.lua;" .. package.path
require("quillmar_abi")
local T = assert(loadfile(gen .. "/host/types.lua"))()
local callers = assert(loadfile(gen .. "/host/callers.lua"))()
local contracts = assert(loadfile(gen .. "/host/contracts.lua"))()
local factories = assert(loadfile(gen .. "/host/interface_factories.lua"))()
local invalid_text = assert(loadfile(debug.getinfo(1, "S").source:sub(2):match("^(.*/)") .. "invalid_text.lua"))()

-- The runtime stand-in's calls, declared from tests/abi/qrt.h.
local q = require("qrt")(qrt_path)
local bridge = ffi.load(bridge_path)
local rt = q.qrt_new()
local host = ffi.cast("const HostApi*", q.qrt_host_api(rt))

local failures = 0
local function check(ok, what)
    if not ok then
        failures = failures + 1
        io.stderr:write("FAILED: every-type host (Lua): " .. what .. "\n")
    end
end
local function u64(v) return ffi.cast("uint64_t", v) end
local function addr(p) return tonumber(ffi.cast("uintptr_t", p)) end
local function bytes(p, n) return n ~= 0 and ffi.string(p, n) or "" end
local A, B = 1, 2 ^ 40
local GENERIC, PANIC = 1, 3
-- What the guest in use reports (tests/abi/every_type.md).
local ERROR_CODE = tonumber(os.getenv("EVERY_ERROR_CODE") or GENERIC)
local CROSS_LOGS = tonumber(os.getenv("EVERY_CROSS_LOGS") or 2)
local GUEST_VM = os.getenv("EVERY_GUEST_VM") ~= nil

-- The runtime as the generated callers want it.
local runtime = {
    find_guest_contract = function(_, id, min)
        return ffi.new("GuestContractHandle", { q.qrt_find(rt, id, min) })
    end,
    resolve_guest_contract = function(_, handle) return host.resolve_guest_contract(host, handle) end,
}

-- host.every as tests/abi/every_type.md has it.
local Host = setmetatable({}, { __index = contracts.HostEvery })
Host.__index = Host
function Host:scalars(a, d, h, p, z, y)
    if a == 0 then error("asked to panic") end
    check(a == 0xC3 and d == 0xFEDCBA9876543210ULL and h == -77LL and addr(p) == 0x2000 and z == false and y == 0.125,
          "host.every scalars: arguments")
    return -9000000000123LL
end
function Host:record_in_out(label, t)
    self.kept_text = "host:" .. bytes(label.text.ptr, label.text.len)
    self.kept_bytes = bytes(label.bytes.ptr, label.bytes.len) .. string.char(t.a)
    local r = ffi.new("Label")
    r.text.ptr, r.text.len = ffi.cast("const uint8_t*", self.kept_text), #self.kept_text
    r.bytes.ptr, r.bytes.len, r.bytes.cap = ffi.cast("uint8_t*", self.kept_bytes), #self.kept_bytes, #self.kept_bytes
    r.id, r.delta, r.location, r.mode = label.id * 2, label.delta + t.b, label.location, label.mode
    r.flags, r.ok, r.inner = bit.bxor(u64(label.flags), u64(B)), not label.ok, t
    return r
end
function Host:strings(text, data) return text .. "/" .. #data end
function Host:enums(m, f) return bit.bxor(u64(f), u64(m == T.Mode.On and A + B or B)) end
function Host:buffer_out() return "\xDE\xAD\xBE\xEF" end
function Host:tiny_out(t) return ffi.new("Tiny", { t.c, t.a, bit.band(t.b, 0xFF) }) end
function Host:u16_out(v) return bit.band(bit.bnot(v), 0xFFFF) end

local function failure_code(f)
    local ok, err = pcall(f)
    if ok then return -1 end
    return tonumber(tostring(err):match("code (%d+)")) or tostring(err)
end

local function take_logs() return ffi.string(q.qrt_take_logs(rt)) end

local function call_everything(c, how)
    local at = " (" .. how .. ")"
    check(c:scalars(0x81, 0x8102, 0x81020304, 0x8102030405060708ULL, -7, -300, -70000, -5000000000LL, 1.5, -2.25, true,
                    ffi.cast("void*", 0x1000)) == -1234, "scalars" .. at)
    check(c:one_u64(0x8000000000000001ULL) == 0x7FFFFFFFFFFFFFFEULL and c:one_u64(0) == 0xFFFFFFFFFFFFFFFFULL,
          "one_u64" .. at)
    check(c:one_bool(true) == false and c:one_bool(false) == true, "one_bool" .. at)
    local b = c:one_buffer("\1\2\xF0")
    check(bytes(b.ptr, b.len) == "\x0F\xFD\xFE", "one_buffer" .. at)
    local large, want = {}, {}
    for i = 0, 699 do large[i + 1] = string.char(bit.band(i * 7, 0xFF)) end
    for i = 700, 1, -1 do want[#want + 1] = string.char(bit.bxor(large[i]:byte(), 0xFF)) end
    b = c:one_buffer(table.concat(large))
    check(bytes(b.ptr, b.len) == table.concat(want), "one_buffer of 700 bytes" .. at)
    check(c:one_buffer("").len == 0, "one_buffer of nothing" .. at)
    local s = c:one_string("héllo")
    check(bytes(s.ptr, s.len) == "<héllo>", "one_string" .. at)
    s = c:one_string(string.rep("q", 600))
    check(bytes(s.ptr, s.len) == "<" .. string.rep("q", 600) .. ">", "one_string of 600 bytes" .. at)
    s = c:one_string("")
    check(bytes(s.ptr, s.len) == "<>", "one_string of nothing" .. at)

    local lt, lb = "rec", "\1\2\3\4"
    local label = ffi.new("Label")
    label.text.ptr, label.text.len = ffi.cast("const uint8_t*", lt), #lt
    label.bytes.ptr, label.bytes.len, label.bytes.cap = ffi.cast("uint8_t*", lb), #lb, #lb
    label.id, label.delta, label.location = 0xFFFFFFFFFFFFFFFFULL, -9, ffi.cast("void*", 0x5000)
    label.mode, label.flags, label.ok, label.inner = T.Mode.Off, A + B, false, ffi.new("Tiny", { 0xFF, 0xFFFF, 7 })
    local l = c:one_record(label)
    check(bytes(l.text.ptr, l.text.len) == "[rec]" and bytes(l.bytes.ptr, l.bytes.len) == "\4\3\2\1", "one_record: views" .. at)
    check(l.id == 0ULL and l.delta == -10LL and addr(l.location) == 0x5001 and l.mode == T.Mode.On and
          l.flags == u64(B) and l.ok == true and l.inner.a == 0 and l.inner.b == 0 and l.inner.c == 8,
          "one_record: scalars" .. at)
    local t = c:tiny(ffi.new("Tiny", { 10, 1000, 0x0F }), "four", "\x55\0\0\0\0")
    check(t.a == 14 and t.b == 1005 and t.c == bit.bxor(0x0F, 0x55), "tiny" .. at)
    check(c:enums(T.Mode.On, A) == A + B and c:enums(T.Mode.Off, A + B) == B, "enums" .. at)
    check(c:one_enum(A + B) == T.Mode.On and c:one_enum(A) == T.Mode.Off, "one_enum" .. at)
    c:empty_record(ffi.new("Nothing"))
    check(addr(c:pointer(ffi.cast("void*", 0x7000))) == 0x7001, "pointer" .. at)
    check(c:floats(3.25) == 6.5, "floats" .. at)
    check(failure_code(function() c:floats(-1) end) == ERROR_CODE, "an error" .. at)
    check(failure_code(function() c:floats(-2) end) == PANIC, "a panic" .. at)
    check(take_logs() == "", "nothing logged by plain calls" .. at)
    check(c:floats(77) == 1.0, "the cross check" .. at)
    local logs = take_logs()
    local _, lines = logs:gsub("\n", "")
    local _, guest_lines = logs:gsub("|guest%.", "")
    check(lines == CROSS_LOGS and guest_lines == lines,
          "the cross check logs the guest callers' failures" .. at .. ", got:\n" .. logs)

    -- With the C++ plug-in, which sends text that is not UTF-8
    -- (tests/abi/every_type.md): a Lua string holds any bytes.
    local want = invalid_text.expected("EVERY_TEXT_HOST", 4)
    if want ~= nil then
        local letters = ""
        for k = 1, #invalid_text.sent do
            local ok, s = pcall(function() return c:one_string(invalid_text.request(k)) end)
            letters = letters .. invalid_text.outcome(k, ok and bytes(s.ptr, s.len) or nil)
        end
        check(letters == want, "invalid text as a plug-in's result: " .. letters .. ", not " .. want .. at)
        want = invalid_text.expected("EVERY_TEXT_HOST", 3)
        check(c:floats(79) == invalid_text.code(want), "invalid text as a host-contract argument, not " .. want .. at)
        take_logs() -- the plug-in's caller logs the calls that failed
    end
end

-- The long run (EVERY_LONG_RUN, tests/abi/every_type.md).
local LONG_RUN = tonumber(os.getenv("EVERY_LONG_RUN") or 0)
local FLAT_CALLS = os.getenv("EVERY_FLAT_CALLS") ~= nil

-- One round: a call may fail (while the allocator refuses); one that answers
-- must answer exactly. Returns how many failed.
local function flat_round(c, at)
    local failed = 0
    local function attempt(what, call)
        local ok, right = pcall(call)
        if ok then check(right, "long run: " .. what .. at) else failed = failed + 1 end
    end
    attempt("one_string", function() local s = c:one_string("héllo") return bytes(s.ptr, s.len) == "<héllo>" end)
    local q600 = string.rep("q", 600)
    attempt("one_string of 600 bytes", function() local s = c:one_string(q600) return bytes(s.ptr, s.len) == "<" .. q600 .. ">" end)
    attempt("one_buffer", function() local b = c:one_buffer("\1\2\xF0") return bytes(b.ptr, b.len) == "\x0F\xFD\xFE" end)
    attempt("one_buffer of 700 bytes", function()
        local b = c:one_buffer(string.rep("\x0F", 700))
        return bytes(b.ptr, b.len) == string.rep("\xF0", 700)
    end)
    local lt, lb = "rec", "\1\2\3"
    attempt("one_record", function()
        local label = ffi.new("Label")
        label.text.ptr, label.text.len = ffi.cast("const uint8_t*", lt), #lt
        label.bytes.ptr, label.bytes.len, label.bytes.cap = ffi.cast("uint8_t*", lb), #lb, #lb
        label.id, label.mode, label.flags, label.inner = 1, T.Mode.Off, A, ffi.new("Tiny", { 1, 2, 3 })
        local l = c:one_record(label)
        return bytes(l.text.ptr, l.text.len) == "[rec]" and bytes(l.bytes.ptr, l.bytes.len) == "\3\2\1" and l.id == 2ULL
    end)
    attempt("tiny", function()
        local t = c:tiny(ffi.new("Tiny", { 10, 1000, 0x0F }), "four", "\x55\0")
        return t.a == 14 and t.b == 1002 and t.c == bit.bxor(0x0F, 0x55)
    end)
    if FLAT_CALLS then
        -- The guest fails floats(78) only when one of its calls answered
        -- wrongly; its failed calls come back as the count.
        local ok, n = pcall(function() return c:floats(78) end)
        check(ok, "long run: a guest's call of the host or a peer answered wrongly" .. at .. ": " .. tostring(n))
        if ok then
            check(n >= 0 and n < 16, "long run: the guest's calls" .. at)
            failed = failed + n
        end
    end
    return failed
end

-- N callers made, each used once for results that a plug-in may keep for its
-- instance, and destroyed: the live blocks stay as many.
local function short_lived_callers(n, at)
    local blocks = tonumber(q.qrt_block_count(rt))
    local lt, lb = "rec", "\1\2\3"
    for _ = 1, n do
        if failures ~= 0 then break end
        local s = callers.EveryKindContract_create(runtime, host)
        check(s ~= nil, "short-lived callers: a caller is made" .. at)
        if s == nil then return end
        local ok, err = pcall(function()
            local b = s:one_buffer("\1\2\xF0")
            check(bytes(b.ptr, b.len) == "\x0F\xFD\xFE", "short-lived callers: one_buffer" .. at)
            local label = ffi.new("Label")
            label.text.ptr, label.text.len = ffi.cast("const uint8_t*", lt), #lt
            label.bytes.ptr, label.bytes.len, label.bytes.cap = ffi.cast("uint8_t*", lb), #lb, #lb
            label.id, label.mode, label.flags, label.inner = 1, T.Mode.Off, A, ffi.new("Tiny", { 1, 2, 3 })
            local l = s:one_record(label)
            check(bytes(l.text.ptr, l.text.len) == "[rec]" and bytes(l.bytes.ptr, l.bytes.len) == "\3\2\1",
                  "short-lived callers: one_record" .. at)
        end)
        check(ok, "short-lived callers: a call failed" .. at .. ": " .. tostring(err))
        s:destroy()
    end
    local after = tonumber(q.qrt_block_count(rt))
    check(after == blocks, "short-lived callers: " .. blocks .. " live block(s) before, " .. after .. " after " .. n .. at)
end

-- The live blocks stay as many after the rounds as after the first, and with
-- the allocator refusing every call answers exactly or fails.
local function long_run(c, how)
    local at = " (" .. how .. ")"
    check(flat_round(c, at) == 0, "long run: the first round" .. at)
    local blocks = tonumber(q.qrt_block_count(rt))
    local failed = 0
    for _ = 1, LONG_RUN do
        if failures ~= 0 then break end
        failed = failed + flat_round(c, at)
    end
    check(failed == 0, "long run: " .. failed .. " call(s) failed" .. at)
    local after = tonumber(q.qrt_block_count(rt))
    check(after == blocks, "long run: " .. blocks .. " live block(s) after the first round, " .. after .. " after " ..
          LONG_RUN .. at)
    short_lived_callers(math.min(LONG_RUN, 200), at)
    q.qrt_refuse_allocs(rt, 1)
    local refused = tonumber(q.qrt_refused_allocs(rt))
    local refused_failed = 0
    for _ = 1, 100 do
        if failures ~= 0 then break end
        refused_failed = refused_failed + flat_round(c, at .. " with the allocator refusing")
    end
    q.qrt_refuse_allocs(rt, 0)
    check(flat_round(c, at) == 0, "long run: a round once the allocator gives again" .. at)
    print(("long run%s: %d rounds, %d live block(s) throughout; allocator refusing: %d call(s) failed, "
           .. "%d allocation(s) refused"):format(at, LONG_RUN, blocks, refused_failed,
                                                 tonumber(q.qrt_refused_allocs(rt)) - refused))
end

-- The implementation objects that host.every's factory made and that are
-- still alive: the generated factory keeps each until the runtime ends its
-- instance.
local made = setmetatable({}, { __mode = "k" })
local function alive()
    collectgarbage("collect")
    local n = 0
    for _ in pairs(made) do n = n + 1 end
    return n
end

-- Plug-in instances made and ended one after the other, each asking for
-- host.every during a call (the cross check): what the host's factory made
-- for them ends with them, or one serves them all, so as many implementation
-- objects stay alive as before (tests/abi/every_type.md).
local function instances_come_and_go(how)
    local before = alive()
    for _ = 1, 20 do
        local c = callers.EveryKindContract_create(runtime, host)
        check(c ~= nil and c:floats(77) == 1.0, "the cross check of a short-lived instance (" .. how .. ")")
        take_logs()
        if c ~= nil then c:destroy() end
    end
    local after = alive()
    check(after == before, ("host implementations alive: %d before 20 plug-in instances came and went, %d after (%s)")
          :format(before, after, how))
end

local function run(c, how)
    local ok, err = pcall(call_everything, c, how)
    check(ok, "a call failed unexpectedly (" .. how .. "): " .. tostring(err))
end

-- A reload between a caller's making of its instance and its next call, as
-- one on another thread may come (the stand-in reloads as the create
-- returns): once when the caller is made, once when it makes its instance
-- anew after a reload. The caller must notice each and call the new build.
local function reload_while_creating()
    q.qrt_reload_after_create(rt, 1)
    local late = callers.EveryKindContract_create(runtime, host)
    q.qrt_reload_after_create(rt, 0)
    check(late ~= nil, "a caller is made across a reload")
    if late == nil then return end
    local ok, got = pcall(function() return late:one_u64(3) end)
    check(ok and got == bit.bnot(3ULL), "a caller made across a reload calls the new build")
    check(q.qrt_reload(rt) == 0, "the plug-in reloads")
    q.qrt_reload_after_create(rt, 1)
    -- This call's new instance goes at once; the next call must notice.
    pcall(function() return late:one_u64(4) end)
    q.qrt_reload_after_create(rt, 0)
    ok, got = pcall(function() return late:one_u64(4) end)
    check(ok and got == bit.bnot(4ULL), "a caller whose new instance a reload took makes another")
    late:destroy()
end

check(q.qrt_load_result_kinds(rt, kinds) == 0, "result kinds read")
local iface = factories.create_host_every_interface(function()
    local impl = setmetatable({}, Host)
    made[impl] = true
    return impl
end, bridge)
check(q.qrt_add_host_contract(rt, iface) ~= nil, "host.every accepted")
check(q.qrt_load(rt, plugin) == 0, "the plug-in loads")
local c = callers.EveryKindContract_create(runtime, host)
check(c ~= nil, "a caller is made")
if c == nil then os.exit(1) end
run(c, "native")
check(GUEST_VM or q.qrt_vm_calls(rt) == 0, "the native path made no VM call")
instances_come_and_go("native")
if LONG_RUN > 0 then long_run(c, "native") end
q.qrt_use_vm(rt, 1)
run(c, "virtual machine")
check(GUEST_VM or q.qrt_vm_calls(rt) > 0, "the VM path was taken")
instances_come_and_go("virtual machine")
if LONG_RUN > 0 then long_run(c, "virtual machine") end
q.qrt_use_vm(rt, 0)
local revision = q.qrt_revision(rt)
check(q.qrt_reload(rt) == 0 and q.qrt_revision(rt) > revision, "the plug-in reloads and the revision moves")
run(c, "after reload")
reload_while_creating()
check(q.qrt_unload(rt) == 0, "the plug-in unloads")
check(not pcall(function() c:one_u64(1) end), "a call after unload fails")
check(q.qrt_load(rt, plugin) == 0, "the plug-in loads again")
check(c:one_u64(5) == bit.bnot(5ULL), "a call after loading again")
c:destroy()
check(q.qrt_live_instances(rt) == 0, "no instance left once the caller is gone")
local errors = tonumber(q.qrt_finish(rt))
if failures ~= 0 or errors ~= 0 then
    io.stderr:write(string.format("every-type host (Lua): %d failed check(s), %d runtime error(s)\n", failures, errors))
    os.exit(1)
end
print("every-type host (Lua): all calls passed")
