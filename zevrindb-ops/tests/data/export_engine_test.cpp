// Export text forms: CSV fields, dialect literals and the JSON shape, by cell.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/ops/data/export_engine.hpp"

namespace zevrindb::ops::data {
namespace {

using core::CellValue;
using core::DatabaseType;

core::json::JsonValue parsed(std::string_view text) { return *core::json::parse(text); }

TEST(ExportEngineTest, CsvFields) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    CellValue cell;
    std::string field;
  } cases[] = {
      {CellValue::null(), ""},
      {CellValue::boolean(true), "true"},
      {CellValue::integer(-5), "-5"},
      {CellValue::integer(9007199254740993), "9007199254740993"},
      {CellValue::floating(1.0), "1"},
      {CellValue::floating(0.1), "0.1"},
      {CellValue::floating(1e21), "1000000000000000000000"},
      {CellValue::floating(std::nan("")), "NaN"},
      {CellValue::floating(inf), "inf"},
      {CellValue::floating(-inf), "-inf"},
      {CellValue::text("=SUM(A1:A3)"), "'=SUM(A1:A3)"},
      {CellValue::text("-5"), "'-5"},
      {CellValue::text("\tx"), "'\tx"},
      {CellValue::text("@a"), "'@a"},
      {CellValue::text("a,b"), "\"a,b\""},
      {CellValue::text("say \"hi\""), "\"say \"\"hi\"\"\""},
      {CellValue::text("=1,2"), "\"'=1,2\""},
      {CellValue::text("line\r\nnext"), "\"line\r\nnext\""},
      {CellValue::text(""), "\"\""},
      {CellValue::text("NULL"), "\"NULL\""},
      {CellValue::text("nullx"), "nullx"},
      {CellValue::text(" pad "), "\" pad \""},
      {CellValue::json(parsed(R"({"a":"b"})")), R"("{""a"":""b""}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExportEngine::csv_escape(c.cell), c.field) << c.field;
}

TEST(ExportEngineTest, CsvBinaryCellsKeepTheirBytesAsByteaHex) {
  // Bytes cells and the hex text drivers show for binary columns end up in one
  // form; a leading '-' or '=' byte is data, never formula-guarded.
  const struct {
    CellValue cell;
    std::string column_type;
    std::string field;
  } cases[] = {
      {CellValue::bytes({0x00, 0xFF, 0x0A, 0x41}), "", "\\x00ff0a41"},
      {CellValue::bytes({'-', '='}), "varbinary", "\\x2d3d"},
      {CellValue::bytes({}), "bytea", "\\x"},
      {CellValue::text("\\x00ff0a41"), "bytea", "\\x00ff0a41"},
      {CellValue::text("0x00FF0A41"), "varbinary(64)", "\\x00ff0a41"},
      {CellValue::text("X'00FF'"), "BLOB", "\\x00ff"},
      {CellValue::text("0x"), "blob", "\\x"},
      // Bytes a driver shows as the text they read as; hex-looking text in a text column is text.
      {CellValue::text("plain"), "blob", "\\x706c61696e"},
      {CellValue::text("X'0'"), "BLOB", "\\x58273027"},
      {CellValue::text("0x00FF"), "text", "0x00FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExportEngine::csv_escape(c.cell, c.column_type), c.field) << c.column_type << " " << c.field;
  }
}

TEST(ExportEngineTest, CsvFormulaGuardOnlyForTextColumns) {
  // Drivers hand decimals, money and dates over as text; the guard is for what the database holds as text.
  const struct {
    std::string value;
    std::string column_type;
    std::string field;
  } cases[] = {
      {"-1.000001", "NUMERIC", "-1.000001"},
      {"-12345678901234567890.1234567890", "numeric(38,10)", "-12345678901234567890.1234567890"},
      {"-5", "DECIMAL", "-5"},
      {"-$1.00", "MONEY", "-$1.00"},
      {"-9223372036854775808", "BIGINT UNSIGNED", "-9223372036854775808"},
      {"-Infinity", "FLOAT8", "-Infinity"},
      {"-0001-01-01", "DATE", "-0001-01-01"},
      {"-01:00:00", "TIME", "-01:00:00"},
      {"-1 days", "INTERVAL", "-1 days"},
      {"-1.5", "double precision", "-1.5"},
      {"-1", "TINYINT(1)", "-1"},
      {"-5", "TEXT", "'-5"},
      {"=1+1", "VARCHAR", "'=1+1"},
      {"+x", "character varying(20)", "'+x"},
      {"@a", "BPCHAR", "'@a"},
      {"-a", "enum('int','x')", "'-a"},
      {"=x", "?", "'=x"},
      {"=x", "", "'=x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExportEngine::csv_escape(CellValue::text(c.value), c.column_type), c.field) << c.column_type;
  }
}

TEST(ExportEngineTest, SqlLiteralsFollowTheDialect) {
  const std::string injection = "\\'); DROP TABLE t; --";
  const struct {
    DatabaseType dialect;
    CellValue cell;
    std::string column_type;
    std::string literal;
  } cases[] = {
      {DatabaseType::Postgres, CellValue::text("O'Brien"), "text", "'O''Brien'"},
      {DatabaseType::Postgres, CellValue::text(injection), "text", "E'\\\\''); DROP TABLE t; --'"},
      {DatabaseType::Postgres, CellValue::text("a\r\nb"), "text", "E'a\\r\nb'"},
      {DatabaseType::Mysql, CellValue::text("O'Brien"), "text", "'O''Brien'"},
      {DatabaseType::Mysql, CellValue::text(injection), "text",
       "_utf8mb4 X'5C27293B2044524F50205441424C4520743B202D2D'"},
      {DatabaseType::Mysql, CellValue::text(std::string("a\0b", 3)), "text", "_utf8mb4 X'610062'"},
      {DatabaseType::Sqlite, CellValue::text("a\rb'"), "TEXT", "'a' || char(13) || 'b'''"},
      {DatabaseType::Mssql, CellValue::text("é\r"), "nvarchar", "N'é' + NCHAR(13) + N''"},
      {DatabaseType::Oracle, CellValue::text("x\ry"), "VARCHAR2", "'x' || CHR(13) || 'y'"},
      {DatabaseType::Postgres, CellValue::boolean(true), "boolean", "TRUE"},
      {DatabaseType::Mssql, CellValue::boolean(true), "bit", "1"},
      {DatabaseType::Postgres, CellValue::floating(1.0), "float8", "1"},
      {DatabaseType::Postgres, CellValue::floating(1e21), "float8", "1000000000000000000000"},
      // Past any exact numeric literal (MariaDB keeps 65 digits): the exponent form.
      {DatabaseType::Mysql, CellValue::floating(1.7976931348623157e308), "double", "1.7976931348623157e+308"},
      {DatabaseType::Mysql, CellValue::floating(-2.2250738585072014e-308), "double", "-2.2250738585072014e-308"},
      {DatabaseType::Postgres, CellValue::floating(std::nan("")), "float8", "'NaN'"},
      {DatabaseType::Postgres, CellValue::floating(-std::numeric_limits<double>::infinity()), "float8", "'-Infinity'"},
      {DatabaseType::Sqlite, CellValue::floating(std::numeric_limits<double>::infinity()), "REAL", "9e999"},
      {DatabaseType::Mysql, CellValue::floating(std::nan("")), "double", "NULL"},
      {DatabaseType::Postgres, CellValue::json(parsed(R"({"a":"it's"})")), "jsonb", R"('{"a":"it''s"}')"},
      {DatabaseType::Postgres, CellValue::text("\\x00ff"), "bytea", "'\\x00ff'::bytea"},
      {DatabaseType::Postgres, CellValue::bytes({0xAB, 0x01}), "bytea", "'\\xab01'::bytea"},
      {DatabaseType::Postgres, CellValue::text("\\x"), "bytea", "'\\x'::bytea"},
      {DatabaseType::Sqlite, CellValue::text("X'00FF'"), "BLOB", "X'00ff'"},
      {DatabaseType::Sqlite, CellValue::bytes({}), "BLOB", "X''"},
      {DatabaseType::Mysql, CellValue::text("0x00FF"), "varbinary(10)", "X'00ff'"},
      {DatabaseType::Mysql, CellValue::text("0x"), "varbinary(10)", "X''"},
      {DatabaseType::Mysql, CellValue::text("plain"), "blob", "'plain'"},  // bytes that read as text
      {DatabaseType::Mssql, CellValue::bytes({0, 255}), "varbinary", "0x00ff"},
      {DatabaseType::Mssql, CellValue::bytes({}), "varbinary", "0x"},
      {DatabaseType::Oracle, CellValue::bytes({0, 255}), "RAW", "HEXTORAW('00ff')"},
      {DatabaseType::Oracle, CellValue::bytes({}), "RAW", "HEXTORAW('')"},
      {DatabaseType::Oracle, CellValue::bytes({}), "BLOB", "EMPTY_BLOB()"},
      {DatabaseType::Postgres, CellValue::null(), "text", "NULL"},
      // Doubles a driver shows as text go back as the server's own value.
      {DatabaseType::Sqlite, CellValue::text("-Inf"), "REAL", "-9e999"},
      {DatabaseType::Postgres, CellValue::text("-Infinity"), "double precision", "'-Infinity'"},
      {DatabaseType::Sqlite, CellValue::text("Inf"), "TEXT", "'Inf'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExportEngine::sql_escape(c.cell, c.dialect, c.column_type), c.literal) << c.literal;
  }
}

core::QueryResult result_of(std::initializer_list<const char*> names, std::vector<core::Row> rows) {
  core::QueryResult r;
  for (const char* name : names) r.columns.push_back(core::Column{name, "text", true, std::nullopt, false});
  r.rows = std::move(rows);
  return r;
}

TEST(ExportEngineTest, JsonRowsKeepOneMemberPerNameAndNameExtraCellsQuestionMarks) {
  const auto result = result_of(
      {"a", "b", "a"}, {{CellValue::integer(1), CellValue::floating(1.0), CellValue::text("last")},
                        {CellValue::integer(2), CellValue::null(), CellValue::null(), CellValue::bytes({'h', 'i'})}});
  const std::string text = ExportEngine::to_json(result);
  EXPECT_EQ(text.substr(0, 8), "[\n  {\n  ");
  EXPECT_EQ(parsed(text), parsed(R"([{"a":"last","b":1.0},{"a":null,"b":null,"?":"aGk="}])"));
  EXPECT_NE(text.find("\"b\": 1.0"), std::string::npos);
  EXPECT_EQ(ExportEngine::cell_to_json(CellValue::floating(std::nan(""))), core::json::JsonValue());
}

// A binary column's text, in whichever form its driver shows bytes, is base64
// in JSON like a bytes cell; a text column's keeps its text.
TEST(ExportEngineTest, JsonWritesBinaryColumnsAsBase64) {
  core::QueryResult result;
  for (const auto& [name, type] : {std::pair{"pg", "bytea"}, {"my", "varbinary(8)"}, {"lite", "BLOB"}, {"t", "text"}}) {
    result.columns.push_back(core::Column{name, type, true, std::nullopt, false});
  }
  result.rows = {
      {CellValue::text("\\x6869"), CellValue::text("0x6869"), CellValue::text("X'6869'"), CellValue::text("0x6869")},
      {CellValue::text("\\x"), CellValue::text("hi"), CellValue::bytes({'h', 'i'}), CellValue::null()}};
  EXPECT_EQ(
      parsed(ExportEngine::to_json(result)),
      parsed(R"([{"pg":"aGk=","my":"aGk=","lite":"aGk=","t":"0x6869"},{"pg":"","my":"aGk=","lite":"aGk=","t":null}])"));
}

TEST(ExportEngineTest, EmptyResults) {
  const auto empty = result_of({"id", "na,me"}, {});
  EXPECT_EQ(ExportEngine::to_csv(empty), "id,\"na,me\"\n");
  EXPECT_EQ(ExportEngine::to_json(empty), "[]");
}

}  // namespace
}  // namespace zevrindb::ops::data
