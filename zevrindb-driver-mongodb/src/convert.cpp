#include "zevrindb/driver_mongodb/convert.hpp"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "bson_text.hpp"

namespace zevrindb::driver_mongodb {

using core::CellValue;
using core::json::JsonArray;
using core::json::JsonObject;
using core::json::JsonValue;

namespace {

JsonValue wrapper(std::string key, JsonValue value) {
  return JsonValue(JsonObject{{std::move(key), std::move(value)}});
}

// Where a walk stopped early: corrupt bytes, or nesting past kMaxBsonDepth.
struct Walk {
  unsigned depth = 0;
  bool too_deep = false;
};

// Walks a document or array; false when the walk must stop.
bool convert_children(const bson_iter_t& parent, JsonValue& out, bool document, Walk& walk);

bool convert_value(const bson_iter_t& iter, JsonValue& out, Walk& walk) {
  switch (bson_iter_type(&iter)) {
    case BSON_TYPE_DOUBLE:
      out = JsonValue::floating(bson_iter_double(&iter));
      return true;
    case BSON_TYPE_UTF8:
      out = JsonValue(utf8_text(iter));
      return true;
    case BSON_TYPE_BOOL:
      out = JsonValue(bson_iter_bool(&iter));
      return true;
    case BSON_TYPE_NULL:
      out = JsonValue();
      return true;
    case BSON_TYPE_INT32:
      out = JsonValue(bson_iter_int32(&iter));
      return true;
    case BSON_TYPE_INT64:
      out = JsonValue(bson_iter_int64(&iter));
      return true;
    case BSON_TYPE_DOCUMENT:
      return convert_children(iter, out, true, walk);
    case BSON_TYPE_ARRAY:
      return convert_children(iter, out, false, walk);
    case BSON_TYPE_OID:
      out = wrapper("$oid", oid_hex(*bson_iter_oid(&iter)));
      return true;
    case BSON_TYPE_DATE_TIME:
      out = wrapper("$date", wrapper("$numberLong", std::to_string(bson_iter_date_time(&iter))));
      return true;
    case BSON_TYPE_TIMESTAMP: {
      std::uint32_t time = 0, increment = 0;
      bson_iter_timestamp(&iter, &time, &increment);
      out = wrapper("$timestamp", JsonObject{{"t", time}, {"i", increment}});
      return true;
    }
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(&iter, &options);
      out = wrapper("$regularExpression", JsonObject{{"pattern", text_of(pattern ? pattern : "")},
                                                     {"options", text_of(options ? options : "")}});
      return true;
    }
    case BSON_TYPE_BINARY: {
      bson_subtype_t subtype;
      std::uint32_t length = 0;
      const std::uint8_t* data = nullptr;
      bson_iter_binary(&iter, &subtype, &length, &data);
      if (subtype == BSON_SUBTYPE_BINARY) {
        JsonArray bytes;
        bytes.reserve(length);
        for (std::uint32_t i = 0; i < length; ++i) bytes.emplace_back(static_cast<unsigned>(data[i]));
        out = JsonValue(std::move(bytes));
      } else {
        out = wrapper("$binary", JsonObject{{"base64", base64(data, length)},
                                            {"subType", fmt::format("{:02x}", static_cast<unsigned>(subtype))}});
      }
      return true;
    }
    case BSON_TYPE_DECIMAL128:
      out = wrapper("$numberDecimal", decimal_text(iter));
      return true;
    case BSON_TYPE_CODE: {
      std::uint32_t length = 0;
      const char* code = bson_iter_code(&iter, &length);
      out = wrapper("$code", text_of(std::string_view(code, length)));
      return true;
    }
    case BSON_TYPE_CODEWSCOPE: {
      std::uint32_t length = 0, scope_length = 0;
      const std::uint8_t* scope_data = nullptr;
      const char* code = bson_iter_codewscope(&iter, &length, &scope_length, &scope_data);
      bson_t scope;
      if (!bson_init_static(&scope, scope_data, scope_length)) return false;
      bson_iter_t scope_iter;
      if (!bson_iter_init(&scope_iter, &scope)) return false;
      if (++walk.depth > kMaxBsonDepth) {
        walk.too_deep = true;
        return false;
      }
      JsonObject members;
      while (bson_iter_next(&scope_iter)) {
        JsonValue value;
        if (!convert_value(scope_iter, value, walk)) return false;
        members.set(key_text(scope_iter), std::move(value));
      }
      --walk.depth;
      if (scope_iter.err_off != 0) return false;
      out = JsonValue(JsonObject{{"$code", text_of(std::string_view(code, length))}, {"$scope", std::move(members)}});
      return true;
    }
    case BSON_TYPE_SYMBOL: {
      std::uint32_t length = 0;
      const char* symbol = bson_iter_symbol(&iter, &length);
      out = wrapper("$symbol", text_of(std::string_view(symbol, length)));
      return true;
    }
    case BSON_TYPE_UNDEFINED:
      out = wrapper("$undefined", true);
      return true;
    case BSON_TYPE_MAXKEY:
      out = wrapper("$maxKey", 1);
      return true;
    case BSON_TYPE_MINKEY:
      out = wrapper("$minKey", 1);
      return true;
    case BSON_TYPE_DBPOINTER: {
      std::uint32_t length = 0;
      const char* collection = nullptr;
      const bson_oid_t* oid = nullptr;
      bson_iter_dbpointer(&iter, &length, &collection, &oid);
      out = wrapper("$dbPointer", JsonObject{{"$ref", text_of(std::string_view(collection, length))},
                                             {"$id", wrapper("$oid", oid_hex(*oid))}});
      return true;
    }
    default:
      return false;
  }
}

bool convert_children(const bson_iter_t& parent, JsonValue& out, bool document, Walk& walk) {
  bson_iter_t child;
  if (!bson_iter_recurse(&parent, &child)) return false;
  if (++walk.depth > kMaxBsonDepth) {
    walk.too_deep = true;
    return false;
  }
  if (document) {
    JsonObject members;
    while (bson_iter_next(&child)) {
      JsonValue value;
      if (!convert_value(child, value, walk)) return false;
      members.set(key_text(child), std::move(value));
    }
    out = JsonValue(std::move(members));
  } else {
    JsonArray items;
    while (bson_iter_next(&child)) {
      if (!convert_value(child, items.emplace_back(), walk)) return false;
    }
    out = JsonValue(std::move(items));
  }
  --walk.depth;
  return child.err_off == 0;
}

}  // namespace

JsonValue bson_val_to_json(const bson_iter_t& iter) {
  switch (bson_iter_type(&iter)) {
    case BSON_TYPE_DOUBLE:
      return JsonValue::floating(bson_iter_double(&iter));
    case BSON_TYPE_UTF8:
      return JsonValue(utf8_text(iter));
    case BSON_TYPE_BOOL:
      return JsonValue(bson_iter_bool(&iter));
    case BSON_TYPE_NULL:
      return JsonValue();
    case BSON_TYPE_INT32:
      return JsonValue(bson_iter_int32(&iter));
    case BSON_TYPE_INT64:
      return JsonValue(bson_iter_int64(&iter));
    default:
      return JsonValue(display_text(iter));
  }
}

std::expected<JsonValue, core::ZevrinDbError> bson_doc_to_json(const bson_t& doc) {
  bson_iter_t iter;
  bool ok = bson_iter_init(&iter, &doc);
  JsonObject members;
  Walk walk;
  while (ok && bson_iter_next(&iter)) {
    JsonValue value;
    ok = convert_value(iter, value, walk);
    if (ok) members.set(key_text(iter), std::move(value));
  }
  if (walk.too_deep) {
    return std::unexpected(core::ZevrinDbError::query(
        fmt::format("MongoDB error: a document from the server nests deeper than {} levels", kMaxBsonDepth)));
  }
  if (!ok || iter.err_off != 0) {
    return std::unexpected(core::ZevrinDbError::query("MongoDB error: a document from the server is not valid BSON"));
  }
  return JsonValue(std::move(members));
}

CellValue bson_val_to_cell(const bson_iter_t& iter) {
  CellParts cell = cell_parts(iter);
  switch (cell.kind) {
    case CellParts::Kind::Null:
      return CellValue::null();
    case CellParts::Kind::Bool:
      return CellValue::boolean(cell.boolean);
    case CellParts::Kind::Int:
      return CellValue::integer(cell.integer);
    case CellParts::Kind::Float:
      return CellValue::floating(cell.floating);
    case CellParts::Kind::Text:
      return CellValue::text(std::move(cell.text));
  }
  return CellValue::null();
}

CellValue bson_field_cell(const bson_t& doc, std::string_view name) {
  bson_iter_t iter;
  if (!bson_iter_init(&iter, &doc)) return CellValue::null();
  if (!bson_iter_find_w_len(&iter, name.data(), static_cast<int>(name.size()))) return CellValue::null();
  return bson_val_to_cell(iter);
}

}  // namespace zevrindb::driver_mongodb
