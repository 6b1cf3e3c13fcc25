// libFuzzer target: see entry_points.hpp for what one input goes through.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_points.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)quill::fuzz::generate(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
