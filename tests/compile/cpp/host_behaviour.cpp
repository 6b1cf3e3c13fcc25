// Runs the generated host-side helpers and caller classes against a fake host:
// the call arena, the revision check, native and VM dispatch, and teardown;
// what the callers and the host contracts' thunks do with bytes a bool
// cannot hold and views over nothing that the other side writes, and what the
// thunks do with a view over nothing that the implementation returns.
// Built from tests/fixtures/cpp/full/api.toml.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_host.hpp"
#include "host_callers.hpp"
#include "interface_factories.hpp"
#include "refusals.hpp"

using namespace quillmar_generated;

namespace {

void check_arena() {
    FakeHost fh;
    alignas(16) std::array<uint8_t, 64> buf{};
    CallArena a = quillmar_arena_new(buf.data(), buf.size(), &fh.api);
    CHECK(quillmar_arena_alloc(&a, 0, 8) == nullptr);
    CHECK(quillmar_arena_alloc(&a, 8, 0) == nullptr);
    CHECK(quillmar_arena_alloc(&a, 8, 3) == nullptr);
    CHECK(a.cur == buf.data());

    uint8_t* p = quillmar_arena_alloc(&a, 16, 8);
    CHECK(p == buf.data() && a.cur == buf.data() + 16 && fh.alloc_calls == 0);

    uint8_t* big = quillmar_arena_alloc(&a, 5000, 8);
    CHECK(big != nullptr && fh.alloc_calls == 1);
    CHECK(fh.blocks.begin()->second == sizeof(ArenaOverflowBlock) + 8 + 5000);

    uint8_t* small = quillmar_arena_alloc(&a, 100, 8);
    CHECK(small != nullptr && fh.alloc_calls == 2);
    CHECK(fh.blocks.count(reinterpret_cast<uint8_t*>(a.first_overflow)) == 1);
    CHECK(fh.blocks[reinterpret_cast<uint8_t*>(a.first_overflow)] == 4096);

    // A request that would wrap the block size around is refused outright.
    CHECK(quillmar_arena_alloc(&a, static_cast<size_t>(-1) - 4, 8) == nullptr && fh.alloc_calls == 2);

    quillmar_arena_reset(&a);
    CHECK(a.cur == buf.data());
    CHECK(quillmar_arena_alloc(&a, 4000, 8) != nullptr && fh.alloc_calls == 2);  // a retained block serves it
    CHECK(quillmar_arena_alloc(&a, 4900, 8) != nullptr && fh.alloc_calls == 2);

    quillmar_arena_free_all(&a);
    CHECK(fh.free_calls == 2 && fh.blocks.empty() && a.first_overflow == nullptr);

    CallArena no_host = quillmar_arena_new(buf.data(), buf.size(), nullptr);
    CHECK(quillmar_arena_alloc(&no_host, 100, 8) == nullptr);
    CHECK(quillmar_load_revision(nullptr) == 0);
}

void add_fn(GuestContractInstance, const void* args, void* out, AbiError* err) {
    struct Args { int32_t a; int32_t b; };
    const auto* in = static_cast<const Args*>(args);
    *static_cast<int32_t*>(out) = in->a + in->b;
    *err = AbiError{0, StringView{nullptr, 0}};
}

uint32_t code_of(auto&& call) {
    try {
        call();
    } catch (const quillmar::AbiException& e) {
        return e.code;
    }
    return 0;
}

// A plug-in's text crosses with its length and may hold NUL bytes: the
// exception keeps them all in `message`, where `what()` stops at the first.
void fail_with_nul_fn(GuestContractInstance, const void*, void*, AbiError* err) {
    static constexpr char text[] = "a\0b";
    *err = AbiError{5, StringView{reinterpret_cast<const uint8_t*>(text), 3}};
}

void check_failure_text_whole() {
    FakeHost fh;
    static void* const fns[] = {reinterpret_cast<void*>(fail_with_nul_fn)};
    GuestContractInterface iface{MATH_CALC_CONTRACT_ID, Version{1, 0, 0}, DispatchType::Native, nullptr, nullptr,
                                 DispatchMechanisms{.native = NativeDispatch{1, fns}}};
    fh.guest_iface = &iface;
    auto c = MathCalcContract::create(GuestContractHandle{1}, &fh.api);
    CHECK(c);
    bool thrown = false;
    try {
        c->add(2, 3);
    } catch (const quillmar::AbiException& e) {
        thrown = true;
        CHECK(e.code == 5 && e.message == std::string("a\0b", 3) && std::strcmp(e.what(), "a") == 0);
    }
    CHECK(thrown);
}

void check_native_caller() {
    FakeHost fh;
    static void* const fns[] = {reinterpret_cast<void*>(add_fn)};
    GuestContractInterface iface{MATH_CALC_CONTRACT_ID, Version{1, 0, 0}, DispatchType::Native, nullptr, nullptr,
                                 DispatchMechanisms{.native = NativeDispatch{1, fns}}};
    fh.guest_iface = &iface;
    CHECK(!MathCalcContract::create(GuestContractHandle{1}, nullptr));
    {
        auto c = MathCalcContract::create(GuestContractHandle{1}, &fh.api);
        CHECK(c && c->is_valid() && fh.creates == 1);
        CHECK(c->add(2, 3) == 5);
        CHECK(code_of([&] { c->add_all(1, 2, 3); }) == static_cast<uint32_t>(AbiErrorCode::FunctionNotAvailable));

        ++fh.revision;  // hot reload: the caller re-resolves and makes a fresh instance
        CHECK(c->add(1, 1) == 2 && fh.creates == 2 && fh.destroys == 0);

        fh.guest_iface = nullptr;  // unload
        ++fh.revision;
        CHECK(code_of([&] { c->add(1, 1); }) == static_cast<uint32_t>(AbiErrorCode::NotFound));
    }
    // The instance went with the unloaded interface: never destroyed.
    CHECK(fh.destroys == 0);

    fh.guest_iface = &iface;
    {
        auto c = MathCalcContract::create(GuestContractHandle{1}, &fh.api);
        MathCalcContract moved = std::move(*c);
        CHECK(moved.add(4, 4) == 8);
    }
    CHECK(fh.destroys == 1);  // once, by the owner of the instance
}

void vm_call(VmLoaderData, GuestContractInstance, uint32_t function_id, const void*, void* out, CallArena* arena,
             AbiError* err) {
    *err = AbiError{0, StringView{nullptr, 0}};
    if (function_id == 2) {  // name() -> StringView, from the caller's arena
        uint8_t* p = quillmar_arena_alloc(arena, 5000, 1);
        CHECK(p != nullptr);
        std::memset(p, 'n', 5000);
        *static_cast<StringView*>(out) = StringView{p, 5000};
        return;
    }
    CHECK(arena == nullptr);  // fixed-size results get no arena
}

void check_vm_caller_arena() {
    FakeHost fh;
    GuestContractInterface iface{MATH_CALC_CONTRACT_ID, Version{1, 0, 0}, DispatchType::VirtualMachine, nullptr, nullptr,
                                 DispatchMechanisms{.vm = VmDispatch{vm_call, VmLoaderData{nullptr}}}};
    fh.guest_iface = &iface;
    {
        auto c = MathCalcContract::create(GuestContractHandle{1}, &fh.api);
        StringView first = c->name();
        CHECK(first.len == 5000 && first.ptr[4999] == 'n');
        c->name();  // the arena was reset: the retained block is reused
        CHECK(fh.alloc_calls == 1);
        c->add(1, 2);
        auto other = MathCalcContract::create(GuestContractHandle{1}, &fh.api);
        other->name();
        CHECK(fh.alloc_calls == 2);
        *other = std::move(*c);  // frees other's blocks, takes c's
        CHECK(fh.free_calls == 1);
    }
    CHECK(fh.blocks.empty() && fh.free_calls == 2);
}

// What the fake plug-in's functions write as their result: this byte where a
// bool goes, and, when set, a view over nothing in a record.
uint8_t result_byte = 1;
bool result_null_view = false;

void answer_ok(AbiError* err) { *err = AbiError{0, StringView{nullptr, 0}}; }
void plugin_nothing(GuestContractInstance, const void*, void*, AbiError* err) { answer_ok(err); }
void plugin_bool(GuestContractInstance, const void*, void* out, AbiError* err) {
    put_byte(out, result_byte);
    answer_ok(err);
}
void plugin_panel(GuestContractInstance, const void*, void* out, AbiError* err) {
    auto* panel = static_cast<Panel*>(out);
    panel->toggle.note = result_null_view ? StringView{nullptr, 2} : StringView{nullptr, 0};
    put_byte(&panel->toggle.on, result_byte);
    answer_ok(err);
}
void plugin_view(GuestContractInstance, const void*, void* out, AbiError* err) {
    *static_cast<StringView*>(out) = StringView{nullptr, 3};
    answer_ok(err);
}
void plugin_buffer(GuestContractInstance, const void*, void* out, AbiError* err) {
    *static_cast<Buffer*>(out) = Buffer{nullptr, 3, 3};
    answer_ok(err);
}

// The code and text of the AbiException a call throws (0 and "" when none).
std::pair<uint32_t, std::string> failure_of(auto&& call) {
    try {
        call();
    } catch (const quillmar::AbiException& e) {
        return {e.code, e.what()};
    }
    return {0, ""};
}

// A host caller throws for a result that holds a bool byte other than 0 or 1,
// or a view with a null pointer and a length, before the caller reads it.
void check_refused_results() {
    FakeHost fh;
    static void* const stats_fns[] = {reinterpret_cast<void*>(plugin_nothing), reinterpret_cast<void*>(plugin_bool),
                                      reinterpret_cast<void*>(plugin_panel)};
    GuestContractInterface stats{TEXT_STATS_CONTRACT_ID, Version{2, 1, 0}, DispatchType::Native, nullptr, nullptr,
                                 DispatchMechanisms{.native = NativeDispatch{3, stats_fns}}};
    static void* const calc_fns[] = {
        reinterpret_cast<void*>(plugin_nothing), reinterpret_cast<void*>(plugin_nothing),
        reinterpret_cast<void*>(plugin_view),    reinterpret_cast<void*>(plugin_nothing),
        reinterpret_cast<void*>(plugin_nothing), reinterpret_cast<void*>(plugin_nothing),
        reinterpret_cast<void*>(plugin_nothing), reinterpret_cast<void*>(plugin_buffer)};
    GuestContractInterface calc_table{MATH_CALC_CONTRACT_ID, Version{1, 0, 0}, DispatchType::Native, nullptr, nullptr,
                                      DispatchMechanisms{.native = NativeDispatch{8, calc_fns}}};
    fh.guest_iface = &stats;
    auto caller = TextStatsContract::create(GuestContractHandle{1}, &fh.api);
    fh.guest_iface = &calc_table;
    auto calc = MathCalcContract::create(GuestContractHandle{2}, &fh.api);
    CHECK(caller && calc);

    const auto refused = [](auto&& call, AbiErrorCode code, const std::string& message) {
        const auto [got, text] = failure_of(call);
        if (got == static_cast<uint32_t>(code) && text == message) return true;
        std::fprintf(stderr, "refused result: got %u \"%s\", want \"%s\"\n", got, text.c_str(), message.c_str());
        return false;
    };
    for (const uint8_t byte : bad_bool_bytes) {
        result_byte = byte;
        CHECK(refused([&] { caller->flip(true); }, AbiErrorCode::Generic, "flip: result" + holds(byte)));
        CHECK(refused([&] { caller->panel(Panel{}, true, StringView{nullptr, 0}); }, AbiErrorCode::Generic,
                      "panel: result.toggle.on" + holds(byte)));
    }
    result_byte = 1;
    result_null_view = true;
    CHECK(refused([&] { caller->panel(Panel{}, true, StringView{nullptr, 0}); }, AbiErrorCode::InvalidPointer,
                  "panel: result.toggle.note" + null_view));
    CHECK(refused([&] { calc->name(); }, AbiErrorCode::InvalidPointer, "name: result" + null_view));
    CHECK(refused([&] { calc->digest(Buffer{nullptr, 0, 0}); }, AbiErrorCode::InvalidPointer, "digest: result" + null_view));
    result_null_view = false;
    CHECK(caller->flip(false) && caller->panel(Panel{}, true, StringView{nullptr, 0}).toggle.on);
}

int host_calls = 0;
// When set, the implementations return views with a null pointer and a
// length, alone and two records down.
bool return_null_views = false;

class Logger final : public quillmar_host::HostLogger {
public:
    void log(uint32_t, StringView) override { ++host_calls; }
    StringView prefix() override {
        ++host_calls;
        return StringView{nullptr, return_null_views ? 3U : 0U};
    }
    Buffer blob(Buffer data) override {
        ++host_calls;
        return return_null_views ? Buffer{nullptr, 3, 3} : data;
    }
    void* user(void* p) override { return p; }
    Point origin(const Shape& shape) override {
        ++host_calls;
        return shape.origin;
    }
    void flush() override {}
};

class Clock final : public quillmar_host::HostClock {
public:
    uint64_t now() override { return 0; }
    bool sleep(uint32_t, StringView, const Point&) override { return false; }
    bool arm(bool on) override {
        ++host_calls;
        return !on;
    }
    Panel panel(const Panel& at, bool on) override {
        ++host_calls;
        return Panel{at.id, Toggle{on, return_null_views ? StringView{nullptr, 2} : at.toggle.note}};
    }
};

// The factories' interfaces live as long as the program.
const HostContractInterface* logger_iface = nullptr;
const HostContractInterface* clock_iface = nullptr;

// Calls function `index` of a host contract's native dispatch table, as a
// plug-in would, and answers what its thunk reported.
AbiError call_thunk(const HostContractInterface* iface, uint32_t index, const void* args, void* out) {
    AbiError err{};
    reinterpret_cast<void (*)(HostContractInstance, const void*, void*, AbiError*)>(
        const_cast<void*>(iface->dispatch.native.functions[index]))(HostContractInstance{iface->user_data}, args, out, &err);
    return err;
}

// host.clock panel's and host.logger log's arguments, laid out as a plug-in
// packs them.
struct PanelArgs {
    Panel at;
    bool on;
};
struct LogArgs {
    uint32_t level;
    StringView msg;
};

// A host contract's thunk refuses an argument that holds a bool byte other
// than 0 or 1, or a view with a null pointer and a length (alone, packed, two
// records down), before the implementation runs.
void check_refused_arguments() {
    logger_iface = quillmar_host::create_host_logger_interface(std::make_unique<Logger>());
    clock_iface = quillmar_host::create_host_clock_interface(std::make_unique<Clock>());
    struct Case {
        const HostContractInterface* iface;
        uint32_t index;
        const void* args;
        AbiErrorCode code;
        std::string message;
    };
    std::vector<Case> cases;
    std::vector<std::unique_ptr<PanelArgs>> packs;
    for (const uint8_t& byte : bad_bool_bytes) {
        cases.push_back({clock_iface, 2, &byte, AbiErrorCode::Generic, "arm: argument on" + holds(byte)});
        put_byte(&packs.emplace_back(std::make_unique<PanelArgs>())->on, byte);
        cases.push_back({clock_iface, 3, packs.back().get(), AbiErrorCode::Generic, "panel: argument on" + holds(byte)});
        put_byte(&packs.emplace_back(std::make_unique<PanelArgs>())->at.toggle.on, byte);
        cases.push_back(
            {clock_iface, 3, packs.back().get(), AbiErrorCode::Generic, "panel: argument at.toggle.on" + holds(byte)});
    }
    packs.emplace_back(std::make_unique<PanelArgs>())->at.toggle.note = StringView{nullptr, 1};
    cases.push_back({clock_iface, 3, packs.back().get(), AbiErrorCode::InvalidPointer,
                     "panel: argument at.toggle.note" + null_view});
    const LogArgs log{3, StringView{nullptr, 5}};
    cases.push_back({logger_iface, 0, &log, AbiErrorCode::InvalidPointer, "log: argument msg" + null_view});
    const Buffer data{nullptr, 5, 5};
    cases.push_back({logger_iface, 2, &data, AbiErrorCode::InvalidPointer, "blob: argument data" + null_view});
    Shape shape{};
    shape.data = Buffer{nullptr, 2, 2};
    cases.push_back({logger_iface, 4, &shape, AbiErrorCode::InvalidPointer, "origin: argument shape.data" + null_view});
    for (const Case& c : cases) {
        Panel out{};
        expect_answer("refused argument", call_thunk(c.iface, c.index, c.args, &out), static_cast<uint32_t>(c.code),
                      c.message, host_calls == 0, host_calls == 0 ? "" : " (the implementation ran)");
    }

    // What a bool and a view may hold passes: 0 and 1, a null pointer without a length.
    const uint8_t one = 1;
    bool armed = true;
    CHECK(call_thunk(clock_iface, 2, &one, &armed).code == 0 && !armed && host_calls == 1);
    PanelArgs valid{};
    valid.on = true;
    Panel out{};
    CHECK(call_thunk(clock_iface, 3, &valid, &out).code == 0 && out.toggle.on && host_calls == 2);
}

// A host contract's thunk refuses a result of its implementation that is or
// holds a view with a null pointer and a length (alone, two records down)
// instead of answering Ok: the plug-in would read over nothing. The result
// slot keeps what it held.
void check_refused_own_results() {
    union Slot {
        StringView view;
        Buffer buffer;
        Panel panel;
        unsigned char bytes[sizeof(Panel) + sizeof(Buffer)];
    };
    static uint8_t bytes[4] = {'d', 'a', 't', 'a'};
    const Buffer data{bytes, 4, 4};
    const PanelArgs panel_args{};
    struct Case {
        const HostContractInterface* iface;
        uint32_t index;
        const void* args;
        std::string message;
    };
    const std::vector<Case> cases{
        {logger_iface, 1, nullptr, "prefix: result"},
        {logger_iface, 2, &data, "blob: result"},
        {clock_iface, 3, &panel_args, "panel: result.toggle.note"},
    };
    host_calls = 0;
    for (const bool null_views : {true, false}) {
        return_null_views = null_views;
        for (const Case& c : cases) {
            Slot slot{};
            std::memset(slot.bytes, 0xA5, sizeof(slot.bytes));
            const AbiError err = call_thunk(c.iface, c.index, c.args, &slot);
            const bool untouched =
                std::all_of(std::begin(slot.bytes), std::end(slot.bytes), [](unsigned char b) { return b == 0xA5; });
            expect_answer("own result", err, null_views ? static_cast<uint32_t>(AbiErrorCode::InvalidPointer) : 0U,
                          null_views ? c.message + null_view : "", untouched == null_views,
                          untouched ? " (slot untouched)" : " (slot written)");
        }
    }
    // Each implementation ran every time: the check is of what it returned.
    CHECK(host_calls == 6);
}

}  // namespace

int main() {
    check_arena();
    check_native_caller();
    check_failure_text_whole();
    check_vm_caller_arena();
    check_refused_results();
    check_refused_arguments();
    check_refused_own_results();
    std::puts("host behaviour: ok");
    return 0;
}
