// The bulk-data benchmark's native plug-in: each echo copies what it is
// handed into this instance and returns a view of the copy, which is all a
// native result asks.
#include <string>

#include "init.hpp"

namespace {

using quillmar_plugin::BenchBulkGuestContract;

class Bulk final : public BenchBulkGuestContract {
public:
    StringView echo_text(StringView text) override {
        kept_.assign(reinterpret_cast<const char*>(text.ptr), text.len);
        return StringView{reinterpret_cast<const uint8_t*>(kept_.data()), kept_.size()};
    }

    Buffer echo_bytes(Buffer data) override {
        kept_.assign(reinterpret_cast<const char*>(data.ptr), data.len);
        return Buffer{reinterpret_cast<uint8_t*>(kept_.data()), kept_.size(), kept_.size()};
    }

private:
    std::string kept_;
};

}  // namespace

BenchBulkGuestContract* quillmar_plugin::quillmar_create_bench_bulk_impl(const HostApi*) { return new Bulk; }
