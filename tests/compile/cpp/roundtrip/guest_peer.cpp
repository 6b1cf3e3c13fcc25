// The peer plug-in of the round trip, in a translation unit of its own that
// includes the interface glue a second time.
#include "interfaces.hpp"

namespace {

class Peer final : public quillmar_plugin::RtPeerGuestContract {
public:
    int32_t twice(int32_t x) override { return 2 * x; }
};

}  // namespace

quillmar_plugin::RtPeerGuestContract* quillmar_plugin::quillmar_create_peer_plugin(const HostApi*) { return new Peer(); }
