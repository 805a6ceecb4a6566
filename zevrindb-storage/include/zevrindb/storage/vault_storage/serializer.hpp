#pragma once

// Field lookups over a vault record's data (its "fields" and "custom"
// arrays), shared by the reader of users' database records and the records
// the program writes itself. Labels and types match ASCII case-insensitively.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevrin_secrets_manager_core/dto/secret_json.hpp"

namespace zevrindb::storage::vault_storage {

using RecordData = zevrin_secrets_manager_core::dto::SecretJson;

// The first value of the first field, standard fields before custom ones,
// whose label or type is `name` and whose value is a non-empty array.
const RecordData* first_value(const RecordData& data, std::string_view name);

// The first custom field labelled `label` decides alone: the first element
// of its value when that is a text, else none.
std::optional<std::string> custom_field_first_string(const RecordData& data, std::string_view label);

// A port given as a decimal text (surrounding white space and one leading
// "+" allowed) or as a non-negative integer below 65536.
std::optional<std::uint16_t> coerce_port(const RecordData& value);

}  // namespace zevrindb::storage::vault_storage
