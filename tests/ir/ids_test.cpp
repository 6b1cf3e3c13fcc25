/*
 * Checks the contract ids and the dependency accessors. Each id is the fnv1a64 hash of exact text:
 * a prefix ("host_contract:" or "guest_contract:"), the contract name, "@" and the major version
 * in decimal. A dependency in either of its two forms reports the same contract name, id and
 * minimum major.
 */
#include <gtest/gtest.h>

#include "ir/ids.hpp"
#include "ir/ir.hpp"

namespace quill {
namespace {

TEST(SchemaIds, WorkedValues) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
    EXPECT_EQ(fnv1a64("my-bundle"), 0xfe6226876e3a35b2ULL);
    // The decimal literal is the same number as the hex literal above, so both spellings of the
    // bundle hash must agree.
    EXPECT_EQ(fnv1a64("my-bundle"), 18330255796463089074ULL);
    EXPECT_EQ(host_contract_id("host.logger", 1), 0xf53eb5f2845853bbULL);
    // Only the major's digits differ from the line above, and that alone gives a different id.
    EXPECT_EQ(host_contract_id("host.logger", 0), 0xf53eb4f284585208ULL);
    EXPECT_EQ(guest_contract_id("math.calc", 1), 0x4d975aea980d9b7eULL);
    EXPECT_EQ(guest_contract_id("math.calc", 2), 0x4d9759ea980d99cbULL);
}

TEST(SchemaIds, HashTheExactTextAndBytes) {
    // Same name and major, different prefixes.
    EXPECT_NE(host_contract_id("math.calc", 1), guest_contract_id("math.calc", 1));
    // The largest 32-bit major is hashed as its full decimal text, with no wrapping or truncation.
    EXPECT_EQ(guest_contract_id("math.calc", 4294967295u), fnv1a64("guest_contract:math.calc@4294967295"));
    EXPECT_EQ(host_contract_id("", 0), fnv1a64("host_contract:@0"));
    // Bytes count, not characters; an embedded NUL is hashed too.
    EXPECT_EQ(fnv1a64(std::string_view("a\0b", 3)), fnv1a64(std::string("a\0b", 3)));
    EXPECT_NE(fnv1a64(std::string_view("a\0b", 3)), fnv1a64("ab"));
    EXPECT_EQ(guest_contract_id("\xC3\xA9", 1), fnv1a64("guest_contract:\xC3\xA9@1"));
}

TEST(SchemaIds, DependencyAccessorsReadEitherForm) {
    IrDependency c{IrDependency::Contract{"math.calc", 7, 2}};
    // In the bundle form the contract name is the second value and the id and minimum major the
    // fourth and fifth; the accessors never read the first or third.
    IrDependency b{IrDependency::Bundle{"other", "math.calc", 9, 8, 3}};
    EXPECT_FALSE(c.is_bundle());
    EXPECT_TRUE(b.is_bundle());
    EXPECT_EQ(c.contract(), "math.calc");
    EXPECT_EQ(c.contract_id(), 7u);
    EXPECT_EQ(c.min_major(), 2u);
    EXPECT_EQ(b.contract(), "math.calc");
    EXPECT_EQ(b.contract_id(), 8u);
    EXPECT_EQ(b.min_major(), 3u);
}

}  // namespace
}  // namespace quill
