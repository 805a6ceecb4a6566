#include "zevrindb/driver_postgres/types.hpp"

#include <charconv>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "temporal.hpp"
#include "zevrindb/core/entities/float_cell.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::driver_postgres {

using core::CellValue;

namespace {

using Decoding = ValueDecoding;

// Type names as result columns carry them, and the spellings of the same
// types that other clients use, looked up exactly.
Decoding decoding_for(std::string_view type_name) {
  static const std::unordered_map<std::string_view, Decoding> kByName = {
      {"BOOL", Decoding::Bool},
      {"INT2", Decoding::Int2},
      {"SMALLINT", Decoding::Int2},
      {"INT4", Decoding::Int4},
      {"INT", Decoding::Int4},
      {"INTEGER", Decoding::Int4},
      {"SERIAL", Decoding::Int4},
      {"INT8", Decoding::Int8},
      {"BIGINT", Decoding::Int8},
      {"BIGSERIAL", Decoding::Int8},
      {"FLOAT4", Decoding::Float4},
      {"REAL", Decoding::Float4},
      {"FLOAT8", Decoding::Float8},
      {"DOUBLE PRECISION", Decoding::Float8},
      {"NUMERIC", Decoding::Numeric},
      {"DECIMAL", Decoding::Numeric},
      {"DATE", Decoding::Date},
      {"TIME", Decoding::Time},
      {"TIME WITHOUT TIME ZONE", Decoding::Time},
      {"TIMESTAMP", Decoding::Timestamp},
      {"TIMESTAMP WITHOUT TIME ZONE", Decoding::Timestamp},
      {"TIMESTAMPTZ", Decoding::TimestampTz},
      {"TIMESTAMP WITH TIME ZONE", Decoding::TimestampTz},
      {"JSON", Decoding::Json},
      {"JSONB", Decoding::Json},
      {"UUID", Decoding::Uuid},
      {"BYTEA", Decoding::Bytea},
  };
  const auto it = kByName.find(type_name);
  return it == kByName.end() ? Decoding::Text : it->second;
}

// One value as libpq holds it.
struct RawValue {
  std::string_view bytes;
  bool is_null = true;
  bool binary = false;
};

RawValue raw_value(const PgRow& row, int index) {
  if (row.result == nullptr || index < 0 || index >= row.column_count()) return {};
  if (PQgetisnull(row.result, row.row, index)) return {};
  return RawValue{std::string_view(PQgetvalue(row.result, row.row, index),
                                   static_cast<std::size_t>(PQgetlength(row.result, row.row, index))),
                  false, PQfformat(row.result, index) == 1};
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of bytea's hex output form ("\x" and pairs of hex digits).
std::optional<std::vector<std::uint8_t>> bytes_from_hex_form(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve((text.size() - 2) / 2);
  for (std::size_t i = 2; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

// The hex output form with lower-case digits, checked; none for any other text.
std::optional<std::string> lower_hex_form(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 2; i < out.size(); ++i) {
    char& c = out[i];
    if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::nullopt;
    }
  }
  return out;
}

std::string byte_form(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\\x";
  out.reserve(2 + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal whose digits fit a 96-bit coefficient with a scale of at most 28.
bool fits_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || (point != std::string_view::npos && fraction.empty()) || fraction.size() > 28) return false;
  static constexpr std::string_view kMaxCoefficient = "79228162514264337593543950335";  // 2^96 - 1
  char digits[kMaxCoefficient.size()];
  std::size_t count = 0;
  for (std::string_view part : {whole, fraction}) {
    for (char c : part) {
      if (!is_ascii_digit(c)) return false;
      if (count == 0 && c == '0') continue;  // leading zeros
      if (count == kMaxCoefficient.size()) return false;
      digits[count++] = c;
    }
  }
  return count < kMaxCoefficient.size() || std::string_view(digits, count) <= kMaxCoefficient;
}

std::optional<std::string> uuid_text(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash) {
      if (out[i] != '-') return std::nullopt;
    } else {
      if (hex_value(out[i]) < 0) return std::nullopt;
      if (out[i] >= 'A' && out[i] <= 'F') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    }
  }
  return out;
}

CellValue text_fallback(const RawValue& value) {
  if (value.is_null) return CellValue::null();
  if (core::is_valid_utf8(value.bytes)) return CellValue::text(value.bytes);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (value.binary) {
    bytes.emplace(value.bytes.begin(), value.bytes.end());
  } else {
    bytes = bytes_from_hex_form(value.bytes);
  }
  if (!bytes) return CellValue::null();
  const std::string_view as_text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (core::is_valid_utf8(as_text)) return CellValue::text(as_text);
  return CellValue::text(byte_form(*bytes));
}

CellValue text_or_fallback(const std::optional<temporal::Text>& text, const RawValue& value) {
  return text ? CellValue::text(text->view()) : text_fallback(value);
}

// A JSON value is kept as its compact text (for jsonb, the server's text less
// its blanks), read once here to prove it JSON. The scratch text is kept
// between cells, but not the room of a rare large document.
CellValue json_or_fallback(const RawValue& value) {
  constexpr std::size_t kKeptScratch = 64 * 1024;
  thread_local std::string compact;
  CellValue cell =
      core::json::compact_text(value.bytes, compact) ? CellValue::json_text(compact) : text_fallback(value);
  if (compact.capacity() > kKeptScratch) std::string().swap(compact);
  return cell;
}

template <typename T>
CellValue integer_or_null(std::string_view text) {
  const auto value = parse_number<T>(text);
  return value ? CellValue::integer(*value) : CellValue::null();
}

CellValue decode_value(Decoding decoding, const RawValue& value, bool long_years = false) {
  if (value.is_null) return CellValue::null();
  // Every decoding reads the text form; a value in binary form only has the fallback.
  if (value.binary) return text_fallback(value);
  const std::string_view text = value.bytes;
  switch (decoding) {
    case Decoding::Bool:
      if (text == "t") return CellValue::boolean(true);
      if (text == "f") return CellValue::boolean(false);
      return CellValue::null();
    case Decoding::Int2:
      return integer_or_null<std::int16_t>(text);
    case Decoding::Int4:
      return integer_or_null<std::int32_t>(text);
    case Decoding::Int8:
      return integer_or_null<std::int64_t>(text);
    case Decoding::Float4: {
      const auto number = parse_number<float>(text);
      return number ? core::float_cell(*number) : text_fallback(value);
    }
    case Decoding::Float8: {
      const auto number = parse_number<double>(text);
      return number ? core::float_cell(*number) : text_fallback(value);
    }
    case Decoding::Numeric:
      return fits_decimal(text) ? CellValue::text(text) : text_fallback(value);
    case Decoding::Date:
      return text_or_fallback(temporal::date_text(text, long_years), value);
    case Decoding::Time:
      return text_or_fallback(temporal::time_text(text), value);
    case Decoding::Timestamp:
      return text_or_fallback(temporal::timestamp_text(text, long_years), value);
    case Decoding::TimestampTz:
      return text_or_fallback(temporal::timestamptz_utc_text(text, long_years), value);
    case Decoding::Json:
      return json_or_fallback(value);
    case Decoding::Uuid: {
      const auto uuid = uuid_text(text);
      return uuid ? CellValue::text(*uuid) : text_fallback(value);
    }
    case Decoding::Bytea: {
      auto form = lower_hex_form(text);
      return form ? CellValue::text(std::move(*form)) : CellValue::null();
    }
    case Decoding::Text:
      break;
  }
  return text_fallback(value);
}

}  // namespace

std::string type_name_key(std::string_view type_name) {
  std::string name;
  name.reserve(type_name.size());
  int depth = 0;
  for (const char c : core::trim_white_space(type_name)) {
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      depth = depth > 0 ? depth - 1 : 0;
    } else if (depth == 0) {
      name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return name;
}

ColumnClass classify_pg_type(std::string_view type_name) {
  const std::string name = type_name_key(type_name);
  static const std::unordered_map<std::string_view, ColumnClass> kClasses = {
      {"oid", ColumnClass::Integer},         {"int2", ColumnClass::Integer},
      {"int4", ColumnClass::Integer},        {"int8", ColumnClass::Integer},
      {"smallint", ColumnClass::Integer},    {"integer", ColumnClass::Integer},
      {"bigint", ColumnClass::Integer},      {"serial", ColumnClass::Integer},
      {"smallserial", ColumnClass::Integer}, {"bigserial", ColumnClass::Integer},
      {"real", ColumnClass::Numeric},        {"float4", ColumnClass::Numeric},
      {"float8", ColumnClass::Numeric},      {"double precision", ColumnClass::Numeric},
      {"numeric", ColumnClass::Numeric},     {"decimal", ColumnClass::Numeric},
      {"money", ColumnClass::Numeric},       {"bool", ColumnClass::Boolean},
      {"boolean", ColumnClass::Boolean},     {"bytea", ColumnClass::Binary},
  };
  const auto it = kClasses.find(name);
  return it == kClasses.end() ? ColumnClass::Text : it->second;
}

int PgRow::column_count() const noexcept { return result == nullptr ? 0 : PQnfields(result); }

const ValueConversion& pg_value_conversion() noexcept {
  static constexpr ValueConversion kConversion{pg_type_name, decoding_for};
  return kConversion;
}

CellValue pg_value_to_cell(const PgRow& row, int index) {
  const RawValue value = raw_value(row, index);
  if (value.is_null) return CellValue::null();
  return decode_value(decoding_for(pg_type_name(PQftype(row.result, index))), value);
}

CellValue decode_cell(const ValueConversion& conversion, ValueDecoding decoding, const PgRow& row, int index) {
  return decode_value(decoding, raw_value(row, index), conversion.signed_long_years);
}

CellValue try_as_text(const PgRow& row, int index) { return text_fallback(raw_value(row, index)); }

std::vector<core::Column> result_columns(const PGresult* result, const ValueConversion& conversion) {
  std::vector<core::Column> columns;
  const int count = result == nullptr ? 0 : PQnfields(result);
  columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    core::Column column;
    column.name = PQfname(result, i);
    column.data_type = std::string(conversion.type_name(PQftype(result, i)));
    columns.push_back(std::move(column));
  }
  return columns;
}

RowDecoder::RowDecoder(const PGresult* result, const ValueConversion& conversion)
    : long_years_(conversion.signed_long_years) {
  const int count = result == nullptr ? 0 : PQnfields(result);
  types_.reserve(static_cast<std::size_t>(count));
  decodings_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    types_.push_back(PQftype(result, i));
    decodings_.push_back(conversion.decoding(conversion.type_name(types_.back())));
  }
}

bool RowDecoder::matches(const PGresult* result) const noexcept {
  if (result == nullptr || PQnfields(result) != static_cast<int>(types_.size())) return false;
  for (std::size_t i = 0; i < types_.size(); ++i) {
    if (PQftype(result, static_cast<int>(i)) != types_[i]) return false;
  }
  return true;
}

core::Row RowDecoder::decode(const PgRow& row) const {
  core::Row cells;
  cells.reserve(decodings_.size());
  for (std::size_t i = 0; i < decodings_.size(); ++i) {
    cells.push_back(decode_value(decodings_[i], raw_value(row, static_cast<int>(i)), long_years_));
  }
  return cells;
}

}  // namespace zevrindb::driver_postgres
