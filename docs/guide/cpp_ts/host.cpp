// A C++ host of docs/guide/cpp_ts/api.toml with the TypeScript plug-in of
// docs/guide/cpp_ts/plugin.ts, which the runtime runs in QuickJS (here the
// tests' QuickJS loader stand-in, a library that the runtime stand-in loads
// like any plug-in). The C++ side is the same as with a native plug-in.
//
//   host PLUGIN_LIBRARY
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "qrt.h"
#include "host/host_callers.hpp"
#include "host/interface_factories.hpp"

using namespace quillmar_generated;

// host.clock, which the host can stop: a stopped clock throws, and the
// plug-in's call of now() fails.
static bool stopped = false;
class Clock final : public quillmar_host::HostClock {
public:
    uint64_t now() override {
        if (stopped) throw std::runtime_error("the clock is stopped");
        return 1700000000;
    }
};

static StringView view(const std::string& s) { return StringView{reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
static std::string text(StringView s) { return s.len != 0 ? std::string(reinterpret_cast<const char*>(s.ptr), s.len) : ""; }

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    QrtRuntime* rt = qrt_new();
    const auto* host = static_cast<const HostApi*>(qrt_host_api(rt));
    static const HostContractInterface* clock = quillmar_host::create_host_clock_interface(std::make_unique<Clock>());
    qrt_add_host_contract(rt, clock);
    if (qrt_load(rt, argv[1]) != 0) return 1;

    std::optional<NotesStoreContract> notes =
        NotesStoreContract::create(host->find_guest_contract(host, NOTES_STORE_CONTRACT_ID, 1), host);
    if (!notes) return 1;

    // A record holding a string: through the plug-in's VM the string lies in
    // this caller's arena, valid until the caller's next call; copy it to keep it.
    const Note first = notes->add(view("milk"));
    std::printf("note %u: %s\n", first.id, text(first.title).c_str());

    // An error of the plug-in: its throw fails the call (the loader reports
    // it as Panic, 3, with the thrown text).
    try {
        notes->add(view(""));
        return 1;
    } catch (const quillmar::AbiException& e) {
        std::printf("plug-in error: code %u: %s\n", static_cast<unsigned>(e.code), e.what());
    }
    // An error of the host: the plug-in's call of now() throws in the
    // plug-in, which here fails its own call with the text.
    stopped = true;
    try {
        notes->add(view("bread"));
        return 1;
    } catch (const quillmar::AbiException& e) {
        std::printf("host error: code %u: %s\n", static_cast<unsigned>(e.code), e.what());
    }
    stopped = false;
    std::printf("count=%u\n", notes->count());

    // A hot reload: the next call runs the new build on a fresh instance,
    // whose count starts again.
    if (qrt_reload(rt) != 0) return 1;
    const Note again = notes->add(view("eggs"));
    std::printf("after reload: note %u: %s, count=%u\n", again.id, text(again.title).c_str(), notes->count());

    notes.reset();  // callers go before the runtime
    return qrt_finish(rt) == 0 ? 0 : 1;
}
