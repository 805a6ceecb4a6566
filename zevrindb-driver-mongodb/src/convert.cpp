#include "zevrindb/driver_mongodb/convert.hpp"

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "zevrindb/core/unicode.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::driver_mongodb {

using core::CellValue;
using core::json::JsonArray;
using core::json::JsonObject;
using core::json::JsonValue;

namespace {

std::string_view raw_utf8(const bson_iter_t& iter) {
  std::uint32_t length = 0;
  const char* text = bson_iter_utf8(&iter, &length);
  return {text, length};
}

std::string text_of(std::string_view bytes) {
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  return lossy_utf8(bytes);
}

std::string key_of(const bson_iter_t& iter) {
  return text_of(std::string_view(bson_iter_key(&iter), bson_iter_key_len(&iter)));
}

std::string base64(const std::uint8_t* data, std::uint32_t length) {
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(length));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string oid_hex(const bson_oid_t& oid) {
  char hex[25];
  bson_oid_to_string(&oid, hex);
  return std::string(hex, 24);
}

std::string decimal_text(const bson_iter_t& iter) {
  bson_decimal128_t value;
  bson_iter_decimal128(&iter, &value);
  char text[BSON_DECIMAL128_STRING];
  bson_decimal128_to_string(&value, text);
  return text;
}

// Shortest text that reads back as the same double, never in exponent form.
std::string double_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 400> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), result.ptr);
}

// Days since 1970-01-01 to a proleptic Gregorian date.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// "2024-03-05 7:08:09.25 +00:00:00"; years beyond four digits show the
// milliseconds since 1970 instead.
std::string instant_text(std::int64_t millis) {
  constexpr std::int64_t kMsPerDay = 86'400'000;
  std::int64_t days = millis / kMsPerDay;
  std::int64_t in_day = millis % kMsPerDay;
  if (in_day < 0) {
    in_day += kMsPerDay;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  if (date.year < -9999 || date.year > 9999) return std::to_string(millis);
  std::string nanos = fmt::format("{:09}", (in_day % 1000) * 1'000'000);
  while (nanos.size() > 1 && nanos.back() == '0') nanos.pop_back();
  const std::int64_t secs = in_day / 1000;
  return fmt::format("{}{:04}-{:02}-{:02} {}:{:02}:{:02}.{} +00:00:00", date.year < 0 ? "-" : "",
                     date.year < 0 ? -date.year : date.year, date.month, date.day, secs / 3600, secs / 60 % 60,
                     secs % 60, nanos);
}

void append_display(std::string& out, const bson_iter_t& iter);

void append_container(std::string& out, const bson_iter_t& iter, bool document) {
  bson_iter_t child;
  if (!bson_iter_recurse(&iter, &child)) {
    out += document ? "{}" : "[]";
    return;
  }
  bool first = true;
  out += document ? "{" : "[";
  while (bson_iter_next(&child)) {
    out += first ? (document ? " " : "") : ", ";
    first = false;
    if (document) {
      out += '"';
      out += key_of(child);
      out += "\": ";
    }
    append_display(out, child);
  }
  if (document) out += first ? "}" : " }";
  else out += "]";
}

void append_display(std::string& out, const bson_iter_t& iter) {
  switch (bson_iter_type(&iter)) {
    case BSON_TYPE_DOUBLE: out += double_text(bson_iter_double(&iter)); return;
    case BSON_TYPE_UTF8:
      out += '"';
      out += text_of(raw_utf8(iter));
      out += '"';
      return;
    case BSON_TYPE_DOCUMENT: append_container(out, iter, true); return;
    case BSON_TYPE_ARRAY: append_container(out, iter, false); return;
    case BSON_TYPE_BOOL: out += bson_iter_bool(&iter) ? "true" : "false"; return;
    case BSON_TYPE_NULL: out += "null"; return;
    case BSON_TYPE_INT32: out += std::to_string(bson_iter_int32(&iter)); return;
    case BSON_TYPE_INT64: out += std::to_string(bson_iter_int64(&iter)); return;
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(&iter, &options);
      out += fmt::format("/{}/{}", text_of(pattern ? pattern : ""), text_of(options ? options : ""));
      return;
    }
    case BSON_TYPE_CODE: {
      std::uint32_t length = 0;
      const char* code = bson_iter_code(&iter, &length);
      out += text_of(std::string_view(code, length));
      return;
    }
    case BSON_TYPE_CODEWSCOPE: {
      std::uint32_t length = 0, scope_length = 0;
      const std::uint8_t* scope = nullptr;
      const char* code = bson_iter_codewscope(&iter, &length, &scope_length, &scope);
      out += text_of(std::string_view(code, length));
      return;
    }
    case BSON_TYPE_TIMESTAMP: {
      std::uint32_t time = 0, increment = 0;
      bson_iter_timestamp(&iter, &time, &increment);
      out += fmt::format("Timestamp({}, {})", time, increment);
      return;
    }
    case BSON_TYPE_BINARY: {
      bson_subtype_t subtype;
      std::uint32_t length = 0;
      const std::uint8_t* data = nullptr;
      bson_iter_binary(&iter, &subtype, &length, &data);
      out += fmt::format("Binary(0x{:x}, {})", static_cast<unsigned>(subtype), base64(data, length));
      return;
    }
    case BSON_TYPE_OID: out += fmt::format("ObjectId(\"{}\")", oid_hex(*bson_iter_oid(&iter))); return;
    case BSON_TYPE_DATE_TIME: out += fmt::format("DateTime(\"{}\")", instant_text(bson_iter_date_time(&iter))); return;
    case BSON_TYPE_SYMBOL: {
      std::uint32_t length = 0;
      const char* symbol = bson_iter_symbol(&iter, &length);
      out += fmt::format("Symbol(\"{}\")", text_of(std::string_view(symbol, length)));
      return;
    }
    case BSON_TYPE_DECIMAL128: out += decimal_text(iter); return;
    case BSON_TYPE_UNDEFINED: out += "undefined"; return;
    case BSON_TYPE_MAXKEY: out += "MaxKey"; return;
    case BSON_TYPE_MINKEY: out += "MinKey"; return;
    case BSON_TYPE_DBPOINTER: {
      std::uint32_t length = 0;
      const char* collection = nullptr;
      const bson_oid_t* oid = nullptr;
      bson_iter_dbpointer(&iter, &length, &collection, &oid);
      out += fmt::format("DbPointer({}, {})", text_of(std::string_view(collection, length)), oid_hex(*oid));
      return;
    }
    default: out += "undefined"; return;
  }
}

JsonValue wrapper(std::string key, JsonValue value) { return JsonValue(JsonObject{{std::move(key), std::move(value)}}); }

// Walks a document or array; false when the bytes are corrupt.
bool convert_children(const bson_iter_t& parent, JsonValue& out, bool document);

bool convert_value(const bson_iter_t& iter, JsonValue& out) {
  switch (bson_iter_type(&iter)) {
    case BSON_TYPE_DOUBLE: out = JsonValue::floating(bson_iter_double(&iter)); return true;
    case BSON_TYPE_UTF8: out = JsonValue(text_of(raw_utf8(iter))); return true;
    case BSON_TYPE_BOOL: out = JsonValue(bson_iter_bool(&iter)); return true;
    case BSON_TYPE_NULL: out = JsonValue(); return true;
    case BSON_TYPE_INT32: out = JsonValue(bson_iter_int32(&iter)); return true;
    case BSON_TYPE_INT64: out = JsonValue(bson_iter_int64(&iter)); return true;
    case BSON_TYPE_DOCUMENT: return convert_children(iter, out, true);
    case BSON_TYPE_ARRAY: return convert_children(iter, out, false);
    case BSON_TYPE_OID: out = wrapper("$oid", oid_hex(*bson_iter_oid(&iter))); return true;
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
      out = wrapper("$regularExpression",
                    JsonObject{{"pattern", text_of(pattern ? pattern : "")}, {"options", text_of(options ? options : "")}});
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
    case BSON_TYPE_DECIMAL128: out = wrapper("$numberDecimal", decimal_text(iter)); return true;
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
      JsonValue scope_json = JsonObject{};
      if (!bson_init_static(&scope, scope_data, scope_length)) return false;
      bson_iter_t scope_iter;
      if (!bson_iter_init(&scope_iter, &scope)) return false;
      JsonObject members;
      while (bson_iter_next(&scope_iter)) {
        JsonValue value;
        if (!convert_value(scope_iter, value)) return false;
        members.set(key_of(scope_iter), std::move(value));
      }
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
    case BSON_TYPE_UNDEFINED: out = wrapper("$undefined", true); return true;
    case BSON_TYPE_MAXKEY: out = wrapper("$maxKey", 1); return true;
    case BSON_TYPE_MINKEY: out = wrapper("$minKey", 1); return true;
    case BSON_TYPE_DBPOINTER: {
      std::uint32_t length = 0;
      const char* collection = nullptr;
      const bson_oid_t* oid = nullptr;
      bson_iter_dbpointer(&iter, &length, &collection, &oid);
      out = wrapper("$dbPointer", JsonObject{{"$ref", text_of(std::string_view(collection, length))},
                                             {"$id", wrapper("$oid", oid_hex(*oid))}});
      return true;
    }
    default: return false;
  }
}

bool convert_children(const bson_iter_t& parent, JsonValue& out, bool document) {
  bson_iter_t child;
  if (!bson_iter_recurse(&parent, &child)) return false;
  if (document) {
    JsonObject members;
    while (bson_iter_next(&child)) {
      JsonValue value;
      if (!convert_value(child, value)) return false;
      members.set(key_of(child), std::move(value));
    }
    out = JsonValue(std::move(members));
  } else {
    JsonArray items;
    while (bson_iter_next(&child)) {
      if (!convert_value(child, items.emplace_back())) return false;
    }
    out = JsonValue(std::move(items));
  }
  return child.err_off == 0;
}

}  // namespace

std::string display_text(const bson_iter_t& iter) {
  std::string out;
  append_display(out, iter);
  return out;
}

JsonValue bson_val_to_json(const bson_iter_t& iter) {
  switch (bson_iter_type(&iter)) {
    case BSON_TYPE_DOUBLE: return JsonValue::floating(bson_iter_double(&iter));
    case BSON_TYPE_UTF8: return JsonValue(text_of(raw_utf8(iter)));
    case BSON_TYPE_BOOL: return JsonValue(bson_iter_bool(&iter));
    case BSON_TYPE_NULL: return JsonValue();
    case BSON_TYPE_INT32: return JsonValue(bson_iter_int32(&iter));
    case BSON_TYPE_INT64: return JsonValue(bson_iter_int64(&iter));
    default: return JsonValue(display_text(iter));
  }
}

std::expected<JsonValue, core::ZevrinDbError> bson_doc_to_json(const bson_t& doc) {
  bson_iter_t iter;
  bool ok = bson_iter_init(&iter, &doc);
  JsonObject members;
  while (ok && bson_iter_next(&iter)) {
    JsonValue value;
    ok = convert_value(iter, value);
    if (ok) members.set(key_of(iter), std::move(value));
  }
  if (!ok || iter.err_off != 0) {
    return std::unexpected(core::ZevrinDbError::query("MongoDB error: a document from the server is not valid BSON"));
  }
  return JsonValue(std::move(members));
}

CellValue bson_val_to_cell(const bson_iter_t& iter) {
  switch (bson_iter_type(&iter)) {
    case BSON_TYPE_NULL: return CellValue::null();
    case BSON_TYPE_DOUBLE: return CellValue::floating(bson_iter_double(&iter));
    case BSON_TYPE_UTF8: return CellValue::text(text_of(raw_utf8(iter)));
    case BSON_TYPE_BOOL: return CellValue::boolean(bson_iter_bool(&iter));
    case BSON_TYPE_INT32: return CellValue::integer(bson_iter_int32(&iter));
    case BSON_TYPE_INT64: return CellValue::integer(bson_iter_int64(&iter));
    default: return CellValue::text(display_text(iter));
  }
}

CellValue bson_field_cell(const bson_t& doc, std::string_view name) {
  bson_iter_t iter;
  if (!bson_iter_init(&iter, &doc)) return CellValue::null();
  if (!bson_iter_find_w_len(&iter, name.data(), static_cast<int>(name.size()))) return CellValue::null();
  return bson_val_to_cell(iter);
}

}  // namespace zevrindb::driver_mongodb
