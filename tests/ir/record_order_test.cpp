#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/record_order.hpp"

namespace quill {
namespace {

IrTypeDef record(std::string name, std::vector<std::string> held) {
    IrTypeDef t{std::move(name), {}};
    for (std::string& h : held) t.fields.push_back(IrField{"f" + h, TypeRef::named(h)});
    t.fields.push_back(IrField{"n", TypeRef::primitive(Primitive::U32)});
    return t;
}

std::vector<std::string> names(const std::vector<IrTypeDef>& types) {
    std::vector<std::string> out;
    for (const IrTypeDef* t : records_in_declaration_order(types)) out.push_back(t->name);
    return out;
}

TEST(RecordOrder, LaterRecordsHeldByValueMoveUpFirstVisitFirst) {
    using V = std::vector<std::string>;
    // File order stands where nothing refers forward; an enum (not a record)
    // moves nothing.
    EXPECT_EQ(names({record("A", {}), record("B", {"A", "Mode"}), record("C", {"B"})}), (V{"A", "B", "C"}));
    // A holds C and D (in field order), D holds B: each held record comes
    // before its holder, visited in field order.
    EXPECT_EQ(names({record("A", {"C", "D"}), record("B", {}), record("C", {}), record("D", {"B"})}),
              (V{"C", "B", "D", "A"}));
    EXPECT_EQ(names({}), V{});
}

TEST(RecordOrder, LongChainOfForwardReferencesDoesNotExhaustTheStack) {
    constexpr int n = 200000;
    std::vector<IrTypeDef> types;
    for (int i = 0; i < n; ++i) {
        std::vector<std::string> held;
        if (i + 1 < n) held.push_back("R" + std::to_string(i + 1));
        types.push_back(record("R" + std::to_string(i), held));
    }
    const std::vector<const IrTypeDef*> order = records_in_declaration_order(types);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(order.front()->name, "R" + std::to_string(n - 1));
    EXPECT_EQ(order.back()->name, "R0");
}

}  // namespace
}  // namespace quill
