#pragma once

// Server values into cells. Every result value reaches the engine as a
// `CellValue` chosen by the type name of its column; the conversion never
// fails and prefers readable text over raw bytes. Booleans arrive as integers
// and binary data as text (readable, or "0x" and hexadecimal digits).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevrindb/core/entities/query.hpp"

namespace zevrindb::driver_mysql {

// A date, time or date-time as the client library hands it over. A TIME
// keeps its whole hours in `hour` (838 for 838:59:59) and its sign apart.
struct MysqlTime {
  bool negative = false;
  std::uint32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  std::uint32_t microsecond = 0;

  friend bool operator==(const MysqlTime&, const MysqlTime&) = default;
};

// One value of a result row as decoded by the client library: numbers and
// temporal values typed, everything else the value's bytes. Bytes are viewed,
// not owned: a row is read before the next one is fetched.
class FieldValue {
 public:
  enum class Kind : std::uint8_t { Null, Int, UInt, Float, Double, Time, Bytes };

  FieldValue() noexcept = default;  // Null
  static FieldValue int64(std::int64_t value) noexcept;
  static FieldValue uint64(std::uint64_t value) noexcept;
  static FieldValue float32(float value) noexcept;
  static FieldValue float64(double value) noexcept;
  static FieldValue time(const MysqlTime& value) noexcept;
  static FieldValue bytes(std::string_view value) noexcept;

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  // Accessors for the matching kind.
  std::int64_t as_int() const noexcept { return number_.i; }
  std::uint64_t as_uint() const noexcept { return number_.u; }
  float as_float() const noexcept { return number_.f; }
  double as_double() const noexcept { return number_.d; }
  const MysqlTime& as_time() const noexcept { return time_; }
  std::string_view as_bytes() const noexcept { return bytes_; }

 private:
  Kind kind_ = Kind::Null;
  union {
    std::int64_t i;
    std::uint64_t u;
    float f;
    double d;
  } number_{};
  MysqlTime time_{};
  std::string_view bytes_;
};

// What the server reports about a result column, as far as its type name
// depends on it (MYSQL_FIELD, plus the extended-metadata format name).
struct FieldMeta {
  std::uint16_t type = 0;  // enum_field_types
  std::uint32_t flags = 0;
  std::uint32_t charsetnr = 0;       // 63: binary
  std::uint64_t length = 0;          // in bytes
  std::uint32_t char_max_bytes = 1;  // of the column's character set
  std::string_view format_name;      // "json" for MariaDB's JSON columns
};

// The column's type name: the MySQL type in capitals ("INT", "VARCHAR",
// "DATETIME"), " UNSIGNED" after unsigned integer types, "BOOLEAN" for a
// TINYINT of display width 1, "JSON" for JSON columns (MySQL's own type or
// MariaDB's text marked "json"), the binary string kinds as "BINARY",
// "VARBINARY", "TINYBLOB", "BLOB", "MEDIUMBLOB", "LONGBLOB".
std::string type_name(const FieldMeta& meta);

// How a column's values become cells; decided once per column from its type
// name (the table of mysql_value_to_cell).
enum class CellRule : std::uint8_t {
  Int32,
  UInt32,
  Int64,
  UInt64,
  Boolean,
  Year,
  Float,
  Double,
  Decimal,
  Date,
  Time,
  DateTime,
  Json,
  Bit,
  Binary,
  Text,
};

CellRule cell_rule(std::string_view type_name) noexcept;

struct ResultColumn {
  std::string name;
  std::string type_name;
  CellRule rule = CellRule::Text;

  ResultColumn() = default;
  ResultColumn(std::string name, std::string type_name);
};

// One row: its columns and its values, position by position.
struct RowView {
  std::span<const ResultColumn> columns;
  std::span<const FieldValue> values;

  std::size_t size() const noexcept { return values.size(); }
  // The first column with exactly this name.
  std::optional<std::size_t> index_of(std::string_view name) const noexcept;
};

// The cell of one value. An index past the row, or SQL NULL, gives null.
core::CellValue mysql_value_to_cell(const RowView& row, std::size_t index);

// The value as text: UTF-8 bytes as they are (zero bytes kept), any other
// bytes as `bytes_to_hex`; null when the value has no bytes.
core::CellValue try_as_text(const RowView& row, std::size_t index);

// "0x" and two upper-case hexadecimal digits per byte.
std::string bytes_to_hex(std::string_view bytes);

// "%Y-%m-%d %H:%M:%S", then, when the fraction is not zero, "." and three
// digits for a whole number of milliseconds, else six of microseconds.
std::string format_datetime(const MysqlTime& value);

}  // namespace zevrindb::driver_mysql
