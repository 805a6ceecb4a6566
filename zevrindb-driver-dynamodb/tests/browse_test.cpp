// The schema browser and the data grid on moto, through the front where the
// exact statement and parameters sent matter or moto cannot answer the case.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dynamo_test_support.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::driver_dynamodb::testing {
namespace {

namespace json = core::json;
using ::testing::ElementsAre;

// An error of another kind comes back as its message behind a prefix, so a failed comparison shows
// what was received instead.
std::string not_supported_text(const core::ZevrinDbError& error) {
  const auto* refused = error.get_if<core::errors::NotSupported>();
  return refused != nullptr ? refused->feature : "not NotSupported: " + error.message();
}

// Page numbers count from 1: page 3 of size 2 starts at the fifth item.
core::RowQueryOptions page_of(std::uint32_t page, std::uint32_t size, std::vector<core::Filter> filters = {}) {
  core::RowQueryOptions options;
  options.page = page;
  options.page_size = size;
  options.filters = std::move(filters);
  return options;
}

// The value is given as JSON text, which lets a test choose both its kind and its exact digits:
// 1.50 is a number and "x" in quotes a string. The text must parse, as the result is dereferenced
// unchecked.
core::Filter filter(std::string column, core::FilterOperator op, std::string_view value_json) {
  return core::Filter{std::move(column), op, *json::parse(value_json)};
}

// The suite shares one front, one table and a client that talks to moto directly, so setup calls
// are not among the requests the front records. Each test gets a fresh driver that goes through
// the front. Tests must leave the shared table as it is, since several rely on its five items.
class Browse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    front_ = new Front();
    moto_ = direct_client(front_->upstream());
    music_ = new std::string(unique_table("music"));
    // Artist (S) and SongTitle (N) keys; five items with differing attributes.
    create_table(*moto_, *music_, "Artist", "S", std::pair<std::string, std::string>{"SongTitle", "N"});
    // Artist x appears twice, which gives the equality filter two matches. The attributes outside
    // the key differ from item to item, so the column list of a page has to be a union: seven
    // names over the five items.
    put_item(*moto_, *music_, R"({"Artist": {"S": "x"}, "SongTitle": {"N": "1"}, "year": {"N": "1999"}})");
    put_item(*moto_, *music_, R"({"Artist": {"S": "x"}, "SongTitle": {"N": "2"}, "Album": {"S": "A"}})");
    // The number is larger than a signed 64-bit integer can hold.
    put_item(*moto_, *music_,
             R"({"Artist": {"S": "y"}, "SongTitle": {"N": "3"}, "big": {"N": "12345678901234567891"}})");
    put_item(*moto_, *music_, R"({"Artist": {"S": "z"}, "SongTitle": {"N": "4"}, "bin": {"B": "AQID"}})");
    put_item(*moto_, *music_, R"({"Artist": {"S": "w"}, "SongTitle": {"N": "5"}, "tags": {"SS": ["a"]}})");
  }
  // The raw pointers are owned by the suite and freed here; the shared client is released now
  // rather than at static destruction.
  static void TearDownTestSuite() {
    delete front_;
    delete music_;
    moto_.reset();
  }
  // The reset drops requests recorded by an earlier test, so that counts of sent requests start
  // from zero.
  void SetUp() override {
    front_->reset();
    driver_ = front_driver(*front_);
  }

  static Front* front_;
  static std::shared_ptr<const DynamoClient> moto_;
  static std::string* music_;
  std::unique_ptr<DynamoDbDriver> driver_;
};
Front* Browse::front_ = nullptr;
std::shared_ptr<const DynamoClient> Browse::moto_;
std::string* Browse::music_ = nullptr;

// Columns come from the key schema alone, so other attributes of the items do not show up. The
// test also covers the fallbacks for incomplete descriptions and the two ways in which a lookup
// can fail.
TEST_F(Browse, KeyColumnsFromTheTableDefinition) {
  const std::string numbers = unique_table("numbers");
  create_table(*moto_, numbers, "id", "N");
  auto hash_only = driver_->get_columns("default", numbers);
  ASSERT_TRUE(hash_only) << hash_only.error().message();
  ASSERT_EQ(hash_only->size(), 1u);
  EXPECT_EQ((*hash_only)[0].name, "id");
  EXPECT_EQ((*hash_only)[0].data_type, "Number");
  EXPECT_FALSE((*hash_only)[0].nullable);
  EXPECT_TRUE((*hash_only)[0].is_primary_key);

  // The schema argument has no influence on the result.
  auto both = driver_->get_columns("ignored", *music_);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].name, "Artist");
  EXPECT_EQ((*both)[0].data_type, "String");
  EXPECT_EQ((*both)[1].name, "SongTitle");
  EXPECT_EQ((*both)[1].data_type, "Number");
  // In this listing the sort key is nullable and not flagged as primary; the grid's columns,
  // tested further down, report the same key as not nullable.
  EXPECT_TRUE((*both)[1].nullable);
  EXPECT_FALSE((*both)[1].is_primary_key);

  // A key left out of the definitions, and a nameless index, only a scripted answer can give.
  front_->script(R"({"replies": [{"op": "DescribeTable", "kind": "json", "body": {"Table": {
      "KeySchema": [{"AttributeName": "k", "KeyType": "HASH"}], "AttributeDefinitions": [],
      "GlobalSecondaryIndexes": [{"KeySchema": [{"AttributeName": "g", "KeyType": "HASH"}]}]}}},
      {"op": "DescribeTable", "kind": "json", "body": {"Table": {
      "KeySchema": [{"AttributeName": "k", "KeyType": "HASH"}], "AttributeDefinitions": [],
      "GlobalSecondaryIndexes": [{"KeySchema": [{"AttributeName": "g", "KeyType": "HASH"}]}]}}}]})");
  // This call uses up the first scripted reply and get_indexes the second, which is why the script
  // holds the same body twice. A key without a definition is reported as String.
  auto undefined = driver_->get_columns("default", "scripted");
  ASSERT_TRUE(undefined);
  EXPECT_EQ((*undefined)[0].data_type, "String");
  auto nameless = driver_->get_indexes("default", "scripted");
  ASSERT_TRUE(nameless);
  ASSERT_EQ(nameless->size(), 1u);
  EXPECT_EQ((*nameless)[0].name, "unnamed");
  EXPECT_THAT((*nameless)[0].columns, ElementsAre("g"));

  // Both scripted replies are spent, so this request reaches moto. The prefix is compared and the
  // rest left open, as the service words the end of the message.
  auto missing = driver_->get_columns("default", "no_such_table_here");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(),
              ::testing::StartsWith("Query failed: DynamoDB describe_table failed for 'no_such_table_here': "
                                    "ResourceNotFoundException"));
  // Here the call succeeds but its answer has no table, the case in which describe_table returns
  // an empty optional; the message differs from that of a failed call.
  front_->script(R"({"replies": [{"op": "DescribeTable", "kind": "no_table"}]})");
  auto empty = driver_->get_indexes("default", "gone");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Query failed: DynamoDB describe_table returned no table for 'gone'");
}

// The request names the local index before the global one and the result is expected the other way
// round, so the order tested is the driver's own and not that of the request.
TEST_F(Browse, GlobalIndexesComeBeforeLocalOnes) {
  const std::string table = unique_table("indexed");
  // The JSON passes through fmt::format, so its literal braces are doubled. A local index needs a
  // table with a sort key and repeats the table's partition key, hence the pk and sk pair.
  const auto request = json::parse(fmt::format(R"({{
      "TableName": "{}", "BillingMode": "PAY_PER_REQUEST",
      "AttributeDefinitions": [{{"AttributeName": "pk", "AttributeType": "S"}}, {{"AttributeName": "sk", "AttributeType": "S"}},
                               {{"AttributeName": "g", "AttributeType": "S"}}, {{"AttributeName": "l", "AttributeType": "N"}}],
      "KeySchema": [{{"AttributeName": "pk", "KeyType": "HASH"}}, {{"AttributeName": "sk", "KeyType": "RANGE"}}],
      "LocalSecondaryIndexes": [{{"IndexName": "by_l", "Projection": {{"ProjectionType": "ALL"}},
          "KeySchema": [{{"AttributeName": "pk", "KeyType": "HASH"}}, {{"AttributeName": "l", "KeyType": "RANGE"}}]}}],
      "GlobalSecondaryIndexes": [{{"IndexName": "by_g", "Projection": {{"ProjectionType": "ALL"}},
          "KeySchema": [{{"AttributeName": "g", "KeyType": "HASH"}}]}}]}})",
                                               table));
  ASSERT_TRUE(request);
  auto created = moto_->call("CreateTable", request->as_object());
  ASSERT_TRUE(created) << created.error().describe();
  auto indexes = driver_->get_indexes("default", table);
  ASSERT_TRUE(indexes) << indexes.error().message();
  ASSERT_EQ(indexes->size(), 2u);
  EXPECT_EQ((*indexes)[0].name, "by_g");
  EXPECT_THAT((*indexes)[0].columns, ElementsAre("g"));
  EXPECT_EQ((*indexes)[1].name, "by_l");
  // Index columns follow the key schema, partition key first.
  EXPECT_THAT((*indexes)[1].columns, ElementsAre("pk", "l"));
  EXPECT_FALSE((*indexes)[1].is_unique);
  // A table without secondary indexes gives an empty list, not an error.
  auto none = driver_->get_indexes("default", *music_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(Browse, PagesShowTheirOwnItemsWithSortedColumnsAndKeyFlags) {
  // A scan does not return partitions in the order of their key values, so the whole table is read
  // once and its order serves as the reference for the pages below.
  auto all = driver_->execute(fmt::format(R"(SELECT * FROM "{}")", *music_));
  ASSERT_TRUE(all);
  const auto& documents = std::get<core::DocumentResult>(all->value).documents;
  ASSERT_EQ(documents.size(), 5u);
  const auto song = [&](std::size_t i) {
    return static_cast<std::int64_t>(documents[i].as_object().find("SongTitle")->to_double().value());
  };

  auto first = driver_->get_rows("default", *music_, page_of(1, 50));
  ASSERT_TRUE(first) << first.error().message();
  std::vector<std::string> names;
  for (const auto& column : first->columns) names.push_back(column.name);
  // The names are in byte order, which puts capitals before small letters: SongTitle comes before
  // big.
  EXPECT_THAT(names, ElementsAre("Album", "Artist", "SongTitle", "big", "bin", "tags", "year"));
  EXPECT_EQ(first->columns[1].data_type, "Mixed");
  // Of the two key attributes only the partition key is flagged as primary, but neither is
  // nullable; Album, outside the key, is.
  EXPECT_TRUE(first->columns[1].is_primary_key);
  EXPECT_FALSE(first->columns[1].nullable);
  EXPECT_FALSE(first->columns[2].is_primary_key);
  EXPECT_FALSE(first->columns[2].nullable);
  EXPECT_TRUE(first->columns[0].nullable);
  EXPECT_EQ(first->rows.size(), 5u);
  EXPECT_FALSE(first->truncated);
  EXPECT_EQ(first->total_rows, std::nullopt);
  for (const auto& row : first->rows) {
    ASSERT_EQ(row.size(), 7u);
    // Cells follow the column order, so row[0] is Album. Comparing the two conditions checks both
    // directions: Album is null in the rows other than song 2 of artist x, and is filled in that
    // one.
    EXPECT_EQ(row[0] == core::CellValue::null(),
              row[1] != core::CellValue::text("x") || row[2] != core::CellValue::integer(2));
  }

  // Page 2 of size 2 holds the items at positions 2 and 3 of the reference. The fifth item is
  // still to come, so the page counts as truncated.
  auto second = driver_->get_rows("default", *music_, page_of(2, 2));
  ASSERT_TRUE(second);
  ASSERT_EQ(second->rows.size(), 2u);
  // Columns are the union of one page's own items, so the position of SongTitle can change between
  // pages and is looked up by name. The loop relies on the column being there, which holds for a
  // key attribute on a page with items.
  const auto song_column = [](const core::QueryResult& page) {
    std::size_t at = 0;
    while (page.columns[at].name != "SongTitle") ++at;
    return at;
  };
  EXPECT_EQ(second->rows[0][song_column(*second)], core::CellValue::integer(song(2)));
  EXPECT_EQ(second->rows[1][song_column(*second)], core::CellValue::integer(song(3)));
  EXPECT_TRUE(second->truncated);
  // The last page has the single item at position 4, and nothing follows it.
  auto third = driver_->get_rows("default", *music_, page_of(3, 2));
  ASSERT_TRUE(third);
  ASSERT_EQ(third->rows.size(), 1u);
  EXPECT_EQ(third->rows[0][song_column(*third)], core::CellValue::integer(song(4)));
  EXPECT_FALSE(third->truncated);

  front_->reset();
  // Page 0 and size 0 are both treated as 1: one row comes back, and the single request asks for
  // Limit 1.
  auto one = driver_->get_rows("default", *music_, page_of(0, 0));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->rows.size(), 1u);
  EXPECT_TRUE(one->truncated);
  const auto sent = front_->requests("ExecuteStatement");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(request_member(sent[0], "Limit"), "1");
  EXPECT_EQ(request_member(sent[0], "Statement"), fmt::format(R"(SELECT * FROM "{}")", *music_));

  // If the table cannot be described, the rows still arrive; what is lost is the key information,
  // so no column is flagged and each one is nullable.
  front_->script(R"({"replies": [{"op": "DescribeTable", "kind": "describe_failure"}]})");
  auto unflagged = driver_->get_rows("default", *music_, page_of(1, 5));
  ASSERT_TRUE(unflagged);
  for (const auto& column : unflagged->columns) {
    EXPECT_FALSE(column.is_primary_key) << column.name;
    EXPECT_TRUE(column.nullable) << column.name;
  }

  front_->reset();
  // Page 201 of size 50 would begin after 200 * 50 = 10,000 items. It is refused before a request
  // is made, as the empty record below shows.
  auto far = driver_->get_rows("default", *music_, page_of(201, 50));
  ASSERT_FALSE(far);
  EXPECT_EQ(not_supported_text(far.error()),
            "DynamoDB get_rows beyond 10,000 items \u2014 use execute_with_max_rows with a PartiQL SELECT");
  EXPECT_TRUE(front_->requests().empty());
}

// Checks the statement and parameters as sent: names are quoted in the text, and values appear
// solely as "?" with a typed entry in the parameter list.
TEST_F(Browse, FiltersBecomeAWhereClauseWithParameters) {
  auto narrowed =
      driver_->get_rows("default", *music_, page_of(1, 50, {filter("Artist", core::FilterOperator::Eq, R"("x")")}));
  ASSERT_TRUE(narrowed) << narrowed.error().message();
  EXPECT_EQ(narrowed->rows.size(), 2u);
  auto sent = front_->requests("ExecuteStatement");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(request_member(sent[0], "Statement"), fmt::format(R"(SELECT * FROM "{}" WHERE "Artist" = ?)", *music_));
  EXPECT_EQ(request_member(sent[0], "Parameters"), R"([{"S":"x"}])");

  struct Case {
    core::FilterOperator op;
    const char* value;
    const char* where;
    const char* parameters;
  };
  // The cases cover the six operators, with values chosen for their conversion: 1.50 keeps its
  // zero, the 20-digit number keeps all digits, and the apostrophe in it's needs no escaping
  // because it is not part of the statement.
  const Case cases[] = {
      {core::FilterOperator::Eq, "1.50", R"("n" = ?)", R"([{"N":"1.50"}])"},
      {core::FilterOperator::NotEq, R"("a")", R"("n" <> ?)", R"([{"S":"a"}])"},
      {core::FilterOperator::Lt, "12345678901234567891", R"("n" < ?)", R"([{"N":"12345678901234567891"}])"},
      {core::FilterOperator::Gt, "true", R"("n" > ?)", R"([{"BOOL":true}])"},
      {core::FilterOperator::LtEq, "-3", R"("n" <= ?)", R"([{"N":"-3"}])"},
      {core::FilterOperator::GtEq, R"("it's")", R"("n" >= ?)", R"([{"S":"it's"}])"},
  };
  for (const Case& c : cases) {
    // The record is cleared so that sent[0] belongs to this case. The result of get_rows is
    // dropped, as the request alone is examined; the items have no attribute n.
    front_->reset();
    (void)driver_->get_rows("default", *music_, page_of(1, 10, {filter("n", c.op, c.value)}));
    sent = front_->requests("ExecuteStatement");
    ASSERT_FALSE(sent.empty()) << c.where;
    EXPECT_EQ(request_member(sent[0], "Statement"), fmt::format(R"(SELECT * FROM "{}" WHERE {})", *music_, c.where));
    EXPECT_EQ(request_member(sent[0], "Parameters"), c.parameters) << c.where;
  }

  // Double quotes in the table name and in a column name are doubled, and two filters are joined
  // with AND. The suite creates no table of this name, but the request is recorded whether or not
  // it succeeds.
  front_->reset();
  (void)driver_->get_rows(
      "default", "we\"ird",
      page_of(1, 10, {filter("a\"b", core::FilterOperator::Eq, "1"), filter("c", core::FilterOperator::Eq, "2")}));
  sent = front_->requests("ExecuteStatement");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(request_member(sent[0], "Statement"), R"(SELECT * FROM "we""ird" WHERE "a""b" = ? AND "c" = ?)");

  // An operator without a PartiQL counterpart and a value that is an object are both refused. The
  // first message names the operator, the second the column, and neither filter causes a request.
  front_->reset();
  auto like =
      driver_->get_rows("default", *music_, page_of(1, 10, {filter("Artist", core::FilterOperator::Like, R"("x%")")}));
  ASSERT_FALSE(like);
  EXPECT_THAT(not_supported_text(like.error()), ::testing::HasSubstr("LIKE"));
  auto object =
      driver_->get_rows("default", *music_, page_of(1, 10, {filter("Artist", core::FilterOperator::Eq, "{}")}));
  ASSERT_FALSE(object);
  EXPECT_THAT(not_supported_text(object.error()), ::testing::HasSubstr("'Artist'"));
  EXPECT_TRUE(front_->requests().empty());
}

// An unfiltered count is read from the table's description. When the answer holds no table the
// count is 0, whereas get_indexes reports an error for the same reply.
TEST_F(Browse, CountsComeFromItemCountAndNeverFromFilters) {
  auto count = driver_->count_rows("default", *music_, {});
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 5u);
  front_->script(R"({"replies": [{"op": "DescribeTable", "kind": "no_table"}]})");
  EXPECT_EQ(driver_->count_rows("default", *music_, {}), 0u);
  // ItemCount covers the whole table, so a filtered count is refused rather than answered with the
  // unfiltered number.
  const std::vector<core::Filter> filters{filter("Artist", core::FilterOperator::Eq, R"("x")")};
  auto filtered = driver_->count_rows("default", *music_, filters);
  ASSERT_FALSE(filtered);
  EXPECT_TRUE(filtered.error().is<core::errors::NotSupported>());
}

// These methods answer from constants or refuse outright. The check for an empty request record
// has to stay ahead of the batch call at the end, which does describe tables.
TEST_F(Browse, FixedAnswersNeedNoCall) {
  EXPECT_EQ(driver_->list_schemas(), std::vector<std::string>{"default"});
  EXPECT_TRUE(driver_->get_constraints("default", *music_)->empty());
  EXPECT_TRUE(driver_->get_foreign_keys("default", *music_)->empty());
  const core::DatabaseMetadata metadata = driver_->database_metadata();
  const core::DatabaseMetadata again = driver_->database_metadata();
  // Two calls must give the same JSON text, including the order of its members.
  EXPECT_EQ(json::to_compact(metadata), json::to_compact(again));
  // The operator list spells inequality as !=, while the statements built from filters use <>.
  EXPECT_EQ(json::to_compact(metadata),
            R"({"database_type":"dynamodb","type_definitions":[)"
            R"({"id":"S","label":"String","category":"text","has_length":false,"has_precision":false},)"
            R"({"id":"N","label":"Number","category":"numeric","has_length":false,"has_precision":true},)"
            R"({"id":"B","label":"Binary","category":"binary","has_length":false,"has_precision":false},)"
            R"({"id":"BOOL","label":"Boolean","category":"boolean","has_length":false,"has_precision":false},)"
            R"({"id":"NULL","label":"Null","category":"other","has_length":false,"has_precision":false},)"
            R"({"id":"L","label":"List","category":"json","has_length":false,"has_precision":false},)"
            R"({"id":"M","label":"Map","category":"json","has_length":false,"has_precision":false},)"
            R"({"id":"SS","label":"String Set","category":"json","has_length":false,"has_precision":false},)"
            R"({"id":"NS","label":"Number Set","category":"json","has_length":false,"has_precision":false},)"
            R"({"id":"BS","label":"Binary Set","category":"json","has_length":false,"has_precision":false}],)"
            R"("operators":["=","!=","<",">","<=",">="],"capabilities":{"supports_schemas":false,)"
            R"("supports_database_switch":false,"supports_create_table":false,"supports_foreign_keys":false,)"
            R"("has_separate_databases_and_schemas":false}})");

  const json::JsonObject values;
  const core::PrimaryKey key{core::CellValue::text("x")};
  // The four write methods are refused with a text that names the way to do the same through a
  // statement or another tool.
  EXPECT_EQ(not_supported_text(driver_->insert_row("default", *music_, values).error()),
            "DynamoDB insert_row \u2014 use execute_with_max_rows with a PartiQL INSERT statement");
  EXPECT_EQ(not_supported_text(driver_->update_row("default", *music_, key, values).error()),
            "DynamoDB update_row \u2014 use execute_with_max_rows with a PartiQL UPDATE statement");
  EXPECT_EQ(not_supported_text(driver_->delete_row("default", *music_, key).error()),
            "DynamoDB delete_row \u2014 use execute_with_max_rows with a PartiQL DELETE statement");
  EXPECT_EQ(not_supported_text(driver_->create_table("default", *music_, {}).error()),
            "DynamoDB create_table \u2014 use the AWS console or execute_with_max_rows with CreateTable API");
  EXPECT_TRUE(front_->requests().empty());

  // The same table is given twice to show that duplicates are kept: the batch has one entry per
  // requested name, in the order asked, and the second is complete with both key columns.
  const std::vector<std::string> tables{*music_, *music_};
  auto batch = driver_->get_columns_batch("default", tables);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[0].first, *music_);
  EXPECT_EQ((*batch)[1].second.size(), 2u);
}

// A private upstream keeps the tables of other tests out of the listing, which matters here
// because exact positions and page borders are compared.
TEST(BrowseListing, TheFirstFiveHundredTablesInPagesOfAHundred) {
  Front front(Front::Upstream::Private);
  const auto moto = direct_client(front.upstream());
  // Six hundred tables exceed the cap of 500. The names are padded to four digits so that their
  // text order equals their number order and t0099 ends the first page.
  for (int i = 0; i < 600; ++i) create_table(*moto, fmt::format("t{:04}", i), "id");
  front.reset();
  const auto driver = front_driver(front);
  auto tables = driver->list_tables("anything");
  ASSERT_TRUE(tables) << tables.error().message();
  ASSERT_EQ(tables->size(), 500u);
  EXPECT_EQ((*tables)[0].name, "t0000");
  EXPECT_EQ((*tables)[499].name, "t0499");
  std::vector<std::string> starts;
  for (const auto& request : front.requests("ListTables")) {
    EXPECT_EQ(request_member(request, "Limit"), "100");
    starts.push_back(request_member(request, "ExclusiveStartTableName"));
  }
  // The first request carries no start name, and each later one starts after the last name of the
  // page before. Five entries also prove that no sixth page is requested once 500 names are in
  // hand.
  EXPECT_THAT(starts, ElementsAre("<none>", "t0099", "t0199", "t0299", "t0399"));
}

}  // namespace
}  // namespace zevrindb::driver_dynamodb::testing
