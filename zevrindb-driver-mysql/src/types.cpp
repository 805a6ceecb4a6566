/*
 * Converts MySQL field values into the cells shown to the user. type_name turns a column's
 * metadata into an SQL type name, cell_rule turns that name into a CellRule, and ResultColumn
 * stores the rule so that the names are not compared again for each cell. mysql_value_to_cell then
 * switches on the rule and checks the kind the value really has. A value that does not fit its
 * rule becomes null or plain text, depending on the rule; no error is raised. The names type_name
 * returns must therefore stay in step with those cell_rule looks for.
 */
#include "zevrindb/driver_mysql/types.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "zevrindb/core/entities/float_cell.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::driver_mysql {

using core::CellValue;

// Each of these factories sets kind_ along with the one member that belongs to it. Readers check
// kind() before they take a value, as signed_value does.
FieldValue FieldValue::int64(std::int64_t value) noexcept {
  FieldValue v;
  v.kind_ = Kind::Int;
  v.number_.i = value;
  return v;
}

FieldValue FieldValue::uint64(std::uint64_t value) noexcept {
  FieldValue v;
  v.kind_ = Kind::UInt;
  v.number_.u = value;
  return v;
}

FieldValue FieldValue::float32(float value) noexcept {
  FieldValue v;
  v.kind_ = Kind::Float;
  v.number_.f = value;
  return v;
}

FieldValue FieldValue::float64(double value) noexcept {
  FieldValue v;
  v.kind_ = Kind::Double;
  v.number_.d = value;
  return v;
}

FieldValue FieldValue::time(const MysqlTime& value) noexcept {
  FieldValue v;
  v.kind_ = Kind::Time;
  v.time_ = value;
  return v;
}

FieldValue FieldValue::bytes(std::string_view value) noexcept {
  FieldValue v;
  v.kind_ = Kind::Bytes;
  v.bytes_ = value;
  return v;
}

namespace {

struct RuleName {
  std::string_view name;
  CellRule rule;
};

// Exact names first, in the order the conversion table lists them.
constexpr RuleName kExactRules[] = {
    {"INT", CellRule::Int32},
    {"INTEGER", CellRule::Int32},
    {"TINYINT", CellRule::Int32},
    {"SMALLINT", CellRule::Int32},
    {"MEDIUMINT", CellRule::Int32},
    {"INT UNSIGNED", CellRule::UInt32},
    {"TINYINT UNSIGNED", CellRule::UInt32},
    {"SMALLINT UNSIGNED", CellRule::UInt32},
    {"MEDIUMINT UNSIGNED", CellRule::UInt32},
    {"BIGINT", CellRule::Int64},
    {"BIGINT UNSIGNED", CellRule::UInt64},
    {"BOOLEAN", CellRule::Boolean},
    {"TINYINT(1)", CellRule::Boolean},
    {"YEAR", CellRule::Year},
    {"FLOAT", CellRule::Float},
    {"DOUBLE", CellRule::Double},
    {"DECIMAL", CellRule::Decimal},
    {"NUMERIC", CellRule::Decimal},
    {"DATE", CellRule::Date},
    {"TIME", CellRule::Time},
    {"DATETIME", CellRule::DateTime},
    {"TIMESTAMP", CellRule::DateTime},
    {"JSON", CellRule::Json},
};

constexpr std::string_view kBinaryNames[] = {"BLOB", "TINYBLOB", "MEDIUMBLOB", "LONGBLOB", "BINARY", "VARBINARY"};

// Milder than binary_cell: control characters are kept as text, and only invalid UTF-8 turns into
// hex.
CellValue text_of_bytes(std::string_view bytes) {
  if (core::is_valid_utf8(bytes)) return CellValue::text(bytes);
  return CellValue::text(bytes_to_hex(bytes));
}

// Binary strings read as text only when they look like text: valid UTF-8
// without control characters other than tab and line breaks (b'101' is the
// byte 05, shown 0x05 rather than as an invisible character).
CellValue binary_cell(std::string_view bytes) {
  // The cast matters where char is signed: a byte of 0x80 or more would compare as negative and
  // count as a control character. Such bytes pass here and are left to the UTF-8 check.
  const bool looks_like_text = std::none_of(bytes.begin(), bytes.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F;
  });
  if (looks_like_text && core::is_valid_utf8(bytes)) return CellValue::text(bytes);
  return CellValue::text(bytes_to_hex(bytes));
}

// The value's digits, zero-padded to at least `width` as "{:0N}" would write
// them, without a format string to parse for every cell.
void append_padded(std::string& out, std::uint32_t value, std::size_t width) {
  // Ten characters hold the largest 32-bit value, 4294967295, so to_chars cannot run out of room.
  char digits[10];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  // The width is a minimum: 7 at width 2 gives "07", while 12345 at width 4 keeps its five digits.
  if (count < width) out.append(width - count, '0');
  out.append(digits, count);
}

void append_date(std::string& out, const MysqlTime& t) {
  append_padded(out, t.year, 4);
  out.push_back('-');
  append_padded(out, t.month, 2);
  out.push_back('-');
  append_padded(out, t.day, 2);
}

// The fraction of a second as the server holds it: none when zero, three
// digits for whole milliseconds, else all six, so that the text names the
// stored value exactly and reads back as it.
void append_fraction(std::string& out, std::uint32_t microsecond) {
  if (microsecond == 0) return;
  out.push_back('.');
  // 120000 gives ".120" and 5000 gives ".005", but 1500 is no whole millisecond and gives
  // ".001500".
  if (microsecond % 1000 == 0) {
    append_padded(out, microsecond / 1000, 3);
  } else {
    append_padded(out, microsecond, 6);
  }
}

std::string date_text(const MysqlTime& t) {
  std::string text;
  append_date(text, t);
  return text;
}

// A TIME: the time of day when it is one, else the signed duration with
// unpadded hours and the fraction dropped.
std::string time_text(const MysqlTime& t) {
  // Hour 23 without a sign is a time of day, "23:05:00"; hour 25 gives "25:05:00" and a negative
  // one hour gives "-1:05:00".
  if (!t.negative && t.hour < 24) {
    std::string text = fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
    append_fraction(text, t.microsecond);
    return text;
  }
  return fmt::format("{}{}:{:02}:{:02}", t.negative ? "-" : "", t.hour, t.minute, t.second);
}

// Brings both integer kinds to one signed type so that a single range check serves them. Unsigned
// values above INT64_MAX, and kinds that are not integers, give nullopt.
std::optional<std::int64_t> signed_value(const FieldValue& v) {
  if (v.kind() == FieldValue::Kind::Int) return v.as_int();
  if (v.kind() == FieldValue::Kind::UInt && v.as_uint() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v.as_uint());
  }
  return std::nullopt;
}

// Both bounds are inclusive. A value outside them becomes null instead of being wrapped or
// clamped: 3000000000 under the Int32 rule gives null, not a negative number.
CellValue integer_within(const FieldValue& v, std::int64_t low, std::int64_t high) {
  const auto value = signed_value(v);
  if (!value || *value < low || *value > high) return CellValue::null();
  return CellValue::integer(*value);
}

}  // namespace

// The returned names are the keys of cell_rule: a spelling changed here without its entry there
// sends the column to the Text rule or another one.
std::string type_name(const FieldMeta& meta) {
  // Numbers as enum_field_types and the field flags define them.
  constexpr std::uint32_t kUnsignedFlag = 32;
  constexpr std::uint32_t kEnumFlag = 256;
  constexpr std::uint32_t kSetFlag = 2048;
  constexpr std::uint32_t kBinaryCharset = 63;

  // Comes before the type number, so a column whose format is json gets the Json rule even when
  // its type is a text or blob one.
  if (meta.format_name == "json") return "JSON";
  const bool is_unsigned = (meta.flags & kUnsignedFlag) != 0;
  const bool binary = meta.charsetnr == kBinaryCharset;
  auto integer = [&](std::string_view name) {
    return is_unsigned ? std::string(name) + " UNSIGNED" : std::string(name);
  };
  auto string_kind = [&](std::string_view binary_name, std::string_view text_name) {
    // The flags win over the character set, so an ENUM or SET column sent with a string type
    // number keeps its own name.
    if ((meta.flags & kEnumFlag) != 0) return std::string("ENUM");
    if ((meta.flags & kSetFlag) != 0) return std::string("SET");
    return std::string(binary ? binary_name : text_name);
  };
  switch (meta.type) {
    case 0:    // DECIMAL
    case 246:  // NEWDECIMAL
      return "DECIMAL";
    case 1:
      // A length of 1 makes it BOOLEAN whatever the unsigned flag says; other lengths stay
      // TINYINT, signed or not.
      return meta.length == 1 ? "BOOLEAN" : integer("TINYINT");
    case 2:
      return integer("SMALLINT");
    case 3:
      return integer("INT");
    case 4:
      return "FLOAT";
    case 5:
      return "DOUBLE";
    case 6:
      return "NULL";
    case 7:
    case 17:
      return "TIMESTAMP";
    case 8:
      return integer("BIGINT");
    case 9:
      return integer("MEDIUMINT");
    case 10:
    case 14:
      return "DATE";
    case 11:
    case 19:
      return "TIME";
    case 12:
    case 18:
      return "DATETIME";
    case 13:
      return "YEAR";
    case 15:
    case 253:
      return string_kind("VARBINARY", "VARCHAR");
    case 16:
      return "BIT";
    case 245:
      return "JSON";
    case 247:
      return "ENUM";
    case 248:
      return "SET";
    case 249:
    case 250:
    case 251:
    case 252: {
      // The protocol names every BLOB and TEXT kind alike; the length tells them apart.
      const std::uint64_t chars = meta.length / std::max<std::uint32_t>(meta.char_max_bytes, 1);
      // Binary lengths are compared in bytes, text lengths in characters. The divisor is at least
      // 1, so a char_max_bytes of zero cannot divide by zero.
      const std::uint64_t size = binary ? meta.length : chars;
      // A text column of length 262140 at 4 bytes a character has size 65535, which gets no prefix
      // and reads TEXT; one more character would make it MEDIUMTEXT.
      const char* prefix = size <= 255 ? "TINY" : size <= 65535 ? "" : size <= 16777215 ? "MEDIUM" : "LONG";
      return std::string(prefix) + (binary ? "BLOB" : "TEXT");
    }
    case 254:
      return string_kind("BINARY", "CHAR");
    case 255:
      return "GEOMETRY";
    default:
      return "UNKNOWN";
  }
}

// Goes from exact names to prefixes and ends at Text, which takes every name not matched before,
// such as VARCHAR, ENUM or UNKNOWN. The comparison is case-sensitive.
CellRule cell_rule(std::string_view name) noexcept {
  for (const auto& entry : kExactRules) {
    if (entry.name == name) return entry.rule;
  }
  if (name.starts_with("BIT")) return CellRule::Bit;
  for (std::string_view binary : kBinaryNames) {
    if (binary == name) return CellRule::Binary;
  }
  // The plain names were matched above; the prefixes catch longer forms such as "DATETIME(6)".
  if (name.starts_with("DATETIME") || name.starts_with("TIMESTAMP")) return CellRule::DateTime;
  return CellRule::Text;
}

// The rule is computed from the member type_name, since the parameter has been moved from by then.
// Members are initialised in the order they are declared, so type_name must be declared before
// rule.
ResultColumn::ResultColumn(std::string name_, std::string type_name_)
    : name(std::move(name_)), type_name(std::move(type_name_)), rule(cell_rule(type_name)) {}

std::optional<std::size_t> RowView::index_of(std::string_view name) const noexcept {
  // Looks no further than the shorter of the two lists, so a returned index is valid in both. With
  // duplicate column names the first one wins.
  const std::size_t count = std::min(columns.size(), values.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (columns[i].name == name) return i;
  }
  return std::nullopt;
}

std::string bytes_to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 + bytes.size() * 2);
  out += "0x";
  // The bytes must be unsigned: a negative char shifted right would index before the start of
  // kDigits. Byte 0xAF gives "AF", and empty input gives just "0x".
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

std::string format_datetime(const MysqlTime& t) {
  std::string text;
  // Room for the longest usual form: 19 characters of date and time, then a dot and six digits.
  text.reserve(26);
  append_date(text, t);
  text.push_back(' ');
  append_padded(text, t.hour, 2);
  text.push_back(':');
  append_padded(text, t.minute, 2);
  text.push_back(':');
  append_padded(text, t.second, 2);
  append_fraction(text, t.microsecond);
  return text;
}

// Writes a value by its kind alone, without looking at the column's rule. An index past the row
// gives null, like a stored NULL.
CellValue try_as_text(const RowView& row, std::size_t index) {
  if (index >= row.size()) return CellValue::null();
  const FieldValue& v = row.values[index];
  switch (v.kind()) {
    case FieldValue::Kind::Null:
      return CellValue::null();
    case FieldValue::Kind::Bytes:
      return text_of_bytes(v.as_bytes());
    case FieldValue::Kind::Int:
      return CellValue::text(std::to_string(v.as_int()));
    case FieldValue::Kind::UInt:
      return CellValue::text(std::to_string(v.as_uint()));
    case FieldValue::Kind::Float:
      return CellValue::text(fmt::format("{}", v.as_float()));
    case FieldValue::Kind::Double:
      return CellValue::text(fmt::format("{}", v.as_double()));
    case FieldValue::Kind::Time:
      // The kind does not tell a date from a time of day, so the full form is written.
      // mysql_value_to_cell formats Date and Time columns itself before it falls back to this
      // method.
      return CellValue::text(format_datetime(v.as_time()));
  }
  return CellValue::null();
}

CellValue mysql_value_to_cell(const RowView& row, std::size_t index) {
  // Values and columns are checked separately because the rule is read from one list and the value
  // from the other.
  if (index >= row.size() || index >= row.columns.size()) return CellValue::null();
  const FieldValue& v = row.values[index];
  // NULL is settled here, so the rules below deal with real values only.
  if (v.is_null()) return CellValue::null();
  using Kind = FieldValue::Kind;
  switch (row.columns[index].rule) {
    case CellRule::Int32:
      return integer_within(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    case CellRule::UInt32:
      return integer_within(v, 0, std::numeric_limits<std::uint32_t>::max());
    case CellRule::Int64:
      return integer_within(v, std::numeric_limits<std::int64_t>::min(), INT64_MAX);
    case CellRule::UInt64:
      // Integer cells are signed 64-bit, so larger values are written as text to keep their
      // digits: 9223372036854775807 is an integer cell, 9223372036854775808 a text one.
      if (v.kind() == Kind::UInt) {
        if (v.as_uint() <= static_cast<std::uint64_t>(INT64_MAX)) {
          return CellValue::integer(static_cast<std::int64_t>(v.as_uint()));
        }
        return CellValue::text(std::to_string(v.as_uint()));
      }
      // A signed value is accepted when it is not negative; a negative one gives null.
      return integer_within(v, 0, INT64_MAX);
    case CellRule::Boolean:
      // Read as one unsigned byte, so a stored -1 reads as 255.
      if (v.kind() == Kind::Int && v.as_int() >= -128 && v.as_int() <= 255) {
        return CellValue::integer(static_cast<std::uint8_t>(v.as_int()));
      }
      // Reached by unsigned values and by signed ones outside -128 to 255; the latter, and
      // unsigned values above 255, give null.
      return integer_within(v, 0, 255);
    case CellRule::Year:
      return integer_within(v, std::numeric_limits<std::int16_t>::min(), INT16_MAX);
    case CellRule::Float:
      if (v.kind() == Kind::Float) return core::float_cell(v.as_float());
      if (v.kind() == Kind::Double) return core::float_cell(v.as_double());
      return CellValue::null();
    case CellRule::Double:
      if (v.kind() == Kind::Double) return core::float_cell(v.as_double());
      if (v.kind() == Kind::Float) return core::float_cell(v.as_float());
      return CellValue::null();
    case CellRule::Decimal:
      // Stays text, so the digits the server sent are not rounded through a floating-point number.
      return try_as_text(row, index);
    case CellRule::Date:
      if (v.kind() == Kind::Time) return CellValue::text(date_text(v.as_time()));
      // Takes what is not a typed time, such as a date decode_text_value could not read and left
      // as bytes; the user then sees the server's own text.
      return try_as_text(row, index);
    case CellRule::Time:
      if (v.kind() == Kind::Time) return CellValue::text(time_text(v.as_time()));
      return try_as_text(row, index);
    case CellRule::DateTime:
      if (v.kind() == Kind::Time) return CellValue::text(format_datetime(v.as_time()));
      return try_as_text(row, index);
    case CellRule::Json: {
      if (v.kind() != Kind::Bytes) return CellValue::null();
      auto parsed = core::json::parse(v.as_bytes());
      // Text that does not parse as JSON is shown as null, not as the raw text.
      if (!parsed) return CellValue::null();
      return CellValue::json(std::move(*parsed));
    }
    case CellRule::Bit:
      // Hex even when the bytes are printable: a BIT value of 0x41 shows as 0x41, not as the
      // letter A. The Binary rule below would show the letter.
      if (v.kind() == Kind::Bytes) return CellValue::text(bytes_to_hex(v.as_bytes()));
      return CellValue::null();
    case CellRule::Binary:
      if (v.kind() == Kind::Bytes) return binary_cell(v.as_bytes());
      return CellValue::null();
    case CellRule::Text:
      return try_as_text(row, index);
  }
  return CellValue::null();
}

}  // namespace zevrindb::driver_mysql
