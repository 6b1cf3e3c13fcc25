// The calculator plug-in of examples/bundle.toml in C++: the one translation
// unit that includes guest/init.hpp (it defines the library's entry points).
#include <stdexcept>
#include <string>

#include "guest/host_contracts.hpp"
#include "guest/init.hpp"

using namespace quillmar_generated;

class Calculator final : public quillmar_plugin::MathCalcGuestContract {
public:
    explicit Calculator(const HostApi* host) : logger_(quillmar_plugin::HostLoggerContract::from_host(host)) {}

    int32_t add(int32_t a, int32_t b) override { return a + b; }

    CalcResult divide(const Operands& operands) override {
        if (operands.right == 0.0) {
            if (logger_) logger_->log(LogLevel::Warn, "divide by zero");
            return CalcResult{0.0, Status::DivideByZero};
        }
        return CalcResult{operands.left / operands.right, Status::Ok};
    }

    // A returned view must outlive the call: keep its bytes in the instance.
    StringView describe(StringView name) override {
        if (name.len == 0) throw std::invalid_argument("no name");  // the host sees "guest threw std::exception"
        described_ = "calculator for " + std::string(reinterpret_cast<const char*>(name.ptr), name.len);
        return StringView{reinterpret_cast<const uint8_t*>(described_.data()), described_.size()};
    }

    void reset() override { described_.clear(); }

private:
    std::optional<quillmar_plugin::HostLoggerContract> logger_;
    std::string described_;
};

// The factory that the glue calls once per instance; it owns what it returns
// (deleted when the host destroys the instance).
quillmar_plugin::MathCalcGuestContract* quillmar_plugin::quillmar_create_calculator(const HostApi* host) {
    return new Calculator(host);
}
