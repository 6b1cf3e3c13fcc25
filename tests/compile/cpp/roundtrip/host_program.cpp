// The host side of the round trip: a small fake runtime loads the plug-in
// library built from the generated guest headers (dlopen), runs its
// quillmar_init, and the generated host callers call every function of it,
// first through the plug-in's native table, then through a virtual-machine
// interface that copies variable-size results into the caller's arena. The
// plug-in calls back a host contract made by the generated factories and a
// peer plug-in. Then the library is reloaded and unloaded under a live caller.
//
//   host_program PATH/TO/libguest.so
#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../fake_host.hpp"
#include "host_callers.hpp"
#include "interface_factories.hpp"

using namespace quillmar_generated;

namespace {

class Calc final : public quillmar_host::HostCalc {
public:
    int32_t add(int32_t a, int32_t b) override { return a + b; }
    StringView name() override { return StringView{reinterpret_cast<const uint8_t*>(name_.data()), name_.size()}; }

private:
    std::string name_ = "calc-host";
};

using NativeFn = void (*)(GuestContractInstance, const void*, void*, AbiError*);
using HostFn = void (*)(HostContractInstance, const void*, void*, AbiError*);

// Interfaces made by the host factories live as long as the program.
const HostContractInterface* calc_native = nullptr;
const HostContractInterface* calc_vm = nullptr;

struct Runtime;

struct RuntimeApi {
    HostApi api;
    Runtime* self;
};

struct Runtime {
    // HostApi holds the runtime's entry points only, so the fake finds itself
    // from the host pointer through a record that begins with the HostApi.
    RuntimeApi slot{};
    HostApi& api = slot.api;
    uint64_t revision = 1;
    void* library = nullptr;
    std::string path;
    std::vector<std::pair<uint64_t, const GuestContractInterface*>> guests;
    // Registry slots by contract id, kept across reloads; a handle is a slot's
    // position plus one.
    std::vector<uint64_t> slots;
    std::vector<std::string> registrations;
    std::vector<std::pair<const GuestContractInterface*, GuestContractInstance>> live;
    std::vector<std::pair<uint8_t*, size_t>> blocks;
    size_t allocs = 0;
    const HostContractInterface* calc = nullptr;

    Runtime() {
        slot.self = this;
        api.alloc = [](const HostApi* h, size_t size, size_t align) -> uint8_t* {
            Runtime* rt = of(h);
            ++rt->allocs;
            auto* p = static_cast<uint8_t*>(::operator new(size, std::align_val_t{align}));
            rt->blocks.emplace_back(p, size);
            return p;
        };
        api.free = [](const HostApi* h, uint8_t* p, size_t size, size_t align) {
            Runtime* rt = of(h);
            const auto it = std::find(rt->blocks.begin(), rt->blocks.end(), std::make_pair(p, size));
            CHECK(it != rt->blocks.end());
            rt->blocks.erase(it);
            ::operator delete(p, std::align_val_t{align});
        };
        api.log = [](const HostApi*, uint32_t, StringView, StringView) {};
        api.revision_counter = [](const HostApi* h) -> const uint64_t* { return &of(h)->revision; };
        api.register_guest_contract = [](const HostApi* h, const PluginDescriptor* d, const GuestContractInterface* iface,
                                         AbiError* err) {
            Runtime* rt = of(h);
            rt->registrations.push_back(text(d->name) + "|" + text(d->contract_name) + "|" +
                                        std::to_string(d->version.major) + "." + std::to_string(d->version.minor));
            rt->guests.emplace_back(iface->contract_id, iface);
            if (std::find(rt->slots.begin(), rt->slots.end(), iface->contract_id) == rt->slots.end()) {
                rt->slots.push_back(iface->contract_id);
            }
            *err = AbiError{0, StringView{nullptr, 0}};
        };
        api.find_guest_contract = [](const HostApi* h, uint64_t id, uint32_t) {
            const std::vector<uint64_t>& slots = of(h)->slots;
            const auto it = std::find(slots.begin(), slots.end(), id);
            return GuestContractHandle{it == slots.end() ? 0xFFFFFFFFU : static_cast<uint32_t>(it - slots.begin() + 1)};
        };
        api.resolve_guest_contract = [](const HostApi* h, GuestContractHandle handle) -> const GuestContractInterface* {
            const Runtime* rt = of(h);
            if (handle.index == 0 || handle.index > rt->slots.size()) return nullptr;
            for (const auto& [id, iface] : rt->guests) {
                if (id == rt->slots[handle.index - 1]) return iface;
            }
            return nullptr;
        };
        api.create_guest_instance = [](const HostApi* h, const GuestContractInterface* iface, const void* args,
                                       GuestContractInstance* out) {
            iface->create_instance(VmLoaderData{nullptr}, h, args, out);
            of(h)->live.emplace_back(iface, *out);
        };
        api.destroy_guest_instance = [](const HostApi* h, const GuestContractInterface* iface, GuestContractInstance inst) {
            Runtime* rt = of(h);
            const auto it = std::find_if(rt->live.begin(), rt->live.end(),
                                         [&](const auto& e) { return e.second.data == inst.data; });
            CHECK(it != rt->live.end());  // never a destroyed or reclaimed instance
            rt->live.erase(it);
            iface->destroy_instance(VmLoaderData{nullptr}, h, inst);
        };
        api.get_host_contract = [](const HostApi* h, uint64_t id, uint32_t) {
            const HostContractInterface* calc = of(h)->calc;
            HostContractInstance inst{nullptr};
            if (calc != nullptr && id == calc->contract_id) calc->create_instance(calc, nullptr, &inst);
            // The VM factory hands out no instance data; the runtime's own token stands in.
            if (calc == calc_vm && id == calc->contract_id) inst.data = calc_vm->user_data;
            return inst;
        };
        api.resolve_host_contract_interface = [](const HostApi* h, uint64_t id, uint32_t) -> const HostContractInterface* {
            const HostContractInterface* calc = of(h)->calc;
            return calc != nullptr && calc->contract_id == id ? calc : nullptr;
        };
    }

    static Runtime* of(const HostApi* h) { return reinterpret_cast<const RuntimeApi*>(h)->self; }
    static std::string text(StringView s) { return std::string(reinterpret_cast<const char*>(s.ptr), s.len); }

    void load() {
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) std::fprintf(stderr, "%s\n", dlerror());
        CHECK(library != nullptr);
        auto version = reinterpret_cast<uint32_t (*)()>(dlsym(library, "quillmar_abi_version"));
        auto init = reinterpret_cast<AbiError (*)(const HostApi*, const BundleInitContext*)>(dlsym(library, "quillmar_init"));
        CHECK(version != nullptr && init != nullptr && version() == 1U);
        CHECK(init(nullptr, nullptr).code == static_cast<uint32_t>(AbiErrorCode::Generic));
        BundleInitContext ctx{};
        registrations.clear();
        CHECK(init(&api, &ctx).code == 0);
        CHECK(registrations.size() == 2);
        CHECK(registrations[0] == "rt.plugin|rt.echo@1|1.2");
        CHECK(registrations[1] == "peer.plugin|rt.peer@1|1.0");
    }

    // An unload reclaims every instance the library still has, drops its
    // interfaces and bumps the revision.
    void unload() {
        for (const auto& [iface, inst] : live) iface->destroy_instance(VmLoaderData{nullptr}, &api, inst);
        live.clear();
        guests.clear();
        CHECK(dlclose(library) == 0);
        library = nullptr;
        ++revision;
    }

    void replace(uint64_t id, const GuestContractInterface* iface) {
        for (auto& entry : guests) {
            if (entry.first == id) entry.second = iface;
        }
        ++revision;
    }
};

// A virtual machine stand-in over a native interface: it calls the native
// function and moves a variable-size result into the caller's arena, as a VM
// loader must, since the VM's own memory is not the caller's.
void vm_call(VmLoaderData loader, GuestContractInstance inst, uint32_t id, const void* args, void* out, CallArena* arena,
             AbiError* err) {
    const auto* native = static_cast<const GuestContractInterface*>(loader.data);
    CHECK(id < native->dispatch.native.function_count);
    reinterpret_cast<NativeFn>(const_cast<void*>(native->dispatch.native.functions[id]))(inst, args, out, err);
    const bool variable = id == 1 || id == 2 || id == 3 || id == 4 || id == 5 || id == 12;
    CHECK(variable == (arena != nullptr));
    if (err->code != 0 || arena == nullptr) return;
    auto copy = [&](const uint8_t* p, size_t n) -> uint8_t* {
        if (n == 0) return nullptr;
        uint8_t* q = quillmar_arena_alloc(arena, n, 1);
        CHECK(q != nullptr);
        std::memcpy(q, p, n);
        return q;
    };
    if (id == 3) {
        auto* o = static_cast<Outer*>(out);
        o->label.ptr = copy(o->label.ptr, o->label.len);
    } else if (id == 4 || id == 12) {
        auto* s = static_cast<StringView*>(out);
        s->ptr = copy(s->ptr, s->len);
    } else if (id == 5) {
        auto* b = static_cast<Buffer*>(out);
        b->ptr = copy(b->ptr, b->len);
        b->cap = b->len;
    }
}

void host_vm_call(VmLoaderData loader, GuestContractInstance, uint32_t id, const void* args, void* out, CallArena* arena,
                  AbiError* err) {
    CHECK(arena == nullptr);
    const auto* native = static_cast<const HostContractInterface*>(loader.data);
    CHECK(id < native->dispatch.native.function_count);
    reinterpret_cast<HostFn>(const_cast<void*>(native->dispatch.native.functions[id]))(HostContractInstance{native->user_data}, args, out, err);
}

std::string str(StringView s) { return std::string(reinterpret_cast<const char*>(s.ptr), s.len); }

uint32_t code_of(auto&& call) {
    try {
        call();
    } catch (const quillmar::AbiException& e) {
        return e.code;
    }
    return 0;
}

StringView view(const std::string& s) { return StringView{reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Every function of rt.echo, whatever the dispatch path.
void call_everything(RtEchoContract& echo, const std::string& host_name) {
    CHECK(echo.scalars(1, 2, 3, 4, -5, -6, 7, -8, 0.5f, 0.25, true) == 1 + 2 + 3 + 4 - 5 - 6 + 7 - 8 + 0.5 + 0.25 + 1000);
    // Extremes of every width, chosen so that the sum is exact in a double.
    CHECK(echo.scalars(255, 65535, 0xFFFFFFFFU, 1ULL << 52, -128, -32768, INT32_MIN, -(1LL << 52), 0.5f, 0.25, false) ==
          255.0 + 65535 + 4294967295.0 - 128 - 32768 - 2147483648.0 + 0.75);

    CHECK(static_cast<uint8_t>(Bits::NotOne) == 0xFE && static_cast<uint8_t>(Bits::High) == 0x80);
    CHECK(static_cast<uint32_t>(Code::Sign) == 0x80000000U && static_cast<uint64_t>(Wide::Both) == (1ULL << 40 | 1));
    const Wide w = echo.enums(Bits::Two | Bits::One, Level::Top, Code::Sign, Wide::Far);
    CHECK(static_cast<uint64_t>(w) == (3ULL | 0xFFFFULL << 8 | 1ULL << 24 | 1ULL << 40));
    const Bits one = Bits::One;
    CHECK(echo.flip(one) == Bits::NotOne);

    uint8_t data[3] = {1, 2, 3};
    int marker = 0;
    const std::string label = "label";
    const Outer in{Inner{Bits::High, Level::Low, 1.5f}, Code::Sign, Wide::Both, view(label), Buffer{data, 3, 3}, &marker, -21};
    const Outer nested = echo.nest(in);
    CHECK(nested.inner.bits == Bits::High && nested.inner.level == Level::Top && nested.inner.ratio == 2.5f);
    CHECK(nested.code == Code::Sign && nested.wide == Wide::Both && nested.count == -42 && nested.user == &marker);
    CHECK(str(nested.label) == "nested label" && nested.data.ptr == data && nested.data.len == 3);

    CHECK(str(echo.text(view("abc"))) == "<abc>");
    CHECK(str(echo.text(view(""))) == "<>");
    const std::string big(2000, 'x');
    CHECK(str(echo.text(view(big))) == "<" + big + ">");
    // A caller sends the view it is given as it is; the plug-in's glue refuses
    // one with a null pointer and a length before its implementation runs.
    CHECK(code_of([&] { echo.text(StringView{nullptr, 5}); }) == static_cast<uint32_t>(AbiErrorCode::InvalidPointer));

    const Buffer flipped = echo.bytes(Buffer{data, 3, 3});
    CHECK(flipped.len == 3 && flipped.ptr[0] == 0xFE && flipped.ptr[1] == 0xFD && flipped.ptr[2] == 0xFC);

    CHECK(echo.pointer(&data[0]) == &data[1]);
    echo.nothing(3, 4);
    echo.none();
    const std::string greeting = str(echo.greeting());
    if (greeting != "hello " + host_name + " 1 7") std::fprintf(stderr, "greeting: %s\n", greeting.c_str());
    CHECK(greeting == "hello " + host_name + " 1 7");

    CHECK(echo.fail(7) == 7);
    CHECK(code_of([&] { echo.fail(1); }) == static_cast<uint32_t>(AbiErrorCode::Generic));
    CHECK(code_of([&] { echo.fail(2); }) == static_cast<uint32_t>(AbiErrorCode::Panic));

    CHECK(echo.via_host(5) == 105);
    CHECK(echo.via_peer(21) == 42);
}

}  // namespace

int main(int argc, char** argv) {
    CHECK(argc == 2);
    Runtime rt;
    rt.path = argv[1];
    rt.load();

    calc_native = quillmar_host::create_host_calc_interface(std::make_unique<Calc>());
    CHECK(calc_native != nullptr && calc_native->contract_id == quillmar_host::HOSTCALC_CONTRACT_ID);
    rt.calc = calc_native;
    {
        auto echo = RtEchoContract::create(rt.api.find_guest_contract(&rt.api, RT_ECHO_CONTRACT_ID, 0), &rt.api);
        CHECK(echo && echo->is_valid() && rt.live.size() == 1);
        call_everything(*echo, "calc-host");
        CHECK(rt.allocs == 0);  // native results never touch the arena

        // The same plug-in behind a virtual machine, for the caller (after a
        // revision change) and for the plug-in's calls to the host.
        const GuestContractInterface* native = nullptr;
        for (const auto& entry : rt.guests) {
            if (entry.first == RT_ECHO_CONTRACT_ID) native = entry.second;
        }
        CHECK(native != nullptr);
        GuestContractInterface vm = *native;
        vm.dispatch_type = DispatchType::VirtualMachine;
        vm.dispatch.vm = VmDispatch{vm_call, VmLoaderData{const_cast<GuestContractInterface*>(native)}};
        rt.replace(RT_ECHO_CONTRACT_ID, &vm);
        calc_vm = quillmar_host::create_host_calc_interface_vm(const_cast<HostContractInterface*>(calc_native), host_vm_call);
        rt.calc = calc_vm;
        // The old instance went with the old interface: the runtime reclaims it.
        for (const auto& [iface, inst] : rt.live) iface->destroy_instance(VmLoaderData{nullptr}, &rt.api, inst);
        rt.live.clear();
        call_everything(*echo, "calc-host");
        CHECK(rt.allocs == 1 && rt.blocks.size() == 1);  // the 2002-byte text spilled into one overflow block
        echo->reset();  // a fresh plug-in instance in place of the old one
        CHECK(rt.live.size() == 1);
        call_everything(*echo, "calc-host");
        CHECK(rt.allocs == 1);  // and the block was reused after the arena's reset

        // Reload: the runtime reclaims the instances and the library comes back.
        rt.calc = calc_native;
        rt.unload();
        rt.load();
        call_everything(*echo, "calc-host");
        CHECK(rt.live.size() == 1);

        // Moving a caller keeps one owner of the instance and of the arena.
        RtEchoContract moved = std::move(*echo);
        CHECK(moved.via_peer(2) == 4);

        // Unload under a live caller: calls report NotFound, and the caller's
        // destructor leaves the reclaimed instance alone.
        rt.unload();
        CHECK(code_of([&] { moved.none(); }) == static_cast<uint32_t>(AbiErrorCode::NotFound));
        CHECK(!RtEchoContract::create(rt.api.find_guest_contract(&rt.api, RT_ECHO_CONTRACT_ID, 0), &rt.api));
    }
    CHECK(rt.blocks.empty() && rt.live.empty());
    std::puts("round trip: ok");
    return 0;
}
