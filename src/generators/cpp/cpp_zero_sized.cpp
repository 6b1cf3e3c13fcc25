// Members whose type holds no data. C gives a record without fields (or with
// only such records as fields) size 0, and so do the other languages'
// bindings; a C++ class takes at least one byte, which would move every field
// after such a member away from where the runtime and a plug-in of another
// language read it. `[[no_unique_address]]` lets the member share its address
// with the next field, so the fields that carry data keep C's offsets.
#include <string>
#include <unordered_set>

#include "generators/cpp/cpp_generator.hpp"

namespace quill {

namespace {

// The records of the generation in progress on this thread that hold no
// data; set by the writers that take the whole schema.
thread_local const std::unordered_set<std::string>* zero_sized_records = nullptr;

std::unordered_set<std::string> find_zero_sized_records(const Ir& ir) {
    std::unordered_set<std::string> found;
    for (bool grew = true; grew;) {
        grew = false;
        for (const IrTypeDef& t : ir.types) {
            if (found.contains(t.name)) continue;
            bool empty = true;
            for (const IrField& f : t.fields) empty = empty && f.ty.is_named() && found.contains(f.ty.name());
            if (empty) grew = found.insert(t.name).second || grew;
        }
    }
    return found;
}

}  // namespace

CppZeroSizedScope::CppZeroSizedScope(const Ir& ir) : records_(find_zero_sized_records(ir)), outer_(zero_sized_records) {
    zero_sized_records = &records_;
}

CppZeroSizedScope::~CppZeroSizedScope() { zero_sized_records = outer_; }

std::string cpp_member_attribute(const TypeRef& ty) {
    if (zero_sized_records == nullptr || !ty.is_named() || !zero_sized_records->contains(ty.name())) return {};
    return "[[no_unique_address]] ";
}

}  // namespace quill
