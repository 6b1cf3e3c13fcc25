/*
 * Checks parse_manifest_version with a table of texts and the Version each should give (none when
 * refused), and checks that format_version always writes three parts. Accepted texts have two or
 * three dot-separated u32 parts, where a missing patch reads as 0, leading zeros and a single
 * leading + are allowed, and any sign, space, empty part or overflow is refused.
 */
#include "bundle/version_strings.hpp"

#include <gtest/gtest.h>

namespace quill {
namespace {

struct ParseCase {
    std::string_view text;
    std::optional<Version> expected;
};

// 4294967296 is 2^32, one past the u32 range, so it is refused; 4294967295 in all three parts is
// accepted.
TEST(BundleVersionStrings, ParseManifestVersion) {
    const ParseCase cases[] = {
        {"1.2", Version{1, 2, 0}},
        {"1.2.3", Version{1, 2, 3}},
        {"+1.+2.+3", Version{1, 2, 3}},
        {"01.002", Version{1, 2, 0}},
        {"4294967295.4294967295.4294967295", Version{4294967295u, 4294967295u, 4294967295u}},
        {"0.70000", Version{0, 70000, 0}},  // no 65535 limit on minor here
        {"4294967296.0", std::nullopt},
        {"99999999999999999999999.0", std::nullopt},
        {"1", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.", std::nullopt},
        {"", std::nullopt},
        {" 1.2", std::nullopt},
        {"1.2 ", std::nullopt},
        {"1.-2", std::nullopt},
        {"1.2a", std::nullopt},
        {"1.+", std::nullopt},
        {"1.++2", std::nullopt},
        {"-1.2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_manifest_version(c.text), c.expected) << '"' << c.text << '"';
}

// Zero parts are still written, so Version{} gives "0.0.0".
TEST(BundleVersionStrings, FormatVersion) {
    EXPECT_EQ(format_version(Version{1, 20, 3}), "1.20.3");
    EXPECT_EQ(format_version(Version{}), "0.0.0");
    EXPECT_EQ(format_version(Version{4294967295u, 0, 7}), "4294967295.0.7");
}

}  // namespace
}  // namespace quill
