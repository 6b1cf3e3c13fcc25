#include "parser/api_schema.hpp"

#include <array>

namespace quill {

namespace {

using decode::assign;
using decode::Field;
using decode::list_of;
using decode::Result;

Result<RawField> decode_field(const toml::Value& v) {
    RawField r;
    const std::array fields = {
        Field{"name", {}, true, assign(r.name, decode::text)},
        Field{"type", {}, true, assign(r.type, decode::spanned_text)},
    };
    if (auto ok = decode::record(v, "RawField", fields); !ok)
        return std::unexpected(std::move(ok.error()));
    return r;
}

Result<RawType> decode_type(const toml::Value& v) {
    RawType r;
    const std::array fields = {
        Field{"name", {}, true, assign(r.name, decode::text)},
        Field{"fields", {}, false, assign(r.fields, list_of<RawField>(decode_field))},
    };
    if (auto ok = decode::record(v, "RawType", fields); !ok)
        return std::unexpected(std::move(ok.error()));
    return r;
}

Result<RawEnumVariant> decode_variant(const toml::Value& v) {
    RawEnumVariant r;
    const std::array fields = {
        Field{"name", {}, true, assign(r.name, decode::text)},
        Field{"value", {}, true, assign(r.value, decode::text)},
    };
    if (auto ok = decode::record(v, "RawEnumVariant", fields); !ok)
        return std::unexpected(std::move(ok.error()));
    return r;
}

Result<RawEnum> decode_enum(const toml::Value& v) {
    RawEnum r;
    const std::array fields = {
        Field{"name", {}, true, assign(r.name, decode::text)},
        Field{"repr", {}, true, assign(r.repr, decode::text)},
        Field{"bitflag", {}, false, assign(r.bitflag, decode::boolean)},
        Field{"variants", {}, false, assign(r.variants, list_of<RawEnumVariant>(decode_variant))},
    };
    if (auto ok = decode::record(v, "RawEnum", fields); !ok)
        return std::unexpected(std::move(ok.error()));
    return r;
}

Result<RawParam> decode_param(const toml::Value& v) {
    RawParam r;
    const std::array fields = {
        Field{"name", {}, true, assign(r.name, decode::text)},
        Field{"type", {}, true, assign(r.type, decode::spanned_text)},
    };
    if (auto ok = decode::record(v, "RawParam", fields); !ok)
        return std::unexpected(std::move(ok.error()));
    return r;
}

Result<RawFunction> decode_function(const toml::Value& v) {
    RawFunction r;
    const std::array fields = {
        Field{"name", {}, true, assign(r.name, decode::text)},
        Field{"params", {}, false, assign(r.params, list_of<RawParam>(decode_param))},
        Field{"return", {}, false, assign(r.ret, decode::spanned_text)},
    };
    if (auto ok = decode::record(v, "RawFunction", fields); !ok)
        return std::unexpected(std::move(ok.error()));
    return r;
}

Result<RawContract> decode_contract(const toml::Value& v) {
    RawContract r;
    const std::array fields = {
        Field{"name", {}, true, assign(r.name, decode::text)},
        Field{"version", {}, true, assign(r.version, decode::spanned_text)},
        Field{"functions", {}, false, assign(r.functions, list_of<RawFunction>(decode_function))},
    };
    if (auto ok = decode::record(v, "RawContract", fields); !ok)
        return std::unexpected(std::move(ok.error()));
    return r;
}

Result<RawHostContract> decode_host_contract(const toml::Value& v) {
    RawHostContract r;
    const std::array fields = {
        Field{"name", {}, true, assign(r.name, decode::text)},
        Field{"version", {}, true, assign(r.version, decode::spanned_text)},
        Field{"singleton", {}, false, assign(r.singleton, decode::boolean)},
        Field{"functions", {}, false, assign(r.functions, list_of<RawFunction>(decode_function))},
    };
    if (auto ok = decode::record(v, "RawHostContract", fields);
        !ok)
        return std::unexpected(std::move(ok.error()));
    return r;
}

}  // namespace

decode::Result<RawApiSchema> deserialize_api_schema(const toml::Value& root) {
    RawApiSchema r;
    const std::array fields = {
        Field{"types", {}, false, assign(r.types, list_of<RawType>(decode_type))},
        Field{"enum", {}, false, assign(r.enums, list_of<RawEnum>(decode_enum))},
        Field{"plugin_contract", "contract", false,
              assign(r.plugin_contracts, list_of<RawContract>(decode_contract))},
        Field{"host_contract", {}, false, assign(r.host_contracts, list_of<RawHostContract>(decode_host_contract))},
    };
    // No field is required, so the array-form text is never shown.
    if (auto ok = decode::record(root, "RawApiSchema", fields); !ok)
        return std::unexpected(std::move(ok.error()));
    return r;
}

}  // namespace quill
