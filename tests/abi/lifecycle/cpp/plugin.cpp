// The lifecycle test's plug-in in C++ (README.md beside this file). Its build
// number is the last character of a marker in its data, which the runner
// rewrites to make build 2 out of build 1's library; the results are the
// instance's own memory, as a native plug-in's are.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "init.hpp"
#include "interfaces.hpp"

namespace {

// Written, never read as a constant: the build is whatever the file holds.
char marker[] = "LIFECYCLE-BUILD-1";

uint32_t build_number() {
    const volatile char* digit = &marker[sizeof marker - 2];
    return static_cast<uint32_t>(*digit - '0');
}

class Probe final : public quillmar_plugin::LifeProbeGuestContract {
public:
    Probe()
        : build_(build_number()),
          text_("text of build " + std::to_string(build_)),
          bytes_("bytes of build " + std::to_string(build_) + std::string("\0\xff", 2)),
          label_("label of build " + std::to_string(build_)),
          inner_("inner bytes of build " + std::to_string(build_)) {}

    uint32_t build_id() override { return build_; }
    uint32_t fail() override { throw std::runtime_error("fails"); }
    StringView text() override { return view(text_); }
    Buffer bytes() override { return buffer(bytes_); }
    quillmar_generated::Label label() override {
        quillmar_generated::Label out{};
        out.build = build_;
        out.text = view(label_);
        out.inner.data = buffer(inner_);
        return out;
    }

private:
    static StringView view(const std::string& s) { return StringView{reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
    static Buffer buffer(std::string& s) { return Buffer{reinterpret_cast<uint8_t*>(s.data()), s.size(), s.size()}; }

    uint32_t build_;
    std::string text_, bytes_, label_, inner_;
};

}  // namespace

quillmar_plugin::LifeProbeGuestContract* quillmar_plugin::quillmar_create_life_impl(const HostApi* /*host*/) {
    return new Probe();
}
