// Draining cursors under the row cap and byte budget, and gathering keys.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <fmt/format.h>

#include "mongo_test_support.hpp"
#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/driver_mongodb/cursor.hpp"

namespace zevrindb::driver_mongodb {
namespace {

using mongo_test::StandIn;

std::string numbered_docs(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += fmt::format("{}{{\"_id\": {}, \"name\": \"doc {}\"}}", i ? "," : "", i, i);
  return out + "]";
}

// A find over `collection` of "cur" on the stand-in, in batches of `batch`.
class FindCursor {
 public:
  FindCursor(const StandIn& standin, const std::string& collection, int batch = 0) {
    mongoc_init();
    client_ = mongoc_client_new(fmt::format("mongodb://127.0.0.1:{}/", standin.port()).c_str());
    coll_ = mongoc_client_get_collection(client_, "cur", collection.c_str());
    bson_t filter = BSON_INITIALIZER;
    bson_t opts = BSON_INITIALIZER;
    if (batch > 0) bson_append_int32(&opts, "batchSize", -1, batch);
    cursor_ = mongoc_collection_find_with_opts(coll_, &filter, &opts, nullptr);
    bson_destroy(&filter);
    bson_destroy(&opts);
  }
  ~FindCursor() {
    mongoc_cursor_destroy(cursor_);
    mongoc_collection_destroy(coll_);
    mongoc_client_destroy(client_);
  }
  mongoc_cursor_t& get() { return *cursor_; }

 private:
  mongoc_client_t* client_;
  mongoc_collection_t* coll_;
  mongoc_cursor_t* cursor_;
};

TEST(MongoCursor, StopsAtTheRowCapAndTheByteBudget) {
  const StandIn standin;
  standin.seed("cur", "ten", numbered_docs(10));
  standin.seed("cur", "one", numbered_docs(1));

  struct Case {
    const char* name;
    const char* collection;
    std::uint64_t max_documents;
    std::optional<std::uint64_t> byte_limit;
    std::size_t count;
    bool truncated;
  };
  for (const Case& c :
       {Case{"row cap", "ten", 3, std::nullopt, 3, false}, Case{"cap of zero", "ten", 0, std::nullopt, 0, false},
        Case{"all", "ten", 100, std::nullopt, 10, false},
        Case{"budget below the first document", "ten", 100, 1, 1, true},
        Case{"budget below the only document", "one", 100, 1, 1, false}}) {
    FindCursor cursor(standin, c.collection, 2);
    CursorBudget budget{.byte_limit = c.byte_limit, .max_documents = c.max_documents};
    auto docs = collect_cursor_docs(cursor.get(), budget);
    ASSERT_TRUE(docs) << c.name << ": " << docs.error().message();
    EXPECT_EQ(docs->size(), c.count) << c.name;
    EXPECT_EQ(budget.truncated, c.truncated) << c.name;
    if (c.byte_limit)
      EXPECT_EQ(budget.bytes_used, core::json_len::json_len(docs->at(0))) << c.name;
    else
      EXPECT_EQ(budget.bytes_used, 0u) << c.name;
  }
}

TEST(MongoCursor, ABrokenCursorDiscardsWhatWasRead) {
  const StandIn standin;
  standin.seed("cur", "ten", numbered_docs(10));
  standin.fail("getMore", 43, "cursor id 1001 not found");
  FindCursor cursor(standin, "ten", 2);
  CursorBudget budget;
  budget.max_documents = 100;
  auto docs = collect_cursor_docs(cursor.get(), budget);
  ASSERT_FALSE(docs);
  EXPECT_EQ(docs.error().message(), "Query failed: MongoDB error: cursor id 1001 not found");
}

TEST(MongoCursor, CollectKeysGathersNamesAtEveryDepth) {
  bson_error_t error;
  bson_t* doc = bson_new_from_json(
      reinterpret_cast<const std::uint8_t*>(R"({"a": {"b": 1}, "c": [{"d": 2}, 3], "a2": [[{"e": null}]]})"), -1,
      &error);
  ASSERT_NE(doc, nullptr) << error.message;
  std::set<std::string> keys;
  collect_keys(*doc, keys);
  EXPECT_THAT(keys, ::testing::ElementsAre("a", "a2", "b", "c", "d", "e"));
  bson_destroy(doc);
}

}  // namespace
}  // namespace zevrindb::driver_mongodb
