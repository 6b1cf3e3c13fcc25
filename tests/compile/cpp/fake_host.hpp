// A fake runtime host for the behaviour checks of the generated C++ code: it
// counts allocations, frees and log lines, and serves one contract interface
// whose registry revision the checks can bump.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "quillmar/abi.hpp"

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::exit(1);                                                        \
        }                                                                        \
    } while (0)

// The runtime's own record, which generated code only passes on; the fake
// runtime gives it a body of its choosing.
struct BundleInitContext {
    uint64_t bundle_id;
};

struct FakeHost;

struct FakeHostApi {
    HostApi api;
    FakeHost* self;
};

struct FakeHost {
    // HostApi holds the runtime's entry points only, so the fake finds itself
    // from the host pointer through a record that begins with the HostApi.
    FakeHostApi slot{};
    HostApi& api = slot.api;
    std::map<uint8_t*, size_t> blocks;  // live overflow blocks and their sizes
    size_t alloc_calls = 0;
    size_t free_calls = 0;
    std::vector<std::pair<std::string, std::string>> logs;  // scope, message
    uint64_t revision = 1;
    const GuestContractInterface* guest_iface = nullptr;
    size_t creates = 0;
    size_t destroys = 0;
    // Instances made through the interfaces' own create functions, which an
    // unload reclaims as the runtime does.
    std::vector<std::pair<const GuestContractInterface*, GuestContractInstance>> live;

    FakeHost() {
        slot.self = this;
        api.alloc = [](const HostApi* h, size_t size, size_t align) -> uint8_t* {
            FakeHost* self = of(h);
            ++self->alloc_calls;
            auto* p = static_cast<uint8_t*>(std::aligned_alloc(align, (size + align - 1) / align * align));
            self->blocks[p] = size;
            return p;
        };
        api.free = [](const HostApi* h, uint8_t* p, size_t size, size_t) {
            FakeHost* self = of(h);
            ++self->free_calls;
            CHECK(self->blocks.count(p) == 1 && self->blocks[p] == size);
            self->blocks.erase(p);
            std::free(p);
        };
        api.log = [](const HostApi* h, uint32_t level, StringView scope, StringView message) {
            CHECK(level == 1U);
            of(h)->logs.emplace_back(std::string(reinterpret_cast<const char*>(scope.ptr), scope.len),
                                     std::string(reinterpret_cast<const char*>(message.ptr), message.len));
        };
        api.revision_counter = [](const HostApi* h) -> const uint64_t* { return &of(h)->revision; };
        api.resolve_guest_contract = [](const HostApi* h, GuestContractHandle) { return of(h)->guest_iface; };
        // Instances come from the interface's own create function when it has
        // one (generated guest glue), else they are numbered tokens.
        api.create_guest_instance = [](const HostApi* h, const GuestContractInterface* iface, const void* args,
                                       GuestContractInstance* out) {
            FakeHost* self = of(h);
            ++self->creates;
            if (iface->create_instance != nullptr) {
                iface->create_instance(VmLoaderData{nullptr}, h, args, out);
                self->live.emplace_back(iface, *out);
            } else {
                *out = GuestContractInstance{reinterpret_cast<void*>(self->creates), 0};
            }
        };
        api.destroy_guest_instance = [](const HostApi* h, const GuestContractInterface* iface, GuestContractInstance inst) {
            FakeHost* self = of(h);
            ++self->destroys;
            if (iface->destroy_instance == nullptr) return;
            iface->destroy_instance(VmLoaderData{nullptr}, h, inst);
            std::erase_if(self->live, [&](const auto& e) { return e.second.data == inst.data; });
        };
        api.find_guest_contract = [](const HostApi*, uint64_t id, uint32_t) { return GuestContractHandle{static_cast<uint32_t>(id)}; };
    }

    // Unloads the served interface: the runtime reclaims its instances itself
    // and bumps the registry revision.
    void unload() {
        for (const auto& [iface, inst] : live) iface->destroy_instance(VmLoaderData{nullptr}, &api, inst);
        live.clear();
        guest_iface = nullptr;
        ++revision;
    }

    static FakeHost* of(const HostApi* h) { return reinterpret_cast<const FakeHostApi*>(h)->self; }
};
