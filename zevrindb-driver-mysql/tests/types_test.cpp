// Type names from column metadata and cells from values, over metadata and
// values made up here: among them MySQL 8's own JSON column type (245), which
// the MariaDB test server never sends.

#include <gtest/gtest.h>

#include <mysql.h>

#include "text_values.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_mysql/types.hpp"

namespace zevrindb::driver_mysql {
namespace {

using core::CellValue;

// Builds column metadata and values by hand and checks the steps from a server's answer to a cell:
// metadata to a type name, type name and value to a cell, and text-protocol strings to the typed
// values of the binary protocol. The type name links the first two steps, since it selects how a
// value is converted. The defaults here describe a plain binary column, charset 63 being MySQL's
// number for binary, so a case spells out only what differs.
FieldMeta meta(enum_field_types type, std::uint32_t flags = 0, std::uint32_t charset = 63, std::uint64_t length = 11,
               std::uint32_t char_max_bytes = 1, std::string_view format = {}) {
  return FieldMeta{static_cast<std::uint16_t>(type), flags, charset, length, char_max_bytes, format};
}

TEST(MysqlTypeNames, FollowTheColumnMetadata) {
  constexpr std::uint32_t kUtf8mb4 = 45;
  struct Case {
    // For strings and blobs the charset separates text from bytes: the same type code gives
    // VARCHAR with charset 45 and VARBINARY with 63. The enum and set flags take precedence over
    // the plain CHAR name, and the unsigned flag adds nothing to YEAR or DECIMAL.
    FieldMeta meta;
    std::string name;
  };
  // Length settles the rest. A TINY of length 1 is BOOLEAN, and blobs are named by the largest
  // size of each kind, from 255 to 4294967295. Text lengths are in bytes, so 262140 at 4 bytes per
  // character is 65535 characters, a TEXT.
  const std::vector<Case> cases = {
      {meta(MYSQL_TYPE_LONG), "INT"},
      {meta(MYSQL_TYPE_LONG, UNSIGNED_FLAG), "INT UNSIGNED"},
      {meta(MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG, 63, 20), "BIGINT UNSIGNED"},
      {meta(MYSQL_TYPE_TINY, 0, 63, 1), "BOOLEAN"},
      {meta(MYSQL_TYPE_TINY, UNSIGNED_FLAG, 63, 3), "TINYINT UNSIGNED"},
      {meta(MYSQL_TYPE_SHORT), "SMALLINT"},
      {meta(MYSQL_TYPE_INT24), "MEDIUMINT"},
      {meta(MYSQL_TYPE_YEAR, UNSIGNED_FLAG | ZEROFILL_FLAG, 63, 4), "YEAR"},
      {meta(MYSQL_TYPE_NEWDECIMAL, UNSIGNED_FLAG), "DECIMAL"},
      {meta(MYSQL_TYPE_FLOAT), "FLOAT"},
      {meta(MYSQL_TYPE_DOUBLE), "DOUBLE"},
      {meta(MYSQL_TYPE_DATE), "DATE"},
      {meta(MYSQL_TYPE_TIME2), "TIME"},
      {meta(MYSQL_TYPE_DATETIME2), "DATETIME"},
      {meta(MYSQL_TYPE_TIMESTAMP), "TIMESTAMP"},
      {meta(MYSQL_TYPE_BIT), "BIT"},
      {meta(MYSQL_TYPE_VAR_STRING, 0, kUtf8mb4, 80, 4), "VARCHAR"},
      {meta(MYSQL_TYPE_VAR_STRING, BINARY_FLAG, 63, 10), "VARBINARY"},
      {meta(MYSQL_TYPE_STRING, 0, kUtf8mb4, 4, 4), "CHAR"},
      {meta(MYSQL_TYPE_STRING, BINARY_FLAG, 63, 4), "BINARY"},
      {meta(MYSQL_TYPE_STRING, ENUM_FLAG, kUtf8mb4, 4, 4), "ENUM"},
      {meta(MYSQL_TYPE_STRING, SET_FLAG, kUtf8mb4, 4, 4), "SET"},
      {meta(MYSQL_TYPE_BLOB, BLOB_FLAG, 63, 255), "TINYBLOB"},
      {meta(MYSQL_TYPE_BLOB, BLOB_FLAG, 63, 65535), "BLOB"},
      {meta(MYSQL_TYPE_BLOB, BLOB_FLAG, 63, 16777215), "MEDIUMBLOB"},
      {meta(MYSQL_TYPE_BLOB, BLOB_FLAG, 63, 4294967295), "LONGBLOB"},
      {meta(MYSQL_TYPE_BLOB, BLOB_FLAG, kUtf8mb4, 262140, 4), "TEXT"},
      {meta(MYSQL_TYPE_BLOB, BLOB_FLAG, kUtf8mb4, 4294967295, 4), "LONGTEXT"},
      // MariaDB: JSON is LONGTEXT marked "json" in the extended metadata.
      {meta(MYSQL_TYPE_BLOB, BLOB_FLAG, kUtf8mb4, 4294967295, 4, "json"), "JSON"},
      // MySQL 8: a type of its own.
      {meta(MYSQL_TYPE_JSON, BLOB_FLAG, 63, 4294967295), "JSON"},
      {meta(MYSQL_TYPE_GEOMETRY), "GEOMETRY"},
      {meta(MYSQL_TYPE_NULL), "NULL"},
  };
  // The cases carry no label, so a failure prints the numeric type code.
  for (const auto& c : cases) EXPECT_EQ(type_name(c.meta), c.name) << "type " << c.meta.type;
}

// One value in a one-column row of the given type name.
std::string cell(std::string_view type, const FieldValue& value) {
  const ResultColumn column("c", std::string(type));
  // The spans point at the local column and at the caller's value, so both must stay alive for the
  // length of the call.
  const CellValue result = mysql_value_to_cell(RowView{std::span(&column, 1), std::span(&value, 1)}, 0);
  // Text is visited as a string_view and copied into a new string, because the result it may point
  // into ends with this function.
  return result.visit([](const auto& v) -> std::string {
    using T = std::decay_t<decltype(v)>;
    // The branches have to be if constexpr, since a body such as std::to_string(v) does not
    // compile for all alternatives. Doubles go through the JSON writer, which prints 0.1 where
    // std::to_string would print 0.100000.
    if constexpr (std::is_same_v<T, std::monostate>)
      return "null";
    else if constexpr (std::is_same_v<T, std::int64_t>)
      return "int " + std::to_string(v);
    else if constexpr (std::is_same_v<T, double>)
      return core::json::to_compact(v);
    else if constexpr (std::is_same_v<T, std::string_view>)
      return "text " + std::string(v);
    else if constexpr (std::is_same_v<T, core::json::JsonValue>)
      return "json " + core::json::to_compact(v);
    else
      return "other";
  });
}

MysqlTime datetime(std::uint32_t microsecond) { return MysqlTime{false, 2024, 5, 6, 7, 8, 9, microsecond}; }
// Minutes and seconds are fixed at 20:30. The hour may pass 23, because a TIME is a span and not a
// time of day.
MysqlTime duration(bool negative, std::uint32_t hour, std::uint32_t microsecond = 0) {
  return MysqlTime{negative, 0, 0, 0, hour, 20, 30, microsecond};
}

// The type name chooses the conversion, and a value of the wrong kind gives null instead of being
// parsed: the bytes "12" under INT are not read as 12. Broken JSON gives null too, while a TIME
// that arrives as bytes stays text.
TEST(MysqlCells, FollowTheTypeName) {
  struct Case {
    std::string type;
    FieldValue value;
    std::string cell;
  };
  // BOOLEAN keeps the low byte, so -1 becomes 255. The FLOAT case guards against widening, as 0.1f
  // taken as a double would print 0.10000000149011612. VARCHAR bytes that are not valid UTF-8 turn
  // to hex, but a zero byte stays in the text: five characters of prefix and three of value make
  // the length 8.
  const std::vector<Case> cases = {
      {"INT", FieldValue::int64(-5), "int -5"},
      {"INT", FieldValue::bytes("12"), "null"},
      {"BIGINT UNSIGNED", FieldValue::uint64(18446744073709551615ull), "text 18446744073709551615"},
      {"BIGINT UNSIGNED", FieldValue::uint64(9223372036854775807ull), "int 9223372036854775807"},
      {"BOOLEAN", FieldValue::int64(-1), "int 255"},
      {"TINYINT(1)", FieldValue::int64(1), "int 1"},
      // The shortest text that reads back as the same 4-byte float.
      {"FLOAT", FieldValue::float32(0.1f), "0.1"},
      {"DOUBLE", FieldValue::float64(0.1), "0.1"},
      {"DECIMAL", FieldValue::bytes("12.50"), "text 12.50"},
      {"DATE", FieldValue::time(MysqlTime{false, 2024, 5, 6}), "text 2024-05-06"},
      // Every digit the server holds, and no more than it takes.
      {"DATETIME", FieldValue::time(datetime(123456)), "text 2024-05-06 07:08:09.123456"},
      {"DATETIME", FieldValue::time(datetime(123000)), "text 2024-05-06 07:08:09.123"},
      {"DATETIME", FieldValue::time(datetime(1)), "text 2024-05-06 07:08:09.000001"},
      {"DATETIME", FieldValue::time(datetime(0)), "text 2024-05-06 07:08:09"},
      {"TIMESTAMP", FieldValue::time(datetime(999)), "text 2024-05-06 07:08:09.000999"},
      {"TIMESTAMP", FieldValue::time(datetime(123456)), "text 2024-05-06 07:08:09.123456"},
      {"DATETIME(6)", FieldValue::time(datetime(500000)), "text 2024-05-06 07:08:09.500"},
      {"TIME", FieldValue::time(duration(false, 10, 500000)), "text 10:20:30.500"},
      {"TIME", FieldValue::time(duration(false, 10, 5)), "text 10:20:30.000005"},
      {"TIME", FieldValue::time(duration(true, 1, 5)), "text -1:20:30"},
      {"TIME", FieldValue::time(duration(false, 100)), "text 100:20:30"},
      {"TIME", FieldValue::bytes("bad"), "text bad"},
      {"JSON", FieldValue::bytes(R"({"a":[1,2.50],"b":null})"), R"(json {"a":[1,2.50],"b":null})"},
      {"JSON", FieldValue::bytes("{broken"), "null"},
      {"BIT", FieldValue::bytes(std::string_view("\x01", 1)), "text 0x01"},
      {"VARBINARY", FieldValue::bytes("abc"), "text abc"},
      {"VARBINARY", FieldValue::bytes(std::string_view("a\0b", 3)), "text 0x610062"},
      {"BLOB", FieldValue::bytes("\xFF\xFE"), "text 0xFFFE"},
      {"VARCHAR", FieldValue::bytes(std::string_view("a\0b", 3)), std::string("text a\0b", 8)},
      {"VARCHAR", FieldValue::bytes("\xFF"), "text 0xFF"},
      {"GEOMETRY", FieldValue(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell(c.type, c.value), c.cell) << c.type;

  const ResultColumn column("c", "INT");
  const FieldValue value = FieldValue::int64(1);
  // Index 1 is past the only column, and the answer is a null cell, not a read beyond the span.
  EXPECT_EQ(mysql_value_to_cell(RowView{std::span(&column, 1), std::span(&value, 1)}, 1), CellValue::null());
}

TEST(MysqlCells, HexAndDateTimeTexts) {
  // The explicit length is needed because the first byte is zero and would otherwise end the
  // literal.
  EXPECT_EQ(bytes_to_hex(std::string_view("\x00\xFF", 2)), "0x00FF");
  EXPECT_EQ(bytes_to_hex(""), "0x");
  // The last digits are neither cut nor rounded to .124.
  EXPECT_EQ(format_datetime(datetime(123999)), "2024-05-06 07:08:09.123999");
  // Every field zero-padded to its width, never cut: a fraction under a
  // millisecond keeps its leading zeros, a year past 9999 its five digits.
  const struct {
    MysqlTime time;
    const char* text;
  } padded[] = {
      {{false, 5, 1, 2, 3, 4, 5, 0}, "0005-01-02 03:04:05"},
      {{false, 0, 0, 0, 0, 0, 0, 0}, "0000-00-00 00:00:00"},
      {{false, 10000, 12, 31, 23, 59, 59, 999}, "10000-12-31 23:59:59.000999"},
      {{false, 2024, 5, 6, 7, 8, 9, 1000}, "2024-05-06 07:08:09.001"},
      {{false, 2024, 5, 6, 7, 8, 9, 40000}, "2024-05-06 07:08:09.040"},
  };
  // Microseconds divisible by 1000 print as three digits, so 40000 gives .040; 999 is not
  // divisible and needs all six.
  for (const auto& c : padded) EXPECT_EQ(format_datetime(c.time), c.text);
}

TEST(MysqlTextValues, DecodeAsTheBinaryProtocolWould) {
  // Checks the kind before reading the time and gives an all-zero time for other kinds, so a
  // failed decode shows up as a difference from the expected fields.
  const auto as_time = [](const FieldValue& value) {
    return value.kind() == FieldValue::Kind::Time ? value.as_time() : MysqlTime{};
  };
  // The digits after the point are a fraction of a second, so .5 means 500000 microseconds and not
  // 5.
  EXPECT_EQ(as_time(decode_text_value(meta(MYSQL_TYPE_DATETIME), "2024-05-06 07:08:09.5")), datetime(500000));
  // The sign goes into its own field and the hours stay whole at 838, not split into days.
  EXPECT_EQ(as_time(decode_text_value(meta(MYSQL_TYPE_TIME), "-838:59:59")),
            (MysqlTime{true, 0, 0, 0, 838, 59, 59, 0}));
  EXPECT_EQ(as_time(decode_text_value(meta(MYSQL_TYPE_DATE), "0000-00-00")), MysqlTime{});
  // Month and day need two digits; a date in another shape is not guessed at and stays as bytes.
  EXPECT_EQ(decode_text_value(meta(MYSQL_TYPE_DATE), "2024-5-6").kind(), FieldValue::Kind::Bytes);
  EXPECT_EQ(decode_text_value(meta(MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG), "18446744073709551615").as_uint(),
            18446744073709551615ull);
  EXPECT_EQ(decode_text_value(meta(MYSQL_TYPE_LONG), "-7").as_int(), -7);
  // The whole text has to be a number. With the trailing x it stays bytes, which become a null
  // cell under INT.
  EXPECT_EQ(decode_text_value(meta(MYSQL_TYPE_LONG), "7x").kind(), FieldValue::Kind::Bytes);
  // Compared with the 4-byte 0.1f, since the value must be the one the binary protocol would carry
  // for a FLOAT.
  EXPECT_EQ(decode_text_value(meta(MYSQL_TYPE_FLOAT), "0.1").as_float(), 0.1f);
  // Decimals stay as text, which keeps the trailing zero.
  EXPECT_EQ(decode_text_value(meta(MYSQL_TYPE_NEWDECIMAL), "1.50").as_bytes(), "1.50");
}

}  // namespace
}  // namespace zevrindb::driver_mysql
