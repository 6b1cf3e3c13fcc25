// The probe plug-in in C++ (tests/fixtures/abi/libraries), one of two
// translation units: the implementation and the factory here, the entry
// points in probe_init.cpp. PROBE_BUILD tells the builds apart; fail()
// throws with the text it is given (which the glue does not carry across).
//
// The probe's own code makes GNU unique symbols (nm -D type u), as much C++
// does: the static local of an inline function with external linkage, and
// what g++ 12 instantiates for std::to_string at -O0. glibc keeps a library
// that defines one mapped after dlclose, so a reload would run the old build;
// built with -fno-gnu-unique, as the README says, it has none.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "interfaces.hpp"

namespace probe_text {

inline std::string& last_answer() {
    static std::string text;
    return text;
}

}  // namespace probe_text

namespace {

class Probe final : public quillmar_plugin::LibsProbeGuestContract {
public:
    uint32_t build() override {
        probe_text::last_answer() = std::to_string(PROBE_BUILD);
        return static_cast<uint32_t>(std::stoul(probe_text::last_answer()));
    }

    void fail(StringView text) override {
        throw std::runtime_error(std::string(reinterpret_cast<const char*>(text.ptr), text.len));
    }
};

}  // namespace

quillmar_plugin::LibsProbeGuestContract* quillmar_plugin::quillmar_create_libs_probe_impl(const HostApi* /*host*/) {
    return new Probe();
}
