// The plug-in side of the round trip, built as a shared library from the
// generated guest headers of tests/fixtures/cpp/roundtrip/bundle.toml. This
// source holds the entry points; guest_peer.cpp, a second translation unit,
// implements the peer plug-in.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_contracts.hpp"
#include "init.hpp"
#include "peer_callers.hpp"

using namespace quillmar_plugin;
namespace qg = quillmar_generated;

namespace {

// The view borrows the string's bytes, so it stays valid only while that string lives unchanged;
// each caller below passes a member string for this reason.
StringView view(const std::string& s) { return StringView{reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

class Echo final : public RtEchoGuestContract {
public:
    explicit Echo(const HostApi* host) : host_(host) {}

    // Every argument is widened to double and summed, with the bool counting as 1000, so a dropped
    // or misplaced argument changes the sum; for example 1,2,3,4,-5,-6,7,-8,0.5,0.25,true gives
    // 1000.75.
    double scalars(uint8_t a, uint16_t b, uint32_t c, uint64_t d, int8_t e, int16_t f, int32_t g, int64_t h, float x,
                   double y, bool z) override {
        const double terms[] = {static_cast<double>(a), static_cast<double>(b), static_cast<double>(c),
                                static_cast<double>(d), static_cast<double>(e), static_cast<double>(f),
                                static_cast<double>(g), static_cast<double>(h), static_cast<double>(x), y, z ? 1000.0 : 0.0};
        double sum = 0;
        for (double t : terms) sum += t;
        return sum;
    }
    qg::Wide enums(const qg::Bits& a, const qg::Level& b, const qg::Code& c, const qg::Wide& d) override {
        // Packs the four values into distinct bits: a stays in the low byte, b moves up 8 bits,
        // only c's top bit survives as bit 24 (0x80000000 >> 31 = 1, then << 24), and d is ORed in
        // unchanged.
        return static_cast<qg::Wide>(static_cast<uint64_t>(a) | static_cast<uint64_t>(b) << 8 |
                                     (static_cast<uint64_t>(c) >> 31) << 24 | static_cast<uint64_t>(d));
    }
    qg::Bits flip(const qg::Bits& b) override { return ~b; }
    qg::Outer nest(const qg::Outer& o) override {
        qg::Outer r = o;
        r.inner.level = qg::Level::Top;
        r.inner.ratio = o.inner.ratio + 1.0f;
        r.count = o.count * 2;
        // The result's label points into label_, so it stays readable after the call returns,
        // until the next nest call overwrites it.
        label_ = "nested " + std::string(reinterpret_cast<const char*>(o.label.ptr), o.label.len);
        r.label = view(label_);
        return r;
    }
    StringView text(StringView s) override {
        text_ = "<" + std::string(reinterpret_cast<const char*>(s.ptr), s.len) + ">";
        return view(text_);
    }
    Buffer bytes(Buffer b) override {
        // Copies the input first, so the caller's buffer is untouched, and returns a view of the
        // flipped copy with capacity equal to its length.
        bytes_.assign(b.ptr, b.ptr + b.len);
        for (uint8_t& c : bytes_) c = static_cast<uint8_t>(c ^ 0xFF);
        return Buffer{bytes_.data(), bytes_.size(), bytes_.size()};
    }
    void* pointer(void* p) override { return static_cast<char*>(p) + 1; }
    void nothing(uint8_t x, uint8_t y) override { sum_ = x + y; }
    void none() override { ++nones_; }
    // Returns any other value unchanged; how == 1 throws a standard exception and how == 2 throws
    // a non-exception value.
    uint32_t fail(uint32_t how) override {
        if (how == 1) throw std::runtime_error("boom");
        if (how == 2) throw 42;
        return how;
    }
    int32_t via_host(int32_t x) override {
        auto calc = HostCalcContract::from_host(host_);
        // Answers -1 when the host offers no calc contract.
        return calc ? calc->add(x, 100) : -1;
    }
    int32_t via_peer(int32_t x) override {
        auto peer = RtPeerContractPeer::resolve(host_);
        return peer ? peer->twice(x) : -1;
    }
    StringView greeting() override {
        auto calc = HostCalcContract::from_host(host_);
        const std::string_view name = calc ? calc->name() : std::string_view("?");
        // Reads state left by earlier calls: after nothing(3, 4) and one none(), this yields
        // "hello calc-host 1 7".
        greeting_ = "hello " + std::string(name) + " " + std::to_string(nones_) + " " + std::to_string(sum_);
        return view(greeting_);
    }

private:
    const HostApi* host_;
    int nones_ = 0;
    int sum_ = 0;
    std::string label_;
    std::string text_;
    std::string greeting_;
    std::vector<uint8_t> bytes_;
};

}  // namespace

// Each call makes a separate Echo, with its own counters and result strings.
RtEchoGuestContract* quillmar_plugin::quillmar_create_rt_plugin(const HostApi* host) { return new Echo(host); }
