// Records that hold no data: no fields, or only fields of such records. C
// gives them size 0, and a member of one takes no room, so the values after
// it start where they would without it; so do the Rust, Python, Lua and
// TypeScript bindings. C++ and C# give every object at least one byte, and
// their generators mark such members so that they take no room either.
#pragma once

#include <string>
#include <unordered_set>

#include "ir/ir.hpp"

namespace quill {

// While a scope made from the schema lives on this thread,
// `holds_no_data` answers for that schema's records. Scopes nest.
class ZeroSizedScope {
public:
    explicit ZeroSizedScope(const Ir& ir);
    ~ZeroSizedScope();
    ZeroSizedScope(const ZeroSizedScope&) = delete;
    ZeroSizedScope& operator=(const ZeroSizedScope&) = delete;

private:
    std::unordered_set<std::string> records_;
    const std::unordered_set<std::string>* outer_;
};

// Whether `ty` names a record without data of the schema in scope (false
// outside any scope).
bool holds_no_data(const TypeRef& ty);

}  // namespace quill
