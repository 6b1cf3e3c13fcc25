// The C++ host of the call-cost benchmark: loads a plug-in library into the
// runtime stand-in and times each function of bench.calls through the
// generated caller and as a raw call of the same function-table entry (or,
// for a plug-in behind a virtual machine, of the same VM entry), in
// alternating batches. Prints "sample FUNCTION GEN_NS RAW_NS" per function
// and pair of batches; bench/calls/table.py reduces them. For a native
// plug-in it also times the raw call against the bare call of the plug-in's
// own entry (through the interface it registered, an instance made through
// that one): "gate FUNCTION RAW_NS BARE_NS", the difference being what the
// runtime stand-in's table entry and its gate add.
//
// With THREADS above 1, that many threads call at once through one runtime,
// each with its own caller and instances, and each prints its samples.
//
//   bench_host PLUGIN.so TARGET_MS ROUNDS [THREADS]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_callers.hpp"
#include "qrt.h"

namespace {

using quillmar_generated::BenchCallsContract;
using RawFn = void (*)(GuestContractInstance, const void*, void*, AbiError*);

// Results land here so that no loop is optimised away; each thread's own,
// since threads writing one place would slow each other down.
thread_local volatile int32_t sink_int;
thread_local volatile size_t sink_len;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "FAILED: bench host (C++): %s\n", what);
    std::exit(1);
}

// The cheapest call of one entry: the instance, argument, result slot and
// error made once; for a virtual machine the arena is rewound per call, as
// a variable-size result needs. Over the plug-in's registered interface it
// is the bare call.
struct Raw {
    const GuestContractInterface* iface;
    GuestContractInstance instance;
    CallArena arena;

    void call(uint32_t index, const void* args, void* out, bool arena_backed, AbiError* err) {
        if (iface->dispatch_type == DispatchType::Native) {
            auto fn = reinterpret_cast<RawFn>(const_cast<void*>(iface->dispatch.native.functions[index]));
            fn(instance, args, out, err);
        } else {
            if (arena_backed) quillmar_generated::quillmar_arena_reset(&arena);
            iface->dispatch.vm.call(iface->dispatch.vm.loader_data, instance, index, args, out,
                                    arena_backed ? &arena : nullptr, err);
        }
    }
};

// This thread's CPU time: on a shared machine the time the thread waits
// for a core is not the call's.
double cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

template <class F>
double per_call(long n, F&& f) {
    const double start = cpu_ns();
    for (long i = 0; i < n; ++i) f(i);
    return (cpu_ns() - start) / static_cast<double>(n);
}
// Each round is this many pairs of short batches, generated and raw in turn,
// each pair one sample: a stretch of a busy machine's noise spoils one pair and
// falls on both of its batches alike.
constexpr int slices = 16;

// The batch size that lets one round of generated calls take about
// target_ms, so that the clock's own cost is far below what is measured.
template <class F>
long calibrate(double target_ms, F&& f) {
    long n = 16;
    while (per_call(n, f) * static_cast<double>(n) * slices < target_ms * 1e6 && n < (1L << 30)) n *= 2;
    return n;
}

template <class G, class R>
void measure(std::string& out, const char* kind, const char* name, double target_ms, int rounds, G&& gen, R&& raw) {
    const long n = calibrate(target_ms, gen);
    // Round -1 warms both paths up and is not reported.
    for (int round = -1; round < rounds; ++round) {
        for (int slice = 0; slice < slices; ++slice) {
            double g = 0;
            double r = 0;
            // Alternate which goes first, so that neither always runs warm.
            if ((round + slice) % 2 == 0) {
                g = per_call(n, gen);
                r = per_call(n, raw);
            } else {
                r = per_call(n, raw);
                g = per_call(n, gen);
            }
            if (round >= 0) {
                char line[128];
                std::snprintf(line, sizeof line, "%s %s %.3f %.3f\n", kind, name, g, r);
                out += line;
            }
        }
    }
}

struct AddArgs {
    int32_t a;
    int32_t b;
};

// One thread's measurements through its own caller and instances.
std::string run(const HostApi* host, GuestContractHandle handle, const GuestContractInterface* registered,
                double target_ms, int rounds) {
    std::string out;
    auto caller = BenchCallsContract::create(handle, host);
    if (!caller) fail("no caller for bench.calls");
    Raw raw{host->resolve_guest_contract(host, handle), {}, {}};
    host->create_guest_instance(host, raw.iface, nullptr, &raw.instance);
    uint8_t arena_buf[quillmar_generated::CALL_ARENA_BUF_LEN];
    raw.arena = quillmar_generated::quillmar_arena_new(arena_buf, sizeof arena_buf, host);
    // The bare call, for a plug-in that registered a native table.
    Raw bare{registered, {}, {}};
    const bool native = registered != nullptr && registered->dispatch_type == DispatchType::Native;
    if (native) host->create_guest_instance(host, registered, nullptr, &bare.instance);

    const std::string text = "sixteen bytes ok";
    const StringView view{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    if (caller->add(2, 3) != 5) fail("add(2, 3)");
    const StringView echoed = caller->echo(view);
    if (std::string(reinterpret_cast<const char*>(echoed.ptr), echoed.len) != text) fail("echo");

    auto add = [&](Raw& r) {
        return [&](long i) {
            const AddArgs args{static_cast<int32_t>(i & 1023), 1};
            int32_t result = 0;
            AbiError err{};
            r.call(0, &args, &result, false, &err);
            if (err.code != 0) fail("raw add");
            sink_int = result;
        };
    };
    auto echo = [&](Raw& r) {
        return [&](long) {
            StringView result{};
            AbiError err{};
            r.call(1, &view, &result, true, &err);
            if (err.code != 0) fail("raw echo");
            sink_len = result.len;
        };
    };
    auto noop = [&](Raw& r) {
        return [&](long) {
            AbiError err{};
            r.call(2, nullptr, nullptr, false, &err);
            if (err.code != 0) fail("raw noop");
        };
    };
    measure(out, "sample", "add", target_ms, rounds,
            [&](long i) { sink_int = caller->add(static_cast<int32_t>(i & 1023), 1); }, add(raw));
    measure(out, "sample", "echo", target_ms, rounds, [&](long) { sink_len = caller->echo(view).len; }, echo(raw));
    measure(out, "sample", "noop", target_ms, rounds, [&](long) { caller->noop(); }, noop(raw));
    if (native) {
        measure(out, "gate", "add", target_ms, rounds, add(raw), add(bare));
        measure(out, "gate", "echo", target_ms, rounds, echo(raw), echo(bare));
        measure(out, "gate", "noop", target_ms, rounds, noop(raw), noop(bare));
        host->destroy_guest_instance(host, registered, bare.instance);
    }
    quillmar_generated::quillmar_arena_free_all(&raw.arena);
    host->destroy_guest_instance(host, raw.iface, raw.instance);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: bench_host PLUGIN.so TARGET_MS ROUNDS [THREADS]\n");
        return 2;
    }
    const double target_ms = std::atof(argv[2]);
    const int rounds = std::atoi(argv[3]);
    const int threads = argc == 5 ? std::atoi(argv[4]) : 1;
    if (threads < 1 || threads > 64) fail("THREADS is not a number from 1 to 64");
    QrtRuntime* rt = qrt_new();
    const auto* host = static_cast<const HostApi*>(qrt_host_api(rt));
    if (qrt_load(rt, argv[1]) != 0) fail("the plug-in does not load");
    const GuestContractHandle handle = host->find_guest_contract(host, quillmar_generated::BENCH_CALLS_CONTRACT_ID, 1);
    if (handle.index == 0xFFFFFFFFu) fail("bench.calls is not registered");
    const auto* registered = static_cast<const GuestContractInterface*>(qrt_slot_interface(rt, handle.index));
    std::vector<std::string> outs(static_cast<size_t>(threads));
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back(
            [&, t] { outs[static_cast<size_t>(t)] = run(host, handle, registered, target_ms, rounds); });
    }
    for (auto& t : running) t.join();
    for (const auto& out : outs) std::fputs(out.c_str(), stdout);
    if (qrt_unload(rt) != 0) fail("the plug-in does not unload");
    return qrt_finish(rt) == 0 ? 0 : 1;
}
