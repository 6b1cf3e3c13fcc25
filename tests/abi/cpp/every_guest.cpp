// The every-type plug-in in C++ (tests/fixtures/abi/every_type/bundle.toml),
// built from the generated guest headers into a native plug-in library for
// the runtime stand-in. Its answers follow tests/abi/every_type.md, which every
// host and guest of the cross-language runs implements alike: each argument
// is checked against the value the host must send in that position, and each
// result is a function of the arguments that differs from every other
// position's, so a swapped, truncated or misread value fails.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_contracts.hpp"
#include "invalid_text.hpp"
#include "init.hpp"
#include "peer_callers.hpp"

using namespace quillmar_plugin;
namespace qg = quillmar_generated;

namespace {

std::string text(StringView s) { return s.len != 0 ? std::string(reinterpret_cast<const char*>(s.ptr), s.len) : ""; }
std::vector<uint8_t> bytes(Buffer b) { return b.len != 0 ? std::vector<uint8_t>(b.ptr, b.ptr + b.len) : std::vector<uint8_t>{}; }
StringView view(const std::string& s) { return StringView{reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
Buffer buffer(std::vector<uint8_t>& v) { return Buffer{v.data(), v.size(), v.size()}; }
qg::Flags flags(uint64_t v) { return static_cast<qg::Flags>(v); }
uint64_t bits(qg::Flags f) { return static_cast<uint64_t>(f); }
constexpr uint64_t A = 1, B = uint64_t{1} << 40;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: every-type guest: %s\n", what);
        throw std::runtime_error(what);
    }
}

// What the peer (another instance of this plug-in) and the host must answer.
void cross_check(const HostApi* host);
// The invalid-text round's calls of the host.
double send_invalid_text(const HostApi* host);
double ask_invalid_text(const HostApi* host);

class Every final : public EveryKindGuestContract {
public:
    explicit Every(const HostApi* host) : host_(host) {}

    int16_t scalars(uint8_t a, uint16_t b, uint32_t c, uint64_t d, int8_t e, int16_t f, int32_t g, int64_t h, float x,
                    double y, bool z, void* p) override {
        expect(a == 0x81 && b == 0x8102 && c == 0x81020304U && d == 0x8102030405060708ULL, "scalars: unsigned arguments");
        expect(e == -7 && f == -300 && g == -70000 && h == -5000000000LL, "scalars: signed arguments");
        expect(x == 1.5f && y == -2.25 && z && p == reinterpret_cast<void*>(0x1000), "scalars: float, bool, ptr");
        return -1234;
    }
    uint64_t one_u64(uint64_t v) override { return ~v; }
    bool one_bool(bool v) override { return !v; }
    Buffer one_buffer(Buffer data) override {
        buffer_ = bytes(data);
        for (uint8_t& c : buffer_) c = static_cast<uint8_t>(c ^ 0xFF);
        std::reverse(buffer_.begin(), buffer_.end());
        return buffer(buffer_);
    }
    StringView one_string(StringView s) override {
        // A C++ side sends whatever bytes it holds: asked for text k, this
        // answers it alone, UTF-8 or not.
        const int k = invalid_text::requested(text(s));
        string_ = k >= 0 ? invalid_text::sent[k] : "<" + text(s) + ">";
        return view(string_);
    }
    qg::Label one_record(const qg::Label& l) override {
        record_text_ = "[" + text(l.text) + "]";
        record_bytes_ = bytes(l.bytes);
        std::reverse(record_bytes_.begin(), record_bytes_.end());
        return qg::Label{view(record_text_),
                         buffer(record_bytes_),
                         l.id + 1,
                         l.delta - 1,
                         static_cast<char*>(l.location) + 1,
                         l.mode == qg::Mode::On ? qg::Mode::Off : qg::Mode::On,
                         flags(bits(l.flags) ^ A),
                         !l.ok,
                         qg::Tiny{static_cast<uint8_t>(l.inner.a + 1), static_cast<uint16_t>(l.inner.b + 1),
                                  static_cast<uint8_t>(l.inner.c + 1)}};
    }
    qg::Tiny tiny(const qg::Tiny& t, StringView s, Buffer data) override {
        return qg::Tiny{static_cast<uint8_t>(t.a + s.len), static_cast<uint16_t>(t.b + data.len),
                        static_cast<uint8_t>(t.c ^ (data.len != 0 ? data.ptr[0] : 0))};
    }
    qg::Flags enums(const qg::Mode& m, const qg::Flags& f) override {
        return flags(bits(f) ^ (m == qg::Mode::On ? B : A));
    }
    qg::Mode one_enum(const qg::Flags& f) override { return (bits(f) & B) != 0 ? qg::Mode::On : qg::Mode::Off; }
    qg::Nothing empty_record(const qg::Nothing&) override { return qg::Nothing{}; }
    void* pointer(void* p) override { return static_cast<char*>(p) + 1; }
    double floats(float x) override {
        if (x == -1.0f) throw std::runtime_error("asked to fail");
        if (x == -2.0f) throw 7;  // not a std::exception: the wrapper reports a panic
        if (x == 77.0f) {
            cross_check(host_);
            return 1.0;
        }
        if (x == 79.0f) return send_invalid_text(host_);
        if (x == 80.0f) return ask_invalid_text(host_);
        return static_cast<double>(x) * 2.0;
    }

private:
    const HostApi* host_;
    std::string string_;
    std::vector<uint8_t> buffer_;
    std::string record_text_;
    std::vector<uint8_t> record_bytes_;
};

void cross_check(const HostApi* host) {
    // The host's implementation of host.every.
    auto h = HostEveryContract::from_host(host);
    expect(h.has_value(), "host.every resolves");
    expect(h->scalars(0xC3, 0xFEDCBA9876543210ULL, -77, reinterpret_cast<void*>(0x2000), false, 0.125) == -9000000000123LL,
           "host scalars");
    std::string t = "label-text";
    std::vector<uint8_t> lb = {5, 6, 7};
    const qg::Label sent{view(t), buffer(lb), 1000, -50, reinterpret_cast<void*>(0x3000), qg::Mode::On, flags(A | B), true,
                         qg::Tiny{9, 0x1234, 11}};
    const qg::Label got = h->record_in_out(sent, qg::Tiny{21, 0x4321, 23});
    expect(text(got.text) == "host:label-text", "host record_in_out: text");
    expect(bytes(got.bytes) == std::vector<uint8_t>({5, 6, 7, 21}), "host record_in_out: bytes");
    expect(got.id == 2000 && got.delta == -50 + 0x4321 && got.location == reinterpret_cast<void*>(0x3000),
           "host record_in_out: id, delta, location");
    expect(got.mode == qg::Mode::On && bits(got.flags) == A && !got.ok, "host record_in_out: mode, flags, ok");
    expect(got.inner.a == 21 && got.inner.b == 0x4321 && got.inner.c == 23, "host record_in_out: inner");
    std::vector<uint8_t> sb = {1, 2, 3, 4, 5, 6};
    expect(h->strings("grüße", buffer(sb)) == "grüße/6", "host strings");
    expect(h->strings("", Buffer{nullptr, 0, 0}) == "/0", "host strings, empty");
    expect(bits(h->enums(qg::Mode::On, flags(A))) == (A ^ (A | B)), "host enums, On");
    expect(bits(h->enums(qg::Mode::Off, flags(A))) == (A ^ B), "host enums, Off");
    const auto out = h->buffer_out();
    expect(out.size() == 4 && out[0] == 0xDE && out[1] == 0xAD && out[2] == 0xBE && out[3] == 0xEF, "host buffer_out");
    const qg::Tiny rotated = h->tiny_out(qg::Tiny{1, 0x0302, 3});
    expect(rotated.a == 3 && rotated.b == 1 && rotated.c == 2, "host tiny_out");
    expect(h->u16_out(0x1234) == 0xEDCB, "host u16_out");
    // The host panics on a = 0: the caller logs it and answers the default.
    expect(h->scalars(0, 1, 2, nullptr, true, 3.0) == 0, "host scalars after a panic");

    // Another instance of this plug-in, called directly as a peer.
    auto peer = EveryKindContractPeer::resolve(host);
    expect(peer.has_value(), "the peer resolves");
    expect(peer->scalars(0x81, 0x8102, 0x81020304U, 0x8102030405060708ULL, -7, -300, -70000, -5000000000LL, 1.5f, -2.25,
                         true, reinterpret_cast<void*>(0x1000)) == -1234,
           "peer scalars");
    expect(peer->one_u64(0x0123456789ABCDEFULL) == ~0x0123456789ABCDEFULL, "peer one_u64");
    expect(peer->one_bool(false), "peer one_bool");
    std::vector<uint8_t> pb = {0x10, 0x20};
    const Buffer pbo = peer->one_buffer(buffer(pb));
    expect(bytes(pbo) == std::vector<uint8_t>({0xDF, 0xEF}), "peer one_buffer");
    expect(text(peer->one_string(view(std::string("peer")))) == "<peer>", "peer one_string");
    const qg::Label pl = peer->one_record(sent);
    expect(text(pl.text) == "[label-text]" && bytes(pl.bytes) == std::vector<uint8_t>({7, 6, 5}), "peer one_record: views");
    expect(pl.id == 1001 && pl.delta == -51 && pl.location == reinterpret_cast<void*>(0x3001) &&
               pl.mode == qg::Mode::Off && bits(pl.flags) == B && !pl.ok && pl.inner.a == 10 && pl.inner.b == 0x1235 &&
               pl.inner.c == 12,
           "peer one_record: scalars");
    std::vector<uint8_t> tb = {0x0F, 1};
    const qg::Tiny pt = peer->tiny(qg::Tiny{1, 2, 3}, view(std::string("abc")), buffer(tb));
    expect(pt.a == 4 && pt.b == 4 && pt.c == (3 ^ 0x0F), "peer tiny");
    expect(bits(peer->enums(qg::Mode::Off, flags(B))) == (A | B), "peer enums");
    expect(peer->one_enum(flags(B)) == qg::Mode::On, "peer one_enum");
    (void)peer->empty_record(qg::Nothing{});
    expect(peer->pointer(reinterpret_cast<void*>(0x4000)) == reinterpret_cast<void*>(0x4001), "peer pointer");
    expect(peer->floats(0.25f) == 0.5, "peer floats");
    // A failing peer call is logged and answers the default.
    expect(peer->floats(-1.0f) == 0.0, "peer floats after a failure");
}

// Each text of the round as the argument of host.every strings: the host
// answers it with "/0" appended, or the call fails (the caller logs it and
// answers an empty view, which no answer of the host is).
double send_invalid_text(const HostApi* host) {
    auto h = HostEveryContract::from_host(host);
    expect(h.has_value(), "host.every resolves");
    std::string letters;
    for (int k = 0; k < invalid_text::count; ++k) {
        const std::string got(h->strings(invalid_text::sent[k], Buffer{nullptr, 0, 0}));
        const bool failed = got.empty();
        const std::string suffix = "/0";
        const bool tail = got.size() >= suffix.size() && got.compare(got.size() - suffix.size(), suffix.size(), suffix) == 0;
        letters += failed ? 'F' : tail ? invalid_text::outcome(k, false, got.substr(0, got.size() - suffix.size())) : 'X';
    }
    return invalid_text::code(letters);
}

// Each text of the round asked of the host ("invalid:K"), which a C++ host
// answers with the bytes themselves.
double ask_invalid_text(const HostApi* host) {
    auto h = HostEveryContract::from_host(host);
    expect(h.has_value(), "host.every resolves");
    std::string letters;
    for (int k = 0; k < invalid_text::count; ++k) {
        const std::string ask = invalid_text::request(k);
        const std::string got(h->strings(ask, Buffer{nullptr, 0, 0}));
        letters += invalid_text::outcome(k, got.empty(), got);
    }
    return invalid_text::code(letters);
}

}  // namespace

EveryKindGuestContract* quillmar_plugin::quillmar_create_every_type_impl(const HostApi* host) { return new Every(host); }
