#include "ir/record_order.hpp"

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quill {

std::vector<const IrTypeDef*> records_in_declaration_order(const std::vector<IrTypeDef>& types) {
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < types.size(); ++i) index.try_emplace(types[i].name, i);

    std::vector<const IrTypeDef*> order;
    order.reserve(types.size());
    std::vector<bool> seen(types.size(), false);
    // Depth-first over the fields, each record placed once every record it
    // holds is. An explicit stack, so that a long chain of forward
    // references cannot exhaust the call stack. (The reader refuses a record
    // that holds itself, so there is no cycle to break.)
    std::vector<std::pair<std::size_t, std::size_t>> stack;  // record, next field
    for (std::size_t root = 0; root < types.size(); ++root) {
        if (seen[root]) continue;
        seen[root] = true;
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            auto& [record, field] = stack.back();
            const std::vector<IrField>& fields = types[record].fields;
            if (field == fields.size()) {
                order.push_back(&types[record]);
                stack.pop_back();
                continue;
            }
            const TypeRef& ty = fields[field++].ty;
            if (!ty.is_named()) continue;
            const auto held = index.find(ty.name());  // enums are not in the index
            if (held == index.end() || seen[held->second]) continue;
            seen[held->second] = true;
            stack.emplace_back(held->second, 0);
        }
    }
    return order;
}

}  // namespace quill
