// The operating-system and architecture names of the platform this build of
// the tool runs on; they select the entry of a manifest's `file` table.
#pragma once

#include <string_view>

namespace quill {

#if defined(_WIN32)
inline constexpr std::string_view kPlatformOs = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatformOs = "macos";
#elif defined(__linux__)
inline constexpr std::string_view kPlatformOs = "linux";
#else
#error "unsupported operating system: the manifest has no name for it"
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kPlatformArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kPlatformArch = "aarch64";
#else
#error "unsupported architecture: the manifest has no name for it"
#endif

}  // namespace quill
