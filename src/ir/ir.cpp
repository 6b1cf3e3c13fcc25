#include "ir/ir.hpp"

namespace quill {

// Both forms carry the contract part under the same names; callers that do
// not care which form a dependency takes read it through these.
const std::string& IrDependency::contract() const {
    return std::visit([](const auto& d) -> const std::string& { return d.contract; }, value);
}

std::uint64_t IrDependency::contract_id() const {
    return std::visit([](const auto& d) { return d.contract_id; }, value);
}

std::uint32_t IrDependency::min_major() const {
    return std::visit([](const auto& d) { return d.min_major; }, value);
}

}  // namespace quill
