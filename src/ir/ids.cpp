#include "ir/ids.hpp"

#include <fmt/format.h>

namespace quill {

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The runtime finds a contract by the hash of this exact text, so the name is
// taken byte for byte and the major is plain decimal: host and guest code,
// the manifest and the loader all derive the same number.
std::uint64_t host_contract_id(std::string_view name, std::uint32_t major) {
    return fnv1a64(fmt::format("host_contract:{}@{}", name, major));
}

std::uint64_t guest_contract_id(std::string_view name, std::uint32_t major) {
    return fnv1a64(fmt::format("guest_contract:{}@{}", name, major));
}

}  // namespace quill
