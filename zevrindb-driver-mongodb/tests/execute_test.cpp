// Statements run against a private stand-in, whose request log shows what
// was sent and that refused statements sent nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "mongo_test_support.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/ops/query/query_engine.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::driver_mongodb {
namespace {

using core::ZevrinDbError;
using mongo_test::info_for;
using mongo_test::StandIn;
using ::testing::HasSubstr;

std::string users(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i)
    out += fmt::format("{}{{\"_id\": {}, \"name\": \"u{:03}\", \"age\": {}}}", i ? "," : "", i, i, 20 + i % 40);
  return out + "]";
}

class MongoExecute : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = mongo_test::open_driver(info_for(standin.port(), "shop"));
    standin.seed("shop", "users", users(150));
  }

  core::DocumentResult run(std::string_view text, std::uint32_t max_rows = 1000,
                           std::optional<std::uint64_t> budget = std::nullopt) {
    auto result = driver->execute_with_limits(text, max_rows, budget);
    EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error().message());
    if (!result || result->kind() != core::ExecutionResult::Kind::Documents) return {};
    return std::get<core::DocumentResult>(result->value);
  }
  std::string run_json(std::string_view text, std::uint32_t max_rows = 1000) {
    return core::json::to_compact(core::json::JsonValue(run(text, max_rows).documents));
  }
  std::string refusal(std::string_view text) {
    auto result = driver->execute_with_max_rows(text, 100);
    EXPECT_FALSE(result.has_value()) << text;
    return result ? std::string() : result.error().message();
  }
  // The bodies of the commands named `command` received since the last clear.
  std::vector<nlohmann::json> sent(const std::string& command) const { return standin.requests_named(command); }
  void clear() const { standin.control({{"op", "clear"}}); }

  StandIn standin;
  std::unique_ptr<MongoDbDriver> driver;
};

TEST_F(MongoExecute, FindIsCappedAtMaxRowsAndAsksForNoMore) {
  const auto capped = run("db.users.find()", 100);
  EXPECT_EQ(capped.documents.size(), 100u);
  EXPECT_TRUE(capped.truncated);
  const auto all = run("DB.users.find()", 200);
  EXPECT_EQ(all.documents.size(), 150u);
  EXPECT_FALSE(all.truncated);
  EXPECT_EQ(run("db.users.find().limit(0)", 200).documents.size(), 150u);

  struct Case {
    const char* text;
    std::uint32_t max_rows;
    std::int64_t limit;
  };
  for (const Case& c : {Case{"db.users.find().limit(5)", 100, 5}, Case{"db.users.find().limit(5000)", 1000, 1000},
                        Case{"// leading comment\ndb.users.find()", 100, 100}}) {
    clear();
    run(c.text, c.max_rows);
    const auto finds = sent("find");
    ASSERT_EQ(finds.size(), 1u) << c.text;
    EXPECT_EQ(finds[0]["body"]["limit"].get<std::int64_t>(), c.limit) << c.text;
  }
}

TEST_F(MongoExecute, CountSendsSkipWithoutSortAndDistinctIsNotCapped) {
  clear();
  const std::string count = run_json("db.users.find({ age: { $gt: 30 } }).sort({ name: 1 }).skip(10).count()");
  EXPECT_EQ(count, R"([{"count":96}])");
  const auto aggregates = sent("aggregate");
  ASSERT_EQ(aggregates.size(), 1u);
  const std::string pipeline = aggregates[0]["body"]["pipeline"].dump();
  EXPECT_THAT(pipeline, HasSubstr(R"({"$skip":10})"));
  EXPECT_THAT(pipeline, ::testing::Not(HasSubstr("$sort")));
  EXPECT_TRUE(sent("find").empty());

  const auto distinct = run("db.users.distinct('name')", 10);
  ASSERT_EQ(distinct.documents.size(), 1u);
  EXPECT_EQ(distinct.documents[0].as_object().find("values")->as_array().size(), 150u);
  EXPECT_TRUE(distinct.truncated == false);

  EXPECT_EQ(run_json("db.users.findOne({ _id: 3 }, { name: 1 })"), R"([{"_id":3,"name":"u003"}])");
  EXPECT_EQ(run_json("db.users.aggregate([{ $match: { _id: { $lt: 2 } } }, { $project: { name: 1 } }])"),
            R"([{"_id":0,"name":"u000"},{"_id":1,"name":"u001"}])");
}

TEST_F(MongoExecute, AByteBudgetStopsAfterTheDocumentThatCrossesIt) {
  const auto one = run("db.users.find()", 1000, 1);
  EXPECT_EQ(one.documents.size(), 1u);
  EXPECT_TRUE(one.truncated);
}

TEST_F(MongoExecute, WritesAnswerTheirAcknowledgementsInKeyOrder) {
  EXPECT_EQ(run_json("db.users.insertOne({ _id: 700 })"), R"([{"acknowledged":true,"insertedId":"700"}])");
  EXPECT_EQ(run_json("db.users.insertOne({ _id: 'x' })"), R"([{"acknowledged":true,"insertedId":"\"x\""}])");

  clear();
  const auto inserted = run("db.items.insertOne({ name: 'pen' })");
  ASSERT_EQ(inserted.documents.size(), 1u);
  const std::string id = inserted.documents[0].as_object().find("insertedId")->as_string();
  const auto inserts = sent("insert");
  ASSERT_EQ(inserts.size(), 1u);
  const auto& stored = inserts[0]["body"]["documents"][0];
  EXPECT_EQ(stored.begin().key(), "_id");
  EXPECT_EQ(id, fmt::format("ObjectId(\"{}\")", stored["_id"]["$oid"].get<std::string>()));

  EXPECT_EQ(run_json("db.users.insertMany([{ a: 1 }, { a: 2 }])"), R"([{"acknowledged":true,"insertedCount":2}])");
  EXPECT_EQ(run_json("db.users.updateMany({ age: 20 }, { $set: { old: false } })"),
            R"([{"acknowledged":true,"matchedCount":4,"modifiedCount":4}])");
  EXPECT_EQ(run_json("db.users.deleteOne({ age: 21 })"), R"([{"acknowledged":true,"deletedCount":1}])");
  EXPECT_EQ(run_json("db.users.drop()"), R"([{"ok":1}])");
  EXPECT_EQ(run("db.users.find()").documents.size(), 0u);

  clear();
  EXPECT_THAT(run_json("db.items.createIndex({ email: 1 })"), HasSubstr(R"("numIndexesAfter")"));
  const auto creates = sent("createIndexes");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0]["body"]["indexes"].dump(), R"([{"key":{"email":1},"name":"idx"}])");
  EXPECT_THAT(run_json("db.items.dropIndex('idx')"), HasSubstr("nIndexesWas"));
}

TEST_F(MongoExecute, JsonCommandsPickTheirDatabaseAndForm) {
  clear();
  EXPECT_EQ(run("{ ping: 1 }").documents.size(), 1u);
  auto pings = sent("ping");
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0]["db"], "admin");

  const auto collections = run("/* list */ { listCollections: 1 }");
  ASSERT_EQ(collections.documents.size(), 1u);
  EXPECT_EQ(collections.documents[0].as_object().find("name")->as_string(), "users");

  clear();
  EXPECT_THAT(run_json("{ aggregate: 1, pipeline: [{ $currentOp: {} }], cursor: {} }"), HasSubstr(R"("opid":1)"));
  ASSERT_EQ(sent("aggregate").size(), 1u);
  EXPECT_EQ(sent("aggregate")[0]["db"], "admin");

  EXPECT_THAT(run_json("{ aggregate: 'users', pipeline: [], cursor: {}, explain: true }"),
              HasSubstr(R"("queryPlanner")"));
  EXPECT_EQ(run("{ find: 'users', filter: { _id: { $lt: 3 } } }").documents.size(), 3u);
  EXPECT_THAT(refusal("{ frobnicate: 1 }"), HasSubstr("Command failed: "));
}

TEST_F(MongoExecute, RefusedStatementsSendNothing) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::string must_start =
      "MongoDB commands must start with 'db.' (shell syntax) or '{' (JSON command document). Example: "
      "db.users.find({ active: true })";
  const Case cases[] = {
      {"{ ping: 1 } x", "MongoDB syntax error at position 12: unexpected input after the value"},
      {"[1, 2]", must_start.c_str()},
      {"show dbs", must_start.c_str()},
      {"use test", must_start.c_str()},
      {"", must_start.c_str()},
      {"{ $numberInt: '1' }", "A MongoDB command must be a document { ... }"},
      {"db.users.find().limit(-1)", "find().limit: argument 1 (limit) must be a non-negative integer"},
      {"db.users.insertOne({})x",
       "MongoDB syntax error at position 22: unexpected 'x' after the command; only "
       "one statement is supported"},
      {"  /* open", "MongoDB syntax error at position 2: unterminated block comment"},
  };
  clear();
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), std::string("Query failed: ") + c.message) << c.text;
  EXPECT_TRUE(sent("find").empty());
  EXPECT_TRUE(sent("insert").empty());
  EXPECT_TRUE(sent("ping").empty());
}

TEST_F(MongoExecute, ServerRefusalsLeaveTheDriverUsable) {
  standin.fail("find", 2, "boom");
  EXPECT_THAT(refusal("db.users.find()"), HasSubstr("MongoDB error: boom"));
  EXPECT_THAT(refusal("db.users.insertOne({ _id: 1 })"), HasSubstr("MongoDB error: E11000 duplicate key error"));
  // A cursor failing after its first batch gives no partial result.
  standin.control({{"op", "heal"}});
  standin.fail("getMore", 43, "cursor lost");
  const auto lost = driver->execute_with_max_rows("db.users.find()", 1000);
  ASSERT_FALSE(lost.has_value());
  EXPECT_THAT(lost.error().message(), HasSubstr("MongoDB error: cursor lost"));
  standin.control({{"op", "heal"}});
  EXPECT_EQ(run("db.users.find()", 10).documents.size(), 10u);
}

class DiscardingAuditLog final : public core::AuditLog {
 public:
  boost::asio::awaitable<std::expected<void, ZevrinDbError>> log(core::AuditEntry) override {
    co_return std::expected<void, ZevrinDbError>{};
  }
};

TEST_F(MongoExecute, TheReadOnlyRailRefusesWritesBeforeTheyAreSent) {
  std::shared_ptr<const core::DatabaseDriver> shared = std::move(driver);
  ops::query::QueryLimits limits;
  limits.read_only_rail = true;
  const auto engine =
      ops::query::QueryEngine::with_history(shared, limits, std::make_shared<DiscardingAuditLog>(), "session-1",
                                            std::make_shared<ops::query::QueryHistory>(10));
  clear();
  const auto refused = zevrindb::testing::run_sync(engine.execute("db.users.insertOne({})"));
  EXPECT_FALSE(refused.has_value());
  EXPECT_TRUE(sent("insert").empty());
  const auto read = zevrindb::testing::run_sync(engine.execute("db.users.find().limit(2)"));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(std::get<core::DocumentResult>(read->value).documents.size(), 2u);
}

}  // namespace
}  // namespace zevrindb::driver_mongodb
