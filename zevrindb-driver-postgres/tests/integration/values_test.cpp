/*
 * Checks, against a live PostgreSQL server, what a driver session hands back for single SQL
 * expressions: the typed cell and the type name of its column. The fixture builds a driver and
 * opens a session for each test, and the cases then run through that session as one-column
 * SELECTs. One test covers values, repeated under two session time zones, and the other covers
 * NULL. The enum type that one case casts to is created through a separate admin object, so it has
 * to exist before the cases run and is dropped after them.
 */
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pg_test_support.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/driver_postgres/factory.hpp"

namespace zevrindb::driver_postgres {
namespace {

using core::CellValue;
using core::json::JsonArray;
using core::json::JsonObject;

// The expression is SQL text pasted into the SELECT as it is, so it carries its own casts and
// quoting. data_type is the name the driver reports for the column, for example INT4[] for
// ARRAY[1,2,3], and "?" for xml and for the enum.
struct ValueCase {
  std::string expression;
  CellValue expected;
  std::string data_type;
};

// Selects each expression alone through a session (whose time zone the
// test sets) and compares the cell and the column's type name.
void expect_values(core::DbSession& session, const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    auto result = session.execute_with_max_rows("SELECT " + c.expression + " AS v", 10);
    // A failed ASSERT returns from this helper alone: the remaining cases are skipped, but the
    // calling test goes on to its next zone and its clean-up. The EXPECT checks below let the loop
    // continue.
    ASSERT_TRUE(result) << c.expression << ": " << result.error().message();
    const auto& rows = std::get<core::QueryResult>(result->value);
    ASSERT_EQ(rows.rows.size(), 1u) << c.expression;
    EXPECT_EQ(rows.rows[0][0], c.expected) << c.expression;
    EXPECT_EQ(rows.columns[0].data_type, c.data_type) << c.expression;
    EXPECT_EQ(rows.columns[0].name, "v");
  }
}

class Values : public ::testing::Test {
 protected:
  // A fatal failure in here makes GoogleTest skip the test body, so the tests can use session_
  // without checking it for null.
  void SetUp() override {
    auto made = PostgresDriverFactory::build(test::connection_to(test::test_server()), false);
    ASSERT_TRUE(made) << made.error().message();
    driver_ = std::move(*made);
    auto opened = driver_->open_session();
    ASSERT_TRUE(opened) << opened.error().message();
    session_ = std::move(*opened);
  }
  // Members are destroyed in reverse order of declaration, so session_ goes before the driver that
  // opened it. Keep this order.
  std::unique_ptr<PostgresDriver> driver_;
  std::unique_ptr<core::DbSession> session_;
};

TEST_F(Values, ServerValuesBecomeTypedCells) {
  test::Admin admin;
  // The process id keeps concurrent runs on one server apart, and DROP TYPE IF EXISTS clears a
  // type of the same name that an earlier run left behind.
  const std::string mood = fmt::format("zt_mood_{}", ::getpid());
  admin.exec(fmt::format("DROP TYPE IF EXISTS {0}; CREATE TYPE {0} AS ENUM ('happy', 'sad')", mood));
  // Integers and finite floats become number cells; 0.1::real is expected as the double 0.1, not
  // as the widened float 0.10000000149. Infinities and numeric stay text, which keeps the scale of
  // 1.50. In the rewritten time forms the seconds carry no fraction, three digits or six:
  // 12:34:56.5 turns into 12:34:56.500, while .123456 keeps its six. A json object that repeats a
  // key ends up with the last value, so "a" is [2].
  const std::vector<ValueCase> cases = {
      {"true", CellValue::boolean(true), "BOOL"},
      {"32767::int2", CellValue::integer(32767), "INT2"},
      {"'-2147483648'::int4", CellValue::integer(-2147483648LL), "INT4"},
      {"9223372036854775807::int8", CellValue::integer(9223372036854775807LL), "INT8"},
      {"0.1::real", CellValue::floating(0.1), "FLOAT4"},
      {"0.1::float8", CellValue::floating(0.1), "FLOAT8"},
      {"'Infinity'::real", CellValue::text("Infinity"), "FLOAT4"},
      {"'-Infinity'::float8", CellValue::text("-Infinity"), "FLOAT8"},
      {"1.50::numeric", CellValue::text("1.50"), "NUMERIC"},
      {"-0.5::numeric", CellValue::text("-0.5"), "NUMERIC"},
      {"'NaN'::numeric", CellValue::text("NaN"), "NUMERIC"},
      {"'2024-01-31'::date", CellValue::text("2024-01-31"), "DATE"},
      {"'infinity'::date", CellValue::text("infinity"), "DATE"},
      {"'0044-03-15 BC'::date", CellValue::text("0044-03-15 BC"), "DATE"},
      {"'12:34:56.5'::time", CellValue::text("12:34:56.500"), "TIME"},
      {"'12:34:56'::time", CellValue::text("12:34:56"), "TIME"},
      {"'12:34:56.123456'::time", CellValue::text("12:34:56.123456"), "TIME"},
      {"'2024-01-31 12:34:56.789'::timestamp", CellValue::text("2024-01-31 12:34:56.789"), "TIMESTAMP"},
      {"'2024-01-31 12:34:56.999999'::timestamp", CellValue::text("2024-01-31 12:34:56.999999"), "TIMESTAMP"},
      {"'2024-01-31 12:34:56'::timestamp", CellValue::text("2024-01-31 12:34:56"), "TIMESTAMP"},
      {"'2024-01-31 12:00:00+01'::timestamptz", CellValue::text("2024-01-31 11:00:00 UTC"), "TIMESTAMPTZ"},
      {"'2024-01-31 11:00:00.25+00'::timestamptz", CellValue::text("2024-01-31 11:00:00.250 UTC"), "TIMESTAMPTZ"},
      {"'1999-12-31 23:59:59.000001-08'::timestamptz", CellValue::text("2000-01-01 07:59:59.000001 UTC"),
       "TIMESTAMPTZ"},
      {"'0001-01-01 00:00:00+00'::timestamptz", CellValue::text("0001-01-01 00:00:00 UTC"), "TIMESTAMPTZ"},
      // Forms the rewriting does not take come out as the server wrote them.
      {"'-infinity'::timestamptz", CellValue::text("-infinity"), "TIMESTAMPTZ"},
      {"'infinity'::timestamp", CellValue::text("infinity"), "TIMESTAMP"},
      {"'0044-03-15 12:00:00.5 BC'::timestamp", CellValue::text("0044-03-15 12:00:00.5 BC"), "TIMESTAMP"},
      {"'294276-12-31 23:59:59.999999'::timestamp", CellValue::text("294276-12-31 23:59:59.999999"), "TIMESTAMP"},
      {"'10000-01-01 00:00:00'::timestamp", CellValue::text("10000-01-01 00:00:00"), "TIMESTAMP"},
      {"'24:00:00'::time", CellValue::text("24:00:00"), "TIME"},
      {"'\\x00ab'::bytea", CellValue::text("\\x00ab"), "BYTEA"},
      {"''::bytea", CellValue::text("\\x"), "BYTEA"},
      {"'{\"b\": 1, \"a\": [true, null]}'::json",
       CellValue::json(JsonObject{{"b", 1}, {"a", JsonArray{true, nullptr}}}), "JSON"},
      {"'{\"b\": 1, \"a\": 2.50}'::jsonb",
       CellValue::json(JsonObject{{"a", *core::json::JsonValue::number_from_text("2.50")}, {"b", 1}}), "JSONB"},
      // JSON comes out as the value the server wrote, whichever way its text escapes.
      {R"('{"s": "q\"b\\s\n\u0001\u00e9 \/", "k": [1e3, -0, 1.10, {"x": null}]}'::jsonb)",
       CellValue::json(*core::json::parse(R"({"k":[1000,0,1.10,{"x":null}],"s":"q\"b\\s\n\u0001é /"})")), "JSONB"},
      {R"('{"a": 1, "b": "\u00e9\/", "a": [2]}'::json)", CellValue::json(*core::json::parse(R"({"a":[2],"b":"é/"})")),
       "JSON"},
      {"(repeat('[', 127) || repeat(']', 127))::jsonb",
       CellValue::json(*core::json::parse(std::string(127, '[') + std::string(127, ']'))), "JSONB"},
      // Deeper than the JSON reader goes: the server's own text.
      {"(repeat('[', 128) || repeat(']', 128))::jsonb", CellValue::text(std::string(128, '[') + std::string(128, ']')),
       "JSONB"},
      {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", CellValue::text("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"), "UUID"},
      {"'1 day 2 hours'::interval", CellValue::text("1 day 02:00:00"), "INTERVAL"},
      {"1.5::money", CellValue::text("$1.50"), "MONEY"},
      {"'192.168.0.0/24'::inet", CellValue::text("192.168.0.0/24"), "INET"},
      {"ARRAY[1,2,3]", CellValue::text("{1,2,3}"), "INT4[]"},
      {"'[1,10)'::int4range", CellValue::text("[1,10)"), "INT4RANGE"},
      {"42::oid", CellValue::text("42"), "OID"},
      {"'x'::\"char\"", CellValue::text("x"), "\"CHAR\""},
      {"'ab'::char(3)", CellValue::text("ab "), "CHAR"},
      {"'héllo'::varchar", CellValue::text("héllo"), "VARCHAR"},
      {"'<a/>'::xml", CellValue::text("<a/>"), "?"},
      {fmt::format("'happy'::{}", mood), CellValue::text("happy"), "?"},
  };
  // The same expected texts must hold in both zones, so timestamptz has to come out in UTC
  // whatever the session is set to. 12:00:00+01 is 11:00:00 UTC in both rounds, though it is 16:30
  // in Kolkata. The literals with a clock time name their own offset, so the zone does not change
  // how they are read either.
  for (const char* zone : {"UTC", "Asia/Kolkata"}) {
    SCOPED_TRACE(zone);
    ASSERT_TRUE(session_->execute_with_max_rows(fmt::format("SET TimeZone TO '{}'", zone), 1));
    expect_values(*session_, cases);
  }
  auto nan = session_->execute_with_max_rows("SELECT 'NaN'::real, 'NaN'::float8", 1);
  ASSERT_TRUE(nan);
  // Told apart from NULL by the server's own text.
  for (const CellValue& cell : std::get<core::QueryResult>(nan->value).rows[0]) EXPECT_EQ(cell, CellValue::text("NaN"));
  admin.exec(fmt::format("DROP TYPE {}", mood));
}

TEST_F(Values, NullOfEveryTypeIsANullCell) {
  std::vector<ValueCase> cases;
  // The casts are needed because a bare NULL would not exercise the decoding of the particular
  // column type.
  for (const char* type : {"bool", "int2", "int4", "int8", "real", "float8", "numeric", "date", "time", "timestamp",
                           "timestamptz", "json", "jsonb", "uuid", "bytea", "text", "interval", "int4[]", "inet"}) {
    cases.push_back({fmt::format("NULL::{}", type), CellValue::null(), ""});
  }
  for (ValueCase& c : cases) {
    // The loop does not go through expect_values, since the type name left empty in these cases is
    // not compared here. Only the cell matters.
    auto result = session_->execute_with_max_rows("SELECT " + c.expression, 1);
    ASSERT_TRUE(result) << c.expression;
    EXPECT_EQ(std::get<core::QueryResult>(result->value).rows[0][0], CellValue::null()) << c.expression;
  }
}

}  // namespace
}  // namespace zevrindb::driver_postgres
