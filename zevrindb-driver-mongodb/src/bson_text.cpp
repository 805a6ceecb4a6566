#include "bson_text.hpp"

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "zevrindb/core/utf8_check.hpp"
#include "zevrindb/driver_mongodb/keys.hpp"

namespace zevrindb::driver_mongodb {

std::string text_of(std::string_view bytes) {
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  return lossy_utf8(bytes);
}

std::string utf8_text(const bson_iter_t& iter) {
  std::uint32_t length = 0;
  const char* text = bson_iter_utf8(&iter, &length);
  return text_of(std::string_view(text, length));
}

std::string key_text(const bson_iter_t& iter) {
  return text_of(std::string_view(bson_iter_key(&iter), bson_iter_key_len(&iter)));
}

std::string base64(const std::uint8_t* data, std::uint32_t length) {
  std::string out(4 * ((static_cast<std::size_t>(length) + 2) / 3) + 1, '\0');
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

namespace {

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

void append_display(std::string& out, const bson_iter_t& iter, unsigned depth);

void append_container(std::string& out, const bson_iter_t& iter, bool document, unsigned depth) {
  if (depth >= kMaxBsonDepth) {
    out += document ? "{ ... }" : "[ ... ]";
    return;
  }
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
      out += key_text(child);
      out += "\": ";
    }
    append_display(out, child, depth + 1);
  }
  if (document)
    out += first ? "}" : " }";
  else
    out += "]";
}

void append_display(std::string& out, const bson_iter_t& iter, unsigned depth) {
  switch (bson_iter_type(&iter)) {
    case BSON_TYPE_DOUBLE:
      out += double_text(bson_iter_double(&iter));
      return;
    case BSON_TYPE_UTF8:
      out += '"';
      out += utf8_text(iter);
      out += '"';
      return;
    case BSON_TYPE_DOCUMENT:
      append_container(out, iter, true, depth);
      return;
    case BSON_TYPE_ARRAY:
      append_container(out, iter, false, depth);
      return;
    case BSON_TYPE_BOOL:
      out += bson_iter_bool(&iter) ? "true" : "false";
      return;
    case BSON_TYPE_NULL:
      out += "null";
      return;
    case BSON_TYPE_INT32:
      out += std::to_string(bson_iter_int32(&iter));
      return;
    case BSON_TYPE_INT64:
      out += std::to_string(bson_iter_int64(&iter));
      return;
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
    case BSON_TYPE_OID:
      out += fmt::format("ObjectId(\"{}\")", oid_hex(*bson_iter_oid(&iter)));
      return;
    case BSON_TYPE_DATE_TIME:
      out += fmt::format("DateTime(\"{}\")", instant_text(bson_iter_date_time(&iter)));
      return;
    case BSON_TYPE_SYMBOL: {
      std::uint32_t length = 0;
      const char* symbol = bson_iter_symbol(&iter, &length);
      out += fmt::format("Symbol(\"{}\")", text_of(std::string_view(symbol, length)));
      return;
    }
    case BSON_TYPE_DECIMAL128:
      out += decimal_text(iter);
      return;
    case BSON_TYPE_UNDEFINED:
      out += "undefined";
      return;
    case BSON_TYPE_MAXKEY:
      out += "MaxKey";
      return;
    case BSON_TYPE_MINKEY:
      out += "MinKey";
      return;
    case BSON_TYPE_DBPOINTER: {
      std::uint32_t length = 0;
      const char* collection = nullptr;
      const bson_oid_t* oid = nullptr;
      bson_iter_dbpointer(&iter, &length, &collection, &oid);
      out += fmt::format("DbPointer({}, {})", text_of(std::string_view(collection, length)), oid_hex(*oid));
      return;
    }
    default:
      out += "undefined";
      return;
  }
}

}  // namespace

std::string display_text(const bson_iter_t& iter) {
  std::string out;
  append_display(out, iter, 0);
  return out;
}

CellParts cell_parts(const bson_iter_t& iter) {
  CellParts cell;
  switch (bson_iter_type(&iter)) {
    case BSON_TYPE_NULL:
      break;
    case BSON_TYPE_DOUBLE:
      cell.kind = CellParts::Kind::Float;
      cell.floating = bson_iter_double(&iter);
      break;
    case BSON_TYPE_UTF8:
      cell.kind = CellParts::Kind::Text;
      cell.text = utf8_text(iter);
      break;
    case BSON_TYPE_BOOL:
      cell.kind = CellParts::Kind::Bool;
      cell.boolean = bson_iter_bool(&iter);
      break;
    case BSON_TYPE_INT32:
      cell.kind = CellParts::Kind::Int;
      cell.integer = bson_iter_int32(&iter);
      break;
    case BSON_TYPE_INT64:
      cell.kind = CellParts::Kind::Int;
      cell.integer = bson_iter_int64(&iter);
      break;
    default:
      cell.kind = CellParts::Kind::Text;
      cell.text = display_text(iter);
      break;
  }
  return cell;
}

}  // namespace zevrindb::driver_mongodb
