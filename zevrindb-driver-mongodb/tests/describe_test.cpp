// Describing statements for the document safety classifier, and the
// classifier's answers on what this driver describes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../src/describe_statement.hpp"
#include "zevrindb/ops/query/safety/document_danger_detector.hpp"

namespace zevrindb::driver_mongodb {
namespace {

using core::DocumentCommand;
using ops::query::safety::DocumentDangerDetector;

TEST(DescribeTest, FillsTheCommandRecord) {
  struct Case {
    const char* text;
    std::optional<DocumentCommand> expected;
  };
  const Case cases[] = {
      {"db.users.deleteMany({})", DocumentCommand{"deleteMany", {}, {}, false, true, false}},
      {"db.users.deleteMany({ a: 1 })", DocumentCommand{"deleteMany", {}, {"a"}, false, false, false}},
      {"db.users.remove({ })", DocumentCommand{"remove", {}, {}, false, true, false}},
      {"db.users.updateMany({}, { $set: { a: 1 } })",
       DocumentCommand{"updateMany", {}, {"$set", "a"}, false, false, true}},
      {"db.users.updateOne({}, { $set: { a: 1 } })",
       DocumentCommand{"updateOne", {}, {"$set", "a"}, false, false, false}},
      {"// why\nDB.users.find({ age: { $gt: 1 } }, { name: 1 }).sort({ b: -1 }).limit(5)",
       DocumentCommand{"find", {"sort", "limit"}, {"$gt", "age", "b", "name"}, false, false, false}},
      // Planning is not attempted: unsupported methods are still described.
      {"db.users.find().forEach()", DocumentCommand{"find", {"forEach"}, {}, false, false, false}},
      {"db.users.insertMany([{ x: [{ y: 1 }] }])", DocumentCommand{"insertMany", {}, {"x", "y"}, false, false, false}},
      {"{ delete: 'users', deletes: [{ q: {}, limit: 0 }] }",
       DocumentCommand{"delete", {}, {"delete", "deletes", "limit", "q"}, true, true, false}},
      {"{ delete: 'users', deletes: [{ q: {} }] }",
       DocumentCommand{"delete", {}, {"delete", "deletes", "q"}, true, true, false}},
      {"{ delete: 'users', deletes: [{ q: {}, limit: 1 }] }",
       DocumentCommand{"delete", {}, {"delete", "deletes", "limit", "q"}, true, false, false}},
      {"{ delete: 'users', deletes: [{ q: { a: 1 }, limit: 0 }] }",
       DocumentCommand{"delete", {}, {"a", "delete", "deletes", "limit", "q"}, true, false, false}},
      {"{ DELETE: 'users', deletes: [{ q: {}, limit: 0.0 }] }",
       DocumentCommand{"DELETE", {}, {"DELETE", "deletes", "limit", "q"}, true, true, false}},
      {"{ update: 'users', updates: [{ q: {}, u: { $set: { a: 1 } }, multi: true }] }",
       DocumentCommand{"update", {}, {"$set", "a", "multi", "q", "u", "update", "updates"}, true, false, true}},
      {"{ update: 'users', updates: [{ q: {}, u: { $set: { a: 1 } } }] }",
       DocumentCommand{"update", {}, {"$set", "a", "q", "u", "update", "updates"}, true, false, false}},
      {"{}", DocumentCommand{"", {}, {}, true, false, false}},
      {"{ listCollections: 1 }", DocumentCommand{"listCollections", {}, {"listCollections"}, true, false, false}},
      {"show dbs", std::nullopt},
      {"use test", std::nullopt},
      {"db.users.find(", std::nullopt},
      {"{ a: 1 } x", std::nullopt},
      {"{ $numberInt: '1' }", std::nullopt},
      {"/* open", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_statement(c.text), c.expected) << c.text;
}

TEST(DescribeTest, TheClassifierReadsWhatThisDriverDescribes) {
  struct Case {
    const char* text;
    std::vector<std::string> dangers;
    bool read_only;
  };
  const Case cases[] = {
      {"db.users.find({age: 30}).limit(5)", {}, true},
      {"db.users.find().sort({ a: 1 }).toArray()", {}, true},
      {"db.users.find({name: 'drop'})", {}, true},
      {"db.users.find().forEach()", {"NON_READ_ONLY"}, false},
      {"db.users.deleteMany({})", {"DELETE_WITHOUT_FILTER"}, false},
      {"db.users.remove({ })", {"DELETE_WITHOUT_FILTER"}, false},
      {"db.users.updateMany({}, { $set: { a: 1 } })", {"UPDATE_WITHOUT_FILTER"}, false},
      {"db.users.drop()", {"DROP"}, false},
      {"db.users.aggregate([{ $merge: 'x' }])", {"NON_READ_ONLY"}, false},
      {"db.users.aggregate([{ $out: 'x' }])", {"REPLACE_COLLECTION"}, false},
      {"{ delete: 'users', deletes: [{ q: {}, limit: 0 }] }", {"DELETE_WITHOUT_FILTER"}, false},
      {"{ dropDatabase: 1 }", {"DROP_DATABASE"}, false},
      {"{ createUser: 'x', pwd: 'y', roles: [] }", {"USER_ADMIN"}, false},
      {"{ 'find': 'users' }", {}, true},
  };
  for (const Case& c : cases) {
    const auto command = describe_statement(c.text);
    ASSERT_TRUE(command.has_value()) << c.text;
    EXPECT_EQ(DocumentDangerDetector::analyze_parsed(*command), c.dangers) << c.text;
    EXPECT_EQ(DocumentDangerDetector::is_read_only_parsed(*command), c.read_only) << c.text;
  }
}

}  // namespace
}  // namespace zevrindb::driver_mongodb
