// Runs the generated guest-side glue and callers against a fake host: the
// entry points, instance creation and ABI wrappers, the failure logger, the
// host-contract callers and the peer callers with their arena, what each
// does with bytes a bool cannot hold and views over nothing that the other
// side writes, and what the wrappers do with a view over nothing that the
// implementation returns. Built from tests/fixtures/cpp/full/bundle.toml.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fake_host.hpp"
#include "host_contracts.hpp"
#include "init.hpp"
#include "peer_callers.hpp"
#include "refusals.hpp"

using namespace quillmar_plugin;

namespace {

// Raised by each Stats constructor and lowered by its destructor, so checks can see that creating
// and destroying through an interface really builds and frees the object.
int stats_alive = 0;
// Counts calls that reach a Stats method. The refusal checks reset it and require it to stay 0
// while arguments are being refused.
int stats_calls = 0;
// When set, the implementations return views with a null pointer and a
// length, alone and two records down.
bool return_null_views = false;

// count throws std::runtime_error on empty text and a plain int on 13-byte text; this lets the
// wrappers' two failure mappings be told apart. panel returns id + 1 and a toggle that is on only
// when on is false and at.toggle.on is true.
class Stats final : public TextStatsGuestContract {
public:
    Stats() { ++stats_alive; }
    ~Stats() override { --stats_alive; }
    uint64_t count(StringView text) override {
        ++stats_calls;
        if (text.len == 0) throw std::runtime_error("empty");
        if (text.len == 13) throw 13;
        return text.len;
    }
    bool flip(bool on) override {
        ++stats_calls;
        return !on;
    }
    quillmar_generated::Panel panel(const quillmar_generated::Panel& at, bool on, StringView note) override {
        ++stats_calls;
        if (return_null_views) note = StringView{nullptr, 2};
        return quillmar_generated::Panel{at.id + 1, quillmar_generated::Toggle{!on && at.toggle.on, note}};
    }
};

// Counts only name, echo and digest calls; it is never reset, so its later total depends on no
// earlier check calling those three.
int calc_calls = 0;

// Under return_null_views, name, echo and digest return a null pointer that still carries a
// length, the result shape a wrapper must refuse.
class Calc final : public MathCalcGuestContract {
public:
    int32_t add(int32_t a, int32_t b) override { return a + b; }
    int64_t add_all(int64_t a, int64_t b, int64_t c) override { return a + b + c; }
    StringView name() override {
        ++calc_calls;
        static constexpr char text[] = "calc";
        return return_null_views ? StringView{nullptr, 4} : StringView{reinterpret_cast<const uint8_t*>(text), 4};
    }
    void clear() override {}
    quillmar_generated::Point centre(const quillmar_generated::Shape& shape) override { return shape.origin; }
    void scale(double) override {}
    StringView echo(StringView text) override {
        ++calc_calls;
        return return_null_views ? StringView{nullptr, text.len} : text;
    }
    Buffer digest(Buffer data) override {
        ++calc_calls;
        return return_null_views ? Buffer{nullptr, 4, 4} : data;
    }
    void* handle(void* p) override { return p; }
    quillmar_generated::Kind classify(const quillmar_generated::Kind& k, const quillmar_generated::Flags&, StringView) override {
        return k;
    }
};

// Wraps the string's bytes without copying, so s must outlive the returned view.
StringView view(std::string_view s) { return StringView{reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

// The author factories of the bundle's units.
MathCalcGuestContract* quillmar_plugin::quillmar_create_calc_plugin(const HostApi*) { return nullptr; }
// The calc plugin's factory returns null, which lets the checks see an instance with null data;
// stats_plugin gets one object per implemented contract.
TextStatsGuestContract* quillmar_plugin::quillmar_create_stats_plugin(const HostApi*) { return new Stats(); }
MathCalcGuestContract* quillmar_plugin::quillmar_create_stats_plugin_math_calc(const HostApi*) { return new Calc(); }

namespace {

// Filled by the register callback, which has to be a captureless lambda to convert to a function
// pointer and so cannot hold its own state.
std::vector<std::string> registered;

// A null host is refused with a Generic error before any registration is attempted.
void check_init() {
    AbiError err = quillmar_init(nullptr, nullptr);
    CHECK(err.code == static_cast<uint32_t>(AbiErrorCode::Generic));
    CHECK(text_of(err.message) == "null parameter in quillmar_init");
    CHECK(quillmar_abi_version() == 1U);

    FakeHost fh;
    fh.api.register_guest_contract = [](const HostApi*, const PluginDescriptor* d, const GuestContractInterface* iface,
                                        AbiError* out) {
        registered.push_back(text_of(d->name) + "|" + text_of(d->contract_name) + "|" +
                             std::to_string(iface->contract_id == quillmar_generated::TEXT_STATS_CONTRACT_ID));
        *out = AbiError{0, StringView{nullptr, 0}};
    };
    BundleInitContext ctx{};
    // The zeroed context is only handed on; the fake registration never reads it.
    CHECK(quillmar_init(&fh.api, &ctx).code == 0);
    // One registration per matched contract: stats_plugin implements two.
    CHECK(registered.size() == 3);
    // The third field is 1 only where the registered interface carries the text.stats contract id.
    CHECK(registered[0] == "calc.plugin|math.calc@1|0");
    CHECK(registered[1] == "stats_plugin|text.stats@2|1");
    CHECK(registered[2] == "stats_plugin|math.calc@1|0");
}

void check_instances_and_wrappers() {
    FakeHost fh;
    GuestContractInstance inst{};
    // With a null host, create_instance yields null data and contract id 0 rather than calling the
    // factory.
    STATS_PLUGIN_INTERFACE.create_instance(VmLoaderData{nullptr}, nullptr, nullptr, &inst);
    CHECK(inst.data == nullptr && inst.contract_id == 0);
    CALC_PLUGIN_INTERFACE.create_instance(VmLoaderData{nullptr}, &fh.api, nullptr, &inst);  // factory gives null
    CHECK(inst.data == nullptr);

    STATS_PLUGIN_INTERFACE.create_instance(VmLoaderData{nullptr}, &fh.api, nullptr, &inst);
    CHECK(inst.data != nullptr && inst.contract_id == STATS_PLUGIN_CONTRACT_ID && stats_alive == 1);

    // Slot 0 of the native dispatch table is count's wrapper, stored as a void pointer and cast
    // back to the wrapper signature.
    auto count = reinterpret_cast<void (*)(GuestContractInstance, const void*, void*, AbiError*)>(
        const_cast<void*>(STATS_PLUGIN_INTERFACE.dispatch.native.functions[0]));
    StringView hello = view("hello");
    uint64_t out = 0;
    AbiError err{};
    count(inst, &hello, &out, &err);
    CHECK(err.code == 0 && out == 5);

    StringView empty = view("");
    count(inst, &empty, &out, &err);
    CHECK(err.code == static_cast<uint32_t>(AbiErrorCode::Generic) && text_of(err.message) == "guest threw std::exception");
    // "thirteen char" is 13 bytes, so count throws an int, and the wrapper reports that as Panic
    // instead of Generic.
    StringView thirteen = view("thirteen char");
    count(inst, &thirteen, &out, &err);
    CHECK(err.code == static_cast<uint32_t>(AbiErrorCode::Panic) && text_of(err.message) == "plugin panicked");
    // A null argument block or a null result slot is refused with InvalidPointer and an empty
    // message, before the implementation runs.
    count(inst, nullptr, &out, &err);
    CHECK(err.code == static_cast<uint32_t>(AbiErrorCode::InvalidPointer) && err.message.len == 0);
    count(inst, &hello, nullptr, &err);
    CHECK(err.code == static_cast<uint32_t>(AbiErrorCode::InvalidPointer));
    count(GuestContractInstance{nullptr, 0}, &hello, &out, &err);
    CHECK(err.code == static_cast<uint32_t>(AbiErrorCode::InvalidPointer) && text_of(err.message) == "instance is null");

    // Destroying through the interface deletes the Stats object, which brings stats_alive back to
    // 0.
    STATS_PLUGIN_INTERFACE.destroy_instance(VmLoaderData{nullptr}, &fh.api, inst);
    CHECK(stats_alive == 0);
}

void check_logger() {
    FakeHost fh;
    // With a null host there is nowhere to log, so the call returns without logging.
    detail::log_call_failure(nullptr, "scope", "x", 1);  // no host: nothing happens
    detail::log_call_failure(&fh.api, "guest.test", "Thing.call", 6);
    CHECK(fh.logs.size() == 1 && fh.logs[0].first == "guest.test" && fh.logs[0].second == "Thing.call failed: code=6");
    const std::string long_what(100, 'w');
    // A 100-character name yields a 95-character line that is only a prefix of the name, so the "
    // failed: code=1" part is cut off entirely.
    detail::log_call_failure(&fh.api, "s", long_what.c_str(), 1);
    CHECK(fh.logs[1].second.size() == 95 && fh.logs[1].second == long_what.substr(0, 95));
}

// text.stats panel's arguments, laid out as the caller packs them.
struct PanelArgs {
    // Field order follows how the generated caller packs panel's arguments, so a pointer to this
    // struct can stand in for the packed block.
    quillmar_generated::Panel at;
    bool on;
    StringView note;
};

using Wrapper = void (*)(GuestContractInstance, const void*, void*, AbiError*);

// Calls function `index` of `iface`'s native dispatch table for `inst`, as
// the runtime would, and answers what it reported.
AbiError call_wrapper(const GuestContractInterface& iface, GuestContractInstance inst, uint32_t index, const void* args,
                      void* out) {
    // Zeroed first, so a wrapper that never writes the error still reads as code 0.
    AbiError err{};
    reinterpret_cast<Wrapper>(const_cast<void*>(iface.dispatch.native.functions[index]))(inst, args, out, &err);
    return err;
}

// A plug-in wrapper refuses an argument that holds a bool byte other than 0
// or 1, or a view with a null pointer and a length (alone, packed, two
// records down) before the implementation runs.
void check_refused_arguments() {
    // Reset because every refusal below must leave the count at 0; a later call raising it shows
    // that the implementation ran.
    stats_calls = 0;
    FakeHost fh;
    GuestContractInstance inst{};
    STATS_PLUGIN_INTERFACE.create_instance(VmLoaderData{nullptr}, &fh.api, nullptr, &inst);
    const auto call = [&](uint32_t index, const void* args, void* out) {
        return call_wrapper(STATS_PLUGIN_INTERFACE, inst, index, args, out);
    };
    struct Case {
        uint32_t index;
        const void* args;
        AbiErrorCode code;
        std::string message;
    };
    std::vector<Case> cases;
    std::vector<std::unique_ptr<PanelArgs>> packs;
    // Each pack is kept behind a unique_ptr, so the raw pointers stored in cases stay valid when
    // packs reallocates.
    const auto pack = [&] { return packs.emplace_back(std::make_unique<PanelArgs>()).get(); };
    // Each bad byte gives three cases: flip's lone bool (slot 1), panel's direct on field, and
    // panel's nested at.toggle.on (both slot 2).
    for (const uint8_t& byte : bad_bool_bytes) {
        cases.push_back({1, &byte, AbiErrorCode::Generic, "flip: argument on" + holds(byte)});
        PanelArgs* direct = pack();
        put_byte(&direct->on, byte);
        cases.push_back({2, direct, AbiErrorCode::Generic, "panel: argument on" + holds(byte)});
        PanelArgs* nested = pack();
        put_byte(&nested->at.toggle.on, byte);
        cases.push_back({2, nested, AbiErrorCode::Generic, "panel: argument at.toggle.on" + holds(byte)});
    }
    // A null pointer with length 5 is a view over nothing, unlike a null pointer with length 0.
    const StringView nothing{nullptr, 5};
    cases.push_back({0, &nothing, AbiErrorCode::InvalidPointer, "count: argument text" + null_view});
    pack()->note = nothing;
    cases.push_back({2, packs.back().get(), AbiErrorCode::InvalidPointer, "panel: argument note" + null_view});
    pack()->at.toggle.note = StringView{nullptr, 1};
    cases.push_back(
        {2, packs.back().get(), AbiErrorCode::InvalidPointer, "panel: argument at.toggle.note" + null_view});
    // A Panel-sized result slot is large enough for the results of count, flip and panel. Each
    // answer is matched with the extra condition that stats_calls is still 0.
    for (const Case& c : cases) {
        quillmar_generated::Panel out{};
        expect_answer("refused argument", call(c.index, c.args, &out), static_cast<uint32_t>(c.code), c.message,
                      stats_calls == 0, stats_calls == 0 ? "" : " (the implementation ran)");
    }

    // What a bool and a view may hold passes: 0 and 1, a null pointer without a length.
    const uint8_t one = 1;
    bool flipped = true;
    // flip(true) returns false and the count becomes 1, which shows a bool byte of 1 is passed
    // through to the implementation.
    CHECK(call(1, &one, &flipped).code == 0 && !flipped && stats_calls == 1);
    PanelArgs valid{};
    valid.at.toggle.on = true;
    quillmar_generated::Panel out{};
    // With on false and at.toggle.on true, panel gives !false && true = true and id 0 + 1 = 1.
    CHECK(call(2, &valid, &out).code == 0 && out.toggle.on && out.id == 1 && stats_calls == 2);
    STATS_PLUGIN_INTERFACE.destroy_instance(VmLoaderData{nullptr}, &fh.api, inst);
}

// A plug-in wrapper refuses a result of its implementation that is or holds
// a view with a null pointer and a length (alone, two records down) instead
// of answering Ok: the other side would read over nothing. The result slot
// keeps what it held.
void check_refused_own_results() {
    // Two instances are needed: stats serves panel, and the math.calc interface of the same plugin
    // serves name, echo and digest.
    stats_calls = 0;
    FakeHost fh;
    GuestContractInstance stats{};
    GuestContractInstance calc{};
    STATS_PLUGIN_INTERFACE.create_instance(VmLoaderData{nullptr}, &fh.api, nullptr, &stats);
    STATS_PLUGIN_MATH_CALC_INTERFACE.create_instance(VmLoaderData{nullptr}, &fh.api, nullptr, &calc);
    CHECK(stats.data != nullptr && calc.data != nullptr);
    // The slots start as a byte pattern that no refused call may overwrite.
    union Slot {
        StringView view;
        Buffer buffer;
        quillmar_generated::Panel panel;
        unsigned char bytes[sizeof(quillmar_generated::Panel) + sizeof(Buffer)];
    };
    const StringView text = view("hello");
    // Static storage keeps the buffer's bytes in place for every call that reads them.
    static uint8_t bytes[4] = {'d', 'a', 't', 'a'};
    const Buffer data{bytes, 4, 4};
    const PanelArgs panel_args{};
    struct Case {
        const GuestContractInterface* iface;
        GuestContractInstance inst;
        uint32_t index;
        const void* args;
        std::string message;
    };
    // Dispatch slots 2, 6 and 7 of math.calc are name, echo and digest; slot 2 of text.stats is
    // panel, whose null view sits two records down.
    const std::vector<Case> cases{
        {&STATS_PLUGIN_MATH_CALC_INTERFACE, calc, 2, nullptr, "name: result"},
        {&STATS_PLUGIN_MATH_CALC_INTERFACE, calc, 6, &text, "echo: result"},
        {&STATS_PLUGIN_MATH_CALC_INTERFACE, calc, 7, &data, "digest: result"},
        {&STATS_PLUGIN_INTERFACE, stats, 2, &panel_args, "panel: result.toggle.note"},
    };
    // The true pass must be refused with the slot left untouched; the false pass must answer 0 and
    // write the slot. The loop ends with the flag false, so later checks get ordinary views.
    for (const bool null_views : {true, false}) {
        return_null_views = null_views;
        for (const Case& c : cases) {
            Slot slot{};
            std::memset(slot.bytes, 0xA5, sizeof(slot.bytes));
            const AbiError err = call_wrapper(*c.iface, c.inst, c.index, c.args, &slot);
            const bool untouched = std::all_of(std::begin(slot.bytes), std::end(slot.bytes), [](unsigned char b) { return b == 0xA5; });
            expect_answer("own result", err, null_views ? static_cast<uint32_t>(AbiErrorCode::InvalidPointer) : 0U,
                          null_views ? c.message + null_view : "", untouched == null_views,
                          untouched ? " (slot untouched)" : " (slot written)");
        }
    }
    // Each implementation ran every time: the check is of what it returned.
    CHECK(calc_calls == 6 && stats_calls == 2);
    STATS_PLUGIN_INTERFACE.destroy_instance(VmLoaderData{nullptr}, &fh.api, stats);
    STATS_PLUGIN_MATH_CALC_INTERFACE.destroy_instance(VmLoaderData{nullptr}, &fh.api, calc);
}

// Globals, because the captureless callbacks installed on the fake host can reach no other state.
HostContractInterface* host_iface = nullptr;
HostContractInstance host_instance{nullptr};

void check_host_callers() {
    FakeHost fh;
    fh.api.get_host_contract = [](const HostApi*, uint64_t id, uint32_t) {
        return id == HOSTLOGGERCONTRACT_ID ? host_instance : HostContractInstance{nullptr};
    };
    fh.api.resolve_host_contract_interface = [](const HostApi*, uint64_t, uint32_t) -> const HostContractInterface* {
        return host_iface;
    };
    CHECK(!HostLoggerContract::from_host(nullptr));
    // from_host needs both a host and a non-null instance from get_host_contract; at this point
    // the instance is still null.
    CHECK(!HostLoggerContract::from_host(&fh.api));  // no instance yet

    static std::string seen;
    // The unary + turns the captureless lambda into a plain function pointer; seen is static so
    // that lambda can write to it.
    static void* const fns[] = {reinterpret_cast<void*>(+[](HostContractInstance, const void* args, void*, AbiError* err) {
        struct Args { uint32_t level; StringView msg; };
        const auto* in = static_cast<const Args*>(args);
        seen = std::to_string(in->level) + ":" + text_of(in->msg);
        *err = AbiError{0, StringView{nullptr, 0}};
    })};
    HostContractInterface iface{HOSTLOGGERCONTRACT_ID, Version{1, 0, 0}, true, DispatchType::Native, nullptr, nullptr,
                                nullptr, nullptr, DispatchMechanisms{.native = NativeDispatch{1, fns}}};
    int token = 0;
    host_iface = &iface;
    host_instance = HostContractInstance{&token};
    auto logger = HostLoggerContract::from_host(&fh.api);
    CHECK(logger && logger->is_valid());
    // A successful call logs nothing, and the host function sees level 3 and message "hello".
    logger->log(3, "hello");
    CHECK(seen == "3:hello" && fh.logs.empty());
    logger->prefix();  // index 1 is beyond the one-entry table
    CHECK(fh.logs.size() == 1 && fh.logs[0].first == "guest.host_caller" &&
          fh.logs[0].second == "HostLoggerContract.prefix failed: code=6");
    // blob and user return their empty defaults; logging for these calls is not checked here.
    CHECK(logger->blob(Buffer{nullptr, 0, 0}).empty());
    CHECK(logger->user(nullptr) == nullptr);
}

// What the fake host's and the fake peer's functions write as their result:
// this byte where a bool goes, and, when set, a view over nothing.
uint8_t result_byte = 1;
// When set, write_panel gives the note a length of 2 over a null pointer; otherwise the note is
// null with length 0, which is allowed.
bool result_null_view = false;

void answer_ok(AbiError* err) { *err = AbiError{0, StringView{nullptr, 0}}; }
void write_bool(void* out) { put_byte(out, result_byte); }
void write_panel(void* out) {
    auto* panel = static_cast<quillmar_generated::Panel*>(out);
    // id 7 marks a written panel, so a caller that returned this result could be told apart from
    // one returning the default id 0.
    panel->id = 7;
    panel->toggle.note = result_null_view ? StringView{nullptr, 2} : StringView{nullptr, 0};
    put_byte(&panel->toggle.on, result_byte);
}

// Templated on the instance type so the same body fills host tables, which take a
// HostContractInstance, and peer tables, which take a GuestContractInstance.
template <typename Instance>
void host_nothing(Instance, const void*, void*, AbiError* err) { answer_ok(err); }
template <typename Instance>
void host_bool(Instance, const void*, void* out, AbiError* err) {
    write_bool(out);
    answer_ok(err);
}
template <typename Instance>
void host_panel(Instance, const void*, void* out, AbiError* err) {
    write_panel(out);
    answer_ok(err);
}
// Always returns a view over nothing: a null pointer with length 4.
void host_view(HostContractInstance, const void*, void* out, AbiError* err) {
    *static_cast<StringView*>(out) = StringView{nullptr, 4};
    answer_ok(err);
}
void host_buffer(HostContractInstance, const void*, void* out, AbiError* err) {
    *static_cast<Buffer*>(out) = Buffer{nullptr, 4, 4};
    answer_ok(err);
}

// Read by the captureless resolve callback, which chooses the clock table for any id other than
// the logger's.
const HostContractInterface* logger_iface = nullptr;
const HostContractInterface* clock_iface = nullptr;

// A plug-in's host-contract callers and peer callers fail a call whose result
// holds a bool byte other than 0 or 1 or a view over nothing as they fail
// any other: logged, and the default value returned.
void check_refused_results() {
    FakeHost fh;
    // Every host contract resolves to the same non-null instance; the table functions ignore it.
    fh.api.get_host_contract = [](const HostApi*, uint64_t, uint32_t) { return HostContractInstance{&result_byte}; };
    fh.api.resolve_host_contract_interface = [](const HostApi*, uint64_t id, uint32_t) {
        return id == HOSTLOGGERCONTRACT_ID ? logger_iface : clock_iface;
    };
    using H = HostContractInstance;
    static void* const logger_fns[] = {reinterpret_cast<void*>(host_nothing<H>), reinterpret_cast<void*>(host_view),
                                       reinterpret_cast<void*>(host_buffer)};
    static void* const clock_fns[] = {reinterpret_cast<void*>(host_nothing<H>), reinterpret_cast<void*>(host_bool<H>),
                                      reinterpret_cast<void*>(host_bool<H>), reinterpret_cast<void*>(host_panel<H>)};
    const HostContractInterface logger_table{HOSTLOGGERCONTRACT_ID, Version{1, 0, 0}, true, DispatchType::Native,
                                             nullptr, nullptr, nullptr, nullptr,
                                             DispatchMechanisms{.native = NativeDispatch{3, logger_fns}}};
    const HostContractInterface clock_table{HOSTCLOCKCONTRACT_ID, Version{3, 0, 0}, false, DispatchType::Native,
                                            nullptr, nullptr, nullptr, nullptr,
                                            DispatchMechanisms{.native = NativeDispatch{4, clock_fns}}};
    logger_iface = &logger_table;
    clock_iface = &clock_table;
    auto logger = HostLoggerContract::from_host(&fh.api);
    auto clock = HostClockContract::from_host(&fh.api);
    CHECK(logger && clock);

    using G = GuestContractInstance;
    // Peer slots: count answers with nothing written, flip writes result_byte, and panel writes a
    // panel.
    static void* const peer_fns[] = {reinterpret_cast<void*>(host_nothing<G>), reinterpret_cast<void*>(host_bool<G>),
                                     reinterpret_cast<void*>(host_panel<G>)};
    const GuestContractInterface peer_table{quillmar_generated::TEXT_STATS_CONTRACT_ID, Version{2, 1, 0}, DispatchType::Native, nullptr,
                                            nullptr, DispatchMechanisms{.native = NativeDispatch{3, peer_fns}}};
    fh.guest_iface = &peer_table;
    auto peer = TextStatsContractPeer::resolve(&fh.api);
    CHECK(peer);

    // Passes only when exactly one line with this text was logged, then clears the log, so each
    // check sees only its own call's line.
    const auto logged = [&](std::string_view what) {
        const bool ok = fh.logs.size() == 1 && fh.logs[0].second == what;
        if (!ok) std::fprintf(stderr, "logged %zu lines, want \"%.*s\"\n", fh.logs.size(), static_cast<int>(what.size()), what.data());
        fh.logs.clear();
        return ok;
    };
    // The logger's prefix and blob get views over nothing and fail with code 8; bad bool bytes
    // below fail with code 1.
    CHECK(logger->prefix().empty() && logged("HostLoggerContract.prefix failed: code=8"));
    CHECK(logger->blob(Buffer{nullptr, 0, 0}).empty() && logged("HostLoggerContract.blob failed: code=8"));
    // Each bad byte is tried through every result path that carries a bool: the host clock's
    // sleep, arm and panel, and the peer's flip and panel.
    for (const uint8_t byte : bad_bool_bytes) {
        result_byte = byte;
        CHECK(!clock->sleep(1, "x", quillmar_generated::Point{}) && logged("HostClockContract.sleep failed: code=1"));
        CHECK(!clock->arm(true) && logged("HostClockContract.arm failed: code=1"));
        CHECK(clock->panel(quillmar_generated::Panel{}, true).id == 0 && logged("HostClockContract.panel failed: code=1"));
        CHECK(!peer->flip(false) && logged("TextStatsContractPeer.flip failed: code=1"));
        CHECK(peer->panel(quillmar_generated::Panel{}, true, StringView{nullptr, 0}).id == 0 &&
              logged("TextStatsContractPeer.panel failed: code=1"));
    }
    result_byte = 1;
    result_null_view = true;
    // With a valid bool byte, the panel note over nothing alone still fails the call, with code 8.
    CHECK(clock->panel(quillmar_generated::Panel{}, true).id == 0 && logged("HostClockContract.panel failed: code=8"));
    CHECK(peer->panel(quillmar_generated::Panel{}, true, StringView{nullptr, 0}).id == 0 &&
          logged("TextStatsContractPeer.panel failed: code=8"));
    result_null_view = false;
    // With byte 1 and an empty note, every call succeeds: arm and flip return true, panel keeps on
    // set, and nothing is logged.
    CHECK(clock->arm(false) && clock->panel(quillmar_generated::Panel{}, true).toggle.on && peer->flip(false) && fh.logs.empty());
}

// Only function 2 (name) answers, with a 5000-byte view allocated from the caller's arena; any
// other function reports Generic.
void vm_call(VmLoaderData, GuestContractInstance, uint32_t function_id, const void*, void* out, CallArena* arena,
             AbiError* err) {
    *err = AbiError{0, StringView{nullptr, 0}};
    if (function_id == 2) {  // math.calc name() -> StringView, from the peer's arena
        // The 5000-byte request reaches the host's alloc once, as alloc_calls shows, and must be
        // freed once the peer is gone.
        uint8_t* p = quillmar_arena_alloc(arena, 5000, 1);
        CHECK(p != nullptr);
        std::memset(p, 'p', 5000);
        *static_cast<StringView*>(out) = StringView{p, 5000};
        return;
    }
    *err = AbiError{static_cast<uint32_t>(AbiErrorCode::Generic), StringView{nullptr, 0}};
}

void check_peers() {
    FakeHost fh;
    CHECK(!TextStatsContractPeer::resolve(nullptr));
    // With no guest interface served, resolve fails even though the host is valid.
    CHECK(!TextStatsContractPeer::resolve(&fh.api));  // not registered
    fh.guest_iface = &STATS_PLUGIN_INTERFACE;
    {
        auto stats = TextStatsContractPeer::resolve(&fh.api);
        // Resolving creates the peer instance through STATS_PLUGIN_INTERFACE, so one Stats object
        // is alive until the peer leaves scope.
        CHECK(stats && stats_alive == 1);
        CHECK(stats->count(view("abc")) == 3);
        // Empty text makes Stats throw; the peer logs code 1 and returns the default 0.
        CHECK(stats->count(view("")) == 0);  // the peer threw: logged, default returned
        CHECK(fh.logs.size() == 1 && fh.logs[0].first == "guest.peer_caller" &&
              fh.logs[0].second == "TextStatsContractPeer.count failed: code=1");
    }
    // Leaving the scope destroyed the instance exactly once through the host.
    CHECK(stats_alive == 0 && fh.destroys == 1);

    {
        auto stats = TextStatsContractPeer::resolve(&fh.api);
        // unload destroys the instance and raises the revision, after which the peer's call fails
        // with code 2.
        fh.unload();  // the runtime reclaims the instance; the peer must not destroy it again
        CHECK(stats->count(view("abc")) == 0);
        CHECK(fh.logs.back().second == "TextStatsContractPeer.count failed: code=2");
    }
    // destroys is still 1: a peer whose instance the host already reclaimed does not ask the host
    // to destroy it again.
    CHECK(fh.destroys == 1 && stats_alive == 0);

    // A VirtualMachine interface: calls go through vm_call with a function id instead of through a
    // native table.
    GuestContractInterface vm{CALC_PLUGIN_CONTRACT_ID, Version{1, 0, 0}, DispatchType::VirtualMachine, nullptr, nullptr,
                              DispatchMechanisms{.vm = VmDispatch{vm_call, VmLoaderData{nullptr}}}};
    fh.guest_iface = &vm;
    {
        auto calc = MathCalcContractPeer::resolve(&fh.api);
        CHECK(calc);
        StringView name = calc->name();
        // The view points into the arena block from the single host allocation, holding 5000 'p'
        // bytes.
        CHECK(name.len == 5000 && name.ptr[0] == 'p' && fh.alloc_calls == 1);
        CHECK(calc->add(1, 2) == 0);  // the VM reported an error: logged, default returned
    }
    // Dropping the peer frees that block once, leaving no live blocks.
    CHECK(fh.blocks.empty() && fh.free_calls == 1);
}

}  // namespace

// The order matters: check_refused_own_results expects calc_calls to start at 0, which holds
// because no earlier check calls name, echo or digest, and each check leaves stats_alive at 0 for
// the next.
int main() {
    check_init();
    check_instances_and_wrappers();
    check_refused_arguments();
    check_refused_own_results();
    check_logger();
    check_host_callers();
    check_peers();
    check_refused_results();
    std::puts("guest behaviour: ok");
    return 0;
}
