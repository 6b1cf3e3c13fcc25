// Plug-ins as libraries: a C++ host over the generated host side of
// tests/fixtures/abi/libraries/api.toml drives the runtime stand-in through
// one case per process, so that no case sees what an earlier one left mapped.
// The plug-in libraries are the probe (libs.probe: build() answers which
// build it is) and the relay (libs.relay: probe_build() asks the probe
// through a peer caller that its instance keeps).
//
//   libraries_host two_builds PROBE1.so PROBE2.so   two builds of one plug-in at
//       two paths: each registers its own interface and answers 1 and 2
//   libraries_host two_bundles PROBE1.so OTHER.so   two bundles whose plug-ins
//       share a name and a contract: each answers with its own code (1 and 3)
//   libraries_host hot_reload RELAY.so PROBE1.so PROBE2.so   the probe swapped
//       for its next build while loaded: the host's caller and the relay's peer
//       caller, both made before, reach build 2; build 1 is unmapped (not
//       checked with QRT_LIBRARIES_KEPT_MAPPED set: a library that must stay
//       mapped, such as a C# plug-in published with native AOT)
//   libraries_host same_path PATH PROBE1.so PROBE2.so   build 1 loaded from
//       PATH, build 2 renamed onto PATH while build 1 is loaded (build 1 still
//       answers), build 1 unloaded (and unmapped), PATH loaded again: the
//       host's caller reaches build 2
//   libraries_host unique_symbol PATH PROBE1.so PROBE2.so   the same with
//       builds whose own code defines a GNU unique symbol (built without
//       -fno-gnu-unique): build 1 stays mapped after the unload, and loading
//       PATH again runs build 1, not build 2 (what the flag is for)
//
// Exit status 0 when the case passed; every failure is printed.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../qrt.h"
#include "host_callers.hpp"

using namespace quillmar_generated;

namespace {

QrtRuntime* rt = nullptr;
const HostApi* host = nullptr;
int failures = 0;

void check(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "FAILED: libraries host: %s\n", what.c_str());
}

std::string real(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// Whether `address` lies in the library loaded from `path`.
bool in_library(const void* address, const std::string& path) {
    Dl_info info{};
    return address != nullptr && dladdr(address, &info) != 0 && info.dli_fname != nullptr &&
           real(info.dli_fname) == real(path);
}

// Whether the library at `path` is mapped in this process.
bool mapped(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

// Writes `from` to `to` as a new file (a rename, as a build would).
void replace_file(const std::string& from, const std::string& to) {
    const std::string temporary = to + ".new";
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    bool ok = in != nullptr && out != nullptr;
    char buffer[65536];
    for (size_t n = 0; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) ok = std::fwrite(buffer, 1, n, out) == n;
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) ok = std::fclose(out) == 0 && ok;
    check(ok, "copy " + from + " to " + temporary);
    check(std::rename(temporary.c_str(), to.c_str()) == 0, "rename onto " + to);
}

// The registry slots of a contract: slot index and library number.
std::vector<std::pair<uint32_t, int>> slots_of(uint64_t contract_id) {
    std::vector<std::pair<uint32_t, int>> slots;
    for (uint32_t i = 0; i < qrt_slot_count(rt); ++i) {
        if (qrt_slot_contract_id(rt, i) == contract_id) slots.emplace_back(i, qrt_slot_library(rt, i));
    }
    return slots;
}

uint32_t build_of(LibsProbeContract& caller, const std::string& what) {
    try {
        return caller.build();
    } catch (const std::exception& e) {
        check(false, what + ": the call failed: " + e.what());
        return 0;
    }
}

// Two libraries loaded side by side, each registering the probe's plug-in
// under the same name and contract: each slot holds an interface of its own
// library, and a caller of each slot reaches that library's code.
void side_by_side(const std::string& first, uint32_t first_build, const std::string& second, uint32_t second_build) {
    const int a = qrt_open(rt, first.c_str());
    const int b = qrt_open(rt, second.c_str());
    check(a >= 0 && b >= 0 && a != b, "both libraries load");
    const auto slots = slots_of(LIBS_PROBE_CONTRACT_ID);
    check(slots.size() == 2, "each library registers the probe (" + std::to_string(slots.size()) + " registrations)");
    if (slots.size() != 2) return;
    check(qrt_slot_interface(rt, slots[0].first) != qrt_slot_interface(rt, slots[1].first),
          "the two registrations are two interfaces");
    for (const auto& [slot, lib] : slots) {
        const std::string& path = lib == a ? first : second;
        const uint32_t expected = lib == a ? first_build : second_build;
        check(in_library(qrt_slot_interface(rt, slot), path), "the interface registered by " + path + " lies in it");
        auto caller = LibsProbeContract::create(GuestContractHandle{slot}, host);
        check(caller.has_value(), "a caller of " + path);
        if (!caller) continue;
        const uint32_t got = build_of(*caller, path);
        check(got == expected, path + " answers build " + std::to_string(got) + ", not " + std::to_string(expected));
    }
}

// The relay's one function, called on one instance through the raw table, so
// that the instance (and the peer caller it keeps) outlives revision changes.
uint32_t relay_call(const GuestContractInterface* iface, GuestContractInstance instance, const std::string& what) {
    uint32_t out = 0;
    AbiError err{};
    using Fn = void (*)(GuestContractInstance, const void*, void*, AbiError*);
    reinterpret_cast<Fn>(const_cast<void*>(iface->dispatch.native.functions[0]))(instance, nullptr, &out, &err);
    check(err.code == static_cast<uint32_t>(AbiErrorCode::Ok), what + ": the relay's call failed");
    return out;
}

void hot_reload(const std::string& relay, const std::string& v1, const std::string& v2) {
    const int r = qrt_open(rt, relay.c_str());
    const int p = qrt_open(rt, v1.c_str());
    check(r >= 0 && p >= 0, "the relay and build 1 of the probe load");
    const auto probes = slots_of(LIBS_PROBE_CONTRACT_ID);
    const auto relays = slots_of(LIBS_RELAY_CONTRACT_ID);
    check(probes.size() == 1 && relays.size() == 1, "one probe and one relay registered");
    if (probes.size() != 1 || relays.size() != 1) return;
    const uint32_t probe_slot = probes[0].first;
    const auto* relay_iface = static_cast<const GuestContractInterface*>(qrt_slot_interface(rt, relays[0].first));

    auto caller = LibsProbeContract::create(GuestContractHandle{probe_slot}, host);
    check(caller.has_value(), "a host caller of the probe");
    GuestContractInstance relay_instance{};
    host->create_guest_instance(host, relay_iface, nullptr, &relay_instance);
    check(relay_instance.data != nullptr, "a relay instance");
    if (!caller || relay_instance.data == nullptr) return;
    check(build_of(*caller, "before the reload") == 1, "the host's caller reaches build 1");
    check(relay_call(relay_iface, relay_instance, "before the reload") == 1, "the relay's peer caller reaches build 1");

    const uint64_t revision = qrt_revision(rt);
    check(qrt_swap(rt, p, v2.c_str()) == 0, "build 2 is swapped in");
    check(qrt_revision(rt) != revision, "the swap changes the revision");
    check(in_library(qrt_slot_interface(rt, probe_slot), v2), "the probe's slot holds build 2's own interface");
    if (std::getenv("QRT_LIBRARIES_KEPT_MAPPED") == nullptr) {
        check(!mapped(v1), "build 1 is unmapped after the swap");
    } else {
        std::printf("not checked: build 1 stays mapped after the swap (QRT_LIBRARIES_KEPT_MAPPED)\n");
    }
    check(build_of(*caller, "after the reload") == 2, "the host's existing caller re-resolves and reaches build 2");
    check(relay_call(relay_iface, relay_instance, "after the reload") == 2,
          "the relay's existing peer caller re-resolves and reaches build 2");
    host->destroy_guest_instance(host, relay_iface, relay_instance);
}

// `kept`: the builds define a GNU unique symbol of their own, so glibc never
// unmaps build 1 and dlopen of the same path hands it back.
void same_path(const std::string& path, const std::string& v1, const std::string& v2, bool kept) {
    replace_file(v1, path);
    check(qrt_load(rt, path.c_str()) == 0, "build 1 loads from " + path);
    const GuestContractHandle handle = host->find_guest_contract(host, LIBS_PROBE_CONTRACT_ID, 1);
    auto caller = LibsProbeContract::create(handle, host);
    check(caller.has_value(), "a host caller of the probe");
    if (!caller) return;
    check(build_of(*caller, "build 1") == 1, "the caller reaches build 1");
    // A new build goes in by a rename: the loaded build keeps the file it is
    // mapped from, and only the next load of the path sees the new one.
    replace_file(v2, path);
    check(build_of(*caller, "build 1 after the rename") == 1, "build 1 answers after build 2 is renamed onto its path");
    check(qrt_unload(rt) == 0, "build 1 unloads");
    if (kept) {
        check(mapped(path), "a library with a unique symbol of its own stays mapped after the unload");
    } else {
        check(!mapped(path), "the unloaded library is unmapped (dlopen RTLD_NOLOAD finds nothing)");
    }
    check(qrt_load(rt, path.c_str()) == 0, "build 2 loads from the same path");
    check(in_library(qrt_slot_interface(rt, handle.index), path), "the probe's slot holds an interface of " + path);
    const uint32_t expected = kept ? 1 : 2;
    const uint32_t got = build_of(*caller, "build 2");
    check(got == expected, "the caller re-resolves and reaches build " + std::to_string(got) + " at the same path, not " +
                               std::to_string(expected));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fprintf(stderr, "usage: %s CASE LIBRARY...\n", argv[0]);
        return 2;
    }
    rt = qrt_new();
    host = static_cast<const HostApi*>(qrt_host_api(rt));
    const std::string& name = args[0];
    if (name == "two_builds" && args.size() == 3) {
        side_by_side(args[1], 1, args[2], 2);
    } else if (name == "two_bundles" && args.size() == 3) {
        side_by_side(args[1], 1, args[2], 3);
    } else if (name == "hot_reload" && args.size() == 4) {
        hot_reload(args[1], args[2], args[3]);
    } else if (name == "same_path" && args.size() == 4) {
        same_path(args[1], args[2], args[3], false);
    } else if (name == "unique_symbol" && args.size() == 4) {
        same_path(args[1], args[2], args[3], true);
    } else {
        std::fprintf(stderr, "usage: %s CASE LIBRARY...\n", argv[0]);
        return 2;
    }
    const std::string logs = qrt_take_logs(rt);
    check(logs.empty(), "log lines: " + logs);
    const size_t errors = qrt_finish(rt);
    check(errors == 0, std::to_string(errors) + " error(s) seen by the runtime");
    if (failures != 0) return 1;
    std::printf("library case %s: passed\n", name.c_str());
    return 0;
}
