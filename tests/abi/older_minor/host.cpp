// A host built for math.calc 1.1, which adds `negate`, calling a plug-in built
// for 1.0. The old functions must keep working, and the new one must fail
// with FunctionNotAvailable, whichever way the plug-in is reached: natively
// (the caller checks the function table) or through a VM loader, which alone
// knows what the plug-in has.
//
//   host PLUGIN_LIBRARY
#include <cstdio>
#include <cstring>
#include <memory>

#include "../qrt.h"
#include "host/host_callers.hpp"
#include "host/interface_factories.hpp"

using namespace quillmar_generated;

namespace {

class Logger final : public quillmar_host::HostLogger {
public:
    void log(const LogLevel&, StringView) override {}
    bool is_enabled(const LogLevel&) override { return false; }
};

int failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    QrtRuntime* rt = qrt_new();
    const auto* host = static_cast<const HostApi*>(qrt_host_api(rt));
    static const HostContractInterface* logger = quillmar_host::create_host_logger_interface(std::make_unique<Logger>());
    qrt_add_host_contract(rt, logger);
    if (qrt_load(rt, argv[1]) != 0) return 1;

    std::optional<MathCalcContract> calc = MathCalcContract::create(host->find_guest_contract(host, MATH_CALC_CONTRACT_ID, 1), host);
    if (!calc) return 1;
    expect(calc->add(2, 3) == 5, "add before the missing function");
    try {
        calc->negate(7);
        expect(false, "negate, which the plug-in lacks, succeeded");
    } catch (const quillmar::AbiException& e) {
        std::printf("negate: code %u %s\n", static_cast<unsigned>(e.code), e.what());
        expect(e.code == static_cast<uint32_t>(AbiErrorCode::FunctionNotAvailable), "negate fails with FunctionNotAvailable");
        expect(std::strstr(e.what(), "function not available in interface") != nullptr, "negate's message");
    }
    // A failed lookup of a function is no failure of the instance.
    expect(calc->add(20, 22) == 42, "add after the missing function");
    calc.reset();
    const char* logs = qrt_take_logs(rt);
    if (*logs != '\0') std::printf("%s", logs);
    return qrt_finish(rt) == 0 && failures == 0 ? 0 : 1;
}
