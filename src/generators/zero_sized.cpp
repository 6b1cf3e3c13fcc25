// Which records of a schema hold no data, for the generators whose language
// gives every object at least one byte.
#include "generators/zero_sized.hpp"

namespace quill {

namespace {

// The records of the generation in progress on this thread that hold no
// data.
thread_local const std::unordered_set<std::string>* records_without_data = nullptr;

std::unordered_set<std::string> find_records_without_data(const Ir& ir) {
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

ZeroSizedScope::ZeroSizedScope(const Ir& ir) : records_(find_records_without_data(ir)), outer_(records_without_data) {
    records_without_data = &records_;
}

ZeroSizedScope::~ZeroSizedScope() { records_without_data = outer_; }

bool holds_no_data(const TypeRef& ty) {
    return records_without_data != nullptr && ty.is_named() && records_without_data->contains(ty.name());
}

}  // namespace quill
