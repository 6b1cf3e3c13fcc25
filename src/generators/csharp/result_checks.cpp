// What a plug-in wrapper or host thunk checks of its implementation's result
// before it goes out: the other side reads the bytes a string or byte view
// names, so a view whose pointer is null while its length is not 0 (alone or
// in a record at any depth) is refused with InvalidPointer and nothing is
// written to the result slot. A record is searched by one overloaded helper
// per record type, `quillmar_null_view`, which gives the path of fields down
// to the first such view (no path is built unless one is found); its names
// begin with the runtime's prefix, so no schema name meets them.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "generators/csharp/csharp_generator.hpp"
#include "ir/naming.hpp"

namespace quill {

namespace {

bool csharp_is_view(const TypeRef& ty) { return ty.is(SpecialType::StringView) || ty.is(SpecialType::Buffer); }

const IrTypeDef* csharp_find_record(const TypeRef& ty, const std::vector<IrTypeDef>& types) {
    if (!ty.is_named()) return nullptr;
    for (const IrTypeDef& t : types) {
        if (t.name == ty.name()) return &t;
    }
    return nullptr;
}

// Adds to `needed` every record that `ty` is or holds and that holds a view.
void collect_view_records(const TypeRef& ty, const std::vector<IrTypeDef>& types, std::set<std::string>& needed) {
    const IrTypeDef* t = csharp_find_record(ty, types);
    if (t == nullptr || needed.contains(t->name) || !holds_view(ty, types)) return;
    needed.insert(t->name);
    for (const IrField& field : t->fields) collect_view_records(field.ty, types, needed);
}

constexpr std::string_view refusal_start =
    "*outErr = new AbiError { Code = (uint)AbiErrorCode.InvalidPointer, Message = StringViewHelper.StaticMessage(";

}  // namespace

std::string csharp_null_view_helpers(std::string_view indent, const std::vector<const IrFunction*>& functions,
                                     const std::vector<IrTypeDef>& types) {
    std::set<std::string> needed;
    for (const IrFunction* f : functions) {
        if (f->ret) collect_view_records(*f->ret, types, needed);
    }
    if (needed.empty()) return {};
    std::string out;
    fmt::format_to(std::back_inserter(out),
                   "{0}// The path of fields down to the first string or byte view in a record\n"
                   "{0}// whose pointer is null while its length is not 0, or null when it has none.\n",
                   indent);
    for (const IrTypeDef& t : types) {
        if (!needed.contains(t.name)) continue;
        const std::vector<std::string> names = csharp_field_names(t);
        fmt::format_to(std::back_inserter(out), "{}private static string? quillmar_null_view(in {} quillmar_value) {{\n",
                       indent, csharp_type_name(t.name));
        const bool nested = std::any_of(t.fields.begin(), t.fields.end(), [&](const IrField& field) {
            return field.ty.is_named() && needed.contains(field.ty.name());
        });
        if (nested) fmt::format_to(std::back_inserter(out), "{}    string? quillmar_path;\n", indent);
        for (std::size_t i = 0; i < t.fields.size(); ++i) {
            const IrField& field = t.fields[i];
            const std::string path = csharp_string_text(field.name);
            if (csharp_is_view(field.ty)) {
                fmt::format_to(std::back_inserter(out),
                               "{0}    if (quillmar_value.{1}.Ptr == IntPtr.Zero && quillmar_value.{1}.Len != 0) return \"{2}\";\n",
                               indent, names[i], path);
            } else if (field.ty.is_named() && needed.contains(field.ty.name())) {
                fmt::format_to(std::back_inserter(out),
                               "{0}    if ((quillmar_path = quillmar_null_view(in quillmar_value.{1})) != null) return \"{2}.\" + "
                               "quillmar_path;\n",
                               indent, names[i], path);
            }
        }
        fmt::format_to(std::back_inserter(out), "{0}    return null;\n{0}}}\n\n", indent);
    }
    return out;
}

std::string csharp_result_view_check(std::string_view indent, const IrFunction& f, const std::vector<IrTypeDef>& types) {
    if (!returns_view(f, types)) return {};
    std::string out;
    fmt::format_to(std::back_inserter(out),
                   "{0}// The other side reads the bytes a view names: a view in the result with a\n"
                   "{0}// null pointer and a length is refused, and nothing is written.\n",
                   indent);
    if (csharp_is_view(*f.ret)) {
        fmt::format_to(std::back_inserter(out),
                       "{0}if (result.Ptr == IntPtr.Zero && result.Len != 0) {{\n"
                       "{0}    {1}\"result has a null pointer and a non-zero length\") }};\n",
                       indent, refusal_start);
    } else {
        fmt::format_to(std::back_inserter(out),
                       "{0}if (quillmar_null_view(in result) is string quillmar_path) {{\n"
                       "{0}    {1}$\"result `{{quillmar_path}}` has a null pointer and a non-zero length\") }};\n",
                       indent, refusal_start);
    }
    fmt::format_to(std::back_inserter(out), "{0}    return;\n{0}}}\n", indent);
    return out;
}

}  // namespace quill
