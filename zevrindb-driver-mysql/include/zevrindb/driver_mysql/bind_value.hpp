#pragma once

// Values that travel as parameters of prepared statements. Filter, key,
// insert and update values are never written into SQL text, so no server
// setting (NO_BACKSLASH_ESCAPES, the character set) can change what a
// statement does with them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/driver_mysql/column_class.hpp"

namespace zevrindb::driver_mysql {

class BindValue {
 public:
  enum class Kind : std::uint8_t { Null, Int, UInt, Double, Decimal, Text, Bytes };

  BindValue() noexcept = default;  // SQL NULL
  static BindValue integer(std::int64_t value) { return BindValue(Value(std::in_place_index<1>, value)); }
  static BindValue unsigned_integer(std::uint64_t value) { return BindValue(Value(std::in_place_index<2>, value)); }
  static BindValue floating(double value) { return BindValue(Value(std::in_place_index<3>, value)); }
  // An exact number in decimal notation ("12.50", "-7", 30 digits).
  static BindValue decimal(std::string text) { return BindValue(Value(std::in_place_index<4>, std::move(text))); }
  static BindValue text(std::string text) { return BindValue(Value(std::in_place_index<5>, std::move(text))); }
  static BindValue bytes(std::string bytes) { return BindValue(Value(std::in_place_index<6>, std::move(bytes))); }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  std::int64_t as_int() const { return std::get<1>(value_); }
  std::uint64_t as_uint() const { return std::get<2>(value_); }
  double as_double() const { return std::get<3>(value_); }
  // Decimal, Text and Bytes.
  const std::string& as_string() const;

  friend bool operator==(const BindValue&, const BindValue&) = default;

 private:
  using Value =
      std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string, std::string, std::string>;
  explicit BindValue(Value value) : value_(std::move(value)) {}
  Value value_;
};

// A number as written in JSON or a filter: an integer when it is one that
// fits, an exact decimal without an exponent, a double with one. None when
// the text is not such a number.
std::optional<BindValue> number_value(std::string_view text);

// An inserted or updated value: null as NULL, true and false as 1 and 0, a
// number as a number, a string as text, an array or object as its compact
// JSON text.
BindValue row_value(const core::json::JsonValue& value);

// One value of a row key (never null: a null key value is compared with IS
// NULL): booleans as 1 and 0, bytes as bytes, JSON as its compact text.
BindValue key_value(const core::CellValue& cell);

// A filter value by the column's class. Strings: Integer takes an optional
// sign and digits (the whole trimmed text), Numeric a decimal or exponent
// number holding a digit (the whole trimmed text), Boolean the words 1, t, y,
// true, yes and 0, f, n, false, no (trimmed, any case), Binary "0x" and an
// even number of hexadecimal digits (at least two; untrimmed) as those bytes;
// any other string is text. Booleans are 1 and 0, numbers numbers, null,
// arrays and objects NULL.
BindValue filter_value(ColumnClass column_class, const core::json::JsonValue& value);

}  // namespace zevrindb::driver_mysql
