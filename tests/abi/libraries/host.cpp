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
//   libraries_host failed_call PATH PROBE1.so PROBE2.so   build 1 loaded from
//       PATH fails a call on a thread that then waits, alive, and on the main
//       thread; each thread's text is whole; build 2 renamed onto PATH, build
//       1 unloaded: nothing of PATH is left in /proc/self/maps, and PATH loaded
//       again runs build 2. The same failures on build 2, build 1 renamed onto
//       PATH and a reload: build 2's file is unmapped and build 1 answers.
//       With QRT_LIBRARIES_FIXED_FAILURE_TEXT set, every failure carries that
//       text instead of its own (a C++ plug-in's exception)
//
// Exit status 0 when the case passed; every failure is printed.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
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

// The lines of /proc/self/maps that map the file at `path` or the file that
// was there before a rename ("PATH (deleted)").
std::vector<std::string> maps_of(const std::string& path) {
    const std::string name = real(path);
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // The file name is the sixth field, after the inode.
        size_t at = 0;
        for (int field = 0; field < 5 && at != std::string::npos; ++field) {
            at = line.find_first_not_of(' ', line.find(' ', at));
        }
        if (at != std::string::npos && line.compare(at, name.size(), name) == 0 &&
            (line.size() == at + name.size() || line.compare(at + name.size(), 10, " (deleted)") == 0)) {
            found.push_back(line);
        }
    }
    return found;
}

std::string text_of(const AbiError& err) {
    if (err.message.ptr == nullptr) return {};
    return {reinterpret_cast<const char*>(err.message.ptr), err.message.len};
}

// The probe's fail(text), called on a new instance of `iface` through the raw
// table; the message stays the plug-in's until this thread's next failure.
AbiError fail_call(const GuestContractInterface* iface, const std::string& text) {
    AbiError err{};
    GuestContractInstance instance{};
    host->create_guest_instance(host, iface, nullptr, &instance);
    if (instance.data == nullptr) return err;
    const StringView arg{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    using Fn = void (*)(GuestContractInstance, const void*, void*, AbiError*);
    reinterpret_cast<Fn>(const_cast<void*>(iface->dispatch.native.functions[1]))(instance, &arg, nullptr, &err);
    host->destroy_guest_instance(host, iface, instance);
    return err;
}

// A thread that fails one call, then waits, alive, until this object goes.
class ParkedFailure {
public:
    ParkedFailure(const GuestContractInterface* iface, std::string text) : text_(std::move(text)) {
        std::future<void> failed = failed_.get_future();
        thread_ = std::thread([this, iface, end = end_.get_future()] {
            error_ = fail_call(iface, text_);
            failed_.set_value();
            end.wait();
        });
        failed.wait();
    }
    ParkedFailure(const ParkedFailure&) = delete;
    ParkedFailure& operator=(const ParkedFailure&) = delete;
    ~ParkedFailure() {
        end_.set_value();
        thread_.join();
    }
    const AbiError& error() const { return error_; }

private:
    std::string text_;
    AbiError error_{};
    std::promise<void> failed_;
    std::promise<void> end_;
    std::thread thread_;
};

// Fails a call on a parked thread (a long text) and on this one, and checks
// both texts after both failures: each thread's text is its own and whole.
void fail_on_two_threads(const GuestContractInterface* iface, std::optional<ParkedFailure>& parked, const std::string& what) {
    const char* fixed = std::getenv("QRT_LIBRARIES_FIXED_FAILURE_TEXT");
    std::string long_text;
    for (int i = 0; long_text.size() < 300000; ++i) long_text += what + " on the parked thread " + std::to_string(i) + "; ";
    parked.emplace(iface, long_text);
    const std::string short_text = what + " on the main thread";
    const AbiError mine = fail_call(iface, short_text);
    const AbiError& theirs = parked->error();
    check(mine.code == static_cast<uint32_t>(AbiErrorCode::Generic), what + ": the main thread's call fails");
    check(theirs.code == static_cast<uint32_t>(AbiErrorCode::Generic), what + ": the parked thread's call fails");
    check(text_of(mine) == (fixed != nullptr ? fixed : short_text), what + ": the main thread's text is whole");
    check(text_of(theirs) == (fixed != nullptr ? fixed : long_text),
          what + ": the parked thread's text is whole after the main thread failed");
    // A message too long for the thread's buffer stays allocated when the
    // library is unloaded before the thread's next failure; it is kept
    // reachable here, so that LeakSanitizer does not count it.
    static std::vector<const void*> given_up;
    given_up.push_back(theirs.message.ptr);
}

// A library that failed a call on a thread still running is unmapped by an
// unload and by a reload, so that its path loads the file now there.
void failed_call(const std::string& path, const std::string& v1, const std::string& v2) {
    replace_file(v1, path);
    check(qrt_load(rt, path.c_str()) == 0, "build 1 loads from " + path);
    const GuestContractHandle handle = host->find_guest_contract(host, LIBS_PROBE_CONTRACT_ID, 1);
    const auto* iface = static_cast<const GuestContractInterface*>(qrt_slot_interface(rt, handle.index));
    check(iface != nullptr, "build 1 registers the probe");
    if (iface == nullptr) return;
    std::optional<ParkedFailure> first;
    fail_on_two_threads(iface, first, "build 1");

    replace_file(v2, path);
    check(qrt_unload(rt) == 0, "build 1 unloads");
    const auto left = maps_of(path);
    check(left.empty(), "build 1 is gone from /proc/self/maps after the unload, while the threads that failed a call "
                        "in it run on; still mapped: " + (left.empty() ? std::string() : left[0]));
    check(qrt_load(rt, path.c_str()) == 0, "build 2 loads from the same path");
    auto caller = LibsProbeContract::create(handle, host);
    check(caller.has_value(), "a host caller of the probe");
    if (!caller) return;
    check(build_of(*caller, "after the unload and load") == 2, "the path loaded again runs build 2");

    iface = static_cast<const GuestContractInterface*>(qrt_slot_interface(rt, handle.index));
    std::optional<ParkedFailure> second;
    fail_on_two_threads(iface, second, "build 2");
    replace_file(v1, path);
    check(qrt_reload(rt) == 0, "the probe reloads");
    std::string kept;
    for (const std::string& line : maps_of(path)) {
        if (kept.empty() && line.find(" (deleted)") != std::string::npos) kept = line;
    }
    check(kept.empty(), "build 2 is unmapped by the reload; still mapped: " + kept);
    check(build_of(*caller, "after the reload") == 1, "the reload runs build 1, renamed onto the path");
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
    } else if (name == "failed_call" && args.size() == 4) {
        failed_call(args[1], args[2], args[3]);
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
