// Planning shell commands against the method table, before any server call.

#include <gtest/gtest.h>

#include <string>

#include "../src/execute.hpp"

namespace zevrindb::driver_mongodb {
namespace {

std::expected<ShellOp, std::string> plan(std::string_view text, std::uint32_t max_rows = 100) {
  auto parsed = mql::parse_command(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error().message;
  if (!parsed.ok()) return std::unexpected("unparsable");
  return plan_shell_command(parsed.value(), max_rows);
}

std::string json_of(const UniqueBson& doc) {
  if (!doc) return "none";
  char* json = bson_as_relaxed_extended_json(doc->get(), nullptr);
  std::string out(json);
  bson_free(json);
  return out;
}

struct Refusal {
  const char* text;
  const char* message;
};

TEST(PlanTest, RefusesWithExactMessages) {
  const Refusal cases[] = {
      {"db.users.frobnicate()",
       "Unsupported MongoDB shell method: 'frobnicate'. Supported: find, findOne, aggregate, count, countDocuments, "
       "distinct, insertOne, insertMany, updateOne, updateMany, deleteOne, deleteMany, drop, createIndex, dropIndex"},
      {"db.users.find().count().toArray()", "find: .toArray() cannot follow .count()"},
      {"db.users.find().pretty().anything()", "find: .anything() cannot follow .pretty()"},
      {"db.users.find().limit(5).limit(6)", "find: .limit() can only be used once"},
      {"db.users.find().sort({a: 1}).sort({b: 1})", "find: .sort() can only be used once"},
      {"db.users.find().limit(-1)", "find().limit: argument 1 (limit) must be a non-negative integer"},
      {"db.users.find().limit(2.5)", "find().limit: argument 1 (limit) must be a non-negative integer"},
      {"db.users.find().skip(5.0)", "find().skip: argument 1 (skip) must be a non-negative integer"},
      {"db.users.find().skip()", "find().skip: argument 1 (skip) is required"},
      {"db.users.find().sort()", "find().sort: argument 1 (sort) is required"},
      {"db.users.find().sort(1)", "find().sort: argument 1 (sort) must be a document"},
      {"db.users.find().limit(1, 2)", "find().limit: too many arguments (options arguments are not supported)"},
      {"db.users.find().count(1)", "find().count: too many arguments (options arguments are not supported)"},
      {"db.users.find().map()",
       "Unsupported chained method '.map()'. Supported after find: sort, limit, skip, count, pretty, toArray"},
      {"db.users.findOne().limit(1)", "findOne: .limit() can only be chained after find()"},
      {"db.users.insertOne({}).sort({})", "insertOne: .sort() can only be chained after find()"},
      {"db.users.find({}, {}, {})", "find: too many arguments (options arguments are not supported)"},
      {"db.users.find(1)", "find: argument 1 (filter) must be a document"},
      {"db.users.find({}, [])", "find: argument 2 (projection) must be a document"},
      {"db.users.updateOne({a: 1}, [{ $set: {b: 2} }])", "updateOne: argument 2 (update) must be a document"},
      {"db.users.updateOne({a: 1})", "updateOne: argument 2 (update) is required"},
      {"db.users.updateMany()", "updateMany: argument 1 (filter) is required"},
      {"db.users.updateOne({}, {$set: {a: 1}}, {upsert: true})",
       "updateOne: too many arguments (options arguments are not supported)"},
      {"db.users.insertMany({a: 1})", "insertMany: argument 1 (documents) must be an array of documents"},
      {"db.users.insertMany([1])", "insertMany: argument 1 (documents) must contain only documents"},
      {"db.users.insertMany()", "insertMany: argument 1 (documents) is required"},
      {"db.users.insertMany([{}], {ordered: false})",
       "insertMany: too many arguments (options arguments are not supported)"},
      {"db.users.insertOne()", "insertOne: argument 1 (document) is required"},
      {"db.users.insertOne('x')", "insertOne: argument 1 (document) must be a document"},
      {"db.users.deleteMany()", "deleteMany: argument 1 (filter) is required"},
      {"db.users.deleteOne(null)", "deleteOne: argument 1 (filter) must be a document"},
      {"db.users.createIndex()", "createIndex: argument 1 (keys) is required"},
      {"db.users.dropIndex(1)", "dropIndex: argument 1 (name) must be a string"},
      {"db.users.distinct()", "distinct: argument 1 (field) is required"},
      {"db.users.distinct('a', 1)", "distinct: argument 2 (filter) must be a document"},
      {"db.users.aggregate({})", "aggregate: argument 1 (pipeline) must be an array of documents"},
      {"db.users.aggregate([{}, 2])", "aggregate: argument 1 (pipeline) must contain only documents"},
      {"db.users.drop(true)", "drop: too many arguments (options arguments are not supported)"},
      {"db.users.count({}, {})", "count: too many arguments (options arguments are not supported)"},
  };
  for (const auto& c : cases) {
    const auto planned = plan(c.text);
    ASSERT_FALSE(planned.has_value()) << c.text;
    EXPECT_EQ(planned.error(), c.message) << c.text;
  }
  const std::string long_name(200, 'm');
  const auto unsupported = plan("db.users." + long_name + "()");
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_NE(unsupported.error().find("'" + long_name.substr(0, 120) + "'"), std::string::npos);
  EXPECT_EQ(unsupported.error().find(long_name.substr(0, 121)), std::string::npos);
}

TEST(PlanTest, FindCapsTheLimitAtMaxRowsAndCountDropsSortAndProjection) {
  struct Case {
    const char* text;
    std::uint32_t max_rows;
    ShellOp::Kind kind;
    std::optional<std::uint64_t> skip;
    std::optional<std::uint64_t> limit;
    bool has_sort;
  };
  const Case cases[] = {
      {"db.users.find()", 100, ShellOp::Kind::Find, std::nullopt, 100, false},
      {"db.users.find().limit(0)", 100, ShellOp::Kind::Find, std::nullopt, 100, false},
      {"db.users.find().limit(5)", 100, ShellOp::Kind::Find, std::nullopt, 5, false},
      {"db.users.find().limit(5000)", 1000, ShellOp::Kind::Find, std::nullopt, 1000, false},
      {"db.users.find().skip(3).sort({a: 1}).pretty()", 10, ShellOp::Kind::Find, 3, 10, true},
      {"db.users.find().toArray()", 7, ShellOp::Kind::Find, std::nullopt, 7, false},
      {"db.users.find({ age: { $gt: 30 } }).sort({ name: 1 }).skip(10).count()", 100, ShellOp::Kind::Count, 10,
       std::nullopt, false},
      {"db.users.find().limit(0).count()", 100, ShellOp::Kind::Count, std::nullopt, std::nullopt, false},
      {"db.users.find().limit(4).count()", 100, ShellOp::Kind::Count, std::nullopt, 4, false},
      {"db.users.countDocuments({a: 1})", 100, ShellOp::Kind::Count, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto planned = plan(c.text, c.max_rows);
    ASSERT_TRUE(planned.has_value()) << c.text << ": " << planned.error();
    EXPECT_EQ(planned->kind, c.kind) << c.text;
    EXPECT_EQ(planned->skip, c.skip) << c.text;
    EXPECT_EQ(planned->limit, c.limit) << c.text;
    EXPECT_EQ(planned->sort != nullptr, c.has_sort) << c.text;
    ASSERT_NE(planned->filter, nullptr) << c.text;
  }
  const auto count = plan("db.users.find({ age: { $gt: 30 } }, {name: 1}).count()");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(json_of(count->filter), R"({ "age" : { "$gt" : 30 } })");
  EXPECT_EQ(count->projection, nullptr);
}

TEST(PlanTest, ReadsEachMethodsArguments) {
  const auto update = plan("db.users.updateMany({a: 1}, {$set: {b: 2}})");
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->kind, ShellOp::Kind::UpdateMany);
  EXPECT_EQ(json_of(update->filter), R"({ "a" : 1 })");
  EXPECT_EQ(json_of(update->document), R"({ "$set" : { "b" : 2 } })");

  const auto distinct = plan("db.users.distinct('city')");
  ASSERT_TRUE(distinct.has_value());
  EXPECT_EQ(distinct->name, "city");
  EXPECT_EQ(json_of(distinct->filter), "{ }");

  const auto many = plan("db.users.insertMany([{a: 1}, {b: 2},])");
  ASSERT_TRUE(many.has_value());
  ASSERT_EQ(many->documents.size(), 2u);
  EXPECT_EQ(json_of(many->documents[1]), R"({ "b" : 2 })");

  const auto pipeline = plan("db.users.aggregate()");
  ASSERT_TRUE(pipeline.has_value());
  EXPECT_TRUE(pipeline->documents.empty());

  const auto index = plan("db.users.dropIndex('idx')");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->kind, ShellOp::Kind::DropIndex);
  EXPECT_EQ(index->name, "idx");
}

}  // namespace
}  // namespace zevrindb::driver_mongodb
