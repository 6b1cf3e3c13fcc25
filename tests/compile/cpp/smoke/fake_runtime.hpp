// A fake runtime for the smoke round trip over any schema: it loads a plug-in
// library, runs its quillmar_init, keeps the guest contracts that it
// registers and the host contracts that the test host adds, and serves the
// HostApi entries that the generated code calls. Whatever the runtime sees
// go wrong (an error logged by a caller, an instance destroyed twice or never,
// an arena where none belongs, a block freed with the wrong size) is kept in
// `errors`, and the run fails on any of them.
//
// Every contract can be served natively (the interface as registered) or
// through a fake virtual machine: an interface with VirtualMachine dispatch
// that runs the native function and then moves a string or byte result into
// the caller's call arena, as a VM loader must, since the VM's memory is not
// the caller's. Switching to it bumps the registry revision, as a reload does.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "quillmar/abi.hpp"
#include "smoke.hpp"

// The runtime's own record, which generated code only passes on; the fake
// runtime gives it a body of its choosing.
struct BundleInitContext {
    uint64_t bundle_id;
};

class FakeRuntime;

struct FakeRuntimeApi {
    HostApi api;
    FakeRuntime* self;
};

class FakeRuntime {
public:
    using VmFactory = const HostContractInterface* (*)(void* loader_data, decltype(VmDispatch::call) dispatch_fn);

    // HostApi holds the runtime's entry points only, so the fake finds itself
    // from the host pointer through a record that begins with the HostApi.
    FakeRuntimeApi slot{};
    HostApi& api = slot.api;
    std::vector<std::string> errors;
    // What each function of a plug-in contract returns, by contract id and
    // function index: the fake VM needs it to know where an arena belongs.
    std::map<uint64_t, std::vector<quillmar_smoke::ResultInfo>> results;
    int (*guest_calls)(const HostApi* host) = nullptr;

    FakeRuntime() {
        slot.self = this;
        api.alloc = [](const HostApi* h, size_t size, size_t align) -> uint8_t* {
            auto* p = static_cast<uint8_t*>(::operator new(size, std::align_val_t{align}));
            of(h)->blocks_.push_back(Block{p, size, align});
            return p;
        };
        api.free = [](const HostApi* h, uint8_t* p, size_t size, size_t align) {
            FakeRuntime* rt = of(h);
            const auto it = std::find_if(rt->blocks_.begin(), rt->blocks_.end(),
                                         [&](const Block& b) { return b.ptr == p; });
            if (it == rt->blocks_.end() || it->size != size || it->align != align) {
                rt->error("free of a block that was not allocated with that size and alignment");
                return;
            }
            rt->blocks_.erase(it);
            ::operator delete(p, std::align_val_t{align});
        };
        api.log = [](const HostApi* h, uint32_t level, StringView scope, StringView message) {
            of(h)->error("logged at level " + std::to_string(level) + ": " + text(scope) + ": " + text(message));
        };
        api.revision_counter = [](const HostApi* h) -> const uint64_t* { return &of(h)->revision_; };
        api.register_guest_contract = [](const HostApi* h, const PluginDescriptor* d, const GuestContractInterface* iface,
                                         AbiError* err) { of(h)->register_guest(d, iface, err); };
        api.find_guest_contract = [](const HostApi* h, uint64_t id, uint32_t) {
            const auto& regs = of(h)->registrations_;
            for (size_t i = 0; i < regs.size(); ++i) {
                if (regs[i].native->contract_id == id) return GuestContractHandle{static_cast<uint32_t>(i + 1)};
            }
            return GuestContractHandle{0};
        };
        api.resolve_guest_contract = [](const HostApi* h, GuestContractHandle handle) -> const GuestContractInterface* {
            const auto& regs = of(h)->registrations_;
            if (handle.index == 0 || handle.index > regs.size()) return nullptr;
            return regs[handle.index - 1].current();
        };
        api.create_guest_instance = [](const HostApi* h, const GuestContractInterface* iface, const void* args,
                                       GuestContractInstance* out) { of(h)->create_guest(iface, args, out); };
        api.destroy_guest_instance = [](const HostApi* h, const GuestContractInterface* iface, GuestContractInstance inst) {
            of(h)->destroy_guest(iface, inst);
        };
        api.get_host_contract = [](const HostApi* h, uint64_t id, uint32_t) {
            HostContractInstance inst{nullptr};
            const HostContract* hc = of(h)->host_contract(id);
            if (hc == nullptr) return inst;
            hc->current->create_instance(hc->current, nullptr, &inst);
            // A VM interface hands out no instance data; the runtime's own
            // token (the bridge data) stands in.
            if (hc->current != hc->native) inst.data = hc->current->user_data;
            return inst;
        };
        api.resolve_host_contract_interface = [](const HostApi* h, uint64_t id, uint32_t) -> const HostContractInterface* {
            const HostContract* hc = of(h)->host_contract(id);
            return hc != nullptr ? hc->current : nullptr;
        };
    }

    FakeRuntime(const FakeRuntime&) = delete;
    FakeRuntime& operator=(const FakeRuntime&) = delete;

    // Names and logged text come from the schema under test: the report stays
    // one line, with control bytes and backslashes escaped.
    void error(const std::string& what) {
        std::fputs("FAILED: runtime: ", stderr);
        for (const unsigned char c : what) {
            if (c < 0x20U || c == 0x7fU || c == '\\') std::fprintf(stderr, "\\x%02x", c);
            else std::fputc(c, stderr);
        }
        std::fputc('\n', stderr);
        errors.push_back(what);
    }

    // A host contract made by a generated native factory, with the matching
    // VM factory for the switch to the virtual machine.
    void add_host_contract(const HostContractInterface* native, VmFactory vm_factory) {
        if (native == nullptr) {
            error("a host interface factory returned null");
            return;
        }
        host_contracts_.push_back(HostContract{native, native, vm_factory, this});
        retain(native);
    }

    void load(const char* path) {
        library_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            error(std::string("dlopen: ") + dlerror());
            return;
        }
        auto version = reinterpret_cast<uint32_t (*)()>(dlsym(library_, "quillmar_abi_version"));
        auto init = reinterpret_cast<AbiError (*)(const HostApi*, const BundleInitContext*)>(dlsym(library_, "quillmar_init"));
        guest_calls = reinterpret_cast<int (*)(const HostApi*)>(dlsym(library_, "quillmar_smoke_guest_calls"));
        if (version == nullptr || init == nullptr || guest_calls == nullptr) {
            error("the library lacks quillmar_abi_version, quillmar_init or the smoke entry");
            return;
        }
        if (version() != 1U) error("quillmar_abi_version is not 1");
        if (init(nullptr, nullptr).code != static_cast<uint32_t>(AbiErrorCode::Generic)) {
            error("quillmar_init without a host did not fail with Generic");
        }
        BundleInitContext ctx{};
        const AbiError err = init(&api, &ctx);
        if (err.code != 0) error("quillmar_init failed: code " + std::to_string(err.code) + ": " + text(err.message));
    }

    // The handles of the registrations of one contract, in registration order.
    std::vector<GuestContractHandle> handles(uint64_t contract_id) {
        std::vector<GuestContractHandle> out;
        for (size_t i = 0; i < registrations_.size(); ++i) {
            if (registrations_[i].native->contract_id == contract_id) {
                registrations_[i].claimed = true;
                out.push_back(GuestContractHandle{static_cast<uint32_t>(i + 1)});
            }
        }
        return out;
    }

    // Every registration must be of a contract that the host side knows.
    void check_claimed() {
        for (const Registration& r : registrations_) {
            if (!r.claimed) error("the registration " + r.name + " (" + r.contract + ") has no host caller for its id");
        }
    }

    size_t registration_count() const { return registrations_.size(); }

    // Serves every contract through the fake VM from now on: a reload. The
    // instances of the native interfaces go with them.
    void switch_to_vm() {
        reclaim();
        for (Registration& r : registrations_) {
            r.vm = *r.native;
            r.vm.dispatch_type = DispatchType::VirtualMachine;
            r.vm.dispatch.vm = VmDispatch{&FakeRuntime::vm_call, VmLoaderData{&r}};
            r.use_vm = true;
            const auto it = results.find(r.native->contract_id);
            r.results = it != results.end() ? &it->second : nullptr;
            r.rt = this;
        }
        for (HostContract& hc : host_contracts_) {
            hc.current = hc.vm_factory(&hc, &FakeRuntime::host_vm_call);
            if (hc.current == nullptr) {
                error("a host VM interface factory returned null");
                hc.current = hc.native;
            }
            retain(hc.current);
        }
        ++revision_;
    }

    // Unloads the library: the runtime reclaims what is still live, and no
    // block may be left allocated.
    void unload() {
        reclaim();
        registrations_.clear();
        if (library_ != nullptr && dlclose(library_) != 0) error("dlclose failed");
        library_ = nullptr;
        ++revision_;
        if (!blocks_.empty()) error(std::to_string(blocks_.size()) + " overflow block(s) never freed");
    }

    size_t live_instances() const { return live_.size(); }

private:
    struct Registration {
        std::string name;
        std::string contract;
        const GuestContractInterface* native = nullptr;
        GuestContractInterface vm{};
        bool use_vm = false;
        bool claimed = false;
        const std::vector<quillmar_smoke::ResultInfo>* results = nullptr;
        FakeRuntime* rt = nullptr;

        const GuestContractInterface* current() const { return use_vm ? &vm : native; }
    };

    struct HostContract {
        const HostContractInterface* native;
        const HostContractInterface* current;
        VmFactory vm_factory;
        FakeRuntime* rt;
    };

    struct Block {
        uint8_t* ptr;
        size_t size;
        size_t align;
    };

    // The factories' interfaces live as long as the program, as their
    // contract says: they stay reachable after the runtime is gone.
    static void retain(const HostContractInterface* iface) {
        static auto* kept = new std::vector<const HostContractInterface*>();
        kept->push_back(iface);
    }

    static FakeRuntime* of(const HostApi* h) { return reinterpret_cast<const FakeRuntimeApi*>(h)->self; }
    static std::string text(StringView s) {
        return s.ptr != nullptr ? std::string(reinterpret_cast<const char*>(s.ptr), s.len) : std::string();
    }

    const HostContract* host_contract(uint64_t id) {
        for (const HostContract& hc : host_contracts_) {
            if (hc.native->contract_id == id) return &hc;
        }
        error("no host contract with id " + std::to_string(id));
        return nullptr;
    }

    void register_guest(const PluginDescriptor* d, const GuestContractInterface* iface, AbiError* err) {
        *err = AbiError{0, StringView{nullptr, 0}};
        if (d == nullptr || iface == nullptr || (d->name.ptr == nullptr && d->name.len != 0) ||
            (d->contract_name.ptr == nullptr && d->contract_name.len != 0)) {
            error("a registration without descriptor or interface");
            return;
        }
        if (iface->dispatch_type != DispatchType::Native || iface->create_instance == nullptr ||
            iface->destroy_instance == nullptr) {
            error("a registered interface that is not a complete native one");
            return;
        }
        Registration r;
        r.name = text(d->name);
        r.contract = text(d->contract_name);
        r.native = iface;
        registrations_.push_back(r);
    }

    bool is_current(const GuestContractInterface* iface) const {
        return std::any_of(registrations_.begin(), registrations_.end(),
                           [&](const Registration& r) { return r.current() == iface; });
    }

    void create_guest(const GuestContractInterface* iface, const void* args, GuestContractInstance* out) {
        if (!is_current(iface)) {
            error("create_guest_instance with an interface that is not registered now");
            *out = GuestContractInstance{nullptr, 0};
            return;
        }
        iface->create_instance(VmLoaderData{nullptr}, &api, args, out);
        if (out->data == nullptr) {
            error("create_instance gave the null token");
            return;
        }
        live_.emplace_back(iface, *out);
    }

    void destroy_guest(const GuestContractInterface* iface, GuestContractInstance inst) {
        const auto it = std::find_if(live_.begin(), live_.end(), [&](const auto& e) { return e.second.data == inst.data; });
        if (it == live_.end()) {
            error("destroy_guest_instance of an instance that is not live");
            return;
        }
        if (it->first != iface) error("destroy_guest_instance through another interface than the one that made it");
        live_.erase(it);
        iface->destroy_instance(VmLoaderData{nullptr}, &api, inst);
    }

    void reclaim() {
        for (const auto& [iface, inst] : live_) iface->destroy_instance(VmLoaderData{nullptr}, &api, inst);
        live_.clear();
    }

    // The runtime's own allocation from a caller's arena, on the ABI record:
    // the primary region first, then the overflow blocks, then a new block
    // at the front of the chain (which the caller frees at teardown).
    static uint8_t* bump(uint8_t* from, uint8_t* end, size_t size, size_t align) {
        const auto at = (reinterpret_cast<uintptr_t>(from) + align - 1) & ~(static_cast<uintptr_t>(align) - 1);
        if (at < reinterpret_cast<uintptr_t>(from) || at + size > reinterpret_cast<uintptr_t>(end)) return nullptr;
        return reinterpret_cast<uint8_t*>(at);
    }

    static uint8_t* arena_alloc(CallArena* arena, size_t size, size_t align) {
        if (uint8_t* p = bump(arena->cur, arena->end, size, align)) {
            arena->cur = p + size;
            return p;
        }
        for (ArenaOverflowBlock* b = arena->first_overflow; b != nullptr; b = b->next) {
            auto* base = reinterpret_cast<uint8_t*>(b);
            if (uint8_t* p = bump(base + b->used, base + b->capacity, size, align)) {
                b->used = static_cast<size_t>(p - base) + size;
                return p;
            }
        }
        if (arena->host == nullptr) return nullptr;
        const size_t capacity = std::max<size_t>(4096, sizeof(ArenaOverflowBlock) + align + size);
        uint8_t* raw = arena->host->alloc(arena->host, capacity, alignof(ArenaOverflowBlock));
        if (raw == nullptr) return nullptr;
        auto* block = new (raw) ArenaOverflowBlock{arena->first_overflow, sizeof(ArenaOverflowBlock), capacity};
        arena->first_overflow = block;
        uint8_t* p = bump(raw + block->used, raw + capacity, size, align);
        block->used = static_cast<size_t>(p - raw) + size;
        return p;
    }

    static void vm_call(VmLoaderData loader, GuestContractInstance inst, uint32_t id, const void* args, void* out,
                        CallArena* arena, AbiError* err) {
        auto* r = static_cast<Registration*>(loader.data);
        FakeRuntime* rt = r->rt;
        const std::string where = r->name + " function " + std::to_string(id);
        if (id >= r->native->dispatch.native.function_count) {
            rt->error(where + ": no such function");
            *err = AbiError{static_cast<uint32_t>(AbiErrorCode::FunctionNotAvailable), StringView{nullptr, 0}};
            return;
        }
        using Fn = void (*)(GuestContractInstance, const void*, void*, AbiError*);
        reinterpret_cast<Fn>(const_cast<void*>(r->native->dispatch.native.functions[id]))(inst, args, out, err);
        if (r->results == nullptr || id >= r->results->size()) {
            rt->error(where + ": the host side declares no such function");
            return;
        }
        const quillmar_smoke::ResultInfo info = (*r->results)[id];
        const bool variable = info.kind != quillmar_smoke::ResultKind::Fixed;
        if (variable != (arena != nullptr)) {
            rt->error(where + (variable ? ": a variable-size result came without an arena"
                                        : ": a fixed-size result came with an arena"));
            return;
        }
        if (err->code != 0 || arena == nullptr) return;
        auto move = [&](const uint8_t* p, size_t n) -> uint8_t* {
            if (n == 0) return nullptr;
            uint8_t* q = arena_alloc(arena, n, 1);
            if (q == nullptr) {
                rt->error(where + ": the arena gave no room");
                return nullptr;
            }
            std::memcpy(q, p, n);
            return q;
        };
        if (info.kind == quillmar_smoke::ResultKind::Text) {
            auto* s = static_cast<StringView*>(out);
            s->ptr = move(s->ptr, s->len);
        } else if (info.kind == quillmar_smoke::ResultKind::Bytes) {
            auto* b = static_cast<Buffer*>(out);
            b->ptr = move(b->ptr, b->len);
            b->cap = b->len;
        }
    }

    static void host_vm_call(VmLoaderData loader, GuestContractInstance, uint32_t id, const void* args, void* out,
                             CallArena* arena, AbiError* err) {
        const auto* hc = static_cast<const HostContract*>(loader.data);
        const HostContractInterface* native = hc->native;
        if (arena != nullptr) hc->rt->error("a host contract call came with an arena");
        if (id >= native->dispatch.native.function_count) {
            hc->rt->error("a host contract call of function " + std::to_string(id) + ", beyond its table");
            *err = AbiError{static_cast<uint32_t>(AbiErrorCode::FunctionNotAvailable), StringView{nullptr, 0}};
            return;
        }
        using Fn = void (*)(HostContractInstance, const void*, void*, AbiError*);
        reinterpret_cast<Fn>(const_cast<void*>(native->dispatch.native.functions[id]))(HostContractInstance{native->user_data}, args, out, err);
    }

    uint64_t revision_ = 1;
    void* library_ = nullptr;
    std::deque<Registration> registrations_;  // stable addresses: the VM's loader data points at them
    std::deque<HostContract> host_contracts_;  // stable addresses: the VM's loader data points at them
    std::vector<std::pair<const GuestContractInterface*, GuestContractInstance>> live_;
    std::vector<Block> blocks_;
};
