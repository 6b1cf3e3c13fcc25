// The relay plug-in in C++ (tests/fixtures/abi/libraries): answers the
// probe's build, asked through a peer caller that each instance resolves on
// its first call and keeps, so that a hot reload of the probe finds it
// existing and it has to re-resolve.
#include <cstdint>
#include <optional>

#include "init.hpp"
#include "peer_callers.hpp"

namespace {

class Relay final : public quillmar_plugin::LibsRelayGuestContract {
public:
    explicit Relay(const HostApi* host) : host_(host) {}

    uint32_t probe_build() override {
        if (!peer_) peer_ = quillmar_plugin::LibsProbeContractPeer::resolve(host_);
        return peer_ ? peer_->build() : 0U;
    }

private:
    const HostApi* host_;
    std::optional<quillmar_plugin::LibsProbeContractPeer> peer_;
};

}  // namespace

quillmar_plugin::LibsRelayGuestContract* quillmar_plugin::quillmar_create_libs_relay_impl(const HostApi* host) {
    return new Relay(host);
}
