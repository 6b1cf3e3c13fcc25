// The benchmark's native plug-in: as little work per call as the contract
// allows, so that what a host measures is the call and not the callee.
#include <cstring>
#include <string>

#include "init.hpp"

namespace {

using quillmar_plugin::BenchCallsGuestContract;

class Calls final : public BenchCallsGuestContract {
public:
    // Wraps around as the host's raw call expects; a signed overflow would
    // be undefined.
    int32_t add(int32_t a, int32_t b) override {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    }

    // A native result points at what the plug-in keeps: the text is copied
    // into this instance (a short text stays in the string's own storage, so
    // the copy allocates nothing).
    StringView echo(StringView text) override {
        kept_.assign(reinterpret_cast<const char*>(text.ptr), text.len);
        return StringView{reinterpret_cast<const uint8_t*>(kept_.data()), kept_.size()};
    }

    void noop() override {}

private:
    std::string kept_;
};

}  // namespace

BenchCallsGuestContract* quillmar_plugin::quillmar_create_bench_calls_impl(const HostApi*) { return new Calls; }
