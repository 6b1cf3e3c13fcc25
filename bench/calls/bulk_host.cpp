// The C++ host of the bulk-data benchmark: loads a plug-in library into the
// runtime stand-in and times its generated caller of bench.bulk echoing text
// (of one- to four-byte characters) and bytes of each size, checking every
// echo whole. Prints "bulk FUNCTION BYTES NS_PER_CALL" per size, the median
// of ROUNDS batches, each of as many calls as take TARGET_MS of CPU time (at
// least one); bench/calls/table.py reduces them.
//
//   bulk_host PLUGIN.so TARGET_MS ROUNDS SIZE...
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_callers.hpp"
#include "qrt.h"

namespace {

using quillmar_generated::BenchBulkContract;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "FAILED: bulk host (C++): %s\n", what);
    std::exit(1);
}

double cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// `size` bytes of UTF-8: "aé€😀" (1, 2, 3 and 4 bytes) over and over, the
// end filled with "a" so that no character is cut.
std::string text_of(size_t size) {
    static constexpr char pattern[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::string out;
    out.reserve(size);
    while (out.size() + sizeof pattern - 1 <= size) out.append(pattern, sizeof pattern - 1);
    out.append(size - out.size(), 'a');
    return out;
}

template <class F>
void measure(const char* name, size_t size, double target_ms, int rounds, F&& call) {
    call();  // warms up, and checks the echo
    std::vector<double> per_call;
    long n = 1;
    for (int round = 0; round < rounds; ++round) {
        for (;;) {
            const double start = cpu_ns();
            for (long i = 0; i < n; ++i) call();
            const double took = cpu_ns() - start;
            if (took >= target_ms * 1e6 || round > 0 || n >= (1L << 24)) {
                per_call.push_back(took / static_cast<double>(n));
                break;
            }
            n *= 2;  // the first round finds the batch size
        }
    }
    std::sort(per_call.begin(), per_call.end());
    std::printf("bulk %s %zu %.1f\n", name, size, per_call[per_call.size() / 2]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bulk_host PLUGIN.so TARGET_MS ROUNDS SIZE...\n");
        return 2;
    }
    const double target_ms = std::atof(argv[2]);
    const int rounds = std::max(1, std::atoi(argv[3]));
    QrtRuntime* rt = qrt_new();
    const auto* host = static_cast<const HostApi*>(qrt_host_api(rt));
    if (qrt_load(rt, argv[1]) != 0) fail("the plug-in does not load");
    const GuestContractHandle handle = host->find_guest_contract(host, quillmar_generated::BENCH_BULK_CONTRACT_ID, 1);
    {
        auto caller = BenchBulkContract::create(handle, host);
        if (!caller) fail("no caller for bench.bulk");
        for (int i = 4; i < argc; ++i) {
            const size_t size = std::strtoull(argv[i], nullptr, 10);
            const std::string text = text_of(size);
            std::vector<uint8_t> bytes(size);
            for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(k * 7 + 3);
            const StringView view{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
            measure("text", size, target_ms, rounds, [&] {
                const StringView got = caller->echo_text(view);
                if (got.len != size || (size != 0 && std::memcmp(got.ptr, text.data(), size) != 0)) fail("echo_text");
            });
            const Buffer buffer{bytes.data(), bytes.size(), bytes.size()};
            measure("bytes", size, target_ms, rounds, [&] {
                const Buffer got = caller->echo_bytes(buffer);
                if (got.len != size || (size != 0 && std::memcmp(got.ptr, bytes.data(), size) != 0)) fail("echo_bytes");
            });
        }
    }
    if (qrt_unload(rt) != 0) fail("the plug-in does not unload");
    return qrt_finish(rt) == 0 ? 0 : 1;
}
