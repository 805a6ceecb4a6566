#include "zevrindb/driver_mssql/types.hpp"

#include <charconv>
#include <cstring>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace zevrindb::driver_mssql {

using core::CellValue;
using tds::TypeId;

namespace {

char* put_money(const tds::Money& money, char (&buf)[32]);
CellValue money_cell(const tds::Money& value);
CellValue decimal_cell(const tds::Decimal& value);

}  // namespace

namespace {

template <typename T>
std::optional<T> read(tds::Read<T> reading) {
  if (!reading || !reading->has_value()) return std::nullopt;
  return std::move(**reading);
}

// The shortest digits that read back as the same double, never in exponent form.
std::string plain_decimal(double value) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf, end);
}

CellValue integer_cell(const tds::Row& row, std::size_t i, std::uint32_t width) {
  switch (width) {
    case 1:
      if (auto v = read(row.get_u8(i))) return CellValue::integer(*v);
      return CellValue::null();
    case 2:
      if (auto v = read(row.get_i16(i))) return CellValue::integer(*v);
      return CellValue::null();
    case 4:
      if (auto v = read(row.get_i32(i))) return CellValue::integer(*v);
      return CellValue::null();
    case 8:
      if (auto v = read(row.get_i64(i))) return CellValue::integer(*v);
      return CellValue::null();
    default:
      for (std::uint32_t w : {8u, 4u, 2u, 1u}) {
        CellValue cell = integer_cell(row, i, w);
        if (cell.kind() != CellValue::Kind::Null) return cell;
      }
      return CellValue::null();
  }
}

CellValue float_cell(const tds::Row& row, std::size_t i, std::uint32_t width) {
  if (width == 4) {
    if (auto v = read(row.get_f32(i))) return CellValue::floating(static_cast<double>(*v));
    return CellValue::null();
  }
  if (auto v = read(row.get_f64(i))) return CellValue::floating(*v);
  if (width != 8) {
    if (auto v = read(row.get_f32(i))) return CellValue::floating(static_cast<double>(*v));
  }
  return CellValue::null();
}

// Money is exact from its scaled integer; decimals of any precision from their
// 128-bit magnitude. A float is only the last resort.
CellValue exact_cell(const tds::Row& row, std::size_t i, bool money) {
  if (money) {
    if (auto v = read(row.get_money(i))) return money_cell(*v);
  }
  if (auto v = read(row.get_decimal(i))) return decimal_cell(*v);
  if (auto v = read(row.get_f64(i))) return CellValue::text(plain_decimal(*v));
  return CellValue::null();
}

bool is_bytes_column(TypeId type) {
  return type == TypeId::BigVarBinary || type == TypeId::BigBinary || type == TypeId::Image;
}

// Every type without a reading of its own is shown as its text.
bool is_text_column(TypeId type) {
  switch (type) {
    case TypeId::Null:
    case TypeId::BigVarChar:
    case TypeId::BigChar:
    case TypeId::NVarChar:
    case TypeId::NChar:
    case TypeId::Text:
    case TypeId::NText:
    case TypeId::Xml:
    case TypeId::Udt:
    case TypeId::Variant:
      return true;
    default:
      return false;
  }
}

CellValue text_cell(const tds::Row& row, std::size_t i) {
  if (auto v = read(row.get_text(i))) return CellValue::text(std::move(*v));
  return CellValue::null();
}

}  // namespace

namespace {

// money_text's characters into `buf`; returns their end.
char* put_money(const tds::Money& money, char (&buf)[32]) {
  const bool negative = money.scaled < 0;
  const std::uint64_t magnitude =
      negative ? 0ULL - static_cast<std::uint64_t>(money.scaled) : static_cast<std::uint64_t>(money.scaled);
  char* end = buf;
  if (negative) *end++ = '-';
  end = std::to_chars(end, buf + sizeof buf, magnitude / 10000).ptr;
  const std::uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    // All four digits, then the trailing zeros taken back.
    *end++ = '.';
    end[0] = static_cast<char>('0' + fraction / 1000);
    end[1] = static_cast<char>('0' + fraction / 100 % 10);
    end[2] = static_cast<char>('0' + fraction / 10 % 10);
    end[3] = static_cast<char>('0' + fraction % 10);
    end += 4;
    while (end[-1] == '0') --end;
  }
  return end;
}

}  // namespace

std::string money_text(const tds::Money& money) {
  char buf[32];
  return std::string(buf, put_money(money, buf));
}

std::string_view mssql_type_name(const tds::Column& column) {
  switch (column.type) {
    case TypeId::Null:
      return "NULL";
    case TypeId::Bit:
    case TypeId::BitN:
      return "BIT";
    case TypeId::Int1:
      return "TINYINT";
    case TypeId::Int2:
      return "SMALLINT";
    case TypeId::Int4:
      return "INT";
    case TypeId::Int8:
      return "BIGINT";
    case TypeId::IntN:
      switch (column.declared_length) {
        case 1:
          return "TINYINT";
        case 2:
          return "SMALLINT";
        case 8:
          return "BIGINT";
        default:
          return "INT";
      }
    case TypeId::Flt4:
      return "REAL";
    case TypeId::Flt8:
      return "FLOAT";
    case TypeId::FltN:
      return column.declared_length == 4 ? "REAL" : "FLOAT";
    case TypeId::Money:
    case TypeId::MoneyN:
      return "MONEY";
    case TypeId::Money4:
      return "SMALLMONEY";
    case TypeId::DecimalN:
      return "DECIMAL";
    case TypeId::NumericN:
      return "NUMERIC";
    case TypeId::DateTim4:
      return "SMALLDATETIME";
    case TypeId::DateTime:
    case TypeId::DateTimeN:
      return "DATETIME";
    case TypeId::DateTime2N:
      return "DATETIME2";
    case TypeId::DateN:
      return "DATE";
    case TypeId::TimeN:
      return "TIME";
    case TypeId::DateTimeOffsetN:
      return "DATETIMEOFFSET";
    case TypeId::Guid:
      return "UNIQUEIDENTIFIER";
    case TypeId::BigVarBinary:
      return "VARBINARY";
    case TypeId::BigBinary:
      return "BINARY";
    case TypeId::Image:
      return "IMAGE";
    case TypeId::BigVarChar:
      return "VARCHAR";
    case TypeId::BigChar:
    case TypeId::NChar:
      return "CHAR";
    case TypeId::NVarChar:
      return "NVARCHAR";
    case TypeId::Text:
      return "TEXT";
    case TypeId::NText:
      return "NTEXT";
    case TypeId::Xml:
      return "XML";
    case TypeId::Udt:
      return "UNKNOWN";
    case TypeId::Variant:
      return "SQL_VARIANT";
  }
  return "UNKNOWN";
}

CellValue mssql_value_to_cell(const tds::Row& row, std::size_t index) {
  if (index >= row.size()) return CellValue::null();
  const tds::Column& column = row.columns().at(index);
  switch (column.type) {
    case TypeId::Bit:
    case TypeId::BitN:
      if (auto v = read(row.get_bool(index))) return CellValue::boolean(*v);
      return CellValue::null();
    case TypeId::Int1:
      return integer_cell(row, index, 1);
    case TypeId::Int2:
      return integer_cell(row, index, 2);
    case TypeId::Int4:
      return integer_cell(row, index, 4);
    case TypeId::Int8:
      return integer_cell(row, index, 8);
    case TypeId::IntN:
      return integer_cell(row, index, column.declared_length);
    case TypeId::Flt4:
      return float_cell(row, index, 4);
    case TypeId::Flt8:
      return float_cell(row, index, 8);
    case TypeId::FltN:
      return float_cell(row, index, column.declared_length);
    case TypeId::Money:
    case TypeId::MoneyN:
    case TypeId::Money4:
      return exact_cell(row, index, true);
    case TypeId::DecimalN:
    case TypeId::NumericN:
      return exact_cell(row, index, false);
    case TypeId::DateTim4:
    case TypeId::DateTime:
    case TypeId::DateTimeN:
    case TypeId::DateTime2N:
      if (auto v = read(row.get_datetime(index))) return CellValue::text(v->to_string());
      return CellValue::null();
    case TypeId::DateN:
      if (auto v = read(row.get_date(index))) return CellValue::text(v->to_string());
      return CellValue::null();
    case TypeId::TimeN:
      if (auto v = read(row.get_time(index))) return CellValue::text(v->to_string());
      return CellValue::null();
    case TypeId::DateTimeOffsetN:
      if (auto v = read(row.get_datetimeoffset(index))) return CellValue::text(v->to_string());
      return CellValue::null();
    case TypeId::Guid:
      if (auto v = read(row.get_guid(index))) return CellValue::text(v->to_string());
      return CellValue::null();
    default:
      break;
  }
  if (is_bytes_column(column.type)) {
    if (auto v = read(row.get_bytes(index))) return CellValue::bytes(std::move(*v));
    return CellValue::null();
  }
  if (is_text_column(column.type)) return text_cell(row, index);
  return CellValue::null();
}

namespace {

// The pairs of column type and value the decoder produces, each converted
// without the typed readings; any other pair takes the general reading.
CellPlan::Route route_of(const tds::Column& column) {
  using Route = CellPlan::Route;
  const std::uint32_t width = column.declared_length;
  switch (column.type) {
    case TypeId::Bit:
    case TypeId::BitN:
      return Route::Bool;
    case TypeId::Int4:
      return Route::Int32;
    case TypeId::Int8:
      return Route::Int64;
    case TypeId::Int1:
    case TypeId::Int2:
    case TypeId::IntN:
      return width == 4 ? Route::Int32 : width == 8 ? Route::Int64 : Route::General;
    case TypeId::Flt8:
      return Route::Float64;
    case TypeId::FltN:
      return width == 8 ? Route::Float64 : Route::General;
    case TypeId::Money:
    case TypeId::MoneyN:
    case TypeId::Money4:
      return Route::Money;
    case TypeId::DecimalN:
    case TypeId::NumericN:
      return Route::Decimal;
    case TypeId::DateTim4:
    case TypeId::DateTime:
    case TypeId::DateTimeN:
    case TypeId::DateTime2N:
      return Route::DateTime;
    default:
      break;
  }
  if (is_bytes_column(column.type)) return Route::Bytes;
  if (is_text_column(column.type)) return Route::Text;
  return Route::General;
}

// The texts of money, decimals and date-times are written on the stack and
// copied once into the cell, which holds them inline.
CellValue money_cell(const tds::Money& value) {
  char buf[32];
  return CellValue::text(std::string_view(buf, put_money(value, buf)));
}

CellValue decimal_cell(const tds::Decimal& value) {
  char buf[tds::Decimal::kMaxText];
  char* const end = buf + sizeof buf;
  const char* start = value.put_before(end);
  return CellValue::text(std::string_view(start, static_cast<std::size_t>(end - start)));
}

// DateTime::to_string's text, the date part taken from `day` while the rows
// stay on one day.
CellValue datetime_cell(const tds::DateTime& value, CellPlan::DayText& day) {
  if (day.days != value.date.days || !day.plain) {
    day.days = value.date.days;
    day.plain = value.date.put(day.text) != nullptr;
  }
  if (day.plain) {
    // 29 characters at most; GCC 12 cannot see that the cell never copies
    // them out of line, and warns of reading past a smaller buffer.
    char buf[2 * core::CellValue::kInlineCapacity];
    static_assert(sizeof buf >= sizeof day.text + 1 + 18);
    std::memcpy(buf, day.text, sizeof day.text);
    buf[sizeof day.text] = ' ';
    if (char* end = value.time.put(buf + sizeof day.text + 1)) return CellValue::text(std::string_view(buf, end));
  }
  return CellValue::text(value.to_string());
}

// A value as a Row holds it, whatever conversions the variant would allow.
template <class T>
tds::Value held(T value) {
  return tds::Value(std::in_place_type<T>, std::move(value));
}

}  // namespace

CellPlan::CellPlan(const std::vector<tds::Column>& columns)
    : days_(columns.size()),
      general_(std::make_shared<const std::vector<tds::Column>>(columns), std::vector<tds::Value>(columns.size())) {
  routes_.reserve(columns.size());
  for (const tds::Column& column : columns) routes_.push_back(route_of(column));
}

// The row's cell is still null and owns nothing: the value is built over it,
// with nothing to release on either side.
[[gnu::always_inline]] inline void CellPlan::push(CellValue&& cell) {
  if (column_ < count_) std::construct_at(cells_ + column_, std::move(cell));
  ++column_;
}

void CellPlan::general(tds::Value value) {
  std::vector<tds::Value>& values = general_.mutable_values();
  if (column_ >= values.size()) return push(CellValue::null());
  values[column_] = std::move(value);
  CellValue cell = mssql_value_to_cell(general_, column_);
  values[column_] = std::monostate{};
  push(std::move(cell));
}

// The row's cells start null.
void CellPlan::null() { ++column_; }

void CellPlan::put(bool value) {
  if (route() == Route::Bool) return push(CellValue::boolean(value));
  general(held(value));
}

void CellPlan::put(std::int32_t value) {
  if (route() == Route::Int32) return push(CellValue::integer(value));
  general(held(value));
}

void CellPlan::put(std::int64_t value) {
  if (route() == Route::Int64) return push(CellValue::integer(value));
  general(held(value));
}

void CellPlan::put(double value) {
  if (route() == Route::Float64) return push(CellValue::floating(value));
  general(held(value));
}

void CellPlan::put(const tds::Money& value) {
  if (route() == Route::Money) return push(money_cell(value));
  general(held(value));
}

void CellPlan::put(const tds::Decimal& value) {
  if (route() == Route::Decimal) return push(decimal_cell(value));
  general(held(value));
}

void CellPlan::put(const tds::DateTime& value) {
  if (route() == Route::DateTime) return push(datetime_cell(value, days_[column_]));
  general(held(value));
}

void CellPlan::bytes(std::span<const std::uint8_t> value) {
  if (route() == Route::Bytes) return push(CellValue::bytes(value));
  general(held(tds::Bytes(value.begin(), value.end())));
}

void CellPlan::text(std::string_view value) {
  if (route() == Route::Text) return push(CellValue::text(value));
  general(held(std::string(value)));
}

// The types no route takes as they come.
void CellPlan::put(std::uint8_t value) { general(held(value)); }
void CellPlan::put(std::int16_t value) { general(held(value)); }
void CellPlan::put(float value) { general(held(value)); }
void CellPlan::put(const tds::Date& value) { general(held(value)); }
void CellPlan::put(const tds::Time& value) { general(held(value)); }
void CellPlan::put(const tds::DateTimeOffset& value) { general(held(value)); }
void CellPlan::put(const tds::Guid& value) { general(held(value)); }

core::Row CellPlan::cells(tds::Row& row) {
  core::Row cells(row.size());
  fill_span(cells.data(), cells.size());
  for (const tds::Value& value : row.mutable_values()) {
    std::visit(
        [this](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            null();
          } else if constexpr (std::is_same_v<T, std::string>) {
            text(v);
          } else if constexpr (std::is_same_v<T, tds::Bytes>) {
            bytes(v);
          } else {
            put(v);
          }
        },
        value);
  }
  fill_span(nullptr, 0);
  return cells;
}

core::Row mssql_row_to_cells(tds::Row& row) { return CellPlan(row.columns()).cells(row); }

std::vector<core::Column> mssql_result_columns(const std::vector<tds::Column>& columns) {
  std::vector<core::Column> out;
  out.reserve(columns.size());
  for (const tds::Column& c : columns) {
    out.push_back(core::Column{c.name, std::string(mssql_type_name(c)), true, std::nullopt, false});
  }
  return out;
}

}  // namespace zevrindb::driver_mssql
