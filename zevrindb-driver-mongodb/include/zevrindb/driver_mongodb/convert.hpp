#pragma once

// BSON values to result cells, JSON values and display texts.
//
// Documents become JSON objects with MongoDB's canonical Extended JSON
// wrappers for the special types while numbers stay plain; a generic binary
// becomes an array of its bytes. Values without a cell or JSON counterpart
// are shown in their display text ("ObjectId(\"...\")", "DateTime(\"...\")",
// "{ \"a\": 1 }"). Strings that are not valid UTF-8 come through with U+FFFD
// in place of each bad sequence.

#include <bson/bson.h>

#include <string>
#include <string_view>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/driver_mongodb/keys.hpp"

namespace zevrindb::driver_mongodb {

// The value under `iter`: numbers, strings, booleans and null as themselves
// (NaN and the infinities as null), everything else as its display text.
core::json::JsonValue bson_val_to_json(const bson_iter_t& iter);

// A whole document as a JSON object. Fails, with "MongoDB error: ...", only
// for a document that cannot be walked (corrupt BSON, or nested deeper than
// 200 levels, which no server stores): data is never dropped silently.
std::expected<core::json::JsonValue, core::ZevrinDbError> bson_doc_to_json(const bson_t& doc);

// The data grid's cell of the field `name` (exact name; missing gives null).
core::CellValue bson_field_cell(const bson_t& doc, std::string_view name);

// The cell of the value under `iter`.
core::CellValue bson_val_to_cell(const bson_iter_t& iter);

// The display text of the value under `iter`; a string shows quoted, and
// containers nested deeper than 200 levels show as "{ ... }" / "[ ... ]".
std::string display_text(const bson_iter_t& iter);

}  // namespace zevrindb::driver_mongodb
