// The hostile peer's C++ host (tests/abi/hostile/README.md): the generated
// host side of tests/fixtures/abi/hostile/api.toml with host.hostile's echo
// implementation, loading the peer's plug-in library into the runtime
// stand-in and running the loop every host column runs:
//
//   loop: f = next_case(); stop at 0xFFFFFFFF
//         call f with ordinary arguments (false, Off, "", no bytes, the zero
//         Nest); when f is an echo function, send what it answered back
//         through the echo function of its type (a Nest through echo_nest)
//         every failure of a call: failed(code, message), then on
//
// The peer judges what arrives; this program never looks at a value.
//
//   hostile_host_cpp PEER.so
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "../../qrt.h"
#include "host_callers.hpp"
#include "interface_factories.hpp"

using namespace quillmar_generated;

namespace {

// host.hostile answers its arguments as they came.
class Echo final : public quillmar_host::Hostile {
public:
    bool echo_bool(bool v) override { return v; }
    Mode echo_mode(const Mode& v) override { return v; }
    StringView echo_text(StringView v) override { return v; }
    Buffer echo_data(Buffer v) override { return v; }
    Nest echo_packed(uint8_t tag, bool flag, const Mode& mode, StringView text, Buffer data) override {
        return Nest{tag, Leaf{flag, mode, text, data}};
    }
    Nest echo_nest(const Nest& v) override { return v; }
};

constexpr uint32_t done = 0xFFFFFFFFU;

// Calls function f of hostile.peer with ordinary arguments and sends an echo
// function's answer back.
void run(HostilePeerContract& peer, uint32_t f) {
    switch (f) {
        case 0: peer.echo_bool(peer.echo_bool(false)); break;
        case 1: peer.echo_mode(peer.echo_mode(Mode::Off)); break;
        case 2: peer.echo_text(peer.echo_text(StringView{})); break;
        case 3: peer.echo_data(peer.echo_data(Buffer{})); break;
        case 4: peer.echo_nest(peer.echo_packed(0, false, Mode::Off, StringView{}, Buffer{})); break;
        case 5: peer.echo_nest(peer.echo_nest(Nest{})); break;
        case 6: peer.via_bool(); break;
        case 7: peer.via_mode(); break;
        case 8: peer.via_text(); break;
        case 9: peer.via_data(); break;
        case 10: peer.via_nest(); break;
        default: throw std::runtime_error("next_case named function " + std::to_string(f));
    }
}

StringView view(const std::string& s) { return StringView{reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hostile_host_cpp PEER.so\n");
        return 2;
    }
    QrtRuntime* rt = qrt_new();
    const auto* host = static_cast<const HostApi*>(qrt_host_api(rt));
    // The factory's interface lives as long as the program, as its contract says.
    static const HostContractInterface* hostile = quillmar_host::create_host_hostile_interface(std::make_unique<Echo>());
    if (qrt_add_host_contract(rt, hostile) == nullptr || qrt_load(rt, argv[1]) != 0) {
        qrt_finish(rt);
        return 1;
    }
    {
        auto peer = HostilePeerContract::create(host->find_guest_contract(host, HOSTILE_PEER_CONTRACT_ID, 1), host);
        if (!peer) {
            qrt_fail(rt, "hostile.peer did not resolve");
        } else {
            for (uint32_t f = peer->next_case(); f != done; f = peer->next_case()) {
                try {
                    run(*peer, f);
                } catch (const quillmar::AbiException& e) {
                    peer->failed(e.code, view(e.what()));
                } catch (const std::exception& e) {
                    peer->failed(0xFFFFFFFFU, view(e.what()));
                }
            }
        }
    }
    return qrt_finish(rt) == 0 ? 0 : 1;
}
