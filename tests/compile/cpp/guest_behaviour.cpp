// Runs the generated guest-side glue and callers against a fake host: the
// entry points, instance creation and ABI wrappers, the failure logger, the
// host-contract callers and the peer callers with their arena.
// Built from tests/fixtures/cpp/full/bundle.toml.
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fake_host.hpp"
#include "host_contracts.hpp"
#include "init.hpp"
#include "peer_callers.hpp"

using namespace quillmar_plugin;

namespace {

int stats_alive = 0;

class Stats final : public TextStatsGuestContract {
public:
    Stats() { ++stats_alive; }
    ~Stats() override { --stats_alive; }
    uint64_t count(StringView text) override {
        if (text.len == 0) throw std::runtime_error("empty");
        if (text.len == 13) throw 13;
        return text.len;
    }
};

std::string text_of(StringView s) { return std::string(reinterpret_cast<const char*>(s.ptr), s.len); }

StringView view(std::string_view s) { return StringView{reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

// The author factories of the bundle's units.
MathCalcGuestContract* quillmar_plugin::quillmar_create_calc_plugin(const HostApi*) { return nullptr; }
TextStatsGuestContract* quillmar_plugin::quillmar_create_stats_plugin(const HostApi*) { return new Stats(); }
MathCalcGuestContract* quillmar_plugin::quillmar_create_stats_plugin_math_calc(const HostApi*) { return nullptr; }

namespace {

std::vector<std::string> registered;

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
    CHECK(quillmar_init(&fh.api, &ctx).code == 0);
    // One registration per matched contract: stats_plugin implements two.
    CHECK(registered.size() == 3);
    CHECK(registered[0] == "calc.plugin|math.calc@1|0");
    CHECK(registered[1] == "stats_plugin|text.stats@2|1");
    CHECK(registered[2] == "stats_plugin|math.calc@1|0");
}

void check_instances_and_wrappers() {
    FakeHost fh;
    GuestContractInstance inst{};
    STATS_PLUGIN_INTERFACE.create_instance(VmLoaderData{nullptr}, nullptr, nullptr, &inst);
    CHECK(inst.data == nullptr && inst.contract_id == 0);
    CALC_PLUGIN_INTERFACE.create_instance(VmLoaderData{nullptr}, &fh.api, nullptr, &inst);  // factory gives null
    CHECK(inst.data == nullptr);

    STATS_PLUGIN_INTERFACE.create_instance(VmLoaderData{nullptr}, &fh.api, nullptr, &inst);
    CHECK(inst.data != nullptr && inst.contract_id == STATS_PLUGIN_CONTRACT_ID && stats_alive == 1);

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
    StringView thirteen = view("thirteen char");
    count(inst, &thirteen, &out, &err);
    CHECK(err.code == static_cast<uint32_t>(AbiErrorCode::Panic) && text_of(err.message) == "plugin panicked");
    count(inst, nullptr, &out, &err);
    CHECK(err.code == static_cast<uint32_t>(AbiErrorCode::InvalidPointer) && err.message.len == 0);
    count(inst, &hello, nullptr, &err);
    CHECK(err.code == static_cast<uint32_t>(AbiErrorCode::InvalidPointer));
    count(GuestContractInstance{nullptr, 0}, &hello, &out, &err);
    CHECK(err.code == static_cast<uint32_t>(AbiErrorCode::InvalidPointer) && text_of(err.message) == "instance is null");

    STATS_PLUGIN_INTERFACE.destroy_instance(VmLoaderData{nullptr}, &fh.api, inst);
    CHECK(stats_alive == 0);
}

void check_logger() {
    FakeHost fh;
    detail::log_call_failure(nullptr, "scope", "x", 1);  // no host: nothing happens
    detail::log_call_failure(&fh.api, "guest.test", "Thing.call", 6);
    CHECK(fh.logs.size() == 1 && fh.logs[0].first == "guest.test" && fh.logs[0].second == "Thing.call failed: code=6");
    const std::string long_what(100, 'w');
    detail::log_call_failure(&fh.api, "s", long_what.c_str(), 1);
    CHECK(fh.logs[1].second.size() == 95 && fh.logs[1].second == long_what.substr(0, 95));
}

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
    CHECK(!HostLoggerContract::from_host(&fh.api));  // no instance yet

    static std::string seen;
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
    logger->log(3, "hello");
    CHECK(seen == "3:hello" && fh.logs.empty());
    logger->prefix();  // index 1 is beyond the one-entry table
    CHECK(fh.logs.size() == 1 && fh.logs[0].first == "guest.host_caller" &&
          fh.logs[0].second == "HostLoggerContract.prefix failed: code=6");
    CHECK(logger->blob(Buffer{nullptr, 0, 0}).empty());
    CHECK(logger->user(nullptr) == nullptr);
}

void vm_call(VmLoaderData, GuestContractInstance, uint32_t function_id, const void*, void* out, CallArena* arena,
             AbiError* err) {
    *err = AbiError{0, StringView{nullptr, 0}};
    if (function_id == 2) {  // math.calc name() -> StringView, from the peer's arena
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
    CHECK(!TextStatsContractPeer::resolve(&fh.api));  // not registered
    fh.guest_iface = &STATS_PLUGIN_INTERFACE;
    {
        auto stats = TextStatsContractPeer::resolve(&fh.api);
        CHECK(stats && stats_alive == 1);
        CHECK(stats->count(view("abc")) == 3);
        CHECK(stats->count(view("")) == 0);  // the peer threw: logged, default returned
        CHECK(fh.logs.size() == 1 && fh.logs[0].first == "guest.peer_caller" &&
              fh.logs[0].second == "TextStatsContractPeer.count failed: code=1");
    }
    CHECK(stats_alive == 0 && fh.destroys == 1);

    {
        auto stats = TextStatsContractPeer::resolve(&fh.api);
        fh.unload();  // the runtime reclaims the instance; the peer must not destroy it again
        CHECK(stats->count(view("abc")) == 0);
        CHECK(fh.logs.back().second == "TextStatsContractPeer.count failed: code=2");
    }
    CHECK(fh.destroys == 1 && stats_alive == 0);

    GuestContractInterface vm{CALC_PLUGIN_CONTRACT_ID, Version{1, 0, 0}, DispatchType::VirtualMachine, nullptr, nullptr,
                              DispatchMechanisms{.vm = VmDispatch{vm_call, VmLoaderData{nullptr}}}};
    fh.guest_iface = &vm;
    {
        auto calc = MathCalcContractPeer::resolve(&fh.api);
        CHECK(calc);
        StringView name = calc->name();
        CHECK(name.len == 5000 && name.ptr[0] == 'p' && fh.alloc_calls == 1);
        CHECK(calc->add(1, 2) == 0);  // the VM reported an error: logged, default returned
    }
    CHECK(fh.blocks.empty() && fh.free_calls == 1);
}

}  // namespace

int main() {
    check_init();
    check_instances_and_wrappers();
    check_logger();
    check_host_callers();
    check_peers();
    std::puts("guest behaviour: ok");
    return 0;
}
