// Row editing against the peer: the statements as sent, the row count the
// server reports deciding update and delete, NOCOUNT left on a pooled client,
// and keys refused before any client is taken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mssql_test_support.hpp"
#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::driver_mssql {
namespace {

using core::CellValue;
using core::PrimaryKey;
using mssql_test::query_text;
using tds_test::Peer;
using ::testing::HasSubstr;

// Update and delete share this text, and the tests compare it whole.
constexpr std::string_view kNoRowMatched = "No row matched the given primary key; it may have been changed or deleted.";

// Rows are written as JSON text. The expected statements list the columns in the order the text
// gives them, so that order has to survive parsing.
core::json::JsonObject values(std::string_view text) { return core::json::parse(text).value().as_object(); }

// Builds the composite form, a list of column and value pairs. The single-value form, which the
// driver refuses, is built directly in the last test.
PrimaryKey key(PrimaryKey::Composite pairs) { return PrimaryKey{std::move(pairs)}; }

// With one client, calls that follow each other share a server session, and a second check-out has
// to wait. The NOCOUNT test and the last test rest on this.
PoolSettings one_client() {
  PoolSettings settings = mssql_test::fast_pool();
  settings.max_clients = 1;
  return settings;
}

class MssqlEditTest : public ::testing::Test {
 protected:
  // Reports a wrong number of statements as text, so the comparison in the test shows it. The
  // parameter list must be empty because the values are written into the SQL as literals.
  std::string only_statement() {
    const auto sent = mssql_test::take_requests(peer);
    if (sent.size() != 1) return fmt::format("{} statements", sent.size());
    EXPECT_EQ(sent[0].kind, "rpc");
    EXPECT_TRUE(sent[0].params.empty());
    return sent[0].sql;
  }

  Peer peer;
  mssql_test::TrustPeers trust{{&peer}};
  std::unique_ptr<MssqlDriver> driver = mssql_test::connect_driver(peer, one_client());
};

TEST_F(MssqlEditTest, StatementsCarryQuotedNamesAndLiterals) {
  peer.control("CLEAR_REQUESTS");
  // A quote within text is doubled, so O'Brien becomes N'O''Brien'. An array is stored as compact
  // JSON text, so the space in [1, "a"] is gone.
  ASSERT_TRUE(driver->insert_row("dbo", "people", values(R"({"id": 7, "name": "O'Brien", "tags": [1, "a"]})")));
  EXPECT_EQ(
      only_statement(),
      R"(SET NOCOUNT OFF; INSERT INTO [dbo].[people] ([id], [name], [tags]) VALUES (7, N'O''Brien', N'[1,"a"]'))");
  // A null key value must become IS NULL, since = NULL matches no row. The N prefix keeps
  // characters outside the database's code page intact.
  ASSERT_TRUE(driver->update_row("dbo", "people", key({{"id", CellValue::integer(5)}, {"region", CellValue::null()}}),
                                 values(R"({"name": "Zürich 東京", "extra": {"k": "v"}})")));
  EXPECT_EQ(
      only_statement(),
      R"(SET NOCOUNT OFF; UPDATE [dbo].[people] SET [name] = N'Zürich 東京', [extra] = N'{"k":"v"}' WHERE [id] = 5 AND [region] IS NULL)");
  // The table and column names double the closing bracket, while the text value doubles its quote.
  // Bytes are written as a hexadecimal literal without quotes.
  ASSERT_TRUE(
      driver->delete_row("dbo", "a]b", key({{"a]b", CellValue::text("x'y")}, {"b", CellValue::bytes({0xAB})}})));
  EXPECT_EQ(only_statement(), "SET NOCOUNT OFF; DELETE FROM [dbo].[a]]b] WHERE [a]]b] = N'x''y' AND [b] = 0xAB");
}

TEST_F(MssqlEditTest, TheServersRefusalOfAnEmptyEditIsReturned) {
  // An empty row is not caught by the driver: the statement goes out and the server's syntax error
  // comes back as a Query error.
  auto insert = driver->insert_row("dbo", "people", values("{}"));
  ASSERT_FALSE(insert);
  EXPECT_EQ(insert.error().kind(), core::ErrorKind::Query);
  EXPECT_THAT(query_text(insert.error()), HasSubstr("Incorrect syntax near ')'."));
  auto update = driver->update_row("dbo", "people", key({{"id", CellValue::integer(1)}}), values("{}"));
  ASSERT_FALSE(update);
  EXPECT_THAT(query_text(update.error()), HasSubstr("Incorrect syntax near the keyword 'WHERE'."));
  auto unknown = driver->delete_row("dbo", "nowhere", key({{"id", CellValue::integer(1)}}));
  ASSERT_FALSE(unknown);
  EXPECT_THAT(query_text(unknown.error()), HasSubstr("Invalid object name 'dbo.nowhere'."));
}

TEST_F(MssqlEditTest, ZeroRowsIsNotFoundForUpdateAndDelete) {
  const PrimaryKey id = key({{"id", CellValue::integer(1)}});
  struct Case {
    int count;
    bool matched;
  };
  // EDIT_COUNT sets how many rows the peer reports as changed. Zero alone is a failure; 3 passes
  // like 1, so the driver does not insist on exactly one row.
  for (const Case c : {Case{0, false}, Case{1, true}, Case{3, true}}) {
    ASSERT_EQ(peer.control(fmt::format("EDIT_COUNT {}", c.count)), "OK");
    auto update = driver->update_row("dbo", "people", id, values(R"({"name": "x"})"));
    auto remove = driver->delete_row("dbo", "people", id);
    if (c.matched) {
      EXPECT_TRUE(update) << c.count << ": " << update.error().message();
      EXPECT_TRUE(remove) << c.count << ": " << remove.error().message();
    } else {
      ASSERT_FALSE(update);
      ASSERT_FALSE(remove);
      EXPECT_EQ(query_text(update.error()), kNoRowMatched);
      EXPECT_EQ(query_text(remove.error()), kNoRowMatched);
    }
    // An insert's count is not read.
    EXPECT_TRUE(driver->insert_row("dbo", "people", values(R"({"id": 9})"))) << c.count;
  }
}

TEST_F(MssqlEditTest, ACountIsReadAlsoOnAClientLeftWithNocountOn) {
  // The pool has one client, so the edit runs where SET NOCOUNT ON ran.
  ASSERT_TRUE(driver->execute_with_max_rows("SET NOCOUNT ON", 10));
  // Proves the setting really is on. Without this check the edits below could pass because counts
  // were being reported anyway.
  auto bare = driver->execute_with_max_rows("UPDATE [dbo].[people] SET [name] = N'x' WHERE [id] = 1", 10);
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(std::get<core::StatementResult>(bare->value).affected_rows, 0u)
      << "the peer reports no count under NOCOUNT";
  peer.control("CLEAR_REQUESTS");
  // Succeeds because the edit's own SET NOCOUNT OFF comes first in the same statement text.
  // Otherwise no count would arrive and a changed row would be reported as not found.
  EXPECT_TRUE(driver->update_row("dbo", "people", key({{"id", CellValue::integer(1)}}), values(R"({"name": "y"})")));
  EXPECT_TRUE(driver->delete_row("dbo", "people", key({{"id", CellValue::integer(1)}})));
  const auto sent = mssql_test::take_requests(peer);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].id, sent[1].id);
}

TEST_F(MssqlEditTest, KeysAndValuesAreRefusedBeforeAClientIsTaken) {
  // The only client is lent out: a check-out would wait for it and fail with the pool's time-out.
  auto held = driver->get_conn();
  ASSERT_TRUE(held);
  peer.control("CLEAR_REQUESTS");
  struct Case {
    std::function<core::DbResult<void>()> edit;
    std::string_view text;
  };
  // The NUL key value is built with an explicit length of 1, because a string made from the bare
  // literal would stop at the NUL and be empty.
  const Case cases[] = {
      {[&] { return driver->update_row("dbo", "people", PrimaryKey{CellValue::integer(1)}, values(R"({"a": 1})")); },
       "Single-value primary key not supported. Use Composite format."},
      {[&] { return driver->delete_row("dbo", "people", PrimaryKey{CellValue::integer(1)}); },
       "Single-value primary key not supported. Use Composite format."},
      {[&] { return driver->delete_row("dbo", "people", key({})); }, "Primary key must have at least one column."},
      {[&] { return driver->update_row("dbo", "people", key({}), values(R"({"a": 1})")); },
       "Primary key must have at least one column."},
      {[&] { return driver->insert_row("dbo", "people", values(R"({"a": "x\u0000y"})")); },
       "text values cannot contain NUL (0x00) characters"},
      {[&] { return driver->delete_row("dbo", "people", key({{"a", CellValue::text(std::string("\0", 1))}})); },
       "text values cannot contain NUL (0x00) characters"},
  };
  for (const auto& c : cases) {
    auto result = c.edit();
    ASSERT_FALSE(result) << c.text;
    // The exact text matters: a pool time-out is a failure too, and would otherwise pass for a
    // refusal.
    EXPECT_EQ(query_text(result.error()), c.text);
  }
  EXPECT_TRUE(mssql_test::requests(peer).empty());
}

}  // namespace
}  // namespace zevrindb::driver_mssql
