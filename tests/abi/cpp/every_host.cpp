// The C++ host of the every-type run (tests/abi/every_type.md): implements
// host.every with the generated factories, loads a plug-in library of any
// language into the runtime stand-in and calls every function of every.kind
// through the generated host caller, natively and then through the stand-in's
// virtual machine (with the call arena and its overflow blocks), then across a
// hot reload and an unload.
//
//   every_host PLUGIN.so RESULT_KINDS
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../qrt.h"
#include "host_callers.hpp"
#include "invalid_text.hpp"
#include "interface_factories.hpp"

using namespace quillmar_generated;

namespace {

QrtRuntime* rt = nullptr;
int failures = 0;
// The factories' interfaces live as long as the program, as their contract
// says; kept here so that they stay reachable.
const HostContractInterface* host_native = nullptr;
const HostContractInterface* host_vm = nullptr;

void check(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "FAILED: every-type host: %s\n", what.c_str());
}

std::string text(StringView s) { return s.len != 0 ? std::string(reinterpret_cast<const char*>(s.ptr), s.len) : ""; }
std::vector<uint8_t> bytes(Buffer b) { return b.len != 0 ? std::vector<uint8_t>(b.ptr, b.ptr + b.len) : std::vector<uint8_t>{}; }
StringView view(const std::string& s) { return StringView{reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
Buffer buffer(std::vector<uint8_t>& v) { return Buffer{v.data(), v.size(), v.size()}; }
Flags flags(uint64_t v) { return static_cast<Flags>(v); }
uint64_t bits(Flags f) { return static_cast<uint64_t>(f); }
constexpr uint64_t A = 1, B = uint64_t{1} << 40;

// host.every as tests/abi/every_type.md has it. Results that are views stay in
// members until the next call of the same function.
class Host final : public quillmar_host::HostEvery {
public:
    int64_t scalars(uint8_t a, uint64_t d, int64_t h, void* p, bool z, double y) override {
        if (a == 0) throw std::runtime_error("asked to panic");
        check(a == 0xC3 && d == 0xFEDCBA9876543210ULL && h == -77 && p == reinterpret_cast<void*>(0x2000) && !z &&
                  y == 0.125,
              "host.every scalars: arguments");
        return -9000000000123LL;
    }
    Label record_in_out(const Label& l, const Tiny& t) override {
        record_text_ = "host:" + text(l.text);
        record_bytes_ = bytes(l.bytes);
        record_bytes_.push_back(t.a);
        return Label{view(record_text_), buffer(record_bytes_), l.id * 2, l.delta + t.b, l.location, l.mode,
                     flags(bits(l.flags) ^ B), !l.ok, t};
    }
    StringView strings(StringView t, Buffer data) override {
        // Asked for a text of the invalid-text round, a C++ host answers its
        // bytes, UTF-8 or not.
        const int k = invalid_text::requested(text(t));
        strings_ = k >= 0 ? invalid_text::sent[k] : text(t) + "/" + std::to_string(data.len);
        return view(strings_);
    }
    Flags enums(const Mode& m, const Flags& f) override { return flags(bits(f) ^ (m == Mode::On ? (A | B) : B)); }
    Buffer buffer_out() override {
        out_ = {0xDE, 0xAD, 0xBE, 0xEF};
        return buffer(out_);
    }
    Tiny tiny_out(const Tiny& t) override { return Tiny{t.c, t.a, static_cast<uint8_t>(t.b)}; }
    uint16_t u16_out(uint16_t v) override { return static_cast<uint16_t>(~v); }

private:
    std::string record_text_;
    std::vector<uint8_t> record_bytes_;
    std::string strings_;
    std::vector<uint8_t> out_;
};

// The failure code of a call that must fail, or -1 when it did not.
template <class F>
long failure_code(F&& call) {
    try {
        call();
    } catch (const quillmar::AbiException& e) {
        return static_cast<long>(e.code);
    }
    return -1;
}

std::string take_logs() { return qrt_take_logs(rt); }

// The lines that come from a guest-side caller ("LEVEL|guest.SCOPE|...").
size_t count_guest_lines(const std::string& logs) {
    size_t n = 0;
    for (size_t at = logs.find("|guest."); at != std::string::npos; at = logs.find("|guest.", at + 1)) ++n;
    return n;
}

// What the guest in use reports (tests/abi/every_type.md): the code of a
// plain failure, and whether its callers log the two failures of the cross
// check through the host.
long error_code() {
    const char* v = std::getenv("EVERY_ERROR_CODE");
    return v != nullptr ? std::atol(v) : static_cast<long>(AbiErrorCode::Generic);
}
// Whether the guest's loader registers VM interfaces itself (a Python or Lua
// guest): then every path is its VM, and the stand-in's own VM is never used.
bool guest_vm() { return std::getenv("EVERY_GUEST_VM") != nullptr; }
// How many failure lines the guest's callers log in the cross check.
long cross_logs() {
    const char* v = std::getenv("EVERY_CROSS_LOGS");
    return v != nullptr ? std::atol(v) : 2;
}

// The invalid-text round (tests/abi/every_type.md). As the sender (always):
// each text as one_string's argument, and each asked for by the plug-in as
// host.every strings' result (floats(80)); the plug-in's language must do
// what its row of the script's table says. As a receiver (with the C++
// plug-in): each text as one_string's result and as host.every strings'
// argument (floats(79)).
void invalid_text_round(EveryKindContract& c, const std::string& at) {
    if (std::getenv("EVERY_TEXT_GUEST") != nullptr) {
        std::string letters;
        for (int k = 0; k < invalid_text::count; ++k) {
            std::string got;
            const bool failed = failure_code([&] { got = text(c.one_string(view(invalid_text::sent[k]))); }) != -1;
            // A plug-in that takes the text answers it in angle brackets.
            const bool wrapped = got.size() >= 2 && got.front() == '<' && got.back() == '>';
            letters += failed ? 'F' : wrapped ? invalid_text::outcome(k, false, got.substr(1, got.size() - 2)) : 'X';
        }
        const std::string want = invalid_text::expected(invalid_text::row("EVERY_TEXT_GUEST", 0));
        check(letters == want, "invalid text as a plug-in's argument: " + letters + ", not " + want + at);
        const std::string want_result = invalid_text::expected(invalid_text::row("EVERY_TEXT_GUEST", 1));
        const double got = c.floats(80.0f);
        check(got == invalid_text::code(want_result),
              "invalid text as a host-contract result: " + invalid_text::letters(got) + ", not " + want_result + at);
    }
    if (std::getenv("EVERY_TEXT_HOST") != nullptr) {
        std::string letters;
        for (int k = 0; k < invalid_text::count; ++k)
            letters += invalid_text::outcome(k, false, text(c.one_string(view(invalid_text::request(k)))));
        const std::string want = invalid_text::expected(invalid_text::row("EVERY_TEXT_HOST", 3));
        check(letters == want, "invalid text as a plug-in's result: " + letters + ", not " + want + at);
        const std::string want_args = invalid_text::expected(invalid_text::row("EVERY_TEXT_HOST", 2));
        const double got = c.floats(79.0f);
        check(got == invalid_text::code(want_args),
              "invalid text as a host-contract argument: " + invalid_text::letters(got) + ", not " + want_args + at);
    }
    // A plug-in's callers may log the calls that failed.
    (void)take_logs();
}

// Every function once with its own values, errors and panics included.
void call_everything_once(EveryKindContract& c, const std::string& how) {
    const std::string at = " (" + how + ")";
    check(c.scalars(0x81, 0x8102, 0x81020304U, 0x8102030405060708ULL, -7, -300, -70000, -5000000000LL, 1.5f, -2.25, true,
                    reinterpret_cast<void*>(0x1000)) == -1234,
          "scalars" + at);
    check(c.one_u64(0x8000000000000001ULL) == 0x7FFFFFFFFFFFFFFEULL, "one_u64" + at);
    check(c.one_u64(0) == ~uint64_t{0}, "one_u64 of 0" + at);
    check(c.one_bool(true) == false && c.one_bool(false) == true, "one_bool" + at);

    std::vector<uint8_t> small = {1, 2, 0xF0};
    check(bytes(c.one_buffer(buffer(small))) == std::vector<uint8_t>({0x0F, 0xFD, 0xFE}), "one_buffer" + at);
    // Larger than a caller's 512-byte arena region: through the VM it spills
    // into an overflow block.
    std::vector<uint8_t> large(700);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
    const Buffer lb = c.one_buffer(buffer(large));
    bool large_ok = lb.len == large.size();
    for (size_t i = 0; large_ok && i < large.size(); ++i) large_ok = lb.ptr[i] == static_cast<uint8_t>(~large[large.size() - 1 - i]);
    check(large_ok, "one_buffer of 700 bytes" + at);
    check(c.one_buffer(Buffer{nullptr, 0, 0}).len == 0, "one_buffer of nothing" + at);

    check(text(c.one_string(view("héllo"))) == "<héllo>", "one_string" + at);
    const std::string long_text(600, 'q');
    check(text(c.one_string(view(long_text))) == "<" + long_text + ">", "one_string of 600 bytes" + at);
    check(text(c.one_string(StringView{nullptr, 0})) == "<>", "one_string of nothing" + at);

    std::string lt = "rec";
    std::vector<uint8_t> lbytes = {1, 2, 3, 4};
    const Label l = c.one_record(Label{view(lt), buffer(lbytes), 0xFFFFFFFFFFFFFFFFULL, -9, reinterpret_cast<void*>(0x5000),
                                       Mode::Off, flags(A | B), false, Tiny{0xFF, 0xFFFF, 7}});
    check(text(l.text) == "[rec]" && bytes(l.bytes) == std::vector<uint8_t>({4, 3, 2, 1}), "one_record: views" + at);
    check(l.id == 0 && l.delta == -10 && l.location == reinterpret_cast<void*>(0x5001) && l.mode == Mode::On &&
              bits(l.flags) == B && l.ok && l.inner.a == 0 && l.inner.b == 0 && l.inner.c == 8,
          "one_record: scalars" + at);

    std::vector<uint8_t> td = {0x55, 0, 0, 0, 0};
    const Tiny t = c.tiny(Tiny{10, 1000, 0x0F}, view("four"), buffer(td));
    check(t.a == 14 && t.b == 1005 && t.c == (0x0F ^ 0x55), "tiny" + at);

    check(bits(c.enums(Mode::On, flags(A))) == (A | B) && bits(c.enums(Mode::Off, flags(A | B))) == B, "enums" + at);
    check(c.one_enum(flags(A | B)) == Mode::On && c.one_enum(flags(A)) == Mode::Off, "one_enum" + at);
    (void)c.empty_record(Nothing{});
    check(c.pointer(reinterpret_cast<void*>(0x7000)) == reinterpret_cast<void*>(0x7001), "pointer" + at);
    check(c.floats(3.25f) == 6.5, "floats" + at);

    check(failure_code([&] { c.floats(-1.0f); }) == error_code(), "an error" + at);
    check(failure_code([&] { c.floats(-2.0f); }) == static_cast<long>(AbiErrorCode::Panic), "a panic" + at);
    check(take_logs().empty(), "nothing logged by plain calls" + at);

    // The plug-in calls the host and a peer; two failures are logged.
    check(c.floats(77.0f) == 1.0, "the cross check" + at);
    const std::string logs = take_logs();
    check(std::count(logs.begin(), logs.end(), '\n') == cross_logs() &&
              std::count(logs.begin(), logs.end(), '\n') == static_cast<long>(count_guest_lines(logs)),
          "the cross check logs the guest callers' failures" + at + ", got:\n" + logs);
    invalid_text_round(c, at);
}

// EVERY_LONG_RUN=N: besides the run above, N rounds of the calls with string
// and byte arguments and results on each path, and rounds with the runtime's
// allocator refusing every block.
long long_run_rounds() {
    const char* v = std::getenv("EVERY_LONG_RUN");
    return v != nullptr ? std::atol(v) : 0;
}
// Whether the guest answers floats(78) with its own round of such calls
// through its host-contract and peer callers (the Rust guest does).
bool guest_flat_calls() { return std::getenv("EVERY_FLAT_CALLS") != nullptr; }

// One round of the long run. A call may fail (while the allocator refuses);
// one that answers must answer exactly. Returns how many failed.
size_t flat_round(EveryKindContract& c, const std::string& at) {
    size_t failed = 0;
    const auto attempt = [&](auto&& call) {
        try {
            call();
        } catch (const quillmar::AbiException&) {
            ++failed;
        }
    };
    attempt([&] { check(text(c.one_string(view("héllo"))) == "<héllo>", "long run: one_string" + at); });
    const std::string long_text(600, 'q');
    attempt([&] { check(text(c.one_string(view(long_text))) == "<" + long_text + ">", "long run: one_string of 600 bytes" + at); });
    std::vector<uint8_t> small = {1, 2, 0xF0};
    attempt([&] { check(bytes(c.one_buffer(buffer(small))) == std::vector<uint8_t>({0x0F, 0xFD, 0xFE}), "long run: one_buffer" + at); });
    std::vector<uint8_t> large(700, 0x0F);
    attempt([&] { check(bytes(c.one_buffer(buffer(large))) == std::vector<uint8_t>(700, 0xF0), "long run: one_buffer of 700 bytes" + at); });
    std::string lt = "rec";
    std::vector<uint8_t> lbytes = {1, 2, 3};
    attempt([&] {
        const Label l = c.one_record(Label{view(lt), buffer(lbytes), 1, 1, nullptr, Mode::Off, flags(A), false, Tiny{1, 2, 3}});
        check(text(l.text) == "[rec]" && bytes(l.bytes) == std::vector<uint8_t>({3, 2, 1}) && l.id == 2, "long run: one_record" + at);
    });
    std::vector<uint8_t> td = {0x55, 0};
    attempt([&] {
        const Tiny t = c.tiny(Tiny{10, 1000, 0x0F}, view("four"), buffer(td));
        check(t.a == 14 && t.b == 1002 && t.c == (0x0F ^ 0x55), "long run: tiny" + at);
    });
    if (guest_flat_calls()) {
        // The guest fails floats(78) only when one of its calls answered
        // wrongly; its failed calls come back as the count.
        try {
            const double guest_failed = c.floats(78.0f);
            check(guest_failed >= 0 && guest_failed < 16, "long run: the guest's calls" + at);
            failed += static_cast<size_t>(guest_failed);
        } catch (const quillmar::AbiException& e) {
            check(false, "long run: a guest's call of the host or a peer answered wrongly" + at + ": " + e.what());
        }
    }
    return failed;
}

// Short-lived callers: N callers made, each used once for results that a
// plug-in may keep for its instance (bytes, a record holding a text and
// bytes), and dropped. Whatever the plug-in keeps goes with the instance: the
// runtime's live blocks stay as many as before.
void short_lived_callers(long n, const std::string& at) {
    const auto* host = static_cast<const HostApi*>(qrt_host_api(rt));
    const GuestContractHandle handle = host->find_guest_contract(host, EVERY_KIND_CONTRACT_ID, 1);
    const size_t blocks = qrt_block_count(rt);
    for (long i = 0; i < n && failures == 0; ++i) {
        auto c = EveryKindContract::create(handle, host);
        check(c.has_value(), "short-lived callers: a caller is made" + at);
        if (!c) return;
        try {
            std::vector<uint8_t> small = {1, 2, 0xF0};
            check(bytes(c->one_buffer(buffer(small))) == std::vector<uint8_t>({0x0F, 0xFD, 0xFE}),
                  "short-lived callers: one_buffer" + at);
            std::string lt = "rec";
            std::vector<uint8_t> lbytes = {1, 2, 3};
            const Label l =
                c->one_record(Label{view(lt), buffer(lbytes), 1, 1, nullptr, Mode::Off, flags(A), false, Tiny{1, 2, 3}});
            check(text(l.text) == "[rec]" && bytes(l.bytes) == std::vector<uint8_t>({3, 2, 1}),
                  "short-lived callers: one_record" + at);
        } catch (const quillmar::AbiException& e) {
            check(false, "short-lived callers: a call failed" + at + ": " + e.what());
        }
    }
    check(qrt_block_count(rt) == blocks, "short-lived callers: " + std::to_string(blocks) + " live block(s) before, " +
                                             std::to_string(qrt_block_count(rt)) + " after " + std::to_string(n) + at);
}

// The long run on the current path: the runtime's live blocks stay as many
// after N rounds as after the first (which gives the callers' arenas the
// blocks they keep), and with the allocator refusing, every call answers
// exactly or fails.
void long_run(EveryKindContract& c, long rounds, const std::string& how) {
    const std::string at = " (" + how + ")";
    check(flat_round(c, at) == 0, "long run: the first round" + at);
    const size_t blocks = qrt_block_count(rt);
    size_t failed = 0;
    for (long i = 0; i < rounds && failures == 0; ++i) failed += flat_round(c, at);
    check(failed == 0, "long run: " + std::to_string(failed) + " call(s) failed" + at);
    check(qrt_block_count(rt) == blocks, "long run: " + std::to_string(blocks) + " live block(s) after the first round, " +
                                             std::to_string(qrt_block_count(rt)) + " after " + std::to_string(rounds) + at);
    short_lived_callers(std::min(rounds, 200L), at);
    qrt_refuse_allocs(rt, 1);
    const size_t refused = qrt_refused_allocs(rt);
    size_t refused_failed = 0;
    for (int i = 0; i < 100 && failures == 0; ++i) refused_failed += flat_round(c, at + " with the allocator refusing");
    qrt_refuse_allocs(rt, 0);
    check(take_logs().empty(), "long run: nothing logged" + at);
    check(flat_round(c, at) == 0, "long run: a round once the allocator gives again" + at);
    std::printf("long run%s: %ld rounds, %zu live block(s) throughout; allocator refusing: %zu call(s) failed, "
                "%zu allocation(s) refused\n",
                at.c_str(), rounds, blocks, refused_failed, qrt_refused_allocs(rt) - refused);
}

void call_everything(EveryKindContract& c, const std::string& how) {
    try {
        call_everything_once(c, how);
    } catch (const quillmar::AbiException& e) {
        check(false, "a call failed unexpectedly (" + how + "): code " + std::to_string(e.code) + ": " + e.what());
    }
}

// Plug-in instances made and ended one after the other, each asking for
// host.every during a call (the cross check): the host instance that the
// runtime makes for one ends with it, or all of them share one, so the host
// instances live after the round are as many as before it.
void instances_come_and_go(GuestContractHandle handle, const HostApi* host, const std::string& how) {
    const size_t before = qrt_host_instances(rt);
    for (int i = 0; i < 20; ++i) {
        auto c = EveryKindContract::create(handle, host);
        if (!c) {
            check(false, "a caller is made (" + how + ")");
            return;
        }
        check(c->floats(77.0f) == 1.0, "the cross check of a short-lived instance (" + how + ")");
        (void)take_logs();
    }
    check(qrt_host_instances(rt) == before, "host instances live: " + std::to_string(before) + " before 20 plug-in " +
                                                "instances came and went, " + std::to_string(qrt_host_instances(rt)) +
                                                " after (" + how + ")");
}

// Two threads, each with its own caller into the one plug-in, calling at the
// same time: a loader serialises its VM and the runtime its bookkeeping, so
// every call answers as it does on one thread.
void two_threads(GuestContractHandle handle, const HostApi* host, const std::string& how) {
    std::atomic<int> wrong{0};
    auto work = [&](uint64_t seed) {
        auto c = EveryKindContract::create(handle, host);
        if (!c) {
            ++wrong;
            return;
        }
        try {
            for (uint64_t i = seed; i < seed + 2000; ++i) {
                if (c->one_u64(i) != ~i) ++wrong;
                const std::string sent = "thread " + std::to_string(i);
                if (text(c->one_string(view(sent))) != "<" + sent + ">") ++wrong;
            }
        } catch (const quillmar::AbiException&) {
            ++wrong;
        }
    };
    std::thread first(work, 1000000);
    std::thread second(work, 2000000);
    first.join();
    second.join();
    check(wrong == 0, std::to_string(wrong.load()) + " wrong answer(s) with two threads calling (" + how + ")");
}

// EVERY_FACTORY_RAISES: the guest answers floats(81) by letting its factory
// raise once. The instance being created then fails alone: the runtime gets
// none, a call on the caller fails, and the plug-in goes on answering.
void raising_factory(EveryKindContract& c, GuestContractHandle handle, const HostApi* host) {
    if (std::getenv("EVERY_FACTORY_RAISES") == nullptr) return;
    const size_t live = qrt_live_instances(rt);
    check(c.floats(81.0f) == 1.0, "the guest's next factory call raises");
    {
        auto failed = EveryKindContract::create(handle, host);
        check(qrt_live_instances(rt) == live, "a factory that raised made no instance");
        if (failed) check(failure_code([&] { failed->one_u64(1); }) != -1, "a call on the instance not made fails");
    }
    check(c.one_u64(5) == ~uint64_t{5}, "the plug-in answers after its factory raised");
    auto next = EveryKindContract::create(handle, host);
    check(next && qrt_live_instances(rt) == live + 1 && next->one_u64(6) == ~uint64_t{6},
          "the next instance is made");
}

// A reload between a caller's making of its instance and its next call, as
// one on another thread may come (the stand-in reloads as the create
// returns): once when the caller is made, once when it makes its instance
// anew after a reload. The caller must notice each and call the new build.
void reload_while_creating(GuestContractHandle handle, const HostApi* host) {
    qrt_reload_after_create(rt, 1);
    auto caller = EveryKindContract::create(handle, host);
    qrt_reload_after_create(rt, 0);
    check(caller.has_value() && caller->one_u64(3) == ~uint64_t{3}, "a caller made across a reload calls the new build");
    if (!caller) return;
    check(qrt_reload(rt) == 0, "the plug-in reloads");
    qrt_reload_after_create(rt, 1);
    // This call's new instance goes at once; the next call must notice.
    failure_code([&] { caller->one_u64(4); });
    qrt_reload_after_create(rt, 0);
    check(failure_code([&] { caller->one_u64(4); }) == -1, "a caller whose new instance a reload took makes another");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: every_host PLUGIN.so RESULT_KINDS\n");
        return 2;
    }
    rt = qrt_new();
    const auto* host = static_cast<const HostApi*>(qrt_host_api(rt));
    check(qrt_load_result_kinds(rt, argv[2]) == 0, "result kinds read");

    // host.every: native, with its VM variant over the runtime's bridge.
    host_native = quillmar_host::create_host_every_interface(std::make_unique<Host>());
    void* token = qrt_add_host_contract(rt, host_native);
    VmDispatch_call_fn bridge;
    void* address = qrt_host_vm_dispatch_address();
    std::memcpy(&bridge, &address, sizeof bridge);
    host_vm = quillmar_host::create_host_every_interface_vm(token, bridge);
    check(qrt_set_host_contract_vm(rt, token, host_vm) == 0,
          "host VM interface accepted");

    check(qrt_load(rt, argv[1]) == 0, "the plug-in loads");
    const GuestContractHandle handle = host->find_guest_contract(host, EVERY_KIND_CONTRACT_ID, 1);
    check(handle.index != 0xFFFFFFFFu, "every.kind is registered");
    check(host->find_guest_contract(host, EVERY_KIND_CONTRACT_ID, 2).index == 0xFFFFFFFFu, "no every.kind of major 2");
    {
        auto caller = EveryKindContract::create(handle, host);
        check(caller.has_value(), "a caller is made");
        if (!caller) return 1;
        call_everything(*caller, "native");
        check(guest_vm() || qrt_vm_calls(rt) == 0, "the native path made no VM call");
        instances_come_and_go(handle, host, "native");
        two_threads(handle, host, "native");
        raising_factory(*caller, handle, host);
        if (long_run_rounds() > 0) long_run(*caller, long_run_rounds(), "native");

        qrt_use_vm(rt, 1);
        const size_t blocks_before = qrt_blocks_allocated(rt);
        call_everything(*caller, "virtual machine");
        check(guest_vm() || qrt_vm_calls(rt) > 0, "the VM path was taken");
        instances_come_and_go(handle, host, "virtual machine");
        two_threads(handle, host, "virtual machine");
        check(qrt_blocks_allocated(rt) > (guest_vm() ? 0 : blocks_before), "a large result spilled into an overflow block");
        const size_t blocks_after = qrt_blocks_allocated(rt);
        call_everything(*caller, "virtual machine, overflow blocks retained");
        check(qrt_blocks_allocated(rt) == blocks_after, "the caller's overflow blocks are reused after a reset");
        if (long_run_rounds() > 0) long_run(*caller, long_run_rounds(), "virtual machine");

        qrt_use_vm(rt, 0);
        const uint64_t revision = qrt_revision(rt);
        check(qrt_reload(rt) == 0, "the plug-in reloads");
        check(qrt_revision(rt) > revision, "a reload bumps the revision");
        call_everything(*caller, "after reload");
        reload_while_creating(handle, host);

        check(qrt_unload(rt) == 0, "the plug-in unloads");
        check(failure_code([&] { caller->one_u64(1); }) == static_cast<long>(AbiErrorCode::NotFound),
              "a call after unload fails with NotFound");
        check(qrt_load(rt, argv[1]) == 0, "the plug-in loads again");
        check(host->find_guest_contract(host, EVERY_KIND_CONTRACT_ID, 1).index == handle.index, "the same slot again");
        check(caller->one_u64(5) == ~uint64_t{5}, "a call after loading again");
    }
    check(qrt_live_instances(rt) == 0, "no instance left once the caller is gone");
    const size_t errors = qrt_finish(rt);
    if (failures != 0 || errors != 0) {
        std::fprintf(stderr, "every-type host: %d failed check(s), %zu runtime error(s)\n", failures, errors);
        return 1;
    }
    std::printf("every-type host (C++): all calls passed\n");
    return 0;
}
