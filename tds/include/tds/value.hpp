#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tds/error.hpp"

namespace tds {

// TDS data types by their wire code.
enum class TypeId : std::uint8_t {
  Null = 0x1F,
  Int1 = 0x30,
  Bit = 0x32,
  Int2 = 0x34,
  Int4 = 0x38,
  DateTim4 = 0x3A,
  Flt4 = 0x3B,
  Money = 0x3C,
  DateTime = 0x3D,
  Flt8 = 0x3E,
  Money4 = 0x7A,
  Int8 = 0x7F,
  Guid = 0x24,
  IntN = 0x26,
  BitN = 0x68,
  DecimalN = 0x6A,
  NumericN = 0x6C,
  FltN = 0x6D,
  MoneyN = 0x6E,
  DateTimeN = 0x6F,
  DateN = 0x28,
  TimeN = 0x29,
  DateTime2N = 0x2A,
  DateTimeOffsetN = 0x2B,
  BigVarBinary = 0xA5,
  BigVarChar = 0xA7,
  BigBinary = 0xAD,
  BigChar = 0xAF,
  NVarChar = 0xE7,
  NChar = 0xEF,
  Xml = 0xF1,
  Udt = 0xF0,
  Text = 0x23,
  Image = 0x22,
  NText = 0x63,
  Variant = 0x62,
};

struct Column {
  std::string name;
  TypeId type = TypeId::Null;
  // Declared length in bytes; for the nullable integer, float, money and
  // date-time types it tells the width (4 or 8...). 0xFFFF marks a MAX type.
  std::uint32_t declared_length = 0;
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  bool nullable = true;
  std::string udt_type_name;  // "hierarchyid", ... for CLR types
};

// A 128-bit magnitude aligned like a 64-bit one: with 16-byte alignment a
// Decimal would pad every Value, of which each row holds one per column, from
// 40 bytes to 48.
typedef unsigned __int128 DecimalMagnitude __attribute__((aligned(8)));

// Exact decimal: up to 38 digits and their scale.
struct Decimal {
  DecimalMagnitude magnitude = 0;
  bool negative = false;
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;

  std::string to_string() const;  // "-12.50": exactly `scale` fraction digits
  // to_string's text written to end at `end`, with kMaxText bytes of room
  // before it (39 digits, a point, a sign and a scale's zeros); returns its start.
  static constexpr std::size_t kMaxText = 300;
  char* put_before(char* end) const;
  double to_double() const;
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

// money and smallmoney: the scaled integer the server stores (units of 1/10000).
struct Money {
  std::int64_t scaled = 0;
  std::string to_string() const;  // always four fraction digits
  double to_double() const { return static_cast<double>(scaled) / 10000.0; }
  friend bool operator==(const Money&, const Money&) = default;
};

struct CivilDate {
  std::int32_t year = 1;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 0001-01-01 (proleptic Gregorian).
struct Date {
  std::int32_t days = 0;
  CivilDate civil() const;
  static Date from_civil(CivilDate date);
  std::string to_string() const;  // YYYY-MM-DD
  // to_string's 10 characters into `out` for the years 0-9999, returning their
  // end; null for other years.
  char* put(char* out) const;
  friend bool operator==(const Date&, const Date&) = default;
};

struct Time {
  std::uint64_t nanoseconds = 0;  // since midnight
  std::string to_string() const;  // HH:MM:SS with .fff/.ffffff/.fffffffff when not whole seconds
  // to_string's text (at most 18 characters) into `out` for a time within the
  // day, returning its end; null for other times.
  char* put(char* out) const;
  friend bool operator==(const Time&, const Time&) = default;
};

// A date-time without zone: datetime, smalldatetime, datetime2.
struct DateTime {
  Date date;
  Time time;
  std::string to_string() const;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct DateTimeOffset {
  DateTime utc;
  std::int16_t offset_minutes = 0;
  DateTime local() const;
  std::string to_string() const;  // local time then +HH:MM
  friend bool operator==(const DateTimeOffset&, const DateTimeOffset&) = default;
};

struct Guid {
  std::array<std::uint8_t, 16> bytes{};  // as on the wire
  std::string to_string() const;         // lower case, in the server's text order
  friend bool operator==(const Guid&, const Guid&) = default;
};

using Bytes = std::vector<std::uint8_t>;

using Value = std::variant<std::monostate, bool, std::uint8_t, std::int16_t, std::int32_t, std::int64_t, float, double,
                           Decimal, Money, Date, Time, DateTime, DateTimeOffset, Guid, Bytes, std::string>;
static_assert(sizeof(Value) <= 40, "a Value grew: every decoded row pays for it once per column");

// A reading: the value, no value for a null, or an error when it cannot be read in that form.
template <typename T>
using Read = std::expected<std::optional<T>, Error>;

// Takes a row's values one by one, in column order, as they are decoded: a
// reader that keeps rows in a form of its own then builds no Row for them.
// Each value comes as the type a Row would hold it in, a NULL as null();
// texts and bytes are lent for the call only.
class ValueSink {
 public:
  virtual void null() = 0;
  virtual void put(bool value) = 0;
  virtual void put(std::uint8_t value) = 0;
  virtual void put(std::int16_t value) = 0;
  virtual void put(std::int32_t value) = 0;
  virtual void put(std::int64_t value) = 0;
  virtual void put(float value) = 0;
  virtual void put(double value) = 0;
  virtual void put(const Decimal& value) = 0;
  virtual void put(const Money& value) = 0;
  virtual void put(const Date& value) = 0;
  virtual void put(const Time& value) = 0;
  virtual void put(const DateTime& value) = 0;
  virtual void put(const DateTimeOffset& value) = 0;
  virtual void put(const Guid& value) = 0;
  virtual void bytes(std::span<const std::uint8_t> value) = 0;
  virtual void text(std::string_view value) = 0;

 protected:
  ValueSink() = default;
  ValueSink(const ValueSink&) = default;
  ValueSink& operator=(const ValueSink&) = default;
  ~ValueSink() = default;
};

namespace detail {
class ResponseDecoder;
}  // namespace detail

class Row {
 public:
  Row() = default;
  Row(std::shared_ptr<const std::vector<Column>> columns, std::vector<Value> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  std::size_t size() const noexcept { return values_.size(); }
  const std::vector<Column>& columns() const { return *columns_; }
  const std::shared_ptr<const std::vector<Column>>& shared_columns() const noexcept { return columns_; }
  const Value& value(std::size_t index) const { return values_.at(index); }
  // For a reader that moves values out; the row keeps its columns.
  std::vector<Value>& mutable_values() noexcept { return values_; }
  bool is_null(std::size_t index) const;

  Read<bool> get_bool(std::size_t index) const;
  Read<std::uint8_t> get_u8(std::size_t index) const;
  Read<std::int16_t> get_i16(std::size_t index) const;
  Read<std::int32_t> get_i32(std::size_t index) const;
  Read<std::int64_t> get_i64(std::size_t index) const;
  Read<float> get_f32(std::size_t index) const;
  Read<double> get_f64(std::size_t index) const;  // floats, money and decimals
  Read<Decimal> get_decimal(std::size_t index) const;
  Read<Money> get_money(std::size_t index) const;
  Read<Date> get_date(std::size_t index) const;
  Read<Time> get_time(std::size_t index) const;
  Read<DateTime> get_datetime(std::size_t index) const;
  Read<DateTimeOffset> get_datetimeoffset(std::size_t index) const;
  Read<Guid> get_guid(std::size_t index) const;
  Read<Bytes> get_bytes(std::size_t index) const;
  Read<std::string> get_text(std::size_t index) const;

 private:
  friend class detail::ResponseDecoder;  // decodes rows in place
  std::shared_ptr<const std::vector<Column>> columns_;
  std::vector<Value> values_;
};

}  // namespace tds
