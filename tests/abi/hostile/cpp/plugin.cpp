// The hostile peer's C++ plug-in (tests/abi/hostile/README.md): the
// generated guest side of tests/fixtures/abi/hostile/bundle.toml with the
// smallest implementation a column needs. echo_* answer their arguments as
// they came; via_* call host.hostile's echo function of their type through
// the generated host-contract caller with ordinary arguments and answer what
// it gives. Whatever the peer's bad values do here is the glue's doing: this
// file never looks at a value.
#include <stdexcept>

#include "host_contracts.hpp"
#include "init.hpp"

using namespace quillmar_plugin;
namespace qg = quillmar_generated;

namespace {

class Plugin final : public HostilePeerGuestContract {
public:
    explicit Plugin(const HostApi* host) : host_(host) {}

    bool echo_bool(bool v) override { return v; }
    qg::Mode echo_mode(const qg::Mode& v) override { return v; }
    StringView echo_text(StringView v) override { return v; }
    Buffer echo_data(Buffer v) override { return v; }
    qg::Nest echo_packed(uint8_t tag, bool flag, const qg::Mode& mode, StringView text, Buffer data) override {
        return qg::Nest{tag, qg::Leaf{flag, mode, text, data}};
    }
    qg::Nest echo_nest(const qg::Nest& v) override { return v; }

    // A C++ host-contract caller reports a failure by logging it and
    // answering the zero value, which the relay answers in turn.
    bool via_bool() override { return hostile().echo_bool(false); }
    qg::Mode via_mode() override { return hostile().echo_mode(qg::Mode::Off); }
    StringView via_text() override {
        const std::string_view s = hostile().echo_text({});
        return StringView{reinterpret_cast<const uint8_t*>(s.data()), s.size()};
    }
    Buffer via_data() override {
        const std::span<const std::uint8_t> s = hostile().echo_data(Buffer{});
        return Buffer{const_cast<uint8_t*>(s.data()), s.size(), s.size()};
    }
    qg::Nest via_nest() override { return hostile().echo_nest(qg::Nest{}); }

    // Only the C peer answers these; a host drives them.
    uint32_t next_case() override { throw std::logic_error("next_case is the peer's"); }
    void failed(uint32_t, StringView) override { throw std::logic_error("failed is the peer's"); }

private:
    HostileContract hostile() const {
        auto caller = HostileContract::from_host(host_);
        if (!caller) throw std::runtime_error("host.hostile is not there");
        return *caller;
    }

    const HostApi* host_;
};

}  // namespace

HostilePeerGuestContract* quillmar_plugin::quillmar_create_hostile_impl(const HostApi* host) { return new Plugin(host); }
