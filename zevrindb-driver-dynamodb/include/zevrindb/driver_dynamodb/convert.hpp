#pragma once

// DynamoDB attribute values, in their wire form ({"S": "x"}, {"N": "42"},
// {"M": {...}}, ...), as grid cells and as JSON values.
//
// Numbers: the grid shows a whole 64-bit number as an integer and anything
// else that reads as a double as a float; documents hold the double (7 reads
// back as 7.0). Where the double's shortest form is a different number than
// the service sent (12345678901234567891), the exact digits are kept: a text
// cell and a JSON number with that text. A number beyond the double range
// (1e400) is an infinite cell and its text as a JSON string.

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/value.hpp"

namespace zevrindb::driver_dynamodb {

core::CellValue attr_to_cell(const core::json::JsonValue& attribute);
core::json::JsonValue attr_to_json(const core::json::JsonValue& attribute);

// An item (attribute name to attribute value) as a JSON object, members in
// the order received.
core::json::JsonValue item_to_json(const core::json::JsonObject& item);

}  // namespace zevrindb::driver_dynamodb
