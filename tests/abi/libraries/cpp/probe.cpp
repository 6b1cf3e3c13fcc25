// The probe plug-in in C++ (tests/fixtures/abi/libraries), one of two
// translation units: the implementation and the factory here, the entry
// points in probe_init.cpp. PROBE_BUILD tells the builds apart.
#include <cstdint>

#include "interfaces.hpp"

namespace {

class Probe final : public quillmar_plugin::LibsProbeGuestContract {
public:
    uint32_t build() override { return PROBE_BUILD; }
};

}  // namespace

quillmar_plugin::LibsProbeGuestContract* quillmar_plugin::quillmar_create_libs_probe_impl(const HostApi* /*host*/) {
    return new Probe();
}
