// Statements answered as a server with access control answers them: refusals
// before sign-in, duplicate keys, and each aggregation stage the shell sends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "mongo_test_support.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::driver_mongodb {
namespace {

using mongo_test::info_for;
using mongo_test::StandIn;
using ::testing::HasSubstr;

core::ConnectionInfo signed_in(const StandIn& standin) {
  core::ConnectionInfo info = info_for(standin.port(), "shop");
  info.username = "ann";
  info.password = core::SecretString("s3cret");
  return info;
}

class MongoServerAnswers : public ::testing::Test {
 protected:
  void SetUp() override { driver = mongo_test::open_driver(signed_in(standin)); }

  std::string run_json(std::string_view text) {
    auto result = driver->execute_with_max_rows(text, 1000);
    EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error().message());
    if (!result) return {};
    return core::json::to_compact(core::json::JsonValue(std::get<core::DocumentResult>(result->value).documents));
  }
  std::string refusal(std::string_view text) {
    auto result = driver->execute_with_max_rows(text, 1000);
    EXPECT_FALSE(result.has_value()) << text;
    return result ? std::string() : result.error().message();
  }

  const StandIn standin{{.users = {"ann:s3cret"}}};
  std::unique_ptr<MongoDbDriver> driver;
};

TEST_F(MongoServerAnswers, WithoutSignInOnlyThePingPassesAndNothingIsWritten) {
  core::ConnectionInfo anonymous = info_for(standin.port(), "shop");
  auto open = mongo_test::open_driver(anonymous);
  ASSERT_TRUE(open->test_connection()) << "a server answers ping before sign-in";
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c :
       {Case{"db.users.insertOne({ _id: 1 })", "Query failed: MongoDB error: command insert requires authentication"},
        Case{"db.users.find()", "Query failed: MongoDB error: command find requires authentication"},
        Case{"db.users.aggregate([{ $count: 'n' }])",
             "Query failed: MongoDB error: command aggregate requires authentication"},
        Case{"{ listCollections: 1 }", "Query failed: MongoDB error: command listCollections requires authentication"},
        Case{"{ serverStatus: 1 }", "Query failed: Command failed: command serverStatus requires authentication"}}) {
    auto result = open->execute_with_max_rows(c.text, 100);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message(), c.message) << c.text;
  }
  auto schemas = open->list_schemas();
  ASSERT_FALSE(schemas.has_value());
  EXPECT_EQ(schemas.error().message(),
            "Query failed: Failed to list databases: command listDatabases requires authentication");

  EXPECT_EQ(run_json("db.users.find()"), "[]") << "the refused insert wrote nothing";
}

TEST_F(MongoServerAnswers, DuplicateKeysAreRefusedWithTheServersMessage) {
  EXPECT_EQ(run_json("db.users.insertOne({ _id: 1, email: 'a@x' })"), R"([{"acknowledged":true,"insertedId":"1"}])");
  EXPECT_EQ(
      refusal("db.users.insertOne({ _id: 1 })"),
      "Query failed: MongoDB error: E11000 duplicate key error collection: shop.users index: _id_ dup key: { _id: 1 }");

  EXPECT_THAT(run_json("{ createIndexes: 'users', indexes: [{ key: { email: 1 }, name: 'email_1', unique: true }] }"),
              HasSubstr(R"("numIndexesAfter":2)"));
  const std::string email_taken =
      R"(Query failed: MongoDB error: E11000 duplicate key error collection: shop.users index: email_1 dup key: { email: "a@x" })";
  EXPECT_EQ(refusal("db.users.insertOne({ _id: 2, email: 'a@x' })"), email_taken);
  EXPECT_EQ(run_json("db.users.insertOne({ _id: 2, email: 'b@x' })"), R"([{"acknowledged":true,"insertedId":"2"}])");
  EXPECT_EQ(refusal("db.users.updateOne({ _id: 2 }, { $set: { email: 'a@x' } })"), email_taken);
  // An ordered batch stops at the duplicate; what came before it stays written.
  EXPECT_THAT(refusal("db.users.insertMany([{ _id: 3, email: 'c@x' }, { _id: 4, email: 'b@x' }, { _id: 5 }])"),
              HasSubstr("index: email_1 dup key: { email: \"b@x\" }"));
  EXPECT_EQ(run_json("db.users.find({}, { _id: 1 })"), R"([{"_id":1},{"_id":2},{"_id":3}])");
  EXPECT_EQ(run_json("db.users.find({ _id: 2 })"), R"([{"_id":2,"email":"b@x"}])");
}

TEST_F(MongoServerAnswers, EachAggregationStageAnswersAsAServerDoes) {
  standin.seed("shop", "orders", R"([
    {"_id": 1, "shop": "north", "qty": 2, "price": 10.0, "tags": ["a", "b"]},
    {"_id": 2, "shop": "south", "qty": 5, "price": 4.5, "tags": []},
    {"_id": 3, "shop": "north", "qty": 1, "price": 7.25, "tags": ["c"]}])");
  struct Case {
    const char* pipeline;
    const char* documents;
  };
  for (const Case& c : {
           Case{"[{ $match: { shop: 'north' } }, { $project: { _id: 1 } }]", R"([{"_id":1},{"_id":3}])"},
           Case{"[{ $group: { _id: '$shop', n: { $sum: 1 }, qty: { $sum: '$qty' }, avg: { $avg: '$price' }, "
                "low: { $min: '$price' }, high: { $max: '$qty' } } }, { $sort: { _id: 1 } }]",
                R"([{"_id":"north","n":2,"qty":3,"avg":8.625,"low":7.25,"high":2},)"
                R"({"_id":"south","n":1,"qty":5,"avg":4.5,"low":4.5,"high":5}])"},
           Case{"[{ $match: { qty: { $gt: 1 } } }, { $count: 'busy' }]", R"([{"busy":2}])"},
           Case{"[{ $match: { qty: 99 } }, { $count: 'busy' }]", "[]"},
           Case{"[{ $unwind: '$tags' }, { $project: { tags: 1 } }]",
                R"([{"_id":1,"tags":"a"},{"_id":1,"tags":"b"},{"_id":3,"tags":"c"}])"},
           Case{"[{ $sort: { shop: 1, qty: -1 } }, { $project: { _id: 1 } }]", R"([{"_id":1},{"_id":3},{"_id":2}])"},
           Case{"[{ $sort: { _id: 1 } }, { $skip: 1 }, { $limit: 1 }, { $project: { qty: 1 } }]",
                R"([{"_id":2,"qty":5}])"},
           Case{"[{ $match: { _id: 3 } }, { $project: { _id: 0, shop: 1, amount: '$qty' } }]",
                R"([{"shop":"north","amount":1}])"},
       }) {
    EXPECT_EQ(run_json(std::string("db.orders.aggregate(") + c.pipeline + ")"), c.documents) << c.pipeline;
  }
  // Counting goes through the server's pipeline too.
  EXPECT_EQ(run_json("db.orders.countDocuments({ shop: 'north' })"), R"([{"count":2}])");
  EXPECT_EQ(refusal("db.orders.aggregate([{ $frobnicate: {} }])"),
            "Query failed: MongoDB error: Unrecognized pipeline stage name: '$frobnicate'");
}

}  // namespace
}  // namespace zevrindb::driver_mongodb
