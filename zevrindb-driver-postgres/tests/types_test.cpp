/*
 * Checks how PostgreSQL values and type names are turned into the driver's own, with no server
 * involved. one_value() uses libpq's result-building functions to make a one-row, one-column
 * result, and cell() passes it to pg_value_to_cell. Tables of cases pin down the decoding and its
 * fallbacks, and further tables cover pg_type_name and classify_pg_type.
 */
#include "zevrindb/driver_postgres/types.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zevrindb::driver_postgres {
namespace {

using core::CellValue;

// libpq allocates the result, so it has to be released with PQclear, not delete.
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using OwnedResult = std::unique_ptr<PGresult, ResultDeleter>;

// A one-row result as libpq would hand it over, built without a server.
OwnedResult one_value(Oid type, std::optional<std::string> value, int format = 0) {
  OwnedResult result(PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK));
  // An array and not a literal because PGresAttDesc::name is a non-const char*. PQsetResultAttrs
  // copies it, so a local is enough.
  char name[] = "v";
  PGresAttDesc attr{};
  attr.name = name;
  attr.typid = type;
  // -1 means a variable length here and no type modifier in the next field.
  attr.typlen = -1;
  attr.atttypmod = -1;
  attr.format = format;
  // The columns must be set before any value, and libpq allows this only once per result.
  PQsetResultAttrs(result.get(), 1, &attr);
  if (value) {
    // Writing to row 0 of a result without rows appends that row. The bytes are copied, and the
    // explicit length keeps embedded zero bytes.
    PQsetvalue(result.get(), 0, 0, value->data(), static_cast<int>(value->size()));
  } else {
    // Length -1 stores SQL NULL, which differs from an empty string of length 0.
    PQsetvalue(result.get(), 0, 0, nullptr, -1);
  }
  return result;
}

// PgRow takes the raw pointer, so the result stays in a named local until the value is decoded.
CellValue cell(Oid type, std::optional<std::string> value, int format = 0) {
  const auto result = one_value(type, std::move(value), format);
  return pg_value_to_cell(PgRow{result.get(), 0}, 0);
}

// Built-in types have the same OIDs on every server. kEnum lies in the range from 16384 up, where
// user-created types get theirs, so it stands for a type the driver cannot know in advance.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kJson = 114, kFloat4 = 700,
              kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700, kUuid = 2950,
              kEnum = 16385;

// The fallback depends on the type. Booleans and integers that do not parse or fit become null:
// 70000 exceeds the int2 maximum of 32767. Malformed JSON and timestamps that cannot be converted
// keep the server's text. Numerics stay text, so a value with 31 digits loses none.
TEST(PgValueToCell, DecodesByTypeAndFallsBackWithoutFailing) {
  struct Case {
    Oid type;
    std::optional<std::string> text;
    CellValue expected;
  };
  // Offsets are subtracted to reach UTC: 12:00 at +05:30 is 06:30, and 23:30:00.25 at -01 is
  // 00:30:00.250 on the next day, here in the next year. At +00:53:28 midnight becomes 23:06:32
  // the day before. A fraction is written with three digits if they hold it (.5 gives .500), else
  // with six. 23:00 at -02 on 9999-12-31 would be 01:00 in year 10000, so the text is kept
  // unchanged.
  const std::vector<Case> cases = {
      {kBool, "t", CellValue::boolean(true)},
      {kBool, "yes", CellValue::null()},  // a rejected boolean is null, not text
      {kInt2, "-32768", CellValue::integer(-32768)},
      {kInt2, "70000", CellValue::null()},
      {kInt4, "2147483647", CellValue::integer(2147483647)},
      {kInt8, "-9223372036854775808", CellValue::integer(std::numeric_limits<std::int64_t>::min())},
      {kFloat4, "0.1", CellValue::floating(0.1)},
      {kNumeric, "-0.5", CellValue::text("-0.5")},
      {kNumeric, "123456789012345678901234567890.5", CellValue::text("123456789012345678901234567890.5")},
      {kDate, "2024-02-29", CellValue::text("2024-02-29")},
      {kDate, "10000-01-01", CellValue::text("10000-01-01")},
      {kDate, "0044-03-15 BC", CellValue::text("0044-03-15 BC")},
      {kTime, "12:34:56.123456", CellValue::text("12:34:56.123456")},
      {kTime, "24:00:00", CellValue::text("24:00:00")},
      {kTimestamp, "2024-01-31 12:34:56.999999", CellValue::text("2024-01-31 12:34:56.999999")},
      {kTimestamp, "2024-01-31 12:34:56.5", CellValue::text("2024-01-31 12:34:56.500")},
      {kTimestamp, "infinity", CellValue::text("infinity")},
      {kTimestampTz, "2024-01-31 12:00:00+05:30", CellValue::text("2024-01-31 06:30:00 UTC")},
      {kTimestampTz, "1900-01-01 00:00:00+00:53:28", CellValue::text("1899-12-31 23:06:32 UTC")},
      {kTimestampTz, "2024-12-31 23:30:00.25-01", CellValue::text("2025-01-01 00:30:00.250 UTC")},
      {kTimestampTz, "2024-02-29 23:59:59.123456+00", CellValue::text("2024-02-29 23:59:59.123456 UTC")},
      {kTimestampTz, "9999-12-31 23:59:59+00", CellValue::text("9999-12-31 23:59:59 UTC")},
      {kTimestampTz, "9999-12-31 23:00:00-02", CellValue::text("9999-12-31 23:00:00-02")},  // past 9999 in UTC
      {kTimestampTz, "2023-02-29 00:00:00+00", CellValue::text("2023-02-29 00:00:00+00")},  // no such day
      {kUuid, "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", CellValue::text("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")},
      {kBytea, "\\x00AB", CellValue::text("\\x00ab")},
      {kBytea, "\\x", CellValue::text("\\x")},
      {kBytea, "\\000", CellValue::null()},  // the escape output form is not read
      {kJson, "{\"b\":1,\"a\":[true,null]}",
       CellValue::json(core::json::JsonObject{{"b", 1}, {"a", core::json::JsonArray{true, nullptr}}})},
      {kJson, "{not json", CellValue::text("{not json")},
      {kText, "héllo", CellValue::text("héllo")},
      {kText, std::string("\xff\xfe", 2), CellValue::null()},  // neither UTF-8 nor a byte string
      {kEnum, "happy", CellValue::text("happy")},
      {kJson, std::nullopt, CellValue::null()},
      {kBytea, std::nullopt, CellValue::null()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cell(c.type, c.text), c.expected) << c.type << " " << c.text.value_or("NULL");
  }
}

// JSON has no NaN or infinity: they keep the server's text, apart from NULL.
TEST(PgValueToCell, FloatSpecialValues) {
  // 701 is float8; both float widths have to treat these values alike.
  EXPECT_EQ(cell(701, "NaN"), CellValue::text("NaN"));
  EXPECT_EQ(cell(701, "Infinity"), CellValue::text("Infinity"));
  EXPECT_EQ(cell(kFloat4, "-Infinity"), CellValue::text("-Infinity"));
  EXPECT_EQ(cell(kFloat4, "NaN"), CellValue::text("NaN"));
}

TEST(PgValueToCell, BinaryValuesAndIndexesOutOfRange) {
  // A value in binary form is read byte for byte by the fallback.
  EXPECT_EQ(cell(kBytea, std::string("\x00\xab", 2), 1), CellValue::text("\\x00ab"));
  // Text has the same bytes in both formats, so format 1 changes nothing here, unlike bytea, whose
  // raw bytes are written out as hex.
  EXPECT_EQ(cell(kText, "hi", 1), CellValue::text("hi"));
  // The result has column 0 only, so 1 and -1 lie just outside on either side and must give null
  // instead of reading past the row. Called directly, try_as_text ignores the int4 type and
  // returns "1" as text.
  const auto result = one_value(kInt4, "1");
  EXPECT_EQ(pg_value_to_cell(PgRow{result.get(), 0}, 1), CellValue::null());
  EXPECT_EQ(pg_value_to_cell(PgRow{result.get(), 0}, -1), CellValue::null());
  EXPECT_EQ(try_as_text(PgRow{result.get(), 0}, 0), CellValue::text("1"));
}

TEST(PgTypeName, NamesBuiltInTypesAndTheirArrays) {
  struct Case {
    Oid type;
    std::string_view name;
  };
  // The one-byte "char" (18) keeps its quotes to stay distinct from the blank-padded CHAR (1042),
  // and an array adds [] after the closing quote. An OID without a known name gives "?".
  for (const Case& c : {Case{23, "INT4"}, Case{18, "\"CHAR\""}, Case{1042, "CHAR"}, Case{1007, "INT4[]"},
                        Case{1002, "\"CHAR\"[]"}, Case{3802, "JSONB"}, Case{142, "?"}, Case{kEnum, "?"}}) {
    EXPECT_EQ(pg_type_name(c.type), c.name) << c.type;
  }
}

TEST(ClassifyPgType, SortsCatalogueNamesIntoClasses) {
  struct Case {
    std::string_view name;
    ColumnClass expected;
  };
  // Case, surrounding spaces and a modifier in brackets do not matter: " Integer " is Integer, and
  // "numeric(10,2)" is Numeric. The array suffix wins over the element, so "numeric(10,2)[]" must
  // not be cut to "numeric" first. An empty name falls to Text.
  for (const Case& c :
       {Case{" Integer ", ColumnClass::Integer}, Case{"INT4", ColumnClass::Integer}, Case{"oid", ColumnClass::Integer},
        Case{"smallserial", ColumnClass::Integer}, Case{"double precision", ColumnClass::Numeric},
        Case{"money", ColumnClass::Numeric}, Case{"numeric(10,2)", ColumnClass::Numeric}, Case{"", ColumnClass::Text},
        Case{"character varying", ColumnClass::Text}, Case{"character varying(70)", ColumnClass::Text},
        Case{"Boolean", ColumnClass::Boolean}, Case{"bytea", ColumnClass::Binary},
        // Arrays are texts to a filter, whatever their element.
        Case{"integer[]", ColumnClass::Text}, Case{"numeric(10,2)[]", ColumnClass::Text},
        Case{"timestamp(3) with time zone", ColumnClass::Text}}) {
    EXPECT_EQ(classify_pg_type(c.name), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zevrindb::driver_postgres
