-- The LuaJIT host of the call-cost benchmark (bench/calls/run.sh): times each
-- function of bench.calls through the generated caller and as a raw call of
-- the same function-table entry, in alternating batches, and prints
-- "sample FUNCTION GEN_NS RAW_NS" per function and pair of batches.
--
--   luajit bench_host.lua GEN_DIR STUBS_DIR LIBQRT.so PLUGIN.so TARGET_MS ROUNDS
--
-- The compiler stays on, as in a host of its own: no call here leads back
-- into Lua.
local ffi = require("ffi")

local gen, stubs, qrt_path, plugin, target_ms, rounds = unpack(arg)
target_ms, rounds = tonumber(target_ms), tonumber(rounds)
package.path = stubs .. "/?.lua;" .. package.path
require("quillmar_abi")
assert(loadfile(gen .. "/host/types.lua"))()
local callers = assert(loadfile(gen .. "/host/callers.lua"))()

ffi.cdef([[
    struct timespec { long tv_sec; long tv_nsec; };
    int clock_gettime(int, struct timespec*);
]])
local q = require("qrt")(qrt_path)  -- the runtime stand-in's calls, declared from tests/abi/qrt.h
local rt = q.qrt_new()
local host = ffi.cast("const HostApi*", q.qrt_host_api(rt))

local function fail(what)
    io.stderr:write("FAILED: bench host (Lua): " .. what .. "\n")
    os.exit(1)
end

local runtime = {
    find_guest_contract = function(_, id, min) return ffi.new("GuestContractHandle", { q.qrt_find(rt, id, min) }) end,
    resolve_guest_contract = function(_, handle) return host.resolve_guest_contract(host, handle) end,
}

-- This thread's CPU time: on a shared machine the time the thread waits for
-- a core is not the call's.
local THREAD_CPUTIME = 3
local now_ts = ffi.new("struct timespec")
local function now()
    ffi.C.clock_gettime(THREAD_CPUTIME, now_ts)
    return tonumber(now_ts.tv_sec) * 1e9 + tonumber(now_ts.tv_nsec)
end

local function per_call(n, f)
    local start = now()
    f(n)
    return (now() - start) / n
end
-- Each round is this many pairs of short batches, generated and raw in turn,
-- each pair one sample: a stretch of a busy machine's noise spoils one pair and
-- falls on both of its batches alike.
local SLICES = 16

local function calibrate(f)
    local n = 16
    while per_call(n, f) * n * SLICES < target_ms * 1e6 and n < 2 ^ 30 do n = n * 2 end
    return n
end

local function measure(name, gen_f, raw_f)
    local n = calibrate(gen_f)
    -- Round -1 warms both paths up and is not reported.
    for round = -1, rounds - 1 do
        for slice = 0, SLICES - 1 do
            local g, r
            if (round + slice) % 2 == 0 then
                g = per_call(n, gen_f)
                r = per_call(n, raw_f)
            else
                r = per_call(n, raw_f)
                g = per_call(n, gen_f)
            end
            if round >= 0 then io.write(string.format("sample %s %.3f %.3f\n", name, g, r)) end
        end
        io.flush()
    end
end

if q.qrt_load(rt, plugin) ~= 0 then fail("the plug-in does not load") end
local caller = callers.BenchCallsContract_create(runtime, host, 1) or fail("no caller for bench.calls")
local text = "sixteen bytes ok"
local echoed = caller:echo(text)
if caller:add(2, 3) ~= 5 or ffi.string(echoed.ptr, echoed.len) ~= text then fail("add or echo answers wrongly") end

-- The raw call: the entry cast once, the instance, argument records, result
-- slots and error made once.
local handle = runtime:find_guest_contract(callers.BENCH_CALLS_CONTRACT_ID, 1)
local iface = host.resolve_guest_contract(host, handle)
if iface.dispatch_type ~= 0 then fail("the plug-in is not native") end
local instance = ffi.new("GuestContractInstance")
host.create_guest_instance(host, iface, nil, instance)
local entry = ffi.typeof("void (*)(GuestContractInstance, const void*, void*, AbiError*)")
local add_fn = ffi.cast(entry, iface.dispatch.native.functions[0])
local echo_fn = ffi.cast(entry, iface.dispatch.native.functions[1])
local noop_fn = ffi.cast(entry, iface.dispatch.native.functions[2])
local add_args = ffi.new("BenchCallsContractAddArgs")
local add_out = ffi.new("int32_t[1]")
local echo_args = ffi.new("StringView")
echo_args.ptr, echo_args.len = ffi.cast("const uint8_t*", text), #text
local echo_out = ffi.new("StringView")
local err = ffi.new("AbiError")
local sink

measure("add", function(n)
    for i = 1, n do sink = caller:add(i % 1024, 1) end
end, function(n)
    for i = 1, n do
        add_args.a, add_args.b = i % 1024, 1
        add_fn(instance, add_args, add_out, err)
        if err.code ~= 0 then fail("raw add") end
        sink = add_out[0]
    end
end)
measure("echo", function(n)
    for _ = 1, n do sink = caller:echo(text) end
end, function(n)
    for _ = 1, n do
        echo_fn(instance, echo_args, echo_out, err)
        if err.code ~= 0 then fail("raw echo") end
        sink = echo_out.len
    end
end)
measure("noop", function(n)
    for _ = 1, n do caller:noop() end
end, function(n)
    for _ = 1, n do
        noop_fn(instance, nil, nil, err)
        if err.code ~= 0 then fail("raw noop") end
    end
end)
local _ = sink

host.destroy_guest_instance(host, iface, instance)
caller:destroy()
if q.qrt_unload(rt) ~= 0 then fail("the plug-in does not unload") end
os.exit(q.qrt_finish(rt) == 0 and 0 or 1)
