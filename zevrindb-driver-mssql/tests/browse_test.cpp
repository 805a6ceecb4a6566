// The data browser against the scripted peer: the page and count statements
// the driver sends, the catalogue reads that give a page its order and its
// filters' classes, and the columns of an empty page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mssql_test_support.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/driver_mssql/schema.hpp"

namespace zevrindb::driver_mssql {
namespace {

using core::CellValue;
using core::FilterOperator;
using tds_test::Peer;
using ::testing::HasSubstr;

core::json::JsonValue json(std::string_view text) { return core::json::parse(text).value(); }

class MssqlBrowseTest : public ::testing::Test {
 protected:
  // Statements sent since the last call, catalogue reads apart.
  std::vector<std::string> sent_statements() {
    std::vector<std::string> out;
    for (const auto& r : mssql_test::requests(peer)) {
      const bool index_read = r.sql.starts_with("SELECT i.name AS index_name");
      if (r.sql != schema::kColumnsStatement && !index_read && r.sql != "SELECT 1") out.push_back(r.sql);
    }
    peer.control("CLEAR_REQUESTS");
    return out;
  }
  std::size_t catalogue_reads() {
    return mssql_test::requests_with(peer, std::string(schema::kColumnsStatement)).size();
  }

  Peer peer;
  mssql_test::TrustPeers trust{{&peer}};
  std::unique_ptr<MssqlDriver> driver = mssql_test::connect_driver(peer);
};

TEST_F(MssqlBrowseTest, PagesFollowTheTablesKey) {
  peer.control("CLEAR_REQUESTS");
  core::RowQueryOptions options;
  auto page = driver->get_rows("dbo", "people", options).value();
  // One read of the columns serves the order, the filters and an empty page.
  EXPECT_EQ(catalogue_reads(), 1u);
  EXPECT_EQ(sent_statements(),
            std::vector<std::string>{"SELECT * FROM [dbo].[people]  ORDER BY [id] ASC OFFSET 0 ROWS FETCH NEXT 50 "
                                     "ROWS ONLY"});
  ASSERT_EQ(page.rows.size(), 3u);
  EXPECT_FALSE(page.total_rows);
  EXPECT_FALSE(page.truncated);
  EXPECT_EQ(page.columns.at(0).name, "id");
  EXPECT_TRUE(page.columns.at(0).nullable) << "result columns say nothing of the table";
  EXPECT_EQ(page.rows[0],
            (core::Row{CellValue::integer(1), CellValue::text("Ann"), CellValue::integer(42), CellValue::boolean(true),
                       CellValue::bytes({0xA1, 0xB2}), CellValue::text("12.34")}));

  options.page = 3;
  options.page_size = 25;
  // The user's sort already names the key, which adds nothing then.
  options.sort = {{"amount", core::SortDirection::Desc}, {"id", core::SortDirection::Asc}};
  auto third = driver->get_rows("sales", "orders", options).value();
  EXPECT_EQ(sent_statements(),
            std::vector<std::string>{"SELECT * FROM [sales].[orders]  ORDER BY [amount] DESC, [id] ASC OFFSET 50 ROWS "
                                     "FETCH NEXT 25 ROWS ONLY"});
  ASSERT_EQ(third.rows.size(), 25u);
  EXPECT_EQ(third.rows[0][0], CellValue::integer(51));

  options = {};
  options.page = 0;
  // Without a key or unique index every column orders the page.
  EXPECT_EQ(driver->get_rows("dbo", "a]b", options).value().rows.size(), 1u);
  EXPECT_EQ(sent_statements(),
            std::vector<std::string>{"SELECT * FROM [dbo].[a]]b]  ORDER BY [x] ASC OFFSET 0 ROWS FETCH NEXT 50 "
                                     "ROWS ONLY"});
}

TEST_F(MssqlBrowseTest, FiltersAreWrittenByTheCataloguesColumnClasses) {
  struct Case {
    std::string column;
    FilterOperator op;
    std::string_view value;
    std::string_view where;
  };
  const Case cases[] = {
      {"qty", FilterOperator::Eq, R"("42")", "[qty] = 42"},
      {"qty", FilterOperator::Eq, R"("4x2")", "[qty] = N'4x2'"},
      {"data", FilterOperator::Eq, R"("0xA1B2")", "[data] = 0xA1B2"},
      {"active", FilterOperator::Eq, R"("Yes")", "[active] = 1"},
      {"name", FilterOperator::IsNull, "null", "[name] IS NULL"},
      {"name", FilterOperator::In, R"(["Ann", "Zoë"])", "[name] IN (N'Ann', N'Zoë')"},
      {"price", FilterOperator::Between, R"(["1.5", 20])", "[price] BETWEEN 1.5 AND 20"},
  };
  for (const auto& c : cases) {
    peer.control("CLEAR_REQUESTS");
    core::RowQueryOptions options;
    options.filters = {{c.column, c.op, json(c.value)}};
    ASSERT_TRUE(driver->get_rows("dbo", "people", options)) << c.where;
    EXPECT_EQ(catalogue_reads(), 1u) << c.where;
    EXPECT_EQ(sent_statements(), std::vector<std::string>{fmt::format(
                                     "SELECT * FROM [dbo].[people] WHERE {} ORDER BY [id] ASC OFFSET 0 ROWS "
                                     "FETCH NEXT 50 ROWS ONLY",
                                     c.where)});
  }
}

TEST_F(MssqlBrowseTest, UnwritableFiltersSendNothing) {
  const std::pair<core::Filter, std::string_view> cases[] = {
      {{"name", FilterOperator::Eq, json(R"("a\u0000b")")}, "text values cannot contain NUL (0x00) characters"},
      {{"name", FilterOperator::ILike, json(R"("a%")")}, "ILIKE filter on column name"},
      {{"qty", FilterOperator::In, json("[]")}, "IN filter on column qty needs a non-empty JSON array"},
      {{"qty", FilterOperator::Between, json("[1, 2, 3]")}, "BETWEEN filter on column qty needs"},
  };
  for (const auto& [filter, message] : cases) {
    peer.control("CLEAR_REQUESTS");
    core::RowQueryOptions options;
    options.filters = {filter};
    auto rows = driver->get_rows("dbo", "people", options);
    ASSERT_FALSE(rows) << message;
    EXPECT_EQ(rows.error().kind(), core::ErrorKind::Query);
    EXPECT_THAT(rows.error().message(), HasSubstr(std::string(message)));
    auto count = driver->count_rows("dbo", "people", options.filters);
    ASSERT_FALSE(count) << message;
    EXPECT_THAT(count.error().message(), HasSubstr(std::string(message)));
    EXPECT_EQ(catalogue_reads(), 0u) << message;
    EXPECT_TRUE(sent_statements().empty()) << message;
  }
}

TEST_F(MssqlBrowseTest, CountsAreReadIn64Bits) {
  peer.control("CLEAR_REQUESTS");
  EXPECT_EQ(driver->count_rows("dbo", "people", {}).value(), 3u);
  EXPECT_EQ(driver->count_rows("sales", "orders", {}).value(), 120u);
  EXPECT_EQ(driver->count_rows("dbo", "empty_table", {}).value(), 0u);
  EXPECT_EQ(sent_statements(), (std::vector<std::string>{"SELECT COUNT_BIG(*) AS cnt FROM [dbo].[people] ",
                                                         "SELECT COUNT_BIG(*) AS cnt FROM [sales].[orders] ",
                                                         "SELECT COUNT_BIG(*) AS cnt FROM [dbo].[empty_table] "}));
  const core::Filter filters[] = {{"qty", FilterOperator::Gt, json(R"("5")")}};
  EXPECT_EQ(driver->count_rows("dbo", "people", filters).value(), 3u);
  EXPECT_EQ(sent_statements(),
            std::vector<std::string>{"SELECT COUNT_BIG(*) AS cnt FROM [dbo].[people] WHERE [qty] > 5"});
  auto missing = driver->count_rows("dbo", "nowhere", {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("208: Invalid object name"));
}

TEST_F(MssqlBrowseTest, AnEmptyPageAnswersTheCataloguesColumns) {
  auto page = driver->get_rows("dbo", "empty_table", {}).value();
  EXPECT_TRUE(page.rows.empty());
  ASSERT_EQ(page.columns.size(), 2u);
  EXPECT_EQ(page.columns[0].name, "a");
  EXPECT_EQ(page.columns[0].data_type, "int");
  EXPECT_FALSE(page.columns[0].nullable);
  EXPECT_TRUE(page.columns[0].is_primary_key);
  EXPECT_EQ(page.columns[1].default_value, "(N'x')");
  EXPECT_TRUE(page.columns[1].nullable);

  core::RowQueryOptions zero;
  zero.page_size = 0;
  auto refused = driver->get_rows("dbo", "people", zero);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("10744: The number of rows provided for a FETCH clause"));
}

TEST_F(MssqlBrowseTest, ColumnsComeFromTheCatalogueWithBoundNames) {
  peer.control("CLEAR_REQUESTS");
  auto columns = driver->get_columns("dbo", "people").value();
  ASSERT_EQ(columns.size(), 6u);
  EXPECT_EQ(columns[0].name, "id");
  EXPECT_TRUE(columns[0].is_primary_key);
  EXPECT_FALSE(columns[0].nullable);
  EXPECT_EQ(columns[2].name, "qty");
  EXPECT_EQ(columns[2].default_value, "((0))");
  EXPECT_FALSE(columns[2].is_primary_key);
  EXPECT_EQ(columns[5].data_type, "money");
  const auto sent = mssql_test::requests_with(peer, std::string(schema::kColumnsStatement));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, "rpc");
  EXPECT_EQ(sent[0].decl, "@P1 nvarchar(4000),@P2 nvarchar(4000)");
  EXPECT_EQ(sent[0].params, (std::vector<std::optional<std::string>>{"dbo", "people"}));
  EXPECT_TRUE(driver->get_columns("dbo", "nowhere").value().empty());
}

}  // namespace
}  // namespace zevrindb::driver_mssql
