// A C++ host of examples/api.toml: implements host.logger, loads a plug-in
// library, calls math.calc, and keeps calling it across a hot reload, an
// unload and a load again. The qrt_* calls stand for the runtime's own (here
// the test tree's stand-in, tests/abi/qrt.h); everything else is the
// generated host side.
//
//   host PLUGIN_LIBRARY
#include <cstdio>
#include <memory>
#include <string>

#include "qrt.h"
#include "host/host_callers.hpp"
#include "host/interface_factories.hpp"

using namespace quillmar_generated;

class Logger final : public quillmar_host::HostLogger {
public:
    void log(const LogLevel& level, StringView message) override {
        std::printf("[%u] %.*s\n", static_cast<unsigned>(level), static_cast<int>(message.len),
                    reinterpret_cast<const char*>(message.ptr));
    }
    bool is_enabled(const LogLevel& level) override { return (level & LogLevel::Important) != LogLevel{}; }
};

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    QrtRuntime* rt = qrt_new();
    const auto* host = static_cast<const HostApi*>(qrt_host_api(rt));

    // Register host contracts before loading plug-ins, so that a plug-in finds
    // them from its first instance on. The interface and the Logger are never
    // freed: keep the pointer for the life of the process.
    static const HostContractInterface* logger = quillmar_host::create_host_logger_interface(std::make_unique<Logger>());
    qrt_add_host_contract(rt, logger);

    if (qrt_load(rt, argv[1]) != 0) return 1;

    // A plug-in contract's id constant (MATH_CALC_CONTRACT_ID, not a host
    // contract's) and the lowest major version the host accepts.
    const GuestContractHandle handle = host->find_guest_contract(host, MATH_CALC_CONTRACT_ID, 1);
    std::optional<MathCalcContract> calc = MathCalcContract::create(handle, host);
    if (!calc) return 1;

    try {
        const CalcResult r = calc->divide(Operands{1.0, 0.0});
        const StringView d = calc->describe(StringView{reinterpret_cast<const uint8_t*>("guide"), 5});
        std::printf("add=%d divide.status=%u describe=%.*s\n", calc->add(2, 3), static_cast<unsigned>(r.status),
                    static_cast<int>(d.len), reinterpret_cast<const char*>(d.ptr));
        calc->describe(StringView{nullptr, 0});  // the plug-in throws: the call fails
        return 1;
    } catch (const quillmar::AbiException& e) {
        std::printf("failed call: code %u %s\n", static_cast<unsigned>(e.code), e.what());
    }

    // A hot reload (stand-in: qrt_reload): the caller sees the registry
    // revision move on its next call and goes on with the new build and a
    // fresh instance; the old instance's state, and any view it returned, are
    // gone.
    if (qrt_reload(rt) != 0) return 1;
    std::printf("after reload: add=%d\n", calc->add(20, 22));

    // An unload (stand-in: qrt_unload): calls fail with NotFound; is_valid()
    // stays true (it says the caller was made, not that the plug-in is
    // loaded), reset() does nothing, and create gives nothing.
    qrt_unload(rt);
    try {
        calc->add(1, 1);
        return 1;
    } catch (const quillmar::AbiException& e) {
        calc->reset();
        const GuestContractHandle gone = host->find_guest_contract(host, MATH_CALC_CONTRACT_ID, 1);
        std::printf("after unload: code %u, is_valid=%d, create gives %s\n", static_cast<unsigned>(e.code),
                    calc->is_valid() ? 1 : 0, MathCalcContract::create(gone, host) ? "a caller" : "nothing");
    }

    // A later load brings the contract back: find it and make the caller again.
    if (qrt_load(rt, argv[1]) != 0) return 1;
    calc = MathCalcContract::create(host->find_guest_contract(host, MATH_CALC_CONTRACT_ID, 1), host);
    if (!calc) return 1;
    std::printf("after load: add=%d\n", calc->add(2, 2));

    calc.reset();  // destroys the plug-in's instance: callers go before the runtime
    return qrt_finish(rt) == 0 ? 0 : 1;
}
