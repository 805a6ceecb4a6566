// The thin catalogue against the scripted Oracle peer: the exact dictionary
// statements with their binds, the cross-schema cache on an injected clock,
// and rows the peer sends with NULL or non-text values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "dictionary_texts.hpp"
#include "thin_peer_support.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_oracle/thin.hpp"

namespace zevrindb::driver_oracle {
namespace {

using core::Table;
using core::TableType;
using testing::connect_thin;
using ::testing::ElementsAre;
using testing::next_sql;
using testing::next_statement;
using testing::number_column;
using testing::text_column;
using tidewire::testing::json;
using tidewire::testing::OraclePeer;
using tidewire::testing::serving;
using namespace testing::texts;

// Calls the catalogue methods of a thin driver whose peer answers from a scripted list. Each test
// lists the answers, connects, calls a method and then checks the statements that reached the
// peer, in the order they were sent. Rows with NULL or a number in place of text show which rows
// are dropped and which values fall back to a default. Small helpers build the answers and turn
// tables into short strings, so that whole lists can be compared at once.
json binary_double_column(const std::string& name) { return {{"name", name}, {"type", 101}, {"size", 8}}; }

// An answer built here names no binds and so serves any bind values. Entries meant for certain
// values are written out with a "binds" key instead.
json answer(const char* sql, json columns, json rows) {
  return {{"sql", sql}, {"columns", std::move(columns)}, {"rows", std::move(rows)}};
}

// The session's own schema reads as HR.
json session_is_hr() {
  return answer(std::string(kSessionUserQuery).c_str(), json::array({text_column("U")}), json::array({{"HR"}}));
}

// Checks the next statement's text and bind values.
void expect_statement(OraclePeer& peer, const std::string& sql, const json& binds) {
  // This takes the next statement from the peer, so the checks must follow the order in which the
  // driver sent them.
  const json call = next_statement(peer);
  EXPECT_EQ(call["sql"], sql);
  // The peer reports one list of values per execution: binds HR and EMP_V arrive as
  // [["HR","EMP_V"]], and a statement without binds as [].
  EXPECT_EQ(call["values"].dump(), (binds.empty() ? json::array() : json::array({binds})).dump()) << sql;
}

// A dash marks an estimate that is absent, which keeps it apart from an estimate of 0.
std::string describe(const Table& t) {
  return fmt::format("{} {} {} {}", t.name, t.table_type == TableType::View ? "view" : "table",
                     t.row_count_estimate ? std::to_string(*t.row_count_estimate) : "-",
                     t.size_bytes ? std::to_string(*t.size_bytes) : "-");
}

// An error becomes a list of one entry, so a failed call shows its message in the comparison.
std::vector<std::string> described(const core::DbResult<std::vector<Table>>& tables) {
  std::vector<std::string> out;
  if (!tables) return {"error: " + tables.error().message()};
  for (const Table& t : *tables) out.push_back(describe(t));
  return out;
}

TEST(OracleThinCatalogueTest, SchemasOwnTablesAndViewText) {
  const json table_columns = json::array(
      {text_column("TABLE_NAME"), text_column("TABLE_TYPE"), number_column("NUM_ROWS"), number_column("SIZE_BYTES")});
  OraclePeer peer(serving(json::array({
      session_is_hr(),
      answer(kSchemas, json::array({text_column("USERNAME")}), json::array({{"APP"}, {nullptr}, {"HR"}})),
      answer(kOwnTables, table_columns,
             json::array({{"EMP", "TABLE", "14", "65536"},
                          {"EMP_V", "VIEW", nullptr, nullptr},
                          {nullptr, "TABLE", "1", "1"},
                          {"NEVER_ANALYSED", "TABLE", nullptr, "65536"}})),
      answer(kViewText, json::array({text_column("TEXT")}), json::array({{"select a\n  from t "}})),
  })));
  auto driver = connect_thin(peer);
  // The own schema decides the route of list_tables below: "hr" matches HR regardless of case, so
  // the driver sends the statement for its own tables and not the one for grants.
  ASSERT_EQ(driver->default_schema(), "HR");

  // The peer sends three users, one of them NULL, and that row is dropped.
  EXPECT_EQ(driver->list_schemas(), (std::vector<std::string>{"APP", "HR"}));
  expect_statement(peer, kSchemas, json::array());
  // The databases of an Oracle connection are its schemas.
  EXPECT_EQ(driver->list_databases(), (std::vector<std::string>{"APP", "HR"}));
  EXPECT_EQ(next_sql(peer), kSchemas);

  core::logging::LogCapture capture;
  // Of the four rows the one without a name is dropped. NULL counts stay absent, so a table that
  // was never analysed still shows its size.
  EXPECT_THAT(described(driver->list_tables("hr")),
              ElementsAre("EMP table 14 65536", "EMP_V view - -", "NEVER_ANALYSED table - 65536"));
  expect_statement(peer, kOwnTables, json::array({"HR", "HR"}));

  auto definition = driver->get_view_definition("hr", "emp_v");
  ASSERT_TRUE(definition) << definition.error().message();
  // The view text is passed on unchanged, with its line break and trailing blank.
  EXPECT_EQ(*definition, std::optional<std::string>("CREATE VIEW \"HR\".\"EMP_V\" AS\nselect a\n  from t "));
  expect_statement(peer, kViewText, json::array({"HR", "EMP_V"}));
}

TEST(OracleThinCatalogueTest, OtherSchemasThroughGrantsWithAFiveMinuteCache) {
  // The entry bound to LOCKED stands before the general one for the same statement, which would
  // otherwise answer that schema as well.
  OraclePeer peer(serving(json::array({
      {{"sql", kGrants},
       {"binds", json::array({"LOCKED"})},
       {"error", {{"code", 942}, {"message", "table or view does not exist"}}}},
      answer(kGrants, json::array({text_column("TABLE_NAME")}), json::array({{"EMP"}, {"EMP_V"}, {nullptr}, {"EMP"}})),
  })));
  auto driver = connect_thin(peer);
  auto* thin = dynamic_cast<OracleThinDriver*>(driver.get());
  ASSERT_NE(thin, nullptr);
  const auto origin = std::chrono::steady_clock::now();
  // The test moves time by storing seconds in this counter. The clock function shares ownership of
  // it, so it lives as long as the driver can ask for the time.
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  thin->set_clock([origin, now] { return origin + std::chrono::seconds(now->load()); });

  // Every object, views too, is a table without estimates; duplicates stay.
  const std::vector<std::string> granted = {"EMP table - -", "EMP_V table - -", "EMP table - -"};
  EXPECT_EQ(described(driver->list_tables("straße")), granted);
  // Upper-casing turns ß into SS. The cache uses the converted name too, so the call with
  // "STRASSE" below finds the list fetched for "straße".
  expect_statement(peer, kGrants, json::array({"STRASSE"}));
  now->store(299);
  EXPECT_EQ(described(driver->list_tables("STRASSE")), granted);
  // The ping acts as a marker: had the listing at 299 s sent a statement, that one would be next
  // in line at the peer and not the ping.
  ASSERT_TRUE(driver->test_connection());
  EXPECT_EQ(next_sql(peer), "SELECT 1 FROM DUAL") << "a list younger than 300 s was fetched again";
  // The limit itself counts as expired: at 299 s the list is still used, at exactly 300 s it is
  // fetched again.
  now->store(300);
  EXPECT_EQ(described(driver->list_tables("straße")), granted);
  expect_statement(peer, kGrants, json::array({"STRASSE"}));

  core::logging::LogCapture capture;
  // The clock stands still between the rounds, yet both reach the peer: a failed check gives an
  // empty list and is not cached.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(described(driver->list_tables("locked")), std::vector<std::string>{});
    expect_statement(peer, kGrants, json::array({"LOCKED"}));
  }
  std::vector<std::string> warnings;
  for (const auto& e : capture.events("zevrindb_driver_oracle::thin")) {
    if (e.message == "oracle list_tables: cross-schema privilege check failed") {
      warnings.push_back(e.field("schema").value_or("?") + " " + e.field("error").value_or("?"));
    }
  }
  // The caller sees only an empty list, so the warning is what tells a refused check from a schema
  // without grants. There is one for each round.
  EXPECT_THAT(warnings, ElementsAre("LOCKED Query failed: ORA-00942: table or view does not exist",
                                    "LOCKED Query failed: ORA-00942: table or view does not exist"));
}

TEST(OracleThinCatalogueTest, TableStructure) {
  const json columns = json::array(
      {text_column("COLUMN_NAME"), text_column("DATA_TYPE"), text_column("NULLABLE"), text_column("DATA_DEFAULT")});
  const json three_texts = json::array({text_column("A"), text_column("B"), text_column("C")});
  json fk_columns = json::array();
  for (const char* name : {"C", "COL", "RT", "RC", "RS", "RULE"}) fk_columns.push_back(text_column(name));
  // The two entries bound to MISSING come first so that the general answers do not take that
  // table. They are used only by the batch read at the end.
  OraclePeer peer(serving(json::array({
      {{"sql", kColumns}, {"binds", json::array({"APP", "MISSING"})}, {"columns", columns}, {"rows", json::array()}},
      {{"sql", kKeyColumns},
       {"binds", json::array({"APP", "MISSING"})},
       {"columns", json::array({text_column("COLUMN_NAME")})},
       {"rows", json::array()}},
      answer(kColumns, columns,
             json::array({{"ID", "NUMBER", "N", nullptr},
                          {"LINE", "NUMBER", "N", nullptr},
                          {"MADE", "DATE", "Y", "SYSDATE \n"},
                          {nullptr, "VARCHAR2", "Y", nullptr}})),
      answer(kKeyColumns, json::array({text_column("COLUMN_NAME")}), json::array({{"ID"}, {nullptr}, {"LINE"}})),
      answer(kIndexes, three_texts,
             json::array({{"PK_T", "UNIQUE", "ID,LINE"},
                          {"IX_T", "NONUNIQUE", "A, B"},
                          {"IX_GAP", "NONUNIQUE", "A,,B"},
                          {nullptr, "UNIQUE", "X"},
                          {"IX_NONE", nullptr, nullptr}})),
      answer(kConstraints, three_texts,
             json::array({{"PK_T", "P", "ID,LINE"},
                          {"UQ_T", "U", "MADE"},
                          {"FK_T", "R", "ID,LINE"},
                          {"CK_T", "C", "LINE"},
                          {"ODD", "Z", "X"},
                          {"EMPTY", "", "X"}})),
      answer(kForeignKeys, fk_columns,
             json::array({{"FK_T", "ID", "PARENT", "PID", "APP", "CASCADE"},
                          {"FK_T", "LINE", "PARENT", "PLINE", "APP", "CASCADE"},
                          {"FK_PLAIN", "MADE", "DAYS", "DAY", nullptr, "NO ACTION"},
                          {"FK_BAD", nullptr, "DAYS", "DAY", "APP", "CASCADE"}})),
  })));
  auto driver = connect_thin(peer);

  auto got = driver->get_columns("app", "t");
  ASSERT_TRUE(got) << got.error().message();
  expect_statement(peer, kColumns, json::array({"APP", "T"}));
  expect_statement(peer, kKeyColumns, json::array({"APP", "T"}));
  // Four rows arrive and the one without a name is dropped. The key flags come from the second
  // statement, matched by column name: ID and LINE are set, MADE is not, and the NULL key row has
  // no effect.
  ASSERT_EQ(got->size(), 3U);
  EXPECT_EQ((*got)[0].name, "ID");
  EXPECT_TRUE((*got)[0].is_primary_key);
  EXPECT_FALSE((*got)[0].nullable);
  EXPECT_TRUE((*got)[1].is_primary_key);
  EXPECT_EQ((*got)[2].data_type, "DATE");
  EXPECT_TRUE((*got)[2].nullable);
  EXPECT_FALSE((*got)[2].is_primary_key);
  EXPECT_EQ((*got)[2].default_value, std::optional<std::string>("SYSDATE \n"));

  auto indexes = driver->get_indexes("app", "t");
  ASSERT_TRUE(indexes) << indexes.error().message();
  expect_statement(peer, kIndexes, json::array({"APP", "T"}));
  // Of the five rows only the one without a name is dropped. IX_NONE stays although its uniqueness
  // and its column list are NULL.
  ASSERT_EQ(indexes->size(), 4U);
  EXPECT_TRUE((*indexes)[0].is_unique);
  EXPECT_THAT((*indexes)[0].columns, ElementsAre("ID", "LINE"));
  EXPECT_FALSE((*indexes)[1].is_unique);
  EXPECT_THAT((*indexes)[1].columns, ElementsAre("A", "B"));
  // The list is split at each comma and the parts are trimmed: "A, B" gives A and B, and "A,,B"
  // keeps an empty name in the middle. A NULL list counts as empty text and gives one empty name.
  EXPECT_THAT((*indexes)[2].columns, ElementsAre("A", "", "B"));
  EXPECT_THAT((*indexes)[3].columns, ElementsAre(""));
  EXPECT_FALSE((*indexes)[3].is_unique);

  auto constraints = driver->get_constraints("app", "t");
  ASSERT_TRUE(constraints) << constraints.error().message();
  expect_statement(peer, kConstraints, json::array({"APP", "T"}));
  std::vector<core::ConstraintType> kinds;
  for (const auto& c : *constraints) kinds.push_back(c.constraint_type);
  using CT = core::ConstraintType;
  // The codes P, U, R and C have kinds of their own. The unknown code Z and the empty one fall
  // back to Check, so those rows are kept.
  EXPECT_THAT(kinds, ElementsAre(CT::PrimaryKey, CT::Unique, CT::ForeignKey, CT::Check, CT::Check, CT::Check));
  EXPECT_THAT((*constraints)[0].columns, ElementsAre("ID", "LINE"));

  auto keys = driver->get_foreign_keys("app", "t");
  ASSERT_TRUE(keys) << keys.error().message();
  expect_statement(peer, kForeignKeys, json::array({"APP", "T"}));
  // A key over two columns gives two entries with the same name, so FK_T appears twice. FK_BAD is
  // dropped because its column is NULL.
  ASSERT_EQ(keys->size(), 3U);
  EXPECT_EQ((*keys)[0].name, "FK_T");
  EXPECT_EQ((*keys)[0].column, "ID");
  EXPECT_EQ((*keys)[0].referenced_column, "PID");
  EXPECT_EQ((*keys)[1].column, "LINE");
  EXPECT_EQ((*keys)[1].referenced_column, "PLINE");
  EXPECT_EQ((*keys)[1].referenced_schema, std::optional<std::string>("APP"));
  EXPECT_EQ((*keys)[0].on_delete, core::ReferentialAction::Cascade);
  EXPECT_EQ((*keys)[2].on_delete, core::ReferentialAction::NoAction);
  EXPECT_EQ((*keys)[2].referenced_schema, std::nullopt);
  // Oracle has no ON UPDATE action, and the answer has no column for one, so the field stays
  // empty.
  for (const auto& key : *keys) EXPECT_EQ(key.on_update, std::nullopt);

  // Batches keep core's defaults: one single-table read per name, in order.
  auto none = driver->get_columns_batch("app", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The names are bound in upper case, so "missing" meets the entry for MISSING, but the batch
  // hands them back as the caller wrote them.
  const std::vector<std::string> names = {"missing", "t"};
  auto batch = driver->get_columns_batch("app", names);
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_EQ(batch->size(), 2U);
  EXPECT_EQ((*batch)[0].first, "missing");
  // A table without any columns gives an empty list under its name, not an error for the batch.
  EXPECT_TRUE((*batch)[0].second.empty());
  EXPECT_EQ((*batch)[1].first, "t");
  EXPECT_EQ((*batch)[1].second.size(), 3U);
}

TEST(OracleThinCatalogueTest, ANonTextTypeReadsAsUnknown) {
  // The peer sends doubles where the type name and the default belong. The column name is still
  // text, so the row is kept and only those two values fall back.
  OraclePeer peer(serving(json::array({
      answer(kColumns,
             json::array({text_column("COLUMN_NAME"), binary_double_column("DATA_TYPE"), text_column("NULLABLE"),
                          binary_double_column("DATA_DEFAULT")}),
             json::array({{"ODD", 7.0, "Y", 0.5}})),
      answer(kKeyColumns, json::array({text_column("COLUMN_NAME")}), json::array()),
  })));
  auto driver = connect_thin(peer);
  auto got = driver->get_columns("app", "t");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 1U);
  EXPECT_EQ((*got)[0].data_type, "UNKNOWN");
  EXPECT_EQ((*got)[0].default_value, std::nullopt);
}

}  // namespace
}  // namespace zevrindb::driver_oracle
