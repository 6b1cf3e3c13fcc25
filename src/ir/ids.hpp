// 64-bit identifiers by which the runtime finds contracts and bundles.
#pragma once

#include <cstdint>
#include <string_view>

namespace quill {

std::uint64_t fnv1a64(std::string_view bytes);
std::uint64_t host_contract_id(std::string_view name, std::uint32_t major);
std::uint64_t guest_contract_id(std::string_view name, std::uint32_t major);

}  // namespace quill
