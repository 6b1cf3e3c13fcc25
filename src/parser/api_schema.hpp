// The typed image of an api.toml document, exactly as decoded: texts are not
// trimmed or checked, lists keep file order. The API reader does every check.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "parser/decode.hpp"
#include "platform/toml/toml.hpp"

namespace quill {

struct RawField {
    std::string name;
    SpannedText type;
};

struct RawType {
    std::string name;
    std::vector<RawField> fields;
};

struct RawEnumVariant {
    std::string name;
    std::string value;  // the value expression as written
};

struct RawEnum {
    std::string name;
    std::string repr;
    bool bitflag = false;
    std::vector<RawEnumVariant> variants;
};

struct RawParam {
    std::string name;
    SpannedText type;
};

struct RawFunction {
    std::string name;
    std::vector<RawParam> params;
    std::optional<SpannedText> ret;  // the `return` key
};

struct RawContract {
    std::string name;
    SpannedText version;
    std::vector<RawFunction> functions;
};

struct RawHostContract {
    std::string name;
    SpannedText version;
    bool singleton = false;
    std::vector<RawFunction> functions;
};

struct RawApiSchema {
    std::vector<RawType> types;
    std::vector<RawEnum> enums;                     // the `enum` key
    std::vector<RawContract> plugin_contracts;      // `plugin_contract`, or the deprecated `contract`
    std::vector<RawHostContract> host_contracts;    // `host_contract`
};

// Fills the records from the root table of one api.toml document.
decode::Result<RawApiSchema> deserialize_api_schema(const toml::Value& root);

}  // namespace quill
