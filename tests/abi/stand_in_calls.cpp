// The runtime stand-in's host-facing functions as docs/guides.md ("The
// runtime stand-in's functions") describes them: which library each change
// acts on, what each returns, which failures it reports (a "FAILED:
// runtime:" line and an error that qrt_finish counts), that a change asked
// for from inside a call into a plug-in is refused without moving the
// revision, and the form of the lines that qrt_take_logs gives. A C++ host
// over the generated host side of examples/api.toml, with the guide's C++
// plug-in (docs/guide/cpp/plugin.cpp), whose divide(x, 0) calls host.logger's
// log: that is where this host's logger asks for changes from inside a call.
//
//   stand_in_calls PLUGIN_LIBRARY
//
// Exit status 0 when every check held; each failure is printed.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "qrt.h"
#include "host/host_callers.hpp"
#include "host/interface_factories.hpp"

using namespace quillmar_generated;

namespace {

QrtRuntime* rt = nullptr;
int failures = 0;
size_t expected_errors = 0;

void check(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "FAILED: stand_in_calls: %s\n", what.c_str());
}

// What the logger does when the plug-in calls it from inside divide().
std::function<void()> on_log = [] {};

class Logger final : public quillmar_host::HostLogger {
public:
    void log(const LogLevel&, StringView) override { on_log(); }
    bool is_enabled(const LogLevel&) override { return true; }
};

// One change, `what`, returns `want`, moves the revision by `moves` and adds
// `reported` errors.
void change(const char* what, const std::function<int()>& call, int want, uint64_t moves, size_t reported) {
    const uint64_t revision = qrt_revision(rt);
    const size_t errors = qrt_errors(rt);
    const int got = call();
    check(got == want, std::string(what) + " returned " + std::to_string(got) + ", not " + std::to_string(want));
    check(qrt_revision(rt) == revision + moves, std::string(what) + " moved the revision by " +
                                                    std::to_string(qrt_revision(rt) - revision));
    check(qrt_errors(rt) == errors + reported,
          std::string(what) + " reported " + std::to_string(qrt_errors(rt) - errors) + " error(s)");
    expected_errors += reported;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* plugin = argv[1];
    const char* missing = "./no-such-plugin.so";
    rt = qrt_new();
    const auto* host = static_cast<const HostApi*>(qrt_host_api(rt));
    static const HostContractInterface* logger = quillmar_host::create_host_logger_interface(std::make_unique<Logger>());
    check(qrt_add_host_contract(rt, logger) != nullptr, "qrt_add_host_contract gave no token");
    check(qrt_add_host_contract(rt, nullptr) == nullptr, "qrt_add_host_contract took a null interface");
    ++expected_errors;
    check(qrt_revision(rt) == 1, "the revision does not start at 1");
    auto find = [&] { return qrt_find(rt, MATH_CALC_CONTRACT_ID, 1); };

    // Library 0, and what is neither printed nor counted.
    change("qrt_reload with nothing loaded", [] { return qrt_reload(rt); }, -1, 1, 0);
    change("qrt_load of a missing file", [&] { return qrt_load(rt, missing); }, -1, 1, 1);
    change("qrt_load", [&] { return qrt_load(rt, plugin); }, 0, 1, 0);
    check(find() != 0xFFFFFFFFu && qrt_slot_library(rt, find()) == 0, "qrt_load did not load library 0");
    check(qrt_find(rt, MATH_CALC_CONTRACT_ID, 2) == 0xFFFFFFFFu, "qrt_find found a major that no plug-in has");
    change("qrt_unload", [] { return qrt_unload(rt); }, 0, 1, 0);
    check(find() == 0xFFFFFFFFu, "the contract is found after qrt_unload");
    change("qrt_reload after qrt_unload", [] { return qrt_reload(rt); }, 0, 1, 0);
    check(find() != 0xFFFFFFFFu, "qrt_reload did not load the unloaded path again");
    change("qrt_swap of a library no one opened", [&] { return qrt_swap(rt, 7, plugin); }, -1, 1, 0);
    change("qrt_close of a library no one opened", [] { return qrt_close(rt, 7); }, -1, 1, 0);

    // Library 1 beside library 0, each with slots of its own.
    change("qrt_open", [&] { return qrt_open(rt, plugin); }, 1, 1, 0);
    bool in_one = false;
    for (uint32_t i = 0; i < qrt_slot_count(rt); ++i) in_one = in_one || qrt_slot_library(rt, i) == 1;
    check(in_one, "qrt_open's library registered no slot of its own");
    change("qrt_close", [] { return qrt_close(rt, 1); }, 0, 1, 0);

    // Changes asked for from inside a call into the plug-in: refused, the
    // revision left where it was, each one reported.
    {
        std::optional<MathCalcContract> calc =
            MathCalcContract::create(host->find_guest_contract(host, MATH_CALC_CONTRACT_ID, 1), host);
        check(calc.has_value(), "no caller");
        on_log = [&] {
            change("qrt_reload inside a call", [] { return qrt_reload(rt); }, -1, 0, 1);
            change("qrt_unload inside a call", [] { return qrt_unload(rt); }, -1, 0, 1);
            change("qrt_load inside a call", [&] { return qrt_load(rt, plugin); }, -1, 0, 1);
            change("qrt_open inside a call", [&] { return qrt_open(rt, plugin); }, -1, 0, 1);
            change("qrt_swap inside a call", [&] { return qrt_swap(rt, 0, plugin); }, -1, 0, 1);
            change("qrt_close inside a call", [] { return qrt_close(rt, 0); }, -1, 0, 1);
            change("qrt_use_vm inside a call", [] { qrt_use_vm(rt, 1); return 0; }, 0, 0, 1);
            // qrt_finish returns the errors so far, its own refusal counted.
            const size_t errors = qrt_errors(rt);
            change("qrt_finish inside a call", [&] { return static_cast<int>(qrt_finish(rt) != errors + 1); }, 0, 0, 1);
        };
        if (calc) calc->divide(Operands{1.0, 0.0});
        on_log = [] {};
        check(calc && calc->add(2, 3) == 5, "the refused changes changed what a caller reaches");

        // The lines logged through HostApi.log: a failed host call, which the
        // plug-in's caller logs.
        on_log = [] { throw std::runtime_error("no log today"); };
        if (calc) calc->divide(Operands{1.0, 0.0});
        on_log = [] {};
        const std::string logs = qrt_take_logs(rt);
        check(logs == "1|guest.host_caller|HostLoggerContract.log failed: code=3\n",
              "qrt_take_logs gave \"" + logs + "\"");
        check(std::strcmp(qrt_take_logs(rt), "") == 0, "a second qrt_take_logs gave the lines again");
    }

    // A swap that cannot open its build leaves the library unloaded.
    change("qrt_swap to a missing file", [&] { return qrt_swap(rt, 0, missing); }, -1, 1, 1);
    check(find() == 0xFFFFFFFFu, "the contract is found after a failed qrt_swap");

    const size_t errors = qrt_finish(rt);
    check(errors == expected_errors,
          "qrt_finish counted " + std::to_string(errors) + " error(s), not " + std::to_string(expected_errors));
    change("qrt_reload after qrt_finish", [] { return qrt_reload(rt); }, -1, 1, 1);
    if (failures == 0) std::printf("stand-in calls: OK\n");
    return failures == 0 ? 0 : 1;
}
