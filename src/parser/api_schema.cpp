/*
 * Decodes the root table of one api.toml document into the Raw records of api_schema.hpp, with one
 * decoder per record kind. Each decoder hands record_of a lambda that lists, for the record being
 * filled, its keys and where each value goes. Nested lists go through list_of with the decoder one
 * level down, so deserialize_api_schema reaches types, enums and both contract kinds, and through
 * them fields, variants, functions and parameters. Texts are stored as written, and every check is
 * left to the API reader.
 */
#include "parser/api_schema.hpp"

#include <array>

namespace quill {

namespace {

using decode::assign;
using decode::Field;
using decode::list_of;
using decode::record_of;
using decode::Result;

// A record field and a function parameter have the same keys; only the
// record names in their messages differ.
template <class R>
Result<R> decode_name_and_type(const toml::Value& v, std::string_view record_name) {
    // The record name passed in is used only for messages, so one key list serves both fields and
    // parameters. The type is kept with its span, so resolve can point an unknown type at its
    // place in the file.
    return record_of<R>(v, record_name, [](R& r) {
        return std::array{
            Field{"name", {}, true, assign(r.name, decode::text)},
            Field{"type", {}, true, assign(r.type, decode::spanned_text)},
        };
    });
}

Result<RawField> decode_field(const toml::Value& v) { return decode_name_and_type<RawField>(v, "RawField"); }

Result<RawType> decode_type(const toml::Value& v) {
    return record_of<RawType>(v, "RawType", [](auto& r) {
        return std::array{
            Field{"name", {}, true, assign(r.name, decode::text)},
            Field{"fields", {}, false, assign(r.fields, list_of<RawField>(decode_field))},
        };
    });
}

Result<RawEnumVariant> decode_variant(const toml::Value& v) {
    return record_of<RawEnumVariant>(v, "RawEnumVariant", [](auto& r) {
        return std::array{
            Field{"name", {}, true, assign(r.name, decode::text)},
            Field{"value", {}, true, assign(r.value, decode::text)},
        };
    });
}

Result<RawEnum> decode_enum(const toml::Value& v) {
    return record_of<RawEnum>(v, "RawEnum", [](auto& r) {
        // The repr and each variant value stay plain text here; build_enum parses the repr and
        // checks the values against it.
        return std::array{
            Field{"name", {}, true, assign(r.name, decode::text)},
            Field{"repr", {}, true, assign(r.repr, decode::text)},
            Field{"bitflag", {}, false, assign(r.bitflag, decode::boolean)},
            Field{"variants", {}, false, assign(r.variants, list_of<RawEnumVariant>(decode_variant))},
        };
    });
}

Result<RawParam> decode_param(const toml::Value& v) { return decode_name_and_type<RawParam>(v, "RawParam"); }

Result<RawFunction> decode_function(const toml::Value& v) {
    return record_of<RawFunction>(v, "RawFunction", [](auto& r) {
        // The TOML key `return` fills `ret`, and its span is kept for locating an unknown return
        // type.
        return std::array{
            Field{"name", {}, true, assign(r.name, decode::text)},
            Field{"params", {}, false, assign(r.params, list_of<RawParam>(decode_param))},
            Field{"return", {}, false, assign(r.ret, decode::spanned_text)},
        };
    });
}

Result<RawContract> decode_contract(const toml::Value& v) {
    return record_of<RawContract>(v, "RawContract", [](auto& r) {
        // The version keeps its span so that parse_version_at can attach the value's location to
        // an overflow error.
        return std::array{
            Field{"name", {}, true, assign(r.name, decode::text)},
            Field{"version", {}, true, assign(r.version, decode::spanned_text)},
            Field{"functions", {}, false, assign(r.functions, list_of<RawFunction>(decode_function))},
        };
    });
}

Result<RawHostContract> decode_host_contract(const toml::Value& v) {
    return record_of<RawHostContract>(v, "RawHostContract", [](auto& r) {
        // Only the host kind reads `singleton`; plug-in contracts have no such key.
        return std::array{
            Field{"name", {}, true, assign(r.name, decode::text)},
            Field{"version", {}, true, assign(r.version, decode::spanned_text)},
            Field{"singleton", {}, false, assign(r.singleton, decode::boolean)},
            Field{"functions", {}, false, assign(r.functions, list_of<RawFunction>(decode_function))},
        };
    });
}

}  // namespace

decode::Result<RawApiSchema> deserialize_api_schema(const toml::Value& root) {
    // No field is required, so the array-form text is never shown.
    return record_of<RawApiSchema>(root, "RawApiSchema", [](auto& r) {
        // The `enum` key is singular while the member is `enums`. The second argument of the
        // plug-in entry is the deprecated `contract` key that the header comment names.
        return std::array{
            Field{"types", {}, false, assign(r.types, list_of<RawType>(decode_type))},
            Field{"enum", {}, false, assign(r.enums, list_of<RawEnum>(decode_enum))},
            Field{"plugin_contract", "contract", false,
                  assign(r.plugin_contracts, list_of<RawContract>(decode_contract))},
            Field{"host_contract", {}, false,
                  assign(r.host_contracts, list_of<RawHostContract>(decode_host_contract))},
        };
    });
}

}  // namespace quill
